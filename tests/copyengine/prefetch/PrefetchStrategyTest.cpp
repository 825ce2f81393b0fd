// Read-ahead strategies: the byte budget, the single-disk bursts with their
// bottleneck rule under a fake clock, and stopping.
#include "copyengine/prefetch/SFPrefetchNetworkStrategy.h"
#include "copyengine/prefetch/SFPrefetchSingleDiskStrategy.h"
#include "tests/copyengine/prefetch/PrefetchTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace prefetchtest;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

struct BudgetCase {
  std::int64_t Free;
  int SingleDisk;
  int Network;
};

TEST(PrefetchStrategy, BudgetFollowsFreeMemory) {
  const BudgetCase cases[] = {
      {64 * MiB, int(4 * MiB), int(4 * MiB)},
      {100 * MiB, 6553600, 6553600},
      {256 * MiB, int(128 * MiB), int(64 * MiB)},
      {GiB, int(256 * MiB), int(256 * MiB)},
      {6 * GiB, int(256 * MiB), int(256 * MiB)},
      {16 * GiB, int(256 * MiB), int(256 * MiB)},
      {128 * MiB - 1, int((128 * MiB - 1) / 16), int((128 * MiB - 1) / 16)},
      {std::int64_t(1) << 62, int(256 * MiB), int(256 * MiB)},  // the cap is applied to the 64-bit quotient
      {0, 0, 0},
  };
  TSFPrefetchSingleDiskStrategy single;
  TSFPrefetchNetworkStrategy network;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Free);
    EXPECT_EQ(single.RecommendMaxBufferSize(16 * GiB, c.Free), c.SingleDisk);
    EXPECT_EQ(network.RecommendMaxBufferSize(16 * GiB, c.Free), c.Network);
  }
}

// A buffer whose byte count the test sets; its worker thread idles.
struct StrategyFixture : ::testing::Test {
  OpenManager Manager;
  std::shared_ptr<ManualReader> Reader = std::make_shared<ManualReader>();
  TSFPrefetchBuffer Buffer{&Manager, Reader};
  std::atomic<std::int64_t> NowNs{0};
  TSFPrefetchClock Clock = [this] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(NowNs.load()));
  };
  void Advance(std::chrono::milliseconds AStep) {
    NowNs += std::chrono::duration_cast<std::chrono::nanoseconds>(AStep).count();
  }
  void SetSize(std::int64_t ASize) { Buffer.ChangeSize(ASize - Buffer.GetCurrentBufferSize()); }
  // A budget of ACount chunks, filled by one burst.
  void FillBurst(TSFPrefetchCustomStrategy& AStrategy, int AChunk, int ACount) {
    Buffer.SetRecommendedMaxBufferSize(ACount * AChunk);
    for (int i = 0; i < ACount; ++i) {
      ASSERT_TRUE(AStrategy.NeedPrefetchNextBlock(Buffer));
      Buffer.ChangeSize(AChunk);
    }
  }
  ~StrategyFixture() override { SetSize(0); }
};

TEST_F(StrategyFixture, SingleDiskReadsInBurstsAndBacksOffUntilHalfIsTaken) {
  constexpr int kChunk = 1000;
  TSFPrefetchSingleDiskStrategy strategy(Clock);
  FillBurst(strategy, kChunk, 4);
  EXPECT_TRUE(strategy.GrowCache());

  // The fifth chunk waits until the copy worker has taken half the budget.
  auto fifth = std::async(std::launch::async, [&] { return strategy.NeedPrefetchNextBlock(Buffer); });
  ASSERT_TRUE(WaitUntil([&] { return !strategy.GrowCache(); }));
  SetSize(3 * kChunk);
  EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
  SetSize(2 * kChunk);
  EXPECT_TRUE(fifth.get());
  EXPECT_TRUE(strategy.GrowCache());  // the next burst began with data still held
}

TEST_F(StrategyFixture, SingleDiskBurstsAgainWhenNothingIsTakenForLong) {
  constexpr int kChunk = 1000;
  TSFPrefetchSingleDiskStrategy strategy(Clock);
  FillBurst(strategy, kChunk, 4);
  auto fifth = std::async(std::launch::async, [&] { return strategy.NeedPrefetchNextBlock(Buffer); });
  ASSERT_TRUE(WaitUntil([&] { return !strategy.GrowCache(); }));
  SetSize(3 * kChunk);  // the worker took one chunk; the rest nobody will ever take
  EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
  Advance(std::chrono::seconds(31));
  const bool burst = fifth.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!burst) SetSize(0);  // lets the wait end so the test can fail instead of hanging
  EXPECT_TRUE(burst);
  EXPECT_TRUE(fifth.get());
}

TEST_F(StrategyFixture, SingleDiskHandsChunksOverWhileABurstFills) {
  Buffer.SetRecommendedMaxBufferSize(4000);
  TSFPrefetchSingleDiskStrategy strategy(Clock);
  ASSERT_TRUE(strategy.NeedPrefetchNextBlock(Buffer));  // a burst is filling
  // The copy worker starts writing with the first chunk instead of waiting for the burst.
  auto reader = std::async(std::launch::async, [&] { return strategy.NeedReadNextBlock(Buffer); });
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
}

TEST_F(StrategyFixture, NetworkKeepsTheBufferToppedUp) {
  Buffer.SetRecommendedMaxBufferSize(2000);
  TSFPrefetchNetworkStrategy strategy(Clock);
  SetSize(1999);
  EXPECT_TRUE(strategy.NeedPrefetchNextBlock(Buffer));
  SetSize(2000);
  auto next = std::async(std::launch::async, [&] { return strategy.NeedPrefetchNextBlock(Buffer); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  EXPECT_TRUE(strategy.NeedReadNextBlock(Buffer));  // the copy worker is never held
  SetSize(1000);
  EXPECT_TRUE(next.get());
}

TEST_F(StrategyFixture, StopEndsEveryWait) {
  Buffer.SetRecommendedMaxBufferSize(1000);
  SetSize(1000);
  TSFPrefetchSingleDiskStrategy single(Clock);
  TSFPrefetchNetworkStrategy network(Clock);
  auto singlePrefetch = std::async(std::launch::async, [&] { return single.NeedPrefetchNextBlock(Buffer); });
  auto networkPrefetch =
      std::async(std::launch::async, [&] { return network.NeedPrefetchNextBlock(Buffer); });
  ASSERT_TRUE(WaitUntil([&] { return !single.GrowCache(); }));
  single.Stop();
  network.Stop();
  EXPECT_EQ(singlePrefetch.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  EXPECT_EQ(networkPrefetch.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  EXPECT_FALSE(singlePrefetch.get());
  EXPECT_FALSE(networkPrefetch.get());
  // Afterwards every operation refuses at once; the copy worker reads the source itself.
  SetSize(0);
  EXPECT_FALSE(single.NeedPrefetchNextBlock(Buffer));
  EXPECT_FALSE(single.NeedReadNextBlock(Buffer));
  EXPECT_FALSE(network.NeedPrefetchNextBlock(Buffer));
  EXPECT_FALSE(network.NeedReadNextBlock(Buffer));
}

}  // namespace
