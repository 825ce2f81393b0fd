#pragma once
// How often a long loop over names runs its progress (and with it the cancel): every
// few hundred items, and at least every 50 ms while items come slowly, so a medium that
// answers each name late never holds a cancel for a whole batch. One clock read per item.

#include <chrono>
#include <cstdint>

class TProgressPace {
 public:
  // Loops that need no clock (work in memory only) count with this alone.
  static constexpr std::uint64_t kItemsPerProgress = 256;
  // The longest a progress waits behind the work it shows.
  static constexpr std::chrono::milliseconds kMostBetween{50};

  // True when the item just done is one the progress should run after.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (++FItems % kItemsPerProgress != 0 && now - FLast < kMostBetween) return false;
    FLast = now;
    return true;
  }

 private:
  std::uint64_t FItems = 0;
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};
