#include "copyengine/platform/AlignedBuffer.h"
#include "copyengine/platform/SourceFile.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/fixtures/FdCount.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QByteArray Pattern(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

class SourceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // A name that is not valid UTF-8, as damaged media carry.
    FPath = FDir.path() + QLatin1Char('/') + PathCodec::Decode(QByteArray("src\xff.bin"));
    FData = Pattern(3 * 4096 + 100);
    const int fd = ::open(PathCodec::Encode(FPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, FData.constData(), FData.size()), FData.size());
    ::close(fd);
  }

  int ErrnoOfOpen(const QString& path) {
    try {
      SourceFile f(path);
    } catch (const EOSError& e) {
      return e.Errno();
    }
    return 0;
  }

  QTemporaryDir FDir;
  QString FPath;
  QByteArray FData;
};

TEST_F(SourceFileTest, ReadsWholeBlocksAndTheTail) {
  SourceFile f(FPath);
  EXPECT_EQ(f.Size(), FData.size());
  AlignedBuffer buf(8192);
  TReadResult r = f.Read(4096, buf.Data(), 8192);
  EXPECT_EQ(r.Bytes, 8192u);
  EXPECT_EQ(r.Errno, 0);
  EXPECT_EQ(r.Classify(8192).Class, TReadErrorClass::Success);
  EXPECT_EQ(0, std::memcmp(buf.Data(), FData.constData() + 4096, 8192));

  // Asking past the end delivers what is there: a short read without errno.
  r = f.Read(3 * 4096, buf.Data(), 4096);
  EXPECT_EQ(r.Bytes, 100u);
  EXPECT_EQ(r.Errno, 0);
  EXPECT_EQ(r.Classify(4096).Class, TReadErrorClass::Media);
  EXPECT_EQ(r.Classify(4096).Code, kShortReadErrorCode);
  EXPECT_EQ(0, std::memcmp(buf.Data(), FData.constData() + 3 * 4096, 100));
}

TEST_F(SourceFileTest, DirectReadGivesTheSameData) {
  SourceFile f(FPath);
  AlignedBuffer buf(8192);
  // Aligned: direct where the file system allows, buffered otherwise.
  TReadResult r = f.ReadDirect(4096, buf.Data(), 8192);
  EXPECT_EQ(r.Bytes, 8192u);
  EXPECT_EQ(r.Errno, 0);
  EXPECT_EQ(0, std::memcmp(buf.Data(), FData.constData() + 4096, 8192));
  // Unaligned offset, length and buffer: always buffered.
  r = f.ReadDirect(7, buf.Data() + 1, 1000);
  EXPECT_FALSE(r.Direct);
  EXPECT_EQ(r.Bytes, 1000u);
  EXPECT_EQ(0, std::memcmp(buf.Data() + 1, FData.constData() + 7, 1000));
  // The tail past the end comes back short, direct or not.
  r = f.ReadDirect(3 * 4096, buf.Data(), 4096);
  EXPECT_EQ(r.Bytes, 100u);
  EXPECT_EQ(r.Errno, 0);
  EXPECT_EQ(0, std::memcmp(buf.Data(), FData.constData() + 3 * 4096, 100));
  // Buffered reads afterwards still work: the descriptor's flags were restored.
  EXPECT_EQ(::fcntl(f.Fd(), F_GETFL) & O_DIRECT, 0);
}

TEST_F(SourceFileTest, OpenFailuresRaiseTheErrno) {
  const int before = OpenFdCount();
  EXPECT_EQ(ErrnoOfOpen(FDir.path() + QStringLiteral("/missing")), ENOENT);
  EXPECT_EQ(ErrnoOfOpen(FDir.path()), EISDIR);
  // A FIFO must not block the open, and is refused.
  const QString fifo = FDir.path() + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(fifo).constData(), 0600), 0);
  EXPECT_EQ(ErrnoOfOpen(fifo), EINVAL);
  EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(SourceFileTest, FollowsALinkTheUserChose) {
  const QString link = FDir.path() + QStringLiteral("/link");
  ASSERT_EQ(::symlink(PathCodec::Encode(FPath).constData(), PathCodec::Encode(link).constData()), 0);
  SourceFile f(link);
  EXPECT_EQ(f.Size(), FData.size());
}

TEST_F(SourceFileTest, ReopenOfAVanishedFileLeavesItClosed) {
  const int before = OpenFdCount();
  {
    SourceFile f(FPath);
    f.Reopen();
    EXPECT_TRUE(f.IsOpen());
    ASSERT_EQ(::unlink(PathCodec::Encode(FPath).constData()), 0);
    try {
      f.Reopen();
      FAIL() << "reopen of a removed file succeeded";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Errno(), ENOENT);
      EXPECT_FALSE(e.Message().isEmpty());
    }
    EXPECT_FALSE(f.IsOpen());
    // A read on the closed file reports a lost file rather than crashing.
    char byte = 0;
    const TReadResult r = f.Read(0, &byte, 1);
    EXPECT_EQ(r.Errno, EBADF);
    EXPECT_EQ(r.Classify(1).Class, TReadErrorClass::LostFile);
  }
  EXPECT_EQ(OpenFdCount(), before);
}

TEST_F(SourceFileTest, NegativeOffsetIsRefused) {
  SourceFile f(FPath);
  char byte = 0;
  EXPECT_EQ(f.Read(-1, &byte, 1).Errno, EINVAL);
}

TEST(AlignedBuffer, IsAlignedAndZeroed) {
  AlignedBuffer b(65540);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Data()) % AlignedBuffer::kAlignment, 0u);
  EXPECT_EQ(b.Size(), 65540u);
  for (std::size_t i = 0; i < b.Size(); ++i) ASSERT_EQ(b.Data()[i], 0) << i;
  b.Resize(0);
  EXPECT_EQ(b.Data(), nullptr);
}

bool AllZero(const AlignedBuffer& ABuffer) {
  return std::all_of(ABuffer.Data(), ABuffer.Data() + ABuffer.Size(), [](std::uint8_t b) { return b == 0; });
}

// Small buffers come from the heap, large ones straight from the kernel: both are
// aligned for direct reads, zero, writable, and zero again after a resize.
TEST(AlignedBuffer, ZeroAgainAfterUseAtEverySize) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}, std::size_t{256 * 1024},
                                 std::size_t{1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    AlignedBuffer buffer(size);
    ASSERT_EQ(buffer.Size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % AlignedBuffer::kAlignment, 0u);
    EXPECT_TRUE(AllZero(buffer));
    std::fill_n(buffer.Data(), size, std::uint8_t{0xA5});
    EXPECT_EQ(buffer.Data()[size - 1], 0xA5);
    buffer.Resize(size);
    EXPECT_TRUE(AllZero(buffer));
    buffer.Resize(0);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Data(), nullptr);
  }
}

}  // namespace
