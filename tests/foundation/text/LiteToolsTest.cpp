/*
 * Checks text, path, search, hex, number, time and list helpers by comparing their results with
 * literal expected values, mostly row by row from tables inside each test. Expected failures go
 * through a small wrapper that turns a raised exception into its message, and dates are compared
 * as formatted text, so a mismatch prints something readable. Random input comes from fixed seeds
 * and is the same in each run. Two fixtures change state shared by the process, the parameter list
 * and the time zone; the first puts its state back after each test, and the second holds a guard
 * object for as long as the test lives.
 */
#include "foundation/text/LiteTools.h"

#include "tests/foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Decodes up to the first zero byte, so a text with an embedded zero has to be built another way,
// as the URL test does with QChar(0).
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Runs fn and gives the message of the Exception it raises. The marker returned when nothing is
// raised equals none of the expected messages, so a missing exception shows up as an ordinary
// mismatch. Exceptions of other types pass through to the test framework.
template <class Fn>
QString MessageOf(Fn fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QStringLiteral("<no exception>");
}

// The standard fixes the output of mt19937 for a given seed, so a failure with these bytes can be
// repeated. Each byte is the low eight bits of one generated number.
QByteArray RandomBytes(int size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  for (auto& b : bytes) b = char(rng() & 0xFF);
  return bytes;
}

// The parameter n is the minute, matching nn in the format used by Stamp, while m is the month.
TDateTime At(int y, int m, int d, int h, int n, int s, int ms = 0) {
  return EncodeDateTime(y, m, d, h, n, s, ms);
}

// Goes down to milliseconds, so a wrong fraction of a second is seen, while tiny floating-point
// differences in the date value are not.
QString Stamp(TDateTime v) {
  return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), v);
}

}  // namespace

// --- Checks and choices -----------------------------------------------------------

TEST(LiteTools, CheckRaisesOnlyOnFailure) {
  EXPECT_NO_THROW(Check(true));
  EXPECT_NO_THROW(Check(true, "never"));
  EXPECT_NO_THROW(Check(true, "%d", {}));  // the format is not applied when the check holds
  EXPECT_THROW(Check(false), ECheckError);
  EXPECT_EQ(MessageOf([] { Check(false); }), "Check failed");
  EXPECT_EQ(MessageOf([] { Check(false, "Disk is gone"); }), "Disk is gone");
  EXPECT_EQ(MessageOf([] { Check(false, "%s has %d bytes", {"a.txt", 7}); }), "a.txt has 7 bytes");
  // An empty argument list is fine for a format without directives: the error raised is still the
  // check error and not a formatting error.
  EXPECT_THROW(Check(false, "x", {}), ECheckError);
  EXPECT_NO_THROW(OleCustomCheck(0));
  // Success is not limited to zero: a positive code passes too.
  EXPECT_NO_THROW(OleCustomCheck(1));
  // The top bit of this code is set, so the cast makes it negative, and that is what counts as
  // failure.
  EXPECT_EQ(MessageOf([] { OleCustomCheck(qint32(0x80004005)); }), "Check failed");
}

TEST(LiteTools, Choices) {
  EXPECT_EQ(iifs(true, "a", "b"), "a");
  EXPECT_EQ(iifs(false, "a", "b"), "b");
  EXPECT_EQ(iifi(false, 1, -2), -2);
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so the value must stay unsigned
  // all the way through.
  EXPECT_EQ(iifc(true, 4000000000u, 1u), 4000000000u);
  EXPECT_EQ(VarNullDef(QVariant(), 5).toInt(), 5);
  EXPECT_EQ(VarNullDef(QVariant(QMetaType::fromType<int>()), 5).toInt(),
            5);  // a typed null, as databases give
  EXPECT_EQ(VarNullDef(QVariant(3), 5).toInt(), 3);
  // An empty string is a value and not a null, so the default "d" is not used.
  EXPECT_EQ(VarNullDef(QVariant(QStringLiteral("")), "d").toString(), "");
}

// --- Paths ----------------------------------------------------------------------

