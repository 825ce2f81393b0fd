#include "foundation/text/HashedStringList.h"

#include "foundation/rtl/Exceptions.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TUTF8RTHashedStringList

TUTF8RTHashedStringList::TUTF8RTHashedStringList(bool ownObjects) : TStringList(ownObjects) {
  FHashCaseSensitive = CaseSensitive();
  FHashSeparator = NameValueSeparator();
}

TUTF8RTHashedStringList::~TUTF8RTHashedStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  Clear();
}

qint64 TUTF8RTHashedStringList::MakeHash(QStringView s) {
  const qsizetype n = s.size();
  const int m = static_cast<int>(n % 23) + 1;
  const QChar* text = s.constData();
  qint64 h = 0;
  // The shift is the position modulo m, kept as a counter: a division per character
  // cost most of the hashing of a job's list of paths.
  int shift = 1 % m;
  for (qsizetype i = 1; i <= n; ++i) {
    const quint32 code = text[i - 1].unicode();
    const quint32 t = (code << shift) ^ static_cast<quint32>(i);
    h += static_cast<qint32>(t);
    if (++shift == m) shift = 0;
  }
  return h;
}

qint64 TUTF8RTHashedStringList::ValueHashOf(const QString& s) const {
  return MakeHash(CaseSensitive() ? s : s.toUpper());
}

QString TUTF8RTHashedStringList::NameOf(const QString& s) const {
  const qsizetype p = s.indexOf(NameValueSeparator());
  return p >= 0 ? s.left(p) : QString();
}

qint64 TUTF8RTHashedStringList::NameHashOf(const QString& s) const {
  const qsizetype p = s.indexOf(NameValueSeparator());
  if (p < 0) return 0;
  // Every insert hashes its item's name: it is read in place unless it needs upper case.
  return CaseSensitive() ? MakeHash(QStringView(s).left(p)) : MakeHash(s.left(p).toUpper());
}

TUTF8RTHashedStringList::TItemHashes TUTF8RTHashedStringList::HashesOf(const QString& s) const {
  return {ValueHashOf(s), NameHashOf(s), CaseSensitive(), NameValueSeparator()};
}

int TUTF8RTHashedStringList::AddHashed(const QString& s, const TItemHashes& hashes) {
  // Taken (and forgotten) by the insert; a sorted list that keeps no duplicate inserts nothing.
  FGivenHashes = &hashes;
  try {
    const int index = Add(s);
    FGivenHashes = nullptr;
    return index;
  } catch (...) {
    FGivenHashes = nullptr;
    throw;
  }
}

void TUTF8RTHashedStringList::InvalidateHashes() const {
  FValueHashValid = false;
  FNameHashValid = false;
}

void TUTF8RTHashedStringList::SyncHashBasis() const {
  if (FHashCaseSensitive != CaseSensitive() || FHashSeparator != NameValueSeparator()) {
    FHashCaseSensitive = CaseSensitive();
    FHashSeparator = NameValueSeparator();
    InvalidateHashes();
  }
}

void TUTF8RTHashedStringList::EnsureValueHash() const {
  SyncHashBasis();
  if (FValueHashValid) return;
  FValueHash.clear();
  FValueHash.reserve(std::max(Capacity(), Count()));
  for (const auto& item : FList) FValueHash.append(ValueHashOf(item.FString));
  FValueHashValid = true;
}

void TUTF8RTHashedStringList::EnsureNameHash() const {
  SyncHashBasis();
  if (FNameHashValid) return;
  FNameHash.clear();
  FNameHash.reserve(std::max(Capacity(), Count()));
  for (const auto& item : FList) FNameHash.append(NameHashOf(item.FString));
  FNameHashValid = true;
}

void TUTF8RTHashedStringList::CheckCounts() const {
  if (FNameHash.size() != Count() || FValueHash.size() != Count()) {
    AssertionFailed(QStringLiteral("Names: %1, Values: %2, Items: %3")
                        .arg(FNameHash.size())
                        .arg(FValueHash.size())
                        .arg(Count()));
  }
}

void TUTF8RTHashedStringList::RehashAt(int index) {
  SyncHashBasis();
  const QString& s = FList.at(index).FString;
  if (FValueHashValid) FValueHash[index] = ValueHashOf(s);
  if (FNameHashValid) FNameHash[index] = NameHashOf(s);
}

