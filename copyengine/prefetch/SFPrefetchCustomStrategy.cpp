#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"

#include "copyengine/prefetch/SFPrefetchBuffer.h"

#include <algorithm>

TSFPrefetchCustomStrategy::TSFPrefetchCustomStrategy(TSFPrefetchClock AClock) : FClock(std::move(AClock)) {}

bool TSFPrefetchCustomStrategy::WaitSlice() {
  return !TSFPrefetchWorkerThread::AlertableWait(FStopEvent, kWaitSliceMs);
}

std::chrono::steady_clock::time_point TSFPrefetchCustomStrategy::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

int TSFPrefetchCustomStrategy::BudgetOf(std::int64_t AFreeMemory, int ADivisor) {
  if (AFreeMemory <= 0) return 0;
  const std::int64_t divisor = AFreeMemory < kLowMemory ? 16 : ADivisor;
  return static_cast<int>(std::min(AFreeMemory / divisor, kMaxBufferSize));
}
