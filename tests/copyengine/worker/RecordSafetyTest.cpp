// The record on disk while a file is copied: it is saved at checkpoints, never per
// block; it covers what is not yet copied; an entry leaves it only after its bytes are
// written; a record that cannot be saved never costs the rescued target; one job per
// target; and a source that shrinks ends as a changed file, not as bad media.
#include "tests/copyengine/worker/WorkerTestSupport.h"

#include "foundation/ipc/CommonUserFolderClient.h"

#include <sys/file.h>

#include <atomic>

namespace {

constexpr std::int64_t MiB = 1 << 20;

// The usual storage, counting saves, keeping each saved record, failing on demand.
class TWatchedStorage : public TSFCopyInfoPersistentStorage {
 public:
  void SaveInfoForBadFile(TStream& AInfo, const QString& ABadFile) override {
    if (Fail) throw EFCreateError(QStringLiteral("Cannot create file \"%1\". No space left on device").arg(ABadFile));
    const qint64 at = AInfo.Position();
    QByteArray bytes(AInfo.Size() - at, Qt::Uninitialized);
    AInfo.ReadBuffer(bytes.data(), bytes.size());
    AInfo.Seek(at, soBeginning);
    Saved.push_back(bytes);
    TSFCopyInfoPersistentStorage::SaveInfoForBadFile(AInfo, ABadFile);
  }
  std::atomic<bool> Fail{false};
  std::vector<QByteArray> Saved;
};

// The blocks a saved record holds, for a target of ASize bytes.
std::vector<TBlock> BlocksOf(const QByteArray& ABytes, std::int64_t ASize) {
  TSFCopyInfo info;
  TMemoryStream stream(ABytes);
  info.AddFromInfoFile(stream, ASize, QStringLiteral("saved"));
  std::vector<TBlock> out;
  for (int i = 0; i < info.BadSectorCount(); ++i) {
    const TBadSectorInfo& e = info.BadSectors(i);
    out.push_back({e.ReadPosition(), e.WritePosition(), e.Size(), false, 0});
  }
  std::sort(out.begin(), out.end(), [](const TBlock& a, const TBlock& b) { return a.Write < b.Write; });
  return out;
}

bool Covers(const std::vector<TBlock>& ABlocks, std::int64_t AFrom, std::int64_t ATo) {
  std::int64_t at = AFrom;
  for (const TBlock& b : ABlocks)
    if (b.Write <= at && b.Write + b.Size > at) at = b.Write + b.Size;
  return at >= ATo;
}

class RecordSafetyTest : public TWorkerTestBase {
 protected:
  void SetUp() override {
    TWorkerTestBase::SetUp();
    SetSFCopyInfoPersistentStorage(FWatched);
  }

