/*
 * Exercises the stream classes from memory buffers up to real files and a pipe. Read and Write
 * report how many bytes they moved, while ReadBuffer and WriteBuffer are all-or-raise on top of
 * that, and CopyFrom moves data between two streams. The file tests work in a temporary folder and
 * compare contents through a second, independent load. They also pin which exception each failure
 * raises, so that an error can't pass for the end of the data.
 */
#include "foundation/rtl/Streams.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A memory stream that accepts at most `limit` bytes per write.
class TShortWriteStream : public TMemoryStream {
 public:
  explicit TShortWriteStream(qint64 limit) : FLimit(limit) {}
  // Returns the clamped count: with a limit of 2, a request for 3 bytes writes 2 and says so. This
  // lets a test reach the short-write error of WriteBuffer without a full disk.
  qint64 Write(const void* buffer, qint64 count) override {
    return TMemoryStream::Write(buffer, std::min(count, FLimit));
  }

 private:
  qint64 FLimit;
};

QByteArray ReadAll(TStream& s) {
  // Covers the bytes from the current position to the end, not the whole stream. Leaving the array
  // uninitialized works because ReadBuffer either fills all of it or raises.
  QByteArray bytes(s.Size() - s.Position(), Qt::Uninitialized);
  s.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

QByteArray FileBytes(const QString& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return m.Bytes();
}

}  // namespace

TEST(MemoryStream, ReadsWritesAndSeeks) {
  TMemoryStream s;
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  // Three back from the end of 5 bytes is position 2, so the read of 8 below can deliver 3 bytes.
  EXPECT_EQ(s.Seek(qint64(-3), soEnd), 2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 3);  // short only at the end
  EXPECT_EQ(QByteArray(buf, 3), "llo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Seek(qint64(-1), soCurrent), 4);
  EXPECT_EQ(QByteArray(s.Memory(), 5), "hello");
}

TEST(MemoryStream, WritePastTheEndFillsTheGapWithZeros) {
  TMemoryStream s(QByteArray("ab"));
  s.SetPosition(5);
  EXPECT_EQ(s.Size(), 2);  // seeking alone does not grow the stream
  s.WriteBuffer("z", 1);
  // Bytes 2 to 4 are the gap and "z" lands at 5. The explicit length is needed because QByteArray
  // would otherwise stop at the first zero in the literal.
  EXPECT_EQ(s.Bytes(), QByteArray("ab\0\0\0z", 6));
}

TEST(MemoryStream, SetSizeKeepsThePositionUnlessPastTheEnd) {
  TMemoryStream s(QByteArray("abcdef"));
  s.SetPosition(2);
  s.SetSize(10);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Bytes(), QByteArray("abcdef\0\0\0\0", 10));
  // Position 8 lies beyond the new size of 3 and is pulled back to it, whereas position 2 survived
  // the growth to 10.
  s.SetPosition(8);
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Bytes(), "abc");
  EXPECT_THROW(s.SetSize(-1), EStreamError);
}

TEST(MemoryStream, NegativePositionIsRefused) {
  TMemoryStream s(QByteArray("abc"));
  EXPECT_THROW(s.Seek(qint64(-4), soEnd), EStreamError);
  EXPECT_THROW(s.Seek(qint64(-1), soBeginning), EStreamError);
  // A refused seek has to leave the position where it was.
  EXPECT_EQ(s.Position(), 0);
}

TEST(Stream, ReadBufferAndWriteBufferRaiseWhenShort) {
  TMemoryStream source(QByteArray("abc"));
  char buf[4];
  try {
    source.ReadBuffer(buf, 4);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  TShortWriteStream target(2);
  try {
    target.WriteBuffer("abc", 3);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  // The failed read may have moved the position, so it is reset before the zero-length read is
  // checked.
  source.SetPosition(0);
  source.ReadBuffer(buf, 0);  // nothing asked, nothing raised
  EXPECT_EQ(source.Position(), 0);
}

TEST(Stream, CopyFromWithZeroCountCopiesTheWholeSource) {
  TMemoryStream source(QByteArray("0123456789"));
  source.SetPosition(7);
  TMemoryStream target;
  // A count of 0 rewinds the source first: all 10 bytes arrive, not just the 3 left after position
  // 7.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(target.Bytes(), "0123456789");

  source.SetPosition(2);
  TMemoryStream part;
  // A count above 0 starts at the current position instead, so 3 bytes from position 2 are "234".
  // The source then stands at 5 with 5 bytes left, too few for the 100 asked below.
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(part.Bytes(), "234");
  EXPECT_THROW(part.CopyFrom(source, 100), EReadError);  // fewer bytes than asked
}

TEST(FileStream, CreateWriteReopenRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + "/data.bin";
  {
    TFileStream f(path, fmCreate | fmShareDenyWrite);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Size(), 11);
    EXPECT_EQ(f.FileName(), path);
    // Not inherited by programs we start.
    EXPECT_TRUE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Seek(qint64(6), soBeginning), 6);
    EXPECT_EQ(ReadAll(f), "world");
    EXPECT_THROW(f.WriteBuffer("x", 1), EOSError);  // opened read-only
  }
  {
    TFileStream f(path, fmOpenReadWrite);
    f.Seek(qint64(0), soEnd);
    f.WriteBuffer("!", 1);
  }
  EXPECT_EQ(FileBytes(path), "hello world!");
  {
    TFileStream f(path, fmCreate);  // truncates
    EXPECT_EQ(f.Size(), 0);
  }
  EXPECT_EQ(FileBytes(path), "");
}

