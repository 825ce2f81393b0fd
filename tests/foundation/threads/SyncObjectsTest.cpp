/*
 * Checks the event and the critical section directly and through their shared interfaces. Waits of
 * zero length read an event's state without sleeping, and waits from a second thread show that a
 * set crosses threads. The hand-over test repeats a strict exchange of turns many times to catch a
 * lost wake.
 */
#include "foundation/threads/SyncObjects.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Event, ManualResetStaysSetAutoResetLetsOneThrough) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(1), TWaitResult::wrTimeout);

  TEvent automatic(false, true);
  // The event starts set. This wait uses the set up, so the next one times out.
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(static_cast<int>(TWaitResult::wrTimeout), 1);
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  TEvent event(false, false);
  std::thread setter([&] { event.SetEvent(); });
  // Either order works: if the setter runs first, the event stays set until this wait takes it.
  EXPECT_EQ(event.WaitFor(kWaitInfinite), TWaitResult::wrSignaled);
  setter.join();
}

// Sets and polls skip the event's mutex; a set that meets a waiter falling asleep must
// still wake it. Two threads hand the turn back and forth, each sleeping for it.
TEST(Event, HandOversBetweenSleepingThreadsLoseNoSet) {
  for (const bool manual : {false, true}) {
    TEvent ping(manual, false), pong(manual, false);
    constexpr int kRounds = 20000;
    std::atomic<int> missed{0};
    std::thread other([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (ping.WaitFor(10000) != TWaitResult::wrSignaled) ++missed;
        // The reset must come before the other event is set. Once the other side has its turn it
        // may set this one again, and a later reset would wipe out that new set.
        if (manual) ping.ResetEvent();
        pong.SetEvent();
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      ping.SetEvent();
      // A lost wake shows as a timeout of 10 s, which is counted instead of hanging the test.
      if (pong.WaitFor(10000) != TWaitResult::wrSignaled) ++missed;
      if (manual) pong.ResetEvent();
    }
    other.join();
    EXPECT_EQ(missed.load(), 0) << (manual ? "manual reset" : "auto reset");
  }
}

TEST(IEvent, WrapsAnUnnamedEventAndRefusesNames) {
  std::shared_ptr<IEvent> event = std::make_shared<TIEvent>(true, false);
  EXPECT_EQ(event->WaitFor(0), TWaitResult::wrTimeout);
  event->SetEvent();
  EXPECT_EQ(event->WaitFor(0), TWaitResult::wrSignaled);
  event->ResetEvent();
  EXPECT_EQ(event->WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_THROW(TIEvent(true, false, QStringLiteral("Named")), ENotSupported);
}

TEST(ICriticalSection, IsReentrantAndRemembersItsCreator) {
  std::shared_ptr<ICriticalSection> section = std::make_shared<TICriticalSection>();
  EXPECT_EQ(section->GetInstanceThreadId(), CurrentThreadId());
  section->Acquire();
  // Two acquires need two releases. If one hold were left, the Acquire on the other thread below
  // would block and the join would not return.
  section->Acquire();
  section->Release();
  section->Release();

  uint32_t otherId = 0;
  std::thread other([&] {
    otherId = CurrentThreadId();
    TICriticalSection mine;
    EXPECT_EQ(mine.GetInstanceThreadId(), otherId);
    section->Acquire();  // free again
    section->Release();
  });
  other.join();
  EXPECT_NE(otherId, CurrentThreadId());
}

}  // namespace
