#pragma once
// The cancel of the work a thread does for someone else: a copy worker's file, which the
// window cancels or skips from another thread. The thread that does the work installs
// its signal (TScope); code deep below it (a network transfer, a retry pause) asks the
// signal of its own thread, so a cancel reaches a wait that no caller could interrupt.
// A thread with no signal installed is never cancelled this way.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <atomic>

class TCancelSignal {
 public:
  TCancelSignal() = default;
  TCancelSignal(const TCancelSignal&) = delete;
  TCancelSignal& operator=(const TCancelSignal&) = delete;

  // Any thread: the work in progress ends; every Sleep returns at once.
  void Cancel();
  // The next piece of work starts uncancelled.
  void Reset() { FCancelled.store(false); }
  bool Cancelled() const { return FCancelled.load(); }
  // Waits the time unless cancelled before or during it; false when cancelled.
  bool Sleep(std::chrono::milliseconds ATime);

  // Installs a signal as its thread's for the scope's life.
  class TScope {
   public:
    explicit TScope(TCancelSignal& ASignal);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TCancelSignal* FPrevious;
  };
  // The calling thread's signal; null when none is installed.
  static TCancelSignal* OfThisThread();

 private:
  std::atomic<bool> FCancelled{false};
  std::mutex FLock;
  std::condition_variable FWake;
};

// The calling thread's work was cancelled.
bool ThisThreadCancelled();
// Raises EUserAbort when the calling thread's work was cancelled.
void CheckThisThreadNotCancelled();
// Waits the time on the calling thread's signal; EUserAbort when cancelled before or during it.
void SleepUnlessCancelled(std::chrono::milliseconds ATime);
