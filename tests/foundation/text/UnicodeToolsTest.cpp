/*
 * Exercises the string objects reached through IUnicodeStringPtr: building them from 16-bit and
 * 8-bit input, cutting them, comparing them and resizing them. Positions start at 1 and count
 * UTF-16 units, and the tests fix which out-of-range requests are clamped and which raise an
 * Exception. Results are mostly read back through Text, while the SetLength test writes straight
 * into the buffer. The constant variant at the end refuses the setters tried on it and also backs
 * the one shared empty string.
 */
#include "foundation/text/UnicodeTools.h"

#include "foundation/rtl/PathCodec.h"

#include <gtest/gtest.h>

namespace {

// GetWideString ends at the first zero unit, so a check through Text says nothing about units
// behind one; Length has to be compared as well.
QString Text(const IUnicodeStringPtr& s) {
  return s->GetWideString();
}

}  // namespace

TEST(UnicodeString, EmptyTextHasNoBuffer) {
  for (const IUnicodeStringPtr& s :
       {TUnicodeString::FromWideString(QString()), TUnicodeString::FromPWideChar(nullptr),
        TUnicodeString::FromPWideChar(u""), TUnicodeString::FromAnsiString(QByteArray()),
        TUnicodeString::Empty()}) {
    // An empty string hands out null rather than a pointer to a bare terminator, so code that
    // reads the buffer must test for null first.
    EXPECT_EQ(s->GetPWideChar(), nullptr);
    EXPECT_EQ(s->Length(), 0);
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(s->GetWideString(), QString());
  }
}

TEST(UnicodeString, ClassFunctionsCopyAndJoin) {
  QString source = "Grüße";
  IUnicodeStringPtr s = TUnicodeString::FromWideString(source);
  source[0] = 'X';  // a copy, not a view
  EXPECT_EQ(Text(s), "Grüße");
  // Counted in UTF-16 units: ü and ß are one each here, although they take two bytes each in
  // UTF-8.
  EXPECT_EQ(s->Length(), 5);
  EXPECT_EQ(s->GetPWideChar()[5], u'\0');  // terminated

  EXPECT_EQ(Text(TUnicodeString::FromPWideChar(u"файл")), "файл");
  EXPECT_EQ(Text(TUnicodeString::FromPAnsiChar("caf\xC3\xA9")), "café");
  EXPECT_EQ(Text(TUnicodeString::FromWideStrings({"a", "", "bc"})), "abc");
  // A character split between two 8-bit pieces is joined before decoding.
  EXPECT_EQ(Text(TUnicodeString::FromAnsiStrings({QByteArray("caf\xC3"), QByteArray("\xA9!")})), "café!");
}

TEST(UnicodeString, BytesThatAreNotUtf8SurviveAsLoneSurrogates) {
  const QByteArray name("bad\xFF.txt");
  IUnicodeStringPtr s = TUnicodeString::FromAnsiString(name);
  // The byte FF is kept as the single unit 0xDC00 + 0xFF = 0xDCFF, so the length stays 3 + 1 + 4 =
  // 8.
  EXPECT_EQ(s->Length(), 8);
  EXPECT_EQ(PathCodec::Encode(Text(s)), name);
  // Units, not code points: a lone surrogate counts as one and can be cut around.
  EXPECT_EQ(Text(s->GetMid(4, 1)), QString(QChar(0xDCFF)));
  EXPECT_EQ(Text(s->GetLeft(3)), "bad");
}

TEST(UnicodeString, TextWithAZeroUnit) {
  // The explicit size matters: without it fromUtf16 stops at the zero and the string would be just
  // "ab".
  IUnicodeStringPtr s = TUnicodeString::FromWideString(QString::fromUtf16(u"ab\0cd", 5));
  EXPECT_EQ(s->Length(), 5);
  EXPECT_EQ(Text(s), "ab");
  // Counts back from the full length of 5, not from the visible "ab", so it starts at unit 5 - 2 +
  // 1 = 4.
  EXPECT_EQ(Text(s->GetRight(2)), "cd");
  // SameText compares all units, zeros included.
  EXPECT_FALSE(s->SameText(TUnicodeString::FromWideString(QString::fromUtf16(u"AB\0CE", 5))));
  EXPECT_TRUE(s->SameText(TUnicodeString::FromWideString(QString::fromUtf16(u"AB\0CD", 5))));
}

TEST(UnicodeString, SubstringsAndRanges) {
  const IUnicodeStringPtr abc = TUnicodeString::FromWideString("abc");
  // The second argument of GetMid is a count that is cut to what is left: from position 2 of
  // "abc", 100 becomes 2 and gives "bc". A start past the end or a negative count gives an empty
  // string. GetLeft clamps as well, but GetRight may ask for no more than the length.
  struct Case {
    const char* name;
    IUnicodeStringPtr (*get)(const IUnicodeStringPtr&);
    QString expected;
  } cases[] = {
      {"Mid(2,100)", [](const IUnicodeStringPtr& s) { return s->GetMid(2, 100); }, "bc"},
      {"Mid(1,2)", [](const IUnicodeStringPtr& s) { return s->GetMid(1, 2); }, "ab"},
      {"Mid(2)", [](const IUnicodeStringPtr& s) { return s->GetMid(2); }, "bc"},
      {"Mid(4)", [](const IUnicodeStringPtr& s) { return s->GetMid(4); }, ""},
      {"Mid(9)", [](const IUnicodeStringPtr& s) { return s->GetMid(9); }, ""},  // past the end
      {"Mid(9,2)", [](const IUnicodeStringPtr& s) { return s->GetMid(9, 2); }, ""},
      {"Mid(2,-1)", [](const IUnicodeStringPtr& s) { return s->GetMid(2, -1); }, ""},
      {"Left(2)", [](const IUnicodeStringPtr& s) { return s->GetLeft(2); }, "ab"},
      {"Left(9)", [](const IUnicodeStringPtr& s) { return s->GetLeft(9); }, "abc"},
      {"Right(2)", [](const IUnicodeStringPtr& s) { return s->GetRight(2); }, "bc"},
      {"Right(3)", [](const IUnicodeStringPtr& s) { return s->GetRight(3); }, "abc"},
      {"Right(0)", [](const IUnicodeStringPtr& s) { return s->GetRight(0); }, ""},
  };
  for (const Case& c : cases) {
    const IUnicodeStringPtr r = c.get(abc);
    EXPECT_EQ(Text(r), c.expected) << c.name;
    EXPECT_EQ(r->Length(), c.expected.size()) << c.name;
  }
  EXPECT_EQ(Text(abc), "abc");  // untouched
}

