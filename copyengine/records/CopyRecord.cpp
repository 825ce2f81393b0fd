/*
 * Keeps the list of a copy's bad blocks, turns it into a stored record and back, and guards it
 * between threads. Blocks enter through AddBadSector or a loaded record and are kept disjoint by
 * write position, so their sizes can be summed without counting a byte twice. Loading and saving
 * go through one replaceable storage, and the bytes last exchanged with it are remembered so that
 * RefreshFromStorage can notice a change. Threads reach the list through TThreadSafeSFCopyInfo,
 * whose Begin and End calls must be paired on one global lock shared by all records.
 */
#include "copyengine/records/CopyRecord.h"

#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFBehaviour.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/StreamingTools.h"

#include <QLatin1String>

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// The index is the TSFInstruction value in both conversions below, so the order here must follow
// the enum.
constexpr std::array<const char*, 7> kInstructionTexts = {"AskMe",      "Copy",   "Skip",      "ReplaceFull",
                                                          "ReplaceBad", "Append", "ReplaceOld"};

constexpr std::int32_t kInfoFileVersion = 2;
// A version 1 entry is one position and a 64-bit size, 8 + 8 bytes. Version 2 has a read position,
// a write position and a 32-bit size, 8 + 8 + 4. AddFromInfoFile checks the count against these,
// so they must match what it reads.
constexpr qint64 kV1EntryBytes = 16;
constexpr qint64 kV2EntryBytes = 20;

std::mutex gAttemptSourceMutex;
std::function<int()> gAttemptSource;

std::mutex gStorageMutex;
std::shared_ptr<TSFCopyInfoStorage> gStorage;

[[noreturn]] void RaiseCorrupted(const QString& AStoragePath) {
  throw ECheckError(Format(TranslateText(QStringLiteral("USteadfileCommon_WrongEndOfInfoFile"),
                                         QStringLiteral("File %s is corrupted")),
                           {AStoragePath}));
}

qint64 BytesLeft(TStream& AStream) {
  return AStream.Size() - AStream.Position();
}

}  // namespace

QString SFInstructionToStr(int AInstruction) {
  // Only the low seven bits count: 0x81 gives 1 and so "Copy". Values past the table give an empty
  // text.
  const int ordinal = AInstruction & 0x7F;
  if (ordinal < int(kInstructionTexts.size())) return QString::fromLatin1(kInstructionTexts[ordinal]);
  return QString();
}

TSFInstruction StrToSFInstruction(const QString& AText) {
  for (size_t i = 0; i < kInstructionTexts.size(); ++i)
    if (AText == QLatin1String(kInstructionTexts[i])) return TSFInstruction(i);
  // The match is exact, including case; an unknown text falls back to asking the user.
  return sfiAskMe;
}

int SFBadSectorReadAttemptCount() {
  std::lock_guard lock(gAttemptSourceMutex);
  // The source runs while the mutex is held, so it must not call this function or the setter: the
  // mutex is not recursive. Without a source the count comes from the settings.
  return gAttemptSource ? gAttemptSource() : TSFBehaviour::GetAttemptCount();
}

void SetSFBadSectorReadAttemptCountSource(std::function<int()> ASource) {
  std::lock_guard lock(gAttemptSourceMutex);
  gAttemptSource = std::move(ASource);
}

// --- TBadSectorInfo ------------------------------------------------------------

TBadSectorInfo::TBadSectorInfo(std::int64_t AReadPosition, std::int64_t AWritePosition, std::uint32_t ASize,
                               bool ACantBeReaded, int AAttempsHave)
    : FSize(ASize),
      FReadPosition(AReadPosition),
      FWritePosition(AWritePosition),
      FCantBeReaded(ACantBeReaded),
      FNotUsedReadAttemptsCount(0) {
  // A block not yet found unreadable starts with the full count and AAttempsHave is ignored. One
  // already found unreadable has used an attempt, so with a setting of 3 it starts at 2, unless
  // the caller passes its own count.
  if (!ACantBeReaded)
    FNotUsedReadAttemptsCount = SFBadSectorReadAttemptCount();
  else if (AAttempsHave == kSFNoAttemptCount)
    FNotUsedReadAttemptsCount = SFBadSectorReadAttemptCount() - 1;
  else
    FNotUsedReadAttemptsCount = AAttempsHave;
}

