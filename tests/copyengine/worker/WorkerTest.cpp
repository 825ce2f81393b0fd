// Whole files through the worker's thread: the hand-over with the window, the speed
// limit and pause, the end of a file (times, modes, info file, moves) and failures.
#include "copyengine/job/CopyResult.h"
#include "tests/fixtures/FdCount.h"
#include "tests/copyengine/worker/WorkerTestSupport.h"

#include <QFileInfo>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ostream>

namespace {

// Runs real files and scripted sources through TCopyFileThread and checks what is left on disk, in
// the copy info and with the owner; two tests at the start call the speed and block size functions
// without a worker. RunFile takes a file from hand-over to its end, while tests that step in
// halfway call InitParams and Wake themselves and wait for the clock's sleeps. Pauses go to a fake
// clock, so the recorded sleeps show how long the worker meant to wait. The copy info carries
// state from one run to the next: blocks recorded by a failed copy are what a later sfiReplaceBad
// run reads.
constexpr std::int64_t MiB = 1 << 20;

// One limit in KB a second, with the block the worker may read per cycle and the time in ms that
// this cycle has to last.
struct SpeedCase {
  int KBytes;
  std::uint32_t Block;
  std::uint32_t Pause;
};

TEST(CopyWorkerSpeed, CycleFollowsTheLimit) {
  const std::uint32_t buf = 1 << 20;
  // The pause is the block's size divided by the limit: at 100 KB a second 65536 / 102400 s gives
  // 640 ms, and at 4096 KB the full 1 MiB buffer takes 250 ms. A limit below 64 KB becomes the
  // block itself, so 40 KB gives 40960 bytes in 1000 ms. Zero reads nothing but still waits a
  // second, which keeps a stopped worker from spinning. At 3000000 KB the buffer takes about a
  // third of a millisecond, which rounds down to no pause.
  const SpeedCase cases[] = {
      {100, 65536, 640}, {40, 40960, 1000}, {4096, buf, 250}, {0, 0, 1000}, {3000000, buf, 0},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.KBytes);
    const TSFSpeedCycle cycle = SFSpeedCycle(buf, true, c.KBytes);
    EXPECT_EQ(cycle.BlockSize, c.Block);
    EXPECT_EQ(cycle.PauseMs, c.Pause);
  }
  // With the limit switched off the speed of 100 passed along must not count: the whole buffer is
  // read and nothing is waited for.
  EXPECT_EQ(SFSpeedCycle(buf, false, 100).BlockSize, buf);
  EXPECT_EQ(SFSpeedCycle(buf, false, 100).PauseMs, 0u);
}

TEST(CopyWorkerSpeed, MinimumPieceByInstructionAndMode) {
  EXPECT_EQ(SFMinimumBlockSize(sfiReplaceBad, true), 8912u);
  EXPECT_EQ(SFMinimumBlockSize(sfiReplaceBad, false), 512u);
  EXPECT_EQ(SFMinimumBlockSize(sfiCopy, true), 2281472u);
  EXPECT_EQ(SFMinimumBlockSize(sfiAppend, false), 131072u);
}

// The worker's thread uses the owner, the info and the clock through pointers. As fixture members
// they outlive the worker, which each test makes as a local.
class CopyWorkerTest : public TWorkerTestBase {
 protected:
  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  TFakeClock FClock;
};