TEST(LiteTools, PathHelpersTakeEitherSeparator) {
  // Each row runs one helper on one text. A missing trailing delimiter is added as '/' when the
  // text has only forward slashes, and as a backslash when it has both kinds or none; an empty
  // text stays empty. The exclude helpers take off a single delimiter, so of two trailing
  // backslashes one remains. PathSafe writes a reserved character as '_' and two hex digits ('.'
  // is 0x2E and becomes _2E) and doubles '_' itself, which keeps a literal underscore apart from
  // an escape. Letters such as 'ü' pass unchanged.
  struct Case {
    QString (*fn)(const QString&);
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {VariousIncludeTrailingPathDelimiter, "include", "", ""},
      {VariousIncludeTrailingPathDelimiter, "include", "ftp:/x", "ftp:/x/"},
      {VariousIncludeTrailingPathDelimiter, "include", "C:\\x", "C:\\x\\"},
      {VariousIncludeTrailingPathDelimiter, "include", "name", "name\\"},
      {VariousIncludeTrailingPathDelimiter, "include", "a/b\\c", "a/b\\c\\"},
      {VariousIncludeTrailingPathDelimiter, "include", "a/", "a/"},
      {VariousExcludeTrailingPathDelimiter, "exclude", "a/b/", "a/b"},
      {VariousExcludeTrailingPathDelimiter, "exclude", "a\\\\", "a\\"},
      {VariousExcludeTrailingPathDelimiter, "exclude", "", ""},
      {VariousExcludeStartingPathDelimiter, "exclude start", "\\a\\b", "a\\b"},
      {VariousExcludeStartingPathDelimiter, "exclude start", "//a", "/a"},
      {VariousExtractFileName, "name", "a/b\\c", "c"},
      {VariousExtractFileName, "name", "bare", "bare"},
      {VariousExtractFileName, "name", "dir/", ""},
      {VariousExtractFileDir, "dir", "a/b\\c", "a/b"},
      {VariousExtractFileDir, "dir", "bare", ""},
      {VariousExtractFileDir, "dir", "/top", ""},
      {PathSafe, "safe", "a_b.c", "a__b_2Ec"},
      {PathSafe, "safe", "%*./:?\\", "_25_2A_2E_2F_3A_3F_5C"},
      {PathSafe, "safe", "x_", "x__"},
      {PathSafe, "safe", "Grüße", "Grüße"},
  };
  // The label and the input are added to the failure text because the function pointer alone would
  // not tell which helper failed.
  for (const auto& c : cases) EXPECT_EQ(c.fn(U(c.in)), U(c.out)) << c.name << " of " << c.in;

  // An empty text has no last character to compare and stays empty, whichever character is asked
  // for.
  EXPECT_EQ(EnsureCharAtEnd("", u'/'), "");
  EXPECT_EQ(EnsureCharAtEnd("", u'x'), "");
  EXPECT_EQ(EnsureCharAtEnd("a", u'/'), "a/");
  EXPECT_EQ(EnsureCharAtEnd("a/", u'/'), "a/");
  EXPECT_EQ(VariousEnforceSeparator("a/b\\c", u'\\'), "a\\b\\c");
  EXPECT_EQ(VariousEnforceSeparator("a/b\\c", u'/'), "a/b/c");
  // With a target other than the two usual separators, the backslash is replaced and '/' is left
  // alone.
  EXPECT_EQ(VariousEnforceSeparator("a/b\\c", u'|'), "a/b|c");
}

// --- Searching and trimming -----------------------------------------------------

TEST(LiteTools, PositionsAreOneBased) {
  // The third argument is the one-based place where the search starts, but the result still counts
  // from the beginning of the text: starting at 3 finds the second "bc" at 5, not at 3.
  EXPECT_EQ(WideStrPos("bc", "abcabc", 1), 2);
  EXPECT_EQ(WideStrPos("bc", "abcabc", 3), 5);
  // From position 6 just "c" is left, too short for a match, and 0 means not found.
  EXPECT_EQ(WideStrPos("bc", "abcabc", 6), 0);
  EXPECT_EQ(WideStrPos("bc", "abcabc", 7), 0);  // past the end
  EXPECT_EQ(WideStrPos("x", "abc", 1), 0);
  // An empty search text counts as not found, unlike QString::indexOf, which would report a match
  // at the start.
  EXPECT_EQ(WideStrPos("", "abc", 1), 0);
  EXPECT_EQ(CharPos('c', "abcabc", 4), 6);
  EXPECT_EQ(CharPos('z', "abc", 1), 0);
  EXPECT_EQ(WideCharPos(u'я', U("яaя"), 2), 3);
  EXPECT_EQ(WideCharPos(u'a', "abc", 9), 0);
  // The backward search begins at position 3, the 'b', and walks towards the front, so it meets
  // the separator at 2 and not the one at 4.
  EXPECT_EQ(WideCharPosBack(u'/', "a/b/c", 3), 2);
  // A start beyond the end acts like the last position, whereas a start of 0 leaves nothing to
  // search.
  EXPECT_EQ(WideCharPosBack(u'/', "a/b/c", 99), 4);
  EXPECT_EQ(WideCharPosBack(u'/', "a/b/c", 0), 0);
  EXPECT_EQ(WideCharPosBack(u'/', "a/b/c"), 4);
  EXPECT_EQ(WideCharPosBack(u'x', "a/b/c"), 0);
  EXPECT_EQ(StrPosBack("ab", "abcab", 5), 4);
  EXPECT_EQ(StrPosBack("ab", "abcab", 3), 1);
  EXPECT_EQ(StrPosBack("ab", "abcab", 0), 0);
  EXPECT_EQ(StrPosBack("zz", "abcab", 5), 0);
  // Here the last argument is the number of bytes to look at: six bytes give the second 'b' at 5,
  // the first three give the one at 2.
  EXPECT_EQ(MemCharPosBack('b', "abcabc", 6), 5);
  EXPECT_EQ(MemCharPosBack('b', "abcabc", 3), 2);
  EXPECT_EQ(MemCharPosBack('b', "abcabc", 0), 0);
}

