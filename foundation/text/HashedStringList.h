#pragma once
// Name-keyed lists. TUTF8RTHashedStringList keeps a 64-bit hash of every item and of
// every item's name beside the items, so IndexOf, IndexOfName and Name=Value lookups
// scan integers and compare texts only on a hash hit. TUTF8NamedInterfaceList pairs
// names with interface references on top of it; file systems hand out their listings
// as such lists.

#include "foundation/rtl/Interface.h"
#include "foundation/rtl/Object.h"
#include "foundation/rtl/StringList.h"

#include <QString>
#include <QVector>

#include <memory>

class TUTF8RTHashedStringList : public TStringList {
 public:
  explicit TUTF8RTHashedStringList(bool ownObjects = false);
  ~TUTF8RTHashedStringList() override;

  bool OwnObjects() const { return OwnsObjects(); }
  void SetOwnObjects(bool value) { SetOwnsObjects(value); }

  void Put(int index, const QString& s) override;
  void PutObject(int index, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  void SetCapacity(int capacity) override;
  void CustomSort(const TStringListSortCompare& compare) override;

  int IndexOf(const QString& s) const override;
  int IndexOfName(const QString& name) const override;
  // True with the index of an item equal to the text (by this list's case rule); a
  // sorted list answers with the base list's binary search and insertion position.
  bool Find(const QString& s, int& index) const override;

  // Grows the capacity to 2 * Count + 1 when the list is full.
  void EnsureCapacity();

  // The hash the lists keep: position-dependent shifts summed as signed 32-bit terms.
  static qint64 MakeHash(QStringView s);
  static qint64 MakeHash(const QString& s) { return MakeHash(QStringView(s)); }

  // An item's two hashes (the whole item and its name) as this list makes them now,
  // with the case rule and separator they were made under. Reads only the list's
  // settings: other threads may make them while the owner adds items meanwhile.
  struct TItemHashes {
    qint64 Value = 0;
    qint64 Name = 0;
    bool CaseSensitive = false;
    QChar Separator;
  };
  TItemHashes HashesOf(const QString& s) const;
  // Add, taking the hashes HashesOf made for the item; hashes made under another case
  // rule or separator are not used.
  int AddHashed(const QString& s, const TItemHashes& hashes);

  // Hash hits in case-insensitive lookups that were / were not the searched text.
  int SuccessCount() const { return FSuccessCount; }
  int FailCount() const { return FFailCount; }

 protected:
  void InsertItem(int index, const QString& s, TObject* object) override;
  void Changed() override;

 private:
  template <typename F>
  void Change(F&& f);
  qint64 ValueHashOf(const QString& s) const;
  qint64 NameHashOf(const QString& s) const;
  QString NameOf(const QString& s) const;
  void SyncHashBasis() const;
  void EnsureValueHash() const;
  void EnsureNameHash() const;
  void RehashAt(int index);
  void CheckCounts() const;
  void InvalidateHashes() const;

  // The hashes AddHashed was given for the item being inserted, if any.
  const TItemHashes* FGivenHashes = nullptr;
  // Set while a change reorders items behind the hash maintenance; the end of the
  // change then marks both hash lists for a rebuild.
  bool FHashRebuildNeeded = false;
  // One entry per item (TInt64List stand-in).
  mutable QVector<qint64> FValueHash;
  mutable QVector<qint64> FNameHash;
  mutable bool FValueHashValid = false;
  mutable bool FNameHashValid = false;
  mutable int FSuccessCount = 0;
  mutable int FFailCount = 0;
  // The case rule and separator the hashes were made with; a change of either makes
  // them stale.
  mutable bool FHashCaseSensitive = false;
  mutable QChar FHashSeparator = QLatin1Char('=');
};

class TUTF8NamedInterfaceList : public TObject {
 public:
  TUTF8NamedInterfaceList();
  ~TUTF8NamedInterfaceList() override;
  TUTF8NamedInterfaceList(const TUTF8NamedInterfaceList&) = delete;
  TUTF8NamedInterfaceList& operator=(const TUTF8NamedInterfaceList&) = delete;

  virtual int Add(const QString& name, const IInterfacePtr& intf);
  virtual void AddStrings(const TUTF8NamedInterfaceList& other);
  virtual void Clear();
  virtual void Delete(int index);
  virtual void Exchange(int index1, int index2);
  virtual int IndexOf(const QString& name) const;
  virtual int IndexOfName(const QString& name) const;
  // First entry holding the same interface pointer (a nil pointer finds the first
  // entry without one), -1 when none.
  virtual int IndexOfInterface(const IInterfacePtr& intf) const;
  virtual void Insert(int index, const QString& name, const IInterfacePtr& intf);

  void Remove(const IInterfacePtr& intf);
  // Hands the entry's interface to the caller and empties the slot; the name stays.
  IInterfacePtr Extract(int index);

  QString GetItem(int index) const;
  void SetItem(int index, const QString& name);
  IInterfacePtr GetInterface(int index) const;
  void SetInterface(int index, const IInterfacePtr& intf);

  int GetCount() const { return FItems->Count(); }
  int GetCapacity() const { return FItems->Capacity(); }
  void EnsureCapacity() { FItems->EnsureCapacity(); }
  QChar GetDelimiter() const { return FItems->Delimiter(); }
  void SetDelimiter(QChar c) { FItems->SetDelimiter(c); }
  // Lists keyed by local paths are made case-sensitive.
  bool GetCaseSensitive() const { return FItems->CaseSensitive(); }
  void SetCaseSensitive(bool value) { FItems->SetCaseSensitive(value); }

  // Orders the entries by name with the user locale's comparison, ignoring case
  // unless the list is case-sensitive.
  void Sort();

 private:
  std::unique_ptr<TUTF8RTHashedStringList> FItems;
};
