// The read-ahead manager: strategy and budget, blocks taken across chunks, pause,
// cancel and stop while a reader waits, and the completion chain.
#include "copyengine/prefetch/SFPrefetchManager.h"
#include "copyengine/prefetch/SFPrefetchSingleDiskStrategy.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/threads/ThreadTools.h"
#include "tests/fixtures/FdCount.h"
#include "tests/copyengine/prefetch/PrefetchTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <future>

using namespace prefetchtest;

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;
constexpr std::int64_t GiB = std::int64_t(1024) * MiB;

// The reader returned holds copies of both figures, so the budget does not depend on the machine
// running the tests. The budgets expected below fit a sixteenth of the free memory with a ceiling
// of 256 MiB: 3 MiB free gives 192 KiB, while 6 GiB would give 384 MiB and is cut to 256 MiB.
TSFMemoryReader FixedMemory(std::int64_t ATotal, std::int64_t AFree) {
  return [=] { return std::optional<TSFMemoryStatus>(TSFMemoryStatus{ATotal, AFree}); };
}

struct ManagerFixture : ::testing::Test {
  QTemporaryDir Dir;
  CompletionLog Log;
  std::shared_ptr<ManualReader> Reader = std::make_shared<ManualReader>();

  // Given Reader, a test completes each read by hand. Given nullptr, the option stays empty and
  // the reads finish without the test's help.
  std::shared_ptr<TSFPrefetchManager> Make(std::shared_ptr<ISFOverlappedReader> AReader) {
    TSFPrefetchManagerOptions options;
    options.MemoryReader = FixedMemory(16 * GiB, 6 * GiB);
    options.Reader = std::move(AReader);
    options.MinChunkSize = 0;  // chunks of exactly the size asked, to follow them one by one
    return TSFPrefetchManager::Create(options);
  }
  // The fixture does not create the out folder. Choosing the strategy copes with that, as it goes
  // by the nearest folder that exists.
  QString Target(const QString& AName) const { return Dir.path() + "/out/" + AName; }

  // Reads the whole file through the manager in blocks of ABlock bytes.
  QByteArray ReadAll(ISFPrefetchManager& AManager, const QString& ASource, std::int64_t ASize, int ABlock) {
    QByteArray all;
    std::vector<char> block(ABlock);
    for (std::int64_t pos = 0; pos < ASize;) {
      std::uint32_t got = 0;
      // Cuts the last block to what is left. For 1 MiB + 5 bytes in blocks of 65540, that is 15
      // full blocks and one of 65481.
      const int want = int(std::min<std::int64_t>(ABlock, ASize - pos));
      EXPECT_TRUE(AManager.ReadBlockOfThePrefetchedFile(ASource, pos, want, block.data(), got)) << pos;
      EXPECT_EQ(got, std::uint32_t(want)) << pos;
      // After a refused read pos would stand still, and the loop would never end.
      if (got == 0) break;
      all.append(block.data(), got);
      pos += got;
    }
    return all;
  }
};

