// The watch that lets a job keep a folder's answer: it counts a change of where a
// watched name leads, and it holds no more watches than its bound.
#include "copyengine/fsroute/FolderWatch.h"
#include "tests/fixtures/BadFsMount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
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

// Every change of where a watched name leads is seen, also where the name passes a
// chain of links or the folder is held open when another is renamed over it.
TEST(FolderWatch, SeesEveryChangeOfWhereTheNameLeads) {
  struct TCase {
    const char* What;
    std::function<void(const QDir&)> Change;
  } cases[] = {
      {"the first link of the chain turned",
       [](const QDir& AHome) {
         ASSERT_TRUE(QFile::remove(AHome.filePath("way")));
         ASSERT_TRUE(QFile::link(AHome.filePath("other"), AHome.filePath("way")));
       }},
      {"the second link of the chain turned",
       [](const QDir& AHome) {
         ASSERT_TRUE(QFile::link(QStringLiteral("other"), AHome.filePath("next.new")));
         ASSERT_EQ(::rename(QFile::encodeName(AHome.filePath("next.new")).constData(),
                            QFile::encodeName(AHome.filePath("next")).constData()),
                   0);
       }},
      {"a folder the chain reaches renamed",
       [](const QDir& AHome) { ASSERT_TRUE(QDir().rename(AHome.filePath("real"), AHome.filePath("gone"))); }},
      {"the folder renamed over while held open",
       [](const QDir& AHome) {
         ASSERT_EQ(::rename(QFile::encodeName(AHome.filePath("empty")).constData(),
                            QFile::encodeName(AHome.filePath("real/in")).constData()),
                   0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QDir home(dir.path());
    // way -> next -> real, and the folder watched is way/in.
    ASSERT_TRUE(home.mkpath("real/in") && home.mkpath("other/in") && home.mkpath("empty"));
    ASSERT_TRUE(QFile::link(QStringLiteral("real"), home.filePath("next")));
    ASSERT_TRUE(QFile::link(home.filePath("next"), home.filePath("way")));
    TSFFolderWatch watch;
    ASSERT_TRUE(watch.Watch(home.filePath("way/in")));
    const int held = ::open(QFile::encodeName(home.filePath("real/in")).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    const std::uint64_t before = watch.Changes();
    c.Change(home);
    EXPECT_TRUE(SawAChangeSince(watch, before));
    ::close(held);
  }
}

// A folder not there cannot be watched; the caller then looks for itself.
TEST(FolderWatch, AFolderThatIsNotThereIsNotWatched) {
  QTemporaryDir home;
  TSFFolderWatch watch;
  EXPECT_FALSE(watch.Watch(home.filePath("missing")));
  EXPECT_FALSE(watch.Watch(QStringLiteral("relative/name")));
}

// A FUSE file system's daemon changes it where the kernel's watch cannot see, however
// the folder is reached: such a folder is not watched, and the caller looks for itself.
TEST(FolderWatch, AFolderOnAFuseFileSystemIsNotWatched) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file a.bin 16 seed=1\n");
  QTemporaryDir home;
  ASSERT_TRUE(QFile::link(fs.MountPoint(), home.filePath("link")));
  TSFFolderWatch watch;
  EXPECT_TRUE(watch.Watch(home.path()));
  EXPECT_FALSE(watch.Watch(fs.MountPoint()));
  EXPECT_FALSE(watch.Watch(home.filePath("link")));
}

}  // namespace
