#pragma once
// Background tasks, main-thread tasks and the process-wide manager that tracks them.
//
// A task method is a notification: a callable taking one opaque sender pointer.
// Main-thread work goes through MainThreadDispatcher; every wait this unit makes on
// the main thread pumps the dispatcher, so a worker inside a synchronised call can
// never deadlock it. Nothing escapes a thread: exceptions that end a thread are logged.

#include "foundation/threads/SyncObjects.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class Exception;
class TRunningTasksManager;

using TNotifyEvent = std::function<void(void* ASender)>;
using TOnTaskErrorMessage = std::function<void(const Exception& AError)>;

// Marks the calling thread as working for a job nobody watches (started silently or by
// a script): nothing it calls may wait for an answer from the user. The mark is per
// thread and nests; a TThread started by a marked thread is marked too.
class TUnattendedScope {
 public:
  // Inherit: marked when AOn or when an enclosing scope is (work done for that job).
  // Own: marked exactly when AOn, whatever encloses it: a command that arrives while
  // another runs has its own caller, who may be a person even when the other is a script.
  enum class TNesting { Inherit, Own };
  explicit TUnattendedScope(bool AOn = true, TNesting ANesting = TNesting::Inherit);
  ~TUnattendedScope();
  TUnattendedScope(const TUnattendedScope&) = delete;
  TUnattendedScope& operator=(const TUnattendedScope&) = delete;
  static bool Active();

 private:
  bool FPrevious;
};

// The thread class underneath the tasks: Execute runs on a new thread once Start is
// called (never from a constructor, so derived parts exist). A derived class whose
// Execute uses its own members must stop the thread in its own destructor.
class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  // Waits for the thread's end; on the main thread it pumps queued main-thread work meanwhile.
  void WaitFor();

 protected:
  virtual void Execute() = 0;
  // The object deletes itself when its thread ends; set before Start.
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
  // Runs the method on the main thread and waits for it; its exception is raised here.
  static void Synchronize(const std::function<void()>& AMethod);

 private:
  static void Entry(TThread* ASelf, bool AFreeOnTerminate, bool AUnattended);

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FFreeOnTerminate = false;
};

// Runs one method once on a new thread that frees itself; the task is listed in the
// manager while it runs. The creator gets nothing back: the task may already be gone.
class TRunBackgroundTask : public TThread {
 public:
  static void Create(TNotifyEvent AEvent, void* ASender);
  // Keeps AKeepInterface alive until the task is destroyed.
  static void Create(std::shared_ptr<void> AKeepInterface, TNotifyEvent AEvent, void* ASender);
  ~TRunBackgroundTask() override;

  void* Sender() const { return FSender; }
  const std::shared_ptr<void>& KeepInterace() const { return FKeepInterface; }

 protected:
  TRunBackgroundTask() = default;
  virtual void CommmonCreate(TNotifyEvent AEvent, void* ASender);
  void Execute() override;
  // Runs the method by the error rule: an Exception goes to the manager's OnTaskError
  // when one is set, anything else (or without a handler) is raised again.
  void RunEvent(const TNotifyEvent& AEvent);

  void* FSender = nullptr;
  TNotifyEvent FEvent;
  std::shared_ptr<void> FKeepInterface;
  std::shared_ptr<TRunningTasksManager> FManager;  // set when listed
};

// Runs its method on the main thread from a thread of its own, which waits for it.
class TRunPrimaryThreadTask : public TRunBackgroundTask {
 public:
  static void Create(TNotifyEvent AEvent, void* ASender);

 protected:
  TRunPrimaryThreadTask() = default;
  void CommmonCreate(TNotifyEvent AEvent, void* ASender) override;
  void Execute() override;
  virtual void PrimaryThreadEventHandler();
};

// A reusable main-thread task of the manager's pool. Work is handed over through a
// mutex-guarded slot; the pool signal is set from hand-over until the task has run it.
class TPooledRunPrimaryThreadTask : public TRunPrimaryThreadTask {
 public:
  ~TPooledRunPrimaryThreadTask() override;
  // Gives the task its first method and starts it; it is busy until it has run it.
  static std::unique_ptr<TPooledRunPrimaryThreadTask> Create(TNotifyEvent AEvent, void* ASender,
                                                             uint32_t AIdleWaitMs);
  // Hands the method over when the task is idle; false when it is busy.
  bool TryHandOver(TNotifyEvent AEvent, void* ASender);
  // True while work is handed over and not yet run.
  bool HasPendingWork();
  void PrimaryThreadEventHandler() override;

 protected:
  void CommmonCreate(TNotifyEvent AEvent, void* ASender) override;
  void Execute() override;

 private:
  TPooledRunPrimaryThreadTask() = default;

  std::mutex FSlot;  // guards FEvent, FSender and the pool signal's transitions
  TEvent FPoolSignal{true, false};
  uint32_t FIdleWaitMs = 30000;
};

