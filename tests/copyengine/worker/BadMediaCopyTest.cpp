// The worker against real bad media: the sf_badfs FUSE file system fails reads in
// chosen ranges, heals after some attempts, stalls and lets files vanish.
#include "tests/copyengine/worker/WorkerTestSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <chrono>

namespace {

// 4 MiB, the same 4194304 that the file lines of the scripts below spell out; change them
// together, since the size checks and the byte loops run to kSize.
constexpr std::int64_t kSize = 4 << 20;

class BadMediaCopyTest : public TWorkerTestBase {
 protected:
  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  TFakeClock FClock;
};

TEST_F(BadMediaCopyTest, UnreadableRangesAreZeroedRecordedAndFilledInWhenTheyHeal) {
  SF_REQUIRE_FUSE();
  // The three ranges cover different failures: 4096 bytes with EIO, 1024 with ENODATA, and 512
  // near the end of the file where a read returns nothing and reports no error.
  BadFsMount fs(
      "file disk.img 4194304 seed=7\n"
      "rule disk.img 1052672 1056768 errno=EIO heal=3\n"
      "rule disk.img 2621440 2622464 errno=ENODATA heal=1\n"
      "rule disk.img 4190000 4190512 short=0 heal=1\n");
  const QByteArray source = BadFsMount::Content(7, 0, kSize);
  {
    TSFCopyInfoWriter w(FInfo);
    w->SetInstruction(sfiCopy);
  }
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, fs.Path(QStringLiteral("disk.img")), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());

  const auto recorded = SortedBlocks(FInfo);
  ASSERT_FALSE(recorded.empty());
  // One flag per byte. The recorded blocks may be wider than the scripted ranges, so the expected
  // target is built from the record itself: zero where a block covers the byte, the source byte
  // elsewhere.
  std::vector<bool> bad(kSize);
  for (const TBlock& b : recorded) {
    EXPECT_EQ(b.Read, b.Write);
    for (std::int64_t i = b.Write; i < b.Write + b.Size; ++i) bad[i] = true;
  }
  const QByteArray target = ReadFileBytes(Path("dst"));
  ASSERT_EQ(target.size(), kSize);
  for (std::int64_t i = 0; i < kSize; ++i) ASSERT_EQ(target.at(i), bad[i] ? '\0' : source.at(i)) << i;
  // The converse check: each scripted range must lie inside the record. The byte comparison above
  // cannot see a gap where the source byte happens to be zero.
  for (auto [start, end] : {std::pair{1052672, 1056768}, {2621440, 2622464}, {4190000, 4190512}})
    for (std::int64_t i = start; i < end; ++i) ASSERT_TRUE(bad[i]) << "unread byte not recorded at " << i;
  EXPECT_TRUE(FStore->InfoForFileExists(Path("dst")));

  // "Replace bad" runs, as a later job would start them.
  for (int pass = 0; pass < 12 && TSFCopyInfoReader(FInfo)->HaveReadableBadSectors(); ++pass) {
    // One repair run need not outlast heal=3, so the instruction is given again for each run, and
    // the cap of 12 ends the loop if a range never heals.
    TSFCopyInfoWriter(FInfo)->SetInstruction(sfiReplaceBad);
    ASSERT_TRUE(RunFile(worker, FOwner, fs.Path(QStringLiteral("disk.img")), Path("dst"), FInfo));
  }
  EXPECT_EQ(Blocks(FInfo), std::vector<TBlock>{});
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), source);
  EXPECT_FALSE(FStore->InfoForFileExists(Path("dst")));
  // With heal=3 that is three failed reads and the one that gets the data.
  EXPECT_GE(fs.Attempts("disk.img", 1052672, 1056768), 4u) << "re-reads reach the medium until it heals";
}

TEST_F(BadMediaCopyTest, VanishedFileKeepsItsTargetAndEndsTheFile) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file disk.img 4194304 seed=7 vanish=6\n");
  {
    TSFCopyInfoWriter w(FInfo);
    w->SetInstruction(sfiCopy);
  }
  TCopyFileThread worker(nullptr, {64, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, fs.Path(QStringLiteral("disk.img")), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  const QByteArray target = ReadFileBytes(Path("dst"));
  ASSERT_EQ(target.size(), kSize);
  const auto recorded = SortedBlocks(FInfo);
  ASSERT_FALSE(recorded.empty());
  const std::int64_t firstBad = recorded.front().Write;
  EXPECT_GT(firstBad, 0);
  EXPECT_EQ(target.left(firstBad), BadFsMount::Content(7, 0, firstBad));
  // From the first bad byte the blocks must join without gap or overlap: each starts where the one
  // before ended, and the last ends at kSize.
  std::int64_t next = firstBad;
  for (const TBlock& b : recorded) {
    EXPECT_EQ(b.Write, next);
    next = b.Write + b.Size;
  }
  EXPECT_EQ(next, kSize) << "the rest of the vanished file is recorded";
  TSFCopyInfoReader r(FInfo);
  EXPECT_TRUE(r->Unaccessible());
  EXPECT_FALSE(r->ErrorMessage().isEmpty());
}

TEST_F(BadMediaCopyTest, CancelDuringSlowFailingReadsEndsTheFile) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file disk.img 4194304 seed=7\n"
      "rule disk.img 0 4194304 errno=EIO delay=20\n");
  {
    TSFCopyInfoWriter w(FInfo);
    w->SetInstruction(sfiCopy);
  }
  TCopyFileThread worker(nullptr, {64, 0}, &FClock);
  // Started by hand instead of through RunFile, because the test has to act while the worker is
  // still reading.
  ASSERT_TRUE(worker.InitParams(&FOwner, fs.Path(QStringLiteral("disk.img")), Path("dst"), &FInfo, 1, true,
                                false, false, 0));
  worker.Wake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Three attempts show that the worker is in the middle of failing reads; the deadline keeps a
  // worker that never reads from hanging the test.
  while (fs.Attempts("disk.img", 0, 4194304) < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto cancelled = std::chrono::steady_clock::now();
  worker.Aborted().SetEvent();
  worker.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
  EXPECT_EQ(worker.ErrorMessage(), QStringLiteral("Aborted"));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  // 4 MiB in 64 KiB cycles is 64 cycles, so a worker that ignored the cancel would need at least
  // 64 reads to get through the file.
  EXPECT_LT(fs.Attempts("disk.img", 0, 4194304), 64u) << "the worker stopped reading";
}

}  // namespace
