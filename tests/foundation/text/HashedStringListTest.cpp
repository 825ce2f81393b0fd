/*
 * Exercises a string list that finds items and names through stored hashes, and a list that pairs
 * names with shared interface references. The hash formula is pinned down first with hand-computed
 * sums. The later tests change a list by adding, replacing, moving, sorting or deleting, then look
 * items up, since a hash left at its old place would give a wrong index or a miss. Lifetimes are
 * measured from outside: destructors bump a counter for owned objects, and use_count shows how
 * many references the interface list holds.
 */
#include "foundation/text/HashedStringList.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {
// Its destructor adds one to an int owned by the test, so that int must outlive the object. The
// count tells both that an object was freed and that it was freed once.
struct Counted : TObject {
  explicit Counted(int* counter) : FCounter(counter) {}
  ~Counted() override { ++*FCounter; }
  int* FCounter;
};

struct Item : IInterface {
  explicit Item(QString name = {}) : FName(std::move(name)) {}
  QString FName;
};

QStringList Items(const TStringList& list) {
  return list.ToQStringList();
}
}  // namespace

TEST(MakeHash, FollowsTheShiftAndSumRule) {
  EXPECT_EQ(TUTF8RTHashedStringList::MakeHash(""), 0);
  // n=1, m=2: ('A' << 1) ^ 1
  EXPECT_EQ(TUTF8RTHashedStringList::MakeHash("A"), (0x41 << 1) ^ 1);
  // n=2, m=3: ('A' << 1 ^ 1) + ('B' << 2 ^ 2)
  EXPECT_EQ(TUTF8RTHashedStringList::MakeHash("AB"), ((0x41 << 1) ^ 1) + ((0x42 << 2) ^ 2));
  // Terms are kept to 32 bits and added as signed values: 0xFFFF << 21 overflows.
  const QString s = QString(22, QChar(0xFFFF));  // n=22, m=23, shifts 1..22
  qint64 expected = 0;
  // From i = 16 the top bit is set, so the term is negative: 0xFFFF0000 ^ 16 is 0xFFFF0010, or
  // -65520. Summing unsigned or 64-bit terms would give another hash.
  for (int i = 1; i <= 22; ++i)
    expected += static_cast<qint32>(static_cast<quint32>(0xFFFFu << i) ^ static_cast<quint32>(i));
  EXPECT_EQ(TUTF8RTHashedStringList::MakeHash(s), expected);
  // A term with the top bit set counts negative.
  QString t(22, QChar(0));
  t[21] = QChar(0xFFFF);
  // The 21 zero characters contribute only their places, 1 + 2 + ... + 21 = 231. The last term is
  // -4194282, so the sum is -4194051.
  EXPECT_EQ(TUTF8RTHashedStringList::MakeHash(t), 21 * 22 / 2 + static_cast<qint32>(0xFFC00000u ^ 22u));
  EXPECT_LT(TUTF8RTHashedStringList::MakeHash(t), 0);
}

TEST(HashedStringList, NamesIgnoreCaseByDefault) {
  TUTF8RTHashedStringList list;
  list.Add("a=1");
  list.Add("A=2");
  // Both items have the same name when case is ignored, and the first one wins. IndexOf compares
  // the whole line instead, so "a=2" passes over item 0 and matches "A=2" at index 1.
  EXPECT_EQ(list.IndexOfName("a"), 0);
  EXPECT_EQ(list.IndexOfName("A"), 0);
  EXPECT_EQ(list.Values("A"), "1");
  EXPECT_EQ(list.IndexOf("A=1"), 0);
  EXPECT_EQ(list.IndexOf("a=2"), 1);
  EXPECT_GE(list.SuccessCount(), 1);
}

TEST(HashedStringList, CaseSensitiveListsKeepPathsApart) {
  TUTF8RTHashedStringList list;
  list.SetCaseSensitive(true);
  list.Add("/data/File=1");
  list.Add("/data/file=2");
  EXPECT_EQ(list.IndexOfName("/data/file"), 1);
  EXPECT_EQ(list.IndexOfName("/DATA/FILE"), -1);
  EXPECT_EQ(list.IndexOf("/data/file=2"), 1);
  EXPECT_EQ(list.IndexOf("/data/FILE=2"), -1);
  // Switching back re-hashes for the case-blind rule.
  list.SetCaseSensitive(false);
  // With case ignored again both paths match, so the answer is the first of them, not the
  // exact-case item found before.
  EXPECT_EQ(list.IndexOfName("/DATA/FILE"), 0);
}

