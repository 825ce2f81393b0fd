// Files queued behind the running one: each that ends well is followed at once by
// the next, every file keeps its own result, and anything that does not end well
// drops the rest of the queue so the window hands those files over again.
#include "tests/copyengine/worker/WorkerTestSupport.h"

#include "foundation/platform/OSError.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <future>

namespace {

// Holds the first open until the test lets it go, so files can be queued behind it;
// a chosen source fails to open.
struct TGate {
  std::promise<void> Open;
  std::shared_future<void> Opened = Open.get_future().share();
  std::atomic<bool> First{true};
  QString Failing;
};

class TGatedReader : public TSFFileSourceReader {
 public:
  explicit TGatedReader(TGate& AGate) : FGate(AGate) {}
  void Open(const QString& APath) override {
    if (FGate.First.exchange(false)) FGate.Opened.wait();
    if (APath == FGate.Failing) throw ELastWin32Error(EIO);
    TSFFileSourceReader::Open(APath);
  }

 private:
  TGate& FGate;
};

class CopyWorkerQueueTest : public TWorkerTestBase {
 protected:
  static constexpr int kFiles = 4;

  void SetUp() override {
    TWorkerTestBase::SetUp();
    for (int i = 0; i < kFiles; ++i) {
      WriteFileBytes(Src(i), Pattern(1000 + 777 * i));
      SetInstruction(FInfo[i], sfiCopy);
    }
  }
  QString Src(int AIndex) const { return FDir.path() + QStringLiteral("/src%1").arg(AIndex); }
  QString Dst(int AIndex) const { return FDir.path() + QStringLiteral("/out/dst%1").arg(AIndex); }
  std::unique_ptr<TCopyFileThread> MakeWorker() {
    return std::make_unique<TCopyFileThread>(nullptr, TCopyFileThreadSettings{64, 0}, &FClock, [this] {
      return std::unique_ptr<ISFSourceReader>(new TGatedReader(*FGate));
    });
  }
  // Hands file 0 over and queues the others while its open is held.
  std::vector<std::uint64_t> StartAll(TCopyFileThread& AWorker) {
    std::vector<std::uint64_t> seqs;
    EXPECT_TRUE(AWorker.InitParams(&FOwner, Src(0), Dst(0), &FInfo[0], 0, true, false, false, 0));
    seqs.push_back(AWorker.FileSeq());
    AWorker.Wake();
    for (int i = 1; i < kFiles; ++i) {
      seqs.push_back(AWorker.Queue({&FOwner, Src(i), Dst(i), &FInfo[i], i, true, false}));
      EXPECT_NE(seqs.back(), 0u);
    }
    FGate->Open.set_value();
    return seqs;
  }

  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo[kFiles];
  TFakeClock FClock;
  std::unique_ptr<TGate> FGate = std::make_unique<TGate>();
};

TEST_F(CopyWorkerQueueTest, QueuedFilesFollowEachOtherWithTheirOwnResults) {
  auto worker = MakeWorker();
  const std::vector<std::uint64_t> seqs = StartAll(*worker);
  ASSERT_TRUE(worker->WaitFileDone(seqs.back(), 20000));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(worker->Took(seqs[i]));
    const TSFWorkerResult result = worker->TakeResult(seqs[i]);
    EXPECT_TRUE(result.CopiedSuccessfully);
    EXPECT_TRUE(result.ErrorMessage.isEmpty());
    EXPECT_EQ(ReadFileBytes(Dst(i)), Pattern(1000 + 777 * i));
  }
  // A result is taken once; a file without one counts as not copied.
  EXPECT_FALSE(worker->TakeResult(seqs[0]).CopiedSuccessfully);
  // With nothing running the queue takes nothing: the next file is handed over.
  EXPECT_EQ(worker->Queue({&FOwner, Src(0), Dst(0), &FInfo[0], 0, true, false}), 0u);
}

