#pragma once
// Source and target on one local disk: read ahead in bursts that fill the budget,
// then let the copy worker drain the buffer before the next burst, so the disk
// alternates between long reads and long writes.

#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"

#include <atomic>

class TSFPrefetchSingleDiskStrategy : public TSFPrefetchCustomStrategy {
 public:
  // Past this many whole seconds without a chunk read, the copy worker takes data
  // even while a burst is filling.
  static constexpr long long kBottleneckSeconds = 30;

  explicit TSFPrefetchSingleDiskStrategy(TSFPrefetchClock AClock = {});

  bool NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) override;
  bool NeedReadNextBlock(TSFPrefetchBuffer& ABuffer, const std::function<bool()>& AGiveUp = {}) override;
  int RecommendMaxBufferSize(std::int64_t APhysicalMemory, std::int64_t AFreeMemory) override;

  bool GrowCache() const { return FGrowCache.load(); }

 private:
  // Written by the read-ahead worker, read by the copy worker.
  std::atomic<std::chrono::steady_clock::rep> FLastPrefetchDT;
  std::atomic<bool> FGrowCache{true};
};
