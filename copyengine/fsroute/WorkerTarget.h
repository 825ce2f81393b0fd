#pragma once
// The worker's target: a local file through TargetFile, or, on a routed path, a
// stream of the file-system manager behind ISFTargetWriter. Both answer the calls the
// worker makes of a target, so its block loop stays one; what only a stream has (the
// commit that ends an upload, times set through the folder, deletion through the
// item) is asked of the writer when IsRouted().

#include "copyengine/platform/TargetFile.h"

#include <QString>

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

class ISFTargetWriter {
 public:
  virtual ~ISFTargetWriter() = default;
  // Raises EOSError (errno, text). CreateOrOpen starts the file anew, making its folder
  // when missing; Existing opens it as it stands.
  virtual void Open(const QString& APath, TargetFile::TOpenMode AMode) = 0;
  // Releases the stream without committing it.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The size as Open found it.
  virtual std::int64_t OpenSize() const = 0;
  virtual std::int64_t Size() const = 0;
  virtual void SetSize(std::int64_t ASize) = 0;
  // Never raises.
  virtual TWriteResult Write(std::int64_t AOffset, const void* ABuffer, std::size_t ALength) = 0;
  // Ends the writing and releases the stream; raises EOSError when the file system
  // did not take the data. Only a committed stream counts as written. A commit that is
  // not durable leaves a local file in the system's cache, as a plain copy does; an
  // upload is confirmed by its server either way.
  virtual void Commit(bool ADurable) = 0;
  // The last-write time, where the file system keeps one; false when it does not.
  virtual bool SetLastWriteTime(const struct timespec& ATime) = 0;
  // Deletes the file (closed first); false when it is not deleted.
  virtual bool Delete() = 0;
};

class TSFWorkerTarget {
 public:
  // A writer routes the next Open through it; null goes back to the local file.
  void Route(std::unique_ptr<ISFTargetWriter> AWriter) {
    Close();
    FWriter = std::move(AWriter);
  }
  bool IsRouted() const { return FWriter != nullptr; }
  ISFTargetWriter& Writer() { return *FWriter; }

  // ACreateMode is the mode (less umask) of a local file the open makes.
  void Open(const QString& APath, TargetFile::TOpenMode AMode, mode_t ACreateMode = 0600) {
    if (FWriter) {
      FRoutedStat = {};
      FWriter->Open(APath, AMode);
      FRoutedStat.st_mode = S_IFREG | 0644;
      FRoutedStat.st_size = FWriter->OpenSize();
    } else {
      FFile.Open(APath, AMode, ACreateMode);
    }
  }
  void Close() {
    if (FWriter)
      FWriter->Close();
    else
      FFile.Close();
  }
  bool IsOpen() const { return FWriter ? FWriter->IsOpen() : FFile.IsOpen(); }
  int Fd() const { return FWriter ? -1 : FFile.Fd(); }
  // A routed target has no identity to compare: its device and inode are zero.
  const struct stat& OpenStat() const { return FWriter ? FRoutedStat : FFile.OpenStat(); }
  void SetCachedWrites(bool ACached) {
    if (!FWriter) FFile.SetCachedWrites(ACached);
  }
  std::int64_t Size() const { return FWriter ? FWriter->Size() : FFile.Size(); }
  void SetSize(std::int64_t ASize) {
    if (FWriter)
      FWriter->SetSize(ASize);
    else
      FFile.SetSize(ASize);
  }
  // A stream grows as it is written; there is nothing to reserve.
  void Reserve(std::int64_t ASize) {
    if (!FWriter) FFile.Reserve(ASize);
  }
  // No lock reaches a routed file; the job's own entries never share a target.
  bool TryLock() { return FWriter ? true : FFile.TryLock(); }
  TWriteResult Write(std::int64_t AOffset, const void* ABuffer, std::size_t ALength) {
    return FWriter ? FWriter->Write(AOffset, ABuffer, ALength) : FFile.Write(AOffset, ABuffer, ALength);
  }
  TWriteResult SendFrom(int ASource, std::int64_t ASourceOffset, std::int64_t AOffset, std::size_t ALength) {
    if (FWriter) return TWriteResult{0, EOPNOTSUPP, {}};
    return FFile.SendFrom(ASource, ASourceOffset, AOffset, ALength);
  }
  // A stream is made durable by its commit, not block by block.
  void Sync() {
    if (!FWriter) FFile.Sync();
  }
  void SyncData() {
    if (!FWriter) FFile.SyncData();
  }

 private:
  TargetFile FFile;
  std::unique_ptr<ISFTargetWriter> FWriter;
  struct stat FRoutedStat {};
};
