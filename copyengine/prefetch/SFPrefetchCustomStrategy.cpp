/*
 * Gives read-ahead strategies sliced waits that a change can cut short, a replaceable clock and a
 * buffer budget derived from free memory.
 */
#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"

#include "copyengine/prefetch/SFPrefetchBuffer.h"

#include <algorithm>

TSFPrefetchCustomStrategy::TSFPrefetchCustomStrategy(TSFPrefetchClock AClock) : FClock(std::move(AClock)) {}

// True means only that read-ahead is not stopped, even after a timeout, so the caller must test
// its condition again.
bool TSFPrefetchCustomStrategy::WaitSlice(std::uint64_t ASeen) {
  // The worker thread must keep running read completions while it waits.
  if (TSFPrefetchWorkerThread::OnWorkerThread())
    return !TSFPrefetchWorkerThread::AlertableWaitFor([this] { return IsStopped(); }, kWaitSliceMs);
  {
    std::unique_lock lock(FChangeLock);
    // With ASeen taken before the caller tests its condition, a Changed() in between ends this
    // wait at once.
    FChange.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), [&] { return FChangeSerial != ASeen; });
  }
  return !IsStopped();
}

std::uint64_t TSFPrefetchCustomStrategy::ChangeSerial() {
  std::lock_guard lock(FChangeLock);
  return FChangeSerial;
}

void TSFPrefetchCustomStrategy::Changed() {
  {
    std::lock_guard lock(FChangeLock);
    ++FChangeSerial;
  }
  FChange.notify_all();
}

std::chrono::steady_clock::time_point TSFPrefetchCustomStrategy::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

int TSFPrefetchCustomStrategy::BudgetOf(std::int64_t AFreeMemory, int ADivisor) {
  if (AFreeMemory <= 0) return 0;
  const std::int64_t divisor = AFreeMemory < kLowMemory ? 16 : ADivisor;
  // Capped while still 64 bits wide, before narrowing to int.
  return static_cast<int>(std::min(AFreeMemory / divisor, kMaxBufferSize));
}
