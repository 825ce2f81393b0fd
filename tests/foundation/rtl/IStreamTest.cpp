/*
 * Checks the in-memory stream with its COM-style interface, and the helpers that turn result codes
 * into exceptions and texts. Stream methods report through an HRESULT and optional count pointers,
 * so the tests compare both along with the stored bytes. Reading, writing, copying and cloning all
 * work from the current position, which makes the order of calls within a test significant.
 */
#include "foundation/rtl/IStream.h"

#include <gtest/gtest.h>

TEST(MemoryIStream, ReadAnswersSOkWhenCompleteAndSFalseWhenTheDataEnds) {
  TMemoryIStream s(QByteArray("abcde"));
  char buf[8] = {};
  // Starting from 99 makes it visible if Read fails to store a count.
  quint32 got = 99;
  EXPECT_EQ(s.Read(buf, 3, &got), S_OK);
  EXPECT_EQ(got, 3u);
  // Three of the five bytes are gone, so a request for 8 delivers the remaining 2 and answers
  // S_FALSE.
  EXPECT_EQ(s.Read(buf, 8, &got), S_FALSE);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(QByteArray(buf, 2), "de");
  EXPECT_EQ(s.Read(buf, 8, nullptr), S_FALSE);  // the count pointer is optional
  EXPECT_EQ(s.Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);
}

TEST(MemoryIStream, WriteSeekAndSetSize) {
  TMemoryIStream s;
  quint32 put = 0;
  EXPECT_EQ(s.Write("hello", 5, &put), S_OK);
  EXPECT_EQ(put, 5u);
  quint64 pos = 0;
  // The rows share one stream and build on each other: 1, then 1 + 2 = 3, then 5 - 1 = 4, then 5 +
  // 10 = 15. Both refused moves must leave the position at 15.
  struct Case {
    qint64 move;
    quint32 origin;
    HRESULT result;
    quint64 position;
  } cases[] = {
      {1, STREAM_SEEK_SET, S_OK, 1},
      {2, STREAM_SEEK_CUR, S_OK, 3},
      {-1, STREAM_SEEK_END, S_OK, 4},
      {10, STREAM_SEEK_END, S_OK, 15},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 15},
      {0, 3, STG_E_INVALIDFUNCTION, 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Seek(c.move, c.origin, &pos), c.result) << c.move << " " << c.origin;
    EXPECT_EQ(s.Position(), c.position) << c.move << " " << c.origin;
  }
  EXPECT_EQ(s.Write("!", 1, nullptr), S_OK);  // past the end: the gap becomes zeros
  // Five letters, ten zeros and the mark make 16 bytes. The length is given explicitly because the
  // literal contains zero bytes.
  EXPECT_EQ(s.Bytes(), QByteArray("hello\0\0\0\0\0\0\0\0\0\0!", 16));
  EXPECT_EQ(s.SetSize(2), S_OK);
  EXPECT_EQ(s.Bytes(), "he");
}

TEST(MemoryIStream, StatGivesSizeAndNameUnlessAskedWithout) {
  TMemoryIStream s(QByteArray(7, 'x'), "ram://Local/a.txt");
  STATSTG st;
  ASSERT_EQ(s.Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize, 7u);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.pwcsName, "ram://Local/a.txt");
  // The same structure is used again, so the name left by the first call must be cleared.
  ASSERT_EQ(s.Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(st.pwcsName.isEmpty());
}

TEST(MemoryIStream, CloneSharesTheBytesButNotThePosition) {
  auto s = std::make_shared<TMemoryIStream>(QByteArray("abcdef"));
  s->Seek(2, STREAM_SEEK_SET, nullptr);
  IStreamPtr clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  char buf[2];
  quint32 got = 0;
  clone->Read(buf, 2, &got);
  EXPECT_EQ(QByteArray(buf, got), "cd");  // starts where the original stood
  EXPECT_EQ(s->Position(), 2u);
  // After its read the clone stands at 4, so XY replaces "ef", and the original sees the change.
  clone->Write("XY", 2, nullptr);
  EXPECT_EQ(s->Bytes(), "abcdXY");
}

TEST(MemoryIStream, CopyToCopiesFromThePositionAndCountsBoth) {
  TMemoryIStream s(QByteArray("0123456789"));
  s.Seek(4, STREAM_SEEK_SET, nullptr);
  auto target = std::make_shared<TMemoryIStream>();
  quint64 read = 0, written = 0;
  // Asking for 100 bytes with only 6 left is still S_OK here, unlike a short Read.
  EXPECT_EQ(s.CopyTo(target, 100, &read, &written), S_OK);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(target->Bytes(), "456789");
  EXPECT_EQ(s.CopyTo(nullptr, 1, &read, &written), STG_E_INVALIDPOINTER);
}

TEST(OleCheck, RaisesFailureCodesAndPassesSuccessCodes) {
  // Success codes are returned to the caller, so S_FALSE can still be told apart from S_OK.
  EXPECT_EQ(OleCheck(S_OK), S_OK);
  EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
  try {
    OleCheck(E_FAIL);
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
    EXPECT_EQ(e.Message(), "Unspecified error (0x80004005)");
  }
  EXPECT_TRUE(Failed(STG_E_READFAULT));
  // A code without a known text still gives a message that contains its hexadecimal value.
  EXPECT_EQ(OleErrorText(static_cast<HRESULT>(0x80991234u)), "OLE error 0x80991234");
}