// The result is a byte position in the UTF-8 form and not an index into the QString, so it must
// not be used to cut the QString once the text has characters beyond ASCII.
TEST(LiteTools, AnsiCharPosBackSearchesEveryByteOfTheUtf8Form) {
  EXPECT_EQ(AnsiCharPosBack('/', "a/b"), 2);
  // Three characters but five bytes: the separator is the fifth byte.
  EXPECT_EQ(AnsiCharPosBack('/', U("éé/")), 5);
  // Four Cyrillic letters take two bytes each, which puts the backslash at byte 9, although it is
  // the fifth character.
  EXPECT_EQ(AnsiCharPosBack('\\', U("файл\\имя")), 9);
  EXPECT_EQ(AnsiCharPosBack('z', U("éé/")), 0);
  EXPECT_EQ(AnsiCharPosBack('/', ""), 0);
}

TEST(LiteTools, ContainsAnyCharIgnoresCharactersAbove255) {
  const TCharSet names = CharSetOf("/:<>\\");
  EXPECT_TRUE(ContainsAnyChar("a:b", names));
  EXPECT_FALSE(ContainsAnyChar("abc", names));
  EXPECT_FALSE(ContainsAnyChar("", names));
  EXPECT_FALSE(ContainsAnyChar(QString(QChar(0x012F)), names));  // low byte is '/'
  // The set is indexed by the character's own value: 'é' is U+00E9 and matches entry 0xE9. A test
  // on its UTF-8 bytes, C3 and A9, would miss it.
  TCharSet high;
  high.set(0xE9);
  EXPECT_TRUE(ContainsAnyChar(U("café"), high));
}

TEST(LiteTools, SubStrAndTrims) {
  // The number is a one-based character position, not the index of a field. Position 3 in "a,bb,c"
  // is the first 'b', and the result runs up to the next delimiter, or to the end of the text if
  // none follows.
  EXPECT_EQ(SubStrByDelimiter("a,b,c", 1, ","), "a");
  EXPECT_EQ(SubStrByDelimiter("a,bb,c", 3, ","), "bb");
  EXPECT_EQ(SubStrByDelimiter("a,b,c", 5, ","), "c");
  EXPECT_EQ(SubStrByDelimiter("a,b,c", 9, ","), "");
  EXPECT_EQ(SubStrByDelimiter("key=>value", 1, "=>"), "key");

  // In " a\t" the leading blank starts the trimming, which then takes the tab as well, while
  // "\ta\t" has no blank at its ends and keeps both tabs. Control characters between blanks go
  // too. The blank after \x01 in the literal also ends the hex escape; without it the 'a' would be
  // read as another hex digit.
  struct Case {
    const char* in;
    const char* out;
  } trims[] = {
      {"", ""},
      {"a b", "a b"},
      {" a\t", "a"},
      {"\ta\t", "\ta\t"},  // only a blank at either end starts trimming
      {" \x01 a \x02 ", "a"},
      {"   ", ""},
  };
  for (const auto& c : trims) EXPECT_EQ(SmartTrim(U(c.in)), U(c.out)) << '"' << c.in << '"';

  // Both braces must be there, with at least one character between them, or the text comes back
  // unchanged.
  EXPECT_EQ(UnquoteGUID("{abc}"), "abc");
  EXPECT_EQ(UnquoteGUID("{x}"), "x");
  EXPECT_EQ(UnquoteGUID("{}"), "{}");
  EXPECT_EQ(UnquoteGUID("{abc"), "{abc");
  EXPECT_EQ(UnquoteGUID("abc}"), "abc}");
}

// --- Command-line switches ------------------------------------------------------

class LiteToolsParams : public ::testing::Test {
 protected:
  // Entry 0 stands for the program. "/A" at index 1 and "/a" at index 4 are the same switch when
  // case is ignored, which gives the tests a repeated switch with the values "v1" and "v2".
  // "/last" closes the list, so nothing follows it.
  void SetUp() override { SetParamList({"prog", "/A", "v1", "-x", "/a", "v2", "-Flag", "/last"}); }
  // The list outlives the fixture object, so without this reset later tests would still see these
  // parameters.
  void TearDown() override { ResetParamList(); }
};