// Items added with hashes made ahead are found as if added plainly; hashes made under a
// case rule or separator the list no longer has are not taken.
TEST(HashedStringList, ItemsAddedWithTheirHashesAreFound) {
  // These settings belong to the list that makes the hashes. The receiving list is case sensitive
  // and uses '=', so only the first case supplies hashes it can take over.
  struct TCase {
    const char* Name;
    bool MadeCaseSensitive;
    QChar MadeSeparator;
  };
  const TCase cases[] = {{"same settings", true, QLatin1Char('=')},
                         {"made ignoring case", false, QLatin1Char('=')},
                         {"made with another separator", true, QLatin1Char(':')}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TUTF8RTHashedStringList maker;
    maker.SetCaseSensitive(c.MadeCaseSensitive);
    maker.SetNameValueSeparator(c.MadeSeparator);
    TUTF8RTHashedStringList list;
    list.SetCaseSensitive(true);
    list.Add(QStringLiteral("/src/a=/dst/a"));
    // The lines differ only in case. A hash made ignoring case, if stored as it came, would not
    // equal the exact-case hash a later lookup computes, and the item would be missed.
    const QString lines[] = {QStringLiteral("/src/B=/dst/B"), QStringLiteral("/src/b=/dst/b")};
    for (const QString& line : lines) list.AddHashed(line, maker.HashesOf(line));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf(QStringLiteral("/src/B=/dst/B")), 1);
    EXPECT_EQ(list.IndexOf(QStringLiteral("/src/b=/dst/b")), 2);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("/src/b")), 2);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("/src/a")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("/src/A=/dst/A")), -1);
  }
}

TEST(HashedStringList, PutMovesTheLookup) {
  TUTF8RTHashedStringList list;
  list.Add("one");
  list.Add("two");
  list.Add("three");
  // Replacing the text must replace both hashes, the one for the whole line and the one for the
  // name, or "two" would still be a candidate and "zwei" would not be found.
  list.Put(1, "zwei=2");
  EXPECT_EQ(list.IndexOf("zwei=2"), 1);
  EXPECT_EQ(list.IndexOf("two"), -1);
  EXPECT_EQ(list.IndexOfName("zwei"), 1);
}

TEST(HashedStringList, EmptyNameFindsItemsWithoutSeparatorOrStartingWithIt) {
  // An item without a separator has an empty name, just like "=x", so whichever of the two comes
  // first is returned. When each item has a real name the result is -1.
  struct Case {
    QStringList items;
    int index;
  } cases[] = {
      {{"a=1", "plain", "=x"}, 1},
      {{"a=1", "=x", "plain"}, 1},
      {{"a=1", "b=2"}, -1},
  };
  for (const auto& c : cases) {
    TUTF8RTHashedStringList list;
    list.AddStrings(c.items);
    EXPECT_EQ(list.IndexOfName(""), c.index) << c.items.join(',').toStdString();
  }
}

TEST(HashedStringList, InsertDeleteAndExchangeKeepHashesInStep) {
  TUTF8RTHashedStringList list;
  for (const char* s : {"k0=a", "k1=b", "k2=c", "k3=d"}) list.Add(s);
  // The order goes first,k0,k1,k2,k3 after the insert, then first,k0,k2,k3 after the delete,
  // k3,k0,k2,first after the exchange and first,k3,k0,k2 after the move.
  list.Insert(0, "first=x");
  EXPECT_EQ(list.IndexOfName("k0"), 1);
  EXPECT_EQ(list.IndexOfName("first"), 0);
  list.Delete(2);  // k1
  EXPECT_EQ(list.IndexOfName("k1"), -1);
  EXPECT_EQ(list.IndexOfName("k2"), 2);
  list.Exchange(0, 3);
  EXPECT_EQ(list.IndexOfName("first"), 3);
  EXPECT_EQ(list.IndexOfName("k3"), 0);
  EXPECT_EQ(list.IndexOf("k3=d"), 0);
  list.Move(3, 0);
  EXPECT_EQ(list.IndexOfName("first"), 0);
  EXPECT_EQ(list.IndexOfName("k3"), 1);
}

TEST(HashedStringList, ValuesSetterAndRemovalGoThroughTheHashes) {
  TUTF8RTHashedStringList list;
  list.SetValue("Source", "/a");
  list.SetValue("Target", "/b");
  // The name matches whatever its case, and the whole line is rewritten, so the stored name takes
  // the new spelling. An empty value deletes the item, which moves Target down to index 0.
  list.SetValue("source", "/c");
  EXPECT_EQ(Items(list), (QStringList{"source=/c", "Target=/b"}));
  list.SetValue("SOURCE", "");
  EXPECT_EQ(Items(list), QStringList{"Target=/b"});
  EXPECT_EQ(list.IndexOfName("target"), 0);
}

