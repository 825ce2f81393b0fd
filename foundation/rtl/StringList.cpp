/*
 * Keeps an ordered run of texts, each with an object pointer, and builds searching, sorting,
 * name-value access and text conversion on top of it. Additions and insertions end in InsertItem.
 * Edits of items are bracketed by Changing and Changed, which stay silent while an update is open;
 * bulk operations open one and close it on the error path too, so listeners get one pair of
 * notices. In a sorted list AddObject asks Find for the place, so the stored order must agree with
 * CompareStrings. The parsers clear the list and rebuild it through Add, and loading and saving
 * files go through the text form.
 */
#include "foundation/rtl/StringList.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QStringDecoder>

TStringList::~TStringList() {
  // Dropping the handlers first keeps the teardown from notifying anyone.
  OnChange = nullptr;
  OnChanging = nullptr;
  if (FOwnsObjects) {
    for (auto& item : FList) delete item.FObject;
  }
}

void TStringList::Error(const QString& format, int index) const {
  throw EStringListError(QString(format).replace(QStringLiteral("%d"), QString::number(index)));
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(QStringLiteral("List index out of bounds (%d)"), index);
}

void TStringList::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(*this);
}

void TStringList::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(*this);
}

void TStringList::BeginUpdate() {
  // Changing must run before the count rises, because it is silent once the count is above zero.
  // Nested calls only count.
  if (FUpdateCount == 0) Changing();
  ++FUpdateCount;
}

void TStringList::EndUpdate() {
  // Only the outermost call notifies; a call with no update open does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

QString TStringList::Get(int index) const {
  CheckIndex(index);
  return FList.at(index).FString;
}

QString TStringList::First() const { return Get(0); }
QString TStringList::Last() const { return Get(Count() - 1); }

void TStringList::Put(int index, const QString& s) {
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
  CheckIndex(index);
  Changing();
  FList[index].FString = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FList.at(index).FObject;
}

// The previous object is overwritten, not freed, even when the list owns its objects;
// ClearListObjects depends on this.
void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  FList[index].FObject = object;
  Changed();
}

int TStringList::Add(const QString& s) { return AddObject(s, nullptr); }

