#include "vfs/local/LocalStream.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/local/LocalFindData.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint64 kCopyChunk = 0x400000;

QString OpenErrorText(const QString& path, bool create, const QString& reason) {
  return (create ? QStringLiteral("Cannot create file \"%1\". %2") : QStringLiteral("Cannot open file \"%1\". %2"))
      .arg(path, reason);
}

[[noreturn]] void RaiseOpen(const QString& path, bool create, const QString& reason) {
  if (create) throw EFCreateError(OpenErrorText(path, true, reason));
  throw EFOpenError(OpenErrorText(path, false, reason));
}

// A failed write or flush as a failure code: a full disk (or quota) is told apart, so
// the filters above the stream and the copy hear "no space", not a bare failure.
HRESULT WriteFailure(int AErrno) {
  return AErrno == ENOSPC || AErrno == EDQUOT ? STG_E_MEDIUMFULL : E_FAIL;
}

const QString& NotRegularText() {
  static const QString text = QStringLiteral("Not a regular file");
  return text;
}

const QString& LinkText() {
  static const QString text = QStringLiteral("Not writing through a symbolic link");
  return text;
}

const QString& SharingText() {
  static const QString text =
      QStringLiteral("The process cannot access the file because it is being used by another process");
  return text;
}

}  // namespace

TWindowsStream::TWindowsStream(const QString& path, quint32 openMode) : TWindowsStream(path, openMode, true) {}

