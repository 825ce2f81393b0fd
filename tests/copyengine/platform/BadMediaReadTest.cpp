// The source layer against real bad media: the sf_badfs FUSE file system serves
// deterministic content and fails reads in chosen ranges.
#include "copyengine/platform/AlignedBuffer.h"
#include "copyengine/platform/SourceFile.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/fixtures/FdCount.h"
#include "tests/fixtures/BadFsMount.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr std::uint64_t kSeed = 7;
constexpr std::size_t kSize = 1 << 20;

const char kDisk[] =
    "file disk.img 1048576 seed=7\n"
    "rule disk.img 65536 69632 errno=EIO\n"
    "rule disk.img 131072 135168 errno=ENODATA\n"
    "rule disk.img 196608 200704 errno=ENOENT\n"
    "rule disk.img 262144 266240 errno=EACCES\n"
    "rule disk.img 327680 331776 errno=ENOMEM\n"
    "rule disk.img 393216 397312 errno=ENOTCONN\n"
    "rule disk.img 458752 462848 short=0\n"
    "rule disk.img 524288 528384 short=1000\n";

struct RangeCase {
  const char* What;
  std::int64_t Offset;
  std::size_t Length;
  std::size_t Bytes;  // good bytes expected from the offset
  int Errno;
  TReadErrorClass Class;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.What;
}

const RangeCase kRanges[] = {
    {"good block", 0, 65536, 65536, 0, TReadErrorClass::Success},
    {"media error inside", 65536, 4096, 0, EIO, TReadErrorClass::Media},
    {"good bytes before a media error", 61440, 8192, 4096, EIO, TReadErrorClass::Media},
    {"sector not found", 131072, 65536, 0, ENODATA, TReadErrorClass::Media},
    {"file gone", 196608, 4096, 0, ENOENT, TReadErrorClass::LostFile},
    {"access denied", 258048, 8192, 4096, EACCES, TReadErrorClass::LostFile},
    {"no memory", 327680, 4096, 0, ENOMEM, TReadErrorClass::NoMemory},
    {"dead connection", 393216, 4096, 0, ENOTCONN, TReadErrorClass::Other},
    {"short reply without errno", 454656, 8192, 4096, 0, TReadErrorClass::Media},
    {"partial replies that add up", 524288, 4096, 4096, 0, TReadErrorClass::Success},
    {"tail of the file", kSize - 100, 4096, 100, 0, TReadErrorClass::Media},
};

class BadMediaRanges : public ::testing::TestWithParam<RangeCase> {
 protected:
  void SetUp() override {
    SF_REQUIRE_FUSE();
    FFs = std::make_unique<BadFsMount>(kDisk);
  }
  std::unique_ptr<BadFsMount> FFs;
};

