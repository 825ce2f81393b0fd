#pragma once
// An error is shown only when more than two whole seconds have passed since the last
// shown one; the others are only traced. The time is taken when the error arrives, and
// while an error's own dialog is open further errors are only traced (the dialog's
// event loop can deliver them).

#include <cstdint>
#include <optional>

class TSFErrorThrottle {
 public:
  // ANowMs: a steady clock in milliseconds. True when the error is to be shown; the
  // caller then calls Shown with the same time and Closed when its dialog is gone.
  bool ShouldShow(std::int64_t ANowMs) const {
    if (FShowing) return false;
    if (!FLastShownMs) return true;
    return (ANowMs - *FLastShownMs) / 1000 > 2;
  }
  void Shown(std::int64_t ANowMs) {
    FLastShownMs = ANowMs;
    FShowing = true;
  }
  void Closed() { FShowing = false; }

 private:
  std::optional<std::int64_t> FLastShownMs;
  bool FShowing = false;
};
