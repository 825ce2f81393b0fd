#include "copyengine/job/GUIStateCommands.h"

#include "copyengine/job/ProgressModel.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/records/CopyRecord.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what reaches the window, and on which thread.
class RecordingTarget : public IGUIStateTarget {
 public:
  void SetLabelCurrentCopy(const QString& AText) override { Add(QStringLiteral("label ") + AText); }
  void SetLabelCopiedPercents(const QString& AText) override { Add(QStringLiteral("percents ") + AText); }
  void SetProgressPos(TThreadSafeSFCopyInfo*, bool APlusHalf, std::int64_t AReadPos,
                      std::int64_t ASrcFileSize, std::int32_t ABlockToRead, std::uint32_t AProgressIteration,
                      std::int64_t ABytesCopiedTotal) override {
    if (FailProgress) throw Exception(QStringLiteral("Read pos. < 0"));
    Add(QStringLiteral("progress %1 %2 %3 %4 %5 %6")
            .arg(APlusHalf)
            .arg(AReadPos)
            .arg(ASrcFileSize)
            .arg(ABlockToRead)
            .arg(AProgressIteration)
            .arg(ABytesCopiedTotal));
  }
  void UpdateProgressBarTotal(std::int64_t ABytesCopiedTotal, bool ARedraw) override {
    Add(QStringLiteral("total %1 %2").arg(ABytesCopiedTotal).arg(ARedraw ? "redraw" : "-"));
  }
  void SetProgressBarCurrent(int AProgress) override {
    LastCurrent.store(AProgress);
    Add(QStringLiteral("current %1").arg(AProgress));
  }
  void UpdatePauseButtonText() override { Add(QStringLiteral("pause")); }
  void PrepareProgressBar() override { Add(QStringLiteral("prepare")); }
  void ShowPrefetchUsage(int AFileCount, std::int64_t AMemoryUsage) override {
    Add(QStringLiteral("prefetch %1 %2").arg(AFileCount).arg(AMemoryUsage));
  }
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo*, std::int64_t APos,
                      std::int64_t AFileSize) override {
    Add(QStringLiteral("bad %1 %2 %3").arg(AFileName).arg(APos).arg(AFileSize));
  }
  void BadSectorsRemoveFile(const QString& ADstFileName) override {
    Add(QStringLiteral("remove ") + ADstFileName);
  }

  QStringList Calls() {
    std::lock_guard<std::mutex> lock(FLock);
    return FCalls;
  }

  bool FailProgress = false;
  std::atomic<int> LastCurrent{-1};
  std::atomic<bool> OffMainThread{false};

 private:
  void Add(const QString& ACall) {
    if (!MainThreadDispatcher::instance().isMainThread()) OffMainThread.store(true);
    std::lock_guard<std::mutex> lock(FLock);
    FCalls.append(ACall);
  }

  std::mutex FLock;
  QStringList FCalls;
};

// Counts its own destruction and whether it ran.
class CountedCommand : public TGUICustomCommon {
 public:
  CountedCommand(std::atomic<int>* ADestroyed, std::atomic<int>* AExecuted)
      : TGUICustomCommon(nullptr), FDestroyed(ADestroyed), FExecuted(AExecuted) {}
  ~CountedCommand() override { FDestroyed->fetch_add(1); }
  void Execute() override { FExecuted->fetch_add(1); }
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return false; }

 private:
  std::atomic<int>* FDestroyed;
  std::atomic<int>* FExecuted;
};

// Stays inside its merge until the test lets it go, and says while it is there.
class HeldMerge : public TGUICustomCommon {
 public:
  HeldMerge(std::atomic<bool>* AMerging, std::atomic<bool>* ARelease)
      : TGUICustomCommon(nullptr), FMerging(AMerging), FRelease(ARelease) {}
  void Execute() override {}
  void Accumulate(TGUICustomCommon&) override {
    FMerging->store(true);
    // Bounded, so a queue that holds its producers back fails the test instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FRelease->load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FMerging->store(false);
  }
  bool CanAccumulate() const override { return true; }

 private:
  std::atomic<bool>* FMerging;
  std::atomic<bool>* FRelease;
};

// Calls AWork on a thread of its own while the main thread runs main-thread work.
void OffMainThread(const std::function<void()>& AWork) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    AWork();
    done.store(true);
    MainThreadDispatcher::instance().wake();
  });
  const bool finished = MainThreadDispatcher::instance().waitPumping([&] { return done.load(); }, 20000);
  worker.join();
  ASSERT_TRUE(finished);
}

