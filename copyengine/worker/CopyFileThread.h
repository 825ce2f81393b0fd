#pragma once
// The copy worker: one thread per copy window that copies one file at a time. It
// reads the source block by block, writes zeros for every part it cannot read and
// records those parts as bad blocks in the file's copy record, so a later run with
// "replace bad" re-reads only them. The window hands it a file (InitParams, Wake)
// and waits for Aborted, which the worker sets as its very last act for the file and
// which the window sets itself to skip or cancel the file.
//
// While a file runs, the window may queue the files that follow (Queue): a file that
// ends well is followed at once by the next queued one, without a hand-over through
// the window. Each file handed over has a number; the window waits for it
// (WaitFileDone) and takes its result (TakeResult). A file that does not end well, an
// abort or a stop drops the queue, and the window hands those files over again.

#include "copyengine/fsroute/WorkerTarget.h"
#include "copyengine/platform/AlignedBuffer.h"
#include "copyengine/platform/HandOverEvent.h"
#include "copyengine/platform/TargetFile.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/worker/ProgressSink.h"
#include "copyengine/worker/ReadSource.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"

#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// What the worker needs of its copy window.
class ICopyFileThreadOwner {
 public:
  virtual ~ICopyFileThreadOwner() = default;
  // Clears the window's "skip the current file" flag, under the window's own lock.
  virtual void ClearSkipCurrent() = 0;
  // The root (mount point with a trailing '/') is one of the window's local drives.
  virtual bool IsFixedDrive(const QString& ARoot) = 0;
  virtual std::int64_t BytesCopiedTotal() = 0;
  virtual ISFProgressSink& GUIStateQueue() = 0;
  // The read-ahead machine when the window uses read-ahead; null otherwise.
  virtual ISFPrefetchBlockSource* PrefetchManager() = 0;
  // The mount point (with a trailing '/') holding the path; empty when unknown. The
  // default reads the mount table; a job reads it once and answers from its copy.
  virtual QString DriveRootOf(const QString& APath);
  // The path goes through the file-system manager, not POSIX calls (a job decides
  // that once per source and target; the default routes nothing).
  virtual bool RoutesPath(const QString&) { return false; }
  // The source opened for reading already (when its read was hinted), handed over
  // once; none when the worker is to open it.
  virtual TOpenedSource TakeOpenedSource(const QString&) { return {}; }
};

// The mount point holding the path among the given mounts, with a trailing '/'.
QString SFDriveRootIn(const std::vector<TMountEntry>& AMounts, const QString& APath);

// A file for the worker, as the window hands it over.
struct TSFWorkerTicket {
  ICopyFileThreadOwner* Owner = nullptr;
  QString Src, Dst;
  TThreadSafeSFCopyInfo* Info = nullptr;
  int Position = 0;
  bool CachedWrites = false;
  bool CopyMultimedia = false;
};

// How a file handed to the worker ended.
struct TSFWorkerResult {
  bool CopiedSuccessfully = false;
  QString ErrorMessage;
  // Given up because the window's Aborted event was set while it ran (skip, cancel, stop).
  bool AbortedOnRequest = false;
};

// The behaviour settings the worker reads.
struct TCopyFileThreadSettings {
  int BlockToReadKB = 1024;           // buffer between local drives, KiB
  int NetworkFailureWaitSeconds = 3;  // pause after a failed file
  // The readers of a factory given take a source the window opened already (Adopt) as
  // the file reader does; otherwise they open every file themselves.
  bool ReadersAdopt = false;
};

// Time for the speed limit, the pause and the network pause; tests put a fake here.
class ISFWorkerClock {
 public:
  virtual ~ISFWorkerClock() = default;
  // Milliseconds; wraps like a 32-bit tick counter.
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t AMilliseconds) = 0;
};

ISFWorkerClock& SFSystemWorkerClock();

