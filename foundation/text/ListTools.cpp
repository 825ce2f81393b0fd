/*
 * Implements index-checked containers: a list of key/object items held through unique pointers,
 * and two integer lists, one plain and one that manages its own capacity. Bad indexes and missing
 * keys end in one helper that raises EListError before the list is changed. The object list may
 * hold null items and repeated keys, so its searches by key or value test for null and settle
 * whether the first or the last match counts. In the 64-bit list the vector's size is the capacity
 * and a separate count marks the used part, so Add, Insert and SetCount enlarge the vector before
 * they write.
 */
#include "foundation/text/ListTools.h"

#include <algorithm>

namespace {

const QString IndexError = QStringLiteral("List index out of bounds (%d)");

// Puts the number into the message's %d and throws. Being [[noreturn]], it lets callers use the
// index right after their range check without an else branch.
[[noreturn]] void ListError(const QString& msg, int64_t data) {
  QString text = msg;
  text.replace(QStringLiteral("%d"), QString::number(data));
  throw EListError(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TIntKeyObjectItem

TIntKeyObjectItem::TIntKeyObjectItem(int32_t AKey, bool AOwnObject, TObject* AValue)
    : FKey(AKey), FValue(AValue), FOwnObject(AOwnObject) {}

TIntKeyObjectItem::~TIntKeyObjectItem() {
  if (FOwnObject) delete FValue;
}

std::unique_ptr<TIntKeyObjectItem> TIntKeyObjectItem::Clone() const {
  return std::make_unique<TIntKeyObjectItem>(FKey, false, FValue);
}

void TIntKeyObjectItem::SetValue(TObject* Value) {
  // Without this test, setting an owned value to itself would free the object and keep a dangling
  // pointer to it.
  if (Value == FValue) return;
  if (FOwnObject) delete FValue;
  FValue = Value;
}

TObject* TIntKeyObjectItem::ExtractValueAndFree(TIntKeyObjectItem* item) {
  if (!item) return nullptr;
  // Ownership is given up first: the destructor run by the delete below would otherwise free the
  // value about to be returned.
  item->FOwnObject = false;
  TObject* value = item->FValue;
  delete item;
  return value;
}

// ---------------------------------------------------------------------------
// TIntKeyObjectList

TIntKeyObjectList::~TIntKeyObjectList() {
  Clear();
}

// A null pointer is accepted and fills a slot, which the searches by key and value pass over.
int TIntKeyObjectList::Add(std::unique_ptr<TIntKeyObjectItem> Item) {
  FItems.push_back(std::move(Item));
  return Count() - 1;
}

int TIntKeyObjectList::Add(int32_t Key, TObject* Object) {
  return Add(std::make_unique<TIntKeyObjectItem>(Key, FOwnObjects, Object));
}

void TIntKeyObjectList::Insert(int Index, std::unique_ptr<TIntKeyObjectItem> Item) {
  if (Index < 0 || Index > Count()) ListError(IndexError, Index);
  FItems.insert(FItems.begin() + Index, std::move(Item));
}

void TIntKeyObjectList::SetItem(int Index, std::unique_ptr<TIntKeyObjectItem> Item) {
  if (Index < 0 || Index >= Count()) ListError(IndexError, Index);
  if (FItems[Index] == Item) return;
  FItems[Index] = std::move(Item);
}

// The list stays the owner, so the pointer is good until the item is deleted or replaced. It is
// null for an empty slot; GetKey, SetKey and GetValueByIndex need a filled one.
TIntKeyObjectItem* TIntKeyObjectList::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) ListError(IndexError, Index);
  return FItems[Index].get();
}

int TIntKeyObjectList::Remove(TIntKeyObjectItem* Item) {
  const int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

std::unique_ptr<TIntKeyObjectItem> TIntKeyObjectList::Extract(TIntKeyObjectItem* Item) {
  const int index = IndexOf(Item);
  if (index < 0) return nullptr;
  // The move leaves a null slot behind, so the erase frees nothing and the caller becomes the
  // owner.
  std::unique_ptr<TIntKeyObjectItem> item = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  return item;
}

int TIntKeyObjectList::IndexOf(const TIntKeyObjectItem* Item) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].get() == Item) return i;
  return -1;
}

void TIntKeyObjectList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) ListError(IndexError, Index);
  // Out of the list before it is freed, so a value's destructor sees a consistent list.
  std::unique_ptr<TIntKeyObjectItem> item = std::move(FItems[Index]);
  FItems.erase(FItems.begin() + Index);
}

// Reads the size again on every turn, so entries added or removed by a value's destructor are
// taken into account. Working from the end also spares shifting the others.
void TIntKeyObjectList::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
}

// Searches from the end, so of several equal keys the one placed last answers GetValue and
// SetValue.
int TIntKeyObjectList::LastIndexOfKey(int32_t Key) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (FItems[i] && FItems[i]->FKey == Key) return i;
  return -1;
}

TObject* TIntKeyObjectList::GetValue(int32_t Key) const {
  const int index = LastIndexOfKey(Key);
  if (index < 0) ListError(QStringLiteral("Key id %d is not found"), Key);
  return FItems[index]->FValue;
}

