/*
 * Checks the queues, the shared flag and string, and the named status list through which threads
 * exchange values. The queue tests run on TTracked objects, whose static live count shows whether
 * a container deleted what it held; a test that reads the count sets it to zero first, because all
 * tests share it. The locking queue is driven both by single calls and through access objects that
 * hold its lock for a scope. The status list tests share two events and poll them with a zero wait
 * to see which subscribers a write woke.
 */
#include "foundation/threads/SafeValues.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Counts live instances so ownership can be seen.
struct TTracked {
  explicit TTracked(int AId) : Id(AId) { ++Live; }
  ~TTracked() { --Live; }
  int Id;
  // A plain int without a lock, so two threads must not create or destroy instances at the same
  // moment.
  static inline int Live = 0;
};

TEST(ObjectQueueUnLinear, IndexZeroIsNewestAndPopTakesOldest) {
  TTracked a(1), b(2);
  TObjectQueueUnLinear<TTracked> queue(false);
  EXPECT_EQ(queue.TryPeek(), nullptr);
  EXPECT_EQ(queue.TryPop(), nullptr);
  EXPECT_THROW(queue.Pop(), EListError);
  EXPECT_THROW(queue.Peek(), EListError);
  EXPECT_EQ(queue.Push(&a), &a);
  queue.Push(&b);
  // Index 0 is the newest item, so it finds b, while Peek and TryPop work at the other end and
  // find a.
  EXPECT_EQ(queue.UnLinearPeek(0), &b);
  EXPECT_EQ(queue.Peek(), &a);
  EXPECT_EQ(queue.TryPop(), &a);
  // Only b is left, so index 1 lies one past the last item and must raise.
  EXPECT_THROW(queue.UnLinearPeek(1), EListError);
  queue.Push(&a);
  // The queue now holds b and the newer a, so index 1 is b. Taking it from the old end leaves a
  // alone.
  EXPECT_EQ(queue.UnLinearPop(1), &b);
  EXPECT_EQ(queue.Count(), 1);
}

TEST(ObjectQueueUnLinear, TakeAllKeepsTheOrderAsIfPushedOneByOne) {
  TTracked a(1), b(2), c(3), d(4);
  for (const bool emptyFirst : {true, false}) {
    SCOPED_TRACE(emptyFirst ? "into an empty queue" : "behind what it holds");
    // Neither queue owns its items, since they live on the stack.
    TObjectQueueUnLinear<TTracked> to(false), from(false);
    if (!emptyFirst) to.Push(&a);
    from.Push(&b);
    from.Push(&c);
    to.TakeAll(from);
    EXPECT_EQ(from.Count(), 0);
    // A push after the take-over shows that the newest end is still in the right place: d must
    // come out last.
    to.Push(&d);
    std::vector<int> popped;
    while (TTracked* t = to.TryPop()) popped.push_back(t->Id);
    EXPECT_EQ(popped, emptyFirst ? std::vector<int>({2, 3, 4}) : std::vector<int>({1, 2, 3, 4}));
  }
}

TEST(ObjectQueueUnLinear, FreesWhatItHoldsOnlyWhenOwning) {
  TTracked::Live = 0;
  {
    TObjectQueueUnLinear<TTracked> owning(true);
    owning.Push(new TTracked(1));
    owning.Push(new TTracked(2));
  }
  EXPECT_EQ(TTracked::Live, 0);
  // Lives on the stack, so a borrowing queue that deleted it would destroy it twice. The count of
  // 1 below is this object.
  TTracked kept(3);
  {
    TObjectQueueUnLinear<TTracked> borrowing(false);
    borrowing.Push(&kept);
  }
  EXPECT_EQ(TTracked::Live, 1);
}

TEST(SafeBoolean, StartsFalseAndIsSeenFromOtherThreads) {
  TSafeBoolean flag;
  EXPECT_FALSE(flag.GetValue());
  // The join comes before the read, so the result does not depend on timing.
  std::thread([&] { flag.SetValue(true); }).join();
  EXPECT_TRUE(flag.GetValue());
  flag.SetValue(false);
  EXPECT_FALSE(flag.GetValue());
}

TEST(SafeString, ReadsAndWritesFromManyThreads) {
  TSafeString text;
  EXPECT_TRUE(text.GetValue().isEmpty());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Four writers store "thread 0" to "thread 3". A read may return another thread's text, so
        // only the common start is checked.
        text.SetValue(QStringLiteral("thread %1").arg(t));
        EXPECT_TRUE(text.GetValue().startsWith(QStringLiteral("thread ")));
      }
    });
  for (auto& thread : threads) thread.join();
}