// The duplicate policy applies to sorted lists only; an unsorted list appends. With dupIgnore the
// index of the existing item is returned and the passed object is not stored.
int TStringList::AddObject(const QString& s, TObject* object) {
  int index;
  if (!FSorted) {
    index = Count();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EStringListError(QStringLiteral("String list does not allow duplicates"));
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  BeginUpdate();
  try {
    for (int i = 0; i < other.Count(); ++i) AddObject(other.Get(i), other.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::AddStrings(const QStringList& other) {
  BeginUpdate();
  try {
    for (const QString& s : other) Add(s);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::InsertObject(int index, const QString& s, TObject* object) {
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
  if (index < 0 || index > Count()) Error(QStringLiteral("List index out of bounds (%d)"), index);
  InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const QString& s, TObject* object) {
  Changing();
  // FCapacity is a count of its own beside the vector's allocation. Growing one item at a time
  // from empty, it goes 0, 4, 8, 12, 28, 44, 60, 76, 95.
  if (Count() == FCapacity) {
    FCapacity += FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
  }
  FList.insert(index, TStringItem{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  // The object is remembered and freed after its item is gone, so its destructor cannot find it in
  // the list.
  TObject* object = FList.at(index).FObject;
  FList.removeAt(index);
  if (FOwnsObjects) delete object;
  Changed();
}

void TStringList::Clear() {
  if (FList.isEmpty()) return;
  Changing();
  if (FOwnsObjects) {
    // Objects go from the last item to the first, after the items are gone, so a
    // destructor that looks at the list sees it empty.
    QVector<TStringItem> old;
    old.swap(FList);
    for (int i = old.size() - 1; i >= 0; --i) delete old[i].FObject;
  } else {
    FList.clear();
  }
  FCapacity = 0;
  Changed();
}

void TStringList::ExchangeItems(int index1, int index2) { std::swap(FList[index1], FList[index2]); }

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  ExchangeItems(index1, index2);
  Changed();
}

// newIndex is the item's final position, counted after the removal: in a, b, c, d, Move(0, 2)
// leaves b, c, then inserts a at 2, giving b, c, a, d. The last index is therefore valid too, as
// an append.
void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  BeginUpdate();
  try {
    QString s = Get(curIndex);
    TObject* object = GetObject(curIndex);
    // Detach the object so an owning list does not free it in transit.
    FList[curIndex].FObject = nullptr;
    Delete(curIndex);
    InsertObject(newIndex, s, object);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Copies the items and the text-format settings, but not the sorting, duplicate policy, case or
// ownership, so the items are added under this list's own rules. Object pointers are shared with
// the source, not cloned. Without the self check, Clear would empty the source.
void TStringList::Assign(const TStringList& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    FNameValueSeparator = source.FNameValueSeparator;
    FDelimiter = source.FDelimiter;
    FQuoteChar = source.FQuoteChar;
    FStrictDelimiter = source.FStrictDelimiter;
    FLineBreak = source.FLineBreak;
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Texts are compared exactly, whatever CaseSensitive says, and objects are ignored.
bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (FList.at(i).FString != other.FList.at(i).FString) return false;
  return true;
}

QStringList TStringList::ToQStringList() const {
  QStringList result;
  result.reserve(Count());
  for (const auto& item : FList) result << item.FString;
  return result;
}

int TStringList::CompareStrings(const QString& s1, const QString& s2) const {
  return QString::compare(s1, s2, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int TStringList::IndexOf(const QString& s) const {
  if (!FSorted) {
    for (int i = 0; i < Count(); ++i)
      if (CompareStrings(FList.at(i).FString, s) == 0) return i;
    return -1;
  }
  int index;
  return Find(s, index) ? index : -1;
}

int TStringList::IndexOfName(const QString& name) const {
  for (int i = 0; i < Count(); ++i) {
    const QString& s = FList.at(i).FString;
    int p = s.indexOf(FNameValueSeparator);
    // Items with no separator never match, while an item that starts with the separator has the
    // empty name.
    if (p >= 0 && CompareStrings(s.left(p), name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i)
    if (FList.at(i).FObject == object) return i;
  return -1;
}

// Needs a list ordered by CompareStrings. Unless duplicates are accepted, a match sets l to i,
// which ends the loop there. With dupAccept the search goes on to the left and stops at the first
// equal item: for b in a, b, b, c it hits index 1, then tries 0, and returns 1.
bool TStringList::Find(const QString& s, int& index) const {
  bool found = false;
  int l = 0;
  int h = Count() - 1;
  while (l <= h) {
    int i = (l + h) >> 1;
    int c = CompareStrings(FList.at(i).FString, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != TDuplicates::dupAccept) l = i;
      }
    }
  }
  index = l;
  return found;
}

QString TStringList::Names(int index) const {
  const QString s = Get(index);
  int p = s.indexOf(FNameValueSeparator);
  return p >= 0 ? s.left(p) : QString();
}

QString TStringList::Values(const QString& name) const {
  int i = IndexOfName(name);
  return i >= 0 ? ValueFromIndex(i) : QString();
}

QString TStringList::ValueFromIndex(int index) const {
  const QString s = Get(index);
  int p = s.indexOf(FNameValueSeparator);
  // Only the first separator splits, so "a=b=c" has the value "b=c".
  return p >= 0 ? s.mid(p + 1) : QString();
}

void TStringList::SetValue(const QString& name, const QString& value) {
  int i = IndexOfName(name);
  if (!value.isEmpty()) {
    if (i < 0) i = Add(QString());
    Put(i, name + FNameValueSeparator + value);
  } else if (i >= 0) {
    Delete(i);
  }
}

// A negative index with a value appends an item; its name is empty, so the text becomes the
// separator followed by the value. A negative index with an empty value does nothing.
void TStringList::SetValueFromIndex(int index, const QString& value) {
  if (!value.isEmpty()) {
    if (index < 0) index = Add(QString());
    Put(index, Names(index) + FNameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

QString TStringList::Text() const {
  QString result;
  for (const auto& item : FList) {
    result += item.FString;
    result += FLineBreak;
  }
  return result;
}

// CR, LF and CR LF each end a line, whatever FLineBreak holds. A break at the very end adds no
// empty item, which matches Text, where the last item gets a break too: "a\n\n" gives a and one
// empty item.
void TStringList::SetText(const QString& text) {
  BeginUpdate();
  try {
    Clear();
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
      QChar c = text.at(i);
      if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
        Add(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = ++i;
      } else {
        ++i;
      }
    }
    if (start < n) Add(text.mid(start));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

QString TStringList::GetDelimitedText(QChar delimiter, QChar quote, bool strict) const {
  // A lone empty item is written as two quotes, since an empty result already stands for an empty
  // list.
  if (Count() == 1 && FList.at(0).FString.isEmpty()) return QString(2, quote);
  QString result;
  for (int k = 0; k < Count(); ++k) {
    const QString& s = FList.at(k).FString;
    bool needsQuote = false;
    for (QChar c : s) {
      // NUL is quoted too, so texts holding it survive the round trip.
      if ((!strict && c.unicode() <= 32) || c == quote || c == delimiter || c.unicode() == 0) {
        needsQuote = true;
        break;
      }
    }
    if (needsQuote) {
      QString doubled = s;
      doubled.replace(quote, QString(2, quote));
      result += quote + doubled + quote;
    } else {
      result += s;
    }
    if (k + 1 < Count()) result += delimiter;
  }
  return result;
}

// Unless strict, blanks (codes 1 to 32) around items are skipped and also separate unquoted ones,
// so "a b,c" gives three items. In strict mode only the delimiter separates and blanks stay in the
// text: "a b, c" gives "a b" and " c".
void TStringList::SetDelimitedTextWith(const QString& text, QChar delimiter, QChar quote, bool strict) {
  BeginUpdate();
  try {
    Clear();
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto isBlank = [&](qsizetype i) { return i < n && text.at(i).unicode() >= 1 && text.at(i).unicode() <= 32; };
    if (!strict)
      while (isBlank(p)) ++p;
    while (p < n) {
      QString s;
      if (text.at(p) == quote) {
        // A quoted item: doubled quotes stand for one; an unclosed quote takes the rest.
        ++p;
        while (p < n) {
          if (text.at(p) == quote) {
            if (p + 1 < n && text.at(p + 1) == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += text.at(p++);
        }
      } else {
        qsizetype start = p;
        while (p < n && text.at(p) != delimiter && (strict || text.at(p).unicode() > 32)) ++p;
        s = text.mid(start, p - start);
      }
      Add(s);
      if (!strict)
        while (isBlank(p)) ++p;
      if (p < n && text.at(p) == delimiter) {
        // A delimiter as the last character means an empty item follows, but the loop would end
        // before adding it: "a," gives a and an empty item.
        if (p + 1 == n) Add(QString());
        do {
          ++p;
        } while (!strict && isBlank(p));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

QString TStringList::CommaText() const { return GetDelimitedText(QLatin1Char(','), QLatin1Char('"'), false); }

void TStringList::SetCommaText(const QString& text) {
  SetDelimitedTextWith(text, QLatin1Char(','), QLatin1Char('"'), false);
}

QString TStringList::DelimitedText() const { return GetDelimitedText(FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStringList::SetDelimitedText(const QString& text) {
  SetDelimitedTextWith(text, FDelimiter, FQuoteChar, FStrictDelimiter);
}

void TStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  // Must come before the flag is set, because CustomSort does nothing on a list marked sorted.
  // Duplicates already present are kept.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  FCaseSensitive = value;
  if (FSorted) {
    // The order depends on case, so the list is sorted again; clearing the flag gets past the
    // early returns in SetSorted and CustomSort.
    FSorted = false;
    SetSorted(true);
  }
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.FList.at(a).FString, list.FList.at(b).FString);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (FSorted || Count() <= 1) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

void TStringList::QuickSort(int l, int r, const TStringListSortCompare& compare) {
  // The class library's quicksort: the comparison sees list indexes, so the pivot is
  // tracked by index as it moves.
  while (l < r) {
    int i = l;
    int j = r;
    int p = (l + r) >> 1;
    do {
      while (compare(*this, i, p) < 0) ++i;
      while (compare(*this, j, p) > 0) --j;
      if (i <= j) {
        // For 2, 1 the pivot is index 0; the swap carries it to index 1, and p follows. Later
        // comparisons would otherwise use the wrong item.
        if (i != j) ExchangeItems(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursion takes the left part and the outer loop continues with the right. Equal items may
    // change their relative order.
    if (l < j) QuickSort(l, j, compare);
    l = i;
  }
}

void TStringList::SetCapacity(int capacity) {
  if (capacity < Count()) Error(QStringLiteral("List capacity out of bounds (%d)"), capacity);
  FCapacity = capacity;
  FList.reserve(capacity);
}

// A leading byte-order mark picks the decoder and is cut off; without one the bytes go to
// PathCodec. Decoding finishes before SetText clears the old items.
void TStringList::LoadFromBytes(const QByteArray& bytes) {
  QString text;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = PathCodec::Decode(bytes.constData() + 3, bytes.size() - 3);
  } else if (bytes.startsWith("\xFF\xFE")) {
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    text = decoder(bytes.mid(2));
  } else if (bytes.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(QStringDecoder::Utf16BE);
    text = decoder(bytes.mid(2));
  } else {
    text = PathCodec::Decode(bytes);
  }
  SetText(text);
}

QByteArray TStringList::SaveToBytes() const { return PathCodec::Encode(Text()); }

void TStringList::LoadFromFile(const QString& fileName) { LoadFromBytes(ReadWholeFile(fileName)); }

void TStringList::SaveToFile(const QString& fileName) const { WriteFileAtomically(fileName, SaveToBytes()); }

void ClearListObjects(TStringList& list, bool freeObjects) {
  for (int i = list.Count() - 1; i >= 0; --i) {
    TObject* object = list.GetObject(i);
    // The slot is emptied before the object is freed, so neither its destructor nor an owning list
    // later meets a dangling pointer.
    list.PutObject(i, nullptr);
    if (freeObjects) delete object;
  }
}

void LoadStringsFromFile(TStringList& list, const QString& filePath) { list.LoadFromFile(filePath); }

void SaveStringsToFile(const TStringList& list, const QString& filePath) { list.SaveToFile(filePath); }
