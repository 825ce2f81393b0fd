/*
 * Exercises the text helpers for file masks, command lines, case-blind prefixes and delimiter
 * splitting, mostly with tables of inputs and results. A TWideMask is compiled once and matched
 * against many names, WideMatchesMask takes name and mask together, and IsMatchesMask tries a
 * semicolon-separated list of masks. WideGetParamStr cuts tokens from a text, while WideParamStr
 * picks one by index from the process arguments or from a text put in their place. That
 * replacement is global state, so a scope object has to undo it.
 */
#include "foundation/text/WideTools.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/HashedStringList.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {
QStringList Items(const TStringList& list) {
  return list.ToQStringList();
}

// Gives the named list a non-null interface to hold, so that its loss on refill can be seen.
struct TestItem : IInterface {};

// Restores the process arguments after a test that replaced them.
struct CommandLineScope {
  explicit CommandLineScope(const QString& text) { SetWideCommandLine(text); }
  // Runs on an early return from a failed ASSERT too. Scopes must not be nested, since the end of
  // the inner one would drop the outer text as well.
  ~CommandLineScope() { SetWideCommandLine(std::nullopt); }
};
}  // namespace

TEST(WideMask, MatchesTable) {
  // "*.*" needs a real dot, so "Makefile" fails and "Makefile." passes. "aXcXb" fails "a*b*c"
  // because no c follows the only b. In "[[]x]" the set holds just '[', and the "x]" after it is
  // plain text, so it matches "[x]".
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool matches;
  } cases[] = {
      {u"readme.TXT", u"*.txt", true},
      {u"Résumé.doc", u"r*.DOC", true},
      {u"é.doc", u"É*.doc", false},  // only a-z fold
      {u"É.doc", u"É*.doc", true},
      {u"", u"", true},
      {u"a", u"", false},
      {u"", u"*", true},
      {u"Makefile", u"*.*", false},
      {u"Makefile.", u"*.*", true},
      {u"a.b.c", u"*.*", true},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abbc", u"a?c", false},
      {u"a", u"a*?", true},  // "*?" is "*"
      {u"abc", u"*?c", true},
      {u"x", u"?", true},
      {u"", u"?", false},
      {u"b.txt", u"[abc].txt", true},
      {u"B.txt", u"[abc].txt", true},
      {u"d.txt", u"[abc].txt", false},
      {u"d.txt", u"[!abc].txt", true},
      {u"a.txt", u"[!abc].txt", false},
      {u"m", u"[a-z]", true},
      {u"M", u"[a-z]", true},
      {u"5", u"[0-9a-f]", true},
      {u"g", u"[0-9a-f]", false},
      {u"b", u"[z-a]", false},  // a reversed range adds nothing
      {u"abcabc", u"*abc", true},
      {u"ab", u"*abc", false},
      {u"aXbXc", u"a*b*c", true},
      {u"aXcXb", u"a*b*c", false},
      {u"abc", u"a**c", true},
      {u"😀.txt", u"?.txt", true},  // a surrogate pair is one character
      {u"[x]", u"[[]x]", true},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf16(c.name);
    const QString mask = QString::fromUtf16(c.mask);
    EXPECT_EQ(WideMatchesMask(name, mask), c.matches) << name.toStdString() << " ~ " << mask.toStdString();
  }
}

TEST(WideMask, LoneSurrogateOfAnUndecodableByteIsOneCharacter) {
  const QString name = PathCodec::Decode(QByteArray("a\xff.txt"));
  EXPECT_TRUE(WideMatchesMask(name, "a?.txt"));
  EXPECT_TRUE(WideMatchesMask(name, "a*.TXT"));
  EXPECT_FALSE(WideMatchesMask(name, "a.txt"));
}

