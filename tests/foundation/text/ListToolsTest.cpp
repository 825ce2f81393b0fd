/*
 * Tests three growable lists: objects under integer keys, plain ints and 64-bit integers. The
 * keyed list is checked for lookups among duplicate keys and for who frees a value, using objects
 * that count their destruction. The integer lists are run through sequences of edits whose later
 * results depend on the earlier ones, then through growth, bulk assignment and errors. Small
 * helpers build a list, copy it to a vector for comparison in one step, and turn a raised list
 * error into its text.
 */
#include "foundation/text/ListTools.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts its own destruction in a shared counter.
class TTracked : public TObject {
 public:
  explicit TTracked(int* freed) : FFreed(freed) {}
  ~TTracked() override { ++*FFreed; }

 private:
  int* FFreed;
};

std::vector<int64_t> Values(const TInt64List& list) {
  std::vector<int64_t> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(list.Get(i));
  return values;
}

// The list comes back by pointer and is freed with it. Used as a temporary, as in *Make(...), it
// lives until the end of the full expression, long enough for the call that reads it.
std::unique_ptr<TInt64List> Make(std::initializer_list<int64_t> values) {
  auto list = std::make_unique<TInt64List>();
  for (int64_t v : values) list->Add(v);
  return list;
}

// Only EListError is turned into text; another exception type would pass through and fail the
// test. A call that raises nothing gives "no error", so a missing error shows up as a plain
// mismatch.
template <class F>
QString ListErrorText(F&& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return QStringLiteral("no error");
}

}  // namespace

TEST(IntKeyObjectList, DuplicateKeysLookups) {
  int freed = 0;
  auto* a = new TTracked(&freed);
  auto* b = new TTracked(&freed);
  auto* c = new TTracked(&freed);
  TIntKeyObjectList list(true);
  list.Add(5, a);
  list.Add(7, b);
  list.Add(5, c);

  EXPECT_EQ(list.GetValue(5), c);  // the last item with the key
  EXPECT_EQ(list.IndexOfKey(5, 0), 0);
  EXPECT_EQ(list.IndexOfKey(5, 1), 2);
  // Starting at 3, which equals Count, is accepted and finds nothing.
  EXPECT_EQ(list.IndexOfKey(5, 3), -1);
  EXPECT_EQ(list.IdCount(5), 2);
  EXPECT_EQ(list.IndexOfValue(b), 1);

  // Reading and removing pick different ends: GetValue takes the last item with the key,
  // RemoveByKey the first. That is why c is still found under 5 after a is gone.
  list.RemoveByKey(5);  // the first one, (5, A)
  EXPECT_EQ(freed, 1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetValueByIndex(0), b);
  EXPECT_EQ(list.GetValue(5), c);
  list.RemoveByKey(42);  // none: nothing happens
  EXPECT_EQ(list.Count(), 2);
}

