#include "copyengine/prefetch/SFPrefetchSingleDiskStrategy.h"

#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "foundation/rtl/Trace.h"

TSFPrefetchSingleDiskStrategy::TSFPrefetchSingleDiskStrategy(TSFPrefetchClock AClock)
    : TSFPrefetchCustomStrategy(std::move(AClock)), FLastPrefetchDT(Now().time_since_epoch().count()) {}

bool TSFPrefetchSingleDiskStrategy::NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) {
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedPrefetchNextBlock"));
  if (IsStopped()) return false;
  std::int64_t lastSize = -1;
  auto lastChange = Now();
  while (!(FGrowCache.load() && ABuffer.GetCurrentBufferSize() < ABuffer.MaxBufferSize())) {
    if (FGrowCache.exchange(false)) Changed();  // the burst is over: the copy worker may drain
    if (!WaitSlice()) return false;
    const std::int64_t size = ABuffer.GetCurrentBufferSize();
    if (size != lastSize) {
      lastSize = size;
      lastChange = Now();
    }
    // The next burst begins when the buffer is drained, or when the copy worker has
    // taken nothing for a while: data it will never take must not stop read-ahead for good.
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(Now() - lastChange).count();
    if (size == 0 || idle > kBottleneckSeconds) FGrowCache.store(true);
  }
  FLastPrefetchDT.store(Now().time_since_epoch().count());
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedPrefetchNextBlock normal exit"));
  return true;
}

bool TSFPrefetchSingleDiskStrategy::NeedReadNextBlock(TSFPrefetchBuffer& ABuffer,
                                                      const std::function<bool()>& AGiveUp) {
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedReadNextBlock"));
  if (IsStopped()) return false;
  for (;;) {
    const std::uint64_t seen = ChangeSerial();
    bool allowed = !FGrowCache.load() || NoFilesMore();
    if (!allowed) {
      const std::chrono::steady_clock::duration since(Now().time_since_epoch().count() -
                                                      FLastPrefetchDT.load());
      const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      if (seconds > kBottleneckSeconds) {
        allowed = true;
        TraceLine(
            QStringLiteral(
                "TSFPrefetchSingleDiskStrategy.NeedReadNextBlock SingleDisk strategy bottleneck at second %1")
                .arg(seconds));
      }
    }
    if (allowed) break;
    if (AGiveUp && AGiveUp()) return false;
    if (!WaitSlice(seen)) return false;
  }
  TraceLine(QStringLiteral("TSFPrefetchSingleDiskStrategy.NeedReadNextBlock normal exit"));
  return true;
}

int TSFPrefetchSingleDiskStrategy::RecommendMaxBufferSize(std::int64_t APhysicalMemory,
                                                          std::int64_t AFreeMemory) {
  return BudgetOf(AFreeMemory, 2);
}
