/*
 * Commands carry their values from producer threads and hand them to the copy window's state when
 * Execute runs. A push gives each command a rising ticket under the lock of FQueue. The queue
 * thread moves the commands to its private FTaken, merges there, and hands batches to the main
 * thread. Afterwards PublishProgress raises FOutstanding, the lowest ticket not yet carried out,
 * and a flush waits until that passes the last ticket it saw. The lock of FQueue and FTicketLock
 * are held one after the other, nowhere together.
 */
#include "copyengine/job/GUIStateCommands.h"

#include "copyengine/job/ProgressModel.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <pthread.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace {
// Rethrows the exception being handled to sort it by type. Call it only from inside a catch block:
// a bare throw with no active exception ends the program.
void LogCommandFailure() {
  try {
    throw;
  } catch (const std::exception& e) {
    TraceException(e);
  } catch (...) {
    TraceLine(QStringLiteral("TGUIStateCommandQueue: unknown exception in a command"));
  }
}

bool SameClass(const std::type_info* A, const std::type_info* B) {
  if (A == B) return true;
  // One type can have several type_info objects when shared libraries are involved, so unequal
  // pointers still need the value comparison. Null against a class is unequal, while two nulls
  // have already matched above.
  return A && B && *A == *B;
}
}  // namespace

// ---- commands

TSetCopyProgressGUIState::TSetCopyProgressGUIState(IGUIStateTarget* AForm, const QString& ALabelCurrentCopy,
                                                   const QString& ALabelCopiedPercents)
    : TGUICustomCommon(AForm),
      LabelCurrentCopy(ALabelCurrentCopy),
      LabelCopiedPercents(ALabelCopiedPercents) {}

void TSetCopyProgressGUIState::Execute() {
  FForm->SetLabelCurrentCopy(LabelCurrentCopy);
  FForm->SetLabelCopiedPercents(LabelCopiedPercents);
}

TSetLabelCurrentCopy::TSetLabelCurrentCopy(IGUIStateTarget* AForm, const QString& ALabelCurrentCopy)
    : TGUICustomCommon(AForm), LabelCurrentCopy(ALabelCurrentCopy) {}

std::unique_ptr<TSetLabelCurrentCopy> TSetLabelCurrentCopy::CopyingFile(IGUIStateTarget* AForm,
                                                                        const QString& ASource,
                                                                        const QString& ATarget, bool AMoving) {
  auto command = std::make_unique<TSetLabelCurrentCopy>(AForm);
  command->FSource = ASource;
  command->FTarget = ATarget;
  command->FKind = AMoving ? TKind::Moving : TKind::Copying;
  return command;
}

void TSetLabelCurrentCopy::Execute() {
  // For TKind::Text neither branch applies and the label given by the caller is shown as it
  // stands.
  if (FKind == TKind::Copying)
    LabelCurrentCopy = FormatTranslated(QStringLiteral("USteadfileFM_CopyingFile"),
                                        QStringLiteral("Copying %s to %s"), {FSource, FTarget});
  else if (FKind == TKind::Moving)
    LabelCurrentCopy = FormatTranslated(QStringLiteral("USteadfileFM_MovingFile"),
                                        QStringLiteral("Moving %s to %s"), {FSource, FTarget});
  FForm->SetLabelCurrentCopy(LabelCurrentCopy);
}

// The model goes to the base as the target and is kept a second time under its own type, because
// SetCopiedCounts is not part of IGUIStateTarget.
TSetCopiedCounts::TSetCopiedCounts(TProgressModel* AModel, int AFully, int APartially)
    : TGUICustomCommon(AModel), FModel(AModel), FFully(AFully), FPartially(APartially) {}

void TSetCopiedCounts::Execute() { FModel->SetCopiedCounts(FFully, FPartially); }

TSetProgressInfo::TSetProgressInfo(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}

TSetProgressInfo::TSetProgressInfo(IGUIStateTarget* AForm, std::unique_ptr<TProgressInfo> AProgressInfo)
    : TGUICustomCommon(AForm), ProgressInfo(std::move(AProgressInfo)) {}

