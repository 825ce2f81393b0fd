// The wire forms that need no server: version texts, server keys, paths, command
// bodies and the capped inflation of compressed blocks.
#include <gtest/gtest.h>

#include "remotefs/quillmere/QuillmereProtocol.h"

#include <zlib.h>

using namespace QuillmereProtocol;

// The limit lies just above "1.0": that text is a prefix of "1.0." and so sorts before it and
// fails, while "1.0." passes. "10.0" passes because '0' (0x30) sorts after '.' (0x2E) at the
// second character, not because ten is greater than one.
TEST(QuillmereProtocol, VersionTextsAreComparedByOrdinalOrder) {
  for (const char* ok : {"1.0.", "1.0.3", "1.1", "10.0"}) EXPECT_TRUE(IsSupportedVersion(ok)) << ok;
  for (const char* bad : {"1.0", "0.9.9", ""}) EXPECT_FALSE(IsSupportedVersion(bad)) << bad;
}

TEST(QuillmereProtocol, ServerKeysIgnoreBracesAndCase) {
  EXPECT_TRUE(SameServerKey("0f8fad5b-d9cb-469f-a165-70867728950e", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
  // Differs from the pair above only in the last digit, f against e, so ignoring braces and case
  // must not loosen the rest of the comparison.
  EXPECT_FALSE(SameServerKey("0f8fad5b-d9cb-469f-a165-70867728950f", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
}

// EncodePath takes a plain path, never one already encoded: the "%3F" in a case below is literal
// text and becomes "%253F". The slashes stay as separators, the query is appended as given, and an
// empty query adds no '?'.
TEST(QuillmereProtocol, PathsAreEncodedBySegmentAsUtf8) {
  struct TCase {
    const char* Path;
    const char* Query;
    const char* Wire;
  } cases[] = {
      {"/quillmere/Grüße/a b.txt", "Body=true", "/quillmere/Gr%C3%BC%C3%9Fe/a%20b.txt?Body=true"},
      {"/quillmere/", "List=true", "/quillmere/?List=true"},
      {"/quillmere/a%3Fb", "", "/quillmere/a%253Fb"},
      // Every character that could end or bend a path stays inside its segment.
      {"/quillmere/up/q?x.txt", "", "/quillmere/up/q%3Fx.txt"},
      {"/quillmere/up/q?x.txt", "Properties=true", "/quillmere/up/q%3Fx.txt?Properties=true"},
      {"/quillmere/#a", "", "/quillmere/%23a"},
      {"/quillmere/100%", "", "/quillmere/100%25"},
      {"/quillmere/back\\slash", "", "/quillmere/back%5Cslash"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(EncodePath(QString::fromUtf8(c.Path), QString::fromUtf8(c.Query)), QString::fromUtf8(c.Wire)) << c.Path;
}

TEST(QuillmereProtocol, NamesTheServerCannotHoldAreKnown) {
  for (const char* name : {"q?x.txt", "#a", "100%", "back\\slash", "a b", "Grüße", "😀"})
    EXPECT_TRUE(IsStorableName(QString::fromUtf8(name))) << name;
  // Half of a surrogate pair has no valid UTF-8 form, so such a name could not be put into a path.
  const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
  for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                              QStringLiteral("a\nb"), QStringLiteral("a\rb"), QStringLiteral("tab\there"),
                              QStringLiteral("bell\x07"), QString(QChar(0xFFFF)), lone})
    EXPECT_FALSE(IsStorableName(name)) << name.toStdString();
}

TEST(QuillmereProtocol, FormBodyKeepsFieldOrder) {
  // A raw '&' would end the value and start another field; a space travels as %20, not as '+'.
  EXPECT_EQ(FormBody({{"Command", "Rename"}, {"NewName", "a&b c.txt"}}), QByteArray("Command=Rename&NewName=a%26b%20c.txt"));
}

TEST(QuillmereProtocol, MultipartBodyCarriesBase64LinesOf76) {
  QByteArray type;
  // 100 bytes make 136 base64 characters: a full line of 76 (57 bytes) and one of 60 that ends in
  // "==".
  const QByteArray block(100, 'A');
  const QByteArray body = MultipartBody({{"Command", "UploadFile"}, {"BlockPos", "0"}}, block, "BOUND", type);
  EXPECT_EQ(type, QByteArray("multipart/form-data; boundary=BOUND"));
  // The empty line before the closing boundary is intended: one CRLF ends the last base64 line,
  // the next belongs to the boundary.
  const QByteArray expected =
      "--BOUND\r\nContent-Disposition: form-data; name=\"Command\"\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
      "UploadFile\r\n"
      "--BOUND\r\nContent-Disposition: form-data; name=\"BlockPos\"\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
      "0\r\n"
      "--BOUND\r\nContent-Disposition: form-data; name=\"AttachedBlock\"; filename=\"AttachedBlock\"\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\r\n"
      "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQ==\r\n"
      "\r\n--BOUND--\r\n";
  EXPECT_EQ(body, expected);
}

TEST(QuillmereProtocol, AnswerElementsAreDivsUnderBody) {
  // The first two elements are near misses, a wrong tag and a wrong case; of the two that match,
  // the first one counts.
  const auto doc = ParseAnswer(
      "<html><body><p class=\"Code\">no</p><div class=\"code\">no</div><div class=\"Code\">Quillmere.Renamed</div>"
      "<div class=\"Code\">second</div></body></html>",
      "t");
  bool found = false;
  EXPECT_EQ(AnswerText(*doc, "Code", &found), "Quillmere.Renamed");
  EXPECT_TRUE(found);
  // The flag is still true from the call before, so this also proves that a miss resets it.
  AnswerText(*doc, "Flags", &found);
  EXPECT_FALSE(found);
  EXPECT_THROW(ParseAnswer("<html><body><div", "t"), EQuillmereError);
}

namespace {
// Gives a zlib stream that inflates to the given number of bytes. The buffer starts at the
// worst-case size; compress2 then overwrites bound with the length really used, and the truncation
// relies on that.
QByteArray Deflated(qsizetype size) {
  const QByteArray plain(size, 'q');
  uLongf bound = compressBound(uLong(size));
  QByteArray out(qsizetype(bound), '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(plain.constData()),
            uLong(size), 9);
  out.truncate(qsizetype(bound));
  return out;
}
}  // namespace

TEST(QuillmereProtocol, InflationStopsAtTenMebibytes) {
  // The cap is exclusive: one byte less still passes, exactly the cap fails.
  EXPECT_EQ(InflateBlock(Deflated(kMaxInflatedBlock - 1)).size(), kMaxInflatedBlock - 1);
  try {
    InflateBlock(Deflated(kMaxInflatedBlock));
    FAIL() << "no error";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), "Maximum compressed block size reached");
  }
  EXPECT_THROW(InflateBlock("not zlib at all"), EQuillmereError);
  // Starts as a valid stream but stops before its end, so a cut block is an error rather than a
  // shorter result.
  EXPECT_THROW(InflateBlock(Deflated(1000).left(10)), EQuillmereError);
}
