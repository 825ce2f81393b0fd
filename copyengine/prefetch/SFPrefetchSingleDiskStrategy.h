#pragma once
// Source and target on one local disk: read ahead in bursts that fill the budget,
// then back off until the copy worker has taken half of it, so the disk alternates
// between long reads and long writes. The copy worker takes every chunk as soon as
// it is read: waiting for a whole burst would keep reading and writing from ever
// overlapping and make read-ahead slower than none.

#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"

#include <atomic>

class TSFPrefetchSingleDiskStrategy : public TSFPrefetchCustomStrategy {
 public:
  // Past this many whole seconds in which the copy worker took nothing, the next
  // burst begins even though the buffer has not drained: data nobody takes must not
  // stop read-ahead for good.
  static constexpr long long kBottleneckSeconds = 30;

  explicit TSFPrefetchSingleDiskStrategy(TSFPrefetchClock AClock = {});

  bool NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) override;
  bool NeedReadNextBlock(TSFPrefetchBuffer& ABuffer, const std::function<bool()>& AGiveUp = {}) override;
  int RecommendMaxBufferSize(std::int64_t APhysicalMemory, std::int64_t AFreeMemory) override;

  bool GrowCache() const { return FGrowCache.load(); }
  // A burst begins again once the buffer holds no more than this.
  static std::int64_t LowWaterMark(std::int64_t ABudget) { return ABudget / 2; }

 private:
  std::atomic<bool> FGrowCache{true};
};