TEST(PrefetchStrategyChoice, SameLocalDiskOrNot) {
  QTemporaryDir dir;
  const QString source = MakeSource(dir, "a.bin", 10);
  struct Case {
    QString Source, Target;
    // Whether both paths count as one local disk. In the last case they share a folder, but the
    // source does not exist, so the answer is still no.
    bool Single;
  } cases[] = {
      {source, dir.path() + "/b.bin", true},
      {source, dir.path() + "/new/deeper/b.bin", true},  // the nearest existing folder counts
      {source, "/proc/self/x.bin", false},               // another file system
      {dir.path() + "/missing.bin", dir.path() + "/b.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target.toStdString());
    EXPECT_EQ(SFIsSingleDiskPair(c.Source, c.Target), c.Single);
  }
}

TEST_F(ManagerFixture, FirstFileFixesStrategyAndBudget) {
  int asked = 0;
  TSFPrefetchManagerOptions options;
  options.MemoryReader = FixedMemory(16 * GiB, 6 * GiB);
  options.Reader = Reader;
  // Stands in for the real disk check and counts its calls. The check on ATarget shows that it is
  // the first file's target that decides.
  options.IsSingleDisk = [&](const QString& ASource, const QString& ATarget) {
    ++asked;
    EXPECT_EQ(ATarget, Target("a.bin"));
    return true;
  };
  auto manager = TSFPrefetchManager::Create(options);
  const QString a = MakeSource(Dir, "a.bin", 1000);
  const QString b = MakeSource(Dir, "b.bin", 1000);
  manager->PrefetchFileBegin(a, Target("a.bin"), 64 * KiB, Log.Callback());
  // A target somewhere else changes nothing: the strategy chosen for the first file serves this
  // one too, without another question.
  manager->PrefetchFileBegin(b, "/elsewhere/b.bin", 64 * KiB, Log.Callback());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(dynamic_cast<TSFPrefetchSingleDiskStrategy*>(manager->Strategy()));
  EXPECT_EQ(manager->MaxBufferSize(), 256 * MiB);  // 6 GiB free
  EXPECT_EQ(manager->GetFileCount(), 2);
}

TEST_F(ManagerFixture, BeginTwiceReadsAheadOnce) {
  auto manager = Make(Reader);
  const QString a = MakeSource(Dir, "a.bin", 100 * KiB);
  manager->PrefetchFileBegin(a, Target("a.bin"), 64 * KiB, Log.Callback());
  manager->PrefetchFileBegin(a, Target("a.bin"), 64 * KiB, Log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  // Gives a wrongly doubled read time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Reader->Issued(), 1);
  EXPECT_EQ(manager->GetFileCount(), 1);
}

TEST_F(ManagerFixture, UnknownMemoryRefusesWithoutKeepingAStrategy) {
  bool known = false;
  TSFPrefetchManagerOptions options;
  options.Reader = Reader;
  // Captures known by reference, so the test can change the answer between two calls on the same
  // manager.
  options.MemoryReader = [&]() -> std::optional<TSFMemoryStatus> {
    if (!known) return std::nullopt;
    return TSFMemoryStatus{8 * GiB, 100 * MiB};
  };
  auto manager = TSFPrefetchManager::Create(options);
  const QString a = MakeSource(Dir, "a.bin", 1000);
  EXPECT_THROW(manager->PrefetchFileBegin(a, Target("a.bin"), 4096, Log.Callback()), EAssertionFailed);
  // Keeping no strategy is what lets the next begin choose one and work out its budget from fresh
  // figures.
  EXPECT_EQ(manager->Strategy(), nullptr);
  EXPECT_EQ(manager->GetFileCount(), 0);
  known = true;
  manager->PrefetchFileBegin(a, Target("a.bin"), 4096, Log.Callback());
  // A sixteenth of the 100 MiB free, which is below the ceiling.
  EXPECT_EQ(manager->MaxBufferSize(), 6553600);
}

TEST_F(ManagerFixture, SourcesNotReadAheadAreLeftToTheCopyWorker) {
  auto manager = Make(Reader);
  // A source that does not exist and a block size of zero are both passed over quietly: no
  // exception, no entry and no read.
  manager->PrefetchFileBegin(Dir.path() + "/missing.bin", Target("m.bin"), 4096, Log.Callback());
  manager->PrefetchFileBegin(MakeSource(Dir, "z.bin", 10), Target("z.bin"), 0, Log.Callback());
  EXPECT_EQ(manager->GetFileCount(), 0);
  EXPECT_EQ(Reader->Issued(), 0);
  // Starts at 7 so that the check below proves the call sets it to 0 even when it refuses.
  std::uint32_t got = 7;
  char byte;
  EXPECT_FALSE(manager->ReadBlockOfThePrefetchedFile(Dir.path() + "/missing.bin", 0, 1, &byte, got));
  EXPECT_EQ(got, 0u);
}

// Chunk is the size given when the read-ahead begins, and Block is the size taken afterwards.
// Where they differ, a block can straddle two chunks or be a small part of one.
struct WholeFileCase {
  const char* What;
  bool SingleDisk;
  int Chunk;
  int Block;
  std::int64_t Size;
};

TEST_F(ManagerFixture, WholeFilesComeThroughIntact) {
  const WholeFileCase cases[] = {
      {"single disk, equal sizes", true, 64 * KiB, 64 * KiB, 1 * MiB + 123},
      {"network, blocks across chunks", false, 64 * KiB, 65540, 1 * MiB + 5},
      {"network, chunk larger than blocks", false, 256 * KiB, 4096, 300 * KiB},
      {"single disk, small budget", true, 64 * KiB, 64 * KiB, 3 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Reader and MinChunkSize keep their defaults here, unlike in Make, so the files are really
    // read and chunks may be larger than the size asked for.
    TSFPrefetchManagerOptions options;
    // 3 MiB free: a budget of 192 KiB, so bursts drain several times in the last case.
    options.MemoryReader =
        FixedMemory(16 * GiB, std::string(c.What).find("small") != std::string::npos ? 3 * MiB : 6 * GiB);
    options.IsSingleDisk = [&](const QString&, const QString&) { return c.SingleDisk; };
    auto manager = TSFPrefetchManager::Create(options);
    const QString source = MakeSource(Dir, "whole.bin", std::size_t(c.Size));
    manager->PrefetchFileBegin(source, Target("whole.bin"), c.Chunk, Log.Callback());
    manager->NoFilesMore();
    // In the last case the file is 16 times the budget of 192 KiB, so it can only come through
    // whole if the blocks taken make room for later reads.
    EXPECT_EQ(ReadAll(*manager, source, c.Size, c.Block), Content(0, std::size_t(c.Size)));
    manager->PrefetchFileCancel(source);
    EXPECT_EQ(manager->GetFileCount(), 0);
    EXPECT_EQ(manager->GetMemoryUsage(), 0);
  }
}

TEST_F(ManagerFixture, SmallBlocksAreReadInLargerChunks) {
  struct Case {
    const char* What;
    std::int64_t FreeMemory;
    int Asked;
    std::int64_t FileSize;
    std::int64_t FirstRead;
  };
  // FirstRead follows from the other columns. With 6 GiB free, an eighth of the 256 MiB budget is
  // 32 MiB and sets no limit, so 64 KiB becomes 1 MiB. With 3 MiB free the eighth is 24 KiB, which
  // raises 16 KiB to 24 KiB but does not cut a request for 64 KiB.
  const Case cases[] = {
      {"small blocks", 6 * GiB, 64 * KiB, 3 * MiB, MiB},
      {"large blocks as asked", 6 * GiB, 2 * MiB, 3 * MiB, 2 * MiB},
      {"no more than the file", 6 * GiB, 64 * KiB, 100 * KiB, 100 * KiB},
      // 3 MiB free: a budget of 192 KiB, of which a chunk takes an eighth, never less than asked.
      {"small budget", 3 * MiB, 16 * KiB, 3 * MiB, 24 * KiB},
      {"small budget, block larger than the share", 3 * MiB, 64 * KiB, 3 * MiB, 64 * KiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each round has a reader of its own because it is shut down at the end, after which it could
    // not serve the next round.
    auto reader = std::make_shared<ManualReader>();
    // Built here and not through Make, which sets MinChunkSize to 0 and would switch off the
    // enlarging this test is about.
    TSFPrefetchManagerOptions options;
    options.MemoryReader = FixedMemory(16 * GiB, c.FreeMemory);
    options.Reader = reader;
    auto manager = TSFPrefetchManager::Create(options);
    const QString source = MakeSource(Dir, "c.bin", std::size_t(c.FileSize));
    manager->PrefetchFileBegin(source, Target("c.bin"), c.Asked, Log.Callback());
    manager->NoFilesMore();
    ASSERT_TRUE(WaitUntil([&] { return reader->Pending() == 1; }));
    EXPECT_EQ(reader->OldestLength(), c.FirstRead);
    reader->CompleteOldest();
    // Blocks of the size asked still come out one by one, whatever the chunk.
    std::vector<char> block(c.Asked);
    std::uint32_t got = 0;
    ASSERT_TRUE(manager->ReadBlockOfThePrefetchedFile(source, 0, c.Asked, block.data(), got));
    // A block ends at the chunk and at the file's end at the latest. In these cases the size asked
    // for is the smallest of the three: 16 KiB, for example, come out of a chunk of 24 KiB.
    const auto want = std::min<std::int64_t>({c.Asked, c.FirstRead, c.FileSize});
    EXPECT_EQ(got, std::uint32_t(want));
    EXPECT_EQ(QByteArray(block.data(), int(got)), Content(0, std::size_t(want)));
    manager->Stop();
    reader->Shutdown();
  }
}

TEST_F(ManagerFixture, BlockSpanningTwoChunks) {
  auto manager = Make(nullptr);
  const QString source = MakeSource(Dir, "span.bin", 2 * MiB);
  manager->PrefetchFileBegin(source, Target("span.bin"), MiB, Log.Callback());
  manager->NoFilesMore();
  // The callback marks the end of the read-ahead, so both chunks are in memory and the figures
  // below no longer change.
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  EXPECT_EQ(manager->GetMemoryUsage(), 2 * MiB);

  std::vector<char> block(MiB);
  std::uint32_t got = 0;
  // The block runs from 960 to 1984 KiB: the last 64 KiB of the first chunk and the first 960 KiB
  // of the second.
  ASSERT_TRUE(manager->ReadBlockOfThePrefetchedFile(source, 960 * KiB, MiB, block.data(), got));
  EXPECT_EQ(got, std::uint32_t(MiB));
  EXPECT_EQ(QByteArray(block.data(), MiB), Content(960 * KiB, MiB));
  auto ranges = manager->Buffer()->FindFileByName(source)->BlockRanges();
  // Sorted because the test does not rely on the order in which the ranges are listed.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges,
            (std::vector<std::pair<std::int64_t, std::uint32_t>>{{0, 960 * KiB}, {1984 * KiB, 64 * KiB}}));
  // What stays is 960 KiB at the front and 64 KiB at the back, together 1 MiB.
  EXPECT_EQ(manager->GetMemoryUsage(), MiB);
}

TEST_F(ManagerFixture, MemoryFigures) {
  TSFPrefetchManagerOptions options;
  options.MemoryReader = FixedMemory(8 * GiB, 4 * GiB);
  options.Reader = Reader;
  auto manager = TSFPrefetchManager::Create(options);
  EXPECT_EQ(manager->GetMemoryUsage(), 0);  // no memory figures before the first file
  EXPECT_EQ(manager->GetMemoryUsagePercent(), 0);
  manager->PrefetchFileBegin(MakeSource(Dir, "a.bin", 10), Target("a.bin"), 4096, Log.Callback());
  auto* buffer = manager->Buffer();
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  // The chunk of the read in flight already counts, so it is taken off below to reach exactly 512
  // MiB.
  const std::int64_t held = buffer->GetCurrentBufferSize();
  // Moves only the count and allocates nothing, which lets the test reach a large figure cheaply.
  buffer->ChangeSize(512 * MiB - held);
  EXPECT_EQ(manager->GetMemoryUsage(), 512 * MiB);
  // 512 MiB is 6.25 percent of the 8 GiB in total, cut to a whole number. Measured against the 4
  // GiB free it would be 12.
  EXPECT_EQ(manager->GetMemoryUsagePercent(), 6);
  // Takes the added amount off again, so the count matches the memory really held when the manager
  // ends.
  buffer->ChangeSize(held - 512 * MiB);
}

TEST_F(ManagerFixture, PauseHoldsBackNewReadsOnly) {
  auto manager = Make(Reader);
  const QString source = MakeSource(Dir, "p.bin", 4 * 64 * KiB);
  manager->PrefetchFileBegin(source, Target("p.bin"), 64 * KiB, Log.Callback());
  manager->NoFilesMore();
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  // The pause comes while the first read is out: that one still lands, and the second must not be
  // issued.
  manager->SetPaused(true);
  EXPECT_TRUE(manager->GetPaused());
  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return manager->GetMemoryUsage() == 64 * KiB; }));
  // Time enough for a worker that ignored the pause to issue the next read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Reader->Issued(), 1);
  EXPECT_EQ(manager->GetMemoryUsage(), 64 * KiB);

  // Data already read is still handed out; the chunk held back is not waited for,
  // and the read-ahead of that file is given up so nothing is left behind.
  std::vector<char> block(64 * KiB);
  std::uint32_t got = 0;
  EXPECT_TRUE(manager->ReadBlockOfThePrefetchedFile(source, 0, 64 * KiB, block.data(), got));
  EXPECT_EQ(got, std::uint32_t(64 * KiB));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager->ReadBlockOfThePrefetchedFile(source, 64 * KiB, 64 * KiB, block.data(), got));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(manager->GetFileCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));  // the chain goes on

  manager->SetPaused(false);
  EXPECT_FALSE(manager->GetPaused());
  // Lifting the pause must not revive the file given up above, so the number of reads issued stays
  // at one.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(Reader->Issued(), 1);
}

