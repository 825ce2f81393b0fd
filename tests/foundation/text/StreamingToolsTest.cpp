/*
 * Checks reading and writing of binary records, block-wise copying between streams, 64-bit file
 * positions, and a stream class that wraps an IStream. Real memory and file streams cover the
 * normal paths, while two test doubles produce short writes, false read counts and chosen failure
 * codes. The rule behind most tests is that a failure must come out as an exception of a definite
 * type, and that a successful short read just means the end of the data.
 */
#include "foundation/text/StreamingTools.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// A memory stream that records the counts asked of Read and can misbehave.
class TProbeStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Holds the sizes that were requested, not those delivered, which lets the copy tests see the
  // block size.
  std::vector<qint64> ReadCounts;
  // Negative means no limit, since 0 is itself a usable limit.
  qint64 WriteLimit = -1;  // take at most this many bytes per write
  qint64 ReadExtra = 0;    // claim this many bytes more than asked

  // The extra amount is added to the result alone and the buffer gets no more than was really
  // read, so a caller that trusts the count would use bytes that were not filled.
  qint64 Read(void* buffer, qint64 count) override {
    ReadCounts.push_back(count);
    return TMemoryStream::Read(buffer, count) + ReadExtra;
  }
  // Reports a short count and raises nothing, which leaves it to the caller to notice.
  qint64 Write(const void* buffer, qint64 count) override {
    return TMemoryStream::Write(buffer, WriteLimit >= 0 ? std::min(count, WriteLimit) : count);
  }
};

// An IStream that answers scripted failure codes, over a position and a size only
// (no bytes), so it can pretend to be very large.
class TScriptedIStream : public IStream {
 public:
  quint64 FSize = 0;
  quint64 FPosition = 0;
  HRESULT ReadResult = S_OK;
  quint32 ReadCount = 0;  // bytes reported per read
  HRESULT WriteResult = S_OK;
  HRESULT SeekResult = S_OK;
  HRESULT SetSizeResult = S_OK;
  quint64 LastSetSize = 0;

  // The bytes and their count are delivered even when ReadResult is a failure, so a test can
  // combine partial data with an error.
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override {
    const quint32 n = std::min(cb, ReadCount);
    std::memset(pv, 'r', n);
    if (pcbRead) *pcbRead = n;
    return ReadResult;
  }
  // The data is dropped. A success code claims the whole block, a failure code claims nothing.
  HRESULT Write(const void*, quint32 cb, quint32* pcbWritten) override {
    if (pcbWritten) *pcbWritten = Succeeded(WriteResult) ? cb : 0;
    return WriteResult;
  }
  // A failing seek returns before the position moves. The sum is unsigned, and a negative move
  // wraps to the right place: a base of 5368709120 with a move of -1 gives 5368709119.
  HRESULT Seek(qint64 move, quint32 origin, quint64* newPosition) override {
    if (Failed(SeekResult)) return SeekResult;
    const quint64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? FPosition : FSize;
    FPosition = base + move;
    if (newPosition) *newPosition = FPosition;
    return S_OK;
  }
  // The size is recorded before the result is returned, and FSize is left as it was.
  HRESULT SetSize(quint64 size) override {
    LastSetSize = size;
    return SetSizeResult;
  }
  HRESULT CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) override { return E_NOTIMPL; }
  HRESULT Commit(quint32) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, quint32) override { return E_NOTIMPL; }
  HRESULT Clone(IStreamPtr* stm) override {
    stm->reset();
    return E_NOTIMPL;
  }
};

