/*
 * Exercises a watcher that reports lock sections open for too long, and a pool that hands each
 * thread critical sections of its own. The watcher learns of a section through hooks called before
 * entry, after entry and at the end, and ValidateItems compares their ticks with the clock. The
 * fixture supplies a counter as that clock, so tests age a section by adding milliseconds instead
 * of waiting. The pool tests check which thread a section belongs to and how far the pool grows.
 */
#include "foundation/threads/LockWatcher.h"

#include "foundation/threads/MREWSync.h"
#include "tests/foundation/threads/TestThreads.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

class LockWatcher : public ::testing::Test {
 protected:
  LockWatcher() : FWatcher([this] { return FNow.load(); }) {
    FWatcher.SetOnLogError(
        [this](void* ASender, const QString& AKind, const QString& AMessage, const std::vector<int>& AFlags) {
          EXPECT_EQ(ASender, &FWatcher);
          EXPECT_EQ(AKind, QStringLiteral("Error"));
          EXPECT_TRUE(AFlags.empty());
          // The callback runs on whichever thread does the check, so the list is locked here and
          // copied out under the same lock in Reports.
          std::lock_guard<std::mutex> lock(FReportsLock);
          FReports << AMessage;
        });
  }
  QStringList Reports() {
    std::lock_guard<std::mutex> lock(FReportsLock);
    return FReports;
  }

  // Declared before the watcher whose clock reads it, so it is built first and destroyed last.
  std::atomic<uint32_t> FNow{1000};
  // Not started by these tests, which call ValidateItems on their own thread. The report list and
  // its lock are declared later and so destroyed earlier; a thread running in this watcher could
  // still call back after they are gone.
  TCriticalSectionWatcher FWatcher;
  TMREWSync FLock;
  std::mutex FReportsLock;
  QStringList FReports;
};

TEST_F(LockWatcher, NoItemsNoReports) {
  FWatcher.ValidateItems(30000);
  EXPECT_TRUE(Reports().isEmpty());
}

TEST_F(LockWatcher, ReportsSectionsOlderThanTheLimitOnly) {
  // The hooks are called by hand and FLock itself is not locked: the watcher knows only what the
  // hooks tell it.
  FWatcher.BeforeWriteBegin(&FLock);
  FWatcher.AfterWriteBegin(&FLock);
  FNow += 29000;
  FWatcher.ValidateItems(30000);
  EXPECT_TRUE(Reports().isEmpty());
  // 29000 ms was under the limit of 30000; 2000 more make 31000, which is over it and reads as 31
  // seconds in the message.
  FNow += 2000;
  FWatcher.ValidateItems(30000);
  FWatcher.ValidateItems(30000);  // once per check
  ASSERT_EQ(Reports().size(), 2);
  const QString expected = QStringLiteral(
                               "TMREWSync AfterWriteBeginTick frozen for 31 seconds. Frozen thread id: %1, "
                               "Frozen stack: ")
                               .arg(CurrentThreadId());
  // Only the start is compared, since the stack text behind it varies.
  EXPECT_TRUE(Reports()[0].startsWith(expected)) << Reports()[0].toStdString();
  FWatcher.AfterWriteEnd(&FLock);
  EXPECT_EQ(FWatcher.ItemCount(), 0);
}

TEST_F(LockWatcher, WaitersThatNeverGotInAreReportedWithTheBeforeText) {
  struct TCase {
    bool Read;
    const char* Text;
  };
  for (const TCase& c : {TCase{true, "TMREWSync BeforeReadBeginTick frozen for 40 seconds"},
                         TCase{false, "TMREWSync BeforeWriteBeginTick frozen for 40 seconds"}}) {
    TMREWSync lock;
    FReports.clear();
    // With the Before hook alone the section looks like a thread still waiting to get in, so the
    // report names the Before tick.
    c.Read ? FWatcher.BeforeReadBegin(&lock) : FWatcher.BeforeWriteBegin(&lock);
    // 40500 ms is reported as 40 seconds: the message drops the part below a second.
    FNow += 40500;
    FWatcher.ValidateItems(30000);
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports()[0].startsWith(QLatin1String(c.Text))) << Reports()[0].toStdString();
    // The remaining hooks run in order so that the watcher forgets this lock before it goes out of
    // scope.
    c.Read ? FWatcher.AfterReadBegin(&lock) : FWatcher.AfterWriteBegin(&lock);
    c.Read ? FWatcher.AfterReadEnd(&lock) : FWatcher.AfterWriteEnd(&lock);
  }
  EXPECT_EQ(FWatcher.ItemCount(), 0);
}

TEST_F(LockWatcher, AgesAreTakenAcrossTheTickWrap) {
  TCriticalSection section;
  FNow = 0xFFFFF000u;
  // Acquiring a critical section is tracked like a write, hence AfterWriteBeginTick in the report
  // below.
  FWatcher.BeforeAcquireBegin(&section);
  FWatcher.AfterAcquireBegin(&section);
  // The start lies 0x1000 = 4096 ticks before the wrap, so the counter now reads 31000 - 4096 =
  // 26904. Subtracting the start in unsigned 32-bit arithmetic gives 31000 again; a signed or
  // widened difference would be negative.
  FNow = 31000 - 0x1000;  // 31 s later, after the wrap
  FWatcher.ValidateItems(30000);
  ASSERT_EQ(Reports().size(), 1);
  EXPECT_TRUE(
      Reports()[0].startsWith(QStringLiteral("TCriticalSection AfterWriteBeginTick frozen for 31 seconds")));
  FWatcher.AfterReleaseEnd(&section);
}

