/*
 * Opens, writes, resizes and sends into real files in a temporary folder, then reads contents back
 * with plain system calls so that the comparison does not rest on TargetFile itself. A failed open
 * arrives as an EOSError carrying the errno, a failed write or send as a result with Bytes and
 * Errno. SourceFile supplies the descriptor that SendFrom reads from. One test lowers a
 * process-wide limit for a short stretch, and the last one asks the kernel how much of a copy
 * still waits to be written.
 */
#include "copyengine/platform/SourceFile.h"
#include "copyengine/platform/TargetFile.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/fixtures/FdCount.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

class TargetFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
  QString In(const char* name) const { return FDir.path() + QLatin1Char('/') + QLatin1String(name); }
  // One read of at most 1 MiB is enough for the small files compared here; a larger file would
  // come back cut. A file that cannot be opened or read gives an empty array, the same as an empty
  // file.
  static QByteArray Contents(const QString& path) {
    QByteArray out(1 << 20, '\0');
    const int fd = ::open(PathCodec::Encode(path).constData(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, out.data(), out.size());
    if (fd >= 0) ::close(fd);
    out.resize(n < 0 ? 0 : n);
    return out;
  }
  static void Put(const QString& path, const QByteArray& data) {
    const int fd =
        ::open(PathCodec::Encode(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
    ::close(fd);
  }
  static int ErrnoOfOpen(const QString& path, TargetFile::TOpenMode mode) {
    try {
      TargetFile t(path, mode);
    } catch (const EOSError& e) {
      return e.Errno();
    }
    // Zero stands for a successful open, so an expected errno also proves that the open was
    // refused.
    return 0;
  }

  QTemporaryDir FDir;
};

TEST_F(TargetFileTest, WritesBlocksInPlaceAndSizesTheFile) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached);
    const QString path = In(cached ? "cached" : "uncached");
    {
      TargetFile t(path, TargetFile::TOpenMode::CreateOrOpen);
      t.SetCachedWrites(cached);
      t.SetSize(10000);
      EXPECT_EQ(t.Size(), 10000);
      const QByteArray block(3000, 'x');
      const TWriteResult w = t.Write(4000, block.constData(), block.size());
      EXPECT_FALSE(w.Failed());
      EXPECT_EQ(w.Bytes, 3000u);
      t.SetSize(8000);  // cuts as well
      t.Sync();
    }
    const QByteArray got = Contents(path);
    ASSERT_EQ(got.size(), 8000);
    // The 10000 zero bytes were overwritten from 4000 to 6999 and then cut at 8000, which leaves
    // 4000 zeros, 3000 x and 1000 zeros.
    EXPECT_EQ(got.mid(0, 4000), QByteArray(4000, '\0'));
    EXPECT_EQ(got.mid(4000, 3000), QByteArray(3000, 'x'));
    EXPECT_EQ(got.mid(7000), QByteArray(1000, '\0'));
  }
}

TEST_F(TargetFileTest, OpeningNeverCutsAnExistingFile) {
  Put(In("t"), "keep me");
  { TargetFile t(In("t"), TargetFile::TOpenMode::CreateOrOpen); }
  EXPECT_EQ(Contents(In("t")), "keep me");
  { TargetFile t(In("t"), TargetFile::TOpenMode::Existing); }
  EXPECT_EQ(Contents(In("t")), "keep me");
}