using CommandFactory = std::function<std::unique_ptr<TGUIAbstractStateCommand>(IGUIStateTarget*)>;

CommandFactory Total(std::int64_t ABytes, bool ARedraw) {
  return [=](IGUIStateTarget* t) { return std::make_unique<TUpdateProgressBarTotal>(t, ABytes, ARedraw); };
}
CommandFactory Label(const char* AText) {
  return [=](IGUIStateTarget* t) {
    return std::make_unique<TSetLabelCurrentCopy>(t, QString::fromLatin1(AText));
  };
}
CommandFactory FileLabel(const char* ASource, const char* ATarget, bool AMoving) {
  return [=](IGUIStateTarget* t) {
    return TSetLabelCurrentCopy::CopyingFile(t, QString::fromLatin1(ASource), QString::fromLatin1(ATarget), AMoving);
  };
}
CommandFactory Current(int AProgress) {
  return [=](IGUIStateTarget* t) { return std::make_unique<TUpdateProgressBarCurrent>(t, AProgress); };
}
CommandFactory Bad(const QByteArray& ADst) {
  return [=](IGUIStateTarget* t) {
    return std::make_unique<TGUIShowBadSectorsInfo>(
        t, std::make_unique<TShowBadSectorsInfo>(ADst, 100, 10, nullptr));
  };
}
CommandFactory Prepare() {
  return [](IGUIStateTarget* t) { return std::make_unique<TPrepareProgressBar>(t); };
}
CommandFactory Prefetch(int ACount) {
  return [=](IGUIStateTarget* t) { return std::make_unique<TShowPrefetchUsage>(t, ACount, 4096); };
}

struct MergeCase {
  const char* name;
  std::vector<CommandFactory> pushed;
  QStringList executed;
};

class GUIStateQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSFApplicationTerminating(false); }

  RecordingTarget FTarget;
};

TEST_F(GUIStateQueueTest, MergesOvertakenCommandsAsTheyPiledUp) {
  std::vector<CommandFactory> tenTotals;
  for (int i = 1; i <= 10; ++i) tenTotals.push_back(Total(i, i == 2 || i == 8));
  const std::vector<MergeCase> cases = {
      {"ten totals: two merges before each one taken out",
       tenTotals,
       {"total 3 redraw", "total 6 -", "total 9 redraw", "total 10 -"}},
      {"a bad-block notice blocks the merge",
       {Total(1, false), Bad("/t/f"), Total(3, false)},
       {"total 1 -", "bad /t/f 10 100", "total 3 -"}},
      {"merging reaches across other mergeable kinds",
       {Label("A"), Current(5), Label("C")},
       {"current 5", "label C"}},
      {"a file's label is made when shown, and the next file's overtakes it",
       {FileLabel("a", "b", false), Current(0), FileLabel("c", "d", true), Current(0), FileLabel("e", "f", false)},
       {"current 0", "label Copying e to f"}},
      {"a label that is not overtaken says moving",
       {FileLabel("c", "d", true), Prepare()},
       {"label Moving c to d", "prepare"}},
      {"a prepare command is never merged and blocks",
       {Prepare(), Current(1), Prepare(), Current(2)},
       {"prepare", "current 1", "prepare", "current 2"}},
      {"interleaved kinds each keep their newest",
       {Prefetch(1), Total(1, true), Prefetch(2), Total(2, false), Prefetch(3)},
       {"total 2 redraw", "prefetch 3 4096"}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    TGUIStateCommandQueue queue;
    for (const auto& make : c.pushed) queue.PushCommand(make(&target));
    queue.Start();
    OffMainThread([&] { queue.ProcessPendingCommands(); });
    EXPECT_EQ(target.Calls(), c.executed);
    EXPECT_FALSE(target.OffMainThread.load());
  }
}

// Thousands of commands pile up between two wake-ups; merging them must not keep the
// copy worker from pushing its next report.
TEST_F(GUIStateQueueTest, PushingGoesOnWhileTheQueueMerges) {
  std::atomic<bool> merging{false}, release{false};
  TGUIStateCommandQueue queue;
  queue.PushCommand(std::make_unique<HeldMerge>(&merging, &release));
  queue.PushCommand(std::make_unique<HeldMerge>(&merging, &release));
  queue.Start();
  bool pushedDuringTheMerge = false;
  std::thread producer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!merging.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.PushCommand(Current(7)(&FTarget));
    pushedDuringTheMerge = merging.load();
    release.store(true);
  });
  producer.join();
  EXPECT_TRUE(pushedDuringTheMerge);
  OffMainThread([&] { queue.ProcessPendingCommands(); });
  EXPECT_EQ(FTarget.Calls(), QStringList{QStringLiteral("current 7")});
}

