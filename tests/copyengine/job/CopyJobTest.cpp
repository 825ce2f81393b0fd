// Whole copy jobs, run headless through the controller: the phases in order, moves by
// renaming, existing targets, cancel, vanishing sources, errors and the end-of-job event.
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include "copyengine/job/SFWindows.h"
#include "copyengine/prefetch/SFPrefetchManager.h"
#include "foundation/platform/NamedObjects.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

class CopyJobTest : public CopyJobTestBase {};

// A browse pane that refreshes when a copy into its folder has ended.
class TCopyEndListener : public ISFCopyCompleteSubscriber {
 public:
  TCopyEndListener() { SFWindows()->AddCopyEndSubscriber(this); }
  ~TCopyEndListener() override {
    if (TSFWindows* windows = SFWindows()) windows->RemoveCopyEndSubscriber(this);
  }
  void OnCopyComplete(const QString& ATargetFolder) override { Folders.append(ATargetFolder); }
  QStringList Folders;
};

TEST_F(CopyJobTest, CopiesAFolderTreeInPhaseOrderAndClosesAtTheEnd) {
  TCopyEndListener listener;
  Write("src/tree/a.bin", QByteArray(300000, 'a'));
  Write("src/tree/sub/b.bin", "bee");
  Write("src/tree/sub/deeper/c.bin", "");
  QDir().mkpath(Path("src/tree/empty"));
  ASSERT_TRUE(Run({"Source=" + Path("src/tree"), "Target=" + Path("dst"), "ReplaceAction=1"}));

  const TJobOutcome& o = FOwner.Outcome;
  EXPECT_TRUE(o.Errors.isEmpty()) << o.Errors.join('\n').toStdString();
  EXPECT_EQ(Read(Path("dst/tree/a.bin")), QByteArray(300000, 'a'));
  EXPECT_EQ(Read(Path("dst/tree/sub/b.bin")), "bee");
  EXPECT_EQ(Read(Path("dst/tree/sub/deeper/c.bin")), "");
  EXPECT_TRUE(QFileInfo(Path("dst/tree/empty")).isDir());
  // Shown first, files listed after the walk, closed after the result.
  ASSERT_GE(o.Log.size(), 3);
  EXPECT_EQ(o.Log.first(), "show");
  EXPECT_LT(o.Log.indexOf("show"), o.Log.indexOf("files"));
  EXPECT_EQ(o.Log.last(), "close");
  EXPECT_EQ(o.ResultBegun, 1);
  EXPECT_TRUE(o.CopyComplete);
  EXPECT_TRUE(o.Asked.isEmpty());
  EXPECT_EQ(listener.Folders, QStringList{Path("dst")});
}

