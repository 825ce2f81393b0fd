#pragma once
// The class library's string list: texts with an optional object each, Names and
// Values split at the first name-value separator, optional sorting with a duplicate
// policy, case-insensitive by default, and comma/delimited texts with the class
// library's quoting rules (so any list survives a round trip through CommaText).

#include "foundation/rtl/Object.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
using TStrings = TStringList;
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  virtual ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  // Items
  int Count() const { return static_cast<int>(FList.size()); }
  virtual QString Get(int index) const;
  virtual void Put(int index, const QString& s);
  virtual TObject* GetObject(int index) const;
  virtual void PutObject(int index, TObject* object);
  QString operator[](int index) const { return Get(index); }
  QString Strings(int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }
  QString First() const;
  QString Last() const;

  virtual int Add(const QString& s);
  int AddObject(const QString& s, TObject* object);
  void AddStrings(const TStringList& other);
  void AddStrings(const QStringList& other);
  void Insert(int index, const QString& s) { InsertObject(index, s, nullptr); }
  virtual void InsertObject(int index, const QString& s, TObject* object);
  virtual void Delete(int index);
  virtual void Clear();
  virtual void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void Assign(const TStringList& source);
  bool Equals(const TStringList& other) const;
  QStringList ToQStringList() const;

  // Searching
  virtual int IndexOf(const QString& s) const;
  virtual int IndexOfName(const QString& name) const;
  int IndexOfObject(const TObject* object) const;
  // Binary search of a sorted list: true and the index when found, else false and
  // the insertion position.
  virtual bool Find(const QString& s, int& index) const;

  // Name=Value items
  QString Names(int index) const;
  QString Values(const QString& name) const;
  // An empty value deletes the item; a new name is appended.
  void SetValue(const QString& name, const QString& value);
  QString ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const QString& value);
  QChar NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(QChar c) { FNameValueSeparator = c; }

  // Texts
  QString Text() const;
  void SetText(const QString& text);
  QString LineBreak() const { return FLineBreak; }
  void SetLineBreak(const QString& lineBreak) { FLineBreak = lineBreak; }
  QString CommaText() const;
  void SetCommaText(const QString& text);
  QString DelimitedText() const;
  void SetDelimitedText(const QString& text);
  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar c) { FDelimiter = c; }
  QChar QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(QChar c) { FQuoteChar = c; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool v) { FStrictDelimiter = v; }

  // Order and comparison
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool value);
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& compare);
  // Compares two texts the way this list does (case per CaseSensitive).
  virtual int CompareStrings(const QString& s1, const QString& s2) const;

  // Capacity
  int Capacity() const { return FCapacity; }
  virtual void SetCapacity(int capacity);

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }

  // Change notification
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  std::function<void(TStringList&)> OnChange;
  std::function<void(TStringList&)> OnChanging;

  // Files: UTF-8 through the path codec, so lists of file names keep bytes that are
  // not valid UTF-8 (a UTF-8 byte-order mark is skipped, UTF-16 with a mark is read too).
  void LoadFromFile(const QString& fileName);
  // Saved atomically as UTF-8 with this list's line break.
  void SaveToFile(const QString& fileName) const;
  void LoadFromBytes(const QByteArray& bytes);
  QByteArray SaveToBytes() const;

 protected:
  struct TStringItem {
    QString FString;
    TObject* FObject = nullptr;
  };
  virtual void Changed();
  virtual void Changing();
  // Puts an item at an index without the sorted-list checks.
  virtual void InsertItem(int index, const QString& s, TObject* object);
  [[noreturn]] void Error(const QString& format, int index) const;
  void CheckIndex(int index) const;
  void ExchangeItems(int index1, int index2);
  QVector<TStringItem> FList;

 private:
  void QuickSort(int l, int r, const TStringListSortCompare& compare);
  QString GetDelimitedText(QChar delimiter, QChar quote, bool strict) const;
  void SetDelimitedTextWith(const QString& text, QChar delimiter, QChar quote, bool strict);

  int FCapacity = 0;
  int FUpdateCount = 0;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  bool FStrictDelimiter = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  QChar FNameValueSeparator = QLatin1Char('=');
  QChar FDelimiter = QLatin1Char(',');
  QChar FQuoteChar = QLatin1Char('"');
  QString FLineBreak = QStringLiteral("\n");
};

// Sets every item's object to nil, from the last item to the first; with the free
// flag each object is freed first.
void ClearListObjects(TStringList& list, bool freeObjects);
// Loads a list from a file opened for reading.
void LoadStringsFromFile(TStringList& list, const QString& filePath);
// Saves a list to a file (written whole, then put in place).
void SaveStringsToFile(const TStringList& list, const QString& filePath);