// Runs one change of the items inside an update bracket, so change handlers only
// ever see the items and both hash lists in step.
template <typename F>
void TUTF8RTHashedStringList::Change(F&& f) {
  BeginUpdate();
  try {
    CheckCounts();
    f();
    CheckCounts();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TUTF8RTHashedStringList::Changed() {
  if (FHashRebuildNeeded) {
    FHashRebuildNeeded = false;
    InvalidateHashes();
  }
  TStringList::Changed();
}

void TUTF8RTHashedStringList::InsertItem(int index, const QString& s, TObject* object) {
  // Taken before anything else runs: they are this item's alone.
  const TItemHashes* given = FGivenHashes;
  FGivenHashes = nullptr;
  Change([&] {
    TStringList::InsertItem(index, s, object);
    SyncHashBasis();
    if (given && (given->CaseSensitive != FHashCaseSensitive || given->Separator != FHashSeparator))
      given = nullptr;
    // A valid list takes the new position; an invalid one is rebuilt whole, which
    // also brings its count back in step.
    if (FValueHashValid)
      FValueHash.insert(index, given ? given->Value : ValueHashOf(s));
    else
      EnsureValueHash();
    if (FNameHashValid)
      FNameHash.insert(index, given ? given->Name : NameHashOf(s));
    else
      EnsureNameHash();
  });
}

void TUTF8RTHashedStringList::Delete(int index) {
  CheckIndex(index);
  Change([&] {
    TStringList::Delete(index);
    SyncHashBasis();
    if (FValueHashValid)
      FValueHash.removeAt(index);
    else
      EnsureValueHash();
    if (FNameHashValid)
      FNameHash.removeAt(index);
    else
      EnsureNameHash();
  });
}

void TUTF8RTHashedStringList::Put(int index, const QString& s) {
  CheckIndex(index);
  Change([&] {
    TStringList::Put(index, s);
    RehashAt(index);
  });
}

void TUTF8RTHashedStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  // The string stays, and with it both of its hashes.
  Change([&] { TStringList::PutObject(index, object); });
}

void TUTF8RTHashedStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Change([&] {
    TStringList::Exchange(index1, index2);
    RehashAt(index1);
    RehashAt(index2);
  });
}

void TUTF8RTHashedStringList::Clear() {
  BeginUpdate();
  try {
    TStringList::Clear();
  } catch (...) {
    FValueHash.clear();
    FNameHash.clear();
    EndUpdate();
    throw;
  }
  FValueHash.clear();
  FNameHash.clear();
  SyncHashBasis();
  FValueHashValid = true;
  FNameHashValid = true;
  EndUpdate();
}

void TUTF8RTHashedStringList::SetCapacity(int capacity) {
  TStringList::SetCapacity(capacity);
  FValueHash.reserve(std::max<qsizetype>(capacity, FValueHash.size()));
  FNameHash.reserve(std::max<qsizetype>(capacity, FNameHash.size()));
}

void TUTF8RTHashedStringList::EnsureCapacity() {
  if (Count() >= Capacity()) SetCapacity(2 * Count() + 1);
}

void TUTF8RTHashedStringList::CustomSort(const TStringListSortCompare& compare) {
  // The sort moves items without the per-position maintenance. Invalidate before it,
  // so a lookup from a comparison or change handler rebuilds from the items as they
  // are, and again at its end.
  InvalidateHashes();
  FHashRebuildNeeded = true;
  TStringList::CustomSort(compare);
  FHashRebuildNeeded = false;
  InvalidateHashes();
}

int TUTF8RTHashedStringList::IndexOf(const QString& s) const {
  EnsureValueHash();
  const int n = Count();
  if (CaseSensitive()) {
    const qint64 h = MakeHash(s);
    for (int k = 0; k < n; ++k)
      if (FValueHash.at(k) == h && FList.at(k).FString == s) return k;
    return -1;
  }
  const QString u = s.toUpper();
  const qint64 h = MakeHash(u);
  for (int k = 0; k < n; ++k) {
    if (FValueHash.at(k) != h) continue;
    if (FList.at(k).FString.toUpper() == u) {
      ++FSuccessCount;
      return k;
    }
    ++FFailCount;
  }
  return -1;
}

int TUTF8RTHashedStringList::IndexOfName(const QString& name) const {
  EnsureNameHash();
  const int n = Count();
  const bool cs = CaseSensitive();
  const QString key = cs ? name : name.toUpper();
  const qint64 h = MakeHash(key);
  for (int k = 0; k < n; ++k) {
    if (FNameHash.at(k) != h) continue;
    const QString itemName = NameOf(FList.at(k).FString);
    if ((cs ? itemName : itemName.toUpper()) == key) {
      if (!cs) ++FSuccessCount;
      return k;
    }
    if (!cs) ++FFailCount;
  }
  return -1;
}

