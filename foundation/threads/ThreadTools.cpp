/*
 * Runs callbacks on background threads or on the main thread, and winds that work down at exit. A
 * background task is a self-deleting thread listed in a shared manager. Main-thread work goes
 * through a pool of reusable threads or a single queue thread, and both block while the dispatcher
 * runs the callback. Errors follow one rule that prefers the manager's handler to raising. The
 * manager is created on demand under a module lock and keeps its own copy of the timings, so these
 * must be set beforehand; finalizing unhooks it from the module before draining it.
 */
#include "foundation/threads/ThreadTools.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/LockWatcher.h"

#include <algorithm>

namespace {

// Sleeps; on the main thread, runs queued main-thread work meanwhile.
void PumpingSleep(uint32_t AMs) {
  auto& dispatcher = MainThreadDispatcher::instance();
  if (dispatcher.isMainThread())
    dispatcher.waitPumping([] { return false; }, static_cast<int>(AMs));
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// Waits for the event; on the main thread, runs queued main-thread work meanwhile.
void PumpingWait(TEvent& AEvent) {
  auto& dispatcher = MainThreadDispatcher::instance();
  // The condition polls with a zero timeout, so the main thread never sleeps inside the event
  // itself. Polling an auto-reset event would take its signal; FStopped, the event passed here, is
  // manual-reset and stays set.
  if (dispatcher.isMainThread())
    dispatcher.waitPumping([&] { return AEvent.WaitFor(0) == TWaitResult::wrSignaled; });
  else
    AEvent.WaitFor(kWaitInfinite);
}

// Runs a method by the error rule: an Exception goes to the manager's handler when
// one is set and is then handled; everything else is raised again.
void RunByErrorRule(const TNotifyEvent& AEvent, void* ASender,
                    const std::shared_ptr<TRunningTasksManager>& AManager) {
  if (!AEvent) return;
  try {
    AEvent(ASender);
  } catch (const Exception& e) {
    // Pooled and queued work passes no manager, so the module's current one is looked up without
    // creating one just to report an error.
    auto manager = AManager ? AManager : GetOrCreateRunningTasksManager(false);
    TOnTaskErrorMessage handler = manager ? manager->OnTaskError() : TOnTaskErrorMessage();
    if (!handler) throw;
    handler(e);
  }
}

std::mutex& ModuleLock() {
  // Allocated once and never deleted, so detached task threads can still lock it while the process
  // destroys its statics. The manager pointer and the timings below are kept the same way.
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<TRunningTasksManager>& ModuleManager() {
  static auto* manager = new std::shared_ptr<TRunningTasksManager>;
  return *manager;
}
TTaskTimings& ModuleTimings() {
  static auto* timings = new TTaskTimings;
  return *timings;
}
}  // namespace

// ---- TThread

TThread::~TThread() {
  if (FThread.joinable()) {
    Terminate();
    WaitFor();
  }
}

namespace {
thread_local bool tUnattended = false;
}

TUnattendedScope::TUnattendedScope(bool AOn, TNesting ANesting) : FPrevious(tUnattended) {
  // With the thread already marked and AOn false, Inherit gives true || false = true, while Own
  // gives false. The destructor puts back the saved value, so scopes must end on their own thread
  // in reverse order.
  tUnattended = ANesting == TNesting::Own ? AOn : (tUnattended || AOn);
}
TUnattendedScope::~TUnattendedScope() {
  tUnattended = FPrevious;
}
bool TUnattendedScope::Active() {
  return tUnattended;
}

void TThread::Start() {
  const bool freeOnTerminate = FFreeOnTerminate;  // `this` may be gone once the thread runs
  // The mark is thread-local and a new thread begins with false, so it is read here on the
  // starting thread and passed along.
  std::thread thread(&TThread::Entry, this, freeOnTerminate, TUnattendedScope::Active());
  // A self-deleting thread cannot join itself. Detaching it leaves FThread empty, so the
  // destructor neither terminates nor waits.
  if (freeOnTerminate)
    thread.detach();
  else
    FThread = std::move(thread);
}

void TThread::Entry(TThread* ASelf, bool AFreeOnTerminate, bool AUnattended) {
  const TUnattendedScope unattended(AUnattended);
  try {
    ASelf->Execute();
  } catch (...) {
    // An exception leaving a std::thread function would end the process, so it stops here as a log
    // entry.
    TraceCurrentException("TThread.Execute");
  }
  // The flag is set before the wake: in the other order the main thread could wake, still see
  // false and go back to waiting.
  ASelf->FFinished.store(true);
  MainThreadDispatcher::instance().wake();
  if (AFreeOnTerminate) {
    try {
      delete ASelf;
    } catch (...) {
      TraceCurrentException("TThread.Destroy");
    }
  }
}

void TThread::WaitFor() {
  // Nothing to wait for when the thread was never started, was already joined or is detached.
  if (!FThread.joinable()) return;
  auto& dispatcher = MainThreadDispatcher::instance();
  // Joining directly could deadlock with a worker blocked in Synchronize. Pumping until FFinished
  // is set leaves only the last few steps of Entry for the join.
  if (dispatcher.isMainThread()) dispatcher.waitPumping([this] { return FFinished.load(); });
  FThread.join();
}

void TThread::Synchronize(const std::function<void()>& AMethod) {
  // The main thread works for the caller meanwhile, under the caller's mark.
  if (!TUnattendedScope::Active()) return MainThreadDispatcher::instance().runSync(AMethod);
  MainThreadDispatcher::instance().runSync([&AMethod] {
    // Sets the mark again on the main thread, because the caller's own mark is not visible there.
    const TUnattendedScope unattended;
    AMethod();
  });
}

// ---- TRunBackgroundTask

void TRunBackgroundTask::Create(TNotifyEvent AEvent, void* ASender) {
  Create(nullptr, std::move(AEvent), ASender);
}

void TRunBackgroundTask::Create(std::shared_ptr<void> AKeepInterface, TNotifyEvent AEvent, void* ASender) {
  std::unique_ptr<TRunBackgroundTask> task(new TRunBackgroundTask);
  task->FKeepInterface = std::move(AKeepInterface);
  task->CommmonCreate(std::move(AEvent), ASender);
  task->SetFreeOnTerminate(true);
  // Ownership is given up before Start, since the running thread may delete the task before Start
  // returns. Until then the unique_ptr frees it if setup throws.
  task.release()->Start();
}

TRunBackgroundTask::~TRunBackgroundTask() {
  // Released before the task leaves the list, so a task count of zero means the kept interfaces
  // have been let go. FEvent and its captures are destroyed slightly later, after this body.
  FKeepInterface.reset();
  if (FManager) FManager->RemoveTask(this);
}

void TRunBackgroundTask::CommmonCreate(TNotifyEvent AEvent, void* ASender) {
  FEvent = std::move(AEvent);
  FSender = ASender;
  FManager = GetRunningTasksManager();
  // Listed on the creating thread before the start, so a wait begun right after Create already
  // counts this task.
  FManager->AddTask(this);
}

void TRunBackgroundTask::Execute() {
  RunEvent(FEvent);
}

void TRunBackgroundTask::RunEvent(const TNotifyEvent& AEvent) {
  RunByErrorRule(AEvent, FSender ? FSender : this, FManager);
}

// ---- TRunPrimaryThreadTask

void TRunPrimaryThreadTask::Create(TNotifyEvent AEvent, void* ASender) {
  std::unique_ptr<TRunPrimaryThreadTask> task(new TRunPrimaryThreadTask);
  task->CommmonCreate(std::move(AEvent), ASender);
  task->SetFreeOnTerminate(true);
  task.release()->Start();
}

// Leaves out the base version's listing: FManager stays null, so these tasks don't appear in
// TaskCount and WaitForBackgroundTasks doesn't wait for them.
void TRunPrimaryThreadTask::CommmonCreate(TNotifyEvent AEvent, void* ASender) {
  FEvent = std::move(AEvent);
  FSender = ASender;
}

void TRunPrimaryThreadTask::Execute() {
  Synchronize([this] { PrimaryThreadEventHandler(); });
}

void TRunPrimaryThreadTask::PrimaryThreadEventHandler() {
  TNotifyEvent event = std::move(FEvent);
  FEvent = nullptr;
  RunEvent(event);
}

// ---- TPooledRunPrimaryThreadTask

std::unique_ptr<TPooledRunPrimaryThreadTask> TPooledRunPrimaryThreadTask::Create(TNotifyEvent AEvent,
                                                                                 void* ASender,
                                                                                 uint32_t AIdleWaitMs) {
  std::unique_ptr<TPooledRunPrimaryThreadTask> task(new TPooledRunPrimaryThreadTask);
  task->FIdleWaitMs = AIdleWaitMs;
  task->CommmonCreate(std::move(AEvent), ASender);
  task->Start();
  return task;
}

void TPooledRunPrimaryThreadTask::CommmonCreate(TNotifyEvent AEvent, void* ASender) {
  std::lock_guard<std::mutex> lock(FSlot);
  TRunPrimaryThreadTask::CommmonCreate(std::move(AEvent), ASender);
  // Busy from the start, so no second method is handed over before the first has run.
  FPoolSignal.SetEvent();
}

// The thread uses FSlot and FPoolSignal, so it must end here, before those members are destroyed.
// Work still in the slot is dropped; WaitForPrimaryThreadTasks runs it before it destroys a task.
TPooledRunPrimaryThreadTask::~TPooledRunPrimaryThreadTask() {
  {
    std::lock_guard<std::mutex> lock(FSlot);
    FEvent = nullptr;
  }
  Terminate();
  FPoolSignal.SetEvent();
  WaitFor();
}

bool TPooledRunPrimaryThreadTask::TryHandOver(TNotifyEvent AEvent, void* ASender) {
  std::lock_guard<std::mutex> lock(FSlot);
  // The signal stays set while earlier work waits or runs, so the slot cannot be overwritten.
  // Looking at this manual-reset event does not clear it.
  if (FPoolSignal.WaitFor(0) == TWaitResult::wrSignaled) return false;
  FEvent = std::move(AEvent);
  FSender = ASender;
  FPoolSignal.SetEvent();
  return true;
}

bool TPooledRunPrimaryThreadTask::HasPendingWork() {
  std::lock_guard<std::mutex> lock(FSlot);
  return static_cast<bool>(FEvent);
}

void TPooledRunPrimaryThreadTask::PrimaryThreadEventHandler() {
  TNotifyEvent event;
  void* sender;
  {
    std::lock_guard<std::mutex> lock(FSlot);
    event = std::move(FEvent);
    // A moved-from std::function has an unspecified state, and both HasPendingWork and Execute
    // test FEvent for emptiness.
    FEvent = nullptr;
    sender = FSender;
  }
  // Runs outside the lock, so TryHandOver can answer "busy" at once instead of blocking for as
  // long as the method takes. An empty event, from an idle pass or work already taken, returns
  // immediately.
  RunByErrorRule(event, sender ? sender : this, nullptr);
}

void TPooledRunPrimaryThreadTask::Execute() {
  while (!Terminated()) {
    try {
      // The first pass doesn't wait, because Create has already filled the slot.
      Synchronize([this] { PrimaryThreadEventHandler(); });
    } catch (...) {
      // A failing method must not end the pooled thread: a dead task would stay
      // busy for ever and a full pool would block every later hand-over.
      TraceCurrentException("TPooledRunPrimaryThreadTask.Execute");
    }
    {
      std::lock_guard<std::mutex> lock(FSlot);
      // After an idle timeout the task looks free, so work may arrive just after the handler found
      // the slot empty. Resetting then would lose the signal for that work, hence the check under
      // the lock.
      if (!FEvent) FPoolSignal.ResetEvent();
    }
    FPoolSignal.WaitFor(FIdleWaitMs);
  }
}

// ---- TRepeatingTaskThread

std::unique_ptr<TRepeatingTaskThread> TRepeatingTaskThread::Create(TNotifyEvent AOnRepeatingTask,
                                                                   uint32_t AWaitSliceMs) {
  std::unique_ptr<TRepeatingTaskThread> thread(
      new TRepeatingTaskThread(std::move(AOnRepeatingTask), AWaitSliceMs));
  thread->Start();
  return thread;
}

TRepeatingTaskThread::TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask, uint32_t AWaitSliceMs)
    : FOnRepeatingTask(std::move(AOnRepeatingTask)), FWaitSliceMs(AWaitSliceMs) {}

TRepeatingTaskThread::~TRepeatingTaskThread() {
  StopThread();
}

// Terminate comes before the signal so that the woken thread sees the flag. A repeated call, as
// when the base destructor follows a derived one, finds FStopped set and the thread joined, and
// returns quickly.
void TRepeatingTaskThread::StopThread() {
  Terminate();
  FSignal.SetEvent();
  if (FStopped.WaitFor(0) != TWaitResult::wrSignaled) PumpingWait(FStopped);
  WaitFor();
}

void TRepeatingTaskThread::InvokeAsync() {
  // Counted before signalling, so the woken thread finds the request. Three calls before it wakes
  // leave one signal but a count of 3, and the inner loop runs three times.
  FRepeatCount.fetch_add(1);
  FSignal.SetEvent();
}

void TRepeatingTaskThread::Execute() {
  FStopped.ResetEvent();
  struct TSetOnExit {
    TEvent& Event;
    // Set on any exit from Execute, exceptions included, so StopThread is not left waiting on
    // FStopped.
    ~TSetOnExit() { Event.SetEvent(); }
  } setStopped{FStopped};
  while (!Terminated()) {
    if (FSignal.WaitFor(FWaitSliceMs) != TWaitResult::wrSignaled) continue;
    while (FRepeatCount.load() > 0) {
      // After Terminate the remaining requests are only counted down to zero, without running the
      // method.
      if (!Terminated() && FOnRepeatingTask) {
        try {
          RunByErrorRule(FOnRepeatingTask, this, nullptr);
        } catch (...) {
          // One failing request must not end the thread: later requests would never run.
          TraceCurrentException("TRepeatingTaskThread.Execute");
        }
      }
      FRepeatCount.fetch_sub(1);
    }
  }
}

// ---- TPrimaryThreadTaskQueue

TPrimaryThreadTaskQueue::TPrimaryThreadTaskQueue(uint32_t AWaitSliceMs)
    : TRepeatingTaskThread([this](void* ASender) { RepeatingTaskHandler(ASender); }, AWaitSliceMs) {
  // Started in the body, once FLock and FTaskQueue exist, because the thread reaches both through
  // the handler.
  Start();
}

TPrimaryThreadTaskQueue::~TPrimaryThreadTaskQueue() {
  StopThread();
}

void TPrimaryThreadTaskQueue::InvokeAsync(void* ASender, TNotifyEvent AEvent) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTaskQueue.emplace_back(ASender, std::move(AEvent));
  }
  // Requested only after the entry is queued, so the request cannot run ahead of its own task.
  TRepeatingTaskThread::InvokeAsync();
}

