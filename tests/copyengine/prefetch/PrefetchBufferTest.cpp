// The read-ahead buffer with a reader the test drives: chunk bookkeeping, the end of
// a file's read-ahead, and closing files with reads in flight.
#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "tests/copyengine/prefetch/PrefetchTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace prefetchtest;

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;

using Ranges = std::vector<std::pair<std::int64_t, std::uint32_t>>;

// Buffer is declared last so that it is destroyed first: it was given the address of Manager, and
// the files begun here carry a callback made from Log.
struct BufferFixture : ::testing::Test {
  QTemporaryDir Dir;
  CompletionLog Log;
  OpenManager Manager;
  std::shared_ptr<ManualReader> Reader = std::make_shared<ManualReader>();
  std::unique_ptr<TSFPrefetchBuffer> Buffer = std::make_unique<TSFPrefetchBuffer>(&Manager, Reader);

  // Opens the file, hands it to the buffer and then starts reading at offset 0. A failure in the
  // first two steps is only recorded, so the file is returned in either case and the test runs on.
  std::shared_ptr<TSFPrefetchFile> Begin(const QString& APath, int AChunk) {
    auto file = TSFPrefetchFile::Create(APath, AChunk, Log.Callback());
    EXPECT_TRUE(file->OpenFileForAsyncRead());
    EXPECT_TRUE(Buffer->AddFile(file));
    file->StartRead(0);
    return file;
  }
};

TEST_F(BufferFixture, DisposeKeepsTheBytesAroundTheTakenRange) {
  const QString path = MakeSource(Dir, "a.bin", MiB);
  auto file = Begin(path, MiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return file->IsComplete(); }));
  EXPECT_EQ(file->BlockRanges(), (Ranges{{0, MiB}}));
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), MiB);

  file->DisposeBlock(0, 64 * KiB);
  EXPECT_EQ(file->BlockRanges(), (Ranges{{64 * KiB, MiB - 64 * KiB}}));
  // Taking a range out of the middle splits the chunk: of 64 to 1024 KiB, the parts 64 to 128 and
  // 192 to 1024 stay. With the first cut, 128 KiB are gone from the count.
  file->DisposeBlock(128 * KiB, 64 * KiB);
  EXPECT_EQ(file->BlockRanges(), (Ranges{{64 * KiB, 64 * KiB}, {192 * KiB, MiB - 192 * KiB}}));
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), MiB - 128 * KiB);

  // The pieces left still hold the file's bytes at their positions.
  auto tail = file->FindBlockByPosition(500 * KiB);
  // 500 KiB lies inside the second piece, so the block found begins at 192 KiB and not at the
  // position asked for.
  ASSERT_TRUE(tail);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(tail->Buffer()), int(tail->Size())),
            Content(192 * KiB, MiB - 192 * KiB));

  file->DisposeBlock(3 * MiB, 10);  // no chunk there: nothing happens
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), MiB - 128 * KiB);
}

TEST_F(BufferFixture, FileShorterThanAChunkIsReadOnceAndEndsOnce) {
  const QString path = MakeSource(Dir, "small.bin", 5000);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  // The 5000 bytes reach the file's size, so no further read is made just to find the end.
  EXPECT_EQ(Reader->Issued(), 1);
  EXPECT_TRUE(file->IsComplete());
  EXPECT_EQ(file->BlockRanges(), (Ranges{{0, 5000}}));  // no larger than the file
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 5000);
  EXPECT_EQ(file->FindBlockByPosition(5000), nullptr);  // the end of the data
}

TEST_F(BufferFixture, ShortReadShrinksTheChunkAndReadsOnFromThere) {
  const QString path = MakeSource(Dir, "short.bin", 3 * 64 * KiB);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest(5000);
  // Only 5000 of the 65536 bytes asked for arrived. The next read has to start at 5000, since
  // going on at 64 KiB would leave a hole of 60536 bytes.
  ASSERT_TRUE(WaitUntil([&] { return Reader->OldestOffset() == 5000; }));
  EXPECT_EQ(file->BlockRanges(), (Ranges{{0, 5000}}));
  // A chunk counts from the moment its read is issued, not when its data lands. 191608 bytes of
  // the file are left, so the next chunk has the full 64 KiB.
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 5000 + 64 * KiB);  // the next read is in flight
}

