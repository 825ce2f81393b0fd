// The drive cache over a fixture mount table, with volume queries that answer, fail
// or hang.
#include "app/shell/drives/DriveInfo.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/rtl/Exceptions.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Both the mount table and the sysfs tree come from test data, so the expected roots and types do
// not depend on the machine.
TVolumeInfo Fixture() {
  return TVolumeInfo(TMountTableGuard::DataPath(QStringLiteral("mountinfo-desktop")),
                     TMountTableGuard::DataPath(QStringLiteral("sysfs")));
}

// Lets a test hold one volume's query until it is released.
struct TGate {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Open = false;
  // Open stays true once set, so later waits pass at once.
  void Release() {
    std::lock_guard guard(Lock);
    Open = true;
    Wake.notify_all();
  }
  void Wait() {
    std::unique_lock lock(Lock);
    // The predicate covers spurious wakeups and a Release that came before the Wait.
    Wake.wait(lock, [this] { return Open; });
  }
};

TEST(SFDriveInfoTest, RootsComeFromTheMountTableWithoutPseudoFileSystems) {
  // Atomic, so that the callback may count from another thread.
  std::atomic<int> queries{0};
  TSFDriveInfo info(Fixture(), [&](const QString& root, QString& volume, QString& fileSystem) {
    ++queries;
    volume = QStringLiteral("Label of ") + root;
    fileSystem = QStringLiteral("fs");
  });
  QStringList roots;
  info.LoadLogicalDriveStrings(roots);
  EXPECT_EQ(roots.first(), QStringLiteral("/"));
  EXPECT_TRUE(roots.contains(QStringLiteral("/run/media/ann/USB STICK/")));
  for (const char* pseudo : {"/proc/", "/sys/", "/dev/", "/sys/fs/cgroup/", "/snap/core/123/"})
    EXPECT_FALSE(roots.contains(QLatin1String(pseudo))) << pseudo;

  // Roots are written with their trailing slash, the form in which the list returns them.
  struct Case {
    const char* Root;
    quint32 Type;
  } cases[] = {{"/", 3}, {"/run/media/ann/USB STICK/", 2}, {"/mnt/nfs/", 4}, {"/mnt/share/", 4},
               {"/mnt/cdrom/", 5}, {"/tmp/", 6}};
  for (const Case& c : cases) {
    QString volume, fileSystem;
    quint32 type = 0;
    info.LoadDriveDescription(QLatin1String(c.Root), volume, fileSystem, type);
    EXPECT_EQ(type, c.Type) << c.Root;
    EXPECT_EQ(volume, QStringLiteral("Label of ") + QLatin1String(c.Root));
  }
  // Six descriptions cost six queries, so listing the roots asked no volume, and without the cache
  // each description asks once.
  EXPECT_EQ(queries.load(), 6);
}

TEST(SFDriveInfoTest, TheCacheAnswersFromMemoryUntilItIsSwitchedOff) {
  std::atomic<int> queries{0};
  std::atomic<bool> failing{false};
  TSFDriveInfo info(Fixture(), [&](const QString&, QString& volume, QString& fileSystem) {
    ++queries;
    if (failing) throw Exception(QStringLiteral("no medium"));
    volume = QStringLiteral("V");
    fileSystem = QStringLiteral("F");
  });
  int progress = 0;
  info.EnableCache([&](TSFDriveInfo*) { ++progress; });
  EXPECT_GE(progress, 1);
  // The number depends on the fixture, so later checks compare with it instead of a fixed count.
  const int filled = queries;
  QStringList roots;
  info.LoadLogicalDriveStrings(roots);
  QString volume, fileSystem;
  quint32 type = 0;
  for (const QString& root : roots) info.LoadDriveDescription(root, volume, fileSystem, type);
  EXPECT_EQ(queries.load(), filled);
  // A path that is not a root is an error, not an empty description.
  EXPECT_THROW(info.LoadDriveDescription(QStringLiteral("/not/a/root/"), volume, fileSystem, type), Exception);

  // Off again: one request asks the system for that one root; a volume that cannot be
  // asked is still listed, with empty names and its type.
  info.DisableCache();
  // Set only now, so that the cache was filled by answering queries and the failure meets the
  // direct one.
  failing = true;
  info.LoadDriveDescription(QStringLiteral("/mnt/cdrom/"), volume, fileSystem, type);
  // The callback counts before it throws, so the failed query is the one added here.
  EXPECT_EQ(queries.load(), filled + 1);
  EXPECT_TRUE(volume.isEmpty());
  EXPECT_TRUE(fileSystem.isEmpty());
  EXPECT_EQ(type, 5u);
}

TEST(SFDriveInfoTest, AVolumeThatNeverAnswersDoesNotHoldTheCacheBeyondItsLimit) {
  // Shared and captured by value, because the stuck query can still be waiting on the gate after
  // the test's own reference is gone.
  auto gate = std::make_shared<TGate>();
  TSFDriveInfo info(Fixture(), [gate](const QString& root, QString& volume, QString&) {
    if (root == QLatin1String("/mnt/nfs/")) gate->Wait();
    volume = QStringLiteral("V");
  });
  // With a limit of 300 ms, the bound of 3000 ms below leaves tenfold slack for a slow machine,
  // yet still catches an endless wait.
  info.SetWaitLimitMs(300);
  QElapsedTimer timer;
  timer.start();
  int progress = 0;
  info.EnableCache([&](TSFDriveInfo*) { ++progress; });
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_GE(progress, 2);
  QString volume, fileSystem;
  quint32 type = 0;
  info.LoadDriveDescription(QStringLiteral("/"), volume, fileSystem, type);
  EXPECT_EQ(volume, QStringLiteral("V"));
  // The silent volume keeps its entry: its name is empty, but its type is still reported, as that
  // does not need the volume's answer.
  info.LoadDriveDescription(QStringLiteral("/mnt/nfs/"), volume, fileSystem, type);
  EXPECT_TRUE(volume.isEmpty());
  EXPECT_EQ(type, 4u);
  // The stuck query ends later and writes only into its own result.
  gate->Release();
}

}  // namespace
