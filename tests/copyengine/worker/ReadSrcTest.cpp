// Reading one block and what a failure leaves in the record: the split into a flagged
// head and two halves, the error classes, short reads and the walk over recorded blocks.
#include "copyengine/worker/ReadSource.h"
#include "tests/copyengine/worker/WorkerTestSupport.h"

#include <ostream>

namespace {

constexpr std::int64_t MiB = 1 << 20;
constexpr int kFull = 2;     // ordinary blocks: the default BadSectorReadAttempt
constexpr int kFlagged = 1;  // a flagged head without a count: the setting minus 1

class ReadSrcTest : public TWorkerTestBase {
 protected:
  // Prepares one call of the worker's steps: script first, then the instruction, then the peer
  // with a reader over that script, and last the open target. It does not clear FInfo's bad
  // blocks, so a test that calls it repeatedly must do so itself.
  void Arrange(std::int64_t ASize, std::uint32_t AMinimum, std::vector<TScriptRule> ARules,
               TSFInstruction AInstruction = sfiCopy, bool AMultimedia = false) {
    FScript->Size = ASize;
    FScript->Rules = std::move(ARules);
    {
      TSFCopyInfoWriter w(FInfo);
      w->SetInstruction(AInstruction);
    }
    FPeer.Arrange(&FOwner, &FInfo, Path("target"), std::make_unique<TScriptedReader>(FScript), ASize,
                  AMinimum, AMultimedia);
    FPeer.OpenTarget(Path("target"));
  }