TEST_P(BadMediaRanges, ReadGivesTheGoodBytesAndTheErrorClass) {
  const RangeCase c = GetParam();
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "buffered");
    SourceFile f(FFs->Path(QStringLiteral("disk.img")));
    AlignedBuffer buf(c.Length);
    const TReadResult r =
        direct ? f.ReadDirect(c.Offset, buf.Data(), c.Length) : f.Read(c.Offset, buf.Data(), c.Length);
    // FUSE takes direct I/O, so aligned re-reads must not fall back to the cache.
    if (direct && c.Offset % 4096 == 0 && c.Length % 4096 == 0) {
      EXPECT_TRUE(r.Direct);
    }
    EXPECT_EQ(r.Bytes, c.Bytes);
    EXPECT_EQ(r.Errno, c.Errno);
    EXPECT_EQ(r.Classify(c.Length).Class, c.Class) << ReadErrorClassName(r.Classify(c.Length).Class);
    const QByteArray want = BadFsMount::Content(kSeed, c.Offset, c.Bytes);
    EXPECT_EQ(0, std::memcmp(buf.Data(), want.constData(), c.Bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadMediaRanges, ::testing::ValuesIn(kRanges));

class BadMedia : public ::testing::Test {
 protected:
  void SetUp() override { SF_REQUIRE_FUSE(); }
};

TEST_F(BadMedia, AttemptsAreCountedPerRange) {
  BadFsMount fs(kDisk);
  SourceFile f(fs.Path(QStringLiteral("disk.img")));
  AlignedBuffer buf(65536);
  // A block that stops at a bad range is no attempt on it; one starting inside is.
  f.Read(61440, buf.Data(), 8192);
  EXPECT_EQ(fs.Attempts("disk.img", 65536, 69632), 1u);
  for (int i = 0; i < 3; ++i) f.Read(65536, buf.Data(), 4096);
  EXPECT_EQ(fs.Attempts("disk.img", 65536, 69632), 4u);
  EXPECT_EQ(fs.Attempts("disk.img", 131072, 135168), 0u);
}

TEST_F(BadMedia, RangeHealsAfterItsAttempts) {
  BadFsMount fs("file disk.img 262144 seed=3\nrule disk.img 8192 12288 errno=EIO heal=2\n");
  SourceFile f(fs.Path(QStringLiteral("disk.img")));
  AlignedBuffer buf(16384);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const TReadResult r = f.Read(8192, buf.Data(), 16384);
    EXPECT_EQ(r.Errno, EIO) << attempt;
    EXPECT_EQ(r.Bytes, 0u) << attempt;
  }
  const TReadResult r = f.Read(8192, buf.Data(), 16384);
  EXPECT_EQ(r.Errno, 0);
  ASSERT_EQ(r.Bytes, 16384u);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.Data()), 16384),
            BadFsMount::Content(3, 8192, 16384));
  EXPECT_EQ(fs.Attempts("disk.img", 8192, 12288), 3u);
}

TEST_F(BadMedia, VanishedFileIsLostAndCannotBeReopened) {
  BadFsMount fs("file gone.bin 65536 vanish=2\nfile stays.bin 4096\n");
  const int before = OpenFdCount();
  {
    SourceFile f(fs.Path(QStringLiteral("gone.bin")));
    AlignedBuffer buf(4096);
    EXPECT_EQ(f.Read(0, buf.Data(), 4096).Bytes, 4096u);
    EXPECT_EQ(f.Read(4096, buf.Data(), 4096).Bytes, 4096u);
    const TReadResult r = f.Read(8192, buf.Data(), 4096);
    EXPECT_EQ(r.Errno, ENODEV);
    EXPECT_EQ(r.Classify(4096).Class, TReadErrorClass::LostFile);
    try {
      f.Reopen();
      FAIL() << "reopened a vanished file";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Errno(), ENOENT);
    }
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_EQ(OpenFdCount(), before);
  EXPECT_NE(fs.Status().find("file gone.bin reads=3 vanished=1"), std::string::npos) << fs.Status();

  std::set<std::string> names;
  DIR* d = ::opendir(fs.MountPoint().toLocal8Bit().constData());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) names.insert(e->d_name);
  ::closedir(d);
  EXPECT_EQ(names.count("gone.bin"), 0u);
  EXPECT_EQ(names.count("stays.bin"), 1u);

  fs.Control("reset");
  EXPECT_NO_THROW(SourceFile(fs.Path(QStringLiteral("gone.bin"))));
}

TEST_F(BadMedia, RulesChangeAtRunTime) {
  BadFsMount fs("file disk.img 65536 seed=1\n");
  SourceFile f(fs.Path(QStringLiteral("disk.img")));
  AlignedBuffer buf(65536);
  EXPECT_EQ(f.Read(0, buf.Data(), 65536).Bytes, 65536u);

  fs.Control("rule disk.img 16384 20480 errno=EBADMSG");
  TReadResult r = f.Read(0, buf.Data(), 65536);
  EXPECT_EQ(r.Bytes, 16384u);
  EXPECT_EQ(r.Errno, EBADMSG);
  EXPECT_EQ(fs.Attempts("disk.img", 16384, 20480), 1u);

  fs.Control("clear disk.img");
  EXPECT_EQ(f.Read(0, buf.Data(), 65536).Bytes, 65536u);

  EXPECT_THROW(fs.Control("rule disk.img 10 5"), Exception);
  EXPECT_THROW(fs.Control("rule nosuch.img 0 5"), Exception);
  EXPECT_THROW(fs.Control("rule disk.img 0 5 errno=EWHAT"), Exception);
}