TSetProgressInfo::~TSetProgressInfo() = default;

void TSetProgressInfo::Execute() {
  // Moving the report into a local empties the member, so a second Execute finds null and returns
  // without touching the target.
  const std::unique_ptr<TProgressInfo> info = std::move(ProgressInfo);
  if (!info) return;
  FForm->SetProgressPos(info->FInfo, info->FPlusHalf, info->FReadPos, info->FSrcFileSize,
                        static_cast<std::int32_t>(info->FBlockToRead), info->FProgressIteration,
                        info->FBytesCopiedTotal);
}

TGUIShowBadSectorsInfo::TGUIShowBadSectorsInfo(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}

TGUIShowBadSectorsInfo::TGUIShowBadSectorsInfo(IGUIStateTarget* AForm,
                                               std::unique_ptr<TShowBadSectorsInfo> AShowBadSectorsInfo)
    : TGUICustomCommon(AForm), ShowBadSectorsInfo(std::move(AShowBadSectorsInfo)) {}

TGUIShowBadSectorsInfo::~TGUIShowBadSectorsInfo() = default;

void TGUIShowBadSectorsInfo::Execute() {
  const std::unique_ptr<TShowBadSectorsInfo> info = std::move(ShowBadSectorsInfo);
  if (!info) return;
  FForm->ShowBadSectors(PathCodec::Decode(info->FDst), info->FInfo, info->FReadPos, info->FSrcFileSize);
}

// MergePending stops at a command whose CanAccumulate is false before it would call this, so only
// a direct call gets here.
void TGUIShowBadSectorsInfo::Accumulate(TGUICustomCommon&) {
  throw ENotSupported();
}

TBadSectorsFMRemoveFile::TBadSectorsFMRemoveFile(IGUIStateTarget* AForm, const QString& ADstFileName)
    : TGUICustomCommon(AForm), DstFileName(ADstFileName) {}

void TBadSectorsFMRemoveFile::Execute() {
  FForm->BadSectorsRemoveFile(DstFileName);
}

void TBadSectorsFMRemoveFile::Accumulate(TGUICustomCommon&) {
  throw ENotSupported();
}

TUpdateProgressBarTotal::TUpdateProgressBarTotal(IGUIStateTarget* AForm, std::int64_t ABytesCopiedTotal,
                                                 bool ARedraw)
    : TGUICustomCommon(AForm), BytesCopiedTotal(ABytesCopiedTotal), Redraw(ARedraw) {}

void TUpdateProgressBarTotal::Execute() {
  FForm->UpdateProgressBarTotal(BytesCopiedTotal, Redraw);
}

// Only the redraw request is carried over; the newer byte total stands. An older command with
// Redraw true merged into a newer one with false leaves true.
void TUpdateProgressBarTotal::Accumulate(TGUICustomCommon& APrevious) {
  // A redraw asked for by the dropped command must still happen.
  if (auto* previous = dynamic_cast<TUpdateProgressBarTotal*>(&APrevious))
    Redraw = Redraw || previous->Redraw;
}

TUpdateProgressBarCurrent::TUpdateProgressBarCurrent(IGUIStateTarget* AForm, int AProgress)
    : TGUICustomCommon(AForm), Progress(AProgress) {}

void TUpdateProgressBarCurrent::Execute() {
  FForm->SetProgressBarCurrent(Progress);
}

void TUpdatePauseButtonText::Execute() {
  FForm->UpdatePauseButtonText();
}

// CanAccumulate is false for this command, so progress pushed before the reset is not merged into
// progress pushed after it, and the gauges change in the order of the pushes.
void TPrepareProgressBar::Execute() {
  FForm->PrepareProgressBar();
}

TShowPrefetchUsage::TShowPrefetchUsage(IGUIStateTarget* AForm, int AFileCount, std::int64_t AMemoryUsage)
    : TGUICustomCommon(AForm), FileCount(AFileCount), MemoryUsage(AMemoryUsage) {}

void TShowPrefetchUsage::Execute() {
  FForm->ShowPrefetchUsage(FileCount, MemoryUsage);
}

// ---- queue

