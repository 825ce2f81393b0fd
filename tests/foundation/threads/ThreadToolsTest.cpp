/*
 * Checks how work is handed between background tasks, a pool of tasks that call into the main
 * thread, a queue of main thread calls and a repeating thread. The fixture shortens the manager's
 * timings and collects trace lines, so both limits and logged errors can be tested. The test body
 * runs on the main thread, so main thread work handed over from elsewhere proceeds only while the
 * test pumps, through Eventually or one of the manager's waits. Several tests hold back pumping on
 * purpose to keep tasks busy. Each test ends by finalising the module, so the next one starts with
 * a new manager.
 */
#include "foundation/threads/ThreadTools.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "tests/foundation/threads/TestThreads.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

class ThreadTools : public ::testing::Test {
 protected:
  // Small values bring the limits within reach of a test: a background wait gives up after 5
  // sleeps of 2 ms, and a pool limit of 2 is passed by the third task.
  void SetUp() override {
    TTaskTimings timings;
    timings.PooledIdleWaitMs = 20;
    timings.QueueWaitSliceMs = 20;
    timings.PoolLimit = 2;
    timings.PoolBusySleepMs = 2;
    timings.BackgroundWaitSleepMs = 2;
    timings.BackgroundWaitMaxSleeps = 5;
    SetRunningTasksManagerTimings(timings);
    // Lines can come from task threads while the test reads them, hence the lock here and in
    // Traced.
    SetTraceSink([this](const QString& ALine) {
      std::lock_guard<std::mutex> lock(FTraceLock);
      FTrace << ALine;
    });
  }
  void TearDown() override {
    // Finalising comes first, while the sink can still take what ending tasks log. The sink
    // captures this fixture, so it must be removed before the fixture is destroyed.
    FinalizeThreadTools();
    SetTraceSink(nullptr);
    SetRunningTasksManagerTimings(TTaskTimings());
  }
  bool Traced(const QString& AText) {
    std::lock_guard<std::mutex> lock(FTraceLock);
    for (const QString& line : FTrace)
      if (line.contains(AText)) return true;
    return false;
  }
  static bool TasksGone() { return GetRunningTasksManager()->TaskCount() == 0; }

  std::mutex FTraceLock;
  QStringList FTrace;
};

TEST_F(ThreadTools, UnassignedBackgroundTaskEndsAndLeavesTheList) {
  TRunBackgroundTask::Create(nullptr, nullptr);
  EXPECT_TRUE(Eventually(TasksGone));
}

TEST_F(ThreadTools, BackgroundTaskGetsItsSenderOrItselfAndKeepsTheInterfaceAlive) {
  int sender = 0;
  std::atomic<void*> received{nullptr};
  TRunBackgroundTask::Create([&](void* ASender) { received = ASender; }, &sender);
  EXPECT_TRUE(Eventually([&] { return received.load() == &sender; }));

  auto kept = std::make_shared<int>(7);
  // The pointer is moved into the task, so the task's copy is what keeps the object alive. The
  // weak pointer expires only when that copy is gone.
  std::weak_ptr<int> watch = kept;
  std::atomic<bool> sawItself{false};
  TRunBackgroundTask::Create(
      std::move(kept),
      [&](void* ASender) {
        auto* task = static_cast<TRunBackgroundTask*>(ASender);
        // With no sender given, the method receives the task itself, while the task's own Sender
        // stays null.
        sawItself = task->Sender() == nullptr && task->KeepInterace() != nullptr;
      },
      nullptr);
  EXPECT_TRUE(Eventually([&] { return TasksGone() && watch.expired(); }));
  EXPECT_TRUE(sawItself);
}

TEST_F(ThreadTools, TaskErrorsGoToTheHandlerOrAreLogged) {
  auto manager = GetRunningTasksManager();
  std::atomic<int> handled{0};
  manager->SetOnTaskError([&](const Exception& AError) {
    EXPECT_EQ(AError.Message(), QStringLiteral("handled"));
    ++handled;
  });
  TRunBackgroundTask::Create([](void*) { throw ECheckError(QStringLiteral("handled")); }, nullptr);
  // Not an Exception: raised again whatever the handler, and logged at the thread's entry.
  TRunBackgroundTask::Create([](void*) { throw std::runtime_error("foreign"); }, nullptr);
  EXPECT_TRUE(Eventually(TasksGone));
  // One call and not two: the std::runtime_error goes past the handler.
  EXPECT_EQ(handled, 1);
  // The thread may log this after its task has left the list, so the line is waited for
  // separately.
  EXPECT_TRUE(Eventually([&] { return Traced(QStringLiteral("foreign")); }));

  // With no handler set, the error must reach the trace with its class name and message.
  manager->SetOnTaskError(nullptr);
  TRunBackgroundTask::Create([](void*) { throw ECheckError(QStringLiteral("unhandled")); }, nullptr);
  EXPECT_TRUE(Eventually([&] { return TasksGone() && Traced(QStringLiteral("ECheckError: unhandled")); }));
}