TEST_F(LiteToolsParams, SwitchesIgnoreCase) {
  EXPECT_TRUE(IsParamPresent("/a"));
  EXPECT_TRUE(IsParamPresent("-flag"));
  EXPECT_TRUE(IsParamPresent("/LAST"));
  EXPECT_FALSE(IsParamPresent("prog"));  // the program itself is no parameter
  EXPECT_FALSE(IsParamPresent("/b"));
}

TEST_F(LiteToolsParams, ValueFollowsTheLastOccurrence) {
  EXPECT_EQ(GetParamValue("/A"), "v2");
  // The value is simply the next entry, even when it looks like a switch itself.
  EXPECT_EQ(GetParamValue("-x"), "/a");
  EXPECT_EQ(GetParamValueDef("/none", "dflt"), "dflt");
  EXPECT_EQ(GetParamValueDef("-FLAG", "dflt"), "/last");
  // A switch given as the last parameter has no value.
  EXPECT_EQ(MessageOf([] { GetParamValue("/last"); }),
            "Parameter name \"/last\" not found in application path");
  // An absent switch and one without a value give the same message, so the text cannot tell the
  // two cases apart.
  EXPECT_EQ(MessageOf([] { GetParamValue("/none"); }),
            "Parameter name \"/none\" not found in application path");
  // The default stands in for an absent switch. One that is present but has no value after it
  // still raises.
  EXPECT_THROW(GetParamValueDef("/last", "dflt"), Exception);
}

TEST_F(LiteToolsParams, DefaultsToTheProcessArguments) {
  // Drops the list set by the fixture, after which the arguments known to QCoreApplication are
  // used.
  ResetParamList();
  EXPECT_EQ(ParamList(), QCoreApplication::arguments());
  SetParamList({"prog"});
  EXPECT_FALSE(IsParamPresent("prog"));
  // The search for a value skips entry 0 as well, so the program name is not found as a switch.
  EXPECT_THROW(GetParamValue("prog"), Exception);
}

// --- Hex and encodings ----------------------------------------------------------

TEST(LiteTools, HexLetters) {
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexLetter(v), "0123456789ABCDEF"[v]);
    EXPECT_EQ(FromHexLetter(HexLetter(v)), v);
  }
  EXPECT_EQ(MessageOf([] { HexLetter(16); }), "Failed to make HEX from 16");
  EXPECT_EQ(MessageOf([] { HexLetter(-1); }), "Failed to make HEX from -1");
  // The number in the message is the digit value worked out before the range check: 'a' is 97, and
  // 97 - 55 gives 42, where 55 is 'A' minus 10. In the same way 'G' gives 71 - 55 = 16, and '/'
  // gives 47 - 48 = -1. Lower-case digits are therefore refused here.
  EXPECT_EQ(MessageOf([] { FromHexLetter('a'); }), "Failed to extract HEX from a. Extracted: 42");
  EXPECT_EQ(MessageOf([] { FromHexLetter('G'); }), "Failed to extract HEX from G. Extracted: 16");
  EXPECT_EQ(MessageOf([] { FromHexLetter('/'); }), "Failed to extract HEX from /. Extracted: -1");
  EXPECT_EQ(CharHexHigh(0xA5), 'A');
  EXPECT_EQ(CharHexLo(0xA5), '5');
  // The high digit comes first: 4 and 1 make 0x41, the code of 'A'.
  EXPECT_EQ(CharFromHex('4', '1'), 'A');
  EXPECT_EQ(ByteFromHex('F', 'E'), 0xFE);
}

TEST(LiteTools, ViewableEncodings) {
  // The length is given because the first byte is zero; without it the array would end there and
  // be empty.
  EXPECT_EQ(EncodeViewable(QByteArray("\x00\xFF\x1A", 3)), "00FF1A");
  EXPECT_EQ(EncodeViewable(""), "");
  EXPECT_EQ(DecodeViewable(EncodeViewable("Test string !!!")), "Test string !!!");
  EXPECT_EQ(DecodeViewable("Test"), "Test");  // lower-case letters: not hex, unchanged
  EXPECT_EQ(DecodeViewable("41 42"), "41 42");
  EXPECT_EQ(DecodeViewable("414"), "A");  // an odd last digit is ignored
  EXPECT_EQ(DecodeViewable(""), "");
  // Digits and capital letters are taken as hex, so 'G' gets as far as the conversion and raises,
  // while a lower-case letter or a blank in the rows above leaves the whole text as it was.
  EXPECT_EQ(MessageOf([] { DecodeViewable("4G"); }), "Failed to extract HEX from G. Extracted: 16");

  // Mixes characters of one, two and three UTF-8 bytes, so a conversion through a narrower
  // encoding would lose some of them.
  const QString mixed = U("漢字テキスト Кириллица Ñandú àéîõü");
  EXPECT_EQ(DecodeViewableUTF8(EncodeViewableUTF8(mixed)), mixed);
  EXPECT_EQ(EncodeViewableUTF8(U("é")), "C3A9");
  EXPECT_EQ(DecodeViewableUTF8(U("not hex")), U("not hex"));
  // 'É' is a capital letter but not an ASCII one, so the text is not mistaken for hex.
  EXPECT_EQ(DecodeViewableUTF8(U("É0")), U("É0"));
  EXPECT_EQ(GetStringFromUTF8(GetUTF8String(mixed)), mixed);
  EXPECT_EQ(GetUTF8String(U("é")), QByteArray("\xC3\xA9"));
}