TEST_F(GUIStateQueueTest, BadBlockNoticeDecodesTheTargetPathBytes) {
  TGUIStateCommandQueue queue;
  queue.PushCommand(Bad(QByteArray("/t/caf\xc3\xa9-\xff"))(&FTarget));
  queue.Start();
  OffMainThread([&] { queue.ProcessPendingCommands(); });
  EXPECT_EQ(FTarget.Calls(), QStringList({QStringLiteral("bad /t/caf\u00e9-") + QChar(0xDCFF) + " 10 100"}));
}

// The worker reports a file several times; a report still waiting last in the queue for
// the same file takes the newer figures, so a burst runs once. A report never takes the
// place of one behind another command.
TEST_F(GUIStateQueueTest, AWaitingReportOfTheSameFileTakesTheNewerFigures) {
  TThreadSafeSFCopyInfo file;
  struct Case {
    const char* name;
    std::vector<std::int64_t> positions;  // -1: a bad-block notice, which never merges
    QStringList executed;
  };
  const Case cases[] = {
      {"ten reports of one file", {0, 10, 20, 30, 40, 50, 60, 70, 80, 100}, {"progress 0 100 100 10 1 0"}},
      {"a notice in between keeps both, in order",
       {40, -1, 100},
       {"progress 0 40 100 10 1 0", "bad /t/f 10 100", "progress 0 100 100 10 1 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    TGUIStateCommandQueue queue;
    queue.SetProgressTarget(&target);
    for (const std::int64_t pos : c.positions) {
      if (pos >= 0)
        queue.PushProgress(std::make_unique<TProgressInfo>(100, false, pos, &file, 10, 1, 0));
      else
        queue.PushCommand(Bad("/t/f")(&target));
    }
    queue.Start();
    OffMainThread([&] { queue.ProcessPendingCommands(); });
    EXPECT_EQ(target.Calls(), c.executed);
  }
}

// A file's news pushed together arrive in their order, behind what came before and
// ahead of what follows; an empty slot is passed over.
TEST_F(GUIStateQueueTest, CommandsPushedTogetherKeepTheirOrderAmongTheOthers) {
  TGUIStateCommandQueue queue;
  queue.PushCommand(std::make_unique<TPrepareProgressBar>(&FTarget));
  queue.PushCommands(std::make_unique<TUpdateProgressBarTotal>(&FTarget, 5, true),
                     std::unique_ptr<TUpdateProgressBarCurrent>(),
                     std::make_unique<TUpdateProgressBarCurrent>(&FTarget, 0),
                     std::make_unique<TSetLabelCurrentCopy>(&FTarget, QStringLiteral("Copying a to b")));
  queue.PushCommand(std::make_unique<TShowPrefetchUsage>(&FTarget, 2, 4096));
  queue.Start();
  OffMainThread([&] { queue.ProcessPendingCommands(); });
  EXPECT_EQ(FTarget.Calls(), (QStringList{"prepare", "total 5 redraw", "current 0", "label Copying a to b",
                                          "prefetch 2 4096"}));
}

TEST_F(GUIStateQueueTest, AFailingCommandIsLoggedAndTheQueueGoesOn) {
  QStringList trace;
  std::mutex traceLock;
  SetTraceSink([&](const QString& ALine) {
    std::lock_guard<std::mutex> lock(traceLock);
    trace.append(ALine);
  });
  FTarget.FailProgress = true;
  TGUIStateCommandQueue queue;
  queue.Start();
  OffMainThread([&] {
    queue.PushCommand(std::make_unique<TSetProgressInfo>(
        &FTarget, std::make_unique<TProgressInfo>(100, false, 0, nullptr, 10, 1, 0)));
    queue.PushCommand(std::make_unique<TBadSectorsFMRemoveFile>(&FTarget, QStringLiteral("/t/a")));
    queue.ProcessPendingCommands();
    queue.PushCommand(std::make_unique<TUpdatePauseButtonText>(&FTarget));
    queue.ProcessPendingCommands();
  });
  SetTraceSink({});
  EXPECT_EQ(FTarget.Calls(), QStringList({"remove /t/a", "pause"}));
  EXPECT_FALSE(trace.filter(QStringLiteral("Read pos. < 0")).isEmpty());
}

TEST_F(GUIStateQueueTest, AFlushSeesEveryCommandPushedBeforeIt) {
  TGUIStateCommandQueue queue;
  queue.Start();
  int misses = 0;
  OffMainThread([&] {
    for (int i = 0; i < 300; ++i) {
      queue.PushCommand(std::make_unique<TUpdateProgressBarCurrent>(&FTarget, i));
      queue.ProcessPendingCommands();
      if (FTarget.LastCurrent.load() != i) ++misses;
    }
  });
  EXPECT_EQ(misses, 0);
}

TEST_F(GUIStateQueueTest, FlushesFromSeveralThreadsAtOnce) {
  TGUIStateCommandQueue queue;
  queue.Start();
  std::atomic<int> misses{0};
  OffMainThread([&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < 50; ++i) {
          const QString text = QStringLiteral("%1-%2").arg(p).arg(i);
          queue.PushCommand(std::make_unique<TBadSectorsFMRemoveFile>(&FTarget, text));
          queue.ProcessPendingCommands();
          if (!FTarget.Calls().contains(QStringLiteral("remove ") + text)) misses.fetch_add(1);
        }
      });
    for (auto& t : producers) t.join();
  });
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(FTarget.Calls().size(), 150);
}

