#pragma once
// The per-file copy record: what is done with the target, how the copy went and which
// parts of the source were not read (bad blocks, zeros in the target). A record with
// bad blocks is kept as a ".SFBadData" info file per target so a later run can re-read
// only those blocks.
//
// Every record of the process is guarded by ONE re-entrant reader/writer lock,
// SFCopyInfoLock(). TSFCopyInfo takes no lock itself: callers reach it through
// TThreadSafeSFCopyInfo and hold the write side for every change.

#include "foundation/rtl/Object.h"
#include "foundation/rtl/Streams.h"
#include "foundation/threads/MREWSync.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// What is done with a target. The ordinal is stored in settings and task files.
enum TSFInstruction : std::uint8_t {
  sfiAskMe = 0,
  sfiCopy = 1,
  sfiSkip = 2,
  sfiReplaceFull = 3,
  sfiReplaceBad = 4,
  sfiAppend = 5,
  sfiReplaceOld = 6,
};

// The text of the ordinal taken modulo 128; empty for an unknown one.
QString SFInstructionToStr(int AInstruction);
// Exact, case-sensitive match of the texts; anything else is sfiAskMe.
TSFInstruction StrToSFInstruction(const QString& AText);

// "No count passed" for the attempts of a new bad block.
inline constexpr int kSFNoAttemptCount = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kSFMaxBadPiece = std::int64_t(1) << 30;

// The read attempts an ordinary bad block gets: the behaviour setting
// "BadSectorReadAttempt", unless a test installs a source of its own.
int SFBadSectorReadAttemptCount();
void SetSFBadSectorReadAttemptCountSource(std::function<int()> ASource);

// One bad block: source range [ReadPosition, +Size) lands at WritePosition in the target.
class TBadSectorInfo : public TObject {
 public:
  TBadSectorInfo(std::int64_t AReadPosition, std::int64_t AWritePosition, std::uint32_t ASize,
                 bool ACantBeReaded, int AAttempsHave);

  std::int64_t ReadPosition() const { return FReadPosition; }
  std::int64_t WritePosition() const { return FWritePosition; }
  std::uint32_t Size() const { return FSize; }
  int AttemptsHave() const { return FNotUsedReadAttemptsCount; }
  bool CantBeReaded() const { return FCantBeReaded; }

  bool IsReadable() const;
  // Uses up one attempt of a block that failed with a media error; false when none is left.
  bool CheckIsReadableWithDecrementAttemptCount();
  // The media-error flag can be lost, never gained.
  void UpgradeReadable(bool ANewIsReadable);
  // Cuts the block to its first ASize bytes, keeping its place in the list.
  void SetSize(std::uint32_t ASize) { FSize = ASize; }

 private:
  std::uint32_t FSize;
  std::int64_t FReadPosition;
  std::int64_t FWritePosition;
  bool FCantBeReaded;
  std::int32_t FNotUsedReadAttemptsCount;
};

// Which targets have an info file, answered from one look at the storage for a caller
// that asks about every file of a job at once. The answers are those of the moment
// the look was taken.
class TSFInfoPresence {
 public:
  virtual ~TSFInfoPresence() = default;
  // What InfoForFileExists would answer; no value when only the storage itself can
  // tell (the caller then asks it).
  virtual std::optional<bool> InfoForFileExists(const QString& ABadFile) = 0;
};

// Where info files live. The bad-sector storage implements this; TSFCopyInfo hands it
// a stream positioned at 0 and takes back the stored bytes.
class TSFCopyInfoStorage {
 public:
  virtual ~TSFCopyInfoStorage() = default;
  // Null when this storage has no cheaper way than asking per target.
  virtual std::unique_ptr<TSFInfoPresence> InfoPresence() { return nullptr; }
  // The storage path of the info file of the target; may be empty when it has none
  // and creation is not allowed.
  virtual QString MakeBadInfoFileNameForBadFile(const QString& ABadFile,
                                                bool ACreateAssociationIfNotExists) = 0;
  virtual bool InfoForFileExists(const QString& ABadFile) = 0;
  virtual void DeleteInfoForFile(const QString& ABadFile) = 0;
  virtual void SaveInfoForBadFile(TStream& AInfo, const QString& ABadFile) = 0;
  virtual void LoadInfoForBadFile(TStream& AInfo, const QString& ABadFile) = 0;
};

