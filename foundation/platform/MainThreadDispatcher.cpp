#include "foundation/platform/MainThreadDispatcher.h"

#include "foundation/rtl/Trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <chrono>

namespace {
const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the main thread; any event it gets (in practice only the drain events)
// empties the dispatcher's queue. The event is not looked at here: it was made on the
// posting thread and handed over inside Qt, where ThreadSanitizer cannot see the hand-over.
class TDrainReceiver : public QObject {
 public:
  bool event(QEvent* AEvent) override {
    MainThreadDispatcher::instance().pump();
    return QObject::event(AEvent);
  }
};

// How often a pumping wait looks at its condition when nothing wakes it.
constexpr auto kPollSlice = std::chrono::milliseconds(5);
}  // namespace

MainThreadDispatcher& MainThreadDispatcher::instance() {
  static auto* dispatcher = new MainThreadDispatcher;  // never destroyed: threads may post during exit
  return *dispatcher;
}

MainThreadDispatcher::MainThreadDispatcher() : FCreatorThread(std::this_thread::get_id()) {}

MainThreadDispatcher::~MainThreadDispatcher() = default;

bool MainThreadDispatcher::isMainThread() const {
  if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == FCreatorThread;
}

void MainThreadDispatcher::ensureReceiver() {
  // Called with FMutex held.
  if (FReceiver) return;
  auto* app = QCoreApplication::instance();
  if (!app) return;
  FReceiver = new TDrainReceiver;
  if (FReceiver->thread() != app->thread()) FReceiver->moveToThread(app->thread());
}

void MainThreadDispatcher::attachReceiver() {
  std::lock_guard<std::mutex> lock(FMutex);
  ensureReceiver();
}

void MainThreadDispatcher::post(std::function<void()> AWork) {
  QObject* postTo = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.push_back(std::move(AWork));
    ++FWakeSerial;
    ensureReceiver();
    if (FReceiver && !FEventPosted) {
      FEventPosted = true;
      postTo = FReceiver;
    }
  }
  FChanged.notify_all();
  if (postTo) QCoreApplication::postEvent(postTo, new QEvent(kDrainEvent));
}

bool MainThreadDispatcher::takeOne(std::function<void()>& AWork) {
  QObject* postTo = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FQueue.empty()) return false;
    AWork = std::move(FQueue.front());
    FQueue.pop_front();
    // Work is left behind this task, which may open a dialog: a wake-up stays armed so
    // the dialog's own event loop runs that work instead of leaving it to the answer.
    if (!FQueue.empty() && FReceiver && !FEventPosted) {
      FEventPosted = true;
      postTo = FReceiver;
    }
  }
  if (postTo) QCoreApplication::postEvent(postTo, new QEvent(kDrainEvent));
  return true;
}

void MainThreadDispatcher::runLogged(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const std::exception& e) {
    TraceException(e);
  } catch (...) {
    TraceLine(QStringLiteral("MainThreadDispatcher: unknown exception in posted work"));
  }
}

int MainThreadDispatcher::pump() {
  if (!isMainThread()) return 0;
  {
    // From here on a post sends a new wake-up. A task run below may open a dialog whose
    // own event loop then delivers it, so other jobs' work still runs while the dialog
    // waits for its answer (at worst a spare wake-up finds the queue empty).
    std::lock_guard<std::mutex> lock(FMutex);
    FEventPosted = false;
  }
  int count = 0;
  std::function<void()> work;
  while (takeOne(work)) {
    runLogged(work);
    ++count;
  }
  return count;
}

void MainThreadDispatcher::runSync(const std::function<void()>& AWork) {
  if (isMainThread()) {
    AWork();
    return;
  }
  struct TState {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto state = std::make_shared<TState>();
  post([state, &AWork] {
    std::exception_ptr error;
    try {
      AWork();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(state->Mutex);
      state->Error = std::move(error);
      state->Finished = true;
    }
    state->Done.notify_all();
  });
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(state->Mutex);
    state->Done.wait(lock, [&] { return state->Finished; });
    // Taken out under the lock, so the exception's last owner is this thread, not
    // whichever thread happens to drop the shared state last.
    error = std::move(state->Error);
  }
  if (error) std::rethrow_exception(error);
}

bool MainThreadDispatcher::waitPumping(const std::function<bool()>& ADone, int ATimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool onMain = isMainThread();
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
  for (;;) {
    unsigned seen;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      seen = FWakeSerial;  // read before looking, so a wake in between is not lost
    }
    if (onMain) pump();
    if (ADone()) return true;
    const auto now = Clock::now();
    if (ATimeoutMs >= 0 && now >= deadline) return false;
    auto slice = now + kPollSlice;
    if (ATimeoutMs >= 0 && deadline < slice) slice = deadline;
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait_until(lock, slice, [&] { return FWakeSerial != seen || (onMain && !FQueue.empty()); });
  }
}

void MainThreadDispatcher::wake() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FWakeSerial;
  }
  FChanged.notify_all();
}