TEST_F(ManagerFixture, WaitingReaderReturnsOnCancelAndOnStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "cancel");
    // Each round ends with its manager cancelled or stopped, so a reader of its own keeps a late
    // read of one round out of the next.
    auto reader = std::make_shared<ManualReader>();
    auto manager = Make(reader);
    const QString source = MakeSource(Dir, "w.bin", 4 * 64 * KiB);
    manager->PrefetchFileBegin(source, Target("w.bin"), 64 * KiB, Log.Callback());
    ASSERT_TRUE(WaitUntil([&] { return reader->Pending() == 1; }));
    // The future from std::async waits for its task when destroyed. It is declared after the
    // manager and the source, so the references captured here stay valid for as long as the task
    // runs.
    auto waiting = std::async(std::launch::async, [&] {
      std::vector<char> block(4096);
      std::uint32_t got = 0;
      return manager->ReadBlockOfThePrefetchedFile(source, 0, 4096, block.data(), got);
    });
    // The timeout shows that the caller is really blocked. Without it, the prompt return below
    // would prove nothing about cancel or stop.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    if (stop)
      manager->Stop();
    else
      manager->PrefetchFileCancel(source);
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(manager->GetFileCount(), 0);
    if (stop) {  // stopped for good
      manager->PrefetchFileBegin(source, Target("w.bin"), 64 * KiB, Log.Callback());
      EXPECT_EQ(manager->GetFileCount(), 0);
    }
    reader->CompleteOldest();  // the read that was in flight ends late and harms nothing
  }
}