TEST(HashedStringList, LookupsStayRightAfterASort) {
  TUTF8RTHashedStringList list;
  for (const char* s : {"d=4", "b=2", "a=1", "c=3"}) list.Add(s);
  list.Sort();
  EXPECT_EQ(Items(list), (QStringList{"a=1", "b=2", "c=3", "d=4"}));
  // Sorting moves the lines, so hashes left in the old order would send lookups to the wrong
  // index. Both the line and the name are checked at each place.
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.IndexOf(list.Get(i)), i);
    EXPECT_EQ(list.IndexOfName(list.Names(i)), i);
  }
  // Changes after the sort keep working on the rebuilt hashes.
  list.Delete(0);
  list.Add("e=5");
  EXPECT_EQ(list.IndexOfName("e"), 3);
  EXPECT_EQ(list.IndexOfName("b"), 0);
}

TEST(HashedStringList, ChangeHandlersSeeConsistentHashes) {
  TUTF8RTHashedStringList list;
  // -2 is a value IndexOf does not return here, so it would show that the handler never ran.
  int found = -2;
  // The handler searches the list from inside the change itself, so text and hashes must both be
  // up to date before OnChange is called. Deleting "x" must already show "new" at index 0.
  list.OnChange = [&](TStringList& l) { found = l.IndexOf("new"); };
  list.Add("x");
  list.Add("new");
  EXPECT_EQ(found, 1);
  list.Delete(0);
  EXPECT_EQ(found, 0);
}

TEST(HashedStringList, FindConfirmsTheText) {
  TUTF8RTHashedStringList list;
  list.Add("alpha");
  list.Add("Beta");
  // 7 is a marker: a miss leaves the caller's index untouched, so the return value must be checked
  // before the index is used.
  int index = 7;
  EXPECT_TRUE(list.Find("BETA", index));
  EXPECT_EQ(index, 1);
  index = 7;
  EXPECT_FALSE(list.Find("gamma", index));
  EXPECT_EQ(index, 7);
}

TEST(HashedStringList, HashCollisionsAreNotMatches) {
  // 23 characters give shift 0 everywhere, so the terms are code ^ place:
  // ('@' ^ 1) + ('@' ^ 2) == ('A' ^ 1) + ('A' ^ 2).
  const QString a = QString("@@") + QString(21, 'X');
  const QString b = QString("AA") + QString(21, 'X');
  // For the first two places '@' gives 65 + 66 and 'A' gives 64 + 67, both 131; the remaining 21
  // characters are the same. Equal hashes therefore only make a candidate, and the text must
  // decide.
  ASSERT_EQ(TUTF8RTHashedStringList::MakeHash(a), TUTF8RTHashedStringList::MakeHash(b));
  TUTF8RTHashedStringList list;
  list.Add(a);
  int index = 7;
  EXPECT_FALSE(list.Find(b, index));
  EXPECT_EQ(index, 7);
  EXPECT_EQ(list.IndexOf(b), -1);
  EXPECT_GE(list.FailCount(), 1);
  EXPECT_EQ(list.IndexOf(a), 0);
  list.Add(b + "=v");
  list.Add(a + "=w");
  // Item 0 is the bare text and has an empty name, item 1 has a colliding name, and only item 2
  // has the name itself.
  EXPECT_EQ(list.IndexOfName(a), 2);
}

TEST(HashedStringList, OwnedObjectsAreFreed) {
  int freed = 0;
  {
    TUTF8RTHashedStringList list(true);
    EXPECT_TRUE(list.OwnObjects());
    list.AddObject("a", new Counted(&freed));
    list.AddObject("b", new Counted(&freed));
    list.AddObject("c", new Counted(&freed));
    // Delete frees one object and Clear the two that remain. The object added afterwards is freed
    // by the list's destructor, which brings the count to 4.
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    list.Clear();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(list.IndexOf("b"), -1);
    list.AddObject("d", new Counted(&freed));
  }
  EXPECT_EQ(freed, 4);
}

