#pragma once
// The auto-exit of a process started only for commands, ticked once a second: the
// third idle tick gives the instance title back, the fifth ends the process. A tick
// with work in the copy-action list, or while a command or a modal dialog is running
// (the busy count), starts the count again.

class TSFAutoExit {
 public:
  enum class TAction { None, GiveBackTitle, Quit };

  // AStopped: the title has already been given back.
  TAction Tick(bool AHaveWork, int ABusy, bool AHaveModals, bool AStopped) {
    if (AHaveWork || ABusy > 0) {
      FIdleTicks = 0;
      return TAction::None;
    }
    ++FIdleTicks;
    if (FIdleTicks > 4 && !AHaveModals) return TAction::Quit;
    if (FIdleTicks > 2 && !AStopped) return TAction::GiveBackTitle;
    return TAction::None;
  }
  int IdleTicks() const { return FIdleTicks; }

 private:
  int FIdleTicks = 0;
};

// Held across a command and every modal dialog: the process is busy while any is held.
class TSFBusyCount {
 public:
  class TGuard {
   public:
    explicit TGuard(TSFBusyCount& ACount) : FCount(ACount) { ++FCount.FValue; }
    ~TGuard() { --FCount.FValue; }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

   private:
    TSFBusyCount& FCount;
  };
  int Value() const { return FValue; }

 private:
  int FValue = 0;
};
