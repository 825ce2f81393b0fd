#pragma once
// Runs work on the main thread (the thread of the QCoreApplication).
//
// Work is queued here and drained by a receiver object on the main thread that
// is woken with a posted Qt event, or by any main-thread wait that pumps the queue
// (waitPumping). A worker inside runSync therefore never deadlocks a main thread
// that is waiting for that worker, as long as the main thread waits through here.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

class MainThreadDispatcher {
 public:
  static MainThreadDispatcher& instance();

  bool isMainThread() const;
  // Queues the work for the main thread and returns at once. Exceptions of posted
  // work are logged, never passed on.
  void post(std::function<void()> AWork);
  // On the main thread runs the work at once; elsewhere queues it and waits for its
  // end. The work's exception is raised again in the caller.
  void runSync(const std::function<void()>& AWork);
  // Main thread only: runs everything queued so far; returns how many ran.
  int pump();
  // Waits until ADone() holds or the timeout (ms, negative = none) passes; on the
  // main thread it runs queued work while waiting. Returns ADone()'s last answer.
  bool waitPumping(const std::function<bool()>& ADone, int ATimeoutMs = -1);
  // Nudges waiters to look at their condition again.
  void wake();
  // Main thread, once the application object exists: makes the receiver of hand-over
  // events here. Made later by a posting worker, it is moved across threads inside Qt,
  // where ThreadSanitizer cannot see the hand-over to main-thread readers of the object.
  void attachReceiver();

  MainThreadDispatcher(const MainThreadDispatcher&) = delete;
  MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

 private:
  MainThreadDispatcher();
  ~MainThreadDispatcher();
  void ensureReceiver();
  bool takeOne(std::function<void()>& AWork);
  static void runLogged(const std::function<void()>& AWork);

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
  unsigned FWakeSerial = 0;
  bool FEventPosted = false;
  QObject* FReceiver = nullptr;
  const std::thread::id FCreatorThread;
};
