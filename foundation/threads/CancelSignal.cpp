/*
 * Lets one thread cut short the work or the pause of another through a flag and a condition
 * variable. A thread-local pointer names the signal of the running thread, and the free functions
 * consult it.
 */
#include "foundation/threads/CancelSignal.h"

#include "foundation/rtl/Exceptions.h"

#include <thread>

namespace {
thread_local TCancelSignal* tCurrent = nullptr;

[[noreturn]] void RaiseCancelled() {
  throw EUserAbort(QStringLiteral("The transfer was cancelled"));
}
}  // namespace

void TCancelSignal::Cancel() {
  {
    // Set under the lock so that it cannot fall between a sleeper's check and its wait, where the
    // wake-up would be missed.
    std::lock_guard guard(FLock);
    FCancelled.store(true);
  }
  FWake.notify_all();
}

bool TCancelSignal::Sleep(std::chrono::milliseconds ATime) {
  std::unique_lock guard(FLock);
  return !FWake.wait_for(guard, ATime, [this] { return FCancelled.load(); });
}

// Scopes nest: the destructor puts the previous signal back.
TCancelSignal::TScope::TScope(TCancelSignal& ASignal) : FPrevious(tCurrent) {
  tCurrent = &ASignal;
}

TCancelSignal::TScope::~TScope() {
  tCurrent = FPrevious;
}

TCancelSignal* TCancelSignal::OfThisThread() {
  return tCurrent;
}

bool ThisThreadCancelled() {
  return tCurrent && tCurrent->Cancelled();
}

void CheckThisThreadNotCancelled() {
  if (ThisThreadCancelled()) RaiseCancelled();
}

void SleepUnlessCancelled(std::chrono::milliseconds ATime) {
  if (!tCurrent) {
    std::this_thread::sleep_for(ATime);
    return;
  }
  if (!tCurrent->Sleep(ATime)) RaiseCancelled();
}