TEST(IntKeyObjectList, MissingKeyAndBadIndexRaiseListErrors) {
  TIntKeyObjectList list(false);
  list.Add(1, nullptr);
  EXPECT_EQ(ListErrorText([&] { list.GetValue(9); }), "Key id 9 is not found");
  // Setting a value does not add a missing key, it raises, whereas RemoveByKey lets a missing key
  // pass.
  EXPECT_EQ(ListErrorText([&] { list.SetValue(-3, nullptr); }), "Key id -3 is not found");
  EXPECT_EQ(ListErrorText([&] { list.GetItem(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ListErrorText([&] { list.Insert(2, nullptr); }), "List index out of bounds (2)");
  TIntKeyObjectList empty;
  // Last asks for index Count - 1, which is -1 on an empty list, and the text reports that number.
  EXPECT_EQ(ListErrorText([&] { empty.Last(); }), "List index out of bounds (-1)");
}

TEST(IntKeyObjectList, OwnershipDecidesWhatIsFreed) {
  int freed = 0;
  {
    TIntKeyObjectList owning(true);
    auto* kept = new TTracked(&freed);
    owning.Add(1, kept);
    owning.SetValue(1, kept);  // same object: not freed under the item
    EXPECT_EQ(freed, 0);
    owning.SetValue(1, new TTracked(&freed));  // replaces and frees the old
    EXPECT_EQ(freed, 1);
    owning.Add(2, new TTracked(&freed));
    owning.Delete(1);
    EXPECT_EQ(freed, 2);

    owning.SetOwnObjects(false);  // only items added from now on
    // This object lives on the stack, so the list must not delete it. Each item keeps the
    // ownership it was added with, which is why item 0 is still freed by the list at the end.
    TTracked notOwned(&freed);
    owning.Add(3, &notOwned);
    std::unique_ptr<TIntKeyObjectItem> extracted = owning.Extract(owning.GetItem(1));
    EXPECT_EQ(extracted->FValue, &notOwned);
    EXPECT_EQ(owning.Count(), 1);
    extracted.reset();
    EXPECT_EQ(freed, 2);  // not owned, not freed
  }
  // The four are the first value, the one deleted at index 1, notOwned and the replacement value
  // still in the list.
  EXPECT_EQ(freed, 4);  // the list freed its last owned value; notOwned ended with its scope
}

TEST(IntKeyObjectItem, CloneAndExtract) {
  int freed = 0;
  auto* item = new TIntKeyObjectItem(4, true, new TTracked(&freed));
  {
    // The clone points at the same object, so if it owned it too, the object would be deleted
    // twice.
    auto clone = item->Clone();
    EXPECT_EQ(clone->FKey, 4);
    EXPECT_EQ(clone->FValue, item->FValue);
    EXPECT_FALSE(clone->FOwnObject);  // one owner only
  }
  EXPECT_EQ(freed, 0);
  // The value is handed over alive and the caller must delete it. The item is not used again after
  // this call.
  TObject* value = TIntKeyObjectItem::ExtractValueAndFree(item);
  EXPECT_EQ(freed, 0);
  delete value;
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(TIntKeyObjectItem::ExtractValueAndFree(nullptr), nullptr);
}

TEST(IntKeyObjectList, SortDefaultBySignedKey) {
  TIntKeyObjectList list(false);
  // Compared as unsigned numbers, -20 and -1 would sort after 7.
  for (int key : {3, -1, 7, -20, 0}) list.Add(key, nullptr);
  list.SortDefault();
  std::vector<int32_t> keys;
  for (int i = 0; i < list.Count(); ++i) keys.push_back(list.GetKey(i));
  EXPECT_EQ(keys, (std::vector<int32_t>{-20, -1, 0, 3, 7}));
}

TEST(IntegerList, Operations) {
  TIntegerList list;
  for (int v : {5, -2, 9}) list.Add(v);
  list.Insert(0, 1);  // 1 5 -2 9
  list.Move(0, 3);    // 5 -2 9 1
  EXPECT_EQ(list.First(), 5);
  EXPECT_EQ(list.Last(), 1);
  EXPECT_EQ(list.IndexOf(9), 2);
  EXPECT_EQ(list.IndexOf(100), -1);
  // A value that is absent gives 0, the same result as extracting a real 0, so 0 alone does not
  // tell the two apart. Remove returns the index where the value was found instead.
  EXPECT_EQ(list.Extract(100), 0);
  EXPECT_EQ(list.Extract(-2), -2);
  EXPECT_EQ(list.Remove(9), 1);
  list.Put(1, -8);
  list.SortDefault();
  EXPECT_EQ(list.Get(0), -8);
  EXPECT_EQ(list.Get(1), 5);
  EXPECT_EQ(ListErrorText([&] { list.Get(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ListErrorText([&] { list.Move(0, 5); }), "List index out of bounds (5)");
}

TEST(Int64List, GrowsByFourSixteenThenAQuarter) {
  TInt64List list;
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    list.Add(i);
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // Steps are 4 up to 12, then 16 up to 76, then a quarter rounded down: 76 + 19 = 95 and 95 + 23
  // = 118. At 100 of 118 there is room, so Expand only has to return the list itself.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  EXPECT_EQ(&list.Expand(), &list);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(Int64List, EditingOperations) {
  const auto listOwner = Make({10, 20, 30});
  TInt64List& list = *listOwner;
  list.Insert(3, 40);  // at the end is allowed
  list.Insert(0, 0);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{0, 10, 20, 30, 40}));
  list.Exchange(0, 4);
  // Exchange leaves 40,10,20,30,0; Move then takes the 0 out of index 4 and puts it in at index 1,
  // shifting 10, 20 and 30 up by one.
  list.Move(4, 1);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{40, 0, 10, 20, 30}));
  list.Put(2, INT64_MIN);
  EXPECT_EQ(list.IndexOf(INT64_MIN), 2);
  EXPECT_EQ(list.IndexOf(40, 1), -1);  // only at or after the start index
  EXPECT_EQ(list.Remove(0), 1);
  EXPECT_EQ(list.Remove(0), -1);
  // The values are compared rather than subtracted, because a difference involving INT64_MIN can
  // overflow and give the wrong sign.
  list.Sort([](int64_t a, int64_t b) { return a < b ? 1 : a > b ? -1 : 0; });  // descending
  EXPECT_EQ(Values(list), (std::vector<int64_t>{40, 30, 20, INT64_MIN}));
  EXPECT_EQ(list.First(), 40);
  EXPECT_EQ(list.Last(), INT64_MIN);
}

TEST(Int64List, ExtractAndPack) {
  const auto listOwner = Make({1, 2, 3});
  TInt64List& list = *listOwner;
  EXPECT_EQ(list.Extract(9), 0);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(list.Extract(2), 2);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 3}));

  const auto zerosOwner = Make({0, 3, 0});

  TInt64List& zeros = *zerosOwner;
  // Pack drops the zeros and closes the gaps, so it suits only lists where 0 means an empty slot.
  zeros.Pack();
  EXPECT_EQ(Values(zeros), (std::vector<int64_t>{3}));
}

