#include "foundation/threads/SyncObjects.h"

#include "foundation/rtl/Exceptions.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

namespace {
// Waits on the condition until the predicate holds or the timeout passes; kWaitInfinite waits without limit.
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               Pred pred) {
  // A poll (timeout 0) never enters the kernel: the copy worker polls its events per block.
  if (pred()) return true;
  if (timeoutMs == 0) return false;
  if (timeoutMs == kWaitInfinite) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}
}  // namespace

TEvent::TEvent(bool AManualReset, bool AInitialState)
    : FManualReset(AManualReset), FSignaled(AInitialState) {}

bool TEvent::Take() {
  if (FManualReset) return FSignaled.load();
  bool expected = true;
  return FSignaled.compare_exchange_strong(expected, false);
}

TWaitResult TEvent::WaitFor(uint32_t ATimeoutMs) {
  if (Take()) return TWaitResult::wrSignaled;
  if (ATimeoutMs == 0) return TWaitResult::wrTimeout;
  std::unique_lock<std::mutex> lock(FMutex);
  ++FWaiters;
  const bool signaled = WaitUntil(FChanged, lock, ATimeoutMs, [this] { return Take(); });
  --FWaiters;
  return signaled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
}

void TEvent::SetEvent() {
  // Already set: whoever set it woke the sleepers then.
  if (FSignaled.exchange(true)) return;
  // Events that guard short sections are set far more often than anyone waits on them.
  if (FWaiters.load() == 0) return;
  // A waiter that counted itself looks at the state and falls asleep under the mutex:
  // taking it once puts this set before that look or after that fall.
  { std::lock_guard<std::mutex> lock(FMutex); }
  if (FManualReset)
    FChanged.notify_all();
  else
    FChanged.notify_one();
}

void TEvent::ResetEvent() {
  FSignaled.store(false);
}

TWaitResult WaitForBoth(TEvent& A, TEvent& B, uint32_t ATimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  auto left = [&]() -> uint32_t {
    if (ATimeoutMs == kWaitInfinite) return kWaitInfinite;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<uint32_t>(ms) : 0;
  };
  // Both are manual-reset, so zero waits only look. A re-check of A after B makes
  // "both at once" hold at the moment B was seen.
  for (;;) {
    if (A.WaitFor(left()) != TWaitResult::wrSignaled) return TWaitResult::wrTimeout;
    if (B.WaitFor(left()) != TWaitResult::wrSignaled) return TWaitResult::wrTimeout;
    if (A.WaitFor(0) == TWaitResult::wrSignaled) return TWaitResult::wrSignaled;
    if (left() == 0) return TWaitResult::wrTimeout;
  }
}

void TCriticalSection::Acquire() {
  FMutex.lock();
}
void TCriticalSection::Release() {
  FMutex.unlock();
}
bool TCriticalSection::TryEnter() {
  return FMutex.try_lock();
}

void TLoggingCriticalSection::Acquire() {
  TCriticalSection::Acquire();
}
void TLoggingCriticalSection::Release() {
  TCriticalSection::Release();
}
bool TLoggingCriticalSection::TryEnter() {
  return TCriticalSection::TryEnter();
}

TIEvent::TIEvent(bool AManualReset, bool AInitialState, const QString& AName) {
  if (!AName.isEmpty()) throw ENotSupported();
  FEvent = std::make_unique<TEvent>(AManualReset, AInitialState);
}

TWaitResult TIEvent::WaitFor(uint32_t ATimeoutMs) {
  return FEvent->WaitFor(ATimeoutMs);
}
void TIEvent::SetEvent() {
  FEvent->SetEvent();
}
void TIEvent::ResetEvent() {
  FEvent->ResetEvent();
}

TICriticalSection::TICriticalSection() : FInstanceThreadId(CurrentThreadId()) {}
void TICriticalSection::Acquire() {
  FLock.Acquire();
}
void TICriticalSection::Release() {
  FLock.Release();
}

std::unique_lock<std::mutex> SFLockBriefly(std::mutex& AMutex) {
  for (int i = 0; i < 100; ++i) {
    if (AMutex.try_lock()) return std::unique_lock<std::mutex>(AMutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(AMutex);
}
