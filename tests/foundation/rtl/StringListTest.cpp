/*
 * Pins how TStringList converts between items and text, and how it keeps its items. The delimited
 * forms are checked by writing a list out and parsing it into a second one, with random texts
 * added to the fixed tables. Other tests cover name=value access, sorting with its duplicate
 * policies, ownership of attached objects, change events and file encodings. Several of them build
 * on one list step by step, so the order of the calls within a test matters.
 */
#include "foundation/rtl/StringList.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>

namespace {
QStringList Items(const TStringList& list) { return list.ToQStringList(); }

// Adds one to an outside counter when destroyed, which lets a test tell a missed free from a
// double one. The counter has to outlive the list that holds the object.
struct Counted : TObject {
  explicit Counted(int* counter) : FCounter(counter) {}
  ~Counted() override { ++*FCounter; }
  int* FCounter;
};
}  // namespace

TEST(StringList, CommaTextWritesWithClassLibraryQuoting) {
  // An empty list and a list with one empty item have to stay apart, so the latter is written as a
  // pair of quotes. Two empty items need no quotes, as the comma already shows them. A quote
  // inside an item is doubled.
  struct Case {
    QStringList items;
    QString text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"a", "b c", "d,e", "f\"g"}, "a,\"b c\",\"d,e\",\"f\"\"g\""},
      {{"a", "", "b"}, "a,,b"},
      {{"Source=C:\\My Files\\x.txt", "Cmd=DoCopy"}, "\"Source=C:\\My Files\\x.txt\",Cmd=DoCopy"},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.AddStrings(c.items);
    EXPECT_EQ(list.CommaText(), c.text) << c.items.join('|').toStdString();
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Items(back), c.items) << c.text.toStdString();
  }
}

