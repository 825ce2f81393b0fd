// The order in which the job hands its files to the worker, and what a cancel, a
// failing file, the last file and an empty job do to that order: nothing after a
// cancel is touched, a failing file is done with (tried again, skipped) before the
// next file is opened, and a job ends whatever its last file did.
#include "tests/copyengine/job/CopyJobSupport.h"

#include "foundation/platform/OSError.h"

#include <QFileInfo>

#include <cerrno>

namespace {

// Sources open through here; every open is logged in order, and a hook may act on it
// (on the worker thread) before the open goes on.
struct TOpenLog {
  std::mutex Lock;
  QStringList Opened;
  std::atomic<TSFCopyJob*> Job{nullptr};
  std::function<void(const QString& APath, int ANth, TSFCopyJob& AJob)> OnOpen;

  QStringList Snapshot() {
    std::lock_guard<std::mutex> lock(Lock);
    return Opened;
  }
};

class TLoggingReader : public TSFFileSourceReader {
 public:
  explicit TLoggingReader(TOpenLog& ALog) : FLog(ALog) {}
  void Open(const QString& APath) override {
    int nth;
    {
      std::lock_guard<std::mutex> lock(FLog.Lock);
      FLog.Opened.append(APath);
      nth = int(FLog.Opened.count(APath));
    }
    if (FLog.OnOpen) FLog.OnOpen(APath, nth, *FLog.Job.load());
    TSFFileSourceReader::Open(APath);
  }

 private:
  TOpenLog& FLog;
};

class CopyJobFileOrderTest : public CopyJobTestBase {
 protected:
  void SetUp() override {
    CopyJobTestBase::SetUp();
    TSFBehaviour::SetUsePrefetch(false);
    FOwner.Configure = [this](TRecordingView& v) {
      v.OnShowFiles = [this](TSFCopyJob& AJob) { FLog.Job = &AJob; };
    };
  }

  TSFCopyJobOptions LoggingOptions() {
    TSFCopyJobOptions options;
    options.WorkerFactory = [this](TEvent* APaused) {
      ++FWorkersMade;
      return std::make_unique<TCopyFileThread>(APaused, TCopyFileThreadSettings{64, 0}, nullptr, [this] {
        return std::unique_ptr<ISFSourceReader>(new TLoggingReader(FLog));
      });
    };
    return options;
  }

  TOpenLog FLog;
  std::atomic<int> FWorkersMade{0};
};

TEST_F(CopyJobFileOrderTest, ACancelLeavesEveryFileAfterItUntouched) {
  for (int i = 0; i < 12; ++i) Write(QStringLiteral("s/f%1.bin").arg(i), QByteArray(5000, char('a' + i)));
  constexpr int kCancelAt = 4;
  FLog.OnOpen = [this](const QString&, int, TSFCopyJob& AJob) {
    if (FLog.Snapshot().size() == kCancelAt) AJob.CancelCopy();
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000, LoggingOptions()));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 0);
  const QStringList opened = FLog.Snapshot();
  EXPECT_EQ(opened.size(), kCancelAt) << "no source is opened after the cancel";
  for (int i = 0; i < 12; ++i) {
    const QString source = Path(QStringLiteral("s/f%1.bin").arg(i));
    if (!opened.contains(source)) {
      EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("d/s/f%1.bin").arg(i)))) << source.toStdString();
    }
  }
}