TEST(PrefetchMemoryPool, ReusesFreedChunkMemoryUpToItsCapacity) {
  auto pool = std::make_shared<TSFPrefetchMemoryPool>();
  // Room for two of the three chunks allocated below, so one of them cannot be kept.
  pool->SetCapacity(2 * 64 * KiB);
  std::uint8_t* first = nullptr;
  {
    auto a = pool->Allocate(64 * KiB);
    auto b = pool->Allocate(64 * KiB);
    auto c = pool->Allocate(64 * KiB);
    first = c->Address();  // freed first (locals go in reverse), so kept
  }
  EXPECT_EQ(pool->KeptBytes(), 2 * 64 * KiB);  // the third went back to the heap
  auto other = pool->Allocate(4096);            // another size is never handed a kept block
  EXPECT_EQ(other->Size(), 4096u);
  std::vector<std::shared_ptr<TFixedMemoryBlock>> again{pool->Allocate(64 * KiB), pool->Allocate(64 * KiB)};
  EXPECT_EQ(pool->KeptBytes(), 0);
  // Either block may come back first; the order in which the pool hands them out is left open.
  EXPECT_TRUE(again[0]->Address() == first || again[1]->Address() == first);
  again.clear();
  pool->Allocate(64 * KiB, false).reset();  // a size of its own is not kept
  EXPECT_EQ(pool->KeptBytes(), 2 * 64 * KiB);
  // Lowering the capacity gives up the kept memory at once, not at the next allocation.
  pool->SetCapacity(0);
  EXPECT_EQ(pool->KeptBytes(), 0);
  // Memory outliving its pool is freed on its own.
  auto late = pool->Allocate(64 * KiB);
  pool.reset();
  late.reset();
}

TEST_F(BufferFixture, EmptyFileEndsWithoutReading) {
  const QString path = MakeSource(Dir, "empty.bin", 0);
  auto file = Begin(path, 64 * KiB);
  // The callback comes even though there is nothing to read, so a caller that starts its next file
  // from it is not left waiting.
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  EXPECT_TRUE(file->IsComplete());
  EXPECT_EQ(Reader->Issued(), 0);
  EXPECT_EQ(file->ReadStackSize(), 0);
}

TEST_F(BufferFixture, OneReadInFlightPerFileInOrder) {
  const QString path = MakeSource(Dir, "b.bin", 3 * 64 * KiB + 100);
  auto file = Begin(path, 64 * KiB);
  // The file is three full chunks and 100 bytes, so the fourth read, at 192 KiB, is the short one.
  for (std::int64_t offset : {0, 64 * KiB, 128 * KiB, 192 * KiB}) {
    ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Reader->Pending(), 1);  // the next read waits for this one
    EXPECT_EQ(Reader->OldestOffset(), offset);
    Reader->CompleteOldest();
  }
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  EXPECT_EQ(Reader->Issued(), 4);
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 3 * 64 * KiB + 100);
}

TEST_F(BufferFixture, FailedReadEndsTheFileAndReadersGetNone) {
  const QString path = MakeSource(Dir, "bad.bin", 4 * 64 * KiB);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  // This is the second chunk's read, at 64 KiB. Its failure ends the file there, while the first
  // chunk stays available.
  Reader->CompleteOldest(SIZE_MAX, EIO);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  EXPECT_TRUE(file->IsComplete());
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 64 * KiB);  // the failed chunk was given back
  EXPECT_TRUE(file->FindBlockByPosition(10));
  // Neither the bad place nor a position after it makes the caller wait, as no read will bring
  // that data any more.
  EXPECT_EQ(file->FindBlockByPosition(64 * KiB), nullptr);
  EXPECT_EQ(file->FindBlockByPosition(200 * KiB), nullptr);
}

TEST_F(BufferFixture, ReadThatCannotBeIssuedEndsTheFile) {
  const QString path = MakeSource(Dir, "c.bin", 64 * KiB);
  // With the reader shut down first, no read will ever complete for this file, so it has to end
  // itself and still make its callback.
  Reader->Shutdown();
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  EXPECT_TRUE(file->IsComplete());
  EXPECT_EQ(file->FindBlockByPosition(0), nullptr);
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 0);
}

