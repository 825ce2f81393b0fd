// The memory the read-ahead counts on, from meminfo and cgroup v2 limits laid out
// in a temporary folder.
#include "copyengine/prefetch/SFPrefetchMemory.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Checks how SFReadMemoryStatus combines kernel memory figures with cgroup room. The fixture fakes
// both trees in a temporary folder whose roots are passed in, so results don't depend on the host;
// the last test uses the default roots instead. Files must be written before each call, and
// rewriting one between calls changes the next answer.
constexpr std::int64_t MiB = 1024 * 1024;

struct MemoryFixture : ::testing::Test {
  QTemporaryDir Dir;
  QString Proc() const { return Dir.path() + "/proc"; }
  QString Cgroup() const { return Dir.path() + "/cgroup"; }
  // Creates the parent folders first, since ofstream makes none. The stream is a temporary, so the
  // text is flushed and closed on return, and a second call replaces the old content.
  void Write(const QString& APath, const std::string& AText) {
    QDir().mkpath(APath.left(APath.lastIndexOf('/')));
    std::ofstream(APath.toStdString()) << AText;
  }
  void MemInfo(std::int64_t ATotalKb, std::int64_t AAvailableKb) {
    // MemFree differs from MemAvailable, so reading the wrong field would show up in the result.
    Write(Proc() + "/meminfo", "MemTotal:       " + std::to_string(ATotalKb) +
                                   " kB\nMemFree:          1000 kB\nMemAvailable:   " +
                                   std::to_string(AAvailableKb) + " kB\nBuffers:  5 kB\n");
  }
};

TEST_F(MemoryFixture, AvailableMemoryWithoutLimits) {
  MemInfo(8 * 1024 * 1024, 6 * 1024 * 1024);
  Write(Proc() + "/self/cgroup", "0::/user.slice/app.scope\n");
  // "max" means no limit in cgroup v2; the app.scope level has no files at all, which must not cap
  // or fail either.
  Write(Cgroup() + "/user.slice/memory.max", "max\n");
  const auto status = SFReadMemoryStatus(Proc(), Cgroup());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Total, 8 * 1024 * MiB);
  EXPECT_EQ(status->Available, 6 * 1024 * MiB);
}

TEST_F(MemoryFixture, TightestCgroupLimitCaps) {
  MemInfo(8 * 1024 * 1024, 6 * 1024 * 1024);
  Write(Proc() + "/self/cgroup", "0::/ci/job\n");
  Write(Cgroup() + "/ci/memory.max", std::to_string(1024 * MiB) + "\n");
  Write(Cgroup() + "/ci/memory.current", std::to_string(900 * MiB) + "\n");
  Write(Cgroup() + "/ci/job/memory.max", std::to_string(512 * MiB) + "\n");
  Write(Cgroup() + "/ci/job/memory.current", std::to_string(312 * MiB) + "\n");
  const auto status = SFReadMemoryStatus(Proc(), Cgroup());
  ASSERT_TRUE(status);
  // Room is limit minus usage: 1024 - 900 = 124 MiB for /ci, 512 - 312 = 200 for the job, 6144
  // from meminfo.
  EXPECT_EQ(status->Available, 124 * MiB);  // the parent has less room than the job
  EXPECT_EQ(status->Total, 8 * 1024 * MiB);

  Write(Cgroup() + "/ci/memory.current", std::to_string(2048 * MiB) + "\n");  // over its limit
  // 1024 - 2048 would be negative, so the room stops at zero.
  EXPECT_EQ(SFReadMemoryStatus(Proc(), Cgroup())->Available, 0);
}

TEST_F(MemoryFixture, MissingOrDamagedFiles) {
  EXPECT_FALSE(SFReadMemoryStatus(Proc(), Cgroup()));  // no meminfo
  Write(Proc() + "/meminfo", "MemTotal: lots kB\nMemAvailable: 5 kB\n");
  EXPECT_FALSE(SFReadMemoryStatus(Proc(), Cgroup()));
  Write(Proc() + "/meminfo", "MemTotal: 100 kB\nMemFree: 40 kB\n");  // old kernels
  ASSERT_TRUE(SFReadMemoryStatus(Proc(), Cgroup()));
  // Without MemAvailable, MemFree stands in; the absent self/cgroup is no failure.
  EXPECT_EQ(SFReadMemoryStatus(Proc(), Cgroup())->Available, 40 * 1024);
  // A group name that would leave the tree is not followed.
  MemInfo(1000, 800);
  Write(Proc() + "/self/cgroup", "0::/../../etc\n");
  EXPECT_EQ(SFReadMemoryStatus(Proc(), Cgroup())->Available, 800 * 1024);
}

TEST(PrefetchMemory, ThisMachineAnswers) {
  const auto status = SFReadMemoryStatus();
  ASSERT_TRUE(status);
  EXPECT_GT(status->Total, 0);
  EXPECT_LE(status->Available, status->Total);
}

}  // namespace