TWindowsStream::TWindowsStream(const QString& path, quint32 openMode, bool emptyNow)
    : FPath(path), FWriteMode(openMode != fmOpenRead) {
  const bool create = (openMode & fmCreate) == fmCreate;
  int access = O_RDWR;
  if (!create) access = (openMode & 3) == fmOpenRead ? O_RDONLY : (openMode & 3) == fmOpenWrite ? O_WRONLY : O_RDWR;
  const QByteArray native = PathCodec::Encode(path);

  // A writer never follows a link at the last name: a link (dangling or not) would
  // carry the bytes outside the folder the caller meant.
  struct stat st;
  if (FWriteMode) {
    if (::lstat(native.constData(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) RaiseOpen(path, create, LinkText());
      if (!S_ISREG(st.st_mode)) RaiseOpen(path, create, NotRegularText());
    }
  } else if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    RaiseOpen(path, create, NotRegularText());
  }

  int fd;
  const int flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (FWriteMode ? O_NOFOLLOW : 0);
  // A create first tries to make the file, so it knows whether a refusal leaves one behind.
  do {
    fd = create ? ::open(native.constData(), flags | O_CREAT | O_EXCL, 0666) : ::open(native.constData(), flags);
  } while (fd < 0 && errno == EINTR);
  FMade = create && fd >= 0;
  if (create && fd < 0 && errno == EEXIST) {
    do {
      fd = ::open(native.constData(), flags | O_CREAT, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    const int err = errno;
    if (FWriteMode && err == ELOOP && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
      RaiseOpen(path, create, LinkText());
    RaiseOpen(path, create, SystemErrorText(err));
  }
  // The name may have changed between the check and the open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    RaiseOpen(path, create, NotRegularText());
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  struct flock lock {};
  lock.l_type = access == O_RDONLY ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int err = errno;
    // Where the file system keeps no locks the file opens without one.
    if (err != ENOLCK && err != EINVAL && err != ENOTSUP && err != EOPNOTSUPP) {
      ::close(fd);
      RaiseOpen(path, create, (err == EAGAIN || err == EACCES) ? SharingText() : SystemErrorText(err));
    }
  }
  // Emptied only now: a file another stream is writing is never cut short. A file this
  // open made is empty already; emptying it anyway would make ext4 flush it at close, as
  // it does for a file rewritten by truncation.
  if (create && emptyNow && !FMade && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    RaiseOpen(path, true, SystemErrorText(err));
  }
  FFd = fd;
}

void TWindowsStream::EmptyCreated() {
  if (!FMade && ::ftruncate(FFd, 0) != 0) RaiseOpen(FPath, true, SystemErrorText(errno));
}

void TWindowsStream::RemoveIfMade() {
  if (!FMade) return;
  const QByteArray native = PathCodec::Encode(FPath);
  struct stat byFd, byName;
  if (::fstat(FFd, &byFd) == 0 && ::lstat(native.constData(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
      byFd.st_ino == byName.st_ino)
    ::unlink(native.constData());
}

TWindowsStream::~TWindowsStream() {
  if (FFd >= 0) ::close(FFd);
}

HRESULT TWindowsStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  quint32 total = 0;
  char* p = static_cast<char*>(pv);
  while (total < cb) {
    const ssize_t n = ::read(FFd, p + total, cb - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<quint32>(n);
  }
  if (pcbRead) *pcbRead = total;
  return total == cb ? S_OK : E_FAIL;
}

HRESULT TWindowsStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  quint32 total = 0;
  int failure = 0;
  const char* p = static_cast<const char*>(pv);
  while (total < cb) {
    const ssize_t n = ::write(FFd, p + total, cb - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    total += static_cast<quint32>(n);
  }
  if (pcbWritten) *pcbWritten = total;
  return total == cb ? S_OK : WriteFailure(failure);
}

HRESULT TWindowsStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  int whence;
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      whence = SEEK_SET;
      break;
    case STREAM_SEEK_CUR:
      whence = SEEK_CUR;
      break;
    case STREAM_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      errno = EINVAL;
      return E_FAIL;
  }
  const off_t position = ::lseek(FFd, dlibMove, whence);
  if (position < 0) return E_FAIL;
  if (plibNewPosition) *plibNewPosition = static_cast<quint64>(position);
  return S_OK;
}

HRESULT TWindowsStream::SetSize(quint64 libNewSize) {
  if (libNewSize > static_cast<quint64>(std::numeric_limits<off_t>::max())) {
    errno = EFBIG;
    return E_FAIL;
  }
  int result;
  do {
    result = ::ftruncate(FFd, static_cast<off_t>(libNewSize));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? S_OK : WriteFailure(errno);
}

HRESULT TWindowsStream::CopyTo(const IStreamPtr& stm, quint64 cb, quint64* pcbRead, quint64* pcbWritten) {
  const IStreamPtr target = stm;
  quint64 readTotal = 0;
  quint64 writtenTotal = 0;
  HRESULT result = S_OK;
  std::vector<char> buffer;
  if (cb > 0) buffer.resize(static_cast<size_t>(std::min(cb, kCopyChunk)));
  quint64 copied = 0;
  while (copied < cb) {
    const quint32 chunk = static_cast<quint32>(std::min(kCopyChunk, cb - copied));
    quint32 got = 0;
    Read(buffer.data(), chunk, &got);
    readTotal += got;
    // The bytes of a short read are written too; only then does the copy end.
    quint32 put = 0;
    const HRESULT writeResult = got ? target->Write(buffer.data(), got, &put) : S_OK;
    writtenTotal += put;
    copied += put;
    if (Failed(writeResult) || put < got || got < chunk) {
      result = E_FAIL;
      break;
    }
  }
  if (pcbRead) *pcbRead = readTotal;
  if (pcbWritten) *pcbWritten = writtenTotal;
  return result;
}

HRESULT TWindowsStream::Commit(quint32 grfCommitFlags) {
  if (!FWriteMode) return S_OK;
  // Every write went straight to the file: only the wait for the medium is left.
  if (grfCommitFlags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE) return S_OK;
  return ::fsync(FFd) == 0 ? S_OK : WriteFailure(errno);
}

HRESULT TWindowsStream::Revert() {
  return E_FAIL;
}

HRESULT TWindowsStream::LockRegion(quint64, quint64, quint32) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT TWindowsStream::UnlockRegion(quint64, quint64, quint32) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT TWindowsStream::Stat(STATSTG* pstatstg, quint32 grfStatFlag) {
  STATSTG record;
  TLocalFindData entry;
  // The open file itself: a stream opened through a link reports the bytes it reads.
  LocalFindData::LoadFromDescriptor(FFd, FPath, entry);
  if (!(grfStatFlag & STATFLAG_NONAME)) record.pwcsName = FPath;
  record.type = STGTY_LOCKBYTES;
  record.cbSize = static_cast<quint64>(entry.Size);
  record.mtime = LocalFindData::TimespecToFileTime(entry.LastWriteTime);
  record.ctime = LocalFindData::TimespecToFileTime(entry.CreationTime);
  record.atime = LocalFindData::TimespecToFileTime(entry.LastAccessTime);
  if (pstatstg) *pstatstg = record;
  return S_OK;
}

HRESULT TWindowsStream::Clone(IStreamPtr* ppstm) {
  if (ppstm) ppstm->reset();
  if (FWriteMode) throw EFOpenError(OpenErrorText(FPath, false, SharingText()));
  const IStreamPtr clone = std::make_shared<TWindowsStream>(FPath, fmOpenRead);
  if (ppstm) *ppstm = clone;
  return S_OK;
}

namespace LocalFileOps {

int OpenExistingForOverwrite(const QString& path, dev_t device, ino_t inode) {
  int fd;
  do {
    fd = ::open(PathCodec::Encode(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (st.st_dev != device || st.st_ino != inode)
    err = ESTALE;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace LocalFileOps
