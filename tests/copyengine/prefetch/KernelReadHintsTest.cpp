// Kernel hints for the next sources: which entries are hinted when, and what a hint
// opens.
#include "copyengine/prefetch/SFKernelReadHints.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(KernelReadHints, HintsEachFileOnceAFewEntriesAheadUntilStopped) {
  QStringList hinted;
  TSFKernelReadHints hints([&](const QString& APath) { hinted.append(APath); });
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

}  // namespace