void TPrimaryThreadTaskQueue::RepeatingTaskHandler(void*) {
  Synchronize([this] { RepeatingTaskHandlerPrimaryThread(); });
}

void TPrimaryThreadTaskQueue::RepeatingTaskHandlerPrimaryThread() {
  std::pair<void*, TNotifyEvent> task;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Normal when PrimaryThreadWaitForTasks has already run the entry: its request is still
    // counted, and the later call finds nothing.
    if (FTaskQueue.empty()) return;
    task = std::move(FTaskQueue.front());
    FTaskQueue.pop_front();
  }
  RunByErrorRule(task.second, task.first, nullptr);
}

void TPrimaryThreadTaskQueue::PrimaryThreadWaitForTasks() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTaskQueue.empty()) return;
    }
    // Runs without the lock held, so a task may queue another; the loop then runs that one too.
    RepeatingTaskHandlerPrimaryThread();
  }
}

// ---- TRunningTasksManager

TRunningTasksManager::TRunningTasksManager(const TTaskTimings& ATimings)
    : FTimings(ATimings), FPrimaryThreadId(CurrentThreadId()) {
  FPrimaryThreadTaskQueue = std::make_unique<TPrimaryThreadTaskQueue>(FTimings.QueueWaitSliceMs);
}

TRunningTasksManager::~TRunningTasksManager() {
  try {
    // Destructors are noexcept, so an exception from a task run during the shutdown must be caught
    // here.
    Shutdown();
  } catch (...) {
    TraceCurrentException("TRunningTasksManager.Destroy");
  }
}

