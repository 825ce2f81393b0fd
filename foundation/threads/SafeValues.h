#pragma once
// Values and containers that any thread may read and write.

#include "foundation/text/ObjectQueue.h"
#include "foundation/threads/MREWSync.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

class TSafeBoolean {
 public:
  bool GetValue() const { return FValue.load() > 0; }
  void SetValue(bool AValue) { FValue.exchange(AValue ? 1 : 0); }

 private:
  std::atomic<int32_t> FValue{0};
};

// A string behind its own reader/writer lock (the object is the lock).
class TSafeString : public TMREWSync {
 public:
  QString GetValue();
  void SetValue(const QString& AValue);

 private:
  QString FValue;
};

// A queue of T* guarded by a reader/writer lock. With OwnObjects the objects still
// queued are deleted with the queue; without, they are left to whoever holds them.
template <class T>
class TSafeObjectQueue {
 public:
  using TQueue = TObjectQueueUnLinear<T>;

  explicit TSafeObjectQueue(bool AOwnObjects) : FQueue(false), FOwnObjects(AOwnObjects) {}
  ~TSafeObjectQueue() {
    if (FOwnObjects)
      while (T* object = TryPop()) delete object;
  }
  TSafeObjectQueue(const TSafeObjectQueue&) = delete;
  TSafeObjectQueue& operator=(const TSafeObjectQueue&) = delete;

  bool OwnObjects() const { return FOwnObjects; }

  T* Push(T* AObject) {
    TWriteGuard<TMREWSync> guard(FSync);
    return FQueue.Push(AObject);
  }
  // Pop and Peek of an empty queue raise the list's index error.
  T* Pop() {
    TWriteGuard<TMREWSync> guard(FSync);
    return FQueue.Pop();
  }
  T* Peek() {
    TReadGuard<TMREWSync> guard(FSync);
    return FQueue.Peek();
  }
  T* TryPop() {
    TWriteGuard<TMREWSync> guard(FSync);
    return FQueue.TryPop();
  }
  T* TryPeek() {
    TReadGuard<TMREWSync> guard(FSync);
    return FQueue.TryPeek();
  }

  // Batches: take the lock and work on the inner queue; release with the matching End.
  TQueue& BeginRead() {
    FSync.BeginRead();
    return FQueue;
  }
  void EndRead() { FSync.EndRead(); }
  TQueue& BeginWrite() {
    FSync.BeginWrite();
    return FQueue;
  }
  void EndWrite() { FSync.EndWrite(); }

  // Scoped batches: the lock is released even when the batch throws.
  class TReadAccess {
   public:
    explicit TReadAccess(TSafeObjectQueue& AOwner) : FOwner(AOwner), FQueue(AOwner.BeginRead()) {}
    ~TReadAccess() { FOwner.EndRead(); }
    TReadAccess(const TReadAccess&) = delete;
    TReadAccess& operator=(const TReadAccess&) = delete;
    TQueue* operator->() const { return &FQueue; }
    TQueue& operator*() const { return FQueue; }

   private:
    TSafeObjectQueue& FOwner;
    TQueue& FQueue;
  };
  class TWriteAccess {
   public:
    explicit TWriteAccess(TSafeObjectQueue& AOwner) : FOwner(AOwner), FQueue(AOwner.BeginWrite()) {}
    ~TWriteAccess() { FOwner.EndWrite(); }
    TWriteAccess(const TWriteAccess&) = delete;
    TWriteAccess& operator=(const TWriteAccess&) = delete;
    TQueue* operator->() const { return &FQueue; }
    TQueue& operator*() const { return FQueue; }

   private:
    TSafeObjectQueue& FOwner;
    TQueue& FQueue;
  };

 private:
  TQueue FQueue;
  TMREWSync FSync;
  const bool FOwnObjects;
};

// Named status values (names ignore case) with subscribers woken whenever a status
// of exactly their name is written.
class TSafeStatusListCustom {
 public:
  using TErrorEvent = std::function<void(TSafeStatusListCustom* ASender)>;

  TSafeStatusListCustom() = default;
  // Calls OnError when subscriptions were never removed; frees everything regardless.
  virtual ~TSafeStatusListCustom();
  TSafeStatusListCustom(const TSafeStatusListCustom&) = delete;
  TSafeStatusListCustom& operator=(const TSafeStatusListCustom&) = delete;

  void Subscribe(const QString& AStatusName, TEvent* AEvent);
  void UnSubscribe(const QString& AStatusName, TEvent* AEvent);
  // A copy of the stored value; a null QVariant when no such status exists.
  QVariant GetItems(const QString& AName);
  void SetItems(const QString& AName, const QVariant& AValue);
  void Clear();

  const TErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TErrorEvent AHandler) { FOnError = std::move(AHandler); }

 private:
  TErrorEvent FOnError;
  TMREWSync FSync;
  std::vector<std::pair<QString, QVariant>> FStatusList;
  std::vector<std::pair<QString, TEvent*>> FSubscribeList;  // events not owned
};