TEST_F(CopyJobTest, MoveOnOneDeviceIsDoneByRenamingWithoutACopyPass) {
  TCopyEndListener listener;
  Write("src/m/one.txt", "1");
  Write("src/m/in/two.txt", "22");
  QDir().mkpath(Path("dst"));
  struct stat before {};
  ASSERT_EQ(::stat(PathCodec::Encode(Path("src/m/one.txt")).constData(), &before), 0);
  ASSERT_TRUE(Run({"Source=" + Path("src/m"), "Target=" + Path("dst"), "MoveContents=1", "ReplaceAction=1"}));

  const TJobOutcome& o = FOwner.Outcome;
  EXPECT_TRUE(o.Errors.isEmpty());
  struct stat after {};
  ASSERT_EQ(::stat(PathCodec::Encode(Path("dst/m/one.txt")).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "moved by renaming, not copied";
  EXPECT_EQ(Read(Path("dst/m/in/two.txt")), "22");
  EXPECT_FALSE(QFileInfo::exists(Path("src/m")));
  EXPECT_EQ(o.ResultBegun, 0) << "no copy pass, no result dialog";
  EXPECT_TRUE(o.CopyComplete);
  EXPECT_EQ(listener.Folders, QStringList{Path("dst")});
}

TEST_F(CopyJobTest, MoveWithAnExistingTargetCopiesWhatCannotBeRenamedAndRemovesEmptySources) {
  Write("src/m/keep.txt", "new");
  Write("src/m/fresh.txt", "fresh");
  Write("dst/m/keep.txt", "old");
  // Replace-all: the existing target rules renaming out, so the job copies and deletes.
  ASSERT_TRUE(Run({"Source=" + Path("src/m"), "Target=" + Path("dst"), "MoveContents=1", "ReplaceAction=3"}));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(Path("dst/m/keep.txt")), "new");
  EXPECT_EQ(Read(Path("dst/m/fresh.txt")), "fresh");
  EXPECT_FALSE(QFileInfo::exists(Path("src/m/keep.txt")));
  EXPECT_FALSE(QFileInfo::exists(Path("src/m"))) << "the emptied source folder is removed";
}

TEST_F(CopyJobTest, ExistingTargetsFollowTheReplaceAction) {
  struct TCase {
    const char* Action;
    QByteArray Expected;
  };
  for (const TCase& c : {TCase{"2", "old!"}, TCase{"3", "new"}, TCase{"5", "old!new"}}) {
    SCOPED_TRACE(c.Action);
    FOwner.Ended = false;
    FOwner.Outcome = {};
    Write("s/f.txt", "new");
    Write("d/f.txt", "old!");
    ASSERT_TRUE(Run({"Source=" + Path("s/f.txt"), "Target=" + Path("d"), QStringLiteral("ReplaceAction=") + c.Action}));
    EXPECT_EQ(Read(Path("d/f.txt")), c.Expected);
  }
}

TEST_F(CopyJobTest, ReplaceActionZeroAsksAndARefusalEndsTheJobQuietly) {
  Write("s/f.txt", "new");
  Write("d/f.txt", "old");
  FOwner.Configure = [](TRecordingView& v) { v.Query.Answer.reset(); };
  ASSERT_TRUE(Run({"Source=" + Path("s/f.txt"), "Target=" + Path("d"), "ReplaceAction=0"}));
  EXPECT_EQ(FOwner.Outcome.Asked, QStringList{Path("s/f.txt")});
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << "a refusal is a cancel, not an error";
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 0);
  EXPECT_EQ(Read(Path("d/f.txt")), "old");
}