TEST(SafeObjectQueue, OwnershipDecidesWhatTheDestructorFrees) {
  TTracked::Live = 0;
  {
    TSafeObjectQueue<TTracked> owning(true);
    EXPECT_EQ(owning.TryPop(), nullptr);
    EXPECT_EQ(owning.TryPeek(), nullptr);
    owning.Push(new TTracked(1));
    owning.Push(new TTracked(2));
    // Pop hands the object to the caller. Item 1 is deleted here and item 2 by the queue's
    // destructor, which brings the count to 0.
    TTracked* first = owning.Pop();
    EXPECT_EQ(first->Id, 1);
    delete first;
  }
  EXPECT_EQ(TTracked::Live, 0);

  auto* kept = new TTracked(3);
  {
    TSafeObjectQueue<TTracked> borrowing(false);
    EXPECT_FALSE(borrowing.OwnObjects());
    borrowing.Push(kept);
  }
  EXPECT_EQ(TTracked::Live, 1);
  delete kept;
}

TEST(SafeObjectQueue, BatchAccessReleasesTheLockWhenItThrows) {
  TSafeObjectQueue<TTracked> queue(true);
  auto throwingBatch = [&] {
    // Lives inside the lambda, so unwinding destroys it, and with it gives up the lock, before the
    // exception reaches the check.
    TSafeObjectQueue<TTracked>::TWriteAccess access(queue);
    access->Pop();  // empty: raises
  };
  EXPECT_THROW(throwingBatch(), EListError);
  std::thread([&] { queue.Push(new TTracked(2)); }).join();  // the write side is free again
  // Declared after the queue and so destroyed before it: the lock is released while the queue
  // still exists.
  TSafeObjectQueue<TTracked>::TReadAccess access(queue);
  EXPECT_EQ(access->Count(), 1);
  EXPECT_EQ(access->Peek()->Id, 2);
}

class SafeStatusList : public ::testing::Test {
 protected:
  // Manual reset and not set at first: a wait that succeeds leaves the event set, so a test that
  // expects a second wake must reset it in between.
  TEvent FExact{true, false};
  TEvent FOther{true, false};
};

TEST_F(SafeStatusList, UnknownNameIsNullAndNamesIgnoreCase) {
  TSafeStatusListCustom list;
  EXPECT_TRUE(list.GetItems(QStringLiteral("Speed")).isNull());
  list.SetItems(QStringLiteral("Speed"), 10);
  list.SetItems(QStringLiteral("SPEED"), 20);
  EXPECT_EQ(list.GetItems(QStringLiteral("speed")).toInt(), 20);
}

TEST_F(SafeStatusList, WakesOnlySubscribersOfTheExactName) {
  TSafeStatusListCustom list;
  list.Subscribe(QStringLiteral("Speed"), &FExact);
  // Values ignore case in names, but subscriptions do not: this one must stay asleep when "Speed"
  // is written.
  list.Subscribe(QStringLiteral("speed"), &FOther);
  list.SetItems(QStringLiteral("Speed"), 1);
  EXPECT_EQ(FExact.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(FOther.WaitFor(0), TWaitResult::wrTimeout);

  // Writing the same value wakes again.
  FExact.ResetEvent();
  list.SetItems(QStringLiteral("Speed"), 1);
  EXPECT_EQ(FExact.WaitFor(0), TWaitResult::wrSignaled);
  // Subscriptions are taken back before the list goes, because a list destroyed with some left
  // reports an error.
  list.UnSubscribe(QStringLiteral("Speed"), &FExact);
  list.UnSubscribe(QStringLiteral("speed"), &FOther);
}

TEST_F(SafeStatusList, UnSubscribeRemovesEveryDuplicateOfThatEventOnly) {
  TSafeStatusListCustom list;
  list.Subscribe(QStringLiteral("A"), &FExact);
  list.Subscribe(QStringLiteral("A"), &FExact);
  list.Subscribe(QStringLiteral("A"), &FOther);
  // One call must remove both entries of FExact. If one were left, the write below would set the
  // event.
  list.UnSubscribe(QStringLiteral("A"), &FExact);
  list.SetItems(QStringLiteral("A"), true);
  EXPECT_EQ(FExact.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(FOther.WaitFor(0), TWaitResult::wrSignaled);
  list.UnSubscribe(QStringLiteral("A"), &FOther);
  list.Clear();
  EXPECT_TRUE(list.GetItems(QStringLiteral("A")).isNull());
}

TEST_F(SafeStatusList, DestroyingWithSubscriptionsLeftReportsOnce) {
  int errors = 0;
  const void* seen = nullptr;
  const void* expected = nullptr;
  {
    auto* list = new TSafeStatusListCustom;
    expected = list;
    list->SetOnError([&](TSafeStatusListCustom* ASender) {
      ++errors;
      seen = ASender;
    });
    list->Subscribe(QStringLiteral("A"), &FExact);
    list->Subscribe(QStringLiteral("B"), &FExact);
    list->SetItems(QStringLiteral("A"), 1);
    // Subscriptions under two names are left, yet one report is expected. Afterwards the list's
    // address is only compared, not followed.
    delete list;
    EXPECT_EQ(seen, expected);
  }
  EXPECT_EQ(errors, 1);
  { TSafeStatusListCustom clean; }  // nothing left: no report, no handler needed
}

}  // namespace
