#include "copyengine/platform/SourceFile.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {
TReadResult InvalidOffset() {
  TReadResult r;
  r.Errno = EINVAL;
  return r;
}

constexpr std::uint32_t kFallbackAlign = 4096;
constexpr off_t kSmallFile = 128 * 1024;

[[noreturn]] void RaiseErrno(int err) {
  throw EOSError(err, ErrnoText(err));
}

}  // namespace

SourceFile::SourceFile(const QString& path) {
  Open(path);
}

void SourceFile::Open(const QString& path) {
  FPath = path;
  FFd.Reset();
  OpenFd();
}

void SourceFile::Adopt(const QString& path, TOpenedSource source) {
  FPath = path;
  FFd.Reset();
  TakeFd(std::move(source.Fd), source.PageCacheSafe);
}

void SourceFile::Reopen() {
  FFd.Reset();
  OpenFd();
}

void SourceFile::OpenFd() {
  // O_NONBLOCK keeps a FIFO named as a source from blocking the open. Only regular
  // files get past the check below, and for them the flag changes nothing (reads block
  // on the medium as usual), so it stays rather than costing two calls per file.
  UniqueFd fd(::open(PathCodec::Encode(FPath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) RaiseErrno(errno);
  TakeFd(std::move(fd));
}

void SourceFile::TakeFd(UniqueFd fd, std::optional<bool> pageCacheSafe) {
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) RaiseErrno(errno);
  if (!S_ISREG(st.st_mode)) RaiseErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Healthy data streams best with the kernel's read-ahead; once a read has failed the
  // file counts as damaged and read-ahead past a bad sector would only cost time.
  // A file within the kernel's default read-ahead window gains nothing from the hint.
  if (FDamaged || st.st_size > kSmallFile)
    ::posix_fadvise(fd.Get(), 0, 0, FDamaged ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  FSize = st.st_size;
  FOpenStat = st;
  FFd = std::move(fd);
  FAlignmentAsked = false;
  // Asked at once: read-ahead threads read the same file side by side.
  FPageCacheSafe = pageCacheSafe ? *pageCacheSafe : PageCacheSafeFor(FFd.Get());
  FUncachedFd.Reset();
  if (!FPageCacheSafe) OpenUncached(st);
}

void SourceFile::OpenUncached(const struct stat& opened) {
  // A descriptor of its own that always reads past the cache: switching O_DIRECT on and
  // off on the shared one would let a read of another thread slip through the cache.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DIRECT;
  UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(FFd.Get())).c_str(), flags));
  if (!fd.Valid()) fd = UniqueFd(::open(PathCodec::Encode(FPath).constData(), flags | O_NOFOLLOW));
  struct stat st {};
  // The same file or none: without one, reads stay on the first descriptor.
  if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino)
    FUncachedFd = std::move(fd);
}

bool SourceFile::PageCacheSafe() const {
  return FFd.Valid() && FPageCacheSafe;
}

bool SourceFile::PageCacheSafeFor(int fd, bool* ownDevice) {
  // Asked of the open descriptor: the file system the data comes from, whatever the
  // path. A file system that cannot say counts as unsafe, and so does one stacked on
  // others (overlay, eCryptfs): its reads reach the lower file's page cache, and which
  // file system serves that lower file cannot be asked of this descriptor.
  if (ownDevice) *ownDevice = false;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case OVERLAYFS_SUPER_MAGIC:
    case ECRYPTFS_SUPER_MAGIC:
      // An overlay file may report the device number of the file system below it.
      return false;
    case FUSE_SUPER_MAGIC:
      if (ownDevice) *ownDevice = true;
      return false;
    default:
      if (ownDevice) *ownDevice = true;
      return true;
  }
}