  // This job looks at the target (as its analysis does) and is told what to do...
  void LookAtTarget(TSFInstruction AInstruction) {
    TSFCopyInfoWriter w(FInfo);
    w->LoadInfoForFile(Path("dst"));
    w->SetInstruction(AInstruction);
  }
  // ...and another job records damage in the target after that.
  void AnotherJobRecordsDamage() {
    TSFCopyInfo other;
    other.AddBadSector(65536, 65536, 8192, false, kSFNoAttemptCount);
    other.SaveInfoForFile(Path("dst"));
  }

  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  TFakeClock FClock;
  std::shared_ptr<TWatchedStorage> FWatched = std::make_shared<TWatchedStorage>();
};

TEST_F(RecordSafetyTest, SavesStayFewHoweverManyBlocksFailAndCoverWhatIsNotYetCopied) {
  // 4 KiB cycles over 8 MiB with a bad sector in every other cycle: 1024 bad blocks.
  auto script = std::make_shared<TReadScript>();
  script->Size = 8 * MiB;
  for (std::int64_t at = 4096; at < script->Size; at += 8192) script->Rules.push_back({at, at + 512, EIO});
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {4, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
  EXPECT_GE(Blocks(FInfo).size(), 1024u);
  // The first bad block, then the end of the file; no checkpoint fell due meanwhile.
  ASSERT_EQ(FWatched->Saved.size(), 2u);
  // Before the first zeros were written, the record on disk already held them and
  // everything after them.
  EXPECT_TRUE(Covers(BlocksOf(FWatched->Saved.front(), 8 * MiB), 4096, 8 * MiB));
  EXPECT_EQ(BlocksOf(FWatched->Saved.back(), 8 * MiB).size(), Blocks(FInfo).size());
}

TEST_F(RecordSafetyTest, CheckpointsAdvanceTheRangeNotYetCopied) {
  auto script = std::make_shared<TReadScript>();
  script->Size = 8 * MiB;
  script->Rules = {{4096, 4608, EIO}};
  FClock.Step = 1000;  // every look at the clock: a second later
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
  ASSERT_GE(FWatched->Saved.size(), 4u);
  // Each checkpoint's record still holds the bad block and the rest from where the
  // copy had got to, and that point only moves forward.
  std::int64_t last = 0;
  for (size_t i = 0; i + 1 < FWatched->Saved.size(); ++i) {
    const auto blocks = BlocksOf(FWatched->Saved[i], 8 * MiB);
    EXPECT_TRUE(Covers(blocks, 4096, 4608)) << i;
    // Where the run of blocks reaching the end starts: what was not yet copied.
    std::int64_t uncopied = 8 * MiB;
    for (auto it = blocks.rbegin(); it != blocks.rend() && it->Write + it->Size >= uncopied; ++it)
      uncopied = std::min(uncopied, it->Write);
    if (i > 0) {
      EXPECT_GT(uncopied, 4608) << "a checkpoint of save " << i;
    }
    EXPECT_GE(uncopied, last) << i;
    last = uncopied;
  }
  EXPECT_EQ(BlocksOf(FWatched->Saved.back(), 8 * MiB).size(), Blocks(FInfo).size());
}

TEST_F(RecordSafetyTest, ARepairedEntryLeavesTheRecordOnDiskOnlyAfterItsBytes) {
  TCopyFileThread worker(nullptr);
  TCopyFileThreadPeer peer(worker);
  auto script = std::make_shared<TReadScript>();
  script->Size = 64 * 1024;
  WriteFileBytes(Path("dst"), QByteArray(64 * 1024, '\0'));
  {
    TSFCopyInfoWriter w(FInfo);
    w->SetInstruction(sfiReplaceBad);
    w->AddBadSector(8192, 8192, 4096, false, kSFNoAttemptCount);
    w->SaveInfoForFile(Path("dst"));
  }
  peer.Arrange(&FOwner, &FInfo, Path("dst"), std::make_unique<TScriptedReader>(script), 64 * 1024, 512);
  peer.OpenTarget(Path("dst"));
  peer.StartPass(1);
  ASSERT_TRUE(peer.FindNextBadBuffer());
  ASSERT_TRUE(peer.ReadSrc());
  TSFCopyInfo stored;
  stored.LoadInfoForFile(Path("dst"));
  EXPECT_EQ(stored.BadSectorCount(), 1) << "read, not yet written: the record on disk keeps the entry";
  ASSERT_TRUE(peer.WriteDst());
  EXPECT_EQ(ReadFileBytes(Path("dst")).mid(8192, 4096), Pattern(12288).mid(8192));
}

TEST_F(RecordSafetyTest, ARecordThatCannotBeSavedKeepsTheRescuedTarget) {
  auto script = std::make_shared<TReadScript>();
  script->Size = 4 * MiB;
  script->Rules = {{2 * MiB, 2 * MiB + 512, EIO}};
  FWatched->Fail = true;
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  const QByteArray target = ReadFileBytes(Path("dst"));
  ASSERT_GE(target.size(), 2 * MiB) << "what was rescued stays";
  EXPECT_EQ(target.left(2 * MiB), Pattern(2 * MiB));
  TSFCopyInfoReader r(FInfo);
  EXPECT_TRUE(r->HaveBadSectors()) << "the file does not pass for complete";
  EXPECT_TRUE(r->ErrorMessage().contains(QStringLiteral("cannot be saved"))) << r->ErrorMessage().toStdString();
  EXPECT_TRUE(r->ErrorMessage().contains(Path("dst"))) << r->ErrorMessage().toStdString();
}

TEST_F(RecordSafetyTest, ATargetAnotherJobHoldsIsReportedBusyAndLeftAlone) {
  WriteFileBytes(Path("src"), Pattern(100000));
  WriteFileBytes(Path("dst"), QByteArray("another job's target"));
  const int held = ::open(PathCodec::Encode(Path("dst")).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  SetInstruction(FInfo, sfiReplaceFull);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  ::close(held);
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), QByteArray("another job's target"));
  const QString error = TSFCopyInfoReader(FInfo)->ErrorMessage();
  EXPECT_TRUE(error.contains(QStringLiteral("another job")) && error.contains(Path("dst"))) << error.toStdString();
}

TEST_F(RecordSafetyTest, ARepairReadsTheRecordWhenItReachesTheFileNotAStaleCopy) {
  const QByteArray source = Pattern(256 * 1024);
  WriteFileBytes(Path("src"), source);
  QByteArray damaged = source;
  damaged.replace(65536, 8192, QByteArray(8192, '\0'));
  WriteFileBytes(Path("dst"), damaged);
  // This job looked when the target had no record yet; another job has recorded the damage since.
  LookAtTarget(sfiReplaceBad);
  AnotherJobRecordsDamage();

  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), source) << "the other job's record was repaired, not dropped";
  EXPECT_FALSE(FWatched->InfoForFileExists(Path("dst")));
}

