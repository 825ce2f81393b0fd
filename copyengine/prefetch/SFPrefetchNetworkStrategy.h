#pragma once
// Source and target apart: keep the buffer topped up to its budget and let the copy
// worker take data whenever it wants.

#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"

class TSFPrefetchNetworkStrategy : public TSFPrefetchCustomStrategy {
 public:
  using TSFPrefetchCustomStrategy::TSFPrefetchCustomStrategy;

  bool NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) override;
  bool NeedReadNextBlock(TSFPrefetchBuffer& ABuffer, const std::function<bool()>& AGiveUp = {}) override;
  int RecommendMaxBufferSize(std::int64_t APhysicalMemory, std::int64_t AFreeMemory) override;
};