// The process's storage: the bad-sector record storage of the common users folder,
// made on first use, unless another one is installed. Installing none puts the
// default back.
TSFCopyInfoStorage& SFCopyInfoPersistentStorage();
void SetSFCopyInfoPersistentStorage(std::shared_ptr<TSFCopyInfoStorage> AStorage);

// The ".SFBadData" layout (little-endian): i32 version (2), i32 N, N x (i64 read
// position, i64 write position, u32 size), u32 L = 48, the end marker. Version 1
// entries are (i64 read position, i64 size).
inline constexpr char kSFBadDataEndMarker[] = "{EndOfFile_9A9C4AD9-BA83-4FE2-9DF1-14DCFE171633}";

// What a caller already knows of a target, so loading its record does not ask the
// disk again. An empty field is looked up as usual.
struct TSFTargetFacts {
  std::optional<bool> InfoExists;    // the storage holds an info file for it
  std::optional<std::int64_t> Size;  // what GetFileSizeByPath gives for it
};

class TSFCopyInfo : public TObject {
 public:
  TSFCopyInfo() = default;

  virtual int GetBadSectorCount() const;
  // EListError when the index is out of range.
  virtual TBadSectorInfo& GetBadSectors(int AIndex) const;
  int BadSectorCount() const { return GetBadSectorCount(); }
  TBadSectorInfo& BadSectors(int AIndex) const { return GetBadSectors(AIndex); }
  bool HaveBadSectors() const { return !FBadSectors.empty(); }
  bool HaveReadableBadSectors() const;

  // Adds [AWritePos, +ABlockSize) in 1 GiB pieces, cutting away what existing entries
  // already hold and dropping entries the block covers. Gives the index of the entry
  // holding the block's start, -1 when nothing was added, kSFNoAttemptCount for a
  // negative size. A negative position raises "Wrong bad sector".
  int AddBadSector(std::int64_t AReadPos, std::int64_t AWritePos, std::int64_t ABlockSize, bool ACantBeReaded,
                   int AAttempsHave);
  void DeleteBadSector(int AIndex);
  void RemoveBadSector(const TBadSectorInfo* AInfo);
  void EmptyBadSectors() {
    FBadSectors.clear();
    FWriteEndBound = 0;
  }
  // Largest first; equal sizes by read position, highest first.
  void SortBadBlocksBySizeDesc();
  // By read position, lowest first: adjacent blocks follow one another.
  void SortBadBlocksByPosition();
  void CalculateBadSize(const QString& AFileName);
  // The same with the file's size given.
  void CalculateBadSizeOf(std::int64_t AFileSize);

  // The info file's bytes for the current entries, and the reverse. Loading clips
  // entries to ATargetSize and adds them as ordinary bad blocks; a damaged file raises
  // ECheckError "File %s is corrupted" with AStoragePath.
  QByteArray InfoFileBytes() const;
  // The same with the range not yet copied, [AWritePos, +ASize) in the target read
  // from AReadPos, added as ordinary blocks where no entry holds it already: what a
  // copy saves while it runs, so that after a crash a repair re-reads that range too.
  QByteArray InfoFileBytesWithUncopied(std::int64_t AReadPos, std::int64_t AWritePos, std::int64_t ASize) const;
  void AddFromInfoFile(TStream& AInfo, std::int64_t ATargetSize, const QString& AStoragePath);