TEST_F(CopyWorkerTest, CopiesAFileAndGivesItTheSourceModeAndTime) {
  // The odd length is no multiple of any even block size, so the last block is a partial one and a
  // tail lost or padded would show.
  const QByteArray data = Pattern(3 * MiB + 12345);
  WriteFileBytes(Path("src"), data);
  ::chmod(PathCodec::Encode(Path("src")).constData(), 0640);
  // The first entry is the access time, the second the modification time. They are set after the
  // content is written, since writing would move the modification time to now.
  const struct timespec old[2] = {{1000000000, 0}, {1200000000, 500}};
  ::utimensat(AT_FDCWD, PathCodec::Encode(Path("src")).constData(), old, 0);
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {}, &FClock);
  // The test does not create sub/dir: the worker has to make the folders on the way to the target.
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("sub/dir/dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_TRUE(worker.ErrorMessage().isEmpty());
  EXPECT_EQ(ReadFileBytes(Path("sub/dir/dst")), data);
  struct stat st {};
  ASSERT_EQ(::stat(PathCodec::Encode(Path("sub/dir/dst")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_TRUE(FOwner.SkipCleared);
  TSFCopyInfoReader r(FInfo);
  EXPECT_FALSE(r->NotCopiedYet());
  EXPECT_EQ(r->GoodSize(), data.size());
  EXPECT_EQ(r->BytesWriten(), data.size());
  // An info file stands beside a target only while blocks are missing, so a clean copy must leave
  // none.
  EXPECT_FALSE(FStore->InfoForFileExists(Path("sub/dir/dst")));
  // Only the last report is checked: it has to show the whole file as read, or the window would
  // stop short of the end.
  const auto progress = FOwner.Sink.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().FReadPos, data.size());
  EXPECT_EQ(progress.back().FSrcFileSize, data.size());
}

TEST_F(CopyWorkerTest, EmptySourceMakesAnEmptyTarget) {
  WriteFileBytes(Path("src"), QByteArray());
  // The target starts with 11 old bytes. With no block to read or write, nothing but the
  // truncation can remove them.
  WriteFileBytes(Path("dst"), "old content");
  SetInstruction(FInfo, sfiReplaceFull);
  TCopyFileThread worker(nullptr, {}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), QByteArray());
}

TEST_F(CopyWorkerTest, SkippedFileIsNotRun) {
  TSFCopyInfoWriter(FInfo)->SetInstruction(sfiSkip);
  TCopyFileThread worker(nullptr, {}, &FClock);
  // InitParams answers false for sfiSkip, so there is nothing to wake the worker for. The file
  // still counts as copied, which keeps a skipped file from looking like a failure; neither path
  // needs to exist.
  EXPECT_FALSE(worker.InitParams(&FOwner, Path("src"), Path("dst"), &FInfo, 1, true, false, false, 0));
  EXPECT_TRUE(worker.CopiedSuccessfully());
}

TEST_F(CopyWorkerTest, WorkerIsReusedForTheNextFile) {
  TCopyFileThread worker(nullptr, {}, &FClock);
  // One worker serves all rounds while the info is new in each, so anything left over in the
  // worker from the file before would show. From the second round on, sfiCopy also meets a target
  // that stands already.
  for (int i = 0; i < 3; ++i) {
    const QByteArray data = Pattern(100000 + i);
    WriteFileBytes(Path("src"), data);
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, sfiCopy);
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), info));
    EXPECT_TRUE(worker.CopiedSuccessfully());
    EXPECT_EQ(ReadFileBytes(Path("dst")), data);
  }
}

TEST_F(CopyWorkerTest, DoneIsSignalledOnlyAfterTheFilesAreClosed) {
  WriteFileBytes(Path("src"), Pattern(MiB));
  // Counted before the worker exists, so a descriptor the idle worker kept for itself would show
  // as well as one left from a file.
  const int before = OpenFdCount();
  TCopyFileThread worker(nullptr, {}, &FClock);
  // The second target lies below src, which is a file and no folder, so making its path fails and
  // the error way out has to close the source too.
  struct Case {
    QString Target;
    bool Copied;
  } cases[] = {{Path("dst"), true}, {Path("src") + QStringLiteral("/not/a/folder"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target.toStdString());
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, sfiCopy);
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), c.Target, info));
    // The count right at the signal: a file still closing would show here.
    EXPECT_EQ(OpenFdCount(), before + 0) << "descriptors left open";
    EXPECT_EQ(worker.CopiedSuccessfully(), c.Copied);
    if (!c.Copied) {
      TSFCopyInfoReader r(info);
      EXPECT_TRUE(r->Unaccessible());
      EXPECT_FALSE(r->ErrorMessage().isEmpty());
    }
  }
  // A target that cannot be made for a lasting reason costs no pause.
  EXPECT_EQ(FClock.Sleeps(), std::vector<std::uint32_t>());
}

