// The hand-over of files between the window and its worker: the worker copies from a
// source the window opened already, and a window waiting for a file that ended is told
// while more files are still queued behind it.
#include "tests/copyengine/worker/WorkerTestSupport.h"

#include "copyengine/prefetch/SFKernelReadHints.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Hands over the source it opened for one path.
class TOpeningOwner : public TTestOwner {
 public:
  TOpenedSource TakeOpenedSource(const QString& APath) override {
    if (APath != Path || !Opened.Valid()) return {};
    ++Taken;
    return {std::move(Opened), std::nullopt};
  }
  QString Path;
  UniqueFd Opened;
  int Taken = 0;
};

class CopyWorkerHandOverTest : public TWorkerTestBase {};

// A source opened and hinted as a job's hints open it.
UniqueFd OpenHinted(const QString& APath) {
  TSFKernelReadHints hints;
  bool pageCacheSafe = false;
  std::int64_t hinted = 0;
  return hints.OpenAndHint(APath, &pageCacheSafe, &hinted);
}

TEST_F(CopyWorkerHandOverTest, TheWorkerCopiesFromTheSourceTheWindowOpened) {
  const QString src = Path("src.bin"), dst = Path("out/dst.bin");
  WriteFileBytes(src, Pattern(70000));
  TOpeningOwner owner;
  owner.Path = src;
  owner.Opened = OpenHinted(src);
  ASSERT_TRUE(owner.Opened.Valid());
  // The name now leads elsewhere: only the descriptor still reads what was hinted.
  ASSERT_EQ(::rename(PathCodec::Encode(src).constData(), PathCodec::Encode(Path("moved.bin")).constData()), 0);
  WriteFileBytes(src, QByteArray(10, 'n'));
  TThreadSafeSFCopyInfo info;
  SetInstruction(info, sfiCopy);
  TFakeClock clock;
  TCopyFileThread worker(nullptr, TCopyFileThreadSettings{64, 0}, &clock);
  ASSERT_TRUE(RunFile(worker, owner, src, dst, info));
  EXPECT_TRUE(worker.CopiedSuccessfully());
  EXPECT_EQ(owner.Taken, 1);
  EXPECT_EQ(ReadFileBytes(dst), Pattern(70000));
}

TEST_F(CopyWorkerHandOverTest, AHintedPathThatIsNoFileIsNotKept) {
  const QString fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(fifo).constData(), 0600), 0);
  EXPECT_FALSE(OpenHinted(fifo).Valid());
  EXPECT_FALSE(OpenHinted(Path("missing")).Valid());
}

// Files queued behind the first: the window waits for the first only, and hears of
// its end although the queue is not empty yet.
TEST_F(CopyWorkerHandOverTest, AWaitForAnEarlyFileEndsWhileFilesAreStillQueued) {
  constexpr int kFiles = 5;
  TTestOwner owner;
  TThreadSafeSFCopyInfo info[kFiles];
  TFakeClock clock;
  TCopyFileThread worker(nullptr, TCopyFileThreadSettings{64, 0}, &clock);
  const auto src = [this](int i) { return Path("s") + QString::number(i); };
  const auto dst = [this](int i) { return Path("out/d") + QString::number(i); };
  for (int i = 0; i < kFiles; ++i) {
    WriteFileBytes(src(i), Pattern(3000 + i));
    SetInstruction(info[i], sfiCopy);
  }
  ASSERT_TRUE(worker.InitParams(&owner, src(0), dst(0), &info[0], 0, true, false, false, 0));
  std::vector<std::uint64_t> seqs{worker.FileSeq()};
  for (int i = 1; i < kFiles; ++i) seqs.push_back(worker.Queue({&owner, src(i), dst(i), &info[i], i, true, false}));
  worker.Wake();
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    // Well within the window's own check of the thread (a second).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(worker.WaitFileDone(seqs[i], 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(worker.TakeResult(seqs[i]).CopiedSuccessfully);
    EXPECT_EQ(ReadFileBytes(dst(i)), Pattern(3000 + i));
  }
}

}  // namespace
