#pragma once
// The copy engine's target file on Linux. Never opened with O_TRUNC and never
// through a symbolic link: the target may turn out to be the source itself (hard
// link, bind mount), which the caller refuses with SameFile before it cuts the file.

#include "copyengine/platform/UniqueFd.h"

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class SourceFile;

// Creates the folder with every missing parent (ELastWin32Error on failure, also when
// a file stands where a folder must). An existing folder costs one stat.
void SFForceFolders(const QString& AFolder);

struct TWriteResult {
  std::size_t Bytes = 0;  // bytes written; 0 when the flush after the write failed
  int Errno = 0;          // the errno of the failing write or flush; 0 when none
  QString Reason;         // a target of its own words (a remote stream): why it failed

  bool Failed() const { return Errno != 0; }
};

class TargetFile {
 public:
  enum class TOpenMode {
    CreateOrOpen,  // a new copy: made when missing, kept (not cut) when present
    Existing,      // patching bad blocks or appending: must exist
    CreateNew,     // a new copy where nothing stands: raises EEXIST when something does
  };

  TargetFile() = default;
  // Opens for reading and writing; raises EOSError (errno, its text) when it does
  // not open or is not a regular file. A new file gets `createMode` (less umask).
  TargetFile(const QString& path, TOpenMode mode, mode_t createMode = 0600);

  void Open(const QString& path, TOpenMode mode, mode_t createMode = 0600);
  void Close() { FFd.Reset(); }
  bool IsOpen() const { return FFd.Valid(); }
  int Fd() const { return FFd.Get(); }
  // The file's status as Open found it (identity, size before this copy). A file
  // CreateNew made is known to be new, empty and regular: it is not asked, and its
  // device and inode read as zero.
  const struct stat& OpenStat() const { return FOpenStat; }
  const QString& Path() const { return FPath; }

  // Without cached writes every write is followed by fdatasync, and a failing
  // flush fails the write.
  void SetCachedWrites(bool cached) { FCachedWrites = cached; }
  bool CachedWrites() const { return FCachedWrites; }

  // True when both descriptors name the same file (device and inode).
  bool SameFileAs(const SourceFile& source) const;

  // Current size; raises EOSError.
  std::int64_t Size() const;
  // Makes the file exactly `size` bytes, reserving its blocks first where the file
  // system can, so a full disk shows before the copy rather than in its middle.
  // Raises EOSError (for example ENOSPC).
  void SetSize(std::int64_t size);
  // Reserves blocks for `size` bytes without changing the file's size, so a full disk
  // shows before the copy while the size keeps telling how far the copy got. File
  // systems without reservation are left as they are. Raises EOSError (ENOSPC).
  void Reserve(std::int64_t size);

  // Takes the file for this descriptor alone (an advisory lock every copy job asks
  // for); false when another descriptor holds it. Where the file system has no such
  // locks the file counts as ours.
  bool TryLock();

  // Writes the whole block at `offset`, retrying interrupted and partial writes.
  // Never raises.
  TWriteResult Write(std::int64_t offset, const void* buffer, std::size_t length);

  // Copies up to `length` bytes of `source` at `sourceOffset` to `offset` in the
  // kernel, with one sendfile call (flushed like Write when writes are not cached).
  // Bytes is what arrived; a short count says nothing about the source's end, and
  // the caller copies such a block the ordinary way. Never raises.
  TWriteResult SendFrom(int source, std::int64_t sourceOffset, std::int64_t offset, std::size_t length);

  // Makes the data durable, e.g. before a move deletes the source. Raises EOSError.
  void Sync();
  // Makes the written data durable (not the times); raises EOSError.
  void SyncData();

 private:
  // Without cached writes, flushes what a write brought (a failed flush fails it all);
  // with them, hands each long run of written bytes to the disk (see StartWriteback).
  TWriteResult AfterWrite(std::int64_t offset, TWriteResult written);
  void StartWriteback(std::int64_t offset, std::size_t bytes);

  QString FPath;
  UniqueFd FFd;
  struct stat FOpenStat {};
  bool FCachedWrites = true;
  // Where sendfile will write next: known after the open and after each full send, so
  // consecutive blocks need no seek; -1 when unknown.
  std::int64_t FSendPosition = -1;
  // The run of consecutive bytes written since the last writeback was started.
  std::int64_t FUnsentFrom = -1;
  std::int64_t FUnsentTo = -1;
};