// One cycle of the block loop under a speed limit.
struct TSFSpeedCycle {
  std::uint32_t BlockSize = 0;
  std::uint32_t PauseMs = 0;  // 0: no pause
};
TSFSpeedCycle SFSpeedCycle(std::uint32_t ABufSize, bool ALimitSpeed, int AMaximumSpeedKBytes);

// The smallest piece a failed block is split into.
std::uint32_t SFMinimumBlockSize(TSFInstruction AInstruction, bool ACopyMultimedia);

inline constexpr int kSFMaximumSpeedKBytes = 2097151;

class TCopyFileThread : protected TThread {
 public:
  using TReaderFactory = std::function<std::unique_ptr<ISFSourceReader>()>;

  // APaused is the window's pause event (signalled = paused; may be null). The
  // thread starts with the first Wake.
  explicit TCopyFileThread(TEvent* APaused, TCopyFileThreadSettings ASettings = {},
                           ISFWorkerClock* AClock = nullptr, TReaderFactory AReaderFactory = nullptr);
  ~TCopyFileThread() override;

  // Prepares the next file; false when the record says to skip it (then it counts as
  // copied and is not to be run). Waits for a file still closing on the thread.
  bool InitParams(ICopyFileThreadOwner* AOwner, const QString& ASrc, const QString& ADst,
                  TThreadSafeSFCopyInfo* AInfo, int APosition, bool ACachedWrites, bool ACopyMultimedia,
                  bool ALimitSpeed, int AMaximumSpeedKBytes);
  void Wake();
  void GoSleep();
  // The number of the file InitParams prepared last.
  std::uint64_t FileSeq() const;
  // Queues a file to follow the running one (the speed limit stays as the worker has it);
  // its number, or 0 when no file runs or the queue is full.
  std::uint64_t Queue(const TSFWorkerTicket& ATicket);
  // Queues the files in order, in one hold of the queue's lock; the number of the first
  // (the others follow it one by one; 0 when it took none) and how many the queue took.
  std::pair<std::uint64_t, std::size_t> Queue(std::vector<TSFWorkerTicket>&& ATickets);
  // How many files Queue would take now: none while no file runs.
  std::size_t QueueRoom() const;
  // Forgets the queued files; the running one goes on.
  void DropQueued();
  // The worker has begun the file (a queued file it has not begun never will be).
  bool Took(std::uint64_t ASeq) const;
  // True once the file has ended; false when the time passed first.
  bool WaitFileDone(std::uint64_t ASeq, std::uint32_t ATimeoutMs);
  // The result of an ended file, once; a file without one counts as not copied.
  TSFWorkerResult TakeResult(std::uint64_t ASeq);
  static constexpr std::size_t kQueueLimit = 64;
  // How far a job queues files whose sources nobody opens ahead of the worker.
  static constexpr std::size_t kQueueUnhinted = 16;
  // A waiting window is told of ended files once the queue holds no more than this, or
  // than a quarter of what it held when last filled.
  static constexpr std::size_t kQueueLowWater = 4;
  // Ends the thread: the current file is aborted. Blocks until the thread is gone.
  void Stop();
  // From any thread while a file runs; takes effect from the next cycle.
  void AssignSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes);

  TSFHandOverEvent& Aborted() { return FAborted; }
  // The thread has ended on its own (something no handler knew escaped it).
  bool ThreadEnded() const { return FStarted && Finished(); }
  TEvent* Paused() const { return FPaused; }
  bool CopiedSuccessfully() const { return FCopiedSuccessfully.load(); }
  QString ErrorMessage() const;

 protected:
  void Execute() override;

 private:
  friend class TCopyFileThreadPeer;

  void Clear();
  // Takes over a file's fields; false when its record says to skip it. The caller holds FTaskLock.
  bool Setup(const TSFWorkerTicket& ATicket);
  void SetMaximumSpeedKBytes(int AValue);
  // Runs the prepared file; true when a queued file was taken to follow it.
  bool ExecuteTask();
  void RunTask();
  // Publishes the ended file's result and takes the next queued file when this one ended
  // well; true when it took one.
  bool EndFile();
  // Wakes a window waiting for a file that has ended: at once when ANow, else with the
  // news of the next files. Worker thread only.
  void TellDone(bool ANow);
  // Under FQueueLock.
  void PublishResult(std::uint64_t ASeq, TSFWorkerResult AResult);
  bool Prepare();
  bool DoCopyData();
  bool WriteDst();
  void Finish();
  void AbortCopy();
  void MarkFileAsUnAccessible();
  void DoNetworkPause();
  void PushProgress();
  // The bad-sectors view sums the whole record at each report: reports come at most
  // every few hundred ms, unless AForce (the file's last word).
  void PushBadSectorsInfo(bool AForce = false);
  void CloseFiles();
  [[noreturn]] void RaiseAborted();
  void PauseAfterCycle(std::uint32_t AStart, std::uint32_t APauseMs);

  // Reading half.
  bool ReadSrc();
  // Copies the next healthy block in the kernel; false (nothing counted) hands the
  // block to ReadSrc and WriteDst and ends the fast path for this file.
  bool SendBlock();
  // Whether the next block goes in the kernel: with read-ahead, when it has read the
  // whole block (and releases it); once it holds nothing more of the file, as without it.
  bool SendBlockNow();
  bool FindNextBadBuffer();
  void RefreshSrcFilePointer();
  void RefreshDstFilePointer();
  bool ReopenSourceFile();
  void AddFailedBlock(TSFCopyInfo& ARecord, bool AMediaError, int AAttempts, bool ARetry);
  bool SourceShrank(std::int64_t* ASize) const;
  // Ends the upload of a routed target; false (error in the record) when it failed.
  bool CommitRoutedTarget(bool ADurable = true);

  // The record on disk. While a copy runs it covers every target byte not yet known
  // good: a new target's record also holds the range not yet copied, and an entry
  // leaves it only once the bytes that replace it are on the medium. Saves happen at
  // checkpoints, not per block. AUncopiedFrom (source offset, -1: none) starts the
  // range not yet copied, which lands at FWritePos. False (error in the record,
  // target kept) when the record cannot be saved.
  bool SaveRecord(bool ASyncFirst, std::int64_t AUncopiedFrom);
  // Records the source from AReadPos to its end, landing at AWritePos, as bad: the rest
  // a stopped copy did not handle. A rest longer than any target can hold is left out
  // (the target's size then shows where the copy stopped).
  void AddUncopiedRest(TSFCopyInfo& ARecord, std::int64_t AReadPos, std::int64_t AWritePos);
  bool CheckpointIfDue();
  bool CopiesLinearly() const { return FDstNew || FAppending; }

  TSFHandOverEvent FAborted;
  TEvent* FPaused;
  TSFHandOverEvent FWakeEvent;
  std::atomic<bool> FCopiedSuccessfully{false};
  // The errno of what made the current file fail, 0 when none is known: a lasting one
  // (no space, refused) is not worth the network pause.
  int FFailErrno = 0;
  // The current file was refused for what it is (its target is the source itself, held
  // by another job, too small for it), not failed by a medium: nothing to wait for.
  bool FFailRefused = false;
  QString FSrc, FDst;
  TThreadSafeSFCopyInfo* FInfo = nullptr;
  int FPosition = 0;
  ICopyFileThreadOwner* FOwner = nullptr;
  QString FErrorMessage;
  mutable std::mutex FErrorMessageLock;
  QString FDriveSrc, FDriveDst;
  bool FSrcDriveFixed = false, FDstDriveFixed = false;
  bool FPreferBigBlocks = false;
  std::uint32_t FBufSize = 0;
  std::uint32_t FCopyBlockSize = 0;
  AlignedBuffer FBuffer;
  std::unique_ptr<ISFSourceReader> FHSrc;
  TSFWorkerTarget FHDst;
  // The source is read through the file-system manager: no read-ahead, no kernel copies.
  bool FSrcRouted = false;
  bool FDstNew = false;
  bool FDstDeleted = false;
  std::int64_t FReadenPos = 0;
  std::int64_t FWritenPos = 0;
  std::int64_t FReadPos = 0;
  std::int64_t FWritePos = 0;
  std::int64_t FSrcFileSize = 0;
  int FCurrBadBufferIdx = -1;
  int FBadSectorsAtStart = 0;
  mode_t FFileAttributes = 0;
  std::uint32_t FBlockToRead = 0;
  std::uint32_t FBlockToWrite = 0;
  std::uint32_t FReallyReaded = 0;
  std::uint32_t FBytesWriten = 0;
  bool FPlusHalf = false;
  bool FRefreshBadSectorsAtLast = false;
  struct timespec FLastAccessTime {};
  struct timespec FLastWriteTime {};
  bool FDoNotDeleteOnAbort = false;
  bool FCachedWrites = false;
  bool FCopyMultimedia = false;
  std::atomic<bool> FInitComplete{false};
  std::uint32_t FMinimumBlockSize = 0;
  bool FCopyAborted = false;
  // Set from the main thread while a file runs.
  std::atomic<bool> FLimitSpeed{false};
  std::atomic<int> FMaximumSpeedKBytes{0};
  std::uint32_t FProgressIteration = 0;

  const TCopyFileThreadSettings FSettings;
  ISFWorkerClock* FClock;
  const bool FReaderAdopts;
  TReaderFactory FReaderFactory;
  bool FStarted = false;
  bool FPrefetchPending = false;
  bool FAppending = false;
  // Blocks may go source to target in the kernel: a linear copy whose read-ahead
  // holds nothing of the file, until the first block that does not arrive whole.
  bool FSendBlocks = false;
  bool FSendEnded = false;
  // Blocks read ahead whole are sent in the kernel too, from the page cache their
  // read left warm, instead of going through the buffer twice.
  bool FSendHeld = false;
  // The stored record covers everything not yet handled; the record changed since.
  bool FRecordStored = false;
  bool FRecordDirty = false;
  std::uint32_t FLastCheckpoint = 0;
  // How far the record on disk calls the range not yet copied bad; the next save is due
  // before the copy gets near it.
  std::int64_t FUncopiedUntil = 0;
  std::optional<std::chrono::steady_clock::time_point> FLastBadSectorsPush;
  // Held while a file runs, so the next InitParams cannot pull its fields away.
  std::mutex FTaskLock;
  bool FAbortedOnRequest = false;
  // The open made the target (nothing stood there), with its final mode: no chmod at the end.
  bool FDstCreated = false;
  bool FModeSetAtCreate = false;

  // The queue and the numbers of files, under FQueueLock.
  struct TQueued {
    std::uint64_t Seq;
    TSFWorkerTicket Ticket;
  };
  mutable std::mutex FQueueLock;
  std::deque<TQueued> FQueued;
  // How many files the queue takes now, under FQueueLock: none while no file runs.
  std::size_t RoomLocked() const;
  // What the queue held after the job last added to it.
  std::size_t FQueueFilled = 0;
  std::deque<std::pair<std::uint64_t, TSFWorkerResult>> FResults;
  std::uint64_t FLastSeq = 0;
  std::uint64_t FRunningSeq = 0;  // 0: no file prepared or running
  // Written under FQueueLock; read without it, as the controller asks several times per
  // file and would otherwise queue behind the worker taking its next file.
  std::atomic<std::uint64_t> FTakenSeq{0};
  std::atomic<std::uint64_t> FDoneSeq{0};
  // The file the window waits for (it may have ended since).
  std::atomic<std::uint64_t> FWaitedSeq{0};
  TSFHandOverEvent FFileDone;
  // Since when the waiting window has not been told of an ended file (worker thread).
  std::optional<std::chrono::steady_clock::time_point> FDoneUntold;
};