  // Shared with the reader that the peer takes over, so a test can still change the script and
  // look at Opens and Reads afterwards.
  std::shared_ptr<TReadScript> FScript = std::make_shared<TReadScript>();
  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  // Never woken here: the tests call its steps one by one through the peer, on their own thread.
  // It stands after FOwner and FInfo, so it is destroyed before them, and before FPeer, which is
  // built from it.
  TCopyFileThread FWorker{nullptr};
  TCopyFileThreadPeer FPeer{FWorker};
};

// One read of Block bytes at Offset that fails with Errno and yields nothing. Minimum sets the
// size of the flagged head and the grid on which it ends.
struct SplitCase {
  const char* What;
  std::uint32_t Minimum;
  std::int64_t Offset;
  std::uint32_t Block;
  int Errno;
  std::vector<TBlock> Expected;  // in list order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase; failures then show the description instead of raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.What;
}

class BlockSplit : public ReadSrcTest, public ::testing::WithParamInterface<SplitCase> {};

// With M = 131072, a 1048576-byte block at 0 gives a head of 131072; the remaining 917504 halve to
// 458752, so the second half starts at 131072 + 458752 = 589824. From offset 100000 the head runs
// only to the next multiple, 131072, which is 31072 bytes, and the remaining 1017504 halve to
// 508752. In list order the second half comes first and the head last.
const SplitCase kSplits[] = {
    {"media error at 0: flagged head and two halves",
     131072,
     0,
     1 << 20,
     EIO,
     {{589824, 589824, 458752, false, kFull},
      {131072, 131072, 458752, false, kFull},
      {0, 0, 131072, true, kFlagged}}},
    {"media error off the grid: head up to the next multiple",
     131072,
     100000,
     1 << 20,
     EIO,
     {{131072 + 508752, 131072 + 508752, 508752, false, kFull},
      {131072, 131072, 508752, false, kFull},
      {100000, 100000, 31072, true, kFlagged}}},
    {"media error on a block smaller than the minimum: head only",
     131072,
     131072,
     65536,
     ENODATA,
     {{131072, 131072, 65536, true, kFlagged}}},
    {"error outside the media class: halves, no head",
     131072,
     0,
     200000,
     ENOTCONN,
     {{100000, 100000, 100000, false, kFull}, {0, 0, 100000, false, kFull}}},
    {"error outside the media class on a small block: one piece",
     512,
     0,
     400,
     ENOTCONN,
     {{0, 0, 400, false, kFull}}},
};

TEST_P(BlockSplit, FailedBlockWithoutDataIsSplit) {
  const SplitCase c = GetParam();
  // The rule covers exactly the block, so no good byte comes before the failure, and the file ends
  // where the block does.
  Arrange(c.Offset + c.Block, c.Minimum, {{c.Offset, c.Offset + c.Block, c.Errno}});
  FPeer.At(c.Offset, c.Offset, c.Block);
  EXPECT_TRUE(FPeer.ReadSrc());
  EXPECT_EQ(Blocks(FInfo), c.Expected);
  // The position moves past the whole block although nothing was read. The pieces wait in the
  // record and there is nothing to write.
  EXPECT_EQ(FPeer.ReadPos(), c.Offset + c.Block);
  EXPECT_EQ(FPeer.BlockToWrite(), 0u);
  EXPECT_EQ(FScript->Opens, 2) << "the source is reopened after a failed read";
  EXPECT_FALSE(TSFCopyInfoReader(FInfo)->ErrorMessage().isEmpty());
  // The block loop saves the record at its checkpoints, not every read.
  EXPECT_FALSE(FStore->InfoForFileExists(Path("target")));
}

INSTANTIATE_TEST_SUITE_P(Vectors, BlockSplit, ::testing::ValuesIn(kSplits));

TEST_F(ReadSrcTest, ShortReadWithoutErrorIsADataErrorWithData) {
  // A rule with errno 0 and a count: the read reports success but delivers 1000 of 65540 bytes.
  Arrange(65540, 131072, {{0, 65540, 0, 1000}});
  FPeer.At(0, 0, 65540);
  EXPECT_TRUE(FPeer.ReadSrc());
  // Some data arrived, so the missing 65540 - 1000 = 64540 bytes stay one unflagged piece, with no
  // head and no halves.
  EXPECT_EQ(Blocks(FInfo), (std::vector<TBlock>{{1000, 1000, 64540, false, kFull}}));
  EXPECT_EQ(FScript->Opens, 2);
  // The write covers the whole block, good bytes first and then zeros, so the target gets its full
  // 65540 bytes.
  EXPECT_TRUE(FPeer.WriteDst());
  const QByteArray target = ReadFileBytes(Path("target"));
  ASSERT_EQ(target.size(), 65540);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(std::uint8_t(target[i]), ScriptedByte(i)) << i;
  EXPECT_EQ(target.mid(1000), QByteArray(64540, '\0'));
}

TEST_F(ReadSrcTest, LostFileRecordsTheRestAndEndsTheFile) {
  Arrange(20 * MiB, 131072, {{5 * MiB, 6 * MiB, ENODEV}});
  FPeer.At(5 * MiB, 5 * MiB, 1 << 20);
  EXPECT_FALSE(FPeer.ReadSrc());
  // The entry runs from the failed position to the end of the file, 20 - 5 = 15 MiB, not just over
  // the 1 MiB block that was asked for.
  EXPECT_EQ(Blocks(FInfo), (std::vector<TBlock>{{5 * MiB, 5 * MiB, 15 * MiB, false, kFull}}));
  EXPECT_TRUE(FPeer.DoNotDeleteOnAbort());
}

// Result is what ReadSrc returns: true lets the copy go on with the next block, false ends the
// file.
struct ClassCase {
  const char* What;
  int Errno;
  TSFInstruction Instruction;
  bool Result;
  std::vector<TBlock> Expected;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << c.What;
}

class ErrorClasses : public ReadSrcTest, public ::testing::WithParamInterface<ClassCase> {};

// A 64 KiB block at 128 KiB of a 1 MiB file, with M = 131072.
const ClassCase kClasses[] = {
    {"media (EIO)", EIO, sfiCopy, true, {{131072, 131072, 65536, true, kFlagged}}},
    {"media (EBADMSG)", EBADMSG, sfiCopy, true, {{131072, 131072, 65536, true, kFlagged}}},
    {"lost file (EACCES)", EACCES, sfiCopy, false, {{131072, 131072, 917504, false, kFull}}},
    {"lost file (ENOENT)", ENOENT, sfiCopy, false, {{131072, 131072, 917504, false, kFull}}},
    {"no memory records nothing", ENOMEM, sfiCopy, false, {}},
    {"other (EINVAL)", EINVAL, sfiCopy, true, {{131072, 131072, 65536, false, kFull}}},
    {"append ends the file on any other error",
     ENOTCONN,
     sfiAppend,
     false,
     {{131072, 131072, 917504, false, kFull}}},
    {"append ends the file on a media error",
     EIO,
     sfiAppend,
     false,
     {{131072, 131072, 917504, false, kFull}}},
};

// The recorded size tells the classes apart. A media error keeps the 65536-byte block, flagged and
// whole because it is smaller than M; a lost file, or any listed error while appending, records
// everything to the end, 1048576 - 131072 = 917504. EINVAL keeps the block unflagged, and ENOMEM
// leaves no entry.
TEST_P(ErrorClasses, FailureIsHandledByItsClass) {
  const ClassCase c = GetParam();
  Arrange(MiB, 131072, {{131072, 131072 + 65536, c.Errno}}, c.Instruction);
  FPeer.At(131072, 131072, 65536);
  EXPECT_EQ(FPeer.ReadSrc(), c.Result);
  EXPECT_EQ(Blocks(FInfo), c.Expected);
  EXPECT_FALSE(TSFCopyInfoReader(FInfo)->ErrorMessage().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorClasses, ::testing::ValuesIn(kClasses));

TEST_F(ReadSrcTest, GoodBytesBeforeAMediaErrorAreKept) {
  Arrange(MiB, 131072, {{70000, 80000, EIO}});
  FPeer.At(0, 0, 131072);
  EXPECT_TRUE(FPeer.ReadSrc());
  EXPECT_EQ(FPeer.BlockToWrite(), 70000u);
  // Only the part from the first bad byte is recorded, 131072 - 70000 = 61072 bytes. It includes
  // the readable bytes after 80000, which this read never reached.
  EXPECT_EQ(Blocks(FInfo), (std::vector<TBlock>{{70000, 70000, 131072 - 70000, false, kFull}}));
}

TEST_F(ReadSrcTest, SourceThatCannotBeReopenedEndsTheFile) {
  Arrange(MiB, 131072, {{0, 4096, EIO}});
  // An EIO alone lets the file go on, as the cases above show; here it is the failed reopen after
  // it that ends the file.
  FScript->ReopenErrno = ENOENT;
  FPeer.At(0, 0, 65536);
  EXPECT_FALSE(FPeer.ReadSrc());
  EXPECT_TRUE(FPeer.DoNotDeleteOnAbort());
  EXPECT_FALSE(TSFCopyInfoReader(FInfo)->ErrorMessage().isEmpty());
}

TEST_F(ReadSrcTest, FlaggedHeadAttemptsFollowTheSettingAndMultimedia) {
  // The flagged head gets the setting minus 1, so 2 gives 1 and 5 gives 4; for multimedia it gets
  // 1 whatever the setting.
  struct {
    bool Multimedia;
    int Setting;
    int Expected;
  } cases[] = {{true, 2, 1}, {false, 2, 1}, {false, 5, 4}, {true, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "multimedia " << c.Multimedia << " setting " << c.Setting);
    // The setting is captured by value, so the callable does not refer to the loop's case.
    SetSFBadSectorReadAttemptCountSource([s = c.Setting] { return s; });
    {
      TSFCopyInfoWriter w(FInfo);
      // FInfo is shared by all the cases; entries left from the one before would upset the count
      // and the look at entry 0.
      w->EmptyBadSectors();
    }
    // Block and minimum are both 8912, so the head takes the whole block and there is exactly one
    // entry to look at.
    Arrange(MiB, 8912, {{0, 8912, EIO}}, sfiCopy, c.Multimedia);
    FPeer.At(0, 0, 8912);
    FPeer.ReadSrc();
    ASSERT_EQ(Blocks(FInfo).size(), 1u);
    EXPECT_TRUE(Blocks(FInfo)[0].Flagged);
    EXPECT_EQ(Blocks(FInfo)[0].Attempts, c.Expected);
  }
}

TEST_F(ReadSrcTest, PrefetchedBlockIsUsedAndAPartialOneIsReadAgain) {
  class TPrefetch : public ISFPrefetchBlockSource {
   public:
    std::uint32_t Deliver = 0;
    // Ignores the length asked for and fills in Deliver bytes, so Deliver must not exceed the
    // block being read. The bytes are the scripted ones for that position.
    std::uint32_t ReadBlockOfThePrefetchedFile(const QString&, std::int64_t APos, std::uint32_t,
                                               void* ABuf) override {
      auto* out = static_cast<std::uint8_t*>(ABuf);
      for (std::uint32_t i = 0; i < Deliver; ++i) out[i] = ScriptedByte(APos + i);
      return Deliver;
    }
    void PrefetchFileCancel(const QString&) override {}
    bool ReleaseHeldBlock(const QString&, std::int64_t, std::uint32_t) override { return false; }
  } prefetch;
  FOwner.Prefetch = &prefetch;
  Arrange(MiB, 131072, {});
  prefetch.Deliver = 65536;
  FPeer.At(0, 0, 65536);
  EXPECT_TRUE(FPeer.ReadSrc());
  EXPECT_TRUE(FScript->Reads.empty()) << "a whole block from read-ahead is not read again";
  prefetch.Deliver = 1000;
  FPeer.At(65536, 65536, 65536);
  EXPECT_TRUE(FPeer.ReadSrc());
  ASSERT_EQ(FScript->Reads.size(), 1u);
  // The 1000 bytes from read-ahead are not built upon: the worker's own read starts at the block's
  // first byte, 65536, and asks for all of it.
  EXPECT_EQ(FScript->Reads[0].Offset, 65536);
  EXPECT_EQ(FScript->Reads[0].Length, 65536u);
  EXPECT_EQ(FPeer.BlockToWrite(), 65536u);
}

// --- the walk over recorded blocks ---

TEST_F(ReadSrcTest, LargeRecordedBlockIsCutToTheCycleBlock) {
  Arrange(4 * MiB, 512, {}, sfiReplaceBad);
  {
    TSFCopyInfoWriter w(FInfo);
    w->AddBadSector(MiB, MiB, MiB, false, kSFNoAttemptCount);
  }
  FPeer.SetBadSectorsAtStart(1);
  FPeer.SetCopyBlockSize(65540);
  ASSERT_TRUE(FPeer.FindNextBadBuffer());
  EXPECT_EQ(FPeer.CurrBadBufferIdx(), 0);
  EXPECT_EQ(FPeer.ReadPos(), MiB);
  EXPECT_EQ(FPeer.BlockToRead(), 65540u);
  // The entry is cut in the record itself: 65540 bytes to read now and 1048576 - 65540 = 983036
  // left as a second entry. An entry added without a count shows the full number of attempts.
  EXPECT_EQ(Blocks(FInfo), (std::vector<TBlock>{{MiB, MiB, 65540, false, kFull},
                                                {MiB + 65540, MiB + 65540, 1048576 - 65540, false, kFull}}));
}

TEST_F(ReadSrcTest, WalkSkipsWornOutBlocksAndStepsBackAfterAHealedOne) {
  Arrange(4 * MiB, 512, {}, sfiReplaceBad);
  {
    TSFCopyInfoWriter w(FInfo);
    w->AddBadSector(0, 0, 4096, false, kSFNoAttemptCount);
    w->AddBadSector(65536, 65536, 4096, true, 0);  // flagged, no attempts left
    w->AddBadSector(131072, 131072, 4096, true, 1);
  }
  // The walk is told how many entries the pass starts with, here all three, the worn-out one
  // included.
  FPeer.SetBadSectorsAtStart(3);
  ASSERT_TRUE(FPeer.FindNextBadBuffer());
  EXPECT_EQ(FPeer.ReadPos(), 0);
  EXPECT_TRUE(FPeer.ReadSrc());  // healed: the entry goes and the index steps back
  // Removing entry 0 moves the others down by one. Stepping back to -1 makes the next search begin
  // at index 0 again, so the entry that moved there is not missed.
  EXPECT_EQ(FPeer.CurrBadBufferIdx(), -1);
  ASSERT_TRUE(FPeer.FindNextBadBuffer());
  EXPECT_EQ(FPeer.ReadPos(), 131072) << "the worn-out block is passed over";
  // Index 1 is now the block at 131072; its single attempt was spent when the walk chose it,
  // before any read.
  EXPECT_EQ(Blocks(FInfo)[1].Attempts, 0) << "visiting a flagged block spends an attempt";
  EXPECT_FALSE(FPeer.FindNextBadBuffer());
}

TEST_F(ReadSrcTest, SmallPieceFailingOutsideTheMediaClassWearsOut) {
  // A 400-byte piece is below the 512 minimum, so it cannot be split further. It has to run out of
  // attempts instead, or repair passes would go on finding it readable.
  Arrange(MiB, 512, {{1000, 1400, ENOTCONN}}, sfiReplaceBad);
  {
    TSFCopyInfoWriter w(FInfo);
    w->AddBadSector(1000, 1000, 400, false, kSFNoAttemptCount);
  }
  int passes = 0;
  while (TSFCopyInfoReader(FInfo)->HaveReadableBadSectors() && passes < 10) {
    ++passes;
    // Each pass starts with the current number of entries, since the pass before may have changed
    // the list.
    FPeer.StartPass(int(Blocks(FInfo).size()));
    while (FPeer.FindNextBadBuffer()) FPeer.ReadSrc();
  }
  // The limit of 10 in the loop only stops a runaway; the piece has to be worn out within 4
  // passes.
  EXPECT_LE(passes, 4);
  ASSERT_EQ(Blocks(FInfo).size(), 1u);
  // It ends flagged and at its original size, so the damage stays on record although it is no
  // longer tried.
  EXPECT_TRUE(Blocks(FInfo)[0].Flagged);
  EXPECT_EQ(Blocks(FInfo)[0].Size, 400u);
}

}  // namespace
