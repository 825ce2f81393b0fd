#include "copyengine/platform/HandOverEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(HandOverEvent, StaysSetUntilResetAndPollsWithoutWaiting) {
  TSFHandOverEvent event;
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(kWaitInfinite), TWaitResult::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(TSFHandOverEvent(true).WaitFor(0), TWaitResult::wrSignaled);
}

TEST(HandOverEvent, AWaitEndsAtItsTimeoutAndAfterwardsStillSeesASet) {
  TSFHandOverEvent event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.WaitFor(30), TWaitResult::wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A timed-out waiter leaves the word marked; the next set and reset still work.
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(HandOverEvent, ASpinSeesASetFromAnotherThreadAndEndsWithoutOne) {
  TSFHandOverEvent event;
  EXPECT_FALSE(event.SpinFor(50));
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_TRUE(event.SpinFor(5000000));
  setter.join();
  EXPECT_TRUE(event.SpinFor(0));
}

// Every waiter wakes on one set, and a long run of hand-overs back and forth loses
// none of them (a lost wake would hang the run until the bounded waits give up).
TEST(HandOverEvent, WakesEveryWaiterAndLosesNoHandOver) {
  TSFHandOverEvent event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (event.WaitFor(10000) == TWaitResult::wrSignaled) ++woken;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  event.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);

  TSFHandOverEvent in, out;
  constexpr int kRounds = 20000;
  std::atomic<int> failed{0};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (in.WaitFor(10000) != TWaitResult::wrSignaled) ++failed;
      in.ResetEvent();
      out.SetEvent();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    out.ResetEvent();
    in.SetEvent();
    if (out.WaitFor(10000) != TWaitResult::wrSignaled) ++failed;
  }
  worker.join();
  EXPECT_EQ(failed.load(), 0);
}

}  // namespace
