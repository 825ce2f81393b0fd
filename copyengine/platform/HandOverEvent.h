#pragma once
// A manual-reset event on one futex word, for the hand-over of files between a copy
// job and its worker. It behaves as TEvent does, but a set with nobody waiting and a
// poll of a set event never enter the kernel, and a wake is one call on each side:
// a condition variable costs about twice that per file, which tells on jobs of many
// small files.

#include "foundation/threads/SyncObjects.h"

#include <atomic>
#include <cstdint>

class TSFHandOverEvent {
 public:
  explicit TSFHandOverEvent(bool AInitialState = false) : FState(AInitialState ? kSet : kClear) {}
  TSFHandOverEvent(const TSFHandOverEvent&) = delete;
  TSFHandOverEvent& operator=(const TSFHandOverEvent&) = delete;

  // Any thread. Wakes every waiter.
  void SetEvent();
  void ResetEvent();
  // Waits until set or until the timeout (kWaitInfinite: none) passes; does not reset.
  TWaitResult WaitFor(std::uint32_t ATimeoutMs);
  // Watches the word for up to the given time without sleeping in the kernel: for a
  // set expected within microseconds, where falling asleep and being woken would cost
  // two calls and a switch of threads. True when it was set.
  bool SpinFor(std::uint32_t AMicroseconds);

 private:
  static constexpr std::uint32_t kClear = 0;
  static constexpr std::uint32_t kSet = 1;
  // Clear, and someone may be asleep on the word: a set must wake them.
  static constexpr std::uint32_t kClearWaited = 2;
  std::atomic<std::uint32_t> FState;
};