TEST(WideMask, InvalidMasksNameThePosition) {
  // Positions start at 1. "[abc" has four characters, so its end is reported as 5; in "a[]" the
  // fault is the ']' at 3; in 31 copies of "a*" the last star is character 62.
  struct Case {
    QString mask;
    int pos;
  } cases[] = {
      {"[abc", 5},                                                 // unterminated set: the end of the mask
      {"a[]", 3},                                                  // empty set
      {"[!]", 3},  {"[-a]", 2},                                    // '-' with no character before it
      {"[a-", 4},  {"[a-]", 4}, {QString("a*").repeated(31), 62},  // the 31st '*' run
  };
  for (const auto& c : cases) {
    try {
      // The constructor is what throws, so a bad mask is found before a name is ever matched.
      TWideMask mask(c.mask);
      ADD_FAILURE() << "no error for " << c.mask.toStdString();
    } catch (const EMaskException& e) {
      // The arg calls run one after the other, so a mask added to the table must not contain a
      // percent sign followed by a digit, or the second call could replace that instead.
      EXPECT_EQ(e.Message(), QString("'%1' is an invalid mask at (%2)").arg(c.mask).arg(c.pos));
    }
  }
}

TEST(WideMask, ThirtyStarRunsAreAllowed) {
  // "**" and "*?" are one run each.
  EXPECT_NO_THROW(TWideMask(QString("a*").repeated(30)));
  EXPECT_NO_THROW(TWideMask(QString("a**?").repeated(30)));
  // The name has one letter for each a in the mask, so all 30 stars have to match nothing.
  EXPECT_TRUE(WideMatchesMask(QString("a").repeated(30), QString("a*").repeated(30)));
}