void TIntKeyObjectList::SetValue(int32_t Key, TObject* Object) {
  const int index = LastIndexOfKey(Key);
  if (index < 0) ListError(QStringLiteral("Key id %d is not found"), Key);
  // The item's own FOwnObject decides whether the old value is freed; the list's FOwnObjects plays
  // no part here.
  FItems[index]->SetValue(Object);
}

int TIntKeyObjectList::IndexOfKey(int32_t Key, int AFromIdx) const {
  for (int i = std::max(AFromIdx, 0); i < Count(); ++i)
    if (FItems[i] && FItems[i]->FKey == Key) return i;
  return -1;
}

int TIntKeyObjectList::IndexOfValue(const TObject* Object) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (FItems[i] && FItems[i]->FValue == Object) return i;
  return -1;
}

int TIntKeyObjectList::IdCount(int32_t Key) const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                        [Key](const auto& item) { return item && item->FKey == Key; }));
}

// Takes the first match while GetValue reads the last. With keys 5, 7, 5 this deletes index 0, and
// GetValue(5) still answers from the other 5, now at index 1.
void TIntKeyObjectList::RemoveByKey(int32_t Key) {
  const int index = IndexOfKey(Key, 0);
  if (index >= 0) Delete(index);
}

// std::sort needs a strict order, so two null items must not come before each other; !a && b is
// false for them.
void TIntKeyObjectList::SortDefault() {
  std::sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
    // Null items sort first, as a key below every other.
    if (!a || !b) return !a && b;
    return a->FKey < b->FKey;
  });
}

// ---------------------------------------------------------------------------
// TIntegerList

void TIntegerList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) ListError(IndexError, Index);
}

int TIntegerList::Add(int32_t Value) {
  FList.push_back(Value);
  return Count() - 1;
}

void TIntegerList::Insert(int Index, int32_t Value) {
  if (Index < 0 || Index > Count()) ListError(IndexError, Index);
  FList.insert(FList.begin() + Index, Value);
}

void TIntegerList::Put(int Index, int32_t Value) {
  CheckIndex(Index);
  FList[Index] = Value;
}

int32_t TIntegerList::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index];
}

// NewIndex is the place the value ends up in: moving 0 to 2 in 10, 20, 30, 40 gives 20, 30, 10,
// 40. Both indexes are checked before the Delete, so a bad one raises with the list unchanged;
// equal indexes return unchecked.
void TIntegerList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(NewIndex);
  const int32_t value = Get(CurIndex);
  Delete(CurIndex);
  Insert(NewIndex, value);
}

void TIntegerList::Delete(int Index) {
  CheckIndex(Index);
  FList.erase(FList.begin() + Index);
}

int TIntegerList::IndexOf(int32_t Value) const {
  const auto it = std::find(FList.begin(), FList.end(), Value);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

int TIntegerList::Remove(int32_t Value) {
  const int index = IndexOf(Value);
  if (index >= 0) Delete(index);
  return index;
}

// A result of 0 can mean a removed 0 or no match; Remove's index tells the two apart.
int32_t TIntegerList::Extract(int32_t Value) {
  return Remove(Value) >= 0 ? Value : 0;
}

void TIntegerList::SortDefault() {
  std::sort(FList.begin(), FList.end());
}

// ---------------------------------------------------------------------------
// TInt64List

void TInt64List::Error(const QString& Msg, int64_t Data) {
  ListError(Msg, Data);
}

void TInt64List::CheckIndex(int Index) const {
  if (Index < 0 || Index >= FCount) Error(IndexError, Index);
}

// Steps are 4, then 16, then a quarter of the capacity: from empty the capacities run 4, 8, 12,
// 28, 44, 60, 76, 95.
void TInt64List::Grow() {
  int delta = 4;
  if (FCapacity > 64)
    delta = FCapacity / 4;
  else if (FCapacity > 8)
    delta = 16;
  SetCapacity(FCapacity + delta);
}

int TInt64List::Add(int64_t Value) {
  if (FCount == FCapacity) Grow();
  // The vector already has FCapacity elements, so the value is assigned to a spare slot; push_back
  // would break the rule that size equals capacity.
  FList[FCount] = Value;
  return FCount++;
}

void TInt64List::Insert(int Index, int64_t Value) {
  if (Index < 0 || Index > FCount) Error(IndexError, Index);
  if (FCount == FCapacity) Grow();
  // Moves from the back because the ranges overlap; going forward would overwrite entries not yet
  // moved.
  std::move_backward(FList.begin() + Index, FList.begin() + FCount, FList.begin() + FCount + 1);
  FList[Index] = Value;
  ++FCount;
}

void TInt64List::Delete(int Index) {
  CheckIndex(Index);
  // Closes the gap but keeps the vector's size. The slot freed at the end still holds an old
  // value, which is why SetCount fills new entries with zeros.
  std::move(FList.begin() + Index + 1, FList.begin() + FCount, FList.begin() + Index);
  --FCount;
}

int64_t TInt64List::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index];
}

void TInt64List::Put(int Index, int64_t Value) {
  CheckIndex(Index);
  FList[Index] = Value;
}

