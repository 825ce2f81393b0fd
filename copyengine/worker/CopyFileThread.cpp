#include "copyengine/worker/CopyFileThread.h"

#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/fsroute/StreamSourceReader.h"
#include "copyengine/fsroute/StreamTargetWriter.h"

#include "foundation/platform/FileIO.h"
#include "copyengine/settings/SFBehaviour.h"
#include "foundation/platform/OSError.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace {

// The clean-up of a routed target (removing a new one, committing a kept one) under a
// cancel signal of its own: it is not ended by the cancel that ended the copy, but once
// the copy is cancelled it has kCleanUpAfterCancelMs more before its waits end too.
class TCleanUpAfterCancel {
 public:
  static constexpr int kCleanUpAfterCancelMs = 5000;
  explicit TCleanUpAfterCancel(TCancelSignal& ACopy) : FScope(FSignal) {
    FWatch = std::thread([this, &ACopy] {
      while (!ACopy.Cancelled())
        if (!FDone.Sleep(std::chrono::milliseconds(50))) return;
      if (FDone.Sleep(std::chrono::milliseconds(kCleanUpAfterCancelMs))) FSignal.Cancel();
    });
  }
  ~TCleanUpAfterCancel() {
    FDone.Cancel();
    FWatch.join();
  }
  TCleanUpAfterCancel(const TCleanUpAfterCancel&) = delete;
  TCleanUpAfterCancel& operator=(const TCleanUpAfterCancel&) = delete;

 private:
  TCancelSignal FSignal;
  TCancelSignal FDone;
  TCancelSignal::TScope FScope;
  std::thread FWatch;
};

// The pause lets a network come back, and paces a job that tries an unaccessible file
// again until it is skipped. What nothing retries and waiting cannot mend goes on at
// once: a lasting error, or a file the worker refused for what it is.
bool PauseAfterFailure(int AErrno, bool ARefused) {
  if (TSFBehaviour::GetDoNotSkipUnaccesibleFiles()) return true;
  return !ARefused && !IsLastingErrno(AErrno);
}
}  // namespace

namespace {

constexpr std::uint32_t kRemoteBufSize = 65540;
constexpr std::int64_t kTailPiece = 16777216;
constexpr std::uint32_t kPausePollMs = 500;
constexpr std::uint32_t kWakeWaitMs = 5000;
// A window waiting for a file is told of its end at the latest this long after it.
constexpr auto kDoneNewsLatest = std::chrono::milliseconds(20);
// How often a running copy brings its record on disk up to date.
constexpr std::uint32_t kCheckpointMs = 2000;
constexpr std::chrono::milliseconds kBadSectorsPushInterval{250};
// How much of the range not yet copied a running copy's record names, and so the most
// a crash can leave behind unrecorded were the record not saved again before the copy
// gets there. Bounds the record whatever size the source claims.
constexpr std::int64_t kUncopiedAhead = std::int64_t(16) << 30;
// A tail left uncopied is recorded in pieces of at least kTailPiece, larger for a long
// tail so that the record stays at most about this many entries.
constexpr std::int64_t kMaxTailPieces = 65536;
// A tail longer than this cannot be recorded (no target holds such a file).
constexpr std::int64_t kMaxRecordedTail = kMaxTailPieces * kSFMaxBadPiece;

std::int64_t TailPieceFor(std::int64_t ATail) {
  const std::int64_t piece = (ATail + kMaxTailPieces - 1) / kMaxTailPieces;
  return std::clamp(piece, kTailPiece, kSFMaxBadPiece);
}

class TSystemWorkerClock : public ISFWorkerClock {
 public:
  std::uint32_t TickCount() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void Sleep(std::uint32_t AMilliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
  }
};

QString BoolText(bool AValue) {
  return AValue ? QStringLiteral("True") : QStringLiteral("False");
}

// The mount point holding the path, with a trailing '/': the "drive" of the path.

// Makes the file's name durable, not only its data.
void SyncFolderOf(const QString& AFile) {
  const QByteArray path = PathCodec::Encode(AFile);
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray folder = slash > 0 ? path.left(slash) : (slash == 0 ? QByteArray("/") : QByteArray("."));
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw ELastWin32Error(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) throw ELastWin32Error(err);
}

// The process's umask, read once without changing it; all bits (nothing known) when
// the kernel does not tell.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Umask:")) {
          bool ok = false;
          const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
          if (ok) return mode_t(value & 0777);
        }
    return mode_t(0777);
  }();
  return mask;
}

bool LStat(const QString& APath, struct stat& AStat) {
  return ::lstat(PathCodec::Encode(APath).constData(), &AStat) == 0;
}

// Times of zero are left as they are.
struct timespec OmitIfZero(const struct timespec& ATime) {
  if (ATime.tv_sec == 0 && ATime.tv_nsec == 0) return {0, UTIME_OMIT};
  return ATime;
}

QString OSErrorText(const EOSError& AError) {
  return GetWinErrorMessageString(AError.Errno());
}

}  // namespace

ISFWorkerClock& SFSystemWorkerClock() {
  static TSystemWorkerClock clock;
  return clock;
}

TSFSpeedCycle SFSpeedCycle(std::uint32_t ABufSize, bool ALimitSpeed, int AMaximumSpeedKBytes) {
  if (!ALimitSpeed) return {ABufSize, 0};
  const std::int64_t limit = std::int64_t(std::clamp(AMaximumSpeedKBytes, 0, kSFMaximumSpeedKBytes)) * 1024;
  const auto roundedMs = [limit](std::int64_t ABytes) {
    return static_cast<std::uint32_t>(std::llround(double(ABytes) * 1000.0 / double(limit)));
  };
  if (limit >= ABufSize) return {ABufSize, roundedMs(ABufSize)};
  if (limit <= 65536) return {static_cast<std::uint32_t>(limit), 1000};
  return {65536, roundedMs(65536)};
}

std::uint32_t SFMinimumBlockSize(TSFInstruction AInstruction, bool ACopyMultimedia) {
  if (AInstruction == sfiReplaceBad) return ACopyMultimedia ? 8912 : 512;
  return ACopyMultimedia ? 2281472 : 131072;
}

TCopyFileThread::TCopyFileThread(TEvent* APaused, TCopyFileThreadSettings ASettings, ISFWorkerClock* AClock,
                                 TReaderFactory AReaderFactory)
    : FPaused(APaused),
      FSettings(ASettings),
      FClock(AClock ? AClock : &SFSystemWorkerClock()),
      FReaderAdopts(!AReaderFactory || ASettings.ReadersAdopt),
      FReaderFactory(AReaderFactory ? std::move(AReaderFactory) : [] {
        return std::unique_ptr<ISFSourceReader>(new TSFFileSourceReader);
      }) {}

TCopyFileThread::~TCopyFileThread() {
  TraceLine(QStringLiteral("TCopyFileThread.Destroy"));
  Stop();
}

