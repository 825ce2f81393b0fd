#pragma once
// Integer-keyed object lists and integer lists.
// Plain single-threaded containers: whoever shares one between threads guards it.

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Object.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One key and one object; frees the object when it owns it.
class TIntKeyObjectItem : public TObject {
 public:
  TIntKeyObjectItem(int32_t AKey, bool AOwnObject, TObject* AValue);
  ~TIntKeyObjectItem() override;

  // Same key and value object. A clone never owns the value: two owners of one
  // object would free it twice, so the original stays its only owner.
  std::unique_ptr<TIntKeyObjectItem> Clone() const;
  // Replaces the value, freeing the old one when owned (unless it is the same object).
  void SetValue(TObject* Value);
  // Takes the value out of the item and frees the item; nullptr for a null item.
  static TObject* ExtractValueAndFree(TIntKeyObjectItem* item);

  int32_t FKey;
  TObject* FValue;
  bool FOwnObject;
};

// An owning list of TIntKeyObjectItem in insertion order (unless sorted);
// duplicate keys are allowed. Items are freed when deleted or with the list.
class TIntKeyObjectList : public TObject {
 public:
  explicit TIntKeyObjectList(bool AOwnObjects = true) : FOwnObjects(AOwnObjects) {}
  ~TIntKeyObjectList() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  int Add(std::unique_ptr<TIntKeyObjectItem> Item);
  // Appends a new item; it owns Object when the list's OwnObjects is set.
  int Add(int32_t Key, TObject* Object);
  void Insert(int Index, std::unique_ptr<TIntKeyObjectItem> Item);
  // Replaces the item at Index, freeing the one it held.
  void SetItem(int Index, std::unique_ptr<TIntKeyObjectItem> Item);
  TIntKeyObjectItem* GetItem(int Index) const;
  // Deletes and frees the item; returns its former index or -1.
  int Remove(TIntKeyObjectItem* Item);
  // Takes the item out without freeing it; nullptr when not in the list.
  std::unique_ptr<TIntKeyObjectItem> Extract(TIntKeyObjectItem* Item);
  int IndexOf(const TIntKeyObjectItem* Item) const;
  TIntKeyObjectItem* First() const { return GetItem(0); }
  TIntKeyObjectItem* Last() const { return GetItem(Count() - 1); }
  void Delete(int Index);
  void Clear();

  int32_t GetKey(int Index) const { return GetItem(Index)->FKey; }
  void SetKey(int Index, int32_t Key) { GetItem(Index)->FKey = Key; }
  TObject* GetValueByIndex(int Index) const { return GetItem(Index)->FValue; }
  // Value of the last item with the key; EListError "Key id %d is not found" when none.
  TObject* GetValue(int32_t Key) const;
  void SetValue(int32_t Key, TObject* Object);
  // First index at or after AFromIdx whose key matches; -1 when none.
  int IndexOfKey(int32_t Key, int AFromIdx = 0) const;
  // Last index whose value is Object; -1 when none.
  int IndexOfValue(const TObject* Object) const;
  int IdCount(int32_t Key) const;
  // Deletes the first item with the key, if any.
  void RemoveByKey(int32_t Key);
  bool OwnObjects() const { return FOwnObjects; }
  // Decides ownership for items Add(Key, Object) creates from now on.
  void SetOwnObjects(bool Value) { FOwnObjects = Value; }
  // By key, ascending; the order of equal keys is not kept.
  void SortDefault();

 protected:
  bool FOwnObjects;

 private:
  int LastIndexOfKey(int32_t Key) const;
  std::vector<std::unique_ptr<TIntKeyObjectItem>> FItems;
};

// 32-bit signed integers.
class TIntegerList : public TObject {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  int Add(int32_t Value);
  void Insert(int Index, int32_t Value);
  void Put(int Index, int32_t Value);
  int32_t Get(int Index) const;
  int32_t First() const { return Get(0); }
  int32_t Last() const { return Get(Count() - 1); }
  void Move(int CurIndex, int NewIndex);
  void Delete(int Index);
  int IndexOf(int32_t Value) const;
  // Deletes the first occurrence; returns its index or -1.
  int Remove(int32_t Value);
  // Deletes the first occurrence and returns it; 0 when absent.
  int32_t Extract(int32_t Value);
  void Clear() { FList.clear(); }
  // Ascending, signed.
  void SortDefault();

 private:
  void CheckIndex(int Index) const;
  std::vector<int32_t> FList;
};

// How Assign combines a list with a source.
enum class TListAssignOp { laCopy, laAnd, laOr, laXor, laSrcUnique, laDestUnique };

// 64-bit signed integers with an explicit capacity, at most MaxListSize entries.
class TInt64List : public TObject {
 public:
  static constexpr int MaxListSize = 134217727;
  using TCompare = std::function<int(int64_t, int64_t)>;

  TInt64List() = default;
  ~TInt64List() override = default;

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  int Add(int64_t Value);
  void Insert(int Index, int64_t Value);
  void Delete(int Index);
  int64_t Get(int Index) const;
  void Put(int Index, int64_t Value);
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  int64_t First() const { return Get(0); }
  int64_t Last() const { return Get(FCount - 1); }
  int IndexOf(int64_t Value, int AFromIdx = 0) const;
  int Remove(int64_t Value);
  int64_t Extract(int64_t Value);
  // Deletes every entry equal to 0.
  void Pack();
  virtual void Clear();
  void SetCount(int NewCount);
  void SetCapacity(int NewCapacity);
  TInt64List& Expand();
  void Sort(const TCompare& Compare);
  // Combines this list with Source. With ListB, this list first becomes a copy
  // of Source and ListB is then combined with it.
  void Assign(const TInt64List& Source, TListAssignOp Operator = TListAssignOp::laCopy,
              const TInt64List* ListB = nullptr);

  // Raises EListError with the message formatted with Data ("%d").
  [[noreturn]] static void Error(const QString& Msg, int64_t Data);

 protected:
  virtual void Grow();

 private:
  void CheckIndex(int Index) const;
  std::vector<int64_t> FList;
  int FCount = 0;
  int FCapacity = 0;
};