void TRunningTasksManager::AddTask(TRunBackgroundTask* ATask) {
  std::lock_guard<std::mutex> lock(FTaskListLock);
  FTaskList.push_back(ATask);
}

void TRunningTasksManager::RemoveTask(TRunBackgroundTask* ATask) {
  {
    std::lock_guard<std::mutex> lock(FTaskListLock);
    auto it = std::find(FTaskList.begin(), FTaskList.end(), ATask);
    if (it != FTaskList.end()) FTaskList.erase(it);
  }
  MainThreadDispatcher::instance().wake();
}

int TRunningTasksManager::TaskCount() const {
  std::lock_guard<std::mutex> lock(FTaskListLock);
  return static_cast<int>(FTaskList.size());
}

int TRunningTasksManager::PoolCount() const {
  std::lock_guard<std::mutex> lock(FTaskListLock);
  return static_cast<int>(FPrimaryTasksPool.size());
}

bool TRunningTasksManager::IsPrimaryThread() const {
  return MainThreadDispatcher::instance().isMainThread();
}

void TRunningTasksManager::InvokePooledPrimaryThreadTask(TNotifyEvent ANotify, void* ASender) {
  if (IsPrimaryThread()) {
    // The direct call bypasses the error rule: an exception goes straight to the caller.
    if (ANotify) ANotify(ASender ? ASender : this);
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(FTaskListLock);
      // TryHandOver receives a copy, so ANotify is still intact for the next task after a refusal.
      for (auto& task : FPrimaryTasksPool)
        if (task->TryHandOver(ANotify, ASender)) return;
      // With PoolLimit 30 a pool of 30 still grows (30 <= 30) and one of 31 does not, so 31 tasks
      // is the ceiling.
      if (static_cast<int>(FPrimaryTasksPool.size()) <= FTimings.PoolLimit) {
        FPrimaryTasksPool.push_back(
            TPooledRunPrimaryThreadTask::Create(std::move(ANotify), ASender, FTimings.PooledIdleWaitMs));
        return;
      }
    }
    // Sleeps with the list lock released, so other threads can use the list and the pool
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.PoolBusySleepMs));
  }
}