// A thread that runs OnRepeatingTask once per InvokeAsync, several requests made
// before it wakes are each served.
class TRepeatingTaskThread : public TThread {
 public:
  // Makes and starts the thread.
  static std::unique_ptr<TRepeatingTaskThread> Create(TNotifyEvent AOnRepeatingTask,
                                                      uint32_t AWaitSliceMs = 30000);
  ~TRepeatingTaskThread() override;

  void InvokeAsync();
  TNotifyEvent OnRepeatingTask() const { return FOnRepeatingTask; }

 protected:
  TRepeatingTaskThread(TNotifyEvent AOnRepeatingTask, uint32_t AWaitSliceMs);
  void Execute() override;
  // Stops the thread: called by the most derived destructor.
  void StopThread();

  TEvent FSignal{false, false};
  TEvent FStopped{true, true};
  TNotifyEvent FOnRepeatingTask;
  std::atomic<int32_t> FRepeatCount{0};
  const uint32_t FWaitSliceMs;
};

// Queued main-thread calls, run one per synchronised call in the order they came.
class TPrimaryThreadTaskQueue : public TRepeatingTaskThread {
 public:
  explicit TPrimaryThreadTaskQueue(uint32_t AWaitSliceMs = 30000);  // starts the thread
  ~TPrimaryThreadTaskQueue() override;

  void InvokeAsync(void* ASender, TNotifyEvent AEvent);
  void RepeatingTaskHandler(void* ASender);
  void RepeatingTaskHandlerPrimaryThread();
  // Runs everything queued on the calling thread.
  void PrimaryThreadWaitForTasks();

 private:
  std::mutex FLock;
  std::deque<std::pair<void*, TNotifyEvent>> FTaskQueue;
};

// The timings of the manager and its tasks; tests shorten them.
struct TTaskTimings {
  uint32_t PooledIdleWaitMs = 30000;  // an idle pooled task wakes this often
  uint32_t QueueWaitSliceMs = 30000;  // the queue thread looks at its terminated flag this often
  int PoolLimit = 30;                 // the pool grows while it holds this many tasks or fewer
  uint32_t PoolBusySleepMs = 100;     // a hand-over to a full, busy pool retries this often
  uint32_t BackgroundWaitSleepMs = 100;
  int BackgroundWaitMaxSleeps = 300;  // the bound of WaitForBackgroundTasks
};

class TRunningTasksManager {
 public:
  explicit TRunningTasksManager(const TTaskTimings& ATimings = TTaskTimings());
  ~TRunningTasksManager();
  TRunningTasksManager(const TRunningTasksManager&) = delete;
  TRunningTasksManager& operator=(const TRunningTasksManager&) = delete;

  void AddTask(TRunBackgroundTask* ATask);
  void RemoveTask(TRunBackgroundTask* ATask);
  int TaskCount() const;
  int PoolCount() const;

  // On the main thread: calls the method at once (sender nil → the manager).
  // Elsewhere: hands it to an idle pooled task, grows the pool, or waits for one.
  void InvokePooledPrimaryThreadTask(TNotifyEvent ANotify, void* ASender);
  void InvokeQueuedPrimaryThreadTask(TNotifyEvent ANotify, void* ASender);
  bool IsPrimaryThread() const;
  uint32_t PrimaryThreadId() const { return FPrimaryThreadId; }

  // Bounded wait (PoolBusySleepMs × BackgroundWaitMaxSleeps) for the task list to empty.
  void WaitForBackgroundTasks();
  // Main thread: runs queued and handed-over work here and frees the pool.
  void WaitForPrimaryThreadTasks();
  // The manager's end: both waits, then the queue thread and the pool go. Idempotent.
  void Shutdown();

  TOnTaskErrorMessage OnTaskError() const;
  void SetOnTaskError(TOnTaskErrorMessage AHandler);
  const TTaskTimings& Timings() const { return FTimings; }

 private:
  const TTaskTimings FTimings;
  mutable std::mutex FTaskListLock;  // guards the task list and the pool
  std::vector<TRunBackgroundTask*> FTaskList;
  std::vector<std::unique_ptr<TPooledRunPrimaryThreadTask>> FPrimaryTasksPool;
  mutable std::mutex FHandlerLock;
  TOnTaskErrorMessage FOnTaskError;
  const uint32_t FPrimaryThreadId;
  std::unique_ptr<TPrimaryThreadTaskQueue> FPrimaryThreadTaskQueue;
  std::mutex FShutdownLock;
  bool FShutDown = false;
};

// The process-wide manager; made on first use (on the main thread, by start-up).
// With ACreate false, null when none exists.
std::shared_ptr<TRunningTasksManager> GetOrCreateRunningTasksManager(bool ACreate);
std::shared_ptr<TRunningTasksManager> GetRunningTasksManager();
// Timings for the manager made next.
void SetRunningTasksManagerTimings(const TTaskTimings& ATimings);

// Start-up of the unit: starts the lock watcher.
void InitializeThreadTools();
// End of the unit: shuts the manager down (its waits) and stops the lock watcher.
void FinalizeThreadTools();