TEST_F(ThreadTools, PrimaryThreadTaskRunsOnTheMainThreadWithItselfAsSender) {
  const uint32_t mainId = CurrentThreadId();
  std::atomic<uint32_t> ranOn{0};
  std::atomic<void*> sender{nullptr};
  TRunPrimaryThreadTask::Create(
      [&](void* ASender) {
        sender = ASender;
        // Written last, because this is the value the wait below watches.
        ranOn = CurrentThreadId();
      },
      nullptr);
  EXPECT_TRUE(Eventually([&] { return ranOn.load() != 0; }));
  EXPECT_EQ(ranOn, mainId);
  EXPECT_NE(sender.load(), nullptr);
}

TEST_F(ThreadTools, PooledCallOnTheMainThreadRunsBeforeReturningWithTheManagerAsSender) {
  auto manager = GetRunningTasksManager();
  void* sender = nullptr;
  // No pumping follows: a call made on the main thread runs on the spot, uses no pooled task, and
  // lets an exception reach the caller.
  manager->InvokePooledPrimaryThreadTask([&](void* ASender) { sender = ASender; }, nullptr);
  EXPECT_EQ(sender, manager.get());
  EXPECT_EQ(manager->PoolCount(), 0);
  EXPECT_THROW(
      manager->InvokePooledPrimaryThreadTask([](void*) { throw ECheckError(QStringLiteral("x")); }, nullptr),
      ECheckError);
}

TEST_F(ThreadTools, FullBusyPoolMakesTheHandOverWaitUntilATaskIsIdle) {
  auto manager = GetRunningTasksManager();
  const uint32_t mainId = CurrentThreadId();
  std::atomic<int> ran{0};
  std::atomic<bool> wrongThread{false};
  auto method = [&](void*) {
    if (CurrentThreadId() != mainId) wrongThread = true;
    ++ran;
  };
  std::atomic<int> handedOver{0};
  // The main thread does not pump here, so every pooled task stays busy in its
  // synchronised call: the pool grows to limit + 1, then the fourth hand-over waits.
  std::thread worker([&] {
    for (int i = 0; i < 4; ++i) {
      manager->InvokePooledPrimaryThreadTask(method, nullptr);
      ++handedOver;
    }
  });
  while (handedOver < 3) std::this_thread::yield();
  // Ten times the 2 ms busy sleep. It gives a fourth hand-over that wrongly does not wait the time
  // to get through, so the count of 3 is a held state and not a passing one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handedOver, 3);
  EXPECT_EQ(manager->PoolCount(), 3);
  // Pumping must come before the join. The worker is waiting for an idle task, and tasks become
  // idle only when the main thread runs their calls.
  EXPECT_TRUE(Eventually([&] { return ran == 4; }));
  worker.join();
  // The fourth call went to a task that had become idle, so the pool did not grow.
  EXPECT_EQ(manager->PoolCount(), 3);
  EXPECT_FALSE(wrongThread);
}

TEST_F(ThreadTools, PooledTaskSurvivesAFailingMethod) {
  // The timings are copied from the current manager before it is finalised, and the changed limit
  // is set before a new manager is fetched.
  TTaskTimings timings = GetRunningTasksManager()->Timings();
  FinalizeThreadTools();
  timings.PoolLimit = 0;  // a pool of one task: the next hand-over must reuse it
  SetRunningTasksManagerTimings(timings);
  auto manager = GetRunningTasksManager();
  std::atomic<bool> ran{false};
  // The calls must come from another thread, since on the main thread they would run directly and
  // bypass the pool.
  TCallerThread worker;
  worker.Run([&] {
    manager->InvokePooledPrimaryThreadTask([](void*) { throw ECheckError(QStringLiteral("pooled failure")); },
                                           nullptr);
  });
  // Waits (pumping) until the one task is idle again; a task ended by the failure never would be.
  worker.Run([&] { manager->InvokePooledPrimaryThreadTask([&](void*) { ran = true; }, nullptr); });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_TRUE(Traced(QStringLiteral("pooled failure")));
  // Still one task, so the one whose method failed also served the second call.
  EXPECT_EQ(manager->PoolCount(), 1);
}