bool TBadSectorInfo::IsReadable() const {
  // Attempts matter only once the block is marked unreadable; before that it is readable even with
  // a count of 0.
  return !FCantBeReaded || FNotUsedReadAttemptsCount > 0;
}

bool TBadSectorInfo::CheckIsReadableWithDecrementAttemptCount() {
  if (!FCantBeReaded) return true;
  // This test spends an attempt, unlike IsReadable. With 2 left it answers true, true, then false,
  // so call it once per real read.
  if (FNotUsedReadAttemptsCount > 0) {
    --FNotUsedReadAttemptsCount;
    return true;
  }
  return false;
}

void TBadSectorInfo::UpgradeReadable(bool ANewIsReadable) {
  // The flag can only be cleared here: passing false leaves a readable block readable.
  FCantBeReaded = FCantBeReaded && !ANewIsReadable;
}

// --- storage -------------------------------------------------------------------

TSFCopyInfoStorage& SFCopyInfoPersistentStorage() {
  std::lock_guard lock(gStorageMutex);
  // The default storage is made on first use, and again after a null storage was set. Callers get
  // a plain reference, so the storage must not be replaced while one of them is using it.
  if (!gStorage) gStorage = std::make_shared<TSFCopyInfoPersistentStorage>();
  return *gStorage;
}

void SetSFCopyInfoPersistentStorage(std::shared_ptr<TSFCopyInfoStorage> AStorage) {
  std::lock_guard lock(gStorageMutex);
  gStorage = std::move(AStorage);
}

// --- TSFCopyInfo ---------------------------------------------------------------

int TSFCopyInfo::GetBadSectorCount() const {
  return int(FBadSectors.size());
}