TEST(HashedStringList, IndexErrorsAreTheBaseListErrors) {
  TUTF8RTHashedStringList list;
  list.Add("a");
  try {
    list.Delete(3);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  EXPECT_THROW(list.Put(-1, "x"), EStringListError);
  EXPECT_THROW(list.Exchange(0, 1), EStringListError);
}

TEST(HashedStringList, CapacityGrows) {
  TUTF8RTHashedStringList list;
  list.SetCapacity(2);
  list.Add("a");
  list.Add("b");
  EXPECT_EQ(list.Capacity(), 2);
  // The list is full, 2 of 2, so this call grows it to 5. The next call finds 2 of 5 in use and
  // changes nothing.
  list.EnsureCapacity();
  EXPECT_EQ(list.Capacity(), 5);
  list.EnsureCapacity();
  EXPECT_EQ(list.Capacity(), 5);
}

TEST(NamedInterfaceList, DeleteReleasesExactlyTheReferenceAddTook) {
  auto item = std::make_shared<Item>("x");
  TUTF8NamedInterfaceList list;
  EXPECT_EQ(list.Add("x", item), 0);
  EXPECT_EQ(item.use_count(), 2);
  list.Delete(0);
  EXPECT_EQ(item.use_count(), 1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(NamedInterfaceList, ExtractThenDeleteReleasesNothingTwice) {
  auto item = std::make_shared<Item>("x");
  TUTF8NamedInterfaceList list;
  list.Add("x", item);
  // Extract moves the list's reference out to the caller, so the count stays at 2. The entry keeps
  // its name but now holds null, which leaves Delete nothing to release.
  IInterfacePtr got = list.Extract(0);
  EXPECT_EQ(got, item);
  EXPECT_EQ(item.use_count(), 2);  // ours and the caller's
  EXPECT_EQ(list.GetItem(0), "x");
  EXPECT_EQ(list.GetInterface(0), nullptr);
  list.Delete(0);
  EXPECT_EQ(item.use_count(), 2);
  got.reset();
  EXPECT_EQ(item.use_count(), 1);
}

TEST(NamedInterfaceList, ReferencesFollowEveryChange) {
  auto a = std::make_shared<Item>("a");
  auto b = std::make_shared<Item>("b");
  {
    TUTF8NamedInterfaceList list;
    list.Add("a", a);
    list.Insert(0, "b", b);
    list.Add("none", nullptr);
    EXPECT_EQ(list.IndexOfInterface(a), 1);
    EXPECT_EQ(list.IndexOfInterface(b), 0);
    EXPECT_EQ(list.IndexOfInterface(nullptr), 2);
    // The slots hold b, a and null before this call and b, a, a after it. Setting slot 1 to b then
    // releases one a, so a is held by one slot and the test, and b by two slots and the test.
    list.SetInterface(2, a);
    EXPECT_EQ(a.use_count(), 3);
    list.SetInterface(1, b);
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_EQ(b.use_count(), 3);

    TUTF8NamedInterfaceList copy;
    // The copy takes its own references, two more for b. Removing b from the first list drops just
    // one slot there and does not touch the copy.
    copy.AddStrings(list);
    EXPECT_EQ(b.use_count(), 5);
    list.Remove(b);
    EXPECT_EQ(list.GetItem(0), "a");  // the first entry holding b went
    EXPECT_EQ(b.use_count(), 4);
  }
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 1);
}

TEST(NamedInterfaceList, LooksUpNamesAndSortsWithTheirInterfaces) {
  auto x = std::make_shared<Item>("x");
  auto y = std::make_shared<Item>("y");
  auto z = std::make_shared<Item>("z");
  TUTF8NamedInterfaceList list;
  list.Add("b.txt", y);
  list.Add("C.txt", z);
  list.Add("a.txt", x);
  EXPECT_EQ(list.IndexOf("A.TXT"), 2);
  // Case is ignored in the order too: by character code "C.txt" would come before "a.txt".
  // Interfaces must move with their names, which the lookups below confirm.
  list.Sort();
  EXPECT_EQ(list.GetItem(0), "a.txt");
  EXPECT_EQ(list.GetItem(1), "b.txt");
  EXPECT_EQ(list.GetItem(2), "C.txt");
  EXPECT_EQ(list.GetInterface(0), x);
  EXPECT_EQ(list.GetInterface(2), z);
  EXPECT_EQ(list.IndexOf("c.txt"), 2);
  list.Exchange(0, 2);
  EXPECT_EQ(list.GetInterface(0), z);
  EXPECT_EQ(list.IndexOf("a.txt"), 2);
  list.SetItem(1, "k=v");
  EXPECT_EQ(list.IndexOfName("K"), 1);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("A.TXT"), -1);
  EXPECT_EQ(list.IndexOf("a.txt"), 2);
}

TEST(NamedInterfaceList, BadIndexRaisesAndKeepsReferences) {
  auto item = std::make_shared<Item>();
  TUTF8NamedInterfaceList list;
  // The list is empty, so slot 0 does not exist and inserting at 2 lies past the end. The count of
  // 1 afterwards shows that a refused call keeps no reference.
  EXPECT_THROW(list.SetInterface(0, item), EStringListError);
  EXPECT_THROW(list.Insert(2, "x", item), EStringListError);
  EXPECT_EQ(item.use_count(), 1);
}
