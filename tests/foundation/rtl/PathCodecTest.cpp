/*
 * Checks that PathCodec turns any byte string into a QString and back without loss. Valid UTF-8
 * has to decode just as QString::fromUtf8 does, a byte outside valid UTF-8 becomes a lone
 * surrogate of its own, and Encode has to undo both. A fixed table pins the mapping, then seeded
 * random bytes test the round trip.
 */
#include "foundation/rtl/PathCodec.h"

#include <gtest/gtest.h>

#include <random>

TEST(PathCodec, ValidUtf8DecodesAsUsual) {
  const char* samples[] = {"", "plain.txt", "Grüße/файл/文件.dat", "emoji \xF0\x9F\x98\x80.png"};
  for (const char* s : samples) {
    QByteArray bytes(s);
    EXPECT_EQ(PathCodec::Decode(bytes), QString::fromUtf8(bytes)) << s;
    EXPECT_EQ(PathCodec::Encode(PathCodec::Decode(bytes)), bytes) << s;
  }
}

TEST(PathCodec, InvalidBytesBecomeLoneSurrogates) {
  // The surrogate is 0xDC00 plus the byte, so 0xFF becomes 0xDCFF. A rejected sequence is escaped
  // byte by byte: the overlong C0 AF gives two surrogates, not one.
  struct Case {
    QByteArray bytes;
    QString text;
  } cases[] = {
      {QByteArray("a\xFF" "b"), QString("a") + QChar(0xDCFF) + "b"},
      {QByteArray("\xC3"), QString(QChar(0xDCC3))},                                  // truncated sequence
      {QByteArray("\xC0\xAF"), QString(QChar(0xDCC0)) + QChar(0xDCAF)},             // overlong '/'
      {QByteArray("\xED\xA0\x80"), QString(QChar(0xDCED)) + QChar(0xDCA0) + QChar(0xDC80)},  // encoded surrogate
      {QByteArray("\xF4\x90\x80\x80"),
       QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // Both directions are compared with the table, because a Decode and an Encode that shared one
    // wrong mapping would still round-trip.
    EXPECT_EQ(PathCodec::Decode(c.bytes), c.text) << c.bytes.toHex().constData();
    EXPECT_EQ(PathCodec::Encode(c.text), c.bytes) << c.bytes.toHex().constData();
  }
}

TEST(PathCodec, EveryRandomByteStringRoundTrips) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> highByte(0x80, 0xFF);
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes;
    int n = len(rng);
    // Odd rounds draw from 0x80 to 0xFF, which makes broken and truncated sequences frequent; even
    // rounds mix in ASCII.
    for (int i = 0; i < n; ++i) bytes += char(round % 2 ? highByte(rng) : byte(rng));
    ASSERT_EQ(PathCodec::Encode(PathCodec::Decode(bytes)), bytes) << bytes.toHex().constData();
  }
}
