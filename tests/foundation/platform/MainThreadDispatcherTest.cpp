#include "foundation/platform/MainThreadDispatcher.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"
#include "tests/foundation/threads/TestThreads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

MainThreadDispatcher& Dispatcher() {
  return MainThreadDispatcher::instance();
}

TEST(MainThreadDispatcher, RunSyncOnTheMainThreadRunsInline) {
  ASSERT_TRUE(Dispatcher().isMainThread());
  uint32_t ranOn = 0;
  Dispatcher().runSync([&] { ranOn = CurrentThreadId(); });
  EXPECT_EQ(ranOn, CurrentThreadId());
  EXPECT_THROW(Dispatcher().runSync([] { throw ECheckError(QStringLiteral("inline")); }), ECheckError);
}

TEST(MainThreadDispatcher, WorkerRunSyncRunsOnTheMainThreadAndGetsTheException) {
  const uint32_t mainId = CurrentThreadId();
  std::atomic<uint32_t> ranOn{0};
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&] {
    EXPECT_FALSE(Dispatcher().isMainThread());
    Dispatcher().runSync([&] { ranOn = CurrentThreadId(); });
    try {
      Dispatcher().runSync([] { throw EOSError(5, QStringLiteral("Input/output error")); });
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Errno(), 5);
  }
}

TEST(MainThreadDispatcher, PostedWorkIsDrainedByTheQtEventLoop) {
  std::atomic<bool> ran{false};
  std::thread([&] { Dispatcher().post([&] { ran = true; }); }).join();
  for (int i = 0; i < 1000 && !ran; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(ran);
}

TEST(MainThreadDispatcher, PostedWorkThatThrowsIsLoggedNotPassedOn) {
  Dispatcher().post([] { throw ECheckError(QStringLiteral("posted")); });
  std::atomic<bool> after{false};
  Dispatcher().post([&] { after = true; });
  EXPECT_NO_THROW(Dispatcher().pump());
  EXPECT_TRUE(after);
}

// The main thread waits for a worker that is inside a synchronised call: the wait
// runs the call, so the worker finishes, and its exception reaches the waiter.
class TSyncingThread : public TThread {
 public:
  std::exception_ptr FError;

 protected:
  void Execute() override {
    try {
      Synchronize([] { throw ECheckError(QStringLiteral("from the main thread")); });
    } catch (...) {
      FError = std::current_exception();
    }
  }
};

TEST(MainThreadDispatcher, MainThreadJoiningAWorkerInsideSynchronizeDoesNotDeadlock) {
  TSyncingThread worker;
  worker.Start();
  worker.WaitFor();  // would hang for ever if the wait did not pump
  ASSERT_TRUE(worker.FError);
  EXPECT_THROW(std::rethrow_exception(worker.FError), ECheckError);
}

// A posted task that opens a dialog waits in the dialog's own event loop. Work posted
// meanwhile by other threads (another job's synchronised calls) must still run there.
TEST(MainThreadDispatcher, WorkPostedWhileATaskRunsANestedLoopIsDelivered) {
  std::atomic<bool> otherRan{false};
  std::atomic<bool> dialogAnswered{false};
  std::thread other;
  Dispatcher().post([&] {
    // The "dialog": a nested loop that ends once the other thread's call has run, or after 5 s.
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    other = std::thread([&] {
      Dispatcher().runSync([&] { otherRan = true; });
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    dialogAnswered = true;
  });
  for (int i = 0; i < 1000 && !dialogAnswered; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(dialogAnswered);
  EXPECT_TRUE(otherRan) << "the other thread's call waited for the dialog to close";
  // Without delivery the call runs only now; the thread must end either way.
  Dispatcher().waitPumping([&] { return otherRan.load(); }, 5000);
  other.join();
}

// The same when the other work was queued already, behind the task that opens the
// dialog, before the main loop took either: it must not wait for the dialog's answer.
TEST(MainThreadDispatcher, WorkQueuedBehindATaskThatRunsANestedLoopIsDelivered) {
  std::atomic<bool> secondRan{false};
  std::atomic<bool> dialogAnswered{false};
  QEventLoop* dialog = nullptr;
  std::thread([&] {
    Dispatcher().post([&] {
      QEventLoop loop;
      dialog = &loop;
      QTimer::singleShot(5000, &loop, &QEventLoop::quit);
      loop.exec();
      dialog = nullptr;
      dialogAnswered = true;
    });
    Dispatcher().post([&] {
      secondRan = true;
      if (dialog) dialog->quit();
    });
  }).join();
  for (int i = 0; i < 1000 && !dialogAnswered; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(dialogAnswered);
  EXPECT_TRUE(secondRan) << "the queued work waited for the dialog to close";
  Dispatcher().waitPumping([&] { return secondRan.load(); }, 5000);
}

TEST(MainThreadDispatcher, WaitPumpingOffTheMainThreadHonoursItsTimeout) {
  bool result = true;
  std::thread([&] { result = Dispatcher().waitPumping([] { return false; }, 5); }).join();
  EXPECT_FALSE(result);
}

}  // namespace
