// A source whose size is corrupt and enormous, copied to a target that cannot reserve
// space: the record stays small and the rescued target is kept, whatever the record
// storage does.
#include "tests/copyengine/worker/WorkerTestSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <new>

namespace {

// Targets on file systems without reservation (FUSE, ntfs-3g) answer EOPNOTSUPP.
std::atomic<bool> gNoFallocate{false};

}  // namespace

// Has the C library's name and signature, so calls from code linked into this test binary resolve
// here. While the flag is set it fails as such a file system would, with -1 and errno.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t len) {
  if (gNoFallocate) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // The raw system call, because calling fallocate by name here would recurse into this function.
  return int(::syscall(SYS_fallocate, fd, mode, offset, len));
}

namespace {

class HugeSourceRecordTest : public TWorkerTestBase {
 protected:
  // Address space is capped for the length of each test, except under AddressSanitizer, whose
  // shadow memory alone reserves far more than the cap.
  void SetUp() override {
    TWorkerTestBase::SetUp();
    gNoFallocate = true;
#if !defined(__SANITIZE_ADDRESS__)
    // A record sized by the claimed size would need tens of GB: fail fast instead.
    struct rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    // Kept so that TearDown can put the limit back for the tests that follow in the same process.
    FOldLimit = limit;
    // Only the soft limit changes; an unprivileged process could not raise a lowered hard limit
    // again. The cap is 8 GiB, or the hard limit if that is smaller, and the cast comes before the
    // shift because 8 << 30 does not fit an int.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(8) << 30);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
  }
  void TearDown() override {
#if !defined(__SANITIZE_ADDRESS__)
    ::setrlimit(RLIMIT_AS, &FOldLimit);
#endif
    gNoFallocate = false;
    TWorkerTestBase::TearDown();
  }

  struct rlimit FOldLimit {};
  TTestOwner FOwner;
  TThreadSafeSFCopyInfo FInfo;
  TFakeClock FClock;
};

// The claimed size is 2^61 bytes. One 4 KiB range at 1 MiB fails, so there is a bad block to
// record before the file vanishes.
TEST_F(HugeSourceRecordTest, ACorruptHugeSizeKeepsTheTargetWithASmallRecord) {
  SF_REQUIRE_FUSE();
  // The file vanishes after a few MB so the copy ends.
  BadFsMount fs(
      "file huge.img 2305843009213693952 seed=7 vanish=40\n"
      "rule huge.img 1048576 1052672 errno=EIO\n");
  TSFCopyInfoWriter(FInfo)->SetInstruction(sfiCopy);
  TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
  ASSERT_TRUE(RunFile(worker, FOwner, fs.Path(QStringLiteral("huge.img")), Path("dst"), FInfo));
  EXPECT_FALSE(worker.CopiedSuccessfully());

  struct stat st {};
  ASSERT_EQ(::stat(PathCodec::Encode(Path("dst")).constData(), &st), 0) << "the rescued target is kept";
  // 64 MiB leaves ample room for what was read before the file vanished, yet is far below the
  // claimed size, so a target extended to that size fails here, before it is read into memory.
  ASSERT_LT(st.st_size, std::int64_t(64) << 20) << "a tail no target can hold is not made";
  const QByteArray target = ReadFileBytes(Path("dst"));
  ASSERT_GE(target.size(), 1048576);
  EXPECT_EQ(target.left(1048576), BadFsMount::Content(7, 0, 1048576));
  ASSERT_TRUE(FStore->InfoForFileExists(Path("dst")));
  const QByteArray record = ReadFileBytes(FStore->MakeBadInfoFileNameForBadFile(Path("dst"), false));
  EXPECT_LT(record.size(), 1 << 20);
  bool badBlockRecorded = false;
  for (const TBlock& b : Blocks(FInfo)) {
    EXPECT_LT(b.Write, target.size()) << "the record names only what the target holds";
    // Looks for a block holding byte 1048576, the first unreadable one. The end is exclusive: a
    // block that stops exactly at 1048576 does not count.
    badBlockRecorded = badBlockRecorded || (b.Write <= 1048576 && 1048576 < b.Write + b.Size);
  }
  EXPECT_TRUE(badBlockRecorded);
}

// Storage whose saves fail the way the given exception says.
class TFailingStorage : public TSFCopyInfoPersistentStorage {
 public:
  // AFail is expected to throw; if it returned, the save would pass for a success. Only saving is
  // replaced, the other storage operations are inherited.
  explicit TFailingStorage(std::function<void()> AFail) : FFail(std::move(AFail)) {}
  void SaveInfoForBadFile(TStream&, const QString&) override { FFail(); }