TEST_F(ManagerFixture, CallerAbortEndsTheWait) {
  auto manager = Make(Reader);
  const QString source = MakeSource(Dir, "x.bin", 64 * KiB);
  manager->PrefetchFileBegin(source, Target("x.bin"), 64 * KiB, Log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  std::atomic<bool> aborted{false};
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<char> block(4096);
    std::uint32_t got = 0;
    return manager->ReadBlockOfThePrefetchedFile(source, 0, 4096, block.data(), got,
                                                 [&] { return aborted.load(); });
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Only the flag changes and nothing wakes the waiting call, so it has to ask the callback again
  // while it waits.
  aborted = true;
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST_F(ManagerFixture, DestroyWithAReadStuckInFlightIsPrompt) {
  auto manager = Make(Reader);
  const QString source = MakeSource(Dir, "s.bin", 64 * KiB);
  manager->PrefetchFileBegin(source, Target("s.bin"), 64 * KiB, Log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // The fixture has its own reference to Reader, so the stuck read outlives the manager and can be
  // completed afterwards.
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  Reader->CompleteOldest();  // finds nobody to tell
}

TEST_F(ManagerFixture, CallbackDuringTheEndMayStillCallTheManager) {
  // Repeated because the outcome depends on how the worker and the ending manager happen to meet.
  for (int round = 0; round < 5; ++round) {
    auto manager = Make(Reader);
    // A plain pointer, because the callback may run while the manager is being destroyed: a
    // weak_ptr can no longer be locked then, and a shared_ptr in the callback would keep the
    // manager alive.
    TSFPrefetchManager* raw = manager.get();
    std::atomic<int> answered{0};
    manager->SetPaused(true);  // the request waits for leave until the end stops it
    manager->PrefetchFileBegin(MakeSource(Dir, "e.bin", 1000), Target("e.bin"), 4096, [&](const QString&) {
      raw->GetFileCount();
      raw->GetMemoryUsage();
      ++answered;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Runs the end on another thread, so a callback and a manager that block each other show up as
    // a timeout here.
    auto ending = std::async(std::launch::async, [&] { manager.reset(); });
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Whether the callback still comes during the end is left open, but it may not come twice.
    EXPECT_LE(answered.load(), 1);
  }
  // The manager was paused before each begin, so no round got as far as a read.
  EXPECT_EQ(Reader->Issued(), 0);
}

TEST_F(ManagerFixture, CompletionChainsTheNextFileAndMayDropTheManager) {
  std::vector<QString> sources;
  for (int i = 0; i < 3; ++i) sources.push_back(MakeSource(Dir, QString("c%1.bin").arg(i), 100 * KiB));
  auto manager = Make(nullptr);
  std::weak_ptr<TSFPrefetchManager> weak = manager;
  std::atomic<int> done{0};
  std::atomic<bool> onWorker{true};
  // Passes itself on for the next file, so it has to outlive every call. It reaches the manager
  // through weak, so a callback stored with a file does not keep the manager alive.
  std::function<void(const QString&)> chain = [&](const QString& AName) {
    // The number of files done is also the index of the next one: the first callback gets 1 and
    // starts sources[1], the third gets 3 and starts nothing.
    const int next = ++done;
    auto strong = weak.lock();
    if (!strong) return;
    // Once false, this stays false, so a single callback on another thread is enough to fail the
    // check at the end.
    onWorker = onWorker && strong->Buffer()->WorkerThread().IsCurrentThread();
    if (next < 3) strong->PrefetchFileBegin(sources[next], Target("x"), 64 * KiB, chain);
  };
  manager->PrefetchFileBegin(sources[0], Target("x"), 64 * KiB, chain);
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 3; }));
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(manager->GetFileCount(), 3);
  // Nobody has taken any data and the budget is 256 MiB, so all three files of 100 KiB are still
  // held.
  EXPECT_EQ(manager->GetMemoryUsage(), 300 * KiB);
  // Dropping the last reference inside a callback must not wait for its own thread;
  // the manager is then freed by a background task, which shutdown waits for.
  auto tasks = GetRunningTasksManager();
  TSFPrefetchManagerOptions options;
  options.MemoryReader = FixedMemory(16 * GiB, 6 * GiB);
  auto last = TSFPrefetchManager::Create(options);
  // Lives on the heap so that the callback can drop it at a chosen moment. If last has been reset
  // by then, the delete gives up the test's final reference on the worker thread itself.
  auto* raw = new std::shared_ptr<TSFPrefetchManager>(last);
  std::atomic<bool> released{false};
  last->PrefetchFileBegin(sources[0], Target("x"), 64 * KiB, [raw, &released](const QString&) {
    delete raw;
    released = true;
  });
  last.reset();
  // The flag is set after the delete, so seeing it shows that the delete came back.
  ASSERT_TRUE(WaitUntil([&] { return released.load(); }));
  ASSERT_TRUE(WaitUntil([&] { return tasks->TaskCount() == 0; }));
}

// A block read ahead whole is released without being copied; one it holds only part of
// is refused, and that part goes too, since the worker then reads the block itself.
TEST_F(ManagerFixture, HeldBlockIsReleasedWholeOrNotAtAll) {
  auto manager = Make(nullptr);
  // With chunks of 1 MiB this makes two full chunks and one of 100 bytes.
  const std::int64_t size = 2 * MiB + 100;
  const QString source = MakeSource(Dir, "held.bin", std::size_t(size));
  manager->PrefetchFileBegin(source, Target("held.bin"), MiB, Log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  ASSERT_EQ(manager->GetMemoryUsage(), size);

  // Releases 512 to 1536 KiB, half of each full chunk, so one piece stays on either side.
  EXPECT_TRUE(manager->ReleaseHeldBlock(source, 512 * KiB, MiB));  // spans both chunks
  const auto file = manager->Buffer()->FindFileByName(source);
  ASSERT_TRUE(file);
  auto ranges = file->BlockRanges();
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                        {0, 512 * KiB}, {1536 * KiB, 512 * KiB}, {2 * MiB, 100}}));
  EXPECT_EQ(manager->GetMemoryUsage(), size - MiB);

  // Asks for 1536 to 2560 KiB, while the file ends 100 bytes after 2048 KiB. The 512 KiB and the
  // 100 bytes held in that range are dropped, and only the first 512 KiB stay.
  EXPECT_FALSE(manager->ReleaseHeldBlock(source, 1536 * KiB, MiB));  // runs past the end
  EXPECT_EQ(file->BlockRanges(), (std::vector<std::pair<std::int64_t, std::uint32_t>>{{0, 512 * KiB}}));
  EXPECT_FALSE(manager->ReleaseHeldBlock(Dir.path() + "/other.bin", 0, MiB));
  // The refusals did not give up the file: what lies before the refused range can still be read.
  EXPECT_EQ(ReadAll(*manager, source, 512 * KiB, 64 * KiB), Content(0, 512 * KiB));
}

}  // namespace