TEST_F(ThreadTools, QueuedCallsRunInOrderOnTheMainThread) {
  auto manager = GetRunningTasksManager();
  std::vector<int> order;  // touched on the main thread only
  for (int i = 1; i <= 3; ++i)
    manager->InvokeQueuedPrimaryThreadTask(
        [&order, i](void* ASender) {
          // A queued call passes a null sender on as it is, whereas a pooled call puts the manager
          // in its place.
          EXPECT_EQ(ASender, nullptr);
          order.push_back(i);
        },
        nullptr);
  EXPECT_TRUE(Eventually([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(ThreadTools, AFailingQueuedCallDoesNotStopLaterOnes) {
  auto manager = GetRunningTasksManager();
  // A plain bool is enough, because queued calls run on the main thread, which also reads it.
  bool later = false;
  manager->InvokeQueuedPrimaryThreadTask([](void*) { throw ECheckError(QStringLiteral("queued failure")); },
                                         nullptr);
  manager->InvokeQueuedPrimaryThreadTask([&](void*) { later = true; }, nullptr);
  EXPECT_TRUE(Eventually([&] { return later; }));
  EXPECT_TRUE(Traced(QStringLiteral("queued failure")));
}

TEST_F(ThreadTools, WaitForPrimaryThreadTasksRunsPendingWorkOnceAndEmptiesThePool) {
  auto manager = GetRunningTasksManager();
  int pooled = 0;
  int queued = 0;
  // Handed over from a worker; the main thread does not pump until the wait below.
  std::thread([&] { manager->InvokePooledPrimaryThreadTask([&](void*) { ++pooled; }, nullptr); }).join();
  manager->InvokeQueuedPrimaryThreadTask([&](void*) { ++queued; }, nullptr);
  // This call alone must run both the pooled and the queued work, since nothing has pumped so far.
  manager->WaitForPrimaryThreadTasks();
  EXPECT_EQ(pooled, 1);
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(manager->PoolCount(), 0);
  // A further pump must find nothing left to run. Work that was executed by the wait but still
  // queued would raise a counter to 2.
  MainThreadDispatcher::instance().pump();
  EXPECT_EQ(pooled, 1);
  EXPECT_EQ(queued, 1);
}

TEST_F(ThreadTools, WaitForBackgroundTasksGivesUpAfterItsBound) {
  TEvent release(true, false);
  TRunBackgroundTask::Create([&](void*) { release.WaitFor(kWaitInfinite); }, nullptr);
  auto manager = GetRunningTasksManager();
  manager->WaitForBackgroundTasks();  // 5 sleeps of 2 ms, then gives up silently
  EXPECT_EQ(manager->TaskCount(), 1);
  // The method uses an event on this test's stack, so the task must be let go and be gone before
  // the test returns.
  release.SetEvent();
  EXPECT_TRUE(Eventually(TasksGone));
}

TEST_F(ThreadTools, FinalizationOutlivedByATaskLeavesTheTaskSafe) {
  TEvent release(true, false);
  std::atomic<bool> ended{false};
  TRunBackgroundTask::Create(
      [&](void*) {
        release.WaitFor(kWaitInfinite);
        ended = true;
      },
      nullptr);
  // A weak pointer, so that the test itself does not keep the manager alive and hide its release.
  std::weak_ptr<TRunningTasksManager> manager = GetRunningTasksManager();
  FinalizeThreadTools();  // bounded wait, then the manager is gone from the module
  // Asked with false, the call must not make a new manager, so null shows that the module has let
  // go of the old one.
  EXPECT_EQ(GetOrCreateRunningTasksManager(false), nullptr);
  EXPECT_FALSE(manager.expired());  // the running task still holds it
  release.SetEvent();
  EXPECT_TRUE(Eventually([&] { return ended && manager.expired(); }));
}

TEST_F(ThreadTools, RepeatingThreadServesEveryRequestEvenWhenTheyPileUp) {
  TEvent firstStarted(true, false);
  TEvent goOn(true, false);
  std::atomic<int> calls{0};
  auto thread = TRepeatingTaskThread::Create(
      [&](void*) {
        // The first call is held until two more requests have arrived. A thread that only
        // remembered "something was requested" would merge those two and stop at 2 calls instead
        // of 3.
        if (++calls == 1) {
          firstStarted.SetEvent();
          goOn.WaitFor(kWaitInfinite);
        }
      },
      20);
  thread->InvokeAsync();
  firstStarted.WaitFor(kWaitInfinite);
  thread->InvokeAsync();
  thread->InvokeAsync();
  goOn.SetEvent();
  EXPECT_TRUE(Eventually([&] { return calls == 3; }));
  // Letting go of the thread must not bring a further call.
  thread.reset();
  EXPECT_EQ(calls, 3);
}

}  // namespace
