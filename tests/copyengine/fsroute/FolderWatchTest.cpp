// The watch that lets a job keep a folder's answer: it counts a change of where a
// watched name leads, and it holds no more watches than its bound.
#include "copyengine/fsroute/FolderWatch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

bool SawAChangeSince(const TSFFolderWatch& AWatch, std::uint64_t ABefore) {
  for (int i = 0; i < 500 && AWatch.Changes() == ABefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return AWatch.Changes() != ABefore;
}

// Past its bound of watches the watch starts over, which counts as a change (every
// decision is taken again), and it still sees what happens to a folder watched after.
TEST(FolderWatch, PastItsBoundItStartsOverAndStillSeesAChange) {
  QTemporaryDir home;
  TSFFolderWatch watch;
  const std::uint64_t before = watch.Changes();
  for (int i = 0; i < 4200; ++i) {
    const QString folder = home.filePath(QStringLiteral("d%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(watch.Watch(folder)) << i;
  }
  EXPECT_TRUE(SawAChangeSince(watch, before)) << "starting over counts";

  // The watches dropped on starting over report their end as well; let them pass.
  std::uint64_t settled = watch.Changes();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (watch.Changes() == settled) break;
    settled = watch.Changes();
  }
  const QString last = home.filePath("d4199");
  ASSERT_TRUE(QDir().rename(last, home.filePath("moved")));
  EXPECT_TRUE(SawAChangeSince(watch, settled));
}

// A folder not there cannot be watched; the caller then looks for itself.
TEST(FolderWatch, AFolderThatIsNotThereIsNotWatched) {
  QTemporaryDir home;
  TSFFolderWatch watch;
  EXPECT_FALSE(watch.Watch(home.filePath("missing")));
  EXPECT_FALSE(watch.Watch(QStringLiteral("relative/name")));
}

}  // namespace