TEST_F(ManagerFixture, FilesReadToTheirEndHoldNoDescriptor) {
  TSFPrefetchManagerOptions options;
  options.MemoryReader = FixedMemory(16 * GiB, 6 * GiB);
  options.IsSingleDisk = [](const QString&, const QString&) { return true; };
  auto manager = TSFPrefetchManager::Create(options);
  constexpr int kFiles = 40;
  std::vector<QString> sources;
  // Each file is shorter than a chunk and has a length of its own; number 7 has 1007 bytes, which
  // the last check relies on.
  for (int i = 0; i < kFiles; ++i) sources.push_back(MakeSource(Dir, QStringLiteral("s%1.bin").arg(i), 1000 + i));
  // Counted after the manager was made, so descriptors it opened by then are not put down to the
  // files.
  const int before = OpenFdCount();
  for (const QString& source : sources) manager->PrefetchFileBegin(source, Target("s.bin"), 64 * KiB, Log.Callback());
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == kFiles; }));
  EXPECT_EQ(manager->GetFileCount(), kFiles);  // the data stays ...
  // The small margin allows for a few descriptors opened for other reasons; 40 sources left open
  // would go far beyond it.
  EXPECT_LT(OpenFdCount() - before, 4);        // ... the descriptors do not
  EXPECT_EQ(ReadAll(*manager, sources[7], 1007, 4096), Content(0, 1007));
}