// The pause after a failed file is for a network that may come back: an error that
// waiting cannot mend goes on at once.
TEST_F(CopyWorkerTest, OnlyAFailureThatMayPassPausesTheWorker) {
  // The pause of 3 s is slept in steps of one second, hence three entries of 1000 for the errors
  // that may pass and an empty list for the lasting ones.
  struct Case {
    int Errno;
    std::vector<std::uint32_t> Sleeps;
  } cases[] = {{ETIMEDOUT, {1000, 1000, 1000}},
               {EIO, {1000, 1000, 1000}},
               {ENOSPC, {}},
               {EACCES, {}},
               {EROFS, {}},
               {ENOENT, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Errno);
    // Clock and script are new for each case, so the recorded sleeps belong to this error alone.
    TFakeClock clock;
    auto script = std::make_shared<TReadScript>();
    script->Size = MiB;
    script->OpenErrno = c.Errno;
    // The default settings are used on purpose: they hold the pause that the expected sleeps
    // measure.
    TCopyFileThread worker(nullptr, {}, &clock, ScriptedFactory(script));
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, sfiCopy);
    ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), info));
    EXPECT_FALSE(worker.CopiedSuccessfully());
    EXPECT_EQ(clock.Sleeps(), c.Sleeps);
  }
}

// A cancel during the pause after a failed file ends the pause at its next second.
TEST_F(CopyWorkerTest, ACancelEndsThePauseAfterAFailedFile) {
  // Cancels from inside the first sleep, which puts the abort in the middle of the pause without
  // any race between threads.
  struct TCancellingClock : TFakeClock {
    TCopyFileThread* Worker = nullptr;
    void Sleep(std::uint32_t AMs) override {
      TFakeClock::Sleep(AMs);
      Worker->Abort();
    }
  } clock;
  auto script = std::make_shared<TReadScript>();
  script->Size = MiB;
  script->OpenErrno = ETIMEDOUT;
  TCopyFileThread worker(nullptr, {}, &clock, ScriptedFactory(script));
  // The worker needs the clock to be made, so the clock learns of the worker only afterwards. It
  // must be set before the file runs, as Sleep uses the pointer unchecked.
  clock.Worker = &worker;
  TThreadSafeSFCopyInfo info;
  SetInstruction(info, sfiCopy);
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), info));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  // The second under way is finished and recorded, then the abort is seen and the other two of the
  // three are dropped.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>{1000});
}

// A file refused for what it is fails without the pause: its target is the source by
// another name, or another job holds the target. Waiting mends neither.
TEST_F(CopyWorkerTest, AFileRefusedForWhatItIsCostsNoPause) {
  WriteFileBytes(Path("src"), Pattern(100000));
  // A hard link gives the same file a second name, so comparing paths cannot tell that source and
  // target are one.
  ASSERT_EQ(::link(PathCodec::Encode(Path("src")).constData(), PathCodec::Encode(Path("same")).constData()), 0);
  WriteFileBytes(Path("held"), "old");
  const int held = ::open(PathCodec::Encode(Path("held")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file description, not to the process. The worker's own open
  // of the file therefore conflicts with this one, just as another job's would, for as long as
  // this descriptor stays open.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct Case {
    const char* Target;
    TSFInstruction Instruction;
    const char* Reason;
  } cases[] = {{"same", sfiReplaceFull, "source file itself"},
               {"same", sfiAppend, "source file itself"},
               {"held", sfiReplaceFull, "being copied by another job"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    TFakeClock clock;
    // The program's own pause of 3 s per failure, on a fake clock.
    TCopyFileThread worker(nullptr, {}, &clock);
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, c.Instruction);
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path(c.Target), info));
    EXPECT_FALSE(worker.CopiedSuccessfully());
    EXPECT_TRUE(TSFCopyInfoReader(info)->ErrorMessage().contains(QLatin1String(c.Reason)))
        << TSFCopyInfoReader(info)->ErrorMessage().toStdString();
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>());
  }
  ::close(held);
  // sfiReplaceFull empties its target, so the lock has to be asked for before the truncation.
  // Otherwise a refused job would have wiped the file the other one is writing.
  EXPECT_EQ(ReadFileBytes(Path("held")), QByteArray("old"));
}

