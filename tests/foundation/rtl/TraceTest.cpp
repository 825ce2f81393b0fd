// The trace sink is replaced while other threads trace: each line reaches one sink
// whole, the replaced sink can still finish the calls it was given, and once the
// replacement has returned, the thread that made it traces only into the new one.
#include "foundation/rtl/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Trace, ASinkReplacedWhileOthersTraceTakesNoLineAfterItsReplacement) {
  std::atomic<int> first{0}, second{0}, bad{0};
  std::atomic<bool> stop{false};
  const QString line = QStringLiteral("TTraceTest.Line");
  const auto sinkInto = [&](std::atomic<int>& count) {
    return [&count, &bad, line](const QString& text) {
      if (text != line) ++bad;
      ++count;
    };
  };
  std::vector<std::thread> tracers;
  for (int t = 0; t < 3; ++t)
    tracers.emplace_back([&] {
      while (!stop.load()) TraceLine(line);
    });
  for (int round = 0; round < 200; ++round) {
    SetTraceSink(sinkInto(first));
    SetTraceSink(sinkInto(second));
    const int before = first.load();
    TraceLine(line);
    // Another thread may still be inside the first sink; this thread is not.
    EXPECT_LE(first.load() - before, 3);
  }
  SetTraceSink(nullptr);
  const int afterNone = second.load();
  TraceLine(line);
  stop.store(true);
  for (auto& t : tracers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GE(afterNone, 200) << "each round traced into the second sink";
  EXPECT_LE(second.load() - afterNone, 3) << "lines reached a sink after it was taken away";
}