// Gives the code carried by an EOleSysError, or S_OK if nothing was raised, so a missing exception
// fails the comparison with a failure code. Other exceptions pass through.
template <typename F>
HRESULT OleErrorOf(F&& f) {
  try {
    f();
  } catch (const EOleSysError& e) {
    return e.ErrorCode();
  }
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------- byte layouts

TEST(StreamingTools, WritesTheRecordByteLayouts) {
  // Numbers are stored with the lowest byte first: 0x12345678 becomes 78 56 34 12, and 5 GB, which
  // is 0x140000000, has its 01 in the fifth byte. A string is a 32-bit length followed by its
  // bytes, with no terminator.
  struct Case {
    const char* name;
    std::function<void(TStream&)> write;
    QByteArray bytes;
  } cases[] = {
      {"Integer 1", [](TStream& s) { StreamWriteInteger(s, 1); }, Hex("01000000")},
      {"Integer -1", [](TStream& s) { StreamWriteInteger(s, -1); }, Hex("ffffffff")},
      {"Integer 0x12345678", [](TStream& s) { StreamWriteInteger(s, 0x12345678); }, Hex("78563412")},
      {"DWord max", [](TStream& s) { StreamWriteDWord(s, 0xFFFFFFFFu); }, Hex("ffffffff")},
      {"DWord 0x80000000", [](TStream& s) { StreamWriteDWord(s, 0x80000000u); }, Hex("00000080")},
      {"Int64 1", [](TStream& s) { StreamWriteInt64(s, 1); }, Hex("0100000000000000")},
      {"Int64 -1", [](TStream& s) { StreamWriteInt64(s, -1); }, Hex("ffffffffffffffff")},
      {"Int64 5 GB", [](TStream& s) { StreamWriteInt64(s, 5368709120LL); }, Hex("0000004001000000")},
      {"AnsiString empty", [](TStream& s) { StreamWriteAnsiString(s, QByteArray()); }, Hex("00000000")},
      {"AnsiString abc", [](TStream& s) { StreamWriteAnsiString(s, "abc"); }, Hex("03000000616263")},
      // The length counts bytes, not characters.
      {"AnsiString UTF-8", [](TStream& s) { StreamWriteAnsiString(s, QString("é").toUtf8()); },
       Hex("02000000c3a9")},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    c.write(s);
    EXPECT_EQ(s.Bytes().toHex(), c.bytes.toHex()) << c.name;
    // The position must stand right after the record, so that the next write continues there.
    EXPECT_EQ(s.Position(), c.bytes.size()) << c.name;
  }
}

TEST(StreamingTools, ReadsBackWhatWasWritten) {
  // The literal is split because \xff followed directly by 'b' would be read as one longer escape.
  // The explicit length 4 keeps the zero byte inside the data.
  const QByteArray binary(
      "a\0\xff"
      "b",
      4);
  TMemoryStream s;
  StreamWriteInteger(s, -123456);
  StreamWriteDWord(s, 0xDEADBEEFu);
  StreamWriteInt64(s, -5368709120LL);
  StreamWriteAnsiString(s, QByteArray());
  StreamWriteAnsiString(s, binary);
  StreamWriteInt64(s, INT64_MAX);
  // The records carry no type marks, so the reads below must follow the order of the writes.
  s.SetPosition(0);
  EXPECT_EQ(StreamReadInteger(s), -123456);
  EXPECT_EQ(StreamReadDWord(s), 0xDEADBEEFu);
  EXPECT_EQ(StreamReadInt64(s), -5368709120LL);
  EXPECT_EQ(StreamReadAnsiString(s), QByteArray());
  EXPECT_EQ(StreamReadAnsiString(s), binary);
  EXPECT_EQ(StreamReadInt64(s), INT64_MAX);
  // Each reader took exactly the bytes of its record, with nothing left over.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamingTools, ShortOrDamagedDataRaisesTheReadError) {
  // The position shows how far a reader got before it raised. For a string whose length is too
  // large or negative it is 4: the length was read, but none of the bytes after it.
  struct Case {
    const char* name;
    QByteArray bytes;
    std::function<void(TStream&)> read;
    qint64 positionAfter;  // where the underlying stream was left
  } cases[] = {
      {"Integer from 3 bytes", Hex("010203"), [](TStream& s) { StreamReadInteger(s); }, 3},
      {"DWord from nothing", QByteArray(), [](TStream& s) { StreamReadDWord(s); }, 0},
      {"Int64 from 7 bytes", Hex("01020304050607"), [](TStream& s) { StreamReadInt64(s); }, 7},
      {"string length beyond the data", Hex("0500000061626364"), [](TStream& s) { StreamReadAnsiString(s); },
       4},
      // A damaged length must not make us reserve 2 GB first.
      {"string length 0x7fffffff", Hex("ffffff7f6162"), [](TStream& s) { StreamReadAnsiString(s); }, 4},
      {"negative string length", Hex("ffffffff6162"), [](TStream& s) { StreamReadAnsiString(s); }, 4},
      {"string length cut short", Hex("0100"), [](TStream& s) { StreamReadAnsiString(s); }, 2},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.bytes);
    try {
      c.read(s);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Stream read error") << c.name;
    }
    // Stands after the try block, so the position is checked whether or not the exception came.
    EXPECT_EQ(s.Position(), c.positionAfter) << c.name;
  }
}