TBadSectorInfo& TSFCopyInfo::GetBadSectors(int AIndex) const {
  if (AIndex < 0 || AIndex >= int(FBadSectors.size()))
    throw EListError(Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
  // Entries are held by pointer, so a reference survives sorting and growth of the list and ends
  // only when its entry is removed.
  return *FBadSectors[AIndex];
}

bool TSFCopyInfo::HaveReadableBadSectors() const {
  return std::any_of(FBadSectors.begin(), FBadSectors.end(), [](const auto& e) { return e->IsReadable(); });
}

int TSFCopyInfo::AddBadSector(std::int64_t AReadPos, std::int64_t AWritePos, std::int64_t ABlockSize,
                              bool ACantBeReaded, int AAttempsHave) {
  if (ABlockSize < 0) return kSFNoAttemptCount;
  // A block reaching past the largest offset can only come from a damaged record.
  constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
  if (AReadPos > kMaxOffset - ABlockSize || AWritePos > kMaxOffset - ABlockSize)
    throw Exception(QStringLiteral("Wrong bad sector"));
  // Entry sizes are 32-bit, so a long block is cut up. A block of 2.5 pieces gives lastPiece 2 and
  // sizes 1, 1 and 0.5; an exact multiple ends with a piece of size 0, which AddBadPiece drops.
  const std::int64_t lastPiece = ABlockSize / kSFMaxBadPiece;
  int first = -1;
  const TBadSectorInfo* firstEntry = nullptr;
  for (std::int64_t i = 0; i <= lastPiece; ++i) {
    const std::int64_t size = i < lastPiece ? kSFMaxBadPiece : ABlockSize % kSFMaxBadPiece;
    const int index = AddBadPiece(AReadPos + i * kSFMaxBadPiece, AWritePos + i * kSFMaxBadPiece, size,
                                  ACantBeReaded, AAttempsHave);
    if (i == 0) {
      // Only the first piece decides the answer: it stays -1 when that piece added nothing, even
      // if later pieces did.
      first = index;
      if (index >= 0) firstEntry = FBadSectors[index].get();
    }
  }
  // Later pieces may delete entries below the first one; answer where it is now.
  if (firstEntry && lastPiece > 0) {
    for (size_t k = 0; k < FBadSectors.size(); ++k)
      if (FBadSectors[k].get() == firstEntry) return int(k);
  }
  return first;
}

int TSFCopyInfo::AddBadPiece(std::int64_t R, std::int64_t W, std::int64_t S, bool ACantBeReaded,
                             int AAttempsHave) {
  if (R < 0 || W < 0) throw Exception(QStringLiteral("Wrong bad sector"));
  // A copy finds its bad blocks in order: those past every entry need no walk.
  if (W < FWriteEndBound) {
    // Walking backwards lets an entry be erased without shifting those still to be visited. Each
    // overlap either shortens the new block or removes the old entry, so the list stays disjoint.
    for (int i = int(FBadSectors.size()) - 1; i >= 0 && S > 0; --i) {
      const TBadSectorInfo& e = *FBadSectors[i];
      const std::int64_t eStart = e.WritePosition();
      const std::int64_t eEnd = eStart + e.Size();
      if (eStart < W && W < eEnd) {  // starts inside: keep only what follows the entry
        // With an entry at 100 to 200 and a new block at 150 to 250, head is 50 and 200 to 250
        // remains. R moves along with W so that both still name the same data.
        const std::int64_t head = eEnd - W;
        W += head;
        R += head;
        S -= head;
      }
      if (S <= 0) break;
      if (W == eStart) {
        // For an equal start the longer block wins: an entry at least as long answers for the new
        // one, a shorter one is replaced by it.
        if (std::int64_t(e.Size()) >= S) return i;
        FBadSectors.erase(FBadSectors.begin() + i);
        continue;
      }
      if (W + S >= eStart && eEnd > W + S) {  // ends inside: cut the tail at the entry
        // A new block at 50 to 150 against an entry at 100 to 200 keeps only 50 to 100; the entry
        // already holds the rest.
        S = eStart - W;
      } else if (W < eStart && eEnd <= W + S) {  // covers the entry whole
        FBadSectors.erase(FBadSectors.begin() + i);
      }
    }
  }
  // Existing entries covered the whole block, or it was empty from the start.
  if (S <= 0) return -1;
  FBadSectors.push_back(
      std::make_unique<TBadSectorInfo>(R, W, std::uint32_t(S), ACantBeReaded, AAttempsHave));
  // The bound is the highest end added so far. Removing entries does not lower it, which costs at
  // most a needless walk; a bound that is too low would let overlaps in.
  FWriteEndBound = std::max(FWriteEndBound, W + S);
  return int(FBadSectors.size()) - 1;
}

void TSFCopyInfo::DeleteBadSector(int AIndex) {
  GetBadSectors(AIndex);  // range check
  FBadSectors.erase(FBadSectors.begin() + AIndex);
}

void TSFCopyInfo::RemoveBadSector(const TBadSectorInfo* AInfo) {
  // The entry is found by its address, not its contents; a pointer that is not in the list removes
  // nothing.
  const auto it = std::find_if(FBadSectors.begin(), FBadSectors.end(),
                               [AInfo](const auto& e) { return e.get() == AInfo; });
  if (it != FBadSectors.end()) FBadSectors.erase(it);
}

void TSFCopyInfo::SortBadBlocksBySizeDesc() {
  std::stable_sort(FBadSectors.begin(), FBadSectors.end(), [](const auto& a, const auto& b) {
    // Blocks of equal size are ordered from the highest read position down.
    if (a->Size() != b->Size()) return a->Size() > b->Size();
    return a->ReadPosition() > b->ReadPosition();
  });
  if (FBadSectors.size() >= 2)
    Assert(FBadSectors[0]->Size() >= FBadSectors[1]->Size(), QStringLiteral("Bad blocks are not sorted"));
}

void TSFCopyInfo::SortBadBlocksByPosition() {
  std::stable_sort(FBadSectors.begin(), FBadSectors.end(),
                   [](const auto& a, const auto& b) { return a->ReadPosition() < b->ReadPosition(); });
}

void TSFCopyInfo::CalculateBadSize(const QString& AFileName) {
  CalculateBadSizeOf(GetFileSizeByPath(AFileName));
}

void TSFCopyInfo::CalculateBadSizeOf(std::int64_t AFileSize) {
  // All blocks count as recoverable here, whatever attempts they have left, and nothing as broken.
  // SFStoreBadSectorSizes makes the finer split.
  FRecoverSize = 0;
  for (const auto& e : FBadSectors) FRecoverSize += e->Size();
  FBrokenSize = 0;
  FGoodSize = AFileSize == 0 ? 0 : AFileSize - FRecoverSize;
}

void TSFCopyInfo::SetErrorMessage(const QString& AValue) {
  FErrorMessage = AValue;
  if (!AValue.isEmpty()) TraceLine(QStringLiteral("Error message: ") + AValue);
}

QByteArray TSFCopyInfo::InfoFileBytes() const {
  // An empty range leaves no gaps, so only the listed blocks are written.
  return InfoFileBytesWithUncopied(0, 0, 0);
}

QByteArray TSFCopyInfo::InfoFileBytesWithUncopied(std::int64_t AReadPos, std::int64_t AWritePos,
                                                  std::int64_t ASize) const {
  // The gaps the entries leave in [AWritePos, end), each as one or more pieces.
  const std::int64_t end = AWritePos + std::max<std::int64_t>(ASize, 0);
  // These are the parts of the range that entries already cover, clipped to it. For a range of 100
  // to 200 and an entry at 120 to 140, the gaps become 100 to 120 and 140 to 200, stored as bad
  // blocks so that the uncopied data is not taken for good.
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  for (const auto& e : FBadSectors) {
    const std::int64_t s = e->WritePosition(), t = s + e->Size();
    if (t > AWritePos && s < end) taken.emplace_back(std::max(s, AWritePos), std::min(t, end));
  }
  std::sort(taken.begin(), taken.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // (write position, size)
  std::int64_t at = AWritePos;
  // Gaps are cut to the piece limit too, because their size is written in 32 bits.
  const auto addGap = [&gaps](std::int64_t AFrom, std::int64_t ATo) {
    for (std::int64_t p = AFrom; p < ATo; p += kSFMaxBadPiece)
      gaps.emplace_back(p, std::min(kSFMaxBadPiece, ATo - p));
  };
  for (const auto& [s, t] : taken) {
    if (s > at) addGap(at, s);
    at = std::max(at, t);
  }
  if (at < end) addGap(at, end);

  // The count is stored as a signed 32-bit number and must not wrap.
  if (FBadSectors.size() + gaps.size() > size_t(std::numeric_limits<qint32>::max()))
    throw Exception(QStringLiteral("Too many bad blocks for one record"));
  TMemoryStream stream;
  StreamWriteInteger(stream, kInfoFileVersion);
  StreamWriteInteger(stream, qint32(FBadSectors.size() + gaps.size()));
  // Listed blocks are written whole, even where they reach outside the range; the clipping above
  // serves only to find the gaps.
  for (const auto& e : FBadSectors) {
    StreamWriteInt64(stream, e->ReadPosition());
    StreamWriteInt64(stream, e->WritePosition());
    StreamWriteDWord(stream, e->Size());
  }
  for (const auto& [w, size] : gaps) {
    // A gap keeps its distance from the start of the range, so a source and target that begin at
    // different offsets stay matched.
    StreamWriteInt64(stream, AReadPos + (w - AWritePos));
    StreamWriteInt64(stream, w);
    StreamWriteDWord(stream, std::uint32_t(size));
  }
  StreamWriteAnsiString(stream, QByteArray(kSFBadDataEndMarker));
  return stream.Bytes();
}

void TSFCopyInfo::AddFromInfoFile(TStream& AInfo, std::int64_t ATargetSize, const QString& AStoragePath) {
  const qint32 version = StreamReadInteger(AInfo);
  // A version below 1 carries no entries: only the end marker is read.
  if (version >= 1) {
    const qint32 count = StreamReadInteger(AInfo);
    const qint64 entryBytes = version >= 2 ? kV2EntryBytes : kV1EntryBytes;
    // A damaged count must not make us read (or reserve for) entries that are not there.
    if (count > 0 && qint64(count) * entryBytes > BytesLeft(AInfo)) RaiseCorrupted(AStoragePath);
    struct TEntry {
      std::int64_t Read, Write, Size;
    };
    std::vector<TEntry> entries;
    // A negative count reserves nothing and the loop below does not run.
    entries.reserve(size_t(std::max(count, 0)));
    for (qint32 i = 0; i < count; ++i) {
      const std::int64_t readPos = StreamReadInt64(AInfo);
      // Version 1 has one position, which then serves for both source and target.
      std::int64_t writePos = readPos;
      std::int64_t size;
      if (version >= 2) {
        writePos = StreamReadInt64(AInfo);
        size = StreamReadDWord(AInfo);
      } else {
        size = StreamReadInt64(AInfo);
      }
      // No block starts before a file or reaches past the largest offset: such an entry
      // can only come from damage, and the whole record is then in doubt.
      if (readPos < 0 || writePos < 0 || size < 0 ||
          readPos > std::numeric_limits<std::int64_t>::max() - size)
        RaiseCorrupted(AStoragePath);
      // The target may be shorter than the record assumes. With a target of 1000, an entry at 900
      // of size 200 is cut to 100, and one starting at 1000 is dropped.
      if (writePos >= ATargetSize) continue;
      if (size > ATargetSize - writePos) size = ATargetSize - writePos;
      if (size > 0) entries.push_back({readPos, writePos, size});
    }
    // What this program writes holds disjoint blocks of at most 1 GiB: those go in as
    // they are, in their order. Anything else goes through the merging add, which
    // costs a walk over the list per block.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    spans.reserve(entries.size());
    // The short way compares the new blocks only with each other, so it needs a list that starts
    // empty.
    bool plain = FBadSectors.empty();
    for (const TEntry& e : entries) {
      if (e.Size > kSFMaxBadPiece) plain = false;
      spans.emplace_back(e.Write, e.Write + e.Size);
    }
    std::sort(spans.begin(), spans.end());
    // Blocks that only touch are fine: 0 to 10 and 10 to 20 stay plain, 0 to 10 and 5 to 15 do
    // not.
    for (size_t k = 1; plain && k < spans.size(); ++k)
      if (spans[k].first < spans[k - 1].second) plain = false;
    for (const TEntry& e : entries) {
      if (plain) {
        // Attempts are not stored, so each loaded block starts as readable with the full count.
        FBadSectors.push_back(std::make_unique<TBadSectorInfo>(e.Read, e.Write, std::uint32_t(e.Size), false,
                                                               kSFNoAttemptCount));
        // This way bypasses AddBadPiece, so the bound must be raised here or later adds would skip
        // their overlap check.
        FWriteEndBound = std::max(FWriteEndBound, e.Write + e.Size);
      } else {
        AddBadSector(e.Read, e.Write, e.Size, false, kSFNoAttemptCount);
      }
    }
  }
  const quint32 markerLength = StreamReadDWord(AInfo);
  // The length comes from the file, so it is checked before a buffer of that size is allocated.
  if (qint64(markerLength) > BytesLeft(AInfo)) RaiseCorrupted(AStoragePath);
  QByteArray marker(qsizetype(markerLength), Qt::Uninitialized);
  AInfo.ReadBuffer(marker.data(), marker.size());
  if (marker != QByteArray(kSFBadDataEndMarker)) RaiseCorrupted(AStoragePath);
}

void TSFCopyInfo::LoadInfoForFile(const QString& AFileName) {
  LoadInfoForFile(AFileName, TSFTargetFacts());
}

void TSFCopyInfo::LoadInfoForFile(const QString& AFileName, const TSFTargetFacts& AKnown) {
  // Blocks held in memory are dropped first, so the list afterwards comes from storage alone.
  EmptyBadSectors();
  TSFCopyInfoStorage& storage = SFCopyInfoPersistentStorage();
  // Facts the caller already has are used as they are, which spares a query to the file system or
  // the storage.
  const auto sizeOfTarget = [&AFileName, &AKnown] {
    return AKnown.Size ? *AKnown.Size : GetFileSizeByPath(AFileName);
  };
  if (!(AKnown.InfoExists ? *AKnown.InfoExists : storage.InfoForFileExists(AFileName))) {
    ForgetStoredInfo();
    CalculateBadSizeOf(sizeOfTarget());
    return;
  }
  const std::int64_t targetSize = sizeOfTarget();
  // An empty target has no room for any block, so its record is deleted rather than read.
  if (targetSize == 0) {
    DeleteInfoForFile(AFileName);
    return;
  }
  TMemoryStream stream;
  storage.LoadInfoForBadFile(stream, AFileName);
  Check(stream.Seek(0, soBeginning) == 0);
  // If reading the record throws, the flag stays down and the next RefreshFromStorage loads again
  // instead of trusting old bytes.
  FStoredKnown = false;
  AddFromInfoFile(stream, targetSize, storage.MakeBadInfoFileNameForBadFile(AFileName, true));
  KnowStoredInfo(stream.Bytes());
  CalculateBadSizeOf(sizeOfTarget());
}

void TSFCopyInfo::SaveInfoForFile(const QString& AFileName) {
  SaveInfoBytesForFile(AFileName, InfoFileBytes());
}

void TSFCopyInfo::SaveInfoBytesForFile(const QString& AFileName, const QByteArray& ABytes) {
  TMemoryStream stream(ABytes);
  Check(stream.Seek(0, soBeginning) == 0);
  SFCopyInfoPersistentStorage().SaveInfoForBadFile(stream, AFileName);
  // This comes after the save, so a save that throws leaves the remembered state as it was.
  KnowStoredInfo(ABytes);
}

void TSFCopyInfo::DeleteInfoForFile(const QString& AFileName) {
  TSFCopyInfoStorage& storage = SFCopyInfoPersistentStorage();
  if (storage.InfoForFileExists(AFileName)) storage.DeleteInfoForFile(AFileName);
  ForgetStoredInfo();
}

bool TSFCopyInfo::RefreshFromStorage(const QString& AFileName) {
  TSFCopyInfoStorage& storage = SFCopyInfoPersistentStorage();
  std::optional<QByteArray> stored;
  if (storage.InfoForFileExists(AFileName)) {
    TMemoryStream stream;
    storage.LoadInfoForBadFile(stream, AFileName);
    stored = stream.Bytes();
  }
  // Nothing changed when storage had no record then and has none now, or when both hold the same
  // bytes. Only then does the list in memory stay; otherwise it is replaced by the stored one,
  // losing blocks that were not saved.
  if (FStoredKnown && stored.has_value() == FStoredPresent && (!stored || *stored == FStoredBytes)) return false;
  LoadInfoForFile(AFileName);
  return true;
}

// --- the global lock and the wrappers ------------------------------------------

TLoggingNamedMREWSync& SFCopyInfoLock() {
  // One lock serves all records, so holding it for one of them holds up writers of the others as
  // well.
  static TLoggingNamedMREWSync lock(QByteArrayLiteral("ThreadSafeSFCopyInfoLock"));
  return lock;
}

TSFCopyInfo& TThreadSafeSFCopyInfo::BeginRead() {
  // The reference can be written through, but under the read lock other readers may be in the
  // record, so callers must only read.
  SFCopyInfoLock().BeginRead();
  return FCopyReport;
}

void TThreadSafeSFCopyInfo::EndRead() {
  SFCopyInfoLock().EndRead();
}

TSFCopyInfo& TThreadSafeSFCopyInfo::BeginWrite(bool* AUntouched) {
  const bool untouched = SFCopyInfoLock().BeginWrite();
  if (AUntouched) *AUntouched = untouched;
  return FCopyReport;
}

void TThreadSafeSFCopyInfo::EndWrite() {
  // Both values are published before the lock is released. HaveBadSectors and Instruction can then
  // answer without waiting for it, and other threads see the previous values until the write ends.
  FHaveBadSectors.store(FCopyReport.HaveBadSectors(), std::memory_order_release);
  FInstruction.store(FCopyReport.Instruction(), std::memory_order_release);
  SFCopyInfoLock().EndWrite();
}

bool TThreadSafeSFCopyInfo::HaveBadSectors() {
  // The writing thread must see its own changes, which are not published until EndWrite, so it
  // reads the record directly.
  if (SFCopyInfoLock().WrittenByThisThread()) return FCopyReport.HaveBadSectors();
  return FHaveBadSectors.load(std::memory_order_acquire);
}

TSFInstruction TThreadSafeSFCopyInfo::Instruction() {
  if (SFCopyInfoLock().WrittenByThisThread()) return FCopyReport.Instruction();
  return FInstruction.load(std::memory_order_acquire);
}

TSFCheckedReport::TSFCheckedReport(const QString& AFilePath, TThreadSafeSFCopyInfo* AReport,
                                   TObject* ATagObject)
    : FReport(AReport), FTagObject(ATagObject) {
  // "/a/b/c.bin" splits into "/a/b" and "c.bin". Without a slash, lastIndexOf gives -1, the name
  // starts at 0 and the directory is empty.
  const qsizetype slash = AFilePath.lastIndexOf(QLatin1Char('/'));
  FFileName = AFilePath.mid(slash + 1);
  FFileDir = slash < 0 ? QString() : AFilePath.left(slash);
}

std::int64_t TSFCheckedReport::ReadPosition() const {
  // The position shares the records' global lock, so it cannot change while a record is being
  // read.
  TReadGuard guard(SFCopyInfoLock());
  return FReadPosition;
}

void TSFCheckedReport::SetReadPosition(std::int64_t AValue) {
  TWriteGuard guard(SFCopyInfoLock());
  FReadPosition = AValue;
}

TObject* TSFCheckedReport::TagObject() const {
  TReadGuard guard(SFCopyInfoLock());
  return FTagObject;
}

void TSFCheckedReport::SetTagObject(TObject* AValue) {
  TWriteGuard guard(SFCopyInfoLock());
  FTagObject = AValue;
}
