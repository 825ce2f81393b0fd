#include "copyengine/worker/ReadSource.h"

#include "copyengine/records/CopyRecord.h"
#include "copyengine/worker/CopyFileThread.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <unistd.h>

#include <algorithm>

// --- the source file -------------------------------------------------------------

std::int64_t TSFFileSourceReader::Seek(std::int64_t APosition) {
  const off_t reached = ::lseek(FFile.Fd(), APosition, SEEK_SET);
  if (reached >= 0) return reached;
  return ::lseek(FFile.Fd(), 0, SEEK_CUR);
}

TReadResult TSFFileSourceReader::Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength,
                                      bool ADirect) {
  return ADirect ? FFile.ReadDirect(AOffset, ABuffer, ALength) : FFile.Read(AOffset, ABuffer, ALength);
}

bool TSFFileSourceReader::Stat(struct stat& AStat) const {
  return FFile.IsOpen() && ::fstat(FFile.Fd(), &AStat) == 0;
}

bool TSFFileSourceReader::OpenStat(struct stat& AStat) const {
  if (!FFile.IsOpen()) return false;
  AStat = FFile.OpenStat();
  return true;
}

// --- the split of a failed block -------------------------------------------------

std::vector<TSFBadPiece> SplitFailedBlock(std::int64_t AReadPos, std::int64_t AWritePos, std::uint32_t ABlock,
                                          std::uint32_t AMinimum, bool AMediaError, int AAttempts,
                                          bool AMultimedia, bool ARetryOfSmallPiece) {
  std::vector<TSFBadPiece> pieces;
  const std::int64_t m = std::max<std::uint32_t>(AMinimum, 1);
  const int headAttempts = AMultimedia && AAttempts >= 1 ? 1 : AAttempts;
  std::int64_t head = 0;
  if (AMediaError) head = std::min<std::int64_t>((AReadPos / m) * m + m - AReadPos, ABlock);
  const std::int64_t rest = std::int64_t(ABlock) - head;
  const std::int64_t r = AReadPos + head;
  const std::int64_t w = AWritePos + head;
  if (rest > m) {
    const std::int64_t first = rest / 2;
    pieces.push_back({r + first, w + first, std::uint32_t(rest - first), false, kSFNoAttemptCount});
    pieces.push_back({r, w, std::uint32_t(first), false, kSFNoAttemptCount});
  } else if (rest > 0) {
    // A small piece that failed again outside the media class would otherwise be read
    // again in every pass for ever.
    const bool flag = !AMediaError && ARetryOfSmallPiece;
    pieces.push_back({r, w, std::uint32_t(rest), flag, flag ? headAttempts : kSFNoAttemptCount});
  }
  if (head > 0) pieces.push_back({AReadPos, AWritePos, std::uint32_t(head), true, headAttempts});
  return pieces;
}

// --- the worker's reading half ---------------------------------------------------

namespace {

// The record's write lock, given up around GUI pushes.
class TRecordWriteLock {
 public:
  explicit TRecordWriteLock(TThreadSafeSFCopyInfo& AInfo) : FInfo(AInfo) { Lock(); }
  ~TRecordWriteLock() {
    if (FRecord) FInfo.EndWrite();
  }
  TRecordWriteLock(const TRecordWriteLock&) = delete;
  TRecordWriteLock& operator=(const TRecordWriteLock&) = delete;
  void Lock() { FRecord = &FInfo.BeginWrite(); }
  void Unlock() {
    FRecord = nullptr;
    FInfo.EndWrite();
  }
  TSFCopyInfo* operator->() const { return FRecord; }
  TSFCopyInfo& operator*() const { return *FRecord; }

 private:
  TThreadSafeSFCopyInfo& FInfo;
  TSFCopyInfo* FRecord = nullptr;
};

}  // namespace

void TCopyFileThread::AddFailedBlock(TSFCopyInfo& ARecord, bool AMediaError, int AAttempts, bool ARetry) {
  const std::vector<TSFBadPiece> pieces = SplitFailedBlock(
      FReadPos, FWritePos, FBlockToRead, FMinimumBlockSize, AMediaError, AAttempts, FCopyMultimedia, ARetry);
  for (const TSFBadPiece& p : pieces)
    ARecord.AddBadSector(p.ReadPosition, p.WritePosition, p.Size, p.CantBeReaded, p.Attempts);
}

