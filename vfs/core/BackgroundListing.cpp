#include "vfs/core/BackgroundListing.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <thread>

namespace {

std::atomic<int> gRunning{0};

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
  std::thread([work, body = std::move(ABody)] {
    try {
      body(*work);
    } catch (const EAbort&) {
      // Stopped by its owner.
    } catch (...) {
      TraceCurrentException("TBackgroundListing.Execute");
    }
    --gRunning;
    MainThreadDispatcher::instance().wake();
  }).detach();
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
