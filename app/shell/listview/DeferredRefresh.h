#pragma once
// The refresh that follows change notices: every notice restarts a wait of five
// ticks of 500 ms, so a burst of notices gives one refresh 2.5 s after the last. The
// ticks come from a timer port (Qt's timer in the program, a hand-driven one in
// tests).

#include <functional>
#include <memory>

class IRefreshTimer {
 public:
  virtual ~IRefreshTimer() = default;
  virtual void Start(int intervalMs, std::function<void()> onTick) = 0;
  virtual void Stop() = 0;
};
using IRefreshTimerPtr = std::unique_ptr<IRefreshTimer>;

// A QTimer behind the port; it lives on the thread that made it.
IRefreshTimerPtr MakeQtRefreshTimer();

class TDeferredRefresh {
 public:
  static constexpr int kIntervalMs = 500;
  static constexpr int kCountdown = 4;

  TDeferredRefresh(std::function<void()> refresh, IRefreshTimerPtr timer);
  // A change notice: the wait starts again.
  void Notice();
  // One timer tick.
  void Tick();
  bool Pending() const { return FPending; }
  // The refresh that is running came from a notice.
  bool RefreshingBecauseOfNotice() const { return FInRefresh; }

 private:
  std::function<void()> FRefresh;
  IRefreshTimerPtr FTimer;
  int FCountdown = 0;
  bool FPending = false;
  bool FInRefresh = false;
};