TEST(LiteTools, MemoryAsHex) {
  const QByteArray data = RandomBytes(16384, 7);
  const QByteArray hex = EncodeMemToStr(data.constData(), data.size());
  EXPECT_EQ(hex.size(), 2 * data.size());
  QByteArray back(data.size(), '\0');
  DecodeMemFromStr(hex, back.data(), back.size());
  EXPECT_EQ(back, data);

  char small[3];
  // The size argument counts decoded bytes, not digits: the four digits of "ABCD" make 2 bytes,
  // which does not match the 3 asked for.
  EXPECT_EQ(MessageOf([&] { DecodeMemFromStr("ABCD", small, 3); }),
            "Wrong memory size: Awaiting 3 but found 2 in string ABCD");
  EXPECT_THROW(DecodeMemFromStr("ABCD", small, 3), ECheckError);
  // Two characters for one byte pass the size check, so it is the digit conversion that raises.
  EXPECT_THROW(DecodeMemFromStr("zz", small, 1), Exception);
  EXPECT_EQ(EncodeMemToStr(small, 0), "");
}

TEST(LiteTools, CharReferencesKeepOnlyTheSafeSet) {
  // A reference has at least four upper-case hex digits: '<' is 0x3C and becomes 003C, while
  // U+1F600 needs five. The ampersand is escaped too, so text that already holds references is
  // encoded a second time.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b", "a&#x003C;b"},
      {"é", "&#x00E9;"},
      {"abcXYZ019 ,.*()-+=?!:_/", "abcXYZ019 ,.*()-+=?!:_/"},
      {"\\", "&#x005C;"},
      {"a\nb", "a&#x000A;b"},
      {"&;", "&#x0026;&#x003B;"},
      {"Я", "&#x042F;"},
      // A surrogate pair is one code point and so one reference.
      {"\xF0\x9F\x98\x80", "&#x1F600;"},
      {"x\xF0\x90\x80\x80y", "x&#x10000;y"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeCharReferences(U(c.in)), U(c.out)) << c.in;
  // A lone surrogate has no code point of its own: it stays one unit.
  EXPECT_EQ(EncodeCharReferences(QString(QChar(0xD83D)) + "a"), "&#xD83D;a");
  EXPECT_EQ(EncodeCharReferences(""), "");
}

TEST(LiteTools, UrlDecoding) {
  // Two kinds of escape are understood. Bytes written as %XX are read together as UTF-8, so D0 B0
  // becomes one Cyrillic letter, while %uXXXX gives one UTF-16 unit. A bare '+' means a blank, and
  // a real plus has to be written as %2B.
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {"P0P1P2", "P0P1P2"},
      {"%D0%B0%D0%B1%D0%B2", U("абв")},
      {U("/folder/sub/абв%20(2)"), U("/folder/sub/абв (2)")},
      {"%d0%b0", U("а")},  // lower-case digits are accepted
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%u0430%U0431", U("аб")},
      {"%uD83D%uDE00", U("\xF0\x9F\x98\x80")},  // a surrogate pair joined
      {U("é ü"), U("é ü")},                     // unescaped 128-255 keep their meaning
      {U("日本"), U("日本")},
      {U("\xF0\x9F\x98\x80"), U("\xF0\x9F\x98\x80")},
      {"a%00b", QString("a") + QChar(0) + "b"},  // an escaped zero byte does not cut the text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BothUTf8URLDecode(c.in), c.out) << c.in.toStdString();
  // Each text either ends before its escape has all its digits, two for %XX and four for %uXXXX,
  // or has a character there that is not a hex digit.
  for (const char* bad : {"%", "%4", "%zz", "%u12", "%u12G4", "abc%"})
    EXPECT_THROW(BothUTf8URLDecode(bad), EConvertError) << bad;
  // The message shows the two digits behind a '$', the Pascal mark for hex, instead of the percent
  // sign from the input.
  EXPECT_EQ(MessageOf([] { BothUTf8URLDecode("%zz"); }), "'$zz' is not a valid integer value");
}