TEST_F(CopyJobTest, CancelEndsTheJobWithoutResultAndSetsTheEndEvent) {
  for (int i = 0; i < 20; ++i) Write(QStringLiteral("s/f%1.bin").arg(i), QByteArray(1000, 'x'));
  const QString flag = QStringLiteral("sf-test-end-%1").arg(::getpid());
  TNamedEvent waiter = TNamedEvent::Create(flag, true, false);
  FOwner.Configure = [](TRecordingView& v) {
    v.OnShowFiles = [](TSFCopyJob& AJob) {
      // Paused at the first file, then cancelled from the window.
      AJob.SetPaused(true);
      AJob.CancelCopy();
    };
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1", "FlagToNotifyAtEnd=" + flag}));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 0);
  EXPECT_FALSE(FOwner.Outcome.Log.contains("close"));
  EXPECT_FALSE(QFileInfo::exists(Path("d/s/f19.bin")));
  EXPECT_TRUE(waiter.WaitFor(0));
}

TEST_F(CopyJobTest, ClosingTheWindowDuringTheWalkEndsTheJobQuietly) {
  for (int i = 0; i < 200; ++i) Write(QStringLiteral("s/d%1/f.txt").arg(i), "x");
  const QString flag = QStringLiteral("sf-test-walk-%1").arg(::getpid());
  TNamedEvent waiter = TNamedEvent::Create(flag, true, false);
  FOwner.Configure = [](TRecordingView& v) { v.OnShowWindow = [](TSFCopyJob& AJob) { AJob.SetClosed(); }; };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1", "FlagToNotifyAtEnd=" + flag}));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 0);
  EXPECT_FALSE(QFileInfo::exists(Path("d/s/d0/f.txt")));
  EXPECT_TRUE(waiter.WaitFor(0));
}

TEST_F(CopyJobTest, TheWalkDoesNotWaitForWhatTheWindowDoesAfterItIsShown) {
  for (int i = 0; i < 50; ++i) Write(QStringLiteral("s/d%1/f.txt").arg(i), "x");
  // The walk's last step asks for the folders' rules: from then on the walk is over.
  auto walked = std::make_shared<std::atomic<bool>>(false);
  TSFCopyJobOptions options;
  options.SpecialPaths = [walked](const QString&, const QString&) {
    walked->store(true);
    return IEffectiveSpecialPathInfoPtr();
  };
  // A shown window lays itself out afterwards on the main thread; here that takes the
  // main thread until the walk is over (bounded).
  bool walkedWhileBusy = false;
  FOwner.Configure = [&](TRecordingView& v) {
    v.PumpsEvents = true;
    v.OnShowWindow = [&](TSFCopyJob&) {
      MainThreadDispatcher::instance().post([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!walked->load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        walkedWhileBusy = walked->load();
      });
    };
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 60000, std::move(options)));
  EXPECT_TRUE(walkedWhileBusy);
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
  // Shown before the files were listed in it, and closed last.
  EXPECT_EQ(FOwner.Outcome.Log.first(), "show");
  EXPECT_LT(FOwner.Outcome.Log.indexOf("show"), FOwner.Outcome.Log.indexOf("files"));
  EXPECT_EQ(FOwner.Outcome.Log.last(), "close");
  EXPECT_EQ(Read(Path("d/s/d49/f.txt")), "x");
}

// The real window runs the event loop inside the job's main-thread steps. With the
// main thread busy when the job starts, the job's thread must still not get ahead of
// its window: shown before its files are listed, and before it goes.
TEST_F(CopyJobTest, AWindowThatRunsTheEventLoopIsShownBeforeAnythingElseOfTheJob) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing source" : "three files");
    for (int i = 0; i < 3; ++i) Write(QStringLiteral("s/f%1.txt").arg(i), "x");
    FOwner.Ended = false;
    FOwner.Outcome = {};
    FOwner.Configure = [](TRecordingView& v) {
      v.PumpsEvents = true;
      v.OnWindowAsked = [] {
        MainThreadDispatcher::instance().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
      };
    };
    ASSERT_TRUE(Run({"Source=" + Path(missing ? "nope" : "s"), "Target=" + Path("d"), "ReplaceAction=1"}));
    const QStringList& log = FOwner.Outcome.Log;
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "show") << log.join(' ').toStdString();
    if (!missing) EXPECT_LT(log.indexOf("show"), log.indexOf("files")) << log.join(' ').toStdString();
  }
}