 private:
  std::function<void()> FFail;
};

TEST_F(HugeSourceRecordTest, ARecordThatCannotBeSavedKeepsTheTargetAndSaysWhy) {
  SF_REQUIRE_FUSE();
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"disk full", [] { throw EOSError(ENOSPC, QStringLiteral("No space left on device")); }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    BadFsMount fs(
        "file disk.img 4194304 seed=7\n"
        "rule disk.img 1048576 1052672 errno=EIO\n");
    SetSFCopyInfoPersistentStorage(std::make_shared<TFailingStorage>(fail));
    // Record, worker and target are new for each failure, so an error message left by the first
    // case cannot satisfy the second.
    TThreadSafeSFCopyInfo info;
    TSFCopyInfoWriter(info)->SetInstruction(sfiCopy);
    TCopyFileThread worker(nullptr, {1024, 0}, &FClock);
    // The case name doubles as the target's file name, which keeps the two targets apart.
    const QString dst = Path(name);
    ASSERT_TRUE(RunFile(worker, FOwner, fs.Path(QStringLiteral("disk.img")), dst, info));
    EXPECT_FALSE(worker.CopiedSuccessfully());
    const QByteArray target = ReadFileBytes(dst);
    ASSERT_GE(target.size(), 1048576) << "the rescued target is kept";
    EXPECT_EQ(target.left(1048576), BadFsMount::Content(7, 0, 1048576));
    EXPECT_TRUE(TSFCopyInfoReader(info)->ErrorMessage().contains(QStringLiteral("bad-block record")))
        << TSFCopyInfoReader(info)->ErrorMessage().toStdString();
  }
}

}  // namespace

namespace {

TEST_F(HugeSourceRecordTest, ACancelAfterTheRecordIsSavedKeepsTheTargetItDescribes) {
  SF_REQUIRE_FUSE();
  // The first bad range gets a record saved; the slow, failing second half then keeps the worker
  // busy long enough to be cancelled.
  BadFsMount fs(
      "file disk.img 4194304 seed=7\n"
      "rule disk.img 1048576 1052672 errno=EIO\n"
      "rule disk.img 2097152 4194304 errno=EIO delay=20\n");
  TSFCopyInfoWriter(FInfo)->SetInstruction(sfiCopy);
  TCopyFileThread worker(nullptr, {64, 0}, &FClock);
  ASSERT_TRUE(worker.InitParams(&FOwner, fs.Path(QStringLiteral("disk.img")), Path("dst"), &FInfo, 1, true,
                                false, false, 0));
  worker.Wake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads at 2 MiB or beyond mean that the copy has passed the bad range at 1 MiB, so its record
  // should be on disk by now.
  while (fs.Attempts("disk.img", 2097152, 4194304) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checked before the cancel, so that a record written only while stopping does not pass.
  ASSERT_TRUE(FStore->InfoForFileExists(Path("dst")));
  worker.Aborted().SetEvent();
  worker.Stop();
  EXPECT_FALSE(worker.CopiedSuccessfully());
  const QByteArray target = ReadFileBytes(Path("dst"));
  ASSERT_GE(target.size(), 1048576) << "the target the record describes is kept";
  EXPECT_EQ(target.left(1048576), BadFsMount::Content(7, 0, 1048576));
  EXPECT_TRUE(FStore->InfoForFileExists(Path("dst")));
}

}  // namespace