TGUIStateCommandQueue::TGUIStateCommandQueue() {
  TraceLine(QStringLiteral("TGUIStateCommandQueue.Create"));
}

TGUIStateCommandQueue::~TGUIStateCommandQueue() {
  TraceLine(QStringLiteral("TGUIStateCommandQueue.Destroy"));
  Terminate();
  // Signalled after Terminate, so that the woken thread finds the flag set instead of going back
  // to sleep for another slice.
  FSignal.SetEvent();
  // Pumps main-thread work while waiting on the main thread: the queue thread may be
  // inside a command that needs it.
  WaitFor();
  // A thread still leaving ProcessPendingCommands must be out before the members go.
  std::unique_lock<std::mutex> lock(FTicketLock);
  FTicketChanged.wait(lock, [this] { return FWaiters == 0; });
  lock.unlock();
  TraceLine(QStringLiteral("TGUIStateCommandQueue.Destroy normal exit"));
}

void TGUIStateCommandQueue::Start() {
  {
    std::lock_guard<std::mutex> lock(FTicketLock);
    // A repeated call while the queue counts as running starts no second thread.
    if (FRunning) return;
    FRunning = true;
  }
  TThread::Start();
}

void TGUIStateCommandQueue::PushProgress(std::unique_ptr<TProgressInfo> AInfo) {
  if (!FProgressTarget || !AInfo) return;
  // Held from the peek to the push, so the queue thread cannot take the last command away while
  // its report is being replaced.
  TSafeObjectQueue<TGUIAbstractStateCommand>::TWriteAccess queue(FQueue);
  // A report of the same file still waiting last in the queue would only be overtaken
  // by this one when merged: it takes the new figures in place. The worker reports
  // several times per file, and each command costs an allocation and a run on the
  // main thread.
  if (queue->Count() > 0)
    if (auto* last = dynamic_cast<TSetProgressInfo*>(queue->UnLinearPeek(0));
        last && last->OfSameFile(FProgressTarget, *AInfo)) {
      // The command keeps its ticket and FPushed does not move. If it holds ticket 7, a flush that
      // starts now has target 7 and so still waits for the new figures.
      last->ProgressInfo = std::move(AInfo);
      return;
    }
  PushLocked(*queue, std::make_unique<TSetProgressInfo>(FProgressTarget, std::move(AInfo)));
}

void TGUIStateCommandQueue::PushBadSectors(std::unique_ptr<TShowBadSectorsInfo> AInfo) {
  if (FProgressTarget)
    PushCommand(std::make_unique<TGUIShowBadSectorsInfo>(FProgressTarget, std::move(AInfo)));
}

// Does not signal the thread. The command is picked up when the current wait runs out, or sooner
// when a flush sets FSignal.
void TGUIStateCommandQueue::PushCommand(std::unique_ptr<TGUIAbstractStateCommand> ACommand) {
  if (!ACommand) return;
  TSafeObjectQueue<TGUIAbstractStateCommand>::TWriteAccess queue(FQueue);
  PushLocked(*queue, std::move(ACommand));
}

void TGUIStateCommandQueue::PushLocked(TSafeObjectQueue<TGUIAbstractStateCommand>::TQueue& AQueue,
                                       std::unique_ptr<TGUIAbstractStateCommand> ACommand) {
  // Tickets follow the queue order because both change under the same lock.
  ACommand->FTicket = ACommand->FOldestTicket = ++FPushed;
  // Ownership passes to the queue here, which holds plain pointers.
  AQueue.Push(ACommand.release());
}

// With target 5 the caller is done once FOutstanding is 6 or more. A stopped thread also counts as
// caught up, since nothing would raise FOutstanding any more.
bool TGUIStateCommandQueue::CaughtUp(std::uint64_t ATarget) {
  std::lock_guard<std::mutex> lock(FTicketLock);
  return !FRunning || FOutstanding > ATarget;
}