// Quick files share their news: the window names a file that takes long while it is
// copied, with its own gauge, not only when the pass is over.
TEST_F(CopyJobTest, AFileThatTakesLongIsNamedWhileItIsCopiedAfterManyQuickOnes) {
  SF_REQUIRE_FUSE();
  // Rounds of quick files, each ended by one whose first read fails only after a
  // while (the next reads well); the last such file waits 4 s.
  constexpr int kRounds = 8;
  std::string config;
  // Copied in name order: "r0q100" ... "r0q159", "r0z.bin", "r1q100" ...
  for (int round = 0; round < kRounds; ++round) {
    const std::string r = "r" + std::to_string(round);
    for (int i = 100; i < 160; ++i)
      config += "file " + r + "q" + std::to_string(i) + " 16 seed=" + std::to_string(round * 1000 + i) + "\n";
    config += "file " + r + "z.bin 4096 seed=9\nrule " + r + "z.bin 0 4096 errno=EIO delay=" +
              (round + 1 == kRounds ? "4000" : "400") + " heal=1\n";
  }
  BadFsMount fs(config);
  TSFBehaviour::SetAttemptCount(3);
  // Each slow read is the worker's own: read ahead, a slow file could be done before
  // the worker reaches it.
  TSFBehaviour::SetUsePrefetch(false);
  using TClock = std::chrono::steady_clock;
  const QString last = QStringLiteral("/r%1z.bin").arg(kRounds - 1);
  QMap<QString, int> gaugeWhenNamed;
  std::optional<TClock::time_point> lastNamedAt;
  QString lastLabel;
  FOwner.Configure = [&](TRecordingView& v) {
    v.OnViewChanged = [&](const TProgressViewState& AState) {
      const QString& label = AState.LabelCurrentCopy;
      for (int round = 0; round < kRounds; ++round) {
        const QString slow = QStringLiteral("/r%1z.bin").arg(round);
        if (label.contains(slow) && !gaugeWhenNamed.contains(slow)) gaugeWhenNamed[slow] = AState.CurrentGauge;
      }
      if (!lastNamedAt && label.contains(last)) lastNamedAt = TClock::now();
      if (!label.isEmpty()) lastLabel = label;
    };
  };
  ASSERT_TRUE(Run({"Source=" + fs.MountPoint(), "Target=" + Path("d"), "ReplaceAction=1"}, 120000));
  const TClock::time_point closedAt = TClock::now();
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
  ASSERT_TRUE(lastNamedAt.has_value()) << "the slowest file was never named";
  // Named within a pace of its start, long before its 4 s read came back.
  EXPECT_GT(closedAt - *lastNamedAt, std::chrono::seconds(2));
  // Each slow file's gauge starts from 0, not from where the quick file before it ended.
  EXPECT_EQ(gaugeWhenNamed.size(), kRounds);
  for (auto it = gaugeWhenNamed.cbegin(); it != gaugeWhenNamed.cend(); ++it)
    EXPECT_EQ(it.value(), 0) << it.key().toStdString();
  EXPECT_EQ(FOwner.Outcome.Summary.Files, kRounds * 61 + 1) << "its files and the file system's control file";
  EXPECT_EQ(Read(Path("d/" + QFileInfo(fs.MountPoint()).fileName() + "/r7q159")), BadFsMount::Content(7159, 0, 16));
  // The repair of the slow files comes last: the window ends on one of them.
  EXPECT_TRUE(lastLabel.contains(QStringLiteral("z.bin"))) << lastLabel.toStdString();
}

// A pass that copies no file (only folders) names no file: no label with empty names.
TEST_F(CopyJobTest, APassOfFoldersOnlyNamesNoFile) {
  ASSERT_TRUE(QDir().mkpath(Path("s/a/b")));
  QStringList labels;
  FOwner.Configure = [&](TRecordingView& v) {
    v.OnViewChanged = [&](const TProgressViewState& AState) {
      if (labels.value(labels.size() - 1) != AState.LabelCurrentCopy) labels.append(AState.LabelCurrentCopy);
    };
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000));
  EXPECT_TRUE(QDir(Path("d/s/a/b")).exists());
  for (const QString& label : labels) EXPECT_FALSE(label.startsWith(QStringLiteral("Copying"))) << label.toStdString();
}

TEST_F(CopyJobTest, AVanishedSourceNeverHangsTheJob) {
  Write("s/a.txt", "a");
  Write("s/gone.txt", "g");
  Write("s/z.txt", "z");
  FOwner.Configure = [this](TRecordingView& v) {
    v.OnShowFiles = [this](TSFCopyJob&) { QFile::remove(Path("s/gone.txt")); };
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(Path("d/s/a.txt")), "a");
  EXPECT_EQ(Read(Path("d/s/z.txt")), "z");
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 1);
}

