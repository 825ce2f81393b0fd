#pragma once
// The copy engine's source file on Linux: opened for reading with a sequential hint
// that turns to random access after the first failed read, read block by block with
// pread until the block is full or the first error,
// and re-read unbuffered (O_DIRECT) where the device's alignment allows, so a retry
// of a bad area asks the medium again instead of the page cache.

#include "copyengine/platform/ReadErrors.h"
#include "copyengine/platform/UniqueFd.h"

#include <QString>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>

struct TReadResult {
  std::size_t Bytes = 0;  // bytes delivered into the buffer, from its start
  int Errno = 0;          // the errno that ended the read; 0 when none
  bool Direct = false;    // the read went past the page cache
  // A source of its own words (a remote stream): why the read failed, and whether that is
  // a refusal no re-read can change, which ends the file instead of being re-read.
  QString Reason;
  bool Refused = false;

  TReadErrorInfo Classify(std::size_t requested) const { return ClassifyRead(Errno, requested, Bytes); }
};

// A source opened ahead of its copy, with what was learned of it then.
struct TOpenedSource {
  UniqueFd Fd;
  std::optional<bool> PageCacheSafe;  // see SourceFile::PageCacheSafe; empty: not asked
};

class SourceFile {
 public:
  // EINTR and EAGAIN are retried this many times in a row before they end a read.
  static constexpr int kMaxTransientRetries = 100;

  SourceFile() = default;
  // Opens the file for reading; raises EOSError (errno, its text) when it does not
  // open or is not a regular file.
  explicit SourceFile(const QString& path);

  void Open(const QString& path);
  // As Open, with the path already opened for reading (O_NONBLOCK as Open does); the
  // same checks apply.
  void Adopt(const QString& path, TOpenedSource source);
  // Closes the descriptor and opens the same path again, as after a short read,
  // when the old descriptor may be stuck. On failure the file stays closed and
  // EOSError is raised.
  void Reopen();
  void Close() {
    FUncachedFd.Reset();
    FFd.Reset();
  }

  bool IsOpen() const { return FFd.Valid(); }
  int Fd() const { return FFd.Get(); }
  const QString& Path() const { return FPath; }
  // The size when opened (or reopened).
  std::int64_t Size() const { return FSize; }
  // The status the open (or reopen) took.
  const struct stat& OpenStat() const { return FOpenStat; }

  // Reads `length` bytes at `offset`. Stops at the first error or at a premature
  // end of data; never raises. From a file system whose page cache is not safe (see
  // PageCacheSafe) the read goes past the cache wherever the file system allows it.
  TReadResult Read(std::int64_t offset, void* buffer, std::size_t length);

  // The same read past the page cache where offset, length and buffer meet the
  // device's direct-I/O alignment; otherwise, and when the file system refuses
  // direct I/O, a buffered read.
  TReadResult ReadDirect(std::int64_t offset, void* buffer, std::size_t length);

  // Whether this file's page cache holds only what its file system delivered. In a
  // FUSE file system's cache a short reply, the good part of a block before a bad
  // sector, counts as the end of the file and the rest of the reply's pages as zeros.
  // Once anything asks for the file's size again (the next read past that end does)
  // those zeros read as data, and a bad block passes for a good one. An overlay or
  // eCryptfs file may sit on a FUSE one. From an unsafe file the kernel does not copy
  // (sendfile reads the cache) and Read goes past the cache, where a short reply is
  // seen for what it is.
  bool PageCacheSafe() const;
  // The same, asked of any open descriptor. ownDevice (when given) tells whether the
  // answer holds for every file of the device number the file reports, which a file
  // system stacked on others may share with the one below.
  static bool PageCacheSafeFor(int fd, bool* ownDevice = nullptr);

  // Direct-I/O alignment in effect: 0 when direct reads are not possible.
  std::uint32_t DirectOffsetAlign() const {
    LearnAlignment();
    return FDirectSupported ? FOffsetAlign : 0;
  }

 private:
  void OpenFd();
  void TakeFd(UniqueFd fd, std::optional<bool> pageCacheSafe = {});
  void OpenUncached(const struct stat& opened);
  // Asks the file system once per descriptor, at the first direct read: a healthy
  // file never needs it.
  void LearnAlignment() const;
  void MarkDamaged();
  bool CanReadDirect(std::int64_t offset, const void* buffer, std::size_t length) const;
  TReadResult ReadLoop(int fd, std::int64_t offset, void* buffer, std::size_t length);
  TReadResult ReadBuffered(std::int64_t offset, void* buffer, std::size_t length);
  TReadResult ReadUncached(std::int64_t offset, void* buffer, std::size_t length);

  QString FPath;
  UniqueFd FFd;
  std::int64_t FSize = 0;
  struct stat FOpenStat {};
  bool FDamaged = false;  // a read failed or came back short: no more kernel read-ahead
  mutable bool FAlignmentAsked = false;
  mutable bool FDirectSupported = true;
  mutable bool FAlignmentKnown = false;  // from statx; else learned by refused reads
  mutable std::uint32_t FOffsetAlign = 512;
  mutable std::uint32_t FMemoryAlign = 512;
  // Asked of the file system once per descriptor, when it was opened (ahead or here).
  bool FPageCacheSafe = true;
  // From a file system whose cache is not safe: the same file opened with O_DIRECT.
  UniqueFd FUncachedFd;
};
