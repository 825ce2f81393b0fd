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

TWaitResult TEvent::WaitFor(uint32_t ATimeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  ++FWaiters;
  const bool signaled = WaitUntil(FChanged, lock, ATimeoutMs, [this] { return FSignaled; });
  --FWaiters;
  if (!signaled) return TWaitResult::wrTimeout;
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

void TEvent::SetEvent() {
  bool waiters;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = true;
    waiters = FWaiters > 0;
  }
  // Events that guard short sections are set far more often than anyone waits on them.
  if (!waiters) return;
  if (FManualReset)
    FChanged.notify_all();
  else
    FChanged.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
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