TEST_F(GUIStateQueueTest, GUISynchronizeRunsTheMethodOnTheMainThreadAfterEarlierCommands) {
  TGUIStateCommandQueue queue;
  queue.Start();
  QStringList seenByMethod;
  bool onMain = false;
  OffMainThread([&] {
    queue.PushCommand(std::make_unique<TSetLabelCurrentCopy>(&FTarget, QStringLiteral("x")));
    queue.PushCommand(std::make_unique<TUpdateProgressBarCurrent>(&FTarget, 7));
    queue.GUISynchronize([&] {
      seenByMethod = FTarget.Calls();
      onMain = MainThreadDispatcher::instance().isMainThread();
    });
  });
  EXPECT_EQ(seenByMethod, QStringList({"label x", "current 7"}));
  EXPECT_TRUE(onMain);
}

TEST_F(GUIStateQueueTest, GUISynchronizeRunsNothingWhileTheApplicationTerminates) {
  TGUIStateCommandQueue queue;
  queue.Start();
  SetSFApplicationTerminating(true);
  bool ran = false;
  OffMainThread([&] { queue.GUISynchronize([&] { ran = true; }); });
  EXPECT_FALSE(ran);
}

TEST_F(GUIStateQueueTest, PendingCommandsAreFreedWithoutRunning) {
  std::atomic<int> destroyed{0}, executed{0};
  {
    TGUIStateCommandQueue idle;  // never started
    idle.PushCommand(std::make_unique<CountedCommand>(&destroyed, &executed));
    idle.ProcessPendingCommands();  // no thread to wait for: returns at once
  }
  {
    TGUIStateCommandQueue started;
    started.Start();
    started.PushCommand(std::make_unique<CountedCommand>(&destroyed, &executed));
    started.PushCommand(std::make_unique<TSetProgressInfo>(
        &FTarget, std::make_unique<TProgressInfo>(100, false, 0, nullptr, 10, 1, 0)));
    started.PushCommand(std::make_unique<CountedCommand>(&destroyed, &executed));
  }
  EXPECT_EQ(destroyed.load(), 3);
  EXPECT_EQ(executed.load(), 0);
  EXPECT_TRUE(FTarget.Calls().isEmpty());
}

TEST_F(GUIStateQueueTest, FreeingOnTheMainThreadWhileACommandWaitsForItDoesNotDeadlock) {
  std::atomic<int> destroyed{0}, executed{0};
  auto queue = std::make_unique<TGUIStateCommandQueue>();
  queue->Start();
  queue->PushCommand(std::make_unique<CountedCommand>(&destroyed, &executed));
  // Past the queue thread's idle wake-up it has posted the command and waits for the
  // main thread, which is not pumping.
  std::this_thread::sleep_for(std::chrono::milliseconds(TGUIStateCommandQueue::kIdleWaitMs * 2));
  queue.reset();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_LE(executed.load(), 1);
}

TEST_F(GUIStateQueueTest, CommandsThatNeverMergeRefuseToAccumulate) {
  TGUIShowBadSectorsInfo bad(&FTarget);
  TBadSectorsFMRemoveFile remove(&FTarget);
  TGUIShowBadSectorsInfo other(&FTarget);
  EXPECT_THROW(bad.Accumulate(other), ENotSupported);
  EXPECT_THROW(remove.Accumulate(other), ENotSupported);
}

}  // namespace
