// Kernel hints for the next sources: which entries are hinted when, and what a hint
// opens.
#include "copyengine/platform/SourceFile.h"
#include "copyengine/prefetch/SFKernelReadHints.h"
#include "tests/fixtures/BadFsMount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(KernelReadHints, HintsEachFileOnceAFewEntriesAheadUntilStopped) {
  QStringList hinted;
  TSFKernelReadHints hints([&](const QString& APath) {
    hinted.append(APath);
    return std::int64_t{0};
  });
  constexpr int kAhead = TSFKernelReadHints::kFilesAhead;
  constexpr int kCount = 2 * kAhead + 4;
  // Entry 3 is a folder, entry 5 a file the worker will not read.
  const auto sourceOf = [](int AIndex) {
    return AIndex == 3 || AIndex == 5 ? QString() : QStringLiteral("f%1").arg(AIndex);
  };
  const auto range = [](int AFrom, int ATo, std::initializer_list<int> ALeftOut = {}) {
    QStringList names;
    for (int i = AFrom; i <= ATo; ++i)
      if (std::find(ALeftOut.begin(), ALeftOut.end(), i) == ALeftOut.end())
        names.append(QStringLiteral("f%1").arg(i));
    return names;
  };

  hints.HintAfter(0, kCount, sourceOf);
  EXPECT_EQ(hinted, range(1, kAhead, {3, 5}));
  hinted.clear();
  hints.HintAfter(1, kCount, sourceOf);  // one more entry comes into reach
  EXPECT_EQ(hinted, range(kAhead + 1, kAhead + 1));
  hinted.clear();
  hints.HintAfter(1, kCount, sourceOf);  // the same file tried again: nothing new
  EXPECT_TRUE(hinted.isEmpty());
  hints.HintAfter(kCount - 5, kCount, sourceOf);  // none the worker has passed, none past the last
  EXPECT_EQ(hinted, range(kCount - 4, kCount - 1));

  hinted.clear();
  hints.Restart();  // a new pass hints again
  hints.HintAfter(0, kCount, sourceOf);
  EXPECT_EQ(hinted.size(), kAhead - 2);
  hinted.clear();
  hints.Stop();
  hints.Restart();
  hints.HintAfter(0, kCount, sourceOf);
  EXPECT_TRUE(hinted.isEmpty()) << "no hints once a file did not read well";
}

TEST(KernelReadHints, OnlyRegularFilesAreHintedAndNothingWaits) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("file.bin");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100000, 'x'));
  }
  const QString empty = dir.filePath("empty.bin");
  QFile(empty).open(QIODevice::WriteOnly);
  const QString link = dir.filePath("link.bin");
  ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString Path;
    bool Regular;
  } cases[] = {{file, true},  {empty, true},       {link, false},
               {fifo, false}, {dir.path(), false}, {dir.filePath("missing"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    EXPECT_EQ(TSFKernelReadHints::HintFile(c.Path), c.Regular);
  }
  std::int64_t size = -1;
  EXPECT_TRUE(TSFKernelReadHints::OpenRegular(file, &size).Valid());
  EXPECT_EQ(size, 100000);
}

// The hints reach far ahead for small files and no further in bytes than for big ones:
// the disk is never asked for more at a time than sixteen big files' starts.
TEST(KernelReadHints, ReachIsBoundedByTheBytesAskedForAndByEntries) {
  constexpr std::int64_t MiB = 1 << 20;
  constexpr int kAhead = TSFKernelReadHints::kFilesAhead;
  constexpr int kCount = 4 * kAhead;
  const struct {
    const char* Name;
    std::int64_t BytesPerFile;
    int Reach;          // entries hinted from the first
    int ReachAfterOne;  // once the worker has passed one more
  } cases[] = {
      {"files whose start is hinted whole", TSFKernelReadHints::kHintBytes, 16, 17},
      {"files of 3 MiB", 3 * MiB, 21, 22},
      {"small files", 32 * 1024, kAhead, kAhead + 1},
      {"files nothing was asked for (damaged, empty)", 0, kAhead, kAhead + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int hinted = 0;
    TSFKernelReadHints hints([&](const QString&) {
      ++hinted;
      return c.BytesPerFile;
    });
    const auto sourceOf = [](int AIndex) { return QStringLiteral("f%1").arg(AIndex); };
    hints.HintAfter(0, kCount, sourceOf);
    EXPECT_EQ(hinted, c.Reach);
    EXPECT_EQ(hints.HintedUpTo(), c.Reach);
    hints.HintAfter(1, kCount, sourceOf);
    EXPECT_EQ(hinted, c.ReachAfterOne);
    hints.HintAfter(1, kCount, sourceOf);
    EXPECT_EQ(hinted, c.ReachAfterOne) << "nothing new without progress";
  }
}

int OpenDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A job's own hints ask each file system once whether its page cache may be trusted: each
// file gets the answer of the file system it lies on. They ask only for what it holds.
TEST(KernelReadHints, EachFileTakesTheVerdictOfTheFileSystemItLiesOn) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file fuse0.bin 65536 seed=3\nfile fuse1.bin 8388608 seed=4\n");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString& AName, qsizetype ASize) {
    QFile f(dir.filePath(AName));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(ASize, 'x'));
    return dir.filePath(AName);
  };
  const QString small = write("small.bin", 100000), big = write("big.bin", 6 << 20),
                empty = write("empty.bin", 0);
  const QString link = dir.filePath("link.bin");
  ASSERT_EQ(::symlink(QFile::encodeName(small).constData(), QFile::encodeName(link).constData()), 0);
  const QString fifo = dir.filePath("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The temporary folder may itself lie on a file system whose cache is not trusted.
  const UniqueFd folder(::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.Valid());
  const bool local = SourceFile::PageCacheSafeFor(folder.Get());
  const struct {
    QString Path;
    bool Opens;
    bool Safe;
    std::int64_t Hinted;
  } cases[] = {
      {small, true, local, local ? 100000 : 0},
      {fs.Path("fuse0.bin"), true, false, 0},  // the same job reads the FUSE medium past the cache
      {big, true, local, local ? TSFKernelReadHints::kHintBytes : 0},
      {fs.Path("fuse1.bin"), true, false, 0},
      {empty, true, local, 0},
      {link, false, false, 0},
      {fifo, false, false, 0},
      {dir.path(), false, false, 0},
      {dir.filePath("missing"), false, false, 0},
  };
  const int before = OpenDescriptors();
  TSFKernelReadHints hints;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Path.toStdString());
      bool safe = false;
      std::int64_t hinted = -1;
      const UniqueFd fd = hints.OpenAndHint(c.Path, &safe, &hinted);
      EXPECT_EQ(fd.Valid(), c.Opens);
      EXPECT_EQ(hinted, c.Hinted);
      if (!fd.Valid()) continue;
      EXPECT_EQ(safe, c.Safe);
      EXPECT_EQ(safe, SourceFile::PageCacheSafeFor(fd.Get()));
    }
  }
  // The answers are held by a file of each file system, until the pass lets go of them.
  EXPECT_EQ(OpenDescriptors(), before + 2);
  hints.ForgetDevices();
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