// A new copy over a target that appeared, with another job's record, after this job
// looked: the copy replaces the target whole, and the record, which would have good
// blocks re-read and zeroed where the re-read fails, goes with it.
TEST_F(RecordSafetyTest, ANewCopyDropsTheRecordOfATargetThatAppearedSinceTheAnalysis) {
  const QByteArray source = Pattern(256 * 1024);
  WriteFileBytes(Path("src"), source);
  // This job looked when there was no target and no record; another job has made the
  // target and recorded damage in it since.
  LookAtTarget(sfiCopy);
  WriteFileBytes(Path("dst"), QByteArray(256 * 1024, '\0'));
  AnotherJobRecordsDamage();

  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), source);
  EXPECT_FALSE(FWatched->InfoForFileExists(Path("dst")));
}

TEST_F(RecordSafetyTest, ARepairCompletesATargetCutOffShorterThanItsSource) {
  // What a copy killed half-way leaves of a healthy file: the part it wrote, no record.
  const QByteArray source = Pattern(3 * MiB + 777);
  WriteFileBytes(Path("src"), source);
  WriteFileBytes(Path("dst"), source.left(MiB + 5));
  {
    TSFCopyInfoWriter w(FInfo);
    w->LoadInfoForFile(Path("dst"));
    w->SetInstruction(sfiReplaceBad);
  }
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), source);
  EXPECT_FALSE(FWatched->InfoForFileExists(Path("dst")));
}

// A source file that is cut short when a read reaches the given offset.
class TShrinkingReader : public TSFFileSourceReader {
 public:
  TShrinkingReader(QString APath, std::int64_t AAt, std::int64_t ANewSize, std::atomic<int>* AReadsAfter)
      : FPath(std::move(APath)), FAt(AAt), FNewSize(ANewSize), FReadsAfter(AReadsAfter) {}
  TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) override {
    if (AOffset + std::int64_t(ALength) > FAt) {
      if (!FDone.exchange(true)) ::truncate(PathCodec::Encode(FPath).constData(), FNewSize);
      ++*FReadsAfter;
    }
    return TSFFileSourceReader::Read(AOffset, ABuffer, ALength, ADirect);
  }
  // Every block must come through Read, not go source to target in the kernel.
  int Fd() const override { return -1; }

 private:
  QString FPath;
  std::int64_t FAt, FNewSize;
  std::atomic<int>* FReadsAfter;
  inline static std::atomic<bool> FDone{false};
};

TEST_F(RecordSafetyTest, ASourceThatShrinksEndsAsAChangedFileNotAsBadMedia) {
  WriteFileBytes(Path("src"), Pattern(8 * MiB));
  std::atomic<int> readsAfter{0};
  const QString src = Path("src");
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, [&] {
    return std::unique_ptr<ISFSourceReader>(new TShrinkingReader(src, 4 * MiB, 4 * MiB + 1000, &readsAfter));
  });
  SetInstruction(FInfo, sfiCopy);
  ASSERT_TRUE(RunFile(worker, FOwner, src, Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_LE(readsAfter.load(), 2) << "the missing tail is not split and read again";
  // The block that came back short was never written: it stays to be read, with the rest.
  EXPECT_EQ(SortedBlocks(FInfo), (std::vector<TBlock>{{4 * MiB, 4 * MiB, 4 * MiB, false, 2}}));
  const QString error = TSFCopyInfoReader(FInfo)->ErrorMessage();
  EXPECT_TRUE(error.contains(QStringLiteral("changed"))) << error.toStdString();

  // A repair pass over the lost range ends at once as well.
  readsAfter = 0;
  SetInstruction(FInfo, sfiReplaceBad);
  ASSERT_TRUE(RunFile(worker, FOwner, src, Path("dst"), FInfo));
  EXPECT_LE(readsAfter.load(), 2);
}

}  // namespace
