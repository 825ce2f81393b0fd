/*
 * Feeds errno values with requested and delivered byte counts to the read classifier and checks
 * the handling class, code and message that result. One parameterised test takes inputs and
 * expected results from a table; two plain tests sweep errno 0 to 255 for a class that must not
 * appear and compare message texts. No real file is read and no state is shared, so the cases can
 * run in any order.
 */
#include "copyengine/platform/ReadErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

namespace {

// The first three fields are the input, the last two the expected result. Code repeats Errno
// except for a short read without errno: 1000 of 65540 bytes with errno 0 expects
// kShortReadErrorCode.
struct ClassCase {
  int Errno;
  std::size_t Requested;
  std::size_t Delivered;
  TReadErrorClass Class;
  int Code;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ClassCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << "errno " << c.Errno << ", " << c.Delivered << " of " << c.Requested;
}

class ClassifyReadTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyReadTest, GivesTheHandlingClass) {
  const ClassCase c = GetParam();
  const TReadErrorInfo info = ClassifyRead(c.Errno, c.Requested, c.Delivered);
  EXPECT_EQ(info.Class, c.Class) << "errno " << c.Errno << " got " << ReadErrorClassName(info.Class);
  EXPECT_EQ(info.Code, c.Code);
  EXPECT_EQ(info.Errno, c.Errno);
}

constexpr auto S = TReadErrorClass::Success;
constexpr auto L = TReadErrorClass::LostFile;
constexpr auto N = TReadErrorClass::NoMemory;
constexpr auto M = TReadErrorClass::Media;
constexpr auto O = TReadErrorClass::Other;

INSTANTIATE_TEST_SUITE_P(Table, ClassifyReadTest,
                         ::testing::Values(
                             // full reads
                             ClassCase{0, 4096, 4096, S, 0}, ClassCase{0, 0, 0, S, 0},
                             // a short read without errno is a data error, with or without data
                             ClassCase{0, 65540, 1000, M, kShortReadErrorCode},
                             ClassCase{0, 4096, 0, M, kShortReadErrorCode},
                             // the file or its medium is gone
                             ClassCase{ENOENT, 4096, 0, L, ENOENT}, ClassCase{ESTALE, 4096, 0, L, ESTALE},
                             ClassCase{EACCES, 4096, 0, L, EACCES}, ClassCase{EPERM, 4096, 0, L, EPERM},
                             ClassCase{EBADF, 4096, 0, L, EBADF}, ClassCase{ENODEV, 4096, 0, L, ENODEV},
                             ClassCase{ENXIO, 4096, 0, L, ENXIO}, ClassCase{ENOMEDIUM, 4096, 0, L, ENOMEDIUM},
                             // memory
                             ClassCase{ENOMEM, 4096, 0, N, ENOMEM}, ClassCase{ENOBUFS, 4096, 0, N, ENOBUFS},
                             // media, also after part of the block came
                             ClassCase{EIO, 4096, 0, M, EIO}, ClassCase{EIO, 4096, 512, M, EIO},
                             ClassCase{ENODATA, 4096, 0, M, ENODATA}, ClassCase{EILSEQ, 4096, 0, M, EILSEQ},
                             ClassCase{EBADMSG, 4096, 0, M, EBADMSG}, ClassCase{EUCLEAN, 4096, 0, M, EUCLEAN},
                             ClassCase{EREMOTEIO, 4096, 0, M, EREMOTEIO},
                             ClassCase{ETIMEDOUT, 4096, 0, M, ETIMEDOUT},
                             // everything else, including a dead FUSE mount and exhausted retries
                             ClassCase{ENOTCONN, 4096, 0, O, ENOTCONN}, ClassCase{EINVAL, 4096, 0, O, EINVAL},
                             ClassCase{EINTR, 4096, 0, O, EINTR}, ClassCase{EAGAIN, 4096, 0, O, EAGAIN},
                             ClassCase{ENFILE, 4096, 0, O, ENFILE}, ClassCase{EFAULT, 4096, 0, O, EFAULT}));

TEST(ReadErrors, EndOfFileIsNeverProduced) {
  for (int err = 0; err < 256; ++err) {
    EXPECT_NE(ReadErrorClassOf(err), TReadErrorClass::EndOfFile) << err;
    // Three of ten bytes with errno 0 looks like a normal end of file, yet it has to count as a
    // media error.
    EXPECT_NE(ClassifyRead(err, 10, 3).Class, TReadErrorClass::EndOfFile) << err;
  }
}

TEST(ReadErrors, TextOfAShortReadIsTheIoErrorText) {
  EXPECT_TRUE(ReadErrorText({}).isEmpty());
  // Errno is 0 here, yet the text has to equal that of EIO.
  const QString shortText = ReadErrorText(ClassifyRead(0, 10, 3));
  EXPECT_EQ(shortText, ReadErrorText(ClassifyRead(EIO, 10, 0)));
  EXPECT_FALSE(shortText.isEmpty());
  // A different text for ENOENT rules out one fixed message for all failures.
  EXPECT_NE(ReadErrorText(ClassifyRead(ENOENT, 10, 0)), shortText);
}

}  // namespace