void TGUIStateCommandQueue::ProcessPendingCommands() {
  std::uint64_t target;
  {
    TSafeObjectQueue<TGUIAbstractStateCommand>::TReadAccess queue(FQueue);
    // Fixes the goal at the moment of the call: commands pushed later do not prolong the wait.
    target = FPushed;
  }
  {
    std::lock_guard<std::mutex> lock(FTicketLock);
    // Before any push the target is 0 and FOutstanding is 1, so the call returns here. The waiter
    // is counted in the same hold of the lock as this test.
    if (!FRunning || FOutstanding > target) return;
    ++FWaiters;
  }
  // Comes after the waiter is counted, so the thread this wakes sees FWaiters above zero and
  // publishes after its batch instead of pausing.
  FSignal.SetEvent();
  auto& dispatcher = MainThreadDispatcher::instance();
  if (dispatcher.isMainThread()) {
    // Blocking here would deadlock: the queue thread's runSync needs the main thread to run the
    // batch this call is waiting for.
    dispatcher.waitPumping([&] { return CaughtUp(target); });
  } else {
    std::unique_lock<std::mutex> lock(FTicketLock);
    FTicketChanged.wait(lock, [&] { return !FRunning || FOutstanding > target; });
  }
  {
    std::lock_guard<std::mutex> lock(FTicketLock);
    --FWaiters;
  }
  FTicketChanged.notify_all();
}

// When the queue thread is not running the flush returns at once, and AMethod then runs ahead of
// commands still queued.
void TGUIStateCommandQueue::GUISynchronize(const std::function<void()>& AMethod) {
  if (SFApplicationTerminating()) return;
  ProcessPendingCommands();
  MainThreadDispatcher::instance().runSync(AMethod);
}

// Queue thread only, as it reads FTaken without a lock, and only with an empty batch, because
// commands in a batch are not looked at. Example: with FPushed at 9 and one command left whose
// FOldestTicket is 6, FOutstanding becomes 6 and flushes with targets up to 5 are released. With
// nothing left it becomes 10, which releases them all.
void TGUIStateCommandQueue::PublishProgress() {
  std::uint64_t outstanding;
  {
    TSafeObjectQueue<TGUIAbstractStateCommand>::TReadAccess queue(FQueue);
    outstanding = FPushed + 1;
    // A merged command lives on in the newer one that took it over.
    for (int i = 0; i < queue->Count(); ++i)
      outstanding = std::min(outstanding, queue->UnLinearPeek(i)->FOldestTicket);
  }
  for (int i = 0; i < FTaken.Count(); ++i)
    outstanding = std::min(outstanding, FTaken.UnLinearPeek(i)->FOldestTicket);
  {
    std::lock_guard<std::mutex> lock(FTicketLock);
    FOutstanding = std::max(FOutstanding, outstanding);
  }
  FTicketChanged.notify_all();
  // A flush on the main thread waits in the dispatcher, not on FTicketChanged, and has to be woken
  // separately.
  MainThreadDispatcher::instance().wake();
}

// Each round tries to merge the oldest command into the nearest newer one of its class. Rounds
// stop when one merges nothing or merges the same class as the round before. From A1 B1 A2 B2,
// oldest first, A1 goes into A2, then B1 into B2, and the third round finds no partner for A2,
// leaving A2 B2.
void TGUIStateCommandQueue::MergePending(TObjectQueueUnLinear<TGUIAbstractStateCommand>& AQueue) {
  const std::type_info* last = nullptr;
  const std::type_info* previous;
  do {
    previous = last;
    const int count = AQueue.Count();
    if (count < 2) break;
    // Index count-1 is the oldest command, 0 the newest.
    TGUICustomCommon* oldest = AQueue.UnLinearPeek(count - 1)->AsMergeable();
    for (int i = count - 2; i >= 0; --i) {
      TGUICustomCommon* newer = AQueue.UnLinearPeek(i)->AsMergeable();
      // A barrier ends the search, so a command never moves past one by being merged.
      if (!newer || !newer->CanAccumulate()) break;
      if (oldest && typeid(*newer) == typeid(*oldest)) {
        newer->Accumulate(*oldest);
        TGUIAbstractStateCommand* taker = newer;
        // If ticket 3 is merged into ticket 5, the survivor reports 3 as its oldest. A flush
        // waiting for 3 is then held until the survivor has run, even if 4 runs first.
        taker->FOldestTicket =
            std::min(taker->FOldestTicket, static_cast<TGUIAbstractStateCommand*>(oldest)->FOldestTicket);
        // Stays valid after the delete below, because type_info objects live as long as the
        // program.
        last = &typeid(*oldest);
        delete AQueue.UnLinearPop(count - 1);
        break;
      }
    }
  } while (!SameClass(previous, last));
}

