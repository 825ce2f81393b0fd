#include "foundation/threads/ProgressPace.h"

#include <gtest/gtest.h>

#include <thread>

// Both bounds are reached: the 256th item is due however fast items come, and an item
// that comes after a pause longer than 50 ms is due however few came before it.
TEST(ProgressPace, DueAtTheCountOfItemsAndAfterAPauseOfItsTime) {
  TProgressPace pace;
  for (int i = 1; i < 256; ++i) pace.Due();
  EXPECT_TRUE(pace.Due());

  TProgressPace slow;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(slow.Due());
}