// Files handed over in one piece keep their order and numbers; one its record skips
// ends there without a target, and the next is taken after it. A full queue takes what
// fits and says how much; the room it tells of is what it takes, none once no file runs.
TEST_F(CopyWorkerQueueTest, FilesQueuedInOnePieceRunInOrderPastASkippedOne) {
  SetInstruction(FInfo[2], sfiSkip);
  auto worker = MakeWorker();
  ASSERT_TRUE(worker->InitParams(&FOwner, Src(0), Dst(0), &FInfo[0], 0, true, false, false, 0));
  const std::uint64_t firstSeq = worker->FileSeq();
  worker->Wake();
  std::vector<TSFWorkerTicket> tickets;
  for (int i = 1; i < kFiles; ++i) tickets.push_back({&FOwner, Src(i), Dst(i), &FInfo[i], i, true, false});
  EXPECT_EQ(worker->QueueRoom(), TCopyFileThread::kQueueLimit);
  const auto [seq, taken] = worker->Queue(std::move(tickets));
  ASSERT_EQ(taken, std::size_t(kFiles - 1));
  EXPECT_EQ(seq, firstSeq + 1);
  EXPECT_EQ(worker->QueueRoom(), TCopyFileThread::kQueueLimit - (kFiles - 1));
  FGate->Open.set_value();
  ASSERT_TRUE(worker->WaitFileDone(seq + kFiles - 2, 20000));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t fileSeq = firstSeq + std::uint64_t(i);
    EXPECT_TRUE(worker->Took(fileSeq));
    EXPECT_TRUE(worker->TakeResult(fileSeq).CopiedSuccessfully);
    if (i == 2) {
      EXPECT_FALSE(QFileInfo::exists(Dst(i)));
    } else {
      EXPECT_EQ(ReadFileBytes(Dst(i)), Pattern(1000 + 777 * i));
    }
  }
  // Nothing runs now: nothing is queued.
  EXPECT_EQ(worker->QueueRoom(), 0u);
  std::vector<TSFWorkerTicket> late{{&FOwner, Src(1), Dst(1), &FInfo[1], 1, true, false}};
  EXPECT_EQ(worker->Queue(std::move(late)).second, 0u);

  FGate = std::make_unique<TGate>();
  ::unlink(PathCodec::Encode(Dst(0)).constData());
  SetInstruction(FInfo[0], sfiCopy);
  auto full = MakeWorker();
  ASSERT_TRUE(full->InitParams(&FOwner, Src(0), Dst(0), &FInfo[0], 0, true, false, false, 0));
  const std::uint64_t running = full->FileSeq();
  full->Wake();
  std::vector<TSFWorkerTicket> many(TCopyFileThread::kQueueLimit + 2, {&FOwner, Src(1), Dst(1), &FInfo[1], 1, true, false});
  EXPECT_EQ(full->Queue(std::move(many)).second, TCopyFileThread::kQueueLimit);
  EXPECT_EQ(full->QueueRoom(), 0u);
  // Aborted while its open is held: the queue goes with it.
  full->Aborted().SetEvent();
  FGate->Open.set_value();
  ASSERT_TRUE(full->WaitFileDone(running, 20000));
  EXPECT_FALSE(full->Took(running + 1));
}

// A file that does not end well, or one aborted from outside, ends the run: the files
// queued after it are never begun and leave no target.
TEST_F(CopyWorkerQueueTest, AFileThatDoesNotEndWellDropsTheQueue) {
  struct TCase {
    const char* Name;
    bool FailSecond;  // else the running first file is aborted
    int LastBegun;
  };
  const TCase cases[] = {{"second file fails to open", true, 1}, {"first file aborted", false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FGate = std::make_unique<TGate>();
    for (int i = 0; i < kFiles; ++i) {
      ::unlink(PathCodec::Encode(Dst(i)).constData());
      SetInstruction(FInfo[i], sfiCopy);
    }
    FGate->Failing = c.FailSecond ? Src(1) : QString();
    auto worker = MakeWorker();
    std::vector<std::uint64_t> seqs;
    ASSERT_TRUE(worker->InitParams(&FOwner, Src(0), Dst(0), &FInfo[0], 0, true, false, false, 0));
    seqs.push_back(worker->FileSeq());
    worker->Wake();
    for (int i = 1; i < kFiles; ++i) seqs.push_back(worker->Queue({&FOwner, Src(i), Dst(i), &FInfo[i], i, true, false}));
    // Set after InitParams cleared it: the first file runs into it.
    if (!c.FailSecond) worker->Aborted().SetEvent();
    FGate->Open.set_value();
    ASSERT_TRUE(worker->WaitFileDone(seqs[c.LastBegun], 20000));
    // Nothing more starts: the worker has gone to sleep.
    ASSERT_EQ(worker->Aborted().WaitFor(20000), TWaitResult::wrSignaled);
    const TSFWorkerResult last = worker->TakeResult(seqs[c.LastBegun]);
    EXPECT_FALSE(last.CopiedSuccessfully);
    EXPECT_EQ(last.AbortedOnRequest, !c.FailSecond);
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(worker->Took(seqs[i]), i <= c.LastBegun);
      if (i > c.LastBegun) {
        EXPECT_FALSE(QFileInfo::exists(Dst(i)));
      }
    }
    if (c.FailSecond) {
      EXPECT_TRUE(worker->TakeResult(seqs[0]).CopiedSuccessfully);
    }
  }
}

// A new target starts with its source's mode where the umask lets it, and is given
// it at the end where it does not; a target that stands already is copied over.
TEST_F(CopyWorkerQueueTest, NewAndReplacedTargetsGetTheSourceMode) {
  struct TCase {
    mode_t Mode;
    bool TargetStands;
  };
  const TCase cases[] = {{0644, false}, {0600, false}, {0755, false}, {0666, false}, {0640, true}};
  const mode_t umaskBefore = ::umask(022);
  FGate->Open.set_value();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.Mode << (c.TargetStands ? " over a target" : ""));
    ::chmod(PathCodec::Encode(Src(0)).constData(), c.Mode);
    ::unlink(PathCodec::Encode(Dst(0)).constData());
    if (c.TargetStands) {
      ::mkdir(PathCodec::Encode(FDir.path() + QStringLiteral("/out")).constData(), 0755);
      WriteFileBytes(Dst(0), QByteArray(5000, 'x'));
    }
    SetInstruction(FInfo[0], sfiCopy);
    auto worker = MakeWorker();
    ASSERT_TRUE(RunFile(*worker, FOwner, Src(0), Dst(0), FInfo[0]));
    EXPECT_TRUE(worker->CopiedSuccessfully());
    EXPECT_EQ(ReadFileBytes(Dst(0)), Pattern(1000));
    struct stat st {};
    ASSERT_EQ(::stat(PathCodec::Encode(Dst(0)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Mode);
  }
  ::umask(umaskBefore);
}

}  // namespace