void TRunningTasksManager::InvokeQueuedPrimaryThreadTask(TNotifyEvent ANotify, void* ASender) {
  FPrimaryThreadTaskQueue->InvokeAsync(ASender, std::move(ANotify));
}

void TRunningTasksManager::WaitForBackgroundTasks() {
  // By default 300 sleeps of 100 ms, about 30 seconds; after that it returns even if tasks are
  // still running.
  for (int sleeps = 0; TaskCount() != 0 && sleeps < FTimings.BackgroundWaitMaxSleeps; ++sleeps)
    PumpingSleep(FTimings.BackgroundWaitSleepMs);
}

void TRunningTasksManager::WaitForPrimaryThreadTasks() {
  FPrimaryThreadTaskQueue->PrimaryThreadWaitForTasks();
  for (;;) {
    std::unique_ptr<TPooledRunPrimaryThreadTask> task;
    {
      std::lock_guard<std::mutex> lock(FTaskListLock);
      if (FPrimaryTasksPool.empty()) return;
      // Once out of the pool the task can receive no more work, so what is pending now is the last
      // of it.
      task = std::move(FPrimaryTasksPool.front());
      FPrimaryTasksPool.erase(FPrimaryTasksPool.begin());
    }
    // Work handed over and not yet run runs here; the task's own call then finds nothing.
    if (task->HasPendingWork()) task->PrimaryThreadEventHandler();
    task.reset();  // stops its thread, pumping while it finishes a synchronised call
  }
}