TEST_F(CopyJobTest, AnUnexpectedErrorIsReportedOnceAfterTheWindowIsGone) {
  Write("s/sub/a.txt", "a");
  const QString flag = QStringLiteral("sf-test-err-%1").arg(::getpid());
  TNamedEvent waiter = TNamedEvent::Create(flag, true, false);
  TSFCopyJobOptions options;
  options.WorkerFactory = [](TEvent*) -> std::unique_ptr<TCopyFileThread> {
    throw Exception(QStringLiteral("no worker"));
  };
  ASSERT_TRUE(
      Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1", "FlagToNotifyAtEnd=" + flag},
          60000, std::move(options)));
  EXPECT_EQ(FOwner.Outcome.Errors.size(), 1);
  EXPECT_TRUE(FOwner.Outcome.ViewGoneBeforeError);
  EXPECT_TRUE(waiter.WaitFor(0));
}

TEST_F(CopyJobTest, ABadCommandIsReportedAndStillSetsTheEndEvent) {
  const QString flag = QStringLiteral("sf-test-bad-%1").arg(::getpid());
  TNamedEvent waiter = TNamedEvent::Create(flag, true, false);
  ASSERT_TRUE(Run({"Source=relative/path", "Target=" + Path("d"), "FlagToNotifyAtEnd=" + flag}));
  EXPECT_FALSE(FOwner.Outcome.ViewMade);
  EXPECT_EQ(FOwner.Outcome.Errors.size(), 1);
  EXPECT_TRUE(waiter.WaitFor(0));
}

}  // namespace

namespace {

class CopyJobRetryTest : public CopyJobTestBase {};

TEST_F(CopyJobRetryTest, FoldersOnlyMakeTheTargetFoldersAndCountNothing) {
  QDir().mkpath(Path("s/a/b"));
  QDir().mkpath(Path("s/c"));
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_TRUE(QFileInfo(Path("d/s/a/b")).isDir());
  EXPECT_TRUE(QFileInfo(Path("d/s/c")).isDir());
}

TEST_F(CopyJobRetryTest, AnUnreadableSourceIsTriedAgainUntilSkippedWhenAsked) {
  TSFBehaviour::SetDoNotSkipUnaccesibleFiles(true);
  TSFBehaviour::SetUsePrefetch(false);
  Write("s/a.txt", "a");
  Write("s/gone.txt", "g");
  Write("s/z.txt", "z");
  std::thread presser;
  FOwner.Configure = [this, &presser](TRecordingView& v) {
    v.OnShowFiles = [this, &presser](TSFCopyJob& AJob) {
      QFile::remove(Path("s/gone.txt"));
      presser = std::thread([&AJob] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        MainThreadDispatcher::instance().post([&AJob] { AJob.SkipCurrent(); });
      });
    };
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000));
  if (presser.joinable()) presser.join();
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(Path("d/s/z.txt")), "z") << "the job went on after the skip";
  EXPECT_FALSE(QFileInfo::exists(Path("d/s/gone.txt")));
}

TEST_F(CopyJobRetryTest, KeepingAwakeWithoutABusIsANoOp) {
  // Bounded whether or not a system bus answers here.
  auto awake = SFCreateKeepAwake(QStringLiteral("test"));
  EXPECT_NE(awake, nullptr);
}

}  // namespace

namespace {

// A reader that brings the worker thread down with something no handler expects.
class TThreadKillingReader : public TSFFileSourceReader {
 public:
  void Open(const QString&) override { throw 42; }
};

class CopyJobWorkerTest : public CopyJobTestBase {};

TEST_F(CopyJobWorkerTest, AWorkerThreadThatDiesDoesNotHangTheJob) {
  TSFBehaviour::SetUsePrefetch(false);
  Write("s/a.txt", "a");
  Write("s/b.txt", "b");
  TSFCopyJobOptions options;
  options.WorkerFactory = [](TEvent* APaused) {
    return std::make_unique<TCopyFileThread>(APaused, TCopyFileThreadSettings{64, 0}, nullptr, [] {
      return std::unique_ptr<ISFSourceReader>(new TThreadKillingReader);
    });
  };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000, options));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 1) << "both files end as not copied, and the job ends";
}

}  // namespace

