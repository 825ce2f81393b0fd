// Read-ahead from real bad media (the sf_badfs FUSE file system): reads that fail
// end a file's read-ahead at the bad place, and reads that hang do not hold up a
// cancel, a stop or the end of the manager.
#include "copyengine/prefetch/SFPrefetchManager.h"
#include "tests/copyengine/prefetch/PrefetchTestSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <gtest/gtest.h>

#include <future>

using namespace prefetchtest;

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;
constexpr int kChunk = 64 * KiB;
constexpr auto kPrompt = std::chrono::milliseconds(1000);  // the slow range takes 3 s

const char kDisk[] =
    "file disk.img 4194304 seed=11\n"
    "rule disk.img 1048576 1052672 errno=EIO\n"
    "file slow0.img 4194304 seed=11\n"
    "rule slow0.img 524288 528384 delay=3000 errno=EIO\n"
    "file slow1.img 4194304 seed=11\n"
    "rule slow1.img 524288 528384 delay=3000 errno=EIO\n"
    "file slow2.img 4194304 seed=11\n"
    "rule slow2.img 524288 528384 delay=3000 errno=EIO\n";

std::shared_ptr<TSFPrefetchManager> MakeManager() {
  TSFPrefetchManagerOptions options;
  options.MemoryReader = [] { return std::optional<TSFMemoryStatus>(TSFMemoryStatus{8ll << 30, 1ll << 30}); };
  return TSFPrefetchManager::Create(options);
}

// Takes blocks from APosition while the buffer has them; the bytes taken.
std::int64_t TakeWhileBuffered(ISFPrefetchManager& AManager, const QString& ASource, std::int64_t APosition,
                               QByteArray* AData = nullptr) {
  std::vector<char> block(kChunk);
  std::int64_t pos = APosition;
  std::uint32_t got = 0;
  while (AManager.ReadBlockOfThePrefetchedFile(ASource, pos, kChunk, block.data(), got)) {
    if (AData) AData->append(block.data(), got);
    pos += got;
    if (got < std::uint32_t(kChunk)) break;
  }
  return pos - APosition;
}

TEST(PrefetchBadMedia, FailedReadEndsTheReadAheadAtTheBadPlace) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDisk);
  CompletionLog log;
  auto manager = MakeManager();
  const QString source = fs.Path("disk.img");
  manager->PrefetchFileBegin(source, "/tmp/steadfile-prefetch-target.img", kChunk, log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));

  QByteArray data;
  EXPECT_EQ(TakeWhileBuffered(*manager, source, 0, &data), MiB);
  EXPECT_EQ(data, Content(0, MiB));
  std::vector<char> block(kChunk);
  std::uint32_t got = 0;
  // Past the bad place the copy worker reads the source itself.
  EXPECT_FALSE(manager->ReadBlockOfThePrefetchedFile(source, MiB + 4096, kChunk, block.data(), got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fs.Attempts("disk.img", 1048576, 1052672), 1u);
  manager->PrefetchFileCancel(source);
  EXPECT_EQ(manager->GetMemoryUsage(), 0);
}

enum class Ending { Cancel, Stop, Destroy };

TEST(PrefetchBadMedia, SlowFailingReadDoesNotHoldUpTheEnd) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDisk);  // one mount: its end waits for the slow reads once
  for (const Ending ending : {Ending::Cancel, Ending::Stop, Ending::Destroy}) {
    SCOPED_TRACE(int(ending));
    CompletionLog log;
    auto manager = MakeManager();
    const QString source = fs.Path(QString("slow%1.img").arg(int(ending)));
    manager->PrefetchFileBegin(source, "/tmp/steadfile-prefetch-target.img", kChunk, log.Callback());
    // Everything before the slow range comes through; then the read over it hangs.
    ASSERT_TRUE(WaitUntil([&] { return manager->GetMemoryUsage() >= 512 * KiB; }));
    std::vector<char> block(kChunk);
    for (std::int64_t pos = 0; pos < 512 * KiB; pos += kChunk) {
      std::uint32_t got = 0;
      ASSERT_TRUE(manager->ReadBlockOfThePrefetchedFile(source, pos, kChunk, block.data(), got));
      ASSERT_EQ(QByteArray(block.data(), int(got)), Content(pos, kChunk));
    }

    if (ending == Ending::Destroy) {
      // The read over the slow range is in flight; the manager's end does not wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto start = std::chrono::steady_clock::now();
      manager.reset();
      EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
      continue;
    }
    auto waiting = std::async(std::launch::async, [&] {
      std::vector<char> block(kChunk);
      std::uint32_t got = 0;
      return manager->ReadBlockOfThePrefetchedFile(source, 512 * KiB, kChunk, block.data(), got);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    const auto start = std::chrono::steady_clock::now();
    if (ending == Ending::Cancel)
      manager->PrefetchFileCancel(source);
    else
      manager->Stop();
    EXPECT_EQ(waiting.wait_for(kPrompt), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(manager->GetFileCount(), 0);
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
  }
}

}  // namespace