QString TCopyFileThread::ErrorMessage() const {
  std::lock_guard lock(FErrorMessageLock);
  return FErrorMessage;
}

void TCopyFileThread::Clear() {
  FCopiedSuccessfully = false;
  FSrc.clear();
  FDst.clear();
  FInfo = nullptr;
  FPosition = 0;
  FOwner = nullptr;
  {
    std::lock_guard lock(FErrorMessageLock);
    FErrorMessage.clear();
  }
  FDriveSrc.clear();
  FDriveDst.clear();
  FSrcDriveFixed = FDstDriveFixed = FPreferBigBlocks = false;
  FBufSize = FCopyBlockSize = 0;
  FHSrc.reset();
  FHDst.Close();
  FDstNew = FDstDeleted = false;
  FReadenPos = FWritenPos = FReadPos = FWritePos = FSrcFileSize = 0;
  FCurrBadBufferIdx = -1;
  FBadSectorsAtStart = 0;
  FFileAttributes = 0;
  FBlockToRead = FBlockToWrite = FReallyReaded = FBytesWriten = 0;
  FPlusHalf = false;
  FRefreshBadSectorsAtLast = false;
  FLastAccessTime = {};
  FLastWriteTime = {};
  FDoNotDeleteOnAbort = FCachedWrites = FCopyMultimedia = false;
  FMinimumBlockSize = 0;
  FCopyAborted = false;
  FProgressIteration = 0;
  FPrefetchPending = false;
  FAppending = FRecordStored = FRecordDirty = FSendBlocks = FSendEnded = FSendHeld = false;
  FLastCheckpoint = 0;
  FUncopiedUntil = 0;
  FLastBadSectorsPush.reset();
  FSrcRouted = false;
  FHDst.Route(nullptr);
  FAbortedOnRequest = false;
  FModeSetAtCreate = FDstCreated = FDstMadeHere = false;
}

bool TCopyFileThread::InitParams(ICopyFileThreadOwner* AOwner, const QString& ASrc, const QString& ADst,
                                 TThreadSafeSFCopyInfo* AInfo, int APosition, bool ACachedWrites,
                                 bool ACopyMultimedia, bool ALimitSpeed, int AMaximumSpeedKBytes) {
  TraceLine(Format(QStringLiteral("TCopyFileThread.InitParams Source: %s, Target: %s,Starting at: %d, Cached "
                                  "writes: %s, Multimedia: %s, Limit speed: %s, Max. speed: %d"),
                   {ASrc, ADst, APosition, BoolText(ACachedWrites), BoolText(ACopyMultimedia),
                    BoolText(ALimitSpeed), AMaximumSpeedKBytes}));
  Assert(AOwner && AInfo, QStringLiteral("TCopyFileThread.InitParams needs a window and a record"));
  // A file that is still closing on the thread finishes before its fields go.
  std::lock_guard task(FTaskLock);
  FInitComplete = false;
  FWakeEvent.ResetEvent();
  FAborted.ResetEvent();
  FCancel.Reset();
  FLimitSpeed = ALimitSpeed;
  SetMaximumSpeedKBytes(AMaximumSpeedKBytes);
  const bool result = Setup({AOwner, ASrc, ADst, AInfo, APosition, ACachedWrites, ACopyMultimedia});
  {
    // A hand-over of its own forgets what was queued behind an earlier file.
    const auto lock = SFLockBriefly(FQueueLock);
    FQueued.clear();
    FRunningSeq = ++FLastSeq;
    FTakenSeq = FRunningSeq;
    // A file its record skips never runs: it ends here.
    if (!result) {
      PublishResult(FRunningSeq, {true, QString(), false});
      FDoneSeq = FRunningSeq;
      FRunningSeq = 0;
    }
  }
  FInitComplete = result;
  return result;
}

bool TCopyFileThread::Setup(const TSFWorkerTicket& ATicket) {
  Clear();
  FOwner = ATicket.Owner;
  FSrc = ATicket.Src;
  FDst = ATicket.Dst;
  FInfo = ATicket.Info;
  FPosition = ATicket.Position;
  FCachedWrites = ATicket.CachedWrites;
  FCopyMultimedia = ATicket.CopyMultimedia;
  TSFCopyInfoReader record(*FInfo);
  FMinimumBlockSize = SFMinimumBlockSize(record->Instruction(), FCopyMultimedia);
  if (record->Instruction() == sfiSkip || record->SkipFile()) {
    FCopiedSuccessfully = true;
    return false;
  }
  return true;
}

std::uint64_t TCopyFileThread::FileSeq() const {
  const auto lock = SFLockBriefly(FQueueLock);
  return FLastSeq;
}

std::uint64_t TCopyFileThread::Queue(const TSFWorkerTicket& ATicket) {
  return Queue(std::vector<TSFWorkerTicket>{ATicket}).first;
}

std::pair<std::uint64_t, std::size_t> TCopyFileThread::Queue(std::vector<TSFWorkerTicket>&& ATickets) {
  const auto lock = SFLockBriefly(FQueueLock);
  const std::uint64_t first = FLastSeq + 1;
  const std::size_t taken = std::min(RoomLocked(), ATickets.size());
  for (std::size_t i = 0; i < taken; ++i) FQueued.push_back({++FLastSeq, std::move(ATickets[i])});
  if (taken == 0) return {0, 0};
  FQueueFilled = FQueued.size();
  return {first, taken};
}

std::size_t TCopyFileThread::QueueRoom() const {
  const auto lock = SFLockBriefly(FQueueLock);
  return RoomLocked();
}

std::size_t TCopyFileThread::RoomLocked() const {
  return FRunningSeq == 0 ? 0 : kQueueLimit - std::min(FQueued.size(), kQueueLimit);
}

void TCopyFileThread::DropQueued() {
  const auto lock = SFLockBriefly(FQueueLock);
  FQueued.clear();
}

bool TCopyFileThread::Took(std::uint64_t ASeq) const {
  return ASeq != 0 && ASeq <= FTakenSeq.load();
}

bool TCopyFileThread::WaitFileDone(std::uint64_t ASeq, std::uint32_t ATimeoutMs) {
  // Reset before the second look: a file that ends in between has set the event again.
  for (;;) {
    if (FDoneSeq.load() >= ASeq) return true;
    FWaitedSeq = ASeq;
    FFileDone.ResetEvent();
    if (FDoneSeq.load() >= ASeq) return true;
    if (FFileDone.WaitFor(ATimeoutMs) != TWaitResult::wrSignaled) return FDoneSeq.load() >= ASeq;
  }
}

