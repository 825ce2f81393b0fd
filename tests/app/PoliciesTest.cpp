// The auto-exit ticks with the busy count, the error-box throttle and the wait frame's steps.
#include "app/mainwindow/AutoExit.h"
#include "app/startup/ErrorThrottle.h"
#include "app/startup/WaitFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using TAction = TSFAutoExit::TAction;

// These tests drive three small policies directly, passing the idle state, the clock value or the
// bar position as arguments, so no window, timer or sleep is needed. Each auto-exit tick returns
// an action and the object keeps the idle count between calls; the caller reports back, through
// the last argument, that the title is given up. The throttle relies on Shown and Closed being
// called in that order around a dialog.
TEST(AutoExit, GivesTheTitleBackOnTheThirdIdleTickAndQuitsOnTheFifth) {
  TSFAutoExit exit;
  bool stopped = false;
  std::vector<TAction> actions;
  for (int i = 0; i < 5; ++i) {
    const TAction a = exit.Tick(false, 0, false, stopped);
    if (a == TAction::GiveBackTitle) stopped = true;
    actions.push_back(a);
  }
  EXPECT_EQ(actions, (std::vector<TAction>{TAction::None, TAction::None, TAction::GiveBackTitle, TAction::None,
                                           TAction::Quit}));
}

TEST(AutoExit, NeverQuitsWhileBusyOrAModalIsOpen) {
  TSFAutoExit exit;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(exit.Tick(false, 1, false, false), TAction::None) << "busy";
  for (int i = 0; i < 20; ++i) EXPECT_NE(exit.Tick(false, 0, true, true), TAction::Quit) << "modal";
  // The count goes on under an open modal and only the quit is held back, so the first tick after
  // it closes quits at once.
  EXPECT_EQ(exit.Tick(false, 0, false, true), TAction::Quit);
}

TEST(AutoExit, WorkOrABusyTickStartsTheCountAgain) {
  TSFAutoExit exit;
  // Four idle ticks stop one short of the quit. Without the reset by the next call, the first tick
  // of the later loop would be the fifth and quit.
  for (int i = 0; i < 4; ++i) exit.Tick(false, 0, false, true);
  exit.Tick(true, 0, false, true);
  EXPECT_EQ(exit.IdleTicks(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(exit.Tick(false, 0, false, true), TAction::None);
  exit.Tick(false, 2, false, true);
  EXPECT_EQ(exit.IdleTicks(), 0);
}

TEST(AutoExit, TheBusyCountFollowsItsGuards) {
  TSFBusyCount busy;
  {
    TSFBusyCount::TGuard a(busy);
    TSFBusyCount::TGuard b(busy);
    EXPECT_EQ(busy.Value(), 2);
  }
  EXPECT_EQ(busy.Value(), 0);
}

TEST(ErrorThrottle, ShowsOnlyAfterMoreThanTwoWholeSeconds) {
  TSFErrorThrottle throttle;
  ASSERT_TRUE(throttle.ShouldShow(10'000));
  throttle.Shown(10'000);
  throttle.Closed();
  EXPECT_FALSE(throttle.ShouldShow(12'900)) << "2.9 s: traced only, the mark stays";
  EXPECT_TRUE(throttle.ShouldShow(13'000));
}

TEST(ErrorThrottle, OnlyTracesWhileItsDialogIsOpen) {
  TSFErrorThrottle throttle;
  throttle.Shown(0);
  EXPECT_FALSE(throttle.ShouldShow(60'000));
  throttle.Closed();
  EXPECT_TRUE(throttle.ShouldShow(60'000));
}

TEST(WaitFrame, StepsByTenThenFiveThenOne) {
  std::vector<int> positions;
  int p = 0;
  for (int i = 0; i < 40; ++i) positions.push_back(p = SFWaitStep(p));
  const std::vector<int> head{10, 20, 30, 40, 50, 55, 60, 65, 70, 75, 76, 77};
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 12), head);
  EXPECT_EQ(positions.back(), 100);
  // Five steps of ten reach 50, five of five reach 75 at index 9, and 24 single steps reach 99 at
  // index 33.
  EXPECT_EQ(positions[33], 99);
  EXPECT_EQ(positions[34], 100);
  EXPECT_EQ(SFWaitStep(100), 100);
}

}  // namespace
