// The walk's watch on the GUI thread: a wait of over a second is a stall, named with
// the function that waited; work that keeps the thread busy as long is not.
#include "tests/walk/GuiThreadGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

// Outside any namespace and never inlined: the stack names it.
__attribute__((noinline)) void GuiThreadGuardTestWaitsOnPurpose(int AMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
  asm volatile("");
}

namespace {

void Serve(int AMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < AMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(GuiThreadGuard, AWaitOfMoreThanTheLimitIsAStallNamingWhereItWaited) {
  TGuiThreadGuard guard{std::chrono::milliseconds(1000)};
  guard.SetDuring(QStringLiteral("the wait"));
  Serve(200);
  GuiThreadGuardTestWaitsOnPurpose(1600);
  Serve(300);
  const std::vector<TGuiThreadGuard::TStall> stalls = guard.Finish();
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_GE(stalls[0].BlockedMs, 1000);
  EXPECT_EQ(stalls[0].During, QStringLiteral("the wait"));
  EXPECT_TRUE(stalls[0].Stack.contains(QLatin1String("GuiThreadGuardTestWaitsOnPurpose")))
      << stalls[0].Stack.toStdString();
}

TEST(GuiThreadGuard, ShortWaitsAndBusyWorkAreNoStall) {
  TGuiThreadGuard guard{std::chrono::milliseconds(1000)};
  for (int i = 0; i < 3; ++i) {
    GuiThreadGuardTestWaitsOnPurpose(400);
    Serve(50);
  }
  // As long as the stall above, but computing: the thread never waited.
  QElapsedTimer clock;
  clock.start();
  volatile unsigned sink = 0;
  while (clock.elapsed() < 1600) sink = sink + 1;
  Serve(200);
  EXPECT_TRUE(guard.Finish().empty());
}

}  // namespace
