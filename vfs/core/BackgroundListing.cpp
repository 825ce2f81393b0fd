#include "vfs/core/BackgroundListing.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> gRunning{0};

// Never destroyed: a worker left running ends after the statics are gone.
struct TEnded {
  std::mutex Lock;
  std::condition_variable Changed;
};
TEnded& Ended() {
  static TEnded* const ended = new TEnded;
  return *ended;
}

void WorkerEnded() {
  {
    std::lock_guard lock(Ended().Lock);
    --gRunning;
  }
  Ended().Changed.notify_all();
}

// Ends the listing at its next item once the work is stopped.
class TStopCheck : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  explicit TStopCheck(std::shared_ptr<const TBackgroundListing> AWork) : FWork(std::move(AWork)) {}
  void OnScanProgress(const QString&) override {
    if (FWork->Stopped()) throw EAbort(QStringLiteral("Listing stopped"));
  }

 private:
  std::shared_ptr<const TBackgroundListing> FWork;
};

}  // namespace

std::shared_ptr<TBackgroundListing> TBackgroundListing::Start(TBody ABody) {
  std::shared_ptr<TBackgroundListing> work(new TBackgroundListing);
  ++gRunning;
  // A thread that cannot be started never ends: it must not stay counted, or every later
  // wait for the listings would run to its bound.
  struct TUncount {
    bool Started = false;
    ~TUncount() {
      if (!Started) WorkerEnded();
    }
  } uncount;
  std::thread([work, body = std::move(ABody)]() mutable {
    {
      // The body and what it holds go before the worker counts as ended.
      const std::shared_ptr<TBackgroundListing> own = std::move(work);
      const TBody run = std::move(body);
      try {
        run(*own);
      } catch (const EAbort&) {
        // Stopped by its owner.
      } catch (...) {
        TraceCurrentException("TBackgroundListing.Execute");
      }
    }
    MainThreadDispatcher::instance().wake();
    WorkerEnded();
  }).detach();
  uncount.Started = true;
  return work;
}

void TBackgroundListing::Answer(std::function<void()> AStep) {
  if (Stopped()) return;
  MainThreadDispatcher::instance().post([self = shared_from_this(), step = std::move(AStep)] {
    if (!self->Stopped()) step();
  });
}

void TBackgroundListing::List(const ICommonContainerFSItemPtr& AContainer, TUTF8NamedInterfaceList& AItems) {
  if (Stopped()) throw EAbort(QStringLiteral("Listing stopped"));
  AContainer->FillItemsByMask(QStringLiteral("*.*"), QString(), false, AItems,
                              std::make_shared<TStopCheck>(shared_from_this()), false);
}

int TBackgroundListing::Running() { return gRunning.load(); }

bool TBackgroundListing::WaitForAll(std::chrono::milliseconds ABound) {
  std::unique_lock lock(Ended().Lock);
  return Ended().Changed.wait_for(lock, ABound, [] { return gRunning.load() == 0; });
}

void SFEndLeavingListings(int AExitCode) {
  TraceLine(QStringLiteral("Ending with %1 listing(s) still running").arg(TBackgroundListing::Running()));
  std::fflush(nullptr);
  ::_exit(AExitCode);
}