TEST(Int64List, CountAndCapacity) {
  const auto listOwner = Make({7, 8, 9});
  TInt64List& list = *listOwner;
  // Growing fills the new places with 0 and shrinking cuts off the tail. The capacity may then go
  // down to the count, but not below it.
  list.SetCount(5);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{7, 8, 9, 0, 0}));
  list.SetCount(1);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{7}));
  list.SetCapacity(1);
  EXPECT_EQ(list.Capacity(), 1);
}

TEST(Int64List, ErrorTexts) {
  const auto listOwner = Make({1, 2});
  TInt64List& list = *listOwner;
  // The rows run in order on one list of two values, so each relies on the earlier failures having
  // left it unchanged. A capacity below the count is also reported as "too high", and 134217728,
  // which is 2^27, is refused both as count and as capacity.
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { list.Get(2); }, "List index out of bounds (2)"},
      {[&] { list.Put(-1, 0); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(5); }, "List index out of bounds (5)"},
      {[&] { list.Insert(3, 0); }, "List index out of bounds (3)"},
      {[&] { list.Exchange(0, 2); }, "List index out of bounds (2)"},
      {[&] { TInt64List().First(); }, "List index out of bounds (0)"},
      {[&] { list.SetCount(-1); }, "List count too high (-1)"},
      {[&] { list.SetCount(134217728); }, "List count too high (134217728)"},
      {[&] { list.SetCapacity(1); }, "List capacity too high (1)"},
      {[&] { list.SetCapacity(134217728); }, "List capacity too high (134217728)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListErrorText(c.call), c.text);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2}));  // failures change nothing
}

TEST(Int64List, AssignOperators) {
  using Op = TListAssignOp;
  const auto sourceOwner = Make({3, 4, 4, 5});
  const TInt64List& source = *sourceOwner;
  // The target is 1,2,3 and the source 3,4,4,5. laXor keeps 1 and 2, then appends the source
  // values the target lacks, repeats included, giving 1,2,4,4,5. laOr adds 4 once because the
  // second 4 is already there.
  struct Case {
    Op op;
    std::vector<int64_t> result;
  } cases[] = {
      {Op::laCopy, {3, 4, 4, 5}},    {Op::laAnd, {3}},
      {Op::laOr, {1, 2, 3, 4, 5}},  // a repeated source value is added once
      {Op::laXor, {1, 2, 4, 4, 5}},  {Op::laSrcUnique, {1, 2}},
      {Op::laDestUnique, {5, 4, 4}},  // from the source's last value to its first
  };
  for (const auto& c : cases) {
    const auto listOwner = Make({1, 2, 3});
    TInt64List& list = *listOwner;
    list.Assign(source, c.op);
    EXPECT_EQ(Values(list), c.result) << static_cast<int>(c.op);

    // With a second list the first is copied in, then combined with the second.
    const auto otherOwner = Make({99});
    TInt64List& other = *otherOwner;
    other.Assign(*Make({1, 2, 3}), c.op, &source);
    EXPECT_EQ(Values(other), c.result) << "with ListB " << static_cast<int>(c.op);
  }
}

TEST(Int64List, AssignCopyTakesCapacityAndSelfCopyKeepsTheList) {
  const auto sourceOwner = Make({1, 2, 3, 4, 5});
  TInt64List& source = *sourceOwner;
  TInt64List list;
  list.Assign(source);
  // Five Adds leave the source at capacity 8, and the copy takes that figure rather than its count
  // of 5.
  EXPECT_EQ(list.Capacity(), source.Capacity());
  // Emptying the target before reading the source would lose the values here, since both are the
  // same list.
  list.Assign(list);
  EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}