TEST_F(BufferFixture, CancelWithReadInFlightReturnsAtOnceAndTheReadCleansUp) {
  const QString path = MakeSource(Dir, "d.bin", 4 * 64 * KiB);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  // Watches the file's lifetime without prolonging it.
  std::weak_ptr<TSFPrefetchFile> weak = file;

  const auto start = std::chrono::steady_clock::now();
  file->CloseAndFree();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Buffer->GetFileCount(), 0);
  EXPECT_EQ(Buffer->FindFileByName(path), nullptr);
  // Closing makes no callback while the read is still out. It comes once that read has completed,
  // further down.
  EXPECT_EQ(Log.Count(), 0);
  EXPECT_EQ(file->FindBlockByPosition(0), nullptr);  // a reader of the closed file is not kept
  file.reset();
  EXPECT_FALSE(weak.expired());  // the read in flight holds the file and its descriptor

  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 0);
  EXPECT_EQ(Reader->Issued(), 1);  // no read after the cancel
}

TEST_F(BufferFixture, CloseAllEndsQueuedAndFlyingFiles) {
  const QString a = MakeSource(Dir, "a.bin", 64 * KiB * 2);
  const QString b = MakeSource(Dir, "b.bin", 64 * KiB * 2);
  auto fa = Begin(a, 64 * KiB);
  auto fb = Begin(b, 64 * KiB);
  // The limit of one read in flight holds for each file, not for the buffer, so both files have
  // theirs.
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 2; }));
  Reader->CompleteOldest();  // a's first chunk arrives, its next read is queued or flying
  // Now a holds a chunk that has landed while b has only a read in flight, so the final count of 0
  // covers both kinds of memory.
  ASSERT_TRUE(WaitUntil([&] { return !fa->BlockRanges().empty(); }));
  Buffer->CloseAll();
  EXPECT_EQ(Buffer->GetFileCount(), 0);
  while (Reader->Pending() > 0) Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return Log.Count() == 2; }));
  EXPECT_EQ(Buffer->GetCurrentBufferSize(), 0);
  // Nothing is read after closing.
  const int issued = Reader->Issued();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Reader->Issued(), issued);
}

TEST_F(BufferFixture, PausedReaderIsNotKeptWaitingForAChunkNotRead) {
  const QString path = MakeSource(Dir, "p.bin", 4 * 64 * KiB);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest();
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Manager.Pause = true;
  Manager.Hold = true;                        // what pause does to the next read
  EXPECT_TRUE(file->FindBlockByPosition(0));  // data already read is still given
  // The lookup below blocks this thread, so another one has to complete the read it waits for.
  std::thread completer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Reader->CompleteOldest();
  });
  EXPECT_TRUE(file->FindBlockByPosition(64 * KiB));  // the read in flight lands, paused or not
  completer.join();

  const auto start = std::chrono::steady_clock::now();
  // No read for 128 KiB has been issued, so the lookup returns at once instead of waiting for the
  // pause to end.
  EXPECT_EQ(file->FindBlockByPosition(128 * KiB), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // The miss above did not end the file: once the hold is lifted, the read at 128 KiB is issued
  // and the same position is found.
  Manager.Pause = false;
  Manager.Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  Reader->CompleteOldest();
  EXPECT_TRUE(file->FindBlockByPosition(128 * KiB));
}

TEST_F(BufferFixture, ReaderGivesUpOnAStuckReadAndOnItsAbort) {
  const QString path = MakeSource(Dir, "s.bin", 4 * 64 * KiB);
  // Limits the wait for a read in flight, so the first lookup below gives up after about 50 ms.
  Buffer->SetInFlightWaitMs(50);
  auto file = Begin(path, 64 * KiB);
  ASSERT_TRUE(WaitUntil([&] { return Reader->Pending() == 1; }));
  EXPECT_EQ(file->FindBlockByPosition(100), nullptr);  // the read never returns
  std::atomic<bool> aborted{false};
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    aborted = true;
  });
  // With the limit raised to a minute, it is the abort callback that ends the next lookup.
  Buffer->SetInFlightWaitMs(60000);
  EXPECT_EQ(file->FindBlockByPosition(100, [&] { return aborted.load(); }), nullptr);
  aborter.join();
  Reader->CompleteOldest();
}

}  // namespace