void TInt64List::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

void TInt64List::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(NewIndex);
  const int64_t value = Get(CurIndex);
  Delete(CurIndex);
  Insert(NewIndex, value);
}

int TInt64List::IndexOf(int64_t Value, int AFromIdx) const {
  for (int i = std::max(AFromIdx, 0); i < FCount; ++i)
    if (FList[i] == Value) return i;
  return -1;
}

int TInt64List::Remove(int64_t Value) {
  const int index = IndexOf(Value);
  if (index >= 0) Delete(index);
  return index;
}

int64_t TInt64List::Extract(int64_t Value) {
  const int index = IndexOf(Value);
  if (index < 0) return 0;
  const int64_t result = FList[index];
  Delete(index);
  return result;
}

// Runs from the end, so a Delete shifts only entries already examined and none is skipped.
void TInt64List::Pack() {
  for (int i = FCount - 1; i >= 0; --i)
    if (FList[i] == 0) Delete(i);
}

void TInt64List::Clear() {
  // The count has to drop first, since SetCapacity refuses a capacity below FCount.
  SetCount(0);
  SetCapacity(0);
}

// Growing appends zeros; shrinking drops entries from the end and keeps the capacity.
void TInt64List::SetCount(int NewCount) {
  if (NewCount < 0 || NewCount > MaxListSize) Error(QStringLiteral("List count too high (%d)"), NewCount);
  if (NewCount > FCapacity) SetCapacity(NewCount);
  if (NewCount > FCount)
    std::fill(FList.begin() + FCount, FList.begin() + NewCount, 0);
  else
    for (int i = FCount - 1; i >= NewCount; --i) Delete(i);
  FCount = NewCount;
}

// Refuses to cut off entries in use. Resizing the vector along with FCapacity is what lets Add and
// Insert write to spare slots.
void TInt64List::SetCapacity(int NewCapacity) {
  if (NewCapacity < FCount || NewCapacity > MaxListSize)
    Error(QStringLiteral("List capacity too high (%d)"), NewCapacity);
  if (NewCapacity == FCapacity) return;
  FList.resize(static_cast<size_t>(NewCapacity));
  FList.shrink_to_fit();
  FCapacity = NewCapacity;
}

TInt64List& TInt64List::Expand() {
  if (FCount == FCapacity) Grow();
  return *this;
}

// Compare answers negative, zero or positive and must order consistently, as std::sort requires.
// Spare slots beyond FCount stay out of the sort.
void TInt64List::Sort(const TCompare& Compare) {
  std::sort(FList.begin(), FList.begin() + FCount,
            [&Compare](int64_t a, int64_t b) { return Compare(a, b) < 0; });
}

// With this list 1, 2 and source 2, 3, laAnd leaves 2, laOr 1, 2, 3, laXor 1, 3, laSrcUnique 1 and
// laDestUnique 3.
void TInt64List::Assign(const TInt64List& Source, TListAssignOp Operator, const TInt64List* ListB) {
  const TInt64List* source = &Source;
  if (ListB) {
    Assign(Source);
    source = ListB;
  }
  // Copying a list onto itself changes nothing; done naively it would empty the list.
  if (source == this && Operator == TListAssignOp::laCopy) return;

  auto inSource = [source](int64_t value) { return source->IndexOf(value) >= 0; };
  switch (Operator) {
    case TListAssignOp::laCopy: {
      Clear();
      SetCapacity(source->FCapacity);
      for (int i = 0; i < source->FCount; ++i) Add(source->FList[i]);
      break;
    }
    case TListAssignOp::laAnd:
      for (int i = FCount - 1; i >= 0; --i)
        if (!inSource(FList[i])) Delete(i);
      break;
    // The search sees values added in this loop, so a value repeated in the source is added once.
    case TListAssignOp::laOr:
      for (int i = 0; i < source->FCount; ++i)
        if (IndexOf(source->FList[i]) < 0) Add(source->FList[i]);
      break;
    case TListAssignOp::laXor: {
      // Collected before the deletions; afterwards the shared values would be gone from this list
      // and look missing.
      std::vector<int64_t> missing;
      for (int i = 0; i < source->FCount; ++i)
        if (IndexOf(source->FList[i]) < 0) missing.push_back(source->FList[i]);
      for (int i = FCount - 1; i >= 0; --i)
        if (inSource(FList[i])) Delete(i);
      for (int64_t value : missing) Add(value);
      break;
    }
    case TListAssignOp::laSrcUnique:
      for (int i = FCount - 1; i >= 0; --i)
        if (inSource(FList[i])) Delete(i);
      break;
    case TListAssignOp::laDestUnique: {
      // Gathered before Clear, which would make every source value look missing. The walk starts
      // at the source's end, so the result is reversed: source 1, 2, 3 against a list holding 2
      // gives 3, 1.
      std::vector<int64_t> missing;
      for (int i = source->FCount - 1; i >= 0; --i)
        if (IndexOf(source->FList[i]) < 0) missing.push_back(source->FList[i]);
      Clear();
      for (int64_t value : missing) Add(value);
      break;
    }
  }
}