namespace {

class TSlowFolderRule : public IEffectiveSpecialPathInfo {
 public:
  bool GetFlushCacheOnEachWrite() const override { return true; }
  bool GetLimitMaximumSpeed() const override { return true; }
  int GetMaximumSpeedKBytes() const override { return 2147483647; }
};

class CopyJobRuleTest : public CopyJobTestBase {};

TEST_F(CopyJobRuleTest, ASpecialPathRuleSetsTheSpeedLimitTheWindowShows) {
  Write("s/a.txt", "a");
  TSFCopyJobOptions options;
  options.SpecialPaths = [](const QString&, const QString&) { return std::make_shared<TSlowFolderRule>(); };
  ASSERT_TRUE(Run({"Source=" + Path("s"), "Target=" + Path("d"), "ReplaceAction=1"}, 30000, options));
  EXPECT_TRUE(FOwner.Outcome.Log.contains("speed 1 10000")) << FOwner.Outcome.Log.join(',').toStdString();
  EXPECT_EQ(Read(Path("d/s/a.txt")), "a");
}

}  // namespace

namespace {

// The real read-ahead, with the end of the first file's read-ahead held back until
// the copy worker has moved several files on: the chain then lags behind the worker.
// Each block the worker asks for takes a while, so a file the chain begins in time is
// not reached by the worker meanwhile.
class TLaggingReadAhead : public ISFPrefetchManager {
 public:
  explicit TLaggingReadAhead(std::function<bool()> AWorkerIsAhead, bool ASingleDisk = false)
      : FInner(TSFPrefetchManager::Create(Options(ASingleDisk))), FWorkerIsAhead(std::move(AWorkerIsAhead)) {}
  void Stop() override { FInner->Stop(); }
  void PrefetchFileBegin(const QString& ASource, const QString& ATarget, int AChunkSize,
                         TSFOnFilePrefetchComplete AOnComplete) override {
    bool first = false;
    {
      std::lock_guard lock(FLock);
      first = Begun.isEmpty();
      Begun.append(QFileInfo(ASource).fileName());
      if (QFileInfo::exists(ATarget)) Reached.append(QFileInfo(ASource).fileName());
    }
    if (first) {
      AOnComplete = [done = std::move(AOnComplete), ahead = FWorkerIsAhead](const QString& AName) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ahead() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done(AName);
      };
    }
    FInner->PrefetchFileBegin(ASource, ATarget, AChunkSize, std::move(AOnComplete));
  }
  void PrefetchFileCancel(const QString& ASource) override {
    ++Asks;
    FInner->PrefetchFileCancel(ASource);
  }
  bool ReadBlockOfThePrefetchedFile(const QString& ASource, std::int64_t APosition, int ABlockSize, void* ABuffer,
                                    std::uint32_t& AGot, const std::function<bool()>& AAborted) override {
    ++Asks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FInner->ReadBlockOfThePrefetchedFile(ASource, APosition, ABlockSize, ABuffer, AGot, AAborted);
  }
  bool ReleaseHeldBlock(const QString& ASource, std::int64_t APosition, int ABlockSize,
                        const std::function<bool()>& AAborted) override {
    ++Asks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FInner->ReleaseHeldBlock(ASource, APosition, ABlockSize, AAborted);
  }
  void NoFilesMore() override { FInner->NoFilesMore(); }
  void HaveFilesMore() override { FInner->HaveFilesMore(); }
  bool IsSingleDiskPair(const QString& ASource, const QString& ATarget) override {
    return FInner->IsSingleDiskPair(ASource, ATarget);
  }
  std::int64_t GetMemoryUsagePercent() override { return FInner->GetMemoryUsagePercent(); }
  std::int64_t GetMemoryUsage() override { return FInner->GetMemoryUsage(); }
  int GetFileCount() override { return FInner->GetFileCount(); }
  bool GetPaused() override { return FInner->GetPaused(); }
  void SetPaused(bool AValue) override { FInner->SetPaused(AValue); }
  TNamedMREWSync& GetLock() override { return FInner->GetLock(); }