void SourceFile::LearnAlignment() const {
  if (FAlignmentAsked || !FFd.Valid()) return;
  FAlignmentAsked = true;
  FDirectSupported = true;
  FAlignmentKnown = false;
  FOffsetAlign = 512;
  FMemoryAlign = 512;
#ifdef STATX_DIOALIGN
  struct statx sx {};
  if (::statx(FFd.Get(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
    FAlignmentKnown = true;
    FDirectSupported = sx.stx_dio_offset_align != 0;
    FOffsetAlign = sx.stx_dio_offset_align;
    FMemoryAlign = sx.stx_dio_mem_align;
  }
#endif
}

bool SourceFile::CanReadDirect(std::int64_t offset, const void* buffer, std::size_t length) const {
  LearnAlignment();
  if (!FDirectSupported || length == 0 || offset < 0) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  return static_cast<std::uint64_t>(offset) % FOffsetAlign == 0 && length % FOffsetAlign == 0 &&
         address % FMemoryAlign == 0;
}

TReadResult SourceFile::ReadLoop(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  TReadResult r;
  auto* out = static_cast<std::uint8_t*>(buffer);
  int transient = 0;
  while (r.Bytes < length) {
    const ssize_t n = ::pread(fd, out + r.Bytes, length - r.Bytes, offset + static_cast<off_t>(r.Bytes));
    if (n > 0) {
      r.Bytes += static_cast<std::size_t>(n);
      transient = 0;
      continue;
    }
    if (n == 0) break;  // a premature end of data: a short read without errno
    const int err = errno;
    if ((err == EINTR || err == EAGAIN) && transient++ < kMaxTransientRetries) {
      if (err == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    r.Errno = err;
    break;
  }
  if (r.Bytes < length) MarkDamaged();
  return r;
}

TReadResult SourceFile::Read(std::int64_t offset, void* buffer, std::size_t length) {
  return FUncachedFd.Valid() ? ReadUncached(offset, buffer, length) : ReadBuffered(offset, buffer, length);
}

TReadResult SourceFile::ReadBuffered(std::int64_t offset, void* buffer, std::size_t length) {
  if (offset < 0) return InvalidOffset();
  return ReadLoop(FFd.Get(), offset, buffer, length);
}

TReadResult SourceFile::ReadUncached(std::int64_t offset, void* buffer, std::size_t length) {
  if (offset < 0) return InvalidOffset();
  TReadResult r = ReadLoop(FUncachedFd.Get(), offset, buffer, length);
  r.Direct = true;
  if (r.Errno != EINVAL) return r;
  // FUSE takes a direct read at any alignment; a file system stacked on a block device
  // may refuse an unaligned one. Whatever lies beneath, the rest is read past the cache
  // in whole blocks: an EINVAL that survives alignment is the file system's answer.
  const std::int64_t at = offset + static_cast<std::int64_t>(r.Bytes);
  auto* out = static_cast<std::uint8_t*>(buffer) + r.Bytes;
  const std::size_t want = length - r.Bytes;
  constexpr std::int64_t kBlock = kFallbackAlign;
  const std::int64_t from = at / kBlock * kBlock;
  const std::size_t lead = static_cast<std::size_t>(at - from);
  const std::size_t span = (lead + want + kBlock - 1) / kBlock * kBlock;
  if (from == at && span == want && reinterpret_cast<std::uintptr_t>(out) % kBlock == 0) return r;
  std::unique_ptr<void, decltype(&std::free)> bounce(std::aligned_alloc(kBlock, span), &std::free);
  if (!bounce) return r;
  const TReadResult whole = ReadLoop(FUncachedFd.Get(), from, bounce.get(), span);
  const std::size_t got = whole.Bytes > lead ? std::min(whole.Bytes - lead, want) : 0;
  std::memcpy(out, static_cast<const std::uint8_t*>(bounce.get()) + lead, got);
  r.Bytes += got;
  r.Errno = got == want ? 0 : whole.Errno;
  return r;
}

void SourceFile::MarkDamaged() {
  if (FDamaged) return;
  FDamaged = true;
  if (FFd.Valid()) ::posix_fadvise(FFd.Get(), 0, 0, POSIX_FADV_RANDOM);
}

TReadResult SourceFile::ReadDirect(std::int64_t offset, void* buffer, std::size_t length) {
  if (FUncachedFd.Valid()) return ReadUncached(offset, buffer, length);
  if (!CanReadDirect(offset, buffer, length)) return ReadBuffered(offset, buffer, length);
  const int flags = ::fcntl(FFd.Get(), F_GETFL);
  if (flags < 0) return ReadBuffered(offset, buffer, length);
  if (::fcntl(FFd.Get(), F_SETFL, flags | O_DIRECT) != 0) {
    // This file system takes no direct I/O at all.
    if (errno == EINVAL) FDirectSupported = false;
    return ReadBuffered(offset, buffer, length);
  }
  TReadResult r = ReadLoop(FFd.Get(), offset, buffer, length);
  r.Direct = true;
  ::fcntl(FFd.Get(), F_SETFL, flags);
  if (r.Errno == EINVAL) {
    // The device wants a coarser alignment than we guessed: learn it, and read this
    // block buffered rather than report a fault the medium does not have.
    if (!FAlignmentKnown && FOffsetAlign < kFallbackAlign) {
      FOffsetAlign = kFallbackAlign;
      FMemoryAlign = kFallbackAlign;
    } else {
      FDirectSupported = false;
    }
    TReadResult rest = ReadBuffered(offset + static_cast<std::int64_t>(r.Bytes),
                                    static_cast<std::uint8_t*>(buffer) + r.Bytes, length - r.Bytes);
    rest.Bytes += r.Bytes;
    rest.Direct = r.Bytes > 0;
    return rest;
  }
  return r;
}
