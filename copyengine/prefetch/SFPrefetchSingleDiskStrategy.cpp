/*
 * Paces read-ahead with one flag, FGrowCache. While it is set and the buffer is below its maximum,
 * NeedPrefetchNextBlock returns at once; otherwise it clears the flag and polls the buffer slice
 * by slice until the flag may go up again. NeedReadNextBlock never waits and only reports whether
 * the strategy has been stopped.
 */
#include "copyengine/prefetch/SFPrefetchSingleDiskStrategy.h"

#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "foundation/rtl/Trace.h"

TSFPrefetchSingleDiskStrategy::TSFPrefetchSingleDiskStrategy(TSFPrefetchClock AClock)
    : TSFPrefetchCustomStrategy(std::move(AClock)) {}

bool TSFPrefetchSingleDiskStrategy::NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) {
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedPrefetchNextBlock"));
  if (IsStopped()) return false;
  // No buffer has this size, so the first slice always starts the idle clock afresh.
  std::int64_t lastSize = -1;
  auto lastChange = Now();
  while (!(FGrowCache.load() && ABuffer.GetCurrentBufferSize() < ABuffer.MaxBufferSize())) {
    // The flag stays down while the buffer drains, so a little free space does not restart
    // reading.
    FGrowCache.store(false);
    if (!WaitSlice()) return false;
    const std::int64_t size = ABuffer.GetCurrentBufferSize();
    if (size != lastSize) {
      lastSize = size;
      lastChange = Now();
    }
    // The copy worker takes chunks while a burst fills, so the buffer never has to
    // run dry before the next one: it would then wait for every read again.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(Now() - lastChange).count();
    // With a budget of 100 MB the flag returns at 50 MB or less. Idle time is cut to whole
    // seconds, so 30.9 s still counts as 30 and the wait ends from 31 s on.
    if (size <= LowWaterMark(ABuffer.MaxBufferSize()) || idle > kBottleneckSeconds) FGrowCache.store(true);
  }
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedPrefetchNextBlock normal exit"));
  return true;
}

bool TSFPrefetchSingleDiskStrategy::NeedReadNextBlock(TSFPrefetchBuffer&, const std::function<bool()>&) {
  return !IsStopped();
}

int TSFPrefetchSingleDiskStrategy::RecommendMaxBufferSize(std::int64_t APhysicalMemory,
                                                          std::int64_t AFreeMemory) {
  return BudgetOf(AFreeMemory, 2);
}