// --- Numbers, Booleans, GUIDs ---------------------------------------------------

TEST(LiteTools, NumbersAndBooleans) {
  // The smallest value is written as a subtraction because the literal 9223372036854775808 does
  // not fit a signed 64-bit type.
  EXPECT_EQ(Int64ToStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(Int64ToStr(42), "42");
  // Decimal text must fit a signed 64-bit integer. Hex, marked by '$' or 0x, may fill all 64 bits,
  // so sixteen F digits pass and one digit more fails. A leading blank is accepted, a trailing one
  // is not.
  struct NumberCase {
    const char* text;
    bool number;
  } numbers[] = {
      {"123", true},
      {"-9223372036854775808", true},
      {"9223372036854775807", true},
      {"9223372036854775808", false},
      {"+5", true},
      {"$FF", true},
      {"0x1f", true},
      {" 12", true},
      {"12 ", false},
      {"", false},
      {"-", false},
      {"abc", false},
      {"1.5", false},
      {"$FFFFFFFFFFFFFFFF", true},
      {"$1FFFFFFFFFFFFFFFF", false},
  };
  for (const auto& c : numbers) EXPECT_EQ(IsNumber(c.text), c.number) << c.text;

  EXPECT_EQ(CompareInt64(-1, 1), -1);
  EXPECT_EQ(CompareInt64(5, 5), 0);
  // Subtracting these two would overflow, so a comparison built on the sign of the difference
  // would go wrong here.
  EXPECT_EQ(CompareInt64(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()), 1);

  // A text that is not recognised gives the default, which is why "yes" appears with both
  // defaults. " True" with its leading blank is not recognised either.
  struct BoolCase {
    const char* text;
    bool dflt;
    bool result;
  } bools[] = {
      {"True", false, true},  {"t", false, true},      {"1", false, true}, {"TRUE", false, true},
      {"False", true, false}, {"f", true, false},      {"0", true, false}, {"yes", false, false},
      {"yes", true, true},    {" True", false, false}, {"", true, true},   {"2", false, false},
  };
  for (const auto& c : bools) EXPECT_EQ(StrAsBoolDef(c.text, c.dflt), c.result) << '"' << c.text << '"';
  EXPECT_EQ(BoolAsStr(true), "True");
  EXPECT_EQ(BoolAsStr(false), "False");
}

// Two implementations of the same sum have to agree, on a large block and on the small sizes
// below.
TEST(LiteTools, HashMemIsAWrappingByteSum) {
  const QByteArray data = RandomBytes(16384, 11);
  EXPECT_EQ(HashMem(data.constData(), data.size()), HashMemPas(data.constData(), data.size()));
  // Sizes on both sides of a multiple of four would reveal a routine that handles whole words but
  // loses the bytes left over.
  for (int size : {0, 1, 3, 4, 5, 17})
    EXPECT_EQ(HashMem(data.constData(), size), HashMemPas(data.constData(), size)) << size;
  EXPECT_EQ(HashMem("", 0), 0u);
  // Bytes count as unsigned: 255 + 255 + 1 = 511. As signed values they would add up to -1.
  EXPECT_EQ(HashMem("\xFF\xFF\x01", 3), 511u);
  // The full sum is 4335000000, and taking off 2^32 leaves 40032704.
  const QByteArray big(17000000, char(0xFF));  // 255 x 17e6 wraps past 2^32
  EXPECT_EQ(HashMem(big.constData(), big.size()), quint32(255ull * 17000000ull));
  EXPECT_EQ(HashMemPas(big.constData(), big.size()), quint32(255ull * 17000000ull));
}

TEST(LiteTools, GuidTexts) {
  const QString text = NewGuidText();
  EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  // The same 32 digits' worth of text as a GUID, but without braces and hyphens.
  const QString digits = NewGuidDigits();
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(digits).hasMatch()) << digits.toStdString();
  EXPECT_NE(NewGuidDigits(), digits);
  EXPECT_NE(NewGuidText(), text);
}

// --- Escapes of command items ---------------------------------------------------