bool TCopyFileThread::ReadSrc() {
  TraceLine(QStringLiteral("TCopyFileThread.ReadSrc"));
  if (FReadPos < 0) throw Exception(QStringLiteral("Read pos. lower than zero"));
  bool result = true;
  FBlockToWrite = 0;
  FReallyReaded = 0;
  FReadenPos = FReadPos;
  int err = 0;
  QString reason;
  bool refused = false;
  const TSFInstruction instruction = FInfo->Instruction();

  // The read-ahead machine is asked before the record's lock is taken.
  ISFPrefetchBlockSource* prefetch = FSrcRouted ? nullptr : FOwner->PrefetchManager();
  if (prefetch && (instruction == sfiCopy || instruction == sfiReplaceFull || instruction == sfiAppend)) {
    FReallyReaded = std::min(
        prefetch->ReadBlockOfThePrefetchedFile(FSrc, FReadPos, FBlockToRead, FBuffer.Data()), FBlockToRead);

    Check(FHSrc->Seek(FReadPos + FReallyReaded) == FReadPos + FReallyReaded, QStringLiteral("Bad seek"));
  }
  if (FReallyReaded < FBlockToRead) {
    // A partial block from read-ahead is not stitched to the file's: the whole block
    // is read again.
    if (FReallyReaded > 0) FHSrc->Seek(FReadPos);
    // A recorded bad block is asked of the medium, not of a cache that may hold zeros.
    const bool prefetchHadNone = prefetch && FReallyReaded == 0;
    const TReadResult r = FHSrc->Read(FReadPos, FBuffer.Data(), FBlockToRead, instruction == sfiReplaceBad);
    FReallyReaded = std::uint32_t(r.Bytes);
    err = r.Errno;
    reason = r.Reason;
    refused = r.Refused && err != 0;
    // Read-ahead holds nothing more of the file (it gives a file up once it comes up
    // short), and the file reads well: its next blocks may go in the kernel.
    if (prefetchHadNone && err == 0 && FReallyReaded == FBlockToRead && !FSendEnded && FHSrc->Fd() >= 0 &&
        CopiesLinearly())
      FSendBlocks = true;
  }

  const auto afterRead = [this, &result] {
    FReadPos += FBlockToRead;
    if (FReallyReaded != FBlockToRead) {
      // The descriptor may be stuck after a failure: start afresh.
      if (ReopenSourceFile()) {
        RefreshSrcFilePointer();
      } else {
        FDoNotDeleteOnAbort = true;
        FWritenPos = FWritePos;
        result = false;
      }
    }
    FBlockToWrite = FReallyReaded;
  };

  try {
    const TReadErrorInfo info = ClassifyRead(err, FBlockToRead, FReallyReaded);
    const QString why = reason.isEmpty() ? ReadErrorText(info) : reason;
    std::int64_t sizeNow = 0;
    const bool shrank = err == 0 && FReallyReaded < FBlockToRead && SourceShrank(&sizeNow);
    TRecordWriteLock record(*FInfo);
    const bool append = instruction == sfiAppend;
    const bool endsFile =
        info.Class == TReadErrorClass::LostFile || refused ||
        (append && info.Class != TReadErrorClass::Success && info.Class != TReadErrorClass::NoMemory &&
         info.Class != TReadErrorClass::EndOfFile);
    if (info.Class == TReadErrorClass::Success) {
      if (FCurrBadBufferIdx != -1) {
        // The recorded block was read in full.
        // Leaves the record on disk only at a checkpoint, once its bytes are written
        // and on the medium.
        record->DeleteBadSector(FCurrBadBufferIdx);
        FRecordDirty = true;
        record.Unlock();
        PushBadSectorsInfo();
        record.Lock();
        --FCurrBadBufferIdx;
      }
      record->SetErrorMessage(QString());
    } else if (shrank) {
      // Not bad media: the data past the file's new end is gone, and splitting the
      // missing range would only read nothing ever more finely.
      // A second pass opens the source at its new size: the size it had is where the
      // recorded blocks end.
      std::int64_t sizeBefore = std::max(FSrcFileSize, FReadPos + std::int64_t(FBlockToRead));
      for (int i = 0; i < record->BadSectorCount(); ++i) {
        const TBadSectorInfo& e = record->BadSectors(i);
        sizeBefore = std::max(sizeBefore, e.ReadPosition() + std::int64_t(e.Size()));
      }
      record->SetErrorMessage(
          Format(QStringLiteral("The source file changed during the copy: it now has %d bytes instead of %d"),
                 {sizeNow, sizeBefore}));
      if (FCurrBadBufferIdx == -1)
        AddUncopiedRest(*record, FReadPos + FReallyReaded, FWritePos + FReallyReaded);
      FRecordDirty = true;
      FDoNotDeleteOnAbort = true;
      result = false;
    } else if (endsFile) {
      record->SetErrorMessage(why);
      AddUncopiedRest(*record, FReadPos, FWritePos);
      FRecordDirty = true;
      FDoNotDeleteOnAbort = true;
      result = false;
    } else if (info.Class == TReadErrorClass::NoMemory) {
      record->SetErrorMessage(why);
      result = false;
    } else if (info.Class == TReadErrorClass::EndOfFile) {
      // Never produced: the read layer reports a premature end as a short read.
    } else if (FReallyReaded > 0) {
      record->SetErrorMessage(why);
      if (FCurrBadBufferIdx != -1) {
        record->DeleteBadSector(FCurrBadBufferIdx);
        --FCurrBadBufferIdx;
      }
      record->AddBadSector(FReadPos + FReallyReaded, FWritePos + FReallyReaded, FBlockToRead - FReallyReaded,
                           false, kSFNoAttemptCount);
      FRecordDirty = true;
    } else {
      record->SetErrorMessage(why);
      const bool retry = FCurrBadBufferIdx != -1;
      int attempts = kSFNoAttemptCount;
      if (retry) {
        attempts = record->BadSectors(FCurrBadBufferIdx).AttemptsHave();
        record->DeleteBadSector(FCurrBadBufferIdx);
        --FCurrBadBufferIdx;
      }
      AddFailedBlock(*record, info.Class == TReadErrorClass::Media, attempts, retry);
      FRecordDirty = true;
    }
  } catch (...) {
    try {
      afterRead();
    } catch (const std::exception& e) {
      TraceException(e);
    }
    throw;
  }
  afterRead();
  return result;
}