bool TUTF8RTHashedStringList::Find(const QString& s, int& index) const {
  if (Sorted()) return TStringList::Find(s, index);
  // A hash hit alone is not a match: the hash collides easily, so the text decides.
  const int k = IndexOf(s);
  if (k < 0) return false;
  index = k;
  return true;
}

// ---------------------------------------------------------------------------
// TUTF8NamedInterfaceList

namespace {
// The object slot of an entry: it holds the list's counted reference.
struct TInterfaceSlot final : TObject {
  explicit TInterfaceSlot(IInterfacePtr intf) : FInterface(std::move(intf)) {}
  IInterfacePtr FInterface;
};

IInterface* SlotPointer(TObject* object) {
  auto* slot = static_cast<TInterfaceSlot*>(object);
  return slot ? slot->FInterface.get() : nullptr;
}
}  // namespace

TUTF8NamedInterfaceList::TUTF8NamedInterfaceList()
    : FItems(std::make_unique<TUTF8RTHashedStringList>(false)) {}

TUTF8NamedInterfaceList::~TUTF8NamedInterfaceList() {
  // Clear is virtual; from here it is always this class's own.
  TUTF8NamedInterfaceList::Clear();
}

int TUTF8NamedInterfaceList::Add(const QString& name, const IInterfacePtr& intf) {
  std::unique_ptr<TInterfaceSlot> slot;
  if (intf) slot = std::make_unique<TInterfaceSlot>(intf);
  const int index = FItems->AddObject(name, slot.get());
  slot.release();
  return index;
}

void TUTF8NamedInterfaceList::AddStrings(const TUTF8NamedInterfaceList& other) {
  // Read the count once, so adding a list to itself ends.
  const int n = other.GetCount();
  for (int i = 0; i < n; ++i) Add(other.GetItem(i), other.GetInterface(i));
}

void TUTF8NamedInterfaceList::Insert(int index, const QString& name, const IInterfacePtr& intf) {
  FItems->Insert(index, name);
  SetInterface(index, intf);
}

void TUTF8NamedInterfaceList::Clear() {
  for (int i = GetCount() - 1; i >= 0; --i) Delete(i);
}

void TUTF8NamedInterfaceList::Delete(int index) {
  SetInterface(index, nullptr);
  FItems->Delete(index);
}

void TUTF8NamedInterfaceList::Remove(const IInterfacePtr& intf) {
  const int index = IndexOfInterface(intf);
  if (index >= 0) Delete(index);
}

IInterfacePtr TUTF8NamedInterfaceList::Extract(int index) {
  IInterfacePtr result = GetInterface(index);
  SetInterface(index, nullptr);
  return result;
}

void TUTF8NamedInterfaceList::Exchange(int index1, int index2) {
  FItems->Exchange(index1, index2);
}

int TUTF8NamedInterfaceList::IndexOf(const QString& name) const {
  return FItems->IndexOf(name);
}

int TUTF8NamedInterfaceList::IndexOfName(const QString& name) const {
  return FItems->IndexOfName(name);
}

int TUTF8NamedInterfaceList::IndexOfInterface(const IInterfacePtr& intf) const {
  for (int i = 0; i < GetCount(); ++i)
    if (SlotPointer(FItems->GetObject(i)) == intf.get()) return i;
  return -1;
}

QString TUTF8NamedInterfaceList::GetItem(int index) const {
  return FItems->Get(index);
}

void TUTF8NamedInterfaceList::SetItem(int index, const QString& name) {
  FItems->Put(index, name);
}

IInterfacePtr TUTF8NamedInterfaceList::GetInterface(int index) const {
  auto* slot = static_cast<TInterfaceSlot*>(FItems->GetObject(index));
  return slot ? slot->FInterface : nullptr;
}

void TUTF8NamedInterfaceList::SetInterface(int index, const IInterfacePtr& intf) {
  // The slot is emptied before the old reference goes, so a failure leaves no
  // dangling slot behind.
  TObject* old = FItems->GetObject(index);
  FItems->PutObject(index, nullptr);
  delete old;
  if (!intf) return;
  auto slot = std::make_unique<TInterfaceSlot>(intf);
  FItems->PutObject(index, slot.get());
  slot.release();
}

void TUTF8NamedInterfaceList::Sort() {
  const bool cs = FItems->CaseSensitive();
  FItems->CustomSort([cs](TStringList& list, int a, int b) {
    const QString s1 = list.Get(a);
    const QString s2 = list.Get(b);
    return cs ? QString::localeAwareCompare(s1, s2) : QString::localeAwareCompare(s1.toUpper(), s2.toUpper());
  });
}