TEST_F(CopyWorkerTest, ReadAheadOfTheFileIsDroppedOnEveryPath) {
  // A prefetcher that never has a block ready, so the worker reads the source itself and only the
  // cancels are counted.
  class TPrefetch : public ISFPrefetchBlockSource {
   public:
    std::uint32_t ReadBlockOfThePrefetchedFile(const QString&, std::int64_t, std::uint32_t, void*) override {
      return 0;
    }
    void PrefetchFileCancel(const QString&) override { ++Cancels; }
    bool ReleaseHeldBlock(const QString&, std::int64_t, std::uint32_t) override { return false; }
    // Raised on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> Cancels{0};
  } prefetch;
  // The prefetcher is declared ahead of the worker and so destroyed after it: the thread cannot
  // call into one that is gone.
  FOwner.Prefetch = &prefetch;
  WriteFileBytes(Path("src"), Pattern(100000));
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  for (const QString& target : {Path("dst"), Path("src") + QStringLiteral("/not/a/folder")}) {
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, sfiCopy);
    const int before = prefetch.Cancels;
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), target, info));
    // Exactly one more cancel per file, for the copy that works and for the target that cannot be
    // made. Without it, blocks read ahead for a failed file would be held on.
    EXPECT_EQ(prefetch.Cancels, before + 1) << target.toStdString();
  }
}

TEST_F(CopyWorkerTest, MissingSourceIsReportedAndNoTargetIsLeft) {
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("absent"), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_TRUE(TSFCopyInfoReader(FInfo)->ErrorMessage().contains(QStringLiteral("No such file")));
  // A null array stands for a file that is not there, so the target must not have been created
  // before the source failed to open.
  EXPECT_TRUE(ReadFileBytes(Path("dst")).isNull());
}

TEST_F(CopyWorkerTest, TargetThatIsTheSourceIsRefused) {
  const QByteArray data = Pattern(200000);
  WriteFileBytes(Path("src"), data);
  ASSERT_EQ(::link(PathCodec::Encode(Path("src")).constData(), PathCodec::Encode(Path("link")).constData()),
            0);
  // Each instruction would do its own harm here: a full replace would truncate the only copy of
  // the data, and an append would write onto the end of the file it reads.
  for (TSFInstruction instruction : {sfiReplaceFull, sfiReplaceBad, sfiAppend}) {
    SCOPED_TRACE(int(instruction));
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, instruction);
    TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("link"), info));
    EXPECT_FALSE(worker.CopiedSuccessfully());
    EXPECT_EQ(ReadFileBytes(Path("src")), data);
  }
}

TEST_F(CopyWorkerTest, SpeedLimitPausesEachCycle) {
  auto script = std::make_shared<TReadScript>();
  // Three blocks of the 65536 bytes that a limit of 100 KB allows per cycle, so three reads and
  // three pauses are due.
  script->Size = 3 * 65536;
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  FClock.Step = 100;  // each look at the clock costs 100 ms of "reading"
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo, true, 100));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  ASSERT_EQ(script->Reads.size(), 3u);
  for (const auto& r : script->Reads) EXPECT_EQ(r.Length, 65536u);
  // A cycle lasts 640 ms and the read took 100 ms by the stepped clock, so 540 ms are left to
  // sleep. Sleeping the full 640 would hold the speed below the limit.
  EXPECT_EQ(FClock.Sleeps(), (std::vector<std::uint32_t>{540, 540, 540}));
}