void TRunningTasksManager::Shutdown() {
  std::lock_guard<std::mutex> lock(FShutdownLock);
  if (FShutDown) return;
  FShutDown = true;
  // Skipped on other threads, because it would run main-thread methods on the caller's thread.
  if (IsPrimaryThread()) WaitForPrimaryThreadTasks();
  WaitForBackgroundTasks();
  FPrimaryThreadTaskQueue.reset();
  std::vector<std::unique_ptr<TPooledRunPrimaryThreadTask>> pool;
  {
    std::lock_guard<std::mutex> listLock(FTaskListLock);
    // Background tasks may have refilled the pool during their wait. It is emptied outside the
    // lock, since destroying a task waits for its thread, whose method may need that lock.
    pool.swap(FPrimaryTasksPool);
  }
  pool.clear();
}

TOnTaskErrorMessage TRunningTasksManager::OnTaskError() const {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  // Returns a copy, so the handler runs without the lock and may itself replace the handler.
  return FOnTaskError;
}

void TRunningTasksManager::SetOnTaskError(TOnTaskErrorMessage AHandler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnTaskError = std::move(AHandler);
}

// ---- module

std::shared_ptr<TRunningTasksManager> GetOrCreateRunningTasksManager(bool ACreate) {
  std::lock_guard<std::mutex> lock(ModuleLock());
  auto& manager = ModuleManager();
  if (!manager && ACreate) manager = std::make_shared<TRunningTasksManager>(ModuleTimings());
  return manager;
}

std::shared_ptr<TRunningTasksManager> GetRunningTasksManager() {
  return GetOrCreateRunningTasksManager(true);
}

void SetRunningTasksManagerTimings(const TTaskTimings& ATimings) {
  std::lock_guard<std::mutex> lock(ModuleLock());
  ModuleTimings() = ATimings;
}

void InitializeThreadTools() {
  StartCriticalSectionWatcher();
}

void FinalizeThreadTools() {
  std::shared_ptr<TRunningTasksManager> manager;
  {
    std::lock_guard<std::mutex> lock(ModuleLock());
    // Taken out under the lock but shut down after it is released, because tasks finishing during
    // the waits may look up the manager and need the same lock.
    manager.swap(ModuleManager());
  }
  // Tasks still running hold the manager; they only drop their entry when they end.
  if (manager) manager->Shutdown();
  manager.reset();
  StopAndFreeCriticalSectionWatcher();
}
