/*
 * Reads whole files into memory, and replaces a file's content through a temporary file in the
 * same directory. Both functions encode the path first, hold descriptors in Fd so that a throw
 * closes them, and report errno as exception text. A write keeps a fixed order: create,
 * permissions, data, fsync, close, rename, then fsync of the directory.
 */
#include "foundation/platform/FileIO.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

QString ErrnoText(int errnoValue) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnoValue, buf, sizeof buf);
  return QString::fromLocal8Bit(text);
}

namespace {
class Fd {
 public:
  explicit Fd(int fd) : FFd(fd) {}
  ~Fd() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }
  // Gives up ownership, so the destructor does not close a number that may by then belong to
  // another open file.
  int Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

QString OpenError(const QString& path, int err) {
  return QStringLiteral("Cannot open file \"%1\". %2").arg(path, ErrnoText(err));
}
QString CreateError(const QString& path, int err) {
  return QStringLiteral("Cannot create file \"%1\". %2").arg(path, ErrnoText(err));
}

// write may take fewer bytes than asked, so each round continues at the first unwritten byte. On
// false, errno still holds the cause.
bool WriteAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}
}  // namespace

QByteArray ReadWholeFile(const QString& path) {
  const QByteArray native = PathCodec::Encode(path);
  // Non-blocking, so a pipe or device never stalls the open; only regular files are read.
  Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    int err = errno;
    throw EFOpenError(OpenError(path, err));
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    throw EFOpenError(OpenError(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  QByteArray result;
  // The size is only an allocation hint: the loop below runs until read returns 0, so a file that
  // grows or reports size 0 is still read to its end.
  if (st.st_size > 0) result.reserve(static_cast<qsizetype>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, ErrnoText(err)));
    }
    if (n == 0) break;
    result.append(buf, n);
  }
  return result;
}

void WriteFileAtomically(const QString& path, const QByteArray& data) {
  const QByteArray native = PathCodec::Encode(path);
  const qsizetype slash = native.lastIndexOf('/');
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  const QByteArray dir = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : native.left(slash));

  mode_t mode = 0;
  bool keepMode = false;
  struct stat st{};
  if (::stat(native.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError(CreateError(path, EISDIR));
    mode = st.st_mode & 07777;
    keepMode = true;
  }

  std::random_device rd;
  QByteArray temp;
  int fdValue = -1;
  for (int attempt = 0; attempt < 16 && fdValue < 0; ++attempt) {
    temp = native + ".tmp" + QByteArray::number(static_cast<quint32>(rd()), 16);
    // O_EXCL refuses a name already in use; only that case draws another number, for at most 16
    // tries.
    fdValue = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fdValue < 0 && errno != EEXIST) break;
  }
  if (fdValue < 0) {
    int err = errno;
    throw EFCreateError(CreateError(path, err));
  }
  Fd fd(fdValue);
  // err is copied before unlink runs, since unlink may overwrite errno.
  auto fail = [&](int err) {
    ::unlink(temp.constData());
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, ErrnoText(err)));
  };
  // The umask cuts the mode given to open, so the target's old bits are set explicitly.
  if (keepMode && ::fchmod(fd.Get(), mode) != 0) fail(errno);
  if (!WriteAll(fd.Get(), data.constData(), data.size())) fail(errno);
  // The data must be on disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd.Get()) != 0) fail(errno);
  if (::close(fd.Release()) != 0) fail(errno);
  if (::rename(temp.constData(), native.constData()) != 0) fail(errno);
  // Make the rename itself durable.
  Fd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}