TEST_F(TargetFileTest, OpenFailures) {
  const int before = OpenFdCount();
  EXPECT_EQ(ErrnoOfOpen(In("missing"), TargetFile::TOpenMode::Existing), ENOENT);
  Put(In("real"), "data");
  // The link leads to an existing file, so an open that followed it would succeed and give 0
  // rather than ELOOP.
  ASSERT_EQ(::symlink("real", PathCodec::Encode(In("link")).constData()), 0);
  // A link planted where the target goes is never written through.
  EXPECT_EQ(ErrnoOfOpen(In("link"), TargetFile::TOpenMode::CreateOrOpen), ELOOP);
  ASSERT_EQ(::mkfifo(PathCodec::Encode(In("fifo")).constData(), 0600), 0);
  EXPECT_EQ(ErrnoOfOpen(In("fifo"), TargetFile::TOpenMode::Existing), EINVAL);
  EXPECT_EQ(ErrnoOfOpen(FDir.path(), TargetFile::TOpenMode::Existing), EISDIR);
  EXPECT_EQ(Contents(In("real")), "data");
  EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(TargetFileTest, RecognisesTheSourceUnderAnotherName) {
  Put(In("src"), "source");
  // A hard link shares the inode but not the name, so comparing paths would miss it.
  ASSERT_EQ(::link(PathCodec::Encode(In("src")).constData(), PathCodec::Encode(In("hard")).constData()), 0);
  Put(In("other"), "other");
  SourceFile s(In("src"));
  EXPECT_TRUE(TargetFile(In("hard"), TargetFile::TOpenMode::Existing).SameFileAs(s));
  EXPECT_TRUE(TargetFile(In("src"), TargetFile::TOpenMode::Existing).SameFileAs(s));
  EXPECT_FALSE(TargetFile(In("other"), TargetFile::TOpenMode::Existing).SameFileAs(s));
  EXPECT_EQ(Contents(In("src")), "source");
}

// A file-size limit makes the file system stop a write part-way, like a full disk.
TEST_F(TargetFileTest, AStoppedWriteReportsWhatWasWrittenAndTheErrno) {
  TargetFile t(In("limited"), TargetFile::TOpenMode::CreateOrOpen);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process at the limit; when it is ignored, the write fails with
  // EFBIG instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Only the soft limit drops, so the old value can be set again without privileges.
  lim.rlim_cur = 6000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  const QByteArray block(4096, 'y');
  const TWriteResult w = t.Write(4096, block.constData(), block.size());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // The checks wait until limit and handler are restored, since both apply to the whole process.
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(w.Errno, EFBIG);
  // The write starts at 4096 and would end at 8192; up to the limit of 6000 there is room for 1904
  // bytes.
  EXPECT_EQ(w.Bytes, 6000u - 4096u);
}

TEST_F(TargetFileTest, RefusesANegativePosition) {
  TargetFile t(In("neg"), TargetFile::TOpenMode::CreateOrOpen);
  EXPECT_EQ(t.Write(-1, "a", 1).Errno, EINVAL);
  EXPECT_THROW(t.SetSize(-1), EOSError);
}

// Sends land where asked whatever the descriptor's position: in order (no seek is
// needed), after a write elsewhere, back over an earlier place, and after a failed send.
TEST_F(TargetFileTest, SendsLandWhereAskedInAnyOrder) {
  QByteArray data(40000, '\0');
  // The 10000-byte steps are no multiple of 23, so data taken from a neighbouring step shows up as
  // different letters. The letters end at w, distinct from the capital W written later.
  for (int i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
  Put(In("src"), data);
  SourceFile source(In("src"));
  TargetFile t(In("dst"), TargetFile::TOpenMode::CreateOrOpen);
  const auto send = [&](std::int64_t AFrom, std::int64_t ATo, std::size_t ALength) {
    const TWriteResult r = t.SendFrom(source.Fd(), AFrom, ATo, ALength);
    EXPECT_FALSE(r.Failed()) << ATo;
    EXPECT_EQ(r.Bytes, ALength) << ATo;
  };
  send(0, 0, 10000);
  send(10000, 10000, 10000);
  const QByteArray block(5000, 'W');
  // This leaves a gap from 20000 to 29999, so the next send has to land below the file's end at
  // 35000.
  ASSERT_EQ(t.Write(30000, block.constData(), block.size()).Bytes, 5000u);
  send(20000, 20000, 10000);
  send(5000, 5000, 1000);
  EXPECT_EQ(t.SendFrom(-1, 0, 0, 100).Errno, EINVAL);
  EXPECT_TRUE(t.SendFrom(source.Fd(), 0, 35000, 0).Bytes == 0);
  send(35000, 35000, 5000);
  t.Close();
  QByteArray want = data;
  // The range 30000 to 34999 was never sent, so it keeps the W block while the rest equals the
  // source.
  want.replace(30000, 5000, block);
  EXPECT_EQ(Contents(In("dst")), want);
}

// Dirty pages of a file, asked of the kernel (cachestat, Linux 6.5); -1 where it cannot say.
std::int64_t DirtyBytes(int fd) {
#ifdef __x86_64__
  constexpr long kCachestat = 451;
  struct {
    std::uint64_t off = 0, len = 0;  // len 0: to the end of the file
  } range;
  // The field order follows the kernel's struct cachestat. Counts are in pages, and a page being
  // written to disk counts as writeback, no longer as dirty.
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  } stat{};
  if (::syscall(kCachestat, fd, &range, &stat, 0) != 0) return -1;
  return static_cast<std::int64_t>(stat.dirty) * ::sysconf(_SC_PAGESIZE);
#else
  (void)fd;
  return -1;
#endif
}

// A big copy with cached writes must not leave all its data for the final sync: the
// disk is to write it while the copy goes on.
TEST_F(TargetFileTest, ABigCachedCopyIsWrittenOutWhileItGoesOn) {
  struct statfs fs {};
  ASSERT_EQ(::statfs(PathCodec::Encode(FDir.path()).constData(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)
    GTEST_SKIP() << "the temporary folder is in memory: nothing is written out";
  constexpr int kBlock = 1 << 20, kBlocks = 64;
  const QByteArray block(kBlock, 'b');
  {
    const int fd = ::open(PathCodec::Encode(In("src")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(::write(fd, block.constData(), kBlock), kBlock);
    ::close(fd);
  }
  SourceFile source(In("src"));
  for (bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent in the kernel" : "written from a buffer");
    TargetFile t(In(sent ? "sent" : "written"), TargetFile::TOpenMode::CreateNew);
    t.SetCachedWrites(true);
    for (int i = 0; i < kBlocks; ++i) {
      const std::int64_t at = std::int64_t(i) * kBlock;
      const TWriteResult r =
          sent ? t.SendFrom(source.Fd(), at, at, kBlock) : t.Write(at, block.constData(), kBlock);
      // A short write would lower the dirty count and could let the bound below pass wrongly.
      ASSERT_EQ(r.Bytes, std::size_t(kBlock));
    }
    // Asked once all blocks are written but before the file is closed: data held back for a final
    // sync would show here as up to 64 MiB.
    const std::int64_t dirty = DirtyBytes(t.Fd());
    if (dirty < 0) GTEST_SKIP() << "the kernel does not tell a file's dirty pages (cachestat)";
    // The bound is 16 MiB, a quarter of the copy.
    EXPECT_LE(dirty, std::int64_t(16) << 20) << "of " << kBlocks << " MiB written";
  }
}

}  // namespace