TEST(StreamingTools, AStreamThatTakesTooFewBytesRaisesTheWriteError) {
  TProbeStream s;
  // Three bytes are fewer than the eight of an Int64 and also fewer than the four of a string's
  // length, so both writers meet a short write.
  s.WriteLimit = 3;
  EXPECT_THROW(StreamWriteInt64(s, 1), EWriteError);
  EXPECT_THROW(StreamWriteAnsiString(s, "abcdef"), EWriteError);
}

// ---------------------------------------------------------------- CopyStream

TEST(CopyStream, CountZeroReportsOnceAndAsksForNothing) {
  TProbeStream source(QByteArray("data"));
  TMemoryStream target;
  std::vector<qint64> progress;
  // Even an empty copy makes one progress call and one read of size 0.
  EXPECT_EQ(CopyStream(source, target, 0, [&](qint64 n) { progress.push_back(n); }), 0);
  EXPECT_EQ(progress, std::vector<qint64>{0});
  EXPECT_EQ(source.ReadCounts, std::vector<qint64>{0});
  EXPECT_EQ(target.Size(), 0);
}

// Counts below 1 MiB go in blocks of 65536 bytes, so 100000 splits into 65536 and 34464, while the
// count just above it uses blocks of 1048576. Progress gives the bytes copied before each block,
// so the final total is not reported.
TEST(CopyStream, BlockSizeFollowsTheCount) {
  struct Case {
    qint64 count;
    std::vector<qint64> reads;
    std::vector<qint64> progress;
  } cases[] = {
      {100000, {65536, 34464}, {0, 65536}},
      {1048575, {}, {}},  // filled below: 16 blocks of 64 KiB, the last one short
      {1048576 + 10, {1048576, 10}, {0, 1048576}},
  };
  // 15 * 65536 is 983040, which leaves 65535 of the 1048575 bytes for the last block.
  for (int i = 0; i < 16; ++i) {
    cases[1].reads.push_back(i < 15 ? 65536 : 65535);
    cases[1].progress.push_back(qint64(i) * 65536);
  }
  for (const Case& c : cases) {
    // The source has five bytes too many, so the copy has to stop at the count and not at the end
    // of the data.
    TProbeStream source(QByteArray(c.count + 5, 'x'));
    TMemoryStream target;
    std::vector<qint64> progress;
    EXPECT_EQ(CopyStream(source, target, c.count, [&](qint64 n) { progress.push_back(n); }), c.count);
    EXPECT_EQ(source.ReadCounts, c.reads) << c.count;
    EXPECT_EQ(progress, c.progress) << c.count;
    EXPECT_EQ(target.Size(), c.count);
  }
}

TEST(CopyStream, ASourceThatEndsEarlyGivesTheBytesCopied) {
  TMemoryStream source(QByteArray("abcde"));
  // Copying starts at the current position of the source, which leaves four of the five bytes.
  // Running out of data before the count is no error.
  source.SetPosition(1);
  TMemoryStream target;
  EXPECT_EQ(CopyStream(source, target, 1000), 4);
  EXPECT_EQ(target.Bytes(), "bcde");
}