TEST_F(CopyWorkerTest, PauseHoldsTheWorkerAndAbortEndsIt) {
  auto script = std::make_shared<TReadScript>();
  script->Size = MiB;
  // The event is set from the start, so the worker is held before its first read.
  TEvent paused(true, true);
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(&paused, {1024, 0}, &FClock, ScriptedFactory(script));
  // RunFile waits for the file's end, which a held worker does not reach, so the steps are taken
  // one by one.
  ASSERT_TRUE(
      worker.InitParams(&FOwner, QStringLiteral("/scripted"), Path("dst"), &FInfo, 1, true, false, false, 0));
  worker.Wake();
  // Three sleeps prove that the worker is looping in the pause, not merely slow to start. Only
  // then does an empty list of reads mean anything.
  ASSERT_TRUE(FClock.WaitForSleeps(3));
  EXPECT_TRUE(script->Reads.empty());
  worker.Aborted().SetEvent();
  // The thread has to be finished before its result and the list of sleeps are read.
  worker.Stop();
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_EQ(worker.ErrorMessage(), QStringLiteral("Aborted"));
  for (std::uint32_t s : FClock.Sleeps()) EXPECT_EQ(s, 500u);
  EXPECT_TRUE(ReadFileBytes(Path("dst")).isNull()) << "a new target without bad blocks goes on abort";
}

TEST_F(CopyWorkerTest, ZeroSpeedMakesNoProgressUntilAborted) {
  auto script = std::make_shared<TReadScript>();
  script->Size = MiB;
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(
      worker.InitParams(&FOwner, QStringLiteral("/scripted"), Path("dst"), &FInfo, 1, true, false, true, 0));
  worker.Wake();
  ASSERT_TRUE(FClock.WaitForSleeps(3));
  // The limit changes while the file runs: the worker has to look at it again in each cycle, or it
  // would never leave the zero speed.
  worker.AssignSpeedLimit(false, 0);
  // The event is also signalled when the worker goes to sleep with nothing left to do, so here it
  // marks the end of the file and not a cancel.
  ASSERT_EQ(worker.Aborted().WaitFor(20000), TWaitResult::wrSignaled);
  EXPECT_TRUE(worker.CopiedSuccessfully()) << "lifting the limit lets the file finish";
  EXPECT_GE(FClock.Sleeps().size(), 3u);
  EXPECT_EQ(FClock.Sleeps()[0], 1000u);
}

TEST_F(CopyWorkerTest, BadBlocksAreZeroedRecordedAndReplacedLater) {
  auto script = std::make_shared<TReadScript>();
  script->Size = 4 * MiB;
  // Both ranges fail at first and heal later. One lies inside the file and the other starts on a
  // MiB boundary and is only 512 bytes long.
  script->Rules = {{MiB + 4096, MiB + 8192, EIO, -1, 3}, {3 * MiB, 3 * MiB + 512, EIO, -1, 1}};
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  const auto first = SortedBlocks(FInfo);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(FStore->InfoForFileExists(Path("dst")));
  QByteArray target = ReadFileBytes(Path("dst"));
  const QByteArray source = Pattern(4 * MiB);
  ASSERT_EQ(target.size(), source.size());
  // Marks each target byte that a recorded block covers. A marked byte must be zero and any other
  // must equal the source, so damage that was not recorded is found.
  std::vector<bool> bad(source.size());
  for (const TBlock& b : first)
    for (std::int64_t i = b.Write; i < b.Write + b.Size; ++i) bad[i] = true;
  for (std::int64_t i = 0; i < source.size(); ++i) ASSERT_EQ(target.at(i), bad[i] ? '\0' : source.at(i)) << i;
  // The other direction: each byte that could not be read must be recorded. Recorded blocks may be
  // larger than the failing range, but never smaller.
  for (const auto& rule : script->Rules)
    for (std::int64_t i = rule.Start; i < rule.End; ++i) ASSERT_TRUE(bad[i]) << i;
  const auto shown = FOwner.Sink.BadSectors();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().FDst, PathCodec::Encode(Path("dst")));

  // Passes of "replace bad" read only recorded blocks, and fill in what healed.
  for (int pass = 0; pass < 12 && TSFCopyInfoReader(FInfo)->HaveReadableBadSectors(); ++pass) {
    // Taken before the pass, because the pass itself shrinks and splits the recorded blocks that
    // its reads are compared with.
    const auto before = SortedBlocks(FInfo);
    script->Reads.clear();
    SetInstruction(FInfo, sfiReplaceBad);
    ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
    for (const auto& r : script->Reads) {
      EXPECT_TRUE(r.Direct);
      // A read has to fit into a single block. With a block recorded at 1052672 for 4096 bytes, a
      // read of 512 at 1056256 ends at 1056768 and just fits; one starting any later would not.
      const bool inside = std::any_of(before.begin(), before.end(), [&](const TBlock& b) {
        return r.Offset >= b.Read && r.Offset + std::int64_t(r.Length) <= b.Read + b.Size;
      });
      EXPECT_TRUE(inside) << "read outside the recorded blocks at " << r.Offset;
    }
  }
  EXPECT_EQ(Blocks(FInfo), std::vector<TBlock>{});
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(ReadFileBytes(Path("dst")), source);
  // With the last block filled in, the info file has to go, or the target would still pass for a
  // damaged one.
  EXPECT_FALSE(FStore->InfoForFileExists(Path("dst")));
}