// One disk: a burst filled the buffer with data of a file the copy worker never takes.
// The next file's first read then waits for a drain that cannot come; its reader must
// not wait with it.
TEST_F(ManagerFixture, ReaderDoesNotWaitForAReadTheStrategyHoldsBack) {
  TSFPrefetchManagerOptions options;
  options.MemoryReader = FixedMemory(16 * GiB, 3 * MiB);  // a budget of 192 KiB
  options.Reader = Reader;
  // Keeps chunks at the 64 KiB asked for, so that three of them fill the budget of 192 KiB
  // exactly.
  options.MinChunkSize = 0;
  options.IsSingleDisk = [](const QString&, const QString&) { return true; };
  auto manager = TSFPrefetchManager::Create(options);
  // Shortens the wait for a read that is still queued. This differs from SetInFlightWaitMs, which
  // covers a read already issued.
  manager->Buffer()->SetQueuedWaitMs(200);
  const QString stale = MakeSource(Dir, "stale.bin", 192 * KiB);
  const QString next = MakeSource(Dir, "next.bin", 128 * KiB);
  // No block of this file is ever taken, so its 192 KiB stay in the buffer for the rest of the
  // test.
  manager->PrefetchFileBegin(stale, Target("stale.bin"), 64 * KiB, Log.Callback());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
    Reader->CompleteOldest();
  }
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  manager->PrefetchFileBegin(next, Target("next.bin"), 64 * KiB, Log.Callback());
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<char> block(64 * KiB);
    std::uint32_t got = 0;
    return manager->ReadBlockOfThePrefetchedFile(next, 0, 64 * KiB, block.data(), got);
  });
  const bool returned = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) manager->Stop();  // lets the test fail instead of hanging
  EXPECT_TRUE(returned);
  EXPECT_FALSE(waiting.get());  // the copy worker reads the block itself
  // The three reads are those of the stale file; none was issued for the next one.
  EXPECT_EQ(Reader->Issued(), 3);
  EXPECT_EQ(manager->Buffer()->FindFileByName(next), nullptr);  // and the rest of the file
}