TEST(CopyStream, ATargetThatTakesLessRaises) {
  TMemoryStream source(QByteArray(5000, 'x'));
  TProbeStream target;
  // Fewer than the 5000 bytes offered, so the numbers read and written differ, and both appear in
  // the message.
  target.WriteLimit = 4000;
  try {
    CopyStream(source, target, 5000);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Stream copy error: Has been read 5000 bytes, but writen 4000 bytes");
  }
}

TEST(CopyStream, ASourceThatDeliversMoreThanAskedRaises) {
  TProbeStream source(QByteArray(10, 'x'));
  // The source claims 2 bytes more than it read; the target takes what it is given.
  class TGreedyTarget : public TMemoryStream {
   public:
    // Accepts the full count so that the check for short writes is passed and the one for too many
    // bytes read is reached. It leaves the buffer alone, as the last two claimed bytes were not
    // delivered.
    qint64 Write(const void*, qint64 count) override { return count; }
  } greedy;
  source.ReadExtra = 2;
  try {
    CopyStream(source, greedy, 8);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Stream copy error, has been read to much: 10 bytes instead of 8 bytes");
  }
}

TEST(CopyStream, AFailingReadRaisesInsteadOfEndingTheCopy) {
  auto inner = std::make_shared<TScriptedIStream>();
  // The code must win over the count. If just the 100 bytes were looked at, this would seem to be
  // a source that ended early, and the copy would finish without an error.
  inner->ReadResult = STG_E_READFAULT;
  inner->ReadCount = 100;  // some bytes arrived before the failure
  TIStreamWrapper source(inner);
  TMemoryStream target;
  EXPECT_EQ(OleErrorOf([&] { CopyStream(source, target, 1000); }), STG_E_READFAULT);
}

TEST(CopyStream, AFailingFileReadRaises) {
  QTemporaryDir dir;
  TFileStream source(dir.path(), fmOpenRead);  // a directory: read() fails with EISDIR
  TMemoryStream target;
  EXPECT_THROW(CopyStream(source, target, 10), EOSError);
}

// ---------------------------------------------------------------- FileSeek64

TEST(FileSeek64, MovesTheDescriptorAndRaisesOnFailure) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/f";
  TFileStream f(path, fmCreate);
  // Larger than 32 bits can express, so an offset cut down to 32 bits would give a different
  // result below.
  f.SetSize(6000000000LL);
  // The last argument is the origin: 0 is the start, 1 the current position and 2 the end. The
  // second call therefore depends on where the first one left the descriptor.
  EXPECT_EQ(FileSeek64(f.Handle(), 5000000000LL, 0), 5000000000LL);
  EXPECT_EQ(FileSeek64(f.Handle(), -1, 1), 4999999999LL);
  EXPECT_EQ(FileSeek64(f.Handle(), 0, 2), 6000000000LL);
  try {
    // A position before the start of the file is refused by the system with EINVAL.
    FileSeek64(f.Handle(), -1, 0);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Errno(), EINVAL);
  }
  EXPECT_THROW(FileSeek64(-1, 0, 0), EOSError);
}

// ---------------------------------------------------------------- TIStreamWrapper

TEST(IStreamWrapper, AMissingStreamFailsTheAssertion) {
  try {
    TIStreamWrapper w(nullptr);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure");
  }
}

TEST(IStreamWrapper, PassesBytesThroughAndKeepsTheReference) {
  auto inner = std::make_shared<TMemoryIStream>();
  {
    // The inner scope destroys the wrapper before the last two checks, which look at the reference
    // count and the bytes that remain.
    TIStreamWrapper w(inner);
    EXPECT_EQ(w.InnerIStream(), inner);
    // One reference belongs to this test and one to the wrapper.
    EXPECT_EQ(inner.use_count(), 2);
    StreamWriteInteger(w, 7);
    StreamWriteAnsiString(w, "record");
    // Four bytes for the integer, four for the string's length and six for "record".
    EXPECT_EQ(w.Size(), 14);
    w.SetPosition(0);
    EXPECT_EQ(StreamReadInteger(w), 7);
    EXPECT_EQ(StreamReadAnsiString(w), "record");
    char buf[4];
    EXPECT_EQ(w.Read(buf, 4), 0);  // S_FALSE at the end only ends the data
    // Cuts the data back to the integer, whose four bytes are what is left at the end.
    w.SetSize(4);
  }
  EXPECT_EQ(inner.use_count(), 1);  // released with the wrapper
  EXPECT_EQ(inner->Bytes(), Hex("07000000"));
}