TEST(StringList, CommaTextReadsLooseInput) {
  // A comma at the end adds an empty item, and a closing quote ends its item even without a
  // separator, so "x"y,z yields three items.
  struct Case {
    QString text;
    QStringList items;
  } cases[] = {
      {"  a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},  // blanks end an unquoted item
      {"a,", {"a", ""}},
      {"\"x\"y,z", {"x", "y", "z"}},
      {"\"unclosed, rest", {"unclosed, rest"}},
      {"\"a\"\"b\"", {"a\"b"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text.toStdString();
  }
}

TEST(StringList, StrictDelimitedTextKeepsBlanks) {
  TStringList list;
  list.SetDelimiter(';');
  list.SetStrictDelimiter(true);
  list.SetDelimitedText(" a ;b c");
  // In strict mode only the semicolon separates, so the blanks around "a" and inside "b c" belong
  // to the items, and writing them back needs no quotes.
  EXPECT_EQ(Items(list), (QStringList{" a ", "b c"}));
  EXPECT_EQ(list.DelimitedText(), " a ;b c");
}

TEST(StringList, AnyTextRoundTripsThroughCommaText) {
  std::mt19937 rng(7);
  const QString alphabet = QStringLiteral("ab ,\"=\t\n\r\x01;'\\\u00e9\u0416");
  // The upper bound is inclusive, so pick can return alphabet.size(), one past the last index. The
  // loop below turns that value into a NUL character.
  std::uniform_int_distribution<int> count(0, 6), len(0, 8), pick(0, alphabet.size());
  for (int round = 0; round < 3000; ++round) {
    QStringList items;
    for (int i = count(rng); i > 0; --i) {
      QString s;
      for (int k = len(rng); k > 0; --k) {
        int p = pick(rng);
        s += p == alphabet.size() ? QChar(0) : alphabet.at(p);
      }
      items << s;
    }
    TStringList list;
    list.AddStrings(items);
    TStringList back;
    back.SetCommaText(list.CommaText());
    ASSERT_EQ(Items(back), items) << list.CommaText().toStdString();
  }
}

TEST(StringList, NamesAndValuesSplitAtFirstSeparator) {
  TStringList list;
  list.SetText("a=1\nB=x=y\nnovalue\n=empty name\n");
  EXPECT_EQ(list.Names(1), "B");
  EXPECT_EQ(list.ValueFromIndex(1), "x=y");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("b"), "x=y");  // not case-sensitive by default
  // Names gives "" for "novalue" at index 2 as well, but a line without a separator isn't found by
  // name, so the search goes on to "=empty name" at 3.
  EXPECT_EQ(list.IndexOfName(""), 3);
  // An existing name is replaced in place, while the unknown "c" below is appended at the end.
  list.SetValue("a", "2");
  EXPECT_EQ(list.Get(0), "a=2");
  list.SetValue("c", "3");
  EXPECT_EQ(list.Last(), "c=3");
  list.SetValue("A", "");  // an empty value deletes
  EXPECT_EQ(list.IndexOfName("a"), -1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.Values("b"), "");
}

TEST(StringList, TextSplitsOnAnyLineBreak) {
  TStringList list;
  list.SetText("a\r\nb\rc\n\nd");
  // "\r\n" counts as one break and a lone "\r" as another, while "\n\n" leaves an empty item
  // between its two breaks. Text then ends every item with "\n", the last one included.
  EXPECT_EQ(Items(list), (QStringList{"a", "b", "c", "", "d"}));
  EXPECT_EQ(list.Text(), "a\nb\nc\n\nd\n");
}

TEST(StringList, SortedListsHonourDuplicatePolicy) {
  TStringList list;
  list.SetSorted(true);
  // "apple" equals "Apple" when case is ignored, so it is dropped and the spelling added first
  // stays.
  for (auto s : {"pear", "Apple", "fig", "apple"}) list.Add(s);
  EXPECT_EQ(Items(list), (QStringList{"Apple", "fig", "pear"}));  // dupIgnore, case-insensitive
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("grape", index));
  // When nothing is found, index is the place where the text would go: "grape" belongs between
  // "fig" at 1 and "pear" at 2.
  EXPECT_EQ(index, 2);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("PEAR"), EStringListError);
  // "x" is no duplicate; a sorted list refuses any insert at a chosen position.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add("fig");
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, IndexErrorsNameTheIndex) {
  TStringList list;
  list.Add("a");
  try {
    list.Get(5);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
}

TEST(StringList, OwnedObjectsAreFreedOnceAndSurviveMoves) {
  int freed = 0;
  {
    // The argument makes the list own its objects. Move must free none, Delete frees the object of
    // "b", and the end of the block frees the other two.
    TStringList list(true);
    list.AddObject("a", new Counted(&freed));
    list.AddObject("b", new Counted(&freed));
    list.AddObject("c", new Counted(&freed));
    list.Move(0, 2);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(Items(list), (QStringList{"b", "c", "a"}));
    list.Delete(0);
    EXPECT_EQ(freed, 1);
  }
  EXPECT_EQ(freed, 3);
}

TEST(StringList, ClearListObjectsDetachesAndOptionallyFrees) {
  int freed = 0;
  TStringList list;
  list.AddObject("a", new Counted(&freed));
  list.AddObject("b", new Counted(&freed));
  // This list doesn't own its objects, so the true is what frees them. The items stay, with null
  // in place of their objects.
  ClearListObjects(list, true);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(list.GetObject(0), nullptr);
  EXPECT_EQ(list.Count(), 2);
}

TEST(StringList, ChangeEventsFireOncePerUpdateBlock) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.Add("a");
  EXPECT_EQ(changes, 1);
  // Replacing the text drops "a" and adds three items, yet it counts as one change.
  list.SetCommaText("x,y,z");
  EXPECT_EQ(changes, 2);
}

TEST(StringList, FilesLoadWithAnyMarkAndSaveWhole) {
  QTemporaryDir dir;
  const QString path = PathCodec::Decode(dir.path().toUtf8() + "/list\xFF.txt");
  TStringList list;
  list.SetText(QStringLiteral("\u00e9t\u00e9\nline 2"));
  list.SaveToFile(path);
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_EQ(Items(back), Items(list));

  back.LoadFromBytes(QByteArray("\xEF\xBB\xBF" "a\r\nb"));
  EXPECT_EQ(Items(back), (QStringList{"a", "b"}));
  // The length of 8 keeps the zero bytes of the UTF-16 text: two for the mark and two for each of
  // the three characters. The literal is split because \xFE followed directly by "a" would be read
  // as one longer hex escape.
  back.LoadFromBytes(QByteArray("\xFF\xFE" "a\0\n\0b\0", 8));
  EXPECT_EQ(Items(back), (QStringList{"a", "b"}));
  EXPECT_THROW(back.LoadFromFile(path + "missing"), EFOpenError);

  // Names read from damaged media keep their undecodable bytes.
  TStringList names;
  names.Add(PathCodec::Decode(QByteArray("/media/disk/caf\xE9.txt")));
  names.SaveToFile(path);
  // The file is read back raw to show that E9 was written as the single byte it came from.
  EXPECT_EQ(ReadWholeFile(path), QByteArray("/media/disk/caf\xE9.txt\n"));
  back.LoadFromFile(path);
  EXPECT_EQ(Items(back), Items(names));
}