  // AFileName is always the TARGET file.
  void LoadInfoForFile(const QString& AFileName);
  void LoadInfoForFile(const QString& AFileName, const TSFTargetFacts& AKnown);
  void SaveInfoForFile(const QString& AFileName);
  // Saves the given info file bytes as the target's record.
  void SaveInfoBytesForFile(const QString& AFileName, const QByteArray& ABytes);
  void DeleteInfoForFile(const QString& AFileName);
  // Reads the stored record again unless it is the one this record last loaded or
  // saved, so another job's record is never overwritten or deleted on the strength of
  // an old copy; an unchanged one keeps the entries' attempt counts. True when it was
  // read again.
  bool RefreshFromStorage(const QString& AFileName);
  // The storage held an info file for the target when this record last saw it.
  bool HasStoredInfo() const { return FStoredKnown && FStoredPresent; }
  // Unknown, or known to exist: only then is there an info file to look for.
  bool MayHaveStoredInfo() const { return !FStoredKnown || FStoredPresent; }

  TSFInstruction Instruction() const { return FInstruction; }
  void SetInstruction(TSFInstruction AValue) { FInstruction = AValue; }
  bool SkipFile() const { return FSkipFile; }
  void SetSkipFile(bool AValue) { FSkipFile = AValue; }
  bool TryLater() const { return FTryLater; }
  void SetTryLater(bool AValue) { FTryLater = AValue; }
  bool Unaccessible() const { return FUnaccessible; }
  void SetUnaccessible(bool AValue) { FUnaccessible = AValue; }
  const QString& ErrorMessage() const { return FErrorMessage; }
  // A non-empty text also goes to the trace as "Error message: <text>".
  void SetErrorMessage(const QString& AValue);
  std::int64_t BytesWriten() const { return FBytesWriten; }
  void SetBytesWriten(std::int64_t AValue) { FBytesWriten = AValue; }
  bool SkippedInSecondStage() const { return FSkippedInSecondStage; }
  void SetSkippedInSecondStage(bool AValue) { FSkippedInSecondStage = AValue; }
  bool NotCopiedYet() const { return FNotCopiedYet; }
  void SetNotCopiedYet(bool AValue) { FNotCopiedYet = AValue; }
  bool DeleteSource() const { return FDeleteSource; }
  void SetDeleteSource(bool AValue) { FDeleteSource = AValue; }
  // A move copied the file but could not delete its source.
  bool NotMoved() const { return FNotMoved; }
  void SetNotMoved(bool AValue) { FNotMoved = AValue; }
  bool DeleteTarget() const { return FDeleteTarget; }
  void SetDeleteTarget(bool AValue) { FDeleteTarget = AValue; }
  std::int64_t RecoverSize() const { return FRecoverSize; }
  void SetRecoverSize(std::int64_t AValue) { FRecoverSize = AValue; }
  std::int64_t BrokenSize() const { return FBrokenSize; }
  void SetBrokenSize(std::int64_t AValue) { FBrokenSize = AValue; }
  std::int64_t GoodSize() const { return FGoodSize; }
  void SetGoodSize(std::int64_t AValue) { FGoodSize = AValue; }
  std::int64_t TotalSize() const { return FGoodSize + FRecoverSize + FBrokenSize; }

 private:
  int AddBadPiece(std::int64_t R, std::int64_t W, std::int64_t S, bool ACantBeReaded, int AAttempsHave);
  void KnowStoredInfo(const QByteArray& ABytes) {
    FStoredKnown = FStoredPresent = true;
    FStoredBytes = ABytes;
  }
  void ForgetStoredInfo() {
    FStoredKnown = true;
    FStoredPresent = false;
    FStoredBytes.clear();
  }

  // A job holds one record per file for its whole run: the flags sit together, unpadded.
  QString FErrorMessage;
  std::int64_t FBytesWriten = 0;
  std::int64_t FRecoverSize = 0;
  std::int64_t FBrokenSize = 0;
  std::int64_t FGoodSize = 0;
  // No entry ends past this in the target (it may stay higher than needed after
  // deletions): a block starting there overlaps nothing.
  std::int64_t FWriteEndBound = 0;
  std::vector<std::unique_ptr<TBadSectorInfo>> FBadSectors;
  // What the storage held when this record last loaded, saved or deleted it
  // (FStoredPresent false: no info file); unknown before the first of those.
  QByteArray FStoredBytes;
  TSFInstruction FInstruction = sfiAskMe;
  bool FSkipFile = false;
  bool FTryLater = false;
  bool FUnaccessible = false;
  bool FSkippedInSecondStage = false;
  bool FNotCopiedYet = true;
  bool FDeleteSource = false;
  bool FNotMoved = false;
  bool FDeleteTarget = false;
  bool FStoredKnown = false;
  bool FStoredPresent = false;
};