  QStringList BegunFiles() {
    std::lock_guard lock(FLock);
    return Begun;
  }
  // Calls that ask for a file's read-ahead: its blocks, or its end.
  std::atomic<int> Asks{0};
  // Files begun when the worker had already made their target.
  QStringList ReachedFiles() {
    std::lock_guard lock(FLock);
    return Reached;
  }

 private:
  // Kept to one strategy wherever the test folder lies.
  static TSFPrefetchManagerOptions Options(bool ASingleDisk) {
    TSFPrefetchManagerOptions options;
    options.IsSingleDisk = [ASingleDisk](const QString&, const QString&) { return ASingleDisk; };
    return options;
  }

  std::shared_ptr<TSFPrefetchManager> FInner;
  std::function<bool()> FWorkerIsAhead;
  std::mutex FLock;
  QStringList Begun, Reached;
};

class CopyJobReadAheadTest : public CopyJobTestBase {};

// While the files read well, read-ahead stands back for what the hints ask the kernel
// for whole: on one disk every file, on two the files no bigger than a hint. The worker
// then asks it nothing for them.
TEST_F(CopyJobReadAheadTest, ReadAheadStandsBackForWhatTheHintsReadWhole) {
  TSFBehaviour::SetUsePrefetch(true);
  const std::int64_t hint = TSFKernelReadHints::kHintBytes;
  const struct {
    const char* Name;
    std::int64_t Size;
  } files[] = {{"a.bin", 70000}, {"b.bin", hint}, {"c.bin", hint + 1}, {"d.bin", 3}};
  QStringList sources;
  for (const auto& file : files) {
    Write(QStringLiteral("s/") + file.Name, QByteArray(file.Size, file.Name[0]));
    sources.append(Path(QStringLiteral("s/") + file.Name));
  }
  for (const bool oneDisk : {true, false}) {
    SCOPED_TRACE(oneDisk ? "one disk" : "two disks");
    std::shared_ptr<TLaggingReadAhead> readAhead;
    TSFCopyJobOptions options;
    options.PrefetchFactory = [&] {
      readAhead = std::make_shared<TLaggingReadAhead>([] { return true; }, oneDisk);
      return readAhead;
    };
    FOwner.Ended = false;
    const QString target = Path(oneDisk ? "one" : "two");
    ASSERT_TRUE(Run({"Source=" + sources.join(','), "Target=" + target, "ReplaceAction=1"}, 60000, options));
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
    for (const auto& file : files)
      EXPECT_EQ(Read(target + "/" + file.Name), QByteArray(file.Size, file.Name[0])) << file.Name;
    ASSERT_TRUE(readAhead);
    if (oneDisk) {
      EXPECT_TRUE(readAhead->BegunFiles().isEmpty()) << readAhead->BegunFiles().join(' ').toStdString();
      EXPECT_EQ(readAhead->Asks.load(), 0);
    } else {
      // Only the file a hint does not cover whole is read ahead.
      EXPECT_EQ(readAhead->BegunFiles(), QStringList{"c.bin"});
      EXPECT_GT(readAhead->Asks.load(), 0);
    }
  }
}