TEST(FileStream, SetSizeMovesThePositionToTheNewSize) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/size.bin";
  TFileStream f(path, fmCreate);
  f.WriteBuffer("abcdef", 6);
  // The position was 6 and follows the size down to 3. It follows the growth below as well, unlike
  // in TMemoryStream, which keeps its position when it grows.
  f.SetSize(3);
  EXPECT_EQ(f.Size(), 3);
  EXPECT_EQ(f.Position(), 3);
  f.SetSize(5000000000LL);  // sparse, beyond 32 bits
  EXPECT_EQ(f.Size(), 5000000000LL);
  EXPECT_EQ(f.Position(), 5000000000LL);
}

TEST(FileStream, OpenAndCreateFailuresCarryTheNameAndOsText) {
  QTemporaryDir dir;
  const QString missing = dir.path() + "/missing.bin";
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), QString("Cannot open file \"%1\". No such file or directory").arg(missing));
  }
  const QString nowhere = dir.path() + "/no/such/folder/x.bin";
  try {
    TFileStream f(nowhere, fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), QString("Cannot create file \"%1\". No such file or directory").arg(nowhere));
  }
}

TEST(FileStream, NamesThatAreNotUtf8RoundTrip) {
  QTemporaryDir dir;
  // Decode carries the bytes FF FE through the QString as lone surrogates, and the file classes
  // have to turn them back into the same raw bytes.
  const QString path = dir.path() + "/bad" + PathCodec::Decode(QByteArray("\xFF\xFE")) + ".bin";
  TMemoryStream m(QByteArray("payload"));
  m.SaveToFile(path);
  struct stat st {};
  // Asks the system for the raw byte name. Loading through the same path alone would not notice a
  // name that was mangled the same way on save and load.
  EXPECT_EQ(::stat((PathCodec::Encode(dir.path()) + "/bad\xFF\xFE.bin").constData(), &st), 0);
  EXPECT_EQ(FileBytes(path), "payload");
}

TEST(FileStream, AFailedReadRaisesInsteadOfEndingTheData) {
  QTemporaryDir dir;
  // Reading a directory fails with EISDIR: it must not look like an empty file.
  TFileStream f(dir.path(), fmOpenRead);
  char buf[16];
  try {
    f.Read(buf, sizeof buf);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Errno(), EISDIR);
  }
}

TEST(FileStream, ReadLoopsOverShortTransfersOfAPipe) {
  QTemporaryDir dir;
  const QString fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(PathCodec::Encode(fifo).constData(), 0600), 0);
  // Opening a FIFO for reading and writing does not block.
  TFileStream f(fifo, fmOpenReadWrite);
  // f holds a write end of the pipe itself, so the pipe can't report end of file. Read has to be
  // asked for exactly the 3 + 4 bytes that arrive, or it would wait forever.
  const int writer = ::open(PathCodec::Encode(fifo).constData(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  // The rest arrives later: the first read() returns 3 bytes, Read must go on.
  std::thread late([writer] {
    // The delay gives Read time to take the first 3 bytes and come back for more before the other
    // 4 exist.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)!::write(writer, "defg", 4);
  });
  char buf[7];
  EXPECT_EQ(f.Read(buf, 7), 7);
  // The join comes before the writer is closed, because the thread still writes to that
  // descriptor.
  late.join();
  EXPECT_EQ(QByteArray(buf, 7), "abcdefg");
  ::close(writer);
}

TEST(MemoryStream, LoadFromFileOfAMissingFileRaises) {
  QTemporaryDir dir;
  TMemoryStream m;
  EXPECT_THROW(m.LoadFromFile(dir.path() + "/none"), EFOpenError);
}