// The one lock of all copy records ("ThreadSafeSFCopyInfoLock"), made on first use.
// The read-ahead buffer guards its lists with it too.
TLoggingNamedMREWSync& SFCopyInfoLock();

// Owns one record and reaches it only under the global lock. Pair Begin/End, or use
// TSFCopyInfoReader / TSFCopyInfoWriter.
class TThreadSafeSFCopyInfo : public TObject {
 public:
  TThreadSafeSFCopyInfo() = default;

  TSFCopyInfo& BeginRead();
  void EndRead();
  // AUntouched (when given) receives false when another writer got in while this
  // thread waited to upgrade from reading: re-check what was read.
  TSFCopyInfo& BeginWrite(bool* AUntouched = nullptr);
  void EndWrite();

  // Asked for every progress report: answered from what the last write section left,
  // without the lock, unless this thread is inside a write section of its own.
  bool HaveBadSectors();
  TSFInstruction Instruction();

 private:
  // In the same allocation: a job holds one per file.
  TSFCopyInfo FCopyReport;
  // Copied from the record at the end of every write section; changes happen only there.
  std::atomic<bool> FHaveBadSectors{false};
  std::atomic<TSFInstruction> FInstruction{FCopyReport.Instruction()};
};

class TSFCopyInfoReader {
 public:
  explicit TSFCopyInfoReader(TThreadSafeSFCopyInfo& AInfo) : FInfo(AInfo), FRecord(AInfo.BeginRead()) {}
  ~TSFCopyInfoReader() { FInfo.EndRead(); }
  TSFCopyInfoReader(const TSFCopyInfoReader&) = delete;
  TSFCopyInfoReader& operator=(const TSFCopyInfoReader&) = delete;
  const TSFCopyInfo* operator->() const { return &FRecord; }
  const TSFCopyInfo& operator*() const { return FRecord; }

 private:
  TThreadSafeSFCopyInfo& FInfo;
  const TSFCopyInfo& FRecord;
};

class TSFCopyInfoWriter {
 public:
  explicit TSFCopyInfoWriter(TThreadSafeSFCopyInfo& AInfo)
      : FInfo(AInfo), FRecord(AInfo.BeginWrite(&FUntouched)) {}
  ~TSFCopyInfoWriter() { FInfo.EndWrite(); }
  TSFCopyInfoWriter(const TSFCopyInfoWriter&) = delete;
  TSFCopyInfoWriter& operator=(const TSFCopyInfoWriter&) = delete;
  TSFCopyInfo* operator->() const { return &FRecord; }
  TSFCopyInfo& operator*() const { return FRecord; }
  bool Untouched() const { return FUntouched; }

 private:
  TThreadSafeSFCopyInfo& FInfo;
  bool FUntouched = true;
  TSFCopyInfo& FRecord;
};

// One file of the bad-sectors window.
class TSFCheckedReport : public TObject {
 public:
  // AReport and ATagObject are not owned.
  TSFCheckedReport(const QString& AFilePath, TThreadSafeSFCopyInfo* AReport, TObject* ATagObject);

  QString FilePath() const { return FFileDir + QLatin1Char('/') + FFileName; }
  const QString& FileName() const { return FFileName; }
  const QString& FileDir() const { return FFileDir; }
  TThreadSafeSFCopyInfo* Report() const { return FReport; }

  // Under the global lock: read side to get, write side to set.
  std::int64_t ReadPosition() const;
  void SetReadPosition(std::int64_t AValue);
  TObject* TagObject() const;
  void SetTagObject(TObject* AValue);

 private:
  TThreadSafeSFCopyInfo* FReport;
  std::int64_t FReadPosition = 0;
  TObject* FTagObject;
  QString FFileName;
  QString FFileDir;
};
