/*
 * Holds read-ahead back only while the buffer is at its budget, and never makes the copy worker
 * wait for a burst to end.
 */
#include "copyengine/prefetch/SFPrefetchNetworkStrategy.h"

#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "foundation/rtl/Trace.h"

bool TSFPrefetchNetworkStrategy::NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) {
  TraceLine(QStringLiteral("TSFPrefetchNetworkStrategy.NeedPrefetchNextBlock"));
  if (IsStopped()) return false;
  // Looks again after every wait slice; a stop during the wait ends it with false, so no further
  // chunk is read.
  while (ABuffer.GetCurrentBufferSize() >= ABuffer.MaxBufferSize())
    if (!WaitSlice()) return false;
  TraceLine(QStringLiteral("TSFPrefetchNetworkStrategy.NeedPrefetchNextBlock normal exit"));
  return true;
}

bool TSFPrefetchNetworkStrategy::NeedReadNextBlock(TSFPrefetchBuffer&, const std::function<bool()>&) {
  return !IsStopped();
}

int TSFPrefetchNetworkStrategy::RecommendMaxBufferSize(std::int64_t APhysicalMemory,
                                                       std::int64_t AFreeMemory) {
  // 800 MiB free gives 200 MiB; 2 GiB would give 512 and is capped at 256.
  return BudgetOf(AFreeMemory, 4);
}
