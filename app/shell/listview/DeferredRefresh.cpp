/*
 * Notice arms a repeating timer whose callback is Tick, and Tick counts down, stops the timer and
 * runs the refresh.
 */
#include "app/shell/listview/DeferredRefresh.h"

#include <QTimer>

namespace {

class TQtRefreshTimer : public IRefreshTimer {
 public:
  void Start(int intervalMs, std::function<void()> onTick) override {
    FTimer.stop();
    // Without this, each restart would add another connection and one timeout would tick several
    // times.
    QObject::disconnect(&FTimer, nullptr, nullptr, nullptr);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, std::move(onTick));
    FTimer.start(intervalMs);
  }
  void Stop() override { FTimer.stop(); }

 private:
  QTimer FTimer;
};

}  // namespace

IRefreshTimerPtr MakeQtRefreshTimer() {
  return std::make_unique<TQtRefreshTimer>();
}

TDeferredRefresh::TDeferredRefresh(std::function<void()> refresh, IRefreshTimerPtr timer)
    : FRefresh(std::move(refresh)), FTimer(std::move(timer)) {}

void TDeferredRefresh::Notice() {
  FTimer->Stop();
  FCountdown = kCountdown;
  FPending = true;
  FTimer->Start(kIntervalMs, [this] { Tick(); });
}

void TDeferredRefresh::Tick() {
  if (!FPending) return;
  // From 4, four ticks leave 3, 2, 1 and 0; the fifth reaches -1 and goes on.
  if (--FCountdown >= 0) return;
  FTimer->Stop();
  // Cleared before the callback, so a notice during it keeps its new wait.
  FPending = false;
  FInRefresh = true;
  try {
    FRefresh();
  } catch (...) {
    FInRefresh = false;
    throw;
  }
  FInRefresh = false;
}