TEST_F(CopyWorkerTest, SourceLostAfterAFailedReadKeepsTheTargetAndRecordsTheRest) {
  auto script = std::make_shared<TReadScript>();
  script->Size = 40 * MiB;
  script->Rules = {{MiB, MiB + 100, EIO}};
  script->ReopenErrno = ENOENT;  // the medium is gone after the failure
  SetInstruction(FInfo, sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
  ASSERT_TRUE(RunFile(worker, FOwner, QStringLiteral("/scripted"), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  const QByteArray target = ReadFileBytes(Path("dst"));
  // The target keeps its full length although only the first MiB was read, so a later run can fill
  // in the recorded blocks at their offsets.
  ASSERT_EQ(target.size(), 40 * MiB) << "the target stays";
  EXPECT_EQ(target.left(MiB), Pattern(MiB));
  // Everything from the failed block on is recorded, the unhandled tail in pieces.
  std::int64_t next = MiB;
  // Each block must start where the one before ended, so neither a gap nor an overlap gets
  // through. The 39 MiB from the failure to the end need at least three pieces of up to 16 MiB.
  for (const TBlock& b : SortedBlocks(FInfo)) {
    EXPECT_EQ(b.Read, next);
    EXPECT_LE(b.Size, 16u * MiB);
    next = b.Read + b.Size;
  }
  EXPECT_EQ(next, 40 * MiB);
  EXPECT_TRUE(TSFCopyInfoReader(FInfo)->Unaccessible());
  EXPECT_TRUE(FStore->InfoForFileExists(Path("dst")));
}

TEST_F(CopyWorkerTest, MoveDeletesTheSourceOnlyWhenEverythingWasRead) {
  struct Case {
    const char* What;
    std::vector<TScriptRule> Rules;
    bool SourceGone;
  } cases[] = {{"clean", {}, true}, {"with a bad block", {{4096, 8192, EIO}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Written anew for each case, since the first one ends with the source deleted.
    WriteFileBytes(Path("src"), Pattern(MiB));
    auto script = std::make_shared<TReadScript>();
    script->Size = MiB;
    script->Rules = c.Rules;
    TThreadSafeSFCopyInfo info;
    {
      // The inner scope ends the writer before the worker starts on the same info.
      TSFCopyInfoWriter w(info);
      w->SetInstruction(sfiCopy);
      w->SetDeleteSource(true);
    }
    // The scripted reader stands in for the source's content; the path is real.
    TCopyFileThread worker(nullptr, {1024, 0}, &FClock, ScriptedFactory(script));
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), info));
    EXPECT_EQ(ReadFileBytes(Path("src")).isNull(), c.SourceGone);
    EXPECT_EQ(worker.CopiedSuccessfully(), c.SourceGone);
  }
}

TEST_F(CopyWorkerTest, AppendWritesAfterTheTargetsEnd) {
  // 5 GiB is past what 32 bits hold: an offset cut to 32 bits would land at 1 GiB, inside the
  // target. truncate makes the length without writing the data.
  const std::int64_t big = 5LL * 1024 * MiB;
  WriteFileBytes(Path("dst"), QByteArray());
  ASSERT_EQ(::truncate(PathCodec::Encode(Path("dst")).constData(), big), 0);
  WriteFileBytes(Path("src"), Pattern(70000));
  SetInstruction(FInfo, sfiAppend);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  struct stat st {};
  ASSERT_EQ(::stat(PathCodec::Encode(Path("dst")).constData(), &st), 0);
  EXPECT_EQ(st.st_size, big + 70000);
  const int fd = ::open(PathCodec::Encode(Path("dst")).constData(), O_RDONLY);
  QByteArray tail(70000, '\0');
  EXPECT_EQ(::pread(fd, tail.data(), tail.size(), big), 70000);
  ::close(fd);
  EXPECT_EQ(tail, Pattern(70000));
}

TEST_F(CopyWorkerTest, FailedWriteRecordsTheBlockAndKeepsTheTarget) {
  WriteFileBytes(Path("dst"), QByteArray());
  WriteFileBytes(Path("src"), Pattern(200000));
  SetInstruction(FInfo, sfiAppend);
  // Writes past this size fail with EFBIG.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return EFBIG instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again.
  limit.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  // The result is kept and checked only after limit and handler are restored. They hold for the
  // whole process, and an assert leaving here would pass them on to the tests that follow.
  const bool ran = RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(worker.CopiedSuccessfully());
  // The first 100000 bytes fit below the limit, so the block starts at 100000 in source and target
  // and covers the other 100000.
  EXPECT_EQ(Blocks(FInfo), (std::vector<TBlock>{{100000, 100000, 100000, false, 2}}));
  EXPECT_TRUE(FStore->InfoForFileExists(Path("dst")));
  EXPECT_EQ(ReadFileBytes(Path("dst")), Pattern(100000));
  EXPECT_TRUE(TSFCopyInfoReader(FInfo)->Unaccessible());
}

TEST_F(CopyWorkerTest, AShrunkSourceIsReportedWithTheSizeItHadAndTheSizeItHas) {
  // A first run recorded the rest of a 200000-byte source; it now has 1000 bytes.
  WriteFileBytes(Path("src"), Pattern(1000));
  // 1000 good bytes and 199000 zeros: the target's length and the end of the recorded block both
  // give the 200000 that the message has to name.
  WriteFileBytes(Path("dst"), Pattern(1000) + QByteArray(199000, '\0'));
  {
    TSFCopyInfoWriter w(FInfo);
    w->AddBadSector(1000, 1000, 199000, false, kSFNoAttemptCount);
    w->SaveInfoForFile(Path("dst"));
    w->SetInstruction(sfiReplaceBad);
  }
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_TRUE(TSFCopyInfoReader(FInfo)->ErrorMessage().endsWith(
      QStringLiteral("it now has 1000 bytes instead of 200000")))
      << TSFCopyInfoReader(FInfo)->ErrorMessage().toStdString();
}

TEST_F(CopyWorkerTest, ANewTargetThatTookNoByteIsNotCopiedAndLeavesNothing) {
  WriteFileBytes(Path("src"), Pattern(200000));
  SetInstruction(FInfo, sfiCopy);
  // Every write fails with EFBIG, as a full disk fails the first one.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Not even the first byte fits, unlike the append above, where half the file arrived and the
  // target was kept.
  limit.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  const bool ran = RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(worker.CopiedSuccessfully());
  EXPECT_EQ(SFCopyOutcome(FInfo), sfoNotCopied);
  EXPECT_FALSE(TSFCopyInfoReader(FInfo)->ErrorMessage().isEmpty());
  // A new target without a single byte holds nothing worth a later repair, so neither it nor an
  // info file may stay behind.
  EXPECT_FALSE(QFileInfo::exists(Path("dst")));
  EXPECT_FALSE(FStore->InfoForFileExists(Path("dst")));
}

}  // namespace
