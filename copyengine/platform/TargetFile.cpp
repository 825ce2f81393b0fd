#include "copyengine/platform/TargetFile.h"

#include "copyengine/platform/SourceFile.h"
#include "foundation/platform/FileIO.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
[[noreturn]] void RaiseErrno(int err) {
  throw EOSError(err, ErrnoText(err));
}

// How many consecutive written bytes of one file may wait in the page cache before
// they are handed to the disk. Files below this (most files) cost no extra call.
constexpr std::int64_t kWritebackRun = 8 << 20;
}  // namespace

TargetFile::TargetFile(const QString& path, TOpenMode mode, mode_t createMode) {
  Open(path, mode, createMode);
}

void TargetFile::Open(const QString& path, TOpenMode mode, mode_t createMode) {
  FFd.Reset();
  FPath = path;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  if (mode == TOpenMode::CreateOrOpen) flags |= O_CREAT;
  if (mode == TOpenMode::CreateNew) flags |= O_CREAT | O_EXCL;
  UniqueFd fd(::open(PathCodec::Encode(path).constData(), flags, createMode));
  if (!fd.Valid()) RaiseErrno(errno);
  FSendPosition = 0;
  FUnsentFrom = FUnsentTo = -1;
  if (mode == TOpenMode::CreateNew) {
    // O_EXCL made it: a regular file, empty, and nothing else's.
    FOpenStat = {};
    FOpenStat.st_mode = S_IFREG | (createMode & 07777);
    FFd = std::move(fd);
    return;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
  // Regular files only: for them O_NONBLOCK, there to keep a planted FIFO or device
  // from blocking the open, changes nothing, so it is left set.
  if (!S_ISREG(st.st_mode)) RaiseErrno(EINVAL);
  // The hint only concerns bytes already there; an empty target has none.
  if (st.st_size > 0) ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_RANDOM);
  FOpenStat = st;
  FFd = std::move(fd);
}

bool TargetFile::SameFileAs(const SourceFile& source) const {
  struct stat a {
  }, b{};
  if (::fstat(FFd.Get(), &a) != 0 || ::fstat(source.Fd(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::int64_t TargetFile::Size() const {
  struct stat st {};
  if (::fstat(FFd.Get(), &st) != 0) RaiseErrno(errno);
  return st.st_size;
}

void TargetFile::SetSize(std::int64_t size) {
  if (size < 0) RaiseErrno(EINVAL);
  if (size > 0 && ::fallocate(FFd.Get(), 0, 0, size) != 0) {
    const int err = errno;
    // File systems without reservation just get the size below.
    if (err != EOPNOTSUPP && err != ENOSYS && err != EINTR) RaiseErrno(err);
  }
  while (::ftruncate(FFd.Get(), size) != 0) {
    if (errno != EINTR) RaiseErrno(errno);
  }
}

void TargetFile::Reserve(std::int64_t size) {
  if (size <= 0) return;
  if (::fallocate(FFd.Get(), FALLOC_FL_KEEP_SIZE, 0, size) == 0) return;
  const int err = errno;
  if (err != EOPNOTSUPP && err != ENOSYS && err != EINTR) RaiseErrno(err);
}

bool TargetFile::TryLock() {
  while (::flock(FFd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
  return true;
}

TWriteResult TargetFile::SendFrom(int source, std::int64_t sourceOffset, std::int64_t offset,
                                  std::size_t length) {
  TWriteResult r;
  if (offset < 0 || sourceOffset < 0 || source < 0) {
    r.Errno = EINVAL;
    return r;
  }
  // sendfile writes at the descriptor's position; Write never uses it.
  if (FSendPosition != offset) {
    FSendPosition = -1;
    if (::lseek(FFd.Get(), offset, SEEK_SET) != offset) {
      r.Errno = errno;
      return r;
    }
  }
  off_t from = sourceOffset;
  ssize_t n;
  do n = ::sendfile(FFd.Get(), source, &from, length);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    r.Errno = errno;
    FSendPosition = -1;
    return r;
  }
  FSendPosition = offset + n;
  r.Bytes = static_cast<std::size_t>(n);
  return AfterWrite(offset, r);
}

TWriteResult TargetFile::Write(std::int64_t offset, const void* buffer, std::size_t length) {
  TWriteResult r;
  if (offset < 0) {
    r.Errno = EINVAL;
    return r;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (r.Bytes < length) {
    const ssize_t n =
        ::pwrite(FFd.Get(), in + r.Bytes, length - r.Bytes, offset + static_cast<off_t>(r.Bytes));
    if (n > 0) {
      r.Bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // pwrite returning 0 for a non-empty block makes no progress: report it as full.
    r.Errno = n < 0 ? errno : ENOSPC;
    return r;
  }
  return AfterWrite(offset, r);
}

TWriteResult TargetFile::AfterWrite(std::int64_t offset, TWriteResult written) {
  if (written.Bytes == 0) return written;
  if (FCachedWrites) {
    StartWriteback(offset, written.Bytes);
    return written;
  }
  while (::fdatasync(FFd.Get()) != 0) {
    if (errno == EINTR) continue;
    // The data may not be on the medium: the whole write counts as failed.
    written.Errno = errno;
    written.Bytes = 0;
    break;
  }
  return written;
}

// Left alone, the kernel holds a big copy's pages until the final sync or until
// its dirty limit, and only then writes them all while the user waits. Starting the
// writeback of each long run as it completes lets the disk write while the copy
// goes on. It does not wait for the disk and is only a hint: a write error still
// shows at the next fsync, since starting writeback does not consume it.
void TargetFile::StartWriteback(std::int64_t offset, std::size_t bytes) {
  if (offset != FUnsentTo) FUnsentFrom = offset;  // a jump (a repair pass) starts a new run
  FUnsentTo = offset + static_cast<std::int64_t>(bytes);
  if (FUnsentTo - FUnsentFrom < kWritebackRun) return;
  ::sync_file_range(FFd.Get(), FUnsentFrom, FUnsentTo - FUnsentFrom, SYNC_FILE_RANGE_WRITE);
  FUnsentFrom = FUnsentTo;
}

void TargetFile::Sync() {
  while (::fsync(FFd.Get()) != 0) {
    if (errno != EINTR) RaiseErrno(errno);
  }
}

void TargetFile::SyncData() {
  while (::fdatasync(FFd.Get()) != 0) {
    if (errno != EINTR) RaiseErrno(errno);
  }
}

void SFForceFolders(const QString& AFolder) {
  QByteArray path = PathCodec::Encode(AFolder);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  struct stat st {};
  if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  for (qsizetype i = path.indexOf('/', 1); i > 0; i = path.indexOf('/', i + 1))
    if (::mkdir(path.left(i).constData(), 0777) != 0 && errno != EEXIST) throw ELastWin32Error(errno);
  if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST) throw ELastWin32Error(errno);
  if (::stat(path.constData(), &st) != 0) throw ELastWin32Error(errno);
  if (!S_ISDIR(st.st_mode)) throw ELastWin32Error(ENOTDIR);
}