TEST_F(LockWatcher, HooksOutOfOrderAreAssertionFailures) {
  EXPECT_THROW(FWatcher.AfterReadBegin(&FLock), EAssertionFailed);
  EXPECT_THROW(FWatcher.AfterWriteEnd(&FLock), EAssertionFailed);
  FWatcher.BeforeReadBegin(&FLock);
  EXPECT_THROW(FWatcher.AfterReadEnd(&FLock), EAssertionFailed);  // never entered
}

TEST_F(LockWatcher, ItsThreadChecksAndStopsPromptly) {
  TCriticalSectionWatcher watcher([this] { return FNow.load(); }, 5);
  std::atomic<int> reports{0};
  watcher.SetOnLogError([&](void*, const QString&, const QString&, const std::vector<int>&) { ++reports; });
  watcher.BeforeWriteBegin(&FLock);
  watcher.AfterWriteBegin(&FLock);
  // The section is 60 s old before the thread starts, so the test waits for a check to run, not
  // for time to pass.
  FNow += 60000;
  watcher.Start();
  EXPECT_TRUE(Eventually([&] { return reports > 0; }));
  // Destruction wakes and joins the thread.
}

TEST(LockWatcherModule, StartsOnlyWhenAskedAndStops) {
  // Needs the global watcher to be absent at this point, so a test that starts it must also stop
  // it.
  EXPECT_EQ(CriticalSectionWatcher(), nullptr);
  StartCriticalSectionWatcher();
  EXPECT_NE(CriticalSectionWatcher(), nullptr);
  StopAndFreeCriticalSectionWatcher();
  EXPECT_EQ(CriticalSectionWatcher(), nullptr);
}

TEST(RoutingCriticalSectionPool, OneThreadAlternatesOverItsSections) {
  TRoutingCriticalSectionPool pool(2);
  auto s0 = pool.GetItemFromPool();
  auto s1 = pool.GetItemFromPool();
  EXPECT_NE(s0, s1);
  // The first two calls filled this thread's share of 2, so later ones go round it: s0, s1, s0,
  // s1.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pool.GetItemFromPool(), s0);
    EXPECT_EQ(pool.GetItemFromPool(), s1);
  }
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(s0->GetInstanceThreadId(), CurrentThreadId());
}

TEST(RoutingCriticalSectionPool, RejectsANonPositiveSize) {
  EXPECT_THROW(TRoutingCriticalSectionPool(0), EAssertionFailed);
  EXPECT_THROW(TRoutingCriticalSectionPool(-1), EAssertionFailed);
}

// Two threads taking turns in runs: neither ever gets the other's section, and the
// pool stops growing once each has its share.
TEST(RoutingCriticalSectionPool, ThreadsTakingTurnsNeverShareAndDoNotGrowThePoolForEver) {
  constexpr int kMax = 3;
  TRoutingCriticalSectionPool pool(kMax);
  // The test depends on Run returning only when the function is done, since ids, sets and run are
  // plain variables captured by reference.
  TCallerThread a, b;
  std::set<ICriticalSection*> ofA, ofB;
  uint32_t idA = 0, idB = 0;
  a.Run([&] { idA = CurrentThreadId(); });
  b.Run([&] { idB = CurrentThreadId(); });
  for (int turn = 0; turn < 40; ++turn) {
    // Runs of 1, 2, 3, 4 and again 1 fall below, at and above kMax = 3, so a turn ends at varying
    // points of a thread's round.
    const int run = 1 + turn % 4;
    a.Run([&] {
      for (int i = 0; i < run; ++i) {
        auto section = pool.GetItemFromPool();
        EXPECT_EQ(section->GetInstanceThreadId(), idA);
        ofA.insert(section.get());
      }
    });
    b.Run([&] {
      for (int i = 0; i < run; ++i) {
        auto section = pool.GetItemFromPool();
        EXPECT_EQ(section->GetInstanceThreadId(), idB);
        ofB.insert(section.get());
      }
    });
  }
  for (ICriticalSection* section : ofA) EXPECT_EQ(ofB.count(section), 0u);
  // Two threads with up to three sections each make six at most, however many turns they take.
  EXPECT_LE(pool.Count(), 2 * kMax);
}

TEST(RoutingCriticalSectionPool, SectionsOfEndedThreadsAreReclaimedUnlessStillHeld) {
  TRoutingCriticalSectionPool pool(2);
  std::shared_ptr<ICriticalSection> stillHeld;
  for (int i = 0; i < 10; ++i) {
    std::thread([&] {
      auto section = pool.GetItemFromPool();
      pool.GetItemFromPool();
      // Only the first thread's section is kept, which outlives its thread; the join makes sure
      // each thread has ended before the next one starts.
      if (!stillHeld) stillHeld = section;
    }).join();
  }
  // Lets the pool reclaim after the last thread has ended. One section of ours, one held and one
  // pair make 1 + 1 + 2 = 4; with nothing reclaimed there would be 10 * 2 + 1 = 21.
  pool.GetItemFromPool();
  // Ours, the one still held, and at most one ended thread's pair not yet reclaimed.
  EXPECT_LE(pool.Count(), 4);
  auto ours = pool.GetItemFromPool();
  // A section that somebody still holds must not pass to another thread, even though its first
  // owner has ended.
  EXPECT_NE(ours, stillHeld);
  EXPECT_EQ(ours->GetInstanceThreadId(), CurrentThreadId());
}

}  // namespace