TEST(LiteTools, CommandItemEscapes) {
  // '=' becomes \#@, '#' becomes \#, '@' becomes \@ and a backslash is doubled. This stays
  // unambiguous because a literal "#@" turns into \#\@, so \#@ can come from '=' alone. The
  // decoder must take the same four characters in the same order as the encoder.
  auto enc = [](const QString& s) { return EncodeExcludeChar(s, u'=', u'#', u'@', u'\\'); };
  auto dec = [](const QString& s) { return DecodeReturnChar(s, u'=', u'#', u'@', u'\\'); };
  EXPECT_EQ(enc("a=b\\c"), "a\\#@b\\\\c");
  EXPECT_EQ(dec("a\\#@b\\\\c"), "a=b\\c");
  EXPECT_EQ(enc("plain text"), "plain text");
  EXPECT_EQ(enc("#"), "\\#");
  EXPECT_EQ(enc("@"), "\\@");
  // Every text of up to six of the four characters (and one other) round-trips
  // and comes out without '='.
  const QString alphabet = QStringLiteral("=#@\\x");
  // Each pass appends each of the five characters to each text of the pass before, so length n has
  // 5^n texts and the six passes check 19530 in total.
  std::vector<QString> level = {QString()};
  for (int len = 1; len <= 6; ++len) {
    std::vector<QString> next;
    for (const QString& prefix : level)
      for (QChar c : alphabet) next.push_back(prefix + c);
    for (const QString& s : next) {
      const QString e = enc(s);
      // The ASSERT forms stop at the first bad text; otherwise one mistake could report thousands
      // of failures.
      ASSERT_FALSE(e.contains(u'=')) << s.toStdString();
      ASSERT_EQ(dec(e), s) << s.toStdString() << " -> " << e.toStdString();
    }
    level = std::move(next);
  }
}

// --- Time -----------------------------------------------------------------------

TEST(LiteTools, GmtTexts) {
  // The 700 milliseconds are dropped, and the offset is just appended as a label: the time itself
  // is not shifted.
  EXPECT_EQ(GetGMTStrFromDateTime(At(2011, 2, 3, 4, 5, 6, 700), 0), "2011.02.03 04:05:06 GMT+0");
  // The plus sign is fixed text, so a negative offset comes out as "+-3", a form the parser below
  // reads as no offset.
  EXPECT_EQ(GetGMTStrFromDateTime(At(2011, 2, 3, 14, 5, 6), -3), "2011.02.03 14:05:06 GMT+-3");

  // Differs from each expected result in the table, so falling back to it cannot be mistaken for a
  // parsed value.
  const TDateTime dflt = At(1999, 9, 9, 9, 9, 9);
  // The offset is added to the written time: 04:05:06 with GMT+3 gives 07:05:06, and with GMT-5 it
  // gives 23:05:06 on the day before. A suffix that cannot be read costs just the offset, whereas
  // a date or time that cannot be read gives the default.
  struct Case {
    const char* text;
    const char* expected;  // nullptr: the default
  } cases[] = {
      {"2011.02.03 04:05:06 GMT+3", "2011-02-03 07:05:06.000"},
      {"2011.02.03 04:05:06", "2011-02-03 04:05:06.000"},
      {"2011.02.03 04:05:06.789", "2011-02-03 04:05:06.789"},
      {"2011.02.03 04:05:06.789 GMT+0", "2011-02-03 04:05:06.789"},
      {"2011.02.03 22:05:06 GMT+3", "2011-02-04 01:05:06.000"},
      {"2011.02.03 04:05:06 GMT-5", "2011-02-02 23:05:06.000"},
      {"  2011.02.03 04:05:06 GMT 2 ", "2011-02-03 06:05:06.000"},
      {"2011.02.03 04:05:06 GMT+-3", "2011-02-03 04:05:06.000"},  // not a number: no offset
      {"2011.02.03 04:05:06 GMTx", "2011-02-03 04:05:06.000"},
      {"2011-02-03 04:05:06", nullptr},
      {"2011.02.30 04:05:06", nullptr},
      {"2011.02.03 24:05:06", nullptr},
      {"2011.02.03 04:05", nullptr},
      {"garbage", nullptr},
      {"", nullptr},
      {"GMT+3", nullptr},
      {"abcd.ef.gh ij:kl:mn", nullptr},
  };
  for (const auto& c : cases) {
    const TDateTime v = GetDateTimeGMT(U(c.text), dflt);
    EXPECT_EQ(Stamp(v), c.expected ? U(c.expected) : Stamp(dflt)) << c.text;
  }
  // Has no milliseconds, since the text form would lose them and the round trip would then differ.
  const TDateTime t = At(2020, 2, 29, 23, 59, 58);
  EXPECT_DOUBLE_EQ(GetDateTimeGMT(GetGMTStrFromDateTime(t, 0), 0), t);
}