void TGUIStateCommandQueue::TakePushed() {
  TSafeObjectQueue<TGUIAbstractStateCommand>::TWriteAccess queue(FQueue);
  FTaken.TakeAll(*queue);
}

void TGUIStateCommandQueue::ProcessQueue() {
  auto& dispatcher = MainThreadDispatcher::instance();
  // Commands are taken out one by one, each after the merges the queue allows, and
  // then run on the main thread together: one hand-over per batch, not per command.
  constexpr std::size_t kBatch = 64;
  std::vector<std::unique_ptr<TGUIAbstractStateCommand>> batch;
  while (!Terminated()) {
    batch.clear();
    // What was pushed so far moves to the thread's own list in one short hold of the
    // lock, and is merged there: between two wake-ups thousands of commands pile up,
    // and merging them under the lock held the worker's next report back for
    // milliseconds at a time.
    TakePushed();
    while (batch.size() < kBatch) {
      try {
        MergePending(FTaken);
      } catch (...) {
        LogCommandFailure();
      }
      // Null means FTaken is empty. Once popped, a command is out of reach of later merges.
      std::unique_ptr<TGUIAbstractStateCommand> command(FTaken.TryPop());
      if (!command) break;
      batch.push_back(std::move(command));
    }
    if (batch.empty()) break;
    // Noted before the batch is cleared; a full batch suggests more is waiting, so the gathering
    // pause is skipped.
    const bool full = batch.size() >= kBatch;
    try {
      dispatcher.runSync([&] {
        for (auto& command : batch) {
          // One failing command must not stop the others, nor the queue: later flushes
          // would wait forever.
          try {
            command->Execute();
          } catch (...) {
            LogCommandFailure();
          }
          command.reset();
        }
      });
    } catch (...) {
      LogCommandFailure();
    }
    // If the hand-over itself failed, the commands not run are dropped here and count as carried
    // out, so a flush does not wait for them.
    batch.clear();
    bool waited;
    {
      std::lock_guard<std::mutex> lock(FTicketLock);
      waited = FWaiters > 0;
    }
    if (waited) PublishProgress();
    if (!full && !waited && !Terminated()) FSignal.WaitFor(kGatherMs);
  }
  // Covers flushes that no batch published for. After Terminate, commands may remain in FTaken and
  // hold FOutstanding down; their waiters are let go when Execute clears FRunning.
  PublishProgress();
}

void TGUIStateCommandQueue::Execute() {
  {
    // Also when the thread was started through the base class's Start.
    std::lock_guard<std::mutex> lock(FTicketLock);
    FRunning = true;
  }
  // Linux limits a thread name to 15 characters plus the terminator; a longer one is refused.
  pthread_setname_np(pthread_self(), "GUIStateQueue");
  TraceLine(QStringLiteral("TGUIStateCommandQueue.Execute"));
  try {
    while (!Terminated()) {
      // Timeout and signal are treated alike, since pushes do not signal and the timeout is what
      // finds them.
      FSignal.WaitFor(kIdleWaitMs);
      if (!Terminated()) ProcessQueue();
    }
  } catch (...) {
    LogCommandFailure();
  }
  {
    std::lock_guard<std::mutex> lock(FTicketLock);
    // Releases flushes whose commands will no longer run. Both wake-ups below are needed, one for
    // waiters on the condition variable and one for a main thread pumping in the dispatcher.
    FRunning = false;
  }
  FTicketChanged.notify_all();
  MainThreadDispatcher::instance().wake();
  TraceLine(QStringLiteral("TGUIStateCommandQueue.Execute normal exit"));
}