TEST_F(BadMedia, FailingReadIsSlowedByItsDelay) {
  BadFsMount fs("file disk.img 65536\nrule disk.img 0 4096 errno=ETIMEDOUT delay=60\n");
  SourceFile f(fs.Path(QStringLiteral("disk.img")));
  AlignedBuffer buf(4096);
  const auto start = std::chrono::steady_clock::now();
  const TReadResult r = f.Read(0, buf.Data(), 4096);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(r.Classify(4096).Class, TReadErrorClass::Media);
}

// The file system tells which threads a stalling folder held, so a test can show that
// the thread that must never wait on a medium did not, while another one did.
TEST_F(BadMedia, TheThreadsAStallingFolderHeldAreReported) {
  BadFsMount fs("dir slow stall=100\ndir quick\n");
  struct stat st {};
  EXPECT_NE(::stat(fs.Path(QStringLiteral("quick/x")).toLocal8Bit().constData(), &st), 0);
  EXPECT_FALSE(fs.Stalled("slow"));
  pid_t other = 0;
  std::thread([&] {
    other = ::gettid();
    ::stat(fs.Path(QStringLiteral("slow/x")).toLocal8Bit().constData(), &st);
  }).join();
  EXPECT_TRUE(fs.Stalled("slow"));
  EXPECT_TRUE(fs.Held(other));
  EXPECT_FALSE(fs.Held(::gettid()));
  ::stat(fs.Path(QStringLiteral("slow/y")).toLocal8Bit().constData(), &st);
  EXPECT_TRUE(fs.Held(::gettid()));
  fs.Control("reset");
  EXPECT_FALSE(fs.Stalled("slow"));
}

// A file its FUSE file system serves through the page cache is still read past the
// cache: the good bytes before the bad block, then the block's error.
TEST_F(BadMedia, PageCacheModeIsReadPastTheCache) {
  BadFsMount fs("file disk.img 65536 seed=9 pagecache=1\nrule disk.img 8192 12288 errno=EIO\n");
  SourceFile f(fs.Path(QStringLiteral("disk.img")));
  AlignedBuffer buf(16384);
  const TReadResult r = f.Read(0, buf.Data(), 16384);
  EXPECT_EQ(r.Bytes, 8192u);
  EXPECT_EQ(r.Errno, EIO);
  EXPECT_TRUE(r.Direct);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.Data()), 8192), BadFsMount::Content(9, 0, 8192));
}

// A file system may answer a bad block with EINVAL, which is also how a direct read is
// refused for its alignment. Read unaligned, such a block must still come back as an
// error from past the cache, never as the zeros a short reply leaves in the cache.
TEST_F(BadMedia, AnEinvalBlockIsNotTakenForARefusedAlignment) {
  BadFsMount fs("file disk.img 65536 seed=9 pagecache=1\nrule disk.img 8500 12288 errno=EINVAL\n");
  const QString path = fs.Path(QStringLiteral("disk.img"));
  SourceFile f(path);
  AlignedBuffer buf(16384);
  struct stat st {};
  for (const auto& [offset, length] : {std::pair{0, 16384}, {8192, 8000}, {8400, 5000}, {8500, 100}}) {
    SCOPED_TRACE(offset);
    ::memset(buf.Data(), 0x55, length);
    const TReadResult r = f.Read(offset, buf.Data(), length);
    const std::size_t good = offset < 8500 ? 8500 - offset : 0;
    EXPECT_EQ(r.Bytes, good);
    EXPECT_EQ(r.Errno, EINVAL);
    EXPECT_TRUE(r.Direct);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.Data()), good),
              BadFsMount::Content(9, offset, good));
    // Something else asks for the size, as a file manager would.
    ASSERT_EQ(::stat(PathCodec::Encode(path).constData(), &st), 0);
  }
}

}  // namespace