// Once a file on the one disk did not read well, read-ahead takes over from the next.
TEST_F(CopyJobReadAheadTest, OnOneDiskReadAheadTakesOverAfterAFileFailsToRead) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file f0.bin 65536 seed=1\n"
      "rule f0.bin 4096 8192 errno=EIO\n"
      "file f1.bin 65536 seed=2\n"
      "file f2.bin 65536 seed=3\n");
  TSFBehaviour::SetUsePrefetch(true);
  TSFBehaviour::SetAttemptCount(1);
  std::shared_ptr<TLaggingReadAhead> readAhead;
  TSFCopyJobOptions options;
  options.PrefetchFactory = [&] {
    readAhead = std::make_shared<TLaggingReadAhead>([] { return true; }, true);
    return readAhead;
  };
  const QString sources = fs.Path("f0.bin") + "," + fs.Path("f1.bin") + "," + fs.Path("f2.bin");
  ASSERT_TRUE(Run({"Source=" + sources, "Target=" + Path("d"), "ReplaceAction=1"}, 60000, options));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(Path("d/f2.bin")), BadFsMount::Content(3, 0, 65536));
  ASSERT_TRUE(readAhead);
  EXPECT_EQ(readAhead->BegunFiles().value(0), "f1.bin") << readAhead->BegunFiles().join(' ').toStdString();
}

TEST_F(CopyJobReadAheadTest, EveryNextSourceIsHintedOnceInCopyOrder) {
  // A few files, and more than the hints and the worker's queue reach at a time.
  for (const int count : {12, 3 * TSFKernelReadHints::kFilesAhead + 5}) {
    SCOPED_TRACE(count);
    FOwner.Ended = false;
    FOwner.Outcome = {};
    const QString folder = QStringLiteral("s%1/").arg(count);
    QStringList sources;
    for (int i = 0; i < count; ++i) {
      const QString name = folder + QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
      Write(name, QByteArray(3000 + i, 'h'));
      sources.append(Path(name));
    }
    QStringList hinted;
    TSFCopyJobOptions options;
    options.ReadHint = [&](const QString& APath) {
      hinted.append(APath);
      return std::int64_t{0};
    };
    ASSERT_TRUE(Run({"Source=" + sources.join(','), "Target=" + Path("d" + folder), "ReplaceAction=1"}, 60000,
                    options));
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
    EXPECT_EQ(hinted, sources.mid(1));  // the first is being read already
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(Read(Path("d" + folder + QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')))),
                QByteArray(3000 + i, 'h'))
          << i;
  }
}

// The files lie on a medium whose page cache is not trusted: the hints ask nothing for
// them, and read-ahead takes them on two disks whatever their size.
TEST_F(CopyJobReadAheadTest, ReadAheadNeverBeginsAFileTheWorkerHasReached) {
  SF_REQUIRE_FUSE();
  TSFBehaviour::SetUsePrefetch(true);
  // Enough files that some still lie beyond the worker's queue once the lag ends.
  const int files = 8 + 2 * int(TCopyFileThread::kQueueLimit);
  const auto name = [](int i) { return QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')); };
  std::string config;
  for (int i = 0; i < files; ++i)
    config += QStringLiteral("file %1 %2 seed=%3\n").arg(name(i)).arg(5000 + i).arg(i + 1).toStdString();
  BadFsMount fs(config);
  QStringList sources;
  for (int i = 0; i < files; ++i) sources.append(fs.Path(name(i)));
  std::shared_ptr<TLaggingReadAhead> readAhead;
  TSFCopyJobOptions options;
  options.PrefetchFactory = [&] {
    readAhead = std::make_shared<TLaggingReadAhead>(
        [this] { return QDir(Path("d")).entryList(QDir::Files).size() >= 7; });
    return readAhead;
  };
  ASSERT_TRUE(Run({"Source=" + sources.join(','), "Target=" + Path("d"), "ReplaceAction=1"}, 60000, options));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(Read(Path("d/" + name(i))), BadFsMount::Content(i + 1, 0, 5000 + i)) << name(i).toStdString();
  ASSERT_TRUE(readAhead);
  EXPECT_GE(readAhead->BegunFiles().size(), 2) << "the chain went on after the lag";
  EXPECT_TRUE(readAhead->ReachedFiles().isEmpty()) << readAhead->ReachedFiles().join(' ').toStdString();
}

}  // namespace