TEST(WideMask, HostileMaskFinishesAtOnce) {
  // A backtracking matcher takes exponential time here.
  const QString mask = QString("*a").repeated(29) + "*b";
  // The mask has 29 + 1 = 30 star runs, the most allowed, and this name has no b to end on. No
  // time is measured: a matcher that backtracks would show up as a test that does not finish.
  const QString name = QString(20000, QLatin1Char('a'));
  TWideMask compiled(mask);
  EXPECT_FALSE(compiled.Matches(name));
  EXPECT_TRUE(compiled.Matches(name + "b"));
  EXPECT_FALSE(WideMatchesMask(name + "c", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*?b"));
}

TEST(WideMask, CompiledMaskMatchesRepeatedly) {
  TWideMask mask("*.xml");
  EXPECT_TRUE(mask.Matches("a.xml"));
  // The miss stands between two hits to show that a call leaves nothing behind that changes the
  // next.
  EXPECT_FALSE(mask.Matches("a.xm"));
  EXPECT_TRUE(mask.Matches("B.XML"));
}

TEST(IsMatchesMask, PiecesAreTrimmedAndAnyMatches) {
  EXPECT_TRUE(IsMatchesMask("a.txt", " *.doc ; *.txt"));
  EXPECT_TRUE(IsMatchesMask("a.doc", " *.doc ; *.txt"));
  EXPECT_FALSE(IsMatchesMask("a.pdf", " *.doc ; *.txt"));
  EXPECT_TRUE(IsMatchesMask("a.pdf", "\t*.pdf\r\n"));
  // An empty list still counts as one empty piece, not as "no filter", so it does not let this
  // name through.
  EXPECT_FALSE(IsMatchesMask("a.txt", ""));
  EXPECT_TRUE(IsMatchesMask("", ""));
  // An empty piece admits only the empty name.
  EXPECT_TRUE(IsMatchesMask("", "*.doc;"));
}

TEST(IsMatchesMask, InvalidPieceRaisesOnlyWhenReached) {
  // Pieces are taken from left to right and the first match ends the search, so the broken "[x" is
  // not reached for a.txt; a.doc fails "*.txt" and runs into it.
  EXPECT_TRUE(IsMatchesMask("a.txt", "*.txt;[x"));
  EXPECT_THROW(IsMatchesMask("a.doc", "*.txt;[x"), EMaskException);
}

TEST(WideGetParamStr, TokenizesCommandTexts) {
  // Quotes only switch the meaning of blanks and are dropped from the token. In a\"b c"d the
  // backslash stays, the first quote opens, the blank is kept and the second quote closes, which
  // gives a\b cd.
  struct Case {
    QString text;
    QStringList tokens;
  } cases[] = {
      {"app \"C:\\My Files\\a.txt\" Cmd=DoCopy", {"app", "C:\\My Files\\a.txt", "Cmd=DoCopy"}},
      {"a\"\"b", {"ab"}},
      {"x \"\" y", {"x", "y"}},
      {"  \"\"  ", {}},
      {"", {}},
      {"a\\\"b c\"d", {"a\\b cd"}},  // no escape character
      {"\"open", {"open"}},          // an unclosed quote runs to the end
      {"\t a \n b ", {"a", "b"}},
      {QString("a b") + QChar(0) + "c", {"a", "b"}},  // NUL ends the text
  };
  for (const auto& c : cases) {
    QStringList got;
    int pos = 0;
    for (;;) {
      const QString t = WideGetParamStr(c.text, pos);
      // An empty result is the end sign. That is why a quoted empty token is skipped instead of
      // returned: for x "" y it would stop this loop before y.
      if (t.isEmpty()) break;
      got << t;
    }
    EXPECT_EQ(got, c.tokens) << c.text.toStdString();
  }
}

TEST(WideGetParamStr, ReturnsThePositionAfterTheToken) {
  int pos = 0;
  EXPECT_EQ(WideGetParamStr("ab \"c d\" e", pos), "ab");
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(WideGetParamStr("ab \"c d\" e", pos), "c d");
  // Index 7 holds the closing quote, so the position rests on the blank behind it, where the next
  // call goes on.
  EXPECT_EQ(pos, 8);
}

TEST(WideParamStr, IndexZeroIsTheProgramFile) {
  const QString self = WideParamStr(0);
  EXPECT_TRUE(self.startsWith('/'));
  EXPECT_TRUE(QFileInfo(self).isExecutable());
}

TEST(WideParamStr, ReadsTheProcessArguments) {
  // The test program may be started without arguments, so item 1 alone cannot be required to have
  // text.
  EXPECT_FALSE(WideParamStr(1).isEmpty() && WideParamStr(0).isEmpty());
  EXPECT_EQ(WideParamStr(100000), QString());
  EXPECT_EQ(WideParamStr(-1), QString());
}

TEST(WideParamStr, ReadsAnInjectedCommandLine) {
  CommandLineScope scope("app \"/tmp/My Files/a.txt\" Cmd=DoCopy");
  EXPECT_EQ(WideParamStr(1), "/tmp/My Files/a.txt");
  EXPECT_EQ(WideParamStr(2), "Cmd=DoCopy");
  EXPECT_EQ(WideParamStr(3), QString());
  // Index 0 is not taken from the injected text, whose first token is the bare "app".
  EXPECT_TRUE(WideParamStr(0).startsWith('/'));
}

TEST(WideStartsText, Table) {
  // Folding goes beyond ASCII here, so é matches É, unlike in masks, where only a to z fold.
  struct Case {
    QString prefix;
    QString text;
    bool result;
  } cases[] = {
      {"", "", true},
      {"", "abc", true},
      {"ab", "ABC", true},
      {"abc", "ab", false},
      {"Cmd=", "cmd=DoCopy", true},
      {"é", "Éa", true},
      {"b", "abc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WideStartsText(c.prefix, c.text), c.result)
        << c.prefix.toStdString() << "|" << c.text.toStdString();
}

TEST(WideSetSimpleDelimitedText, SplitsWithoutTrimmingOrQuoting) {
  // A text with n delimiters gives n + 1 items, so an empty text gives one empty item. Quotes are
  // ordinary characters and do not protect the delimiter inside them.
  struct Case {
    QString text;
    QStringList items;
  } cases[] = {
      {"a;;b", {"a", "", "b"}},
      {"", {""}},
      {"a;", {"a", ""}},
      {";", {"", ""}},
      {" a ;\"b;c\"", {" a ", "\"b", "c\""}},
  };
  for (const auto& c : cases) {
    TStringList list;
    // Must be gone afterwards: the call replaces the content instead of adding to it.
    list.Add("old");
    WideSetSimpleDelimitedText(c.text, ';', list);
    EXPECT_EQ(Items(list), c.items) << c.text.toStdString();
  }
}

TEST(WideSetSimpleDelimitedText, FillsANamedListWithoutInterfaces) {
  TUTF8NamedInterfaceList list;
  list.Add("old", std::make_shared<TestItem>());
  WideSetSimpleDelimitedText("x|y", '|', list);
  // An ASSERT, because the lines below index both items.
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(0), "x");
  EXPECT_EQ(list.GetItem(1), "y");
  EXPECT_EQ(list.GetInterface(0), nullptr);
  EXPECT_EQ(list.GetInterface(1), nullptr);
}