bool TCopyFileThread::SourceShrank(std::int64_t* ASize) const {
  struct stat st {};
  if (!FHSrc->Stat(st)) return false;
  *ASize = st.st_size;
  return st.st_size < FReadPos + std::int64_t(FBlockToRead);
}

bool TCopyFileThread::FindNextBadBuffer() {
  TraceLine(QStringLiteral("TCopyFileThread.FindNextBadBuffer"));
  TSFCopyInfoWriter record(*FInfo);
  for (;;) {
    ++FCurrBadBufferIdx;
    if (FCurrBadBufferIdx >= FBadSectorsAtStart || FCurrBadBufferIdx >= record->BadSectorCount())
      return false;
    if (record->BadSectors(FCurrBadBufferIdx).CheckIsReadableWithDecrementAttemptCount()) break;
  }
  TBadSectorInfo& entry = record->BadSectors(FCurrBadBufferIdx);
  FReadPos = entry.ReadPosition();
  FWritePos = entry.WritePosition();
  RefreshSrcFilePointer();
  RefreshDstFilePointer();
  FBlockToRead = entry.Size();
  if (FBlockToRead > FCopyBlockSize) {
    const std::uint32_t oldSize = entry.Size();
    entry.SetSize(FCopyBlockSize);
    FBlockToRead = FCopyBlockSize;
    record->AddBadSector(FReadPos + FCopyBlockSize, FWritePos + FCopyBlockSize, oldSize - FCopyBlockSize,
                         false, kSFNoAttemptCount);
    FBlockToWrite = FBlockToRead;
  }
  return true;
}

void TCopyFileThread::RefreshSrcFilePointer() {
  TraceLine(QStringLiteral("TCopyFileThread.RefreshSrcFilePointer"));
  const std::int64_t reached = FHSrc->Seek(FReadPos);
  if (reached != FReadPos)
    throw Exception(
        Format(QStringLiteral("Wrong source file position: %d instead of %d"), {reached, FReadPos}));
}

void TCopyFileThread::RefreshDstFilePointer() {
  TraceLine(QStringLiteral("TCopyFileThread.RefreshDstFilePointer"));
  off_t reached = ::lseek(FHDst.Fd(), FWritePos, SEEK_SET);
  if (reached < 0) reached = ::lseek(FHDst.Fd(), 0, SEEK_CUR);
  if (reached != FWritePos)
    throw Exception(Format(QStringLiteral("Wrong target file position: %d instead of %d"),
                           {std::int64_t(reached), FWritePos}));
}

bool TCopyFileThread::ReopenSourceFile() {
  TraceLine(QStringLiteral("TCopyFileThread.ReopenSourceFile"));
  try {
    FHSrc->Reopen();
    return true;
  } catch (const EOSError& e) {
    TSFCopyInfoWriter record(*FInfo);
    record->SetErrorMessage(GetWinErrorMessageString(e.Errno()));
    return false;
  }
}