TEST(IStreamWrapper, FailureCodesOfEveryOperationRaise) {
  // Each row sets one failure code, runs the matching operation and expects that same code in the
  // exception. The argument types pick the Seek overload: qint64 with soBeginning is the 64-bit
  // form, two plain ints are the 32-bit form.
  struct Case {
    const char* name;
    std::function<void(TScriptedIStream&)> arrange;
    std::function<void(TIStreamWrapper&)> act;
    HRESULT code;
  } cases[] = {
      {"Read", [](TScriptedIStream& s) { s.ReadResult = E_FAIL; },
       [](TIStreamWrapper& w) {
         char b[4];
         w.Read(b, 4);
       },
       E_FAIL},
      {"Write", [](TScriptedIStream& s) { s.WriteResult = STG_E_MEDIUMFULL; },
       [](TIStreamWrapper& w) { w.Write("abc", 3); }, STG_E_MEDIUMFULL},
      {"Seek 64", [](TScriptedIStream& s) { s.SeekResult = STG_E_INVALIDFUNCTION; },
       [](TIStreamWrapper& w) { w.Seek(qint64(1), soBeginning); }, STG_E_INVALIDFUNCTION},
      {"Seek 32", [](TScriptedIStream& s) { s.SeekResult = E_ACCESSDENIED; },
       [](TIStreamWrapper& w) { w.Seek(1, 0); }, E_ACCESSDENIED},
      {"SetSize", [](TScriptedIStream& s) { s.SetSizeResult = E_FAIL; },
       [](TIStreamWrapper& w) { w.SetSize(10); }, E_FAIL},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<TScriptedIStream>();
    c.arrange(*inner);
    TIStreamWrapper w(inner);
    EXPECT_EQ(OleErrorOf([&] { c.act(w); }), c.code) << c.name;
  }
}

TEST(IStreamWrapper, ShortReadsWithSuccessCodesEndTheData) {
  // Three of ten bytes with either success code is a plain short read, and the count is returned
  // as it is.
  for (HRESULT code : {S_OK, S_FALSE}) {
    auto inner = std::make_shared<TScriptedIStream>();
    inner->ReadResult = code;
    inner->ReadCount = 3;
    TIStreamWrapper w(inner);
    char buf[10];
    EXPECT_EQ(w.Read(buf, 10), 3) << code;
  }
}

TEST(IStreamWrapper, PositionsAbove4GbNeedThe64BitSeek) {
  auto inner = std::make_shared<TScriptedIStream>();
  inner->FSize = 5368709120LL;  // 5 GB
  TIStreamWrapper w(inner);
  // Just past 2^32, so its low 32 bits are 100.
  const qint64 position = 4294967296LL + 100;
  EXPECT_EQ(w.Seek(position, soBeginning), position);
  EXPECT_EQ(w.Seek(0, 1), 100);  // the 32-bit form answers the low 32 bits only
  EXPECT_EQ(w.Size(), 5368709120LL);
  // The 32-bit call shortened its answer but not the real position, which is still complete.
  EXPECT_EQ(w.Position(), position);
  // 5 GB - 1 is 0x13FFFFFFF, and the answer drops the leading 1.
  EXPECT_EQ(w.Seek(-1, 2), static_cast<qint32>(0x3FFFFFFF));  // 5 GB - 1, low half
  // The 32-bit offset is sign-extended.
  w.Seek(qint64(10), soBeginning);
  EXPECT_EQ(w.Seek(-4, 1), 6);
  // The new size is also above 32 bits and must reach the inner stream whole.
  w.SetSize(6000000000LL);
  EXPECT_EQ(inner->LastSetSize, 6000000000ULL);
}