TEST(UnicodeString, PositionsBelowOneRaiseTheRangeError) {
  const IUnicodeStringPtr abc = TUnicodeString::FromWideString("abc");
  // The second number in the message fits the count asked for, not an end position. GetRight(4) on
  // three units starts at 3 - 4 + 1 = 0 with count 4, hence [0, 4]; GetMid(-1) wants the rest, 3 +
  // 1 + 1 = 5 units.
  struct Case {
    const char* name;
    void (*call)(const IUnicodeStringPtr&);
    QString message;
  } cases[] = {
      {"Mid(0,2)", [](const IUnicodeStringPtr& s) { s->GetMid(0, 2); },
       "String range is [1..3] instead of [0, 2]"},
      {"Mid(-1)", [](const IUnicodeStringPtr& s) { s->GetMid(-1); },
       "String range is [1..3] instead of [-1, 5]"},
      {"Right(4)", [](const IUnicodeStringPtr& s) { s->GetRight(4); },
       "String range is [1..3] instead of [0, 4]"},
  };
  for (const Case& c : cases) {
    try {
      c.call(abc);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

TEST(UnicodeString, SameTextIgnoresCase) {
  const IUnicodeStringPtr hello = TUnicodeString::FromWideString("Hello");
  EXPECT_TRUE(hello->SameText(TUnicodeString::FromWideString("HELLO")));
  // The ß is the same on both sides and only the other letters change case, so this does not say
  // that ß equals SS.
  EXPECT_TRUE(TUnicodeString::FromWideString("Straße")->SameText(TUnicodeString::FromWideString("STRAßE")));
  EXPECT_FALSE(hello->SameText(TUnicodeString::FromWideString("Hell")));
  EXPECT_FALSE(hello->SameText(nullptr));
  EXPECT_TRUE(TUnicodeString::FromWideString(QString())->SameText(TUnicodeString::Empty()));
}

TEST(UnicodeString, SetLengthSizesABufferForTheCallerToFill) {
  auto s = std::make_shared<TUnicodeString>();
  s->SetWideString("old text");
  // QString copies share their data until one is changed, so this copy would show a write through
  // the raw pointer that reached a shared buffer.
  const QString handedOut = s->GetWideString();
  s->SetLength(3);
  EXPECT_EQ(s->Length(), 3);
  char16_t* p = s->GetPWideChar();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], u'\0');
  p[0] = u'n';
  p[1] = u'e';
  p[2] = u'w';
  EXPECT_EQ(s->AsWideString(), "new");
  EXPECT_EQ(handedOut, "old text");  // earlier copies are not written through
  s->SetLength(3);                   // same length: the text stays
  EXPECT_EQ(s->AsWideString(), "new");
  s->SetLength(0);
  EXPECT_EQ(s->GetPWideChar(), nullptr);
  EXPECT_THROW(s->SetLength(-1), Exception);
  // The refused negative length just before must leave the object usable.
  s->SetPWideChar(u"xyz");
  EXPECT_EQ(s->AsWideString(), "xyz");
}

TEST(ConstantUnicodeString, SettersAreRestrictedAndLeaveTheText) {
  const IUnicodeStringPtr fixed = std::make_shared<TConstantUnicodeString>("fixed");
  struct Case {
    void (*call)(const IUnicodeStringPtr&);
    QString message;
  } cases[] = {
      {[](const IUnicodeStringPtr& s) { s->SetWideString("x"); }, "SetWideString is restricted"},
      {[](const IUnicodeStringPtr& s) { s->SetPWideChar(u"x"); }, "SetPWideChar is restricted"},
      {[](const IUnicodeStringPtr& s) { s->SetLength(1); }, "SetLength is restricted"},
  };
  // The shared empty string goes through the same calls, because a change to it would be seen by
  // all its holders.
  for (const IUnicodeStringPtr& s : {fixed, TUnicodeString::Empty()}) {
    const QString before = s->GetWideString();
    for (const Case& c : cases) {
      try {
        c.call(s);
        ADD_FAILURE() << c.message.toStdString() << ": no exception";
      } catch (const EUnicodeConstant& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
    // A setter has to throw before it touches the text, not after.
    EXPECT_EQ(s->GetWideString(), before);
  }
  EXPECT_EQ(Text(fixed->GetMid(2, 3)), "ixe");  // substrings are ordinary strings
  // Nothing is asserted here: an exception from the setter would fail the test.
  fixed->GetMid(2, 3)->SetWideString("ok");
}

TEST(ConstantUnicodeString, EmptyIsOneSharedObject) {
  // Compares the pointers, so two separate empty strings would not pass.
  EXPECT_EQ(TUnicodeString::Empty(), TUnicodeString::Empty());
  EXPECT_NE(dynamic_cast<TConstantUnicodeString*>(TUnicodeString::Empty().get()), nullptr);
}
