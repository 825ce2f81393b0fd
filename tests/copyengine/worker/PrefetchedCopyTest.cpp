// The worker reading through the read-ahead manager: the target matches the source
// whether the manager holds the blocks or the worker falls back to its own reads.
#include "copyengine/prefetch/SFPrefetchBlockSource.h"

#include "tests/copyengine/worker/WorkerTestSupport.h"

#include <gtest/gtest.h>

namespace {
constexpr std::int64_t MiB = 1 << 20;

class PrefetchedCopyTest : public TWorkerTestBase {
 protected:
  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  TFakeClock FClock;
};
}  // namespace

TEST_F(PrefetchedCopyTest, WorkerCopiesThroughTheReadAhead) {
  struct Case {
    std::size_t Size;
    int Chunk;
    bool Begin;  // whether the window started the file's read-ahead
  } cases[] = {{5 * MiB + 777, int(MiB), true}, {300 * 1024 + 1, 64 * 1024, true}, {2 * MiB, int(MiB), false}};
  for (const Case& c : cases) {
    const QByteArray data = Pattern(c.Size);
    WriteFileBytes(Path("src"), data);
    auto manager = TSFPrefetchManager::Create();
    if (c.Begin) manager->PrefetchFileBegin(Path("src"), Path("dst"), c.Chunk, {});
    // As the window does once the last file is queued.
    manager->NoFilesMore();
    TCopyFileThread worker(nullptr, {}, &FClock);
    TSFPrefetchBlockSource source(manager, [&worker] { return worker.Aborted().WaitFor(0) == TWaitResult::wrSignaled; });
    FOwner.Prefetch = &source;
    SetInstruction(FInfo, sfiCopy);
    ASSERT_TRUE(RunFile(worker, FOwner, Path("src"), Path("dst"), FInfo));
    EXPECT_TRUE(worker.CopiedSuccessfully()) << c.Size;
    EXPECT_EQ(ReadFileBytes(Path("dst")), data) << c.Size;
    FOwner.Prefetch = nullptr;
    manager->Stop();
  }
}
