#pragma once
// The lock watcher: a thread that reports locks held or waited for longer than a
// limit, and the routing pool that hands each thread critical sections it created.
//
// Locks that want watching call the hooks around their sections; the lock classes of
// this library do not, so by default the watcher has nothing to report.

#include "foundation/rtl/Exceptions.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TMREWSync;

SF_DECLARE_EXCEPTION(ECriticalSectionWatchTimeout, Exception);

// Milliseconds since an arbitrary start; wraps at 2^32. Tests inject their own.
using TTickSource = std::function<uint32_t()>;
uint32_t SteadyTickCount();

// One (lock, thread) pair inside or entering a lock.
class TSectionWatchItem {
 public:
  TSectionWatchItem(const void* ASync, const char* AClassName, uint32_t AThreadId)
      : FThreadId(AThreadId), FSync(ASync), FClassName(AClassName) {}

  const void* Sync() const { return FSync; }
  const char* SyncClassName() const { return FClassName; }
  uint32_t ThreadId() const { return FThreadId; }
  uint32_t BeforeReadBeginTick() const { return FBeforeReadBeginTick; }
  uint32_t AfterReadBeginTick() const { return FAfterReadBeginTick; }
  uint32_t BeforeWriteBeginTick() const { return FBeforeWriteBeginTick; }
  uint32_t AfterWriteBeginTick() const { return FAfterWriteBeginTick; }
  const QString& CallStack() const { return FCallStack; }

 private:
  friend class TCriticalSectionWatcher;
  uint32_t FAfterReadBeginTick = 0;
  uint32_t FAfterWriteBeginTick = 0;
  uint32_t FThreadId;
  uint32_t FBeforeReadBeginTick = 0;
  const void* FSync;
  const char* FClassName;
  uint32_t FBeforeWriteBeginTick = 0;
  QString FCallStack;
  int32_t FReadCount = 0;
  int32_t FWriteCount = 0;
};

class TCriticalSectionWatcher : public TThread {
 public:
  using TOnLogError = std::function<void(void* ASender, const QString& AKind, const QString& AMessage,
                                         const std::vector<int>& AFlags)>;

  explicit TCriticalSectionWatcher(TTickSource ATicks = SteadyTickCount, uint32_t ACheckIntervalMs = 15000);
  ~TCriticalSectionWatcher() override;

  void BeforeReadBegin(const TMREWSync* AMREW);
  void BeforeWriteBegin(const TMREWSync* AMREW);
  void AfterReadBegin(const TMREWSync* AMREW);
  void AfterWriteBegin(const TMREWSync* AMREW);
  void AfterReadEnd(const TMREWSync* AMREW);
  void AfterWriteEnd(const TMREWSync* AMREW);
  void BeforeAcquireBegin(const TCriticalSection* ACritical);
  void AfterAcquireBegin(const TCriticalSection* ACritical);
  void AfterReleaseEnd(const TCriticalSection* ACritical);

  // Reports every item older than the limit through OnLogError.
  void ValidateItems(uint32_t ALimitMs);
  int ItemCount() const;

  TOnLogError OnLogError() const;
  void SetOnLogError(TOnLogError AHandler);

  // Wakes the thread so it sees Terminate at once.
  void Signal() { FSignal.SetEvent(); }

  static constexpr uint32_t kMinLimitMs = 30000;

 protected:
  void Execute() override;

 private:
  enum class TSide { Read, Write };
  TSectionWatchItem* Find(const void* ASync);
  void Before(const void* ASync, const char* AClassName, TSide ASide);
  void AfterBegin(const void* ASync, TSide ASide);
  void AfterEnd(const void* ASync, TSide ASide);

  TTickSource FTicks;
  const uint32_t FCheckIntervalMs;
  TOnLogError FOnLogError;
  std::vector<std::unique_ptr<TSectionWatchItem>> FSections;
  mutable std::mutex FSync;
  TEvent FSignal{false, false};
};

// The process-wide watcher; null until started.
TCriticalSectionWatcher* CriticalSectionWatcher();
// Starts it (start-up does this explicitly; no static initialiser does). Tests pass
// their own clock and interval; a watcher already running is kept as it is.
void StartCriticalSectionWatcher(TTickSource ATicks = SteadyTickCount, uint32_t ACheckIntervalMs = 15000);
// Stops its thread and frees it.
void StopAndFreeCriticalSectionWatcher();

// Hands each thread a critical section that the same thread created, taking its
// sections in turn and creating new ones while the search has not passed AMaxItems.
// A thread never gets more than AMaxItems sections of its own, and sections of ended
// threads that nobody else holds are reclaimed, so the pool cannot grow without bound.
class TRoutingCriticalSectionPool {
 public:
  explicit TRoutingCriticalSectionPool(int AMaxItems);

  std::shared_ptr<ICriticalSection> GetItemFromPool();
  int Count() const;

 private:
  struct TItem {
    std::shared_ptr<ICriticalSection> Section;
    std::weak_ptr<void> Owner;  // the creating thread's life token
  };
  bool OwnedByCaller(const TItem& AItem, const std::shared_ptr<void>& AToken) const;
  int Search(int AFrom, int ATo, const std::shared_ptr<void>& AToken);
  std::shared_ptr<ICriticalSection> Create(const std::shared_ptr<void>& AToken);
  void ReclaimEndedThreads();

  mutable std::mutex FLock;
  std::vector<TItem> FItems;
  const int FMaxItems;
  int FNextItemIdToSelect = 0;
};