void TCopyFileThread::TellDone(bool ANow) {
  // Nobody waits for a file that has ended: nothing to tell.
  if (FWaitedSeq.load() > FDoneSeq.load()) {
    FDoneUntold.reset();
    return;
  }
  // While the queue still holds enough, the news of a few ended files goes in one wake:
  // the window takes them together and refills the queue, and neither thread switches
  // per file. It waits no longer than kDoneNewsLatest.
  const auto now = std::chrono::steady_clock::now();
  if (!ANow) {
    if (!FDoneUntold) FDoneUntold = now;
    if (now - *FDoneUntold < kDoneNewsLatest) return;
  }
  FDoneUntold.reset();
  FFileDone.SetEvent();
}

void TCopyFileThread::PublishResult(std::uint64_t ASeq, TSFWorkerResult AResult) {
  FResults.emplace_back(ASeq, std::move(AResult));
  // Results nobody takes (a caller that never asks) must not pile up.
  while (FResults.size() > 4 * kQueueLimit) FResults.pop_front();
}

TSFWorkerResult TCopyFileThread::TakeResult(std::uint64_t ASeq) {
  const auto lock = SFLockBriefly(FQueueLock);
  for (auto it = FResults.begin(); it != FResults.end(); ++it) {
    if (it->first != ASeq) continue;
    TSFWorkerResult result = std::move(it->second);
    FResults.erase(it);
    return result;
  }
  return {};
}

void TCopyFileThread::Wake() {
  TraceLine(QStringLiteral("TCopyFileThread.Wake"));
  FWakeEvent.SetEvent();
  if (!FStarted) {
    FStarted = true;
    Start();
  }
}

void TCopyFileThread::GoSleep() {
  TraceLine(QStringLiteral("TCopyFileThread.GoSleep"));
  FWakeEvent.ResetEvent();
}

void TCopyFileThread::Stop() {
  TraceLine(QStringLiteral("TCopyFileThread.Stop"));
  if (!FStarted) return;
  Terminate();
  Abort();
  FWakeEvent.SetEvent();
  WaitFor();
}

void TCopyFileThread::AssignSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes) {
  TraceLine(QStringLiteral("TCopyFileThread.AssignSpeedLimit"));
  // Kept in the worker: the record of the file may be gone (a repeated job frees it).
  FLimitSpeed = ALimitSpeed;
  SetMaximumSpeedKBytes(AMaximumSpeedKBytes);
}

void TCopyFileThread::SetMaximumSpeedKBytes(int AValue) {
  TraceLine(QStringLiteral("TCopyFileThread.SetMaximumSpeedKBytes ") + QString::number(AValue));
  FMaximumSpeedKBytes = std::min(AValue, kSFMaximumSpeedKBytes);
}

void TCopyFileThread::Abort() {
  FCancel.Cancel();
  FAborted.SetEvent();
}