// A source that fails to open, among good ones: it is done with before the next file
// is opened, also when it is tried again, and the files after it are still copied.
TEST_F(CopyJobFileOrderTest, AFailingFileIsDoneWithBeforeTheFilesAfterIt) {
  struct TCase {
    const char* Name;
    bool TryAgain;
    int OpensBeforeNext;
  };
  const TCase cases[] = {{"given up at once", false, 1}, {"tried again until skipped", true, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FOwner.Outcome = {};
    FOwner.Ended = false;
    FLog.Opened.clear();
    TSFBehaviour::SetDoNotSkipUnaccesibleFiles(c.TryAgain);
    const QString root = QStringLiteral("case%1").arg(c.TryAgain);
    for (int i = 0; i < 6; ++i) Write(root + QStringLiteral("/s/f%1.bin").arg(i), QByteArray(3000, char('a' + i)));
    const QString bad = Path(root + "/s/f2.bin");
    FLog.OnOpen = [&bad, &c](const QString& APath, int ANth, TSFCopyJob& AJob) {
      if (APath != bad) return;
      if (ANth >= c.OpensBeforeNext) AJob.SkipCurrent();
      throw ELastWin32Error(EIO);
    };
    ASSERT_TRUE(Run({"Source=" + Path(root + "/s"), "Target=" + Path(root + "/d"), "ReplaceAction=1"}, 30000,
                    LoggingOptions()));
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
    EXPECT_EQ(FOwner.Outcome.ResultBegun, 1);
    const QStringList opened = FLog.Snapshot();
    const int first = int(opened.indexOf(bad));
    ASSERT_GE(first, 0);
    int run = 0;
    while (first + run < opened.size() && opened[first + run] == bad) ++run;
    EXPECT_EQ(run, c.OpensBeforeNext) << opened.join('\n').toStdString();
    for (int i = 0; i < 6; ++i) {
      if (i == 2) continue;
      EXPECT_EQ(Read(Path(root + QStringLiteral("/d/s/f%1.bin").arg(i))), QByteArray(3000, char('a' + i)));
    }
    EXPECT_EQ(FOwner.Outcome.Summary.NotCopied, 1);
  }
  TSFBehaviour::SetDoNotSkipUnaccesibleFiles(false);
}

TEST_F(CopyJobFileOrderTest, AJobWhoseLastFileFailsStillEndsWithItsResult) {
  Write("s/a.bin", "a");
  Write("s/z.bin", "z");
  // Whichever comes last in the job fails, every time it is opened.
  QString last;
  FLog.OnOpen = [this, &last](const QString& APath, int, TSFCopyJob&) {
    if (last.isEmpty() && FLog.Snapshot().size() == 2) last = APath;
    if (APath == last) throw ELastWin32Error(EIO);
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000, LoggingOptions()));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 1);
  EXPECT_TRUE(FOwner.Outcome.CopyComplete);
  EXPECT_EQ(FOwner.Outcome.Summary.Full, 1);
  EXPECT_EQ(FOwner.Outcome.Summary.NotCopied, 1);
}

// Files follow each other on the worker without a hand-over; a failing one among
// them stops that run, and every file after it is still moved, each source deleted
// only once its own copy is done.
TEST_F(CopyJobFileOrderTest, AMoveOfManyFilesWithAFailingOneMovesAllTheOthers) {
  constexpr int kCount = 30;
  for (int i = 0; i < kCount; ++i)
    Write(QStringLiteral("s/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), QByteArray(2000 + i, char('a' + i % 26)));
  // A target already there rules out the move by renaming: the files are copied.
  Write("d/s/f00.bin", "old");
  const QString bad = Path("s/f13.bin");
  FLog.OnOpen = [&bad](const QString& APath, int, TSFCopyJob&) {
    if (APath == bad) throw ELastWin32Error(EIO);
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "MoveContents=1", "ReplaceAction=3"}, 30000,
                  LoggingOptions()));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.Summary.Full, kCount - 1);
  EXPECT_EQ(FOwner.Outcome.Summary.NotCopied, 1);
  for (int i = 0; i < kCount; ++i) {
    const QString name = QStringLiteral("s/f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
    SCOPED_TRACE(name.toStdString());
    if (Path(name) == bad) {
      EXPECT_EQ(Read(Path(name)), QByteArray(2000 + i, char('a' + i % 26))) << "the failed file's source stays";
      continue;
    }
    EXPECT_EQ(Read(Path("d/" + name)), QByteArray(2000 + i, char('a' + i % 26)));
    EXPECT_FALSE(QFileInfo::exists(Path(name)));
  }
  // Each source was opened once: nothing handed over twice.
  EXPECT_EQ(FLog.Snapshot().size(), kCount);
}

TEST_F(CopyJobFileOrderTest, AnEmptyJobEndsWithoutAWorker) {
  QDir().mkpath(Path("s/empty"));
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000, LoggingOptions()));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 1);
  EXPECT_TRUE(FOwner.Outcome.CopyComplete);
  EXPECT_TRUE(QFileInfo(Path("d/s/empty")).isDir());
  EXPECT_EQ(FWorkersMade.load(), 0);
  EXPECT_TRUE(FLog.Snapshot().isEmpty());
}

}  // namespace