TEST(LiteTools, ExcludeMilliSeconds) {
  // The fraction is cut and not rounded, so .700 does not raise the second. With the flag set, an
  // odd second then moves up to the next even one: 1.700 becomes 2, while 2.700 also becomes 2.
  // The last row carries this over into the next year.
  struct Case {
    TDateTime in;
    bool even;
    const char* out;
  } cases[] = {
      {At(2020, 1, 1, 12, 0, 1, 700), true, "2020-01-01 12:00:02.000"},
      {At(2020, 1, 1, 12, 0, 1, 700), false, "2020-01-01 12:00:01.000"},
      {At(2020, 1, 1, 12, 0, 2, 700), true, "2020-01-01 12:00:02.000"},
      {At(2020, 1, 1, 12, 0, 2, 0), true, "2020-01-01 12:00:02.000"},
      {At(2020, 12, 31, 23, 59, 59, 1), true, "2021-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stamp(ExcludeMilliSeconds(c.in, c.even)), U(c.out)) << c.out;
}

TEST(LiteTools, DateTimeToFileTimeKeepsTheCalendarTime) {
  // The count starts at 1601-01-01 and runs in units of 100 nanoseconds, so .789 seconds add
  // 7890000 in the third check.
  EXPECT_EQ(DateTimeToFileTime(EncodeDate(1601, 1, 1)), 0);
  EXPECT_EQ(DateTimeToFileTime(At(2011, 2, 3, 4, 5, 6)), 129411795060000000);
  EXPECT_EQ(DateTimeToFileTime(At(2011, 2, 3, 4, 5, 6, 789)), 129411795067890000);
  // One day before the start would give a negative count, which is refused.
  EXPECT_EQ(MessageOf([] { DateTimeToFileTime(EncodeDate(1600, 12, 31)); }), "Check failed");
  EXPECT_THROW(DateTimeToFileTime(std::nan("")), ECheckError);
}

// The framework builds a new fixture object for each test, so the guard covers exactly one test at
// a time.
class LiteToolsZone : public ::testing::Test {
 private:
  TTimeZoneGuard FZone{"Europe/Berlin"};
};

TEST_F(LiteToolsZone, GmtConversionsUseTheRulesOfTheDate) {
  // Whatever today's offset is, a summer date moves by two hours and a winter date by one.
  const TDateTime summer = At(2012, 7, 15, 12, 30, 0, 250);
  const TDateTime winter = At(2012, 1, 15, 12, 30, 0, 250);
  EXPECT_EQ(Stamp(LocalToGMT(summer)), "2012-07-15 10:30:00.250");
  EXPECT_EQ(Stamp(LocalToGMT(winter)), "2012-01-15 11:30:00.250");
  EXPECT_EQ(Stamp(GMTToLocal(At(2012, 7, 15, 10, 30, 0, 250))), "2012-07-15 12:30:00.250");
  EXPECT_EQ(Stamp(GMTToLocal(At(2012, 1, 15, 11, 30, 0, 250))), "2012-01-15 12:30:00.250");
  for (TDateTime t : {summer, winter}) EXPECT_DOUBLE_EQ(GMTToLocal(LocalToGMT(t)), t);
  // The two directions refuse a value that is not a number with different exception types.
  EXPECT_THROW(GMTToLocal(std::nan("")), ECheckError);
  EXPECT_THROW(LocalToGMT(std::nan("")), EAssertionFailed);
}

TEST_F(LiteToolsZone, GmtNowIsTheCurrentUtcTime) {
  // The clock is read twice, so the values may differ slightly; one second is allowed. An answer
  // in Berlin time would be off by at least an hour, or 3600000 milliseconds.
  const TDateTime utc = NowUTC();
  const TDateTime gmt = GMTNow();
  EXPECT_NEAR(double(DateTimeToUnixMSec(gmt)), double(DateTimeToUnixMSec(utc)), 1000.0);
}

// --- Lists ----------------------------------------------------------------------

namespace {
// A list with the class library's Count/Capacity shape.
struct TFakeList {
  int FCount = 0;
  int FCapacity = 0;
  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  void SetCapacity(int c) { FCapacity = c; }
};
}  // namespace

TEST(LiteTools, EnsureCapacityGrowsAFullList) {
  // Count equals capacity, so the list is full and grows to 2 * 5 + 1 = 11.
  TFakeList list{5, 5};
  EnsureCapacity(list);
  EXPECT_EQ(list.Capacity(), 11);
  list.FCount = 3;
  EnsureCapacity(list);
  EXPECT_EQ(list.Capacity(), 11);  // room left: unchanged

  // The added one matters for an empty container: doubling a capacity of 0 would leave it at 0.
  std::vector<int> v;
  EnsureCapacity(v);
  EXPECT_GE(v.capacity(), 1u);
  v.assign(4, 0);
  // Takes away spare room so that the vector is full at 4 and must reach 9. The checks use a lower
  // bound because a container may reserve more than it is asked for.
  v.shrink_to_fit();
  EnsureCapacity(v);
  EXPECT_GE(v.capacity(), 9u);

  QList<int> q;
  q.resize(3);
  q.squeeze();
  EnsureCapacity(q);
  EXPECT_GE(q.capacity(), 7);
}