void TCopyFileThread::Execute() {
  TraceLine(QStringLiteral("TCopyFileThread.Execute"));
  const TCancelSignal::TScope cancel(FCancel);
  try {
    while (!Terminated()) {
      if (FWakeEvent.WaitFor(kWakeWaitMs) != TWaitResult::wrSignaled) continue;
      if (FInitComplete.exchange(false)) {
        while (ExecuteTask()) {
        }
      } else {
        // Woken but the file is done: wait for GoSleep or the next file without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  } catch (const std::exception& e) {
    TraceException(e);
  } catch (...) {
    TraceLine(QStringLiteral("TCopyFileThread.Execute: unknown exception"));
  }
  TraceLine(QStringLiteral("TCopyFileThread.Execute normal exit"));
}

bool TCopyFileThread::EndFile() {
  TSFWorkerResult result{FCopiedSuccessfully.load(), ErrorMessage(), FAbortedOnRequest};
  // Only a file that ended well is followed at once: anything else the window deals
  // with (tries again, stops the hints, asks) before the next file.
  const bool goOn = result.CopiedSuccessfully && result.ErrorMessage.isEmpty() && !Terminated() &&
                    FAborted.WaitFor(0) != TWaitResult::wrSignaled;
  bool took = false;
  std::uint64_t done = 0;
  std::size_t left = 0;
  std::size_t lowWater = kQueueLowWater;
  std::optional<TQueued> next;
  // Under FQueueLock: the next queued file, counted as taken and running from here.
  const auto takeNext = [&] {
    next.reset();
    if (goOn && !FQueued.empty()) {
      next = std::move(FQueued.front());
      FQueued.pop_front();
      FTakenSeq = next->Seq;
      FRunningSeq = next->Seq;
    } else {
      FQueued.clear();
    }
    left = FQueued.size();
    lowWater = std::max(lowWater, FQueueFilled / 4);
  };
  {
    const auto lock = SFLockBriefly(FQueueLock);
    done = FRunningSeq;
    PublishResult(done, std::move(result));
    FRunningSeq = 0;
    takeNext();
  }
  // The file's fields are the worker's own (FTaskLock keeps InitParams out), so they are
  // set up outside the queue's lock: the controller queues more files meanwhile.
  while (next) {
    if (Setup(next->Ticket)) {
      took = true;
      break;
    }
    const auto lock = SFLockBriefly(FQueueLock);
    PublishResult(next->Seq, {true, QString(), false});
    FRunningSeq = 0;
    done = next->Seq;
    takeNext();
  }
  // Asleep before the window hears of the end, so the next file's Wake is never lost
  // and the thread does not poll in between.
  if (!took) FWakeEvent.ResetEvent();
  FDoneSeq = done;
  // The window hears at once when the worker stops or its queue runs low.
  TellDone(!took || left <= lowWater);
  if (!took) FAborted.SetEvent();
  return took;
}

bool TCopyFileThread::ExecuteTask() {
  TraceLine(QStringLiteral("TCopyFileThread.ExecuteTask ") + QString::number(FPosition));
  std::lock_guard task(FTaskLock);
  // Telling the window the file is done is the last thing the worker does for it: the
  // window may hand over the next file at once. Something no handler knew still ends it.
  struct TEndOnEscape {
    TCopyFileThread* Self;
    bool Ended = false;
    ~TEndOnEscape() {
      if (Ended) return;
      try {
        Self->CloseFiles();
      } catch (...) {
      }
      Self->EndFile();
    }
  } guard{this};
  RunTask();
  try {
    CloseFiles();
  } catch (...) {
  }
  guard.Ended = true;
  return EndFile();
}

void TCopyFileThread::RunTask() {
  if (Terminated()) return;
  try {
    bool ok = false;
    bool prepared = false;
    try {
      prepared = Prepare();
    } catch (...) {
      AbortCopy();
      throw;
    }
    if (prepared) {
      try {
        ok = DoCopyData();
      } catch (...) {
        AbortCopy();
        try {
          Finish();
        } catch (const std::exception& e) {
          TraceException(e);
        }
        throw;
      }
      if (!ok) AbortCopy();
      Finish();
    } else {
      AbortCopy();
    }
    if (!prepared || !ok) {
      MarkFileAsUnAccessible();
      if (PauseAfterFailure(FFailErrno, FFailRefused)) DoNetworkPause();
    }
  } catch (const EOSError& e) {
    TraceException(e);
    {
      std::lock_guard lock(FErrorMessageLock);
      FErrorMessage = e.Message();
    }
    try {
      {
        TSFCopyInfoWriter record(*FInfo);
        record->SetErrorMessage(e.Message());
      }
      MarkFileAsUnAccessible();
      if (PauseAfterFailure(e.Errno(), false)) DoNetworkPause();
    } catch (const std::exception& inner) {
      TraceException(inner);
    }
  } catch (const Exception& e) {
    TraceException(e);
    std::lock_guard lock(FErrorMessageLock);
    FErrorMessage = e.Message();
  } catch (const std::exception& e) {
    TraceException(e);
    std::lock_guard lock(FErrorMessageLock);
    FErrorMessage = QString::fromLocal8Bit(e.what());
  }
}

void TCopyFileThread::CloseFiles() {
  // A file that never reached Finish still has its read-ahead to drop, or the
  // read-ahead buffer would wait for it for ever.
  if (FPrefetchPending) {
    FPrefetchPending = false;
    if (ISFPrefetchBlockSource* prefetch = FOwner->PrefetchManager()) prefetch->PrefetchFileCancel(FSrc);
  }
  if (FHSrc) FHSrc->Close();
  FHDst.Close();
}

bool TCopyFileThread::Prepare() {
  TraceLine(QStringLiteral("TCopyFileThread.Prepare"));
  FCopyAborted = false;
  FProgressIteration = 0;
  FOwner->ClearSkipCurrent();
  const TSFInstruction instruction = FInfo->Instruction();
  if (instruction == sfiSkip) {
    FCopiedSuccessfully = true;
    return true;
  }
  FCopiedSuccessfully = false;
  FFailErrno = 0;
  FFailRefused = false;
  // Routed paths have no drive; their blocks are the small ones of a remote copy.
  FSrcRouted = FOwner->RoutesPath(FSrc);
  // A target with other hard links on a filtered disk is routed too, which only its
  // status tells: that is looked at below, where the target turns out to exist.
  bool dstRouted = FOwner->RoutesPath(FDst);
  FPrefetchPending = !FSrcRouted;
  FDriveSrc = FSrcRouted ? QString() : FOwner->DriveRootOf(FSrc);
  FSrcDriveFixed = !FDriveSrc.isEmpty() && FOwner->IsFixedDrive(FDriveSrc);
  const auto routeTarget = [this, &dstRouted] {
    FHDst.Route(dstRouted ? SFMakeStreamTargetWriter() : nullptr);
    FDriveDst = dstRouted ? QString() : FOwner->DriveRootOf(FDst);
    FDstDriveFixed = !FDriveDst.isEmpty() && FOwner->IsFixedDrive(FDriveDst);
    FPreferBigBlocks = FSrcDriveFixed && FDstDriveFixed;
    // An unchecked setting of 0 would never advance, a huge one would overflow.
    FBufSize = FPreferBigBlocks
                   ? std::uint32_t(std::clamp(FSettings.BlockToReadKB, 1, kMaxBlockToReadKB)) * 1024
                   : kRemoteBufSize;
    // Kept from file to file: a fresh megabyte per file costs more than copying a small file.
    // Every byte written comes from a read or the zero fill of a failed one.
    if (FBuffer.Size() != FBufSize) FBuffer.Resize(FBufSize);
  };
  routeTarget();
  FReadPos = FWritePos = 0;

  const auto fail = [this](const QString& AText, int AErrno = 0) {
    FFailErrno = AErrno;
    TSFCopyInfoWriter record(*FInfo);
    record->SetErrorMessage(AText);
    return false;
  };
  const auto refuse = [this, &fail](const QString& AText) {
    FFailRefused = true;
    return fail(AText);
  };

  FHSrc = FSrcRouted ? std::make_unique<TSFStreamSourceReader>() : FReaderFactory();
  try {
    // A reader of one's own opens its files itself.
    if (FSrcRouted || !FReaderAdopts)
      FHSrc->Open(FSrc);
    else
      FHSrc->Adopt(FSrc, FOwner->TakeOpenedSource(FSrc));
  } catch (const EOSError& e) {
    return fail(FSrcRouted ? e.Message() : OSErrorText(e), e.Errno());
  }

  struct stat target {};
  // A routed local target is still a local name: its identity tells a hard link to the source.
  const bool dstUrl = SFHasUrlScheme(FDst);
  // One look at the open source serves its mode, its times and its identity.
  struct stat source {};
  const bool sourceKnown = FHSrc->OpenStat(source);
  // Only the permission bits travel: no set-id copies from foreign media.
  const mode_t sourceMode = sourceKnown ? (source.st_mode & 0777) : 0644;
  // A new copy tries to make its target where nothing stands (the usual case): when
  // that works there is nothing to look at first, and the file starts with its mode.
  // Anything else (something there, a folder missing, an error) takes the long way.
  bool created = false;
  // Its folder was missing then: the route was decided without it.
  bool folderMissing = false;
  if (instruction == sfiCopy && !dstRouted && !dstUrl) {
    try {
      FHDst.Open(FDst, TargetFile::TOpenMode::CreateNew, sourceMode);
      created = true;
    } catch (const EOSError& e) {
      folderMissing = e.Errno() == ENOENT;
    }
  }
  FDstCreated = created;
  FModeSetAtCreate = created && (sourceMode & ~ProcessUmask()) == sourceMode;
  const bool targetExists = !created && (dstUrl ? SFRoutedStat(FDst, target) : LStat(FDst, target));
  FDstMadeHere = !targetExists;
  // Another name of an existing target may lie in a filtered folder: it is replaced
  // through the file systems, never written in place. A target made just now has none.
  if (!dstRouted && !dstUrl && targetExists && SFLinkedOnFilteredDisk(target)) {
    dstRouted = true;
    routeTarget();
  }
  // A stream cannot be patched in place on every file system: a damaged routed target
  // is copied whole again.
  FDstNew = instruction == sfiCopy || instruction == sfiReplaceFull || !targetExists ||
            (dstRouted && instruction == sfiReplaceBad);
  // Usually the record says so already: a write section less per file.
  if (FDstNew && FInfo->Instruction() != sfiCopy) {
    TSFCopyInfoWriter record(*FInfo);
    record->SetInstruction(sfiCopy);
  }
  const TSFInstruction openAs = FDstNew ? sfiCopy : instruction;
  const struct stat* from = nullptr;
  if (FDstNew) {
    if (sourceKnown) from = &source;
  } else {
    from = &target;
  }
  // Only the permission bits travel: no set-id copies from foreign media.
  FFileAttributes = from ? (from->st_mode & 0777) : 0644;
  if (from) {
    FLastAccessTime = from->st_atim;
    FLastWriteTime = from->st_mtim;
  }
  // Checked before anything of the target changes, its mode included: the target may
  // be the source itself (a hard link, a bind mount, the same folder). Items behind a
  // URL have no device and inode: their full names are compared.
  if (dstUrl || SFHasUrlScheme(FSrc)
          ? FSrc == FDst
          : targetExists && sourceKnown && source.st_dev == target.st_dev && source.st_ino == target.st_ino)
    return refuse(QStringLiteral("The target is the source file itself"));
  if (!dstRouted && targetExists && S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR))
    ::chmod(PathCodec::Encode(FDst).constData(), (target.st_mode & 07777) | S_IWUSR);

  try {
    switch (created ? sfiAskMe : openAs) {
      case sfiAskMe:
        break;
      case sfiCopy:
      case sfiReplaceFull: {
        // The folder is made only when an open finds it missing: most files land in a
        // folder an earlier file of the job has made. The route was decided while it was
        // missing; made now, or put there meanwhile (a link or a mount in the job's way),
        // it may lie in an encrypting folder: where the file really goes decides.
        const auto makeFolder = [&] {
          SFForceFolders(FDst.left(FDst.lastIndexOf(QLatin1Char('/')) + 1));
          if (SFFilteredLocalFile(FDst)) {
            dstRouted = true;
            routeTarget();
          }
        };
        if (folderMissing) makeFolder();
        try {
          FHDst.Open(FDst, TargetFile::TOpenMode::CreateOrOpen);
        } catch (const EOSError& e) {
          if (e.Errno() != ENOENT || dstRouted) throw;
          makeFolder();
          FHDst.Open(FDst, TargetFile::TOpenMode::CreateOrOpen);
        }
        break;
      }
      case sfiReplaceBad:
        FHDst.Open(FDst, TargetFile::TOpenMode::Existing);
        break;
      case sfiAppend:
        FHDst.Open(FDst, TargetFile::TOpenMode::Existing);
        FWritePos = FHDst.Size();
        break;
      default:
        throw Exception(TranslateText(QStringLiteral("USteadfileFM_UnknownInstruction"),
                                      QStringLiteral("Unknown instruction")));
    }
  } catch (const EOSError& e) {
    return fail(dstRouted ? e.Message() : OSErrorText(e), e.Errno());
  }
  FHDst.SetCachedWrites(FCachedWrites);
  // Without share modes the target may be the source itself (hard link, bind mount):
  // writing to it would destroy what is being rescued.
  if (sourceKnown && !FSrcRouted && !dstRouted) {
    const struct stat& dstId = FHDst.OpenStat();
    if (dstId.st_dev == source.st_dev && dstId.st_ino == source.st_ino) {
      FHDst.Close();
      return refuse(QStringLiteral("The target is the source file itself"));
    }
  }
  // One job per target: two would each take the other's record for stale.
  if (!FHDst.TryLock()) {
    FHDst.Close();
    return refuse(Format(QStringLiteral("The target %s is being copied by another job"), {FDst}));
  }

  FSrcFileSize = FHSrc->Size();
  FCurrBadBufferIdx = -1;
  FAppending = openAs == sfiAppend;
  // With read-ahead on, each block asks it first.
  const bool linear = (openAs == sfiCopy || FAppending) && FHSrc->Fd() >= 0;
  FSendHeld = linear && FOwner->PrefetchManager();
  FSendBlocks = linear && !FSendHeld;
  // A copy from the start settles the record's state for its start in the section that
  // empties it; anything else does that after its own preparations.
  bool startSettled = false;
  if (openAs == sfiCopy) {
    try {
      // Cut first: old bytes must not pass for copied data. The size then grows with
      // what is written, so after a crash it tells where the copy stopped.
      if (FHDst.OpenStat().st_size != 0) FHDst.SetSize(0);
      {
        // Only now may an earlier record go (before, it still described the old
        // bytes): it would have good data re-read, and zeros written over it where
        // the re-read fails.
        TSFCopyInfoWriter record(*FInfo);
        record->EmptyBadSectors();
        record->SetUnaccessible(false);
        startSettled = true;
        // A target this open made did not exist: the analysis, which removes the records
        // of missing targets, found none for it, and no other job had it since. A target
        // that stood may have been another job's since the analysis: its record is looked for.
        if (!FDstCreated || record->MayHaveStoredInfo()) record->DeleteInfoForFile(FDst);
      }
      // A file of one block shows a full disk at its one write already.
      if (FSrcFileSize > FBufSize) FHDst.Reserve(FSrcFileSize);
    } catch (const EOSError& e) {
      return fail(OSErrorText(e), e.Errno());
    }
  } else if (openAs == sfiReplaceBad) {
    std::int64_t targetSize = 0;
    try {
      TSFCopyInfoWriter record(*FInfo);
      record->RefreshFromStorage(FDst);
      FRecordStored = record->HasStoredInfo();
      targetSize = FHDst.Size();
      // A target shorter than its source was cut off (a crash during its copy): the
      // rest was never copied.
      if (FSrcFileSize - targetSize > kMaxRecordedTail)
        return refuse(Format(QStringLiteral("The source file claims %d bytes, more than its target can take"),
                             {qint64(FSrcFileSize)}));
      const std::int64_t piece = TailPieceFor(FSrcFileSize - targetSize);
      for (std::int64_t at = targetSize; at < FSrcFileSize; at += piece)
        record->AddBadSector(at, at, std::min(piece, FSrcFileSize - at), false, kSFNoAttemptCount);
    } catch (const EOSError& e) {
      return fail(OSErrorText(e), e.Errno());
    } catch (const Exception& e) {
      return fail(e.Message());
    }
    if (targetSize < FSrcFileSize) {
      if (!SaveRecord(false, -1)) return false;
      try {
        FHDst.SetSize(FSrcFileSize);
      } catch (const EOSError& e) {
        return fail(OSErrorText(e), e.Errno());
      }
    }
  }

  PushProgress();
  if (startSettled) {
    FBadSectorsAtStart = 0;
    FRefreshBadSectorsAtLast = false;
    return true;
  }
  {
    TSFCopyInfoWriter record(*FInfo);
    FBadSectorsAtStart = record->BadSectorCount();
    FRefreshBadSectorsAtLast = FBadSectorsAtStart > 0;
    record->SetUnaccessible(false);
    // Largest first suits a failing disk. A remote source pays a new transfer for every
    // jump: in file order, a run of adjacent blocks comes in one.
    if (FSrcRouted)
      record->SortBadBlocksByPosition();
    else
      record->SortBadBlocksBySizeDesc();
  }
  return true;
}

void TCopyFileThread::RaiseAborted() {
  FAbortedOnRequest = true;
  throw EUserAbort(TranslateText(QStringLiteral("USteadfileFM_Aborted"), QStringLiteral("Aborted")));
}

void TCopyFileThread::PauseAfterCycle(std::uint32_t AStart, std::uint32_t APauseMs) {
  const std::uint32_t now = FClock->TickCount();
  if (now >= AStart) {
    const std::uint32_t elapsed = now - AStart;
    if (elapsed <= APauseMs) FClock->Sleep(APauseMs - elapsed);
  } else {
    // The tick counter wrapped: the elapsed time is unknown.
    FClock->Sleep(APauseMs);
  }
}

bool TCopyFileThread::DoCopyData() {
  TraceLine(QStringLiteral("TCopyFileThread.DoCopyData"));
  const bool replaceBad = FInfo->Instruction() == sfiReplaceBad;
  while (FReadPos < FSrcFileSize) {
    FProgressIteration = FProgressIteration == 0xFFFFFFFFu ? 0 : FProgressIteration + 1;
    // A file of more than one block takes a while: the window hears now of the files
    // that ended before it.
    if (FProgressIteration == 2 && FDoneUntold) TellDone(true);
    if (FAborted.WaitFor(0) == TWaitResult::wrSignaled) RaiseAborted();
    while (FPaused && FPaused->WaitFor(0) == TWaitResult::wrSignaled) {
      FClock->Sleep(kPausePollMs);
      if (FAborted.WaitFor(0) == TWaitResult::wrSignaled) RaiseAborted();
    }
    const bool limit = FLimitSpeed;
    const TSFSpeedCycle cycle = SFSpeedCycle(FBufSize, limit, FMaximumSpeedKBytes);
    FCopyBlockSize = cycle.BlockSize;
    if (replaceBad) {
      if (!FindNextBadBuffer()) return true;
    } else {
      FBlockToRead = std::uint32_t(std::min<std::int64_t>(FCopyBlockSize, FSrcFileSize - FReadPos));
    }
    struct TCyclePause {
      TCopyFileThread* Self;
      bool On;
      std::uint32_t Start, PauseMs;
      ~TCyclePause() {
        if (On) Self->PauseAfterCycle(Start, PauseMs);
      }
    } pause{this, limit, limit ? FClock->TickCount() : 0, cycle.PauseMs};
    // The first block of a copy from the start is where the preparation's report left
    // the display: its report after the block is the first news.
    if (replaceBad || FProgressIteration != 1) PushProgress();
    if (!replaceBad && SendBlockNow() && SendBlock()) {
      PushProgress();
      if (!CheckpointIfDue()) return false;
      continue;
    }
    if (!ReadSrc()) return false;
    // The first bad block of a linear copy: before its zeros are written, the record
    // on disk takes it and the range not yet copied.
    if (FRecordDirty && !FRecordStored && CopiesLinearly() && !SaveRecord(true, FReadenPos)) return false;
    PushProgress();
    if (!WriteDst()) return false;
    if (!CheckpointIfDue()) return false;
  }
  return true;
}

bool TCopyFileThread::SaveRecord(bool ASyncFirst, std::int64_t AUncopiedFrom) {
  try {
    // What the record stops calling bad must be on the medium first.
    if (ASyncFirst && FHDst.IsOpen()) FHDst.SyncData();
    TSFCopyInfoWriter record(*FInfo);
    std::int64_t uncopied = 0;
    if (AUncopiedFrom >= 0) uncopied = std::min(FSrcFileSize - AUncopiedFrom, kUncopiedAhead);
    const QByteArray bytes = AUncopiedFrom >= 0
                                 ? record->InfoFileBytesWithUncopied(AUncopiedFrom, FWritePos, uncopied)
                                 : record->InfoFileBytes();
    record->SaveInfoBytesForFile(FDst, bytes);
    if (AUncopiedFrom >= 0) FUncopiedUntil = AUncopiedFrom + uncopied;
  } catch (const std::exception& e) {
    // Any failure, running out of memory included: what was rescued stays, without its
    // record it is still more than nothing.
    TraceException(e);
    FDoNotDeleteOnAbort = true;
    const auto* own = dynamic_cast<const Exception*>(&e);
    const QString why = own ? own->Message() : QString::fromLocal8Bit(e.what());
    TSFCopyInfoWriter record(*FInfo);
    record->SetErrorMessage(
        Format(QStringLiteral("The bad-block record of %s cannot be saved: %s"), {FDst, why}));
    return false;
  }
  FRecordStored = true;
  FRecordDirty = false;
  FLastCheckpoint = FClock->TickCount();
  return true;
}

void TCopyFileThread::AddUncopiedRest(TSFCopyInfo& ARecord, std::int64_t AReadPos, std::int64_t AWritePos) {
  const std::int64_t rest = FSrcFileSize - AReadPos;
  if (rest > 0 && rest <= kMaxRecordedTail)
    ARecord.AddBadSector(AReadPos, AWritePos, rest, false, kSFNoAttemptCount);
}

bool TCopyFileThread::CheckpointIfDue() {
  const bool linear = CopiesLinearly();
  if (linear ? !FRecordStored : !FRecordDirty) return true;
  const bool nearUncopiedEnd =
      linear && FUncopiedUntil < FSrcFileSize && FReadPos > FUncopiedUntil - kUncopiedAhead / 2;
  if (!nearUncopiedEnd && FClock->TickCount() - FLastCheckpoint < kCheckpointMs) return true;
  return SaveRecord(true, linear ? FReadPos : -1);
}

void TCopyFileThread::PushProgress() {
  FOwner->GUIStateQueue().PushProgress(std::make_unique<TProgressInfo>(
      FSrcFileSize, FPlusHalf, FReadPos, FInfo, FBlockToRead, FProgressIteration, FOwner->BytesCopiedTotal()));
  if (FInfo->HaveBadSectors()) PushBadSectorsInfo();
}

void TCopyFileThread::PushBadSectorsInfo(bool AForce) {
  if (FReadPos < 0) throw Exception(QStringLiteral("Read pos. lower than 0"));
  // Real time: the display's pace is no part of the worker's own timing.
  const auto now = std::chrono::steady_clock::now();
  if (!AForce && FLastBadSectorsPush && now - *FLastBadSectorsPush < kBadSectorsPushInterval) return;
  FLastBadSectorsPush = now;
  FOwner->GUIStateQueue().PushBadSectors(
      std::make_unique<TShowBadSectorsInfo>(PathCodec::Encode(FDst), FSrcFileSize, FReadPos, FInfo));
}

bool TCopyFileThread::SendBlockNow() {
  if (FSendBlocks) return true;
  if (!FSendHeld) return false;
  ISFPrefetchBlockSource* prefetch = FOwner->PrefetchManager();
  if (prefetch && prefetch->ReleaseHeldBlock(FSrc, FReadPos, FBlockToRead)) return true;
  // Read-ahead holds no more of the file: the rest goes as without it.
  FSendHeld = false;
  FSendBlocks = !FSendEnded;
  return FSendBlocks;
}

bool TCopyFileThread::SendBlock() {
  FReadenPos = FReadPos;
  FWritenPos = FWritePos;
  const TWriteResult sent = FHDst.SendFrom(FHSrc->Fd(), FReadPos, FWritePos, FBlockToRead);
  if (sent.Failed() || sent.Bytes != FBlockToRead) {
    // A short count is no end of file: the ordinary read finds out what stopped it.
    TraceLine(QStringLiteral("TCopyFileThread.SendBlock: %1 of %2 bytes at %3, error %4")
                  .arg(sent.Bytes)
                  .arg(FBlockToRead)
                  .arg(FReadPos)
                  .arg(sent.Errno));
    const bool released = FSendHeld;
    FSendBlocks = FSendHeld = false;
    FSendEnded = true;
    // The block was released from read-ahead: the rest of the file is read without it,
    // not waited for.
    if (ISFPrefetchBlockSource* prefetch = FOwner->PrefetchManager(); prefetch && released)
      prefetch->PrefetchFileCancel(FSrc);
    return false;
  }
  FReallyReaded = FBlockToWrite = FBytesWriten = FBlockToRead;
  FReadPos += FBlockToRead;
  FWritePos += FBlockToRead;
  TSFCopyInfoWriter record(*FInfo);
  record->SetBytesWriten(record->BytesWriten() + FBlockToRead);
  return true;
}

bool TCopyFileThread::WriteDst() {
  TraceLine(QStringLiteral("TCopyFileThread.WriteDst"));
  if (FWritePos < 0) throw Exception(QStringLiteral("Write pos. lower than zero"));
  if (FBlockToWrite < FBlockToRead) {
    std::fill(FBuffer.Data() + FBlockToWrite, FBuffer.Data() + FBlockToRead, std::uint8_t{0});
    FBlockToWrite = FBlockToRead;
  }
  FWritenPos = FWritePos;
  const TWriteResult written = FHDst.Write(FWritePos, FBuffer.Data(), FBlockToWrite);
  FBytesWriten = std::uint32_t(written.Bytes);
  if (written.Failed() && FHDst.IsRouted() && FDstNew && !FDoNotDeleteOnAbort)
    // An upload the server breaks off is no bad block of the source: the new target holds
    // nothing to trust and goes, and the file counts as not copied.
    throw ELastWin32Error(written.Errno,
                          Format(QStringLiteral("The target %s could not be written: %s"),
                                 {FDst, written.Reason.isEmpty() ? GetWinErrorMessageString(written.Errno) : written.Reason}));
  TSFCopyInfoWriter record(*FInfo);
  bool result = true;
  if (written.Failed()) FFailErrno = written.Errno;
  if (written.Failed() && FBytesWriten == 0) {
    record->SetErrorMessage(written.Reason.isEmpty() ? GetWinErrorMessageString(written.Errno) : written.Reason);
    // A new target that never took a byte (a full disk at its first write) holds nothing
    // of its source: it goes like any new target given up, and the file is not copied.
    if (FDstNew && FWritePos == 0 && record->BytesWriten() == 0 && !record->HaveBadSectors()) return false;
    record->AddBadSector(FReadenPos, FWritenPos, FBlockToRead, false, kSFNoAttemptCount);
    FRecordDirty = true;  // saved when the file ends
    FDoNotDeleteOnAbort = true;
    return false;
  }
  if (FBytesWriten != FBlockToWrite) {
    record->SetErrorMessage(GetWinErrorMessageString(written.Errno != 0 ? written.Errno : ENOSPC));
    record->AddBadSector(FReadenPos + FBytesWriten, FWritenPos + FBytesWriten, FBlockToWrite - FBytesWriten,
                         false, kSFNoAttemptCount);
    FRecordDirty = true;
    FDoNotDeleteOnAbort = true;
    result = false;
  }
  record->SetBytesWriten(record->BytesWriten() + FBytesWriten);
  FWritePos += FBytesWriten;
  return result;
}

void TCopyFileThread::Finish() {
  TraceLine(QStringLiteral("TCopyFileThread.Finish"));
  FPrefetchPending = false;
  if (ISFPrefetchBlockSource* prefetch = FOwner->PrefetchManager(); prefetch && !FSrcRouted)
    prefetch->PrefetchFileCancel(FSrc);
  bool move = false;
  TSFInstruction instruction = sfiAskMe;
  bool deleteTarget = false;
  bool haveBad = false;
  // Under the target's lock no other job writes a record for it meanwhile.
  bool mayHaveRecord = true;
  {
    TSFCopyInfoReader record(*FInfo);
    instruction = record->Instruction();
    move =
        record->DeleteSource() && instruction != sfiSkip && instruction != sfiAppend && !record->SkipFile();
    deleteTarget = record->DeleteTarget();
    haveBad = record->HaveBadSectors();
    mayHaveRecord = record->MayHaveStoredInfo();
  }
  // A move deletes the source only once the target is on the medium.
  bool targetDurable = !move;
  // A routed target is on its medium once its stream is committed; a failed commit is
  // a write error. The commit releases the stream, so the local steps below pass it by.
  bool commitFailed = false;
  if (FHDst.IsRouted() && FHDst.IsOpen() && !FCopyAborted) {
    commitFailed = !CommitRoutedTarget(move);
    targetDurable = !commitFailed;
  }
  if (FHDst.IsOpen() && !FCopyAborted) {
    const struct timespec times[2] = {OmitIfZero(FLastAccessTime), OmitIfZero(FLastWriteTime)};
    if (::futimens(FHDst.Fd(), times) != 0) TraceLine(QStringLiteral("Cannot set the target's times"));
    if (move) {
      try {
        FHDst.Sync();
        SyncFolderOf(FDst);
        targetDurable = true;
      } catch (const EOSError& e) {
        TraceException(e);
      }
    }
    if (!FModeSetAtCreate) ::fchmod(FHDst.Fd(), FFileAttributes);
  }
  if (deleteTarget && !FDstDeleted)
    FDstDeleted = FHDst.IsRouted() ? FHDst.Writer().Delete() : ::unlink(PathCodec::Encode(FDst).constData()) == 0;
  // The source's size as the copy leaves it, asked of the descriptor rather than by name.
  std::optional<qint64> sourceSizeAtEnd;
  if (struct stat st {}; FHSrc && FHSrc->IsOpen() && FHSrc->Stat(st)) sourceSizeAtEnd = st.st_size;
  if (FHSrc) FHSrc->Close();

  // The record is settled while the target is still open: its lock keeps other jobs
  // off until then.
  bool success = false;
  bool sourceDeleted = false;
  bool goodSizeSet = false;
  if (haveBad) {
    bool tailRecorded = false;
    {
      TSFCopyInfoWriter record(*FInfo);
      // Only a copy that stopped early leaves an unhandled tail; a complete one has
      // handled every block, and recording a good block as bad would let a failed
      // re-read write zeros over it. A new target has equal source and target offsets.
      // A tail too long to record stays off the target: its size tells a repair where
      // the copy stopped.
      if (FDstNew && !FDstDeleted && FWritePos < FSrcFileSize &&
          FSrcFileSize - FWritePos <= kMaxRecordedTail) {
        const std::int64_t piece = TailPieceFor(FSrcFileSize - FWritePos);
        for (std::int64_t at = FWritePos; at < FSrcFileSize; at += piece)
          record->AddBadSector(at, at, std::min(piece, FSrcFileSize - at), false, kSFNoAttemptCount);
        tailRecorded = true;
      }
      if (FDstDeleted) {
        // A target given up holds nothing, bad or good: the file was not copied.
        record->DeleteInfoForFile(FDst);
        record->EmptyBadSectors();
      }
    }
    // A new target that stopped early gets its full size once the record holds the
    // rest, so the record and the target's size agree.
    if (!FDstDeleted && SaveRecord(true, -1) && tailRecorded && FHDst.IsOpen()) {
      try {
        if (FHDst.Size() < FSrcFileSize) FHDst.SetSize(FSrcFileSize);
      } catch (const EOSError& e) {
        TraceException(e);
      }
    }
  } else {
    bool recordKept = false;
    if (mayHaveRecord && !FDstDeleted && FHDst.IsOpen() &&
        SFCopyInfoPersistentStorage().InfoForFileExists(FDst)) {
      // The record goes: what it called bad must be on the medium first.
      try {
        FHDst.SyncData();
      } catch (const EOSError& e) {
        TraceException(e);
        recordKept = true;
        TSFCopyInfoWriter record(*FInfo);
        record->SetErrorMessage(OSErrorText(e));
      }
    }
    TSFCopyInfoWriter record(*FInfo);
    if (!recordKept && mayHaveRecord) record->DeleteInfoForFile(FDst);
    success = !FCopyAborted && !recordKept && !commitFailed;
    if (success && move) {
      if (!targetDurable) {
        record->SetErrorMessage(QStringLiteral("The target could not be flushed; the source is kept"));
        success = false;
      } else if (FSrcRouted ? SFRoutedDelete(FSrc, false) : ::unlink(PathCodec::Encode(FSrc).constData()) == 0) {
        sourceDeleted = true;
      } else {
        const QString why = ErrnoText(errno);
        TraceLine(QStringLiteral("Cannot delete the source: ") + why);
        record->SetNotMoved(true);
        record->SetErrorMessage(QStringLiteral("The source cannot be deleted: ") + why);
      }
    }
    // The usual end, a kept source of known size, is settled in the same section.
    if (success && !sourceDeleted && sourceSizeAtEnd) {
      record->SetNotCopiedYet(false);
      record->SetGoodSize(*sourceSizeAtEnd);
      goodSizeSet = true;
    }
  }
  FHDst.Close();
  FCopiedSuccessfully = success;
  if (FRefreshBadSectorsAtLast) {
    FReadPos = FSrcFileSize;
    PushBadSectorsInfo(true);
  } else if (FLastBadSectorsPush) {
    PushBadSectorsInfo(true);  // the view may hold a report older than the last change
  }
  if (success && !goodSizeSet) {
    const qint64 size = FSrcRouted || FHDst.IsRouted() ? FSrcFileSize
                                                       : GetFileSizeByPath(sourceDeleted ? FDst : FSrc);
    TSFCopyInfoWriter record(*FInfo);
    record->SetNotCopiedYet(false);
    record->SetGoodSize(size);
  }
}

void TCopyFileThread::AbortCopy() {
  TraceLine(QStringLiteral("TCopyFileThread.AbortCopy"));
  FCopyAborted = true;
  if (!FHDst.IsOpen()) return;
  if (FHDst.IsRouted()) {
    // The clean-up runs whatever ended the copy, a cancel or a skip too: under the
    // worker's cancelled signal a new target would stay on the server, cut, under the
    // source's name. A cancel still bounds it (TCleanUpAfterCancel).
    const TCleanUpAfterCancel cleanUp(FCancel);
    // A target that is kept (appended to, or holding rescued blocks) is committed so what it
    // holds is stored; a new one given up goes, as a local one does.
    if (FDstNew && !FDoNotDeleteOnAbort) {
      // Only a file this job made goes; an overwritten one stays as the failure left it.
      if (FDstMadeHere)
        FDstDeleted = FHDst.Writer().Delete();
      else
        FHDst.Close();
    } else {
      CommitRoutedTarget();
    }
    return;
  }
  // A target whose record is on disk holds rescued blocks the record describes.
  if (!FDstNew || FDoNotDeleteOnAbort || FRecordStored) {
    // Kept, and open until its record is saved.
    ::fchmod(FHDst.Fd(), FFileAttributes);
  } else {
    FHDst.Close();
    FDstDeleted = ::unlink(PathCodec::Encode(FDst).constData()) == 0;
  }
}

bool TCopyFileThread::CommitRoutedTarget(bool ADurable) {
  try {
    // Synced as a plain target is: for a move, before its source goes.
    FHDst.Writer().Commit(ADurable);
  } catch (const EOSError& e) {
    TraceException(e);
    {
      TSFCopyInfoWriter record(*FInfo);
      record->SetErrorMessage(
          Format(QStringLiteral("The target %s could not be written: %s"), {FDst, e.Message()}));
    }
    // A new target whose upload failed holds nothing to trust; the source is still there.
    // Only a file this job made goes: one the server had (an overwrite) stays, whatever
    // the failure left of it.
    if (FDstNew && FDstMadeHere && !FDstDeleted) FDstDeleted = FHDst.Writer().Delete();
    return false;
  }
  if (!FCopyAborted && !FHDst.Writer().SetLastWriteTime(FLastWriteTime))
    TraceLine(QStringLiteral("Cannot set the target's times"));
  return true;
}

void TCopyFileThread::MarkFileAsUnAccessible() {
  TraceLine(QStringLiteral("TCopyFileThread.MarkFileAsUnAccessible"));
  {
    TSFCopyInfoWriter record(*FInfo);
    record->SetUnaccessible(true);
  }
  PushBadSectorsInfo(true);
}

void TCopyFileThread::DoNetworkPause() {
  TraceLine(QStringLiteral("TCopyFileThread.DoNetworkPause"));
  // The job's cancel ends the pause: it waits for a network that may come back, not
  // for a person who has given up.
  for (int i = 0; i < FSettings.NetworkFailureWaitSeconds && !Terminated() && !FCancel.Cancelled(); ++i)
    FClock->Sleep(1000);
}

QString SFDriveRootIn(const std::vector<TMountEntry>& AMounts, const QString& APath) {
  const auto mount = TVolumeInfo::FindMountIn(AMounts, APath);
  if (!mount) return QString();
  return mount->MountPoint.endsWith(QLatin1Char('/')) ? mount->MountPoint : mount->MountPoint + QLatin1Char('/');
}

QString ICopyFileThreadOwner::DriveRootOf(const QString& APath) {
  try {
    return SFDriveRootIn(TVolumeInfo().Mounts(), APath);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return QString();
}
