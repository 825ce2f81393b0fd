#pragma once
// The reading half of the copy worker: where its blocks come from (the source file,
// or the read-ahead machine when it has the block), and how a block that failed is
// cut up into bad blocks so later passes narrow the unreadable places down.

#include "copyengine/platform/SourceFile.h"

#include <QString>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The source as the worker reads it. The file implementation wraps SourceFile; tests
// put a scripted reader in its place.
class ISFSourceReader {
 public:
  virtual ~ISFSourceReader() = default;
  // Raise EOSError (errno, text) when the file does not open.
  virtual void Open(const QString& APath) = 0;
  // As Open, given the path opened already for reading (or nothing: then it opens).
  virtual void Adopt(const QString& APath, TOpenedSource ASource) {
    ASource.Fd.Reset();
    Open(APath);
  }
  virtual void Reopen() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::int64_t Size() const = 0;
  // Moves the file position; gives the position reached.
  virtual std::int64_t Seek(std::int64_t APosition) = 0;
  // Reads at most ALength bytes at AOffset; ADirect asks the medium, not the cache.
  virtual TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) = 0;
  // The open file's status (mode, times, identity); false when there is none.
  virtual bool Stat(struct stat& AStat) const = 0;
  // The status as the open found it, where the open took one; else as Stat.
  virtual bool OpenStat(struct stat& AStat) const { return Stat(AStat); }
  // The descriptor healthy blocks can be copied from in the kernel; -1 when there is none.
  virtual int Fd() const { return -1; }
};

class TSFFileSourceReader : public ISFSourceReader {
 public:
  void Open(const QString& APath) override { FFile.Open(APath); }
  void Adopt(const QString& APath, TOpenedSource ASource) override {
    if (ASource.Fd.Valid())
      FFile.Adopt(APath, std::move(ASource));
    else
      FFile.Open(APath);
  }
  void Reopen() override { FFile.Reopen(); }
  void Close() override { FFile.Close(); }
  bool IsOpen() const override { return FFile.IsOpen(); }
  std::int64_t Size() const override { return FFile.Size(); }
  std::int64_t Seek(std::int64_t APosition) override;
  TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) override;
  bool Stat(struct stat& AStat) const override;
  bool OpenStat(struct stat& AStat) const override;
  int Fd() const override { return FFile.PageCacheSafe() ? FFile.Fd() : -1; }

 private:
  SourceFile FFile;
};

// Where the worker asks the read-ahead machine for a block. Null: no read-ahead, the
// worker reads the file itself.
class ISFPrefetchBlockSource {
 public:
  virtual ~ISFPrefetchBlockSource() = default;
  // Copies what it holds of [APosition, +ASize) into ABuffer; gives the bytes delivered
  // (0 when it has nothing of the block).
  virtual std::uint32_t ReadBlockOfThePrefetchedFile(const QString& AFileName, std::int64_t APosition,
                                                     std::uint32_t ASize, void* ABuffer) = 0;
  // Drops what is held or in flight for the file.
  virtual void PrefetchFileCancel(const QString& AFileName) = 0;
  // True when read-ahead has read all of [APosition, +ASize) without error (waiting
  // for it as a take does); those bytes are then released uncopied. The read left
  // them in the page cache, so the worker copies them source to target in the
  // kernel. False: it holds nothing of the file from APosition on any more.
  virtual bool ReleaseHeldBlock(const QString& AFileName, std::int64_t APosition, std::uint32_t ASize) = 0;
};

// One bad block the split of a failed read adds, in the order it is added.
struct TSFBadPiece {
  std::int64_t ReadPosition = 0;
  std::int64_t WritePosition = 0;
  std::uint32_t Size = 0;
  bool CantBeReaded = false;
  int Attempts = 0;  // for flagged pieces; ordinary ones get the full setting
  bool operator==(const TSFBadPiece&) const = default;
};

// The pieces of a block of ABlock bytes at AReadPos/AWritePos that gave no data.
// A media error flags a head up to the next multiple of AMinimum as unreadable; the
// rest is halved while it is larger than AMinimum (second half added first).
// AAttempts is what the flagged head gets (kSFNoAttemptCount: "not given"); in
// multimedia mode it gets at most 1. ARetryOfSmallPiece: the block is a recorded piece
// read again that failed outside the media class; one of AMinimum bytes or less is
// then flagged too, so such pieces wear out like media errors do.
std::vector<TSFBadPiece> SplitFailedBlock(std::int64_t AReadPos, std::int64_t AWritePos, std::uint32_t ABlock,
                                          std::uint32_t AMinimum, bool AMediaError, int AAttempts,
                                          bool AMultimedia, bool ARetryOfSmallPiece);
