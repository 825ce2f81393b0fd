/*
 * Moves one atomic word between clear, set and clear-with-sleepers, entering the kernel only to
 * sleep or to wake. A waiter marks the word before it sleeps, and a setter makes the wake call
 * only when its swap finds that mark. Spinning leaves no mark, so a set met only by spinners costs
 * no system call.
 */
#include "copyengine/platform/HandOverEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is the atomic itself");

std::uint32_t* Word(std::atomic<std::uint32_t>& AState) {
  return reinterpret_cast<std::uint32_t*>(&AState);
}

}  // namespace

void TSFHandOverEvent::SetEvent() {
  if (FState.exchange(kSet) == kClearWaited)
    ::syscall(SYS_futex, Word(FState), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void TSFHandOverEvent::ResetEvent() {
  // A word that says waiters may sleep on it keeps saying so.
  std::uint32_t set = kSet;
  // Storing kClear over kClearWaited would make the next SetEvent skip its wake and leave a
  // sleeper without a timeout asleep.
  FState.compare_exchange_strong(set, kClear);
}

TWaitResult TSFHandOverEvent::WaitFor(std::uint32_t ATimeoutMs) {
  if (FState.load() == kSet) return TWaitResult::wrSignaled;
  if (ATimeoutMs == 0) return TWaitResult::wrTimeout;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    std::uint32_t state = FState.load();
    if (state == kSet) return TWaitResult::wrSignaled;
    // A failed exchange, spurious or because a set came in, just reads the word again.
    if (state == kClear && !FState.compare_exchange_weak(state, kClearWaited)) continue;
    struct timespec left {};
    struct timespec* timeout = nullptr;
    if (ATimeoutMs != kWaitInfinite) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (ns <= 0) return FState.load() == kSet ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
      // The futex takes a relative time, so each round passes only what is left: 1500 ms gives 1 s
      // and 500000000 ns.
      left.tv_sec = static_cast<time_t>(ns / 1000000000);
      left.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &left;
    }
    // Returns at once when the word has changed since it was read: no set is missed.
    ::syscall(SYS_futex, Word(FState), FUTEX_WAIT_PRIVATE, kClearWaited, timeout, nullptr, 0);
  }
}

bool TSFHandOverEvent::SpinFor(std::uint32_t AMicroseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(AMicroseconds);
  for (;;) {
    // The clock is read once per 64 looks, so even a time of 0 gets a full batch.
    for (int i = 0; i < 64; ++i) {
      if (FState.load(std::memory_order_acquire) == kSet) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (Clock::now() >= deadline) return FState.load() == kSet;
  }
}
