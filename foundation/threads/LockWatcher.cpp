/*
 * Watches locks for threads that wait for them or hold them too long, and hands out critical
 * sections from a pool. The lock hooks record, per lock and thread, when an entry was tried and
 * when it succeeded; a background thread wakes at intervals, compares those ticks with a limit and
 * passes a line for each overdue one to the log handler. One shared watcher is started and stopped
 * through free functions. The pool gives each thread its own sections in turn, and drops those of
 * ended threads when it creates a new one.
 */
#include "foundation/threads/LockWatcher.h"

#include "foundation/rtl/Trace.h"
#include "foundation/threads/MREWSync.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

// The 32-bit count wraps after about 49.7 days, so ticks may only be compared by unsigned
// subtraction.
uint32_t SteadyTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
// Raises an exception and catches it at once, only to take the stack trace it carries.
QString FillCallStack() {
  try {
    throw EAbort(QStringLiteral("Fill Call Stack"));
  } catch (const EAbort& e) {
    return e.StackTrace();
  }
}

std::mutex& WatcherLock() {
  // Allocated once and never deleted, so it outlasts static destruction and can still be locked
  // while the program exits.
  static auto* lock = new std::mutex;
  return *lock;
}
std::unique_ptr<TCriticalSectionWatcher>& Watcher() {
  static auto* watcher = new std::unique_ptr<TCriticalSectionWatcher>;
  return *watcher;
}
}  // namespace

// ---- TCriticalSectionWatcher

TCriticalSectionWatcher::TCriticalSectionWatcher(TTickSource ATicks, uint32_t ACheckIntervalMs)
    : FTicks(std::move(ATicks)), FCheckIntervalMs(ACheckIntervalMs) {}

TCriticalSectionWatcher::~TCriticalSectionWatcher() {
  // The order matters: the loop tests Terminated when the event wakes it, and the thread must have
  // ended before the members it uses are destroyed.
  Terminate();
  FSignal.SetEvent();
  WaitFor();
}

// The caller must hold FSync. Entries are kept per lock and thread, so several readers of one lock
// each have their own.
TSectionWatchItem* TCriticalSectionWatcher::Find(const void* ASync) {
  const uint32_t thread = CurrentThreadId();
  for (auto& item : FSections)
    if (item->FSync == ASync && item->FThreadId == thread) return item.get();
  return nullptr;
}

void TCriticalSectionWatcher::Before(const void* ASync, const char* AClassName, TSide ASide) {
  // Taken before FSync is locked, so the hooks of other threads do not wait while the trace is
  // built.
  QString stack = FillCallStack();
  std::lock_guard<std::mutex> lock(FSync);
  TSectionWatchItem* item = Find(ASync);
  if (!item) {
    FSections.push_back(std::make_unique<TSectionWatchItem>(ASync, AClassName, CurrentThreadId()));
    item = FSections.back().get();
  }
  (ASide == TSide::Read ? item->FBeforeReadBeginTick : item->FBeforeWriteBeginTick) = FTicks();
  item->FCallStack = std::move(stack);
}

void TCriticalSectionWatcher::AfterBegin(const void* ASync, TSide ASide) {
  std::lock_guard<std::mutex> lock(FSync);
  TSectionWatchItem* item = Find(ASync);
  Assert(item != nullptr, QStringLiteral("Lock entered without a Before hook"));
  if (ASide == TSide::Read) {
    item->FAfterReadBeginTick = FTicks();
    // Counts nested entries, so the item stays until the thread has left as often as it entered.
    ++item->FReadCount;
  } else {
    item->FAfterWriteBeginTick = FTicks();
    ++item->FWriteCount;
  }
}

void TCriticalSectionWatcher::AfterEnd(const void* ASync, TSide ASide) {
  std::lock_guard<std::mutex> lock(FSync);
  TSectionWatchItem* item = Find(ASync);
  Assert(item != nullptr, QStringLiteral("Lock left without being entered"));
  int32_t& count = ASide == TSide::Read ? item->FReadCount : item->FWriteCount;
  --count;
  Assert(count >= 0, QStringLiteral("Lock left more often than entered"));
  // Once the thread holds neither side, the item goes with its ticks, and the next Before starts
  // from a fresh one.
  if (item->FReadCount == 0 && item->FWriteCount == 0)
    std::erase_if(FSections, [item](const auto& p) { return p.get() == item; });
}

void TCriticalSectionWatcher::BeforeReadBegin(const TMREWSync* AMREW) {
  Before(AMREW, AMREW->ClassName(), TSide::Read);
}
void TCriticalSectionWatcher::BeforeWriteBegin(const TMREWSync* AMREW) {
  Before(AMREW, AMREW->ClassName(), TSide::Write);
}
void TCriticalSectionWatcher::AfterReadBegin(const TMREWSync* AMREW) {
  AfterBegin(AMREW, TSide::Read);
}
void TCriticalSectionWatcher::AfterWriteBegin(const TMREWSync* AMREW) {
  AfterBegin(AMREW, TSide::Write);
}
void TCriticalSectionWatcher::AfterReadEnd(const TMREWSync* AMREW) {
  AfterEnd(AMREW, TSide::Read);
}
void TCriticalSectionWatcher::AfterWriteEnd(const TMREWSync* AMREW) {
  AfterEnd(AMREW, TSide::Write);
}
void TCriticalSectionWatcher::BeforeAcquireBegin(const TCriticalSection* ACritical) {
  // A critical section has one exclusive owner, so it is booked on the write side.
  Before(ACritical, ACritical->ClassName(), TSide::Write);
}
void TCriticalSectionWatcher::AfterAcquireBegin(const TCriticalSection* ACritical) {
  AfterBegin(ACritical, TSide::Write);
}
void TCriticalSectionWatcher::AfterReleaseEnd(const TCriticalSection* ACritical) {
  AfterEnd(ACritical, TSide::Write);
}

int TCriticalSectionWatcher::ItemCount() const {
  std::lock_guard<std::mutex> lock(FSync);
  return static_cast<int>(FSections.size());
}

void TCriticalSectionWatcher::ValidateItems(uint32_t ALimitMs) {
  QStringList lines;
  {
    std::lock_guard<std::mutex> lock(FSync);
    const uint32_t now = FTicks();
    auto report = [&](const TSectionWatchItem& item, const char* tickName, uint32_t tick) {
      // Zero counts as not set, such as a side this thread has not used.
      if (tick == 0) return false;
      // For example, a tick of 0xFFFFFF00 and a now of 0x100 give an age of 512 ms.
      const uint32_t age = now - tick;  // unsigned: safe across the wrap
      if (age <= ALimitMs) return false;
      lines << QStringLiteral("%1 %2 frozen for %3 seconds. Frozen thread id: %4, Frozen stack: %5")
                   .arg(QLatin1String(item.FClassName), QLatin1String(tickName))
                   .arg(age / 1000)
                   .arg(item.FThreadId)
                   .arg(item.FCallStack);
      return true;
    };
    for (const auto& item : FSections) {
      // At most one line per side: the tick of the successful entry is tried first, and the tick
      // of the attempt only when that one gives no report. A thread still waiting for its first
      // entry is thus reported by its attempt.
      if (!report(*item, "AfterReadBeginTick", item->FAfterReadBeginTick))
        report(*item, "BeforeReadBeginTick", item->FBeforeReadBeginTick);
      if (!report(*item, "AfterWriteBeginTick", item->FAfterWriteBeginTick))
        report(*item, "BeforeWriteBeginTick", item->FBeforeWriteBeginTick);
    }
  }
  // Fetched and called only after FSync is released. OnLogError locks FSync itself, and a handler
  // that uses a watched lock would reach it through the hooks; either would deadlock inside the
  // block above.
  const TOnLogError handler = OnLogError();
  for (const QString& line : lines) {
    try {
      throw ECriticalSectionWatchTimeout(line);
    } catch (const ECriticalSectionWatchTimeout& e) {
      // An exception from the handler is not caught here: it leaves the method, and the remaining
      // lines are dropped.
      if (handler) handler(this, QStringLiteral("Error"), e.Message(), {});
    }
  }
}

TCriticalSectionWatcher::TOnLogError TCriticalSectionWatcher::OnLogError() const {
  std::lock_guard<std::mutex> lock(FSync);
  return FOnLogError;
}

void TCriticalSectionWatcher::SetOnLogError(TOnLogError AHandler) {
  std::lock_guard<std::mutex> lock(FSync);
  FOnLogError = std::move(AHandler);
}

void TCriticalSectionWatcher::Execute() {
  while (!Terminated()) {
    const uint32_t started = FTicks();
    FSignal.WaitFor(FCheckIntervalMs);
    if (Terminated()) break;
    // A long pause of the whole system (suspend) raises the limit instead of reporting every lock.
    const uint32_t limit = std::max<uint32_t>(FTicks() - started + 1000, kMinLimitMs);
    try {
      ValidateItems(limit);
    } catch (...) {
      TraceLine(QStringLiteral("TCriticalSectionWatcher: a report handler failed"));
    }
  }
}

TCriticalSectionWatcher* CriticalSectionWatcher() {
  std::lock_guard<std::mutex> lock(WatcherLock());
  // The pointer is borrowed: it dangles once StopAndFreeCriticalSectionWatcher has run.
  return Watcher().get();
}

void StartCriticalSectionWatcher(TTickSource ATicks, uint32_t ACheckIntervalMs) {
  std::lock_guard<std::mutex> lock(WatcherLock());
  // A second start changes nothing, and its tick source and interval are ignored.
  if (Watcher()) return;
  Watcher() = std::make_unique<TCriticalSectionWatcher>(std::move(ATicks), ACheckIntervalMs);
  Watcher()->Start();
}

void StopAndFreeCriticalSectionWatcher() {
  std::unique_ptr<TCriticalSectionWatcher> watcher;
  {
    std::lock_guard<std::mutex> lock(WatcherLock());
    // Taken out under the lock but destroyed outside it: the destructor joins the thread, which
    // could itself be waiting for this lock in a handler that calls CriticalSectionWatcher.
    watcher.swap(Watcher());
  }
  watcher.reset();  // terminates, wakes and joins the thread
}

// ---- TRoutingCriticalSectionPool

namespace {
// Lives as long as its thread; the pool tells ended threads by its expiry.
std::shared_ptr<void> ThreadLifeToken() {
  thread_local const std::shared_ptr<void> token = std::make_shared<char>(0);
  return token;
}
}  // namespace

TRoutingCriticalSectionPool::TRoutingCriticalSectionPool(int AMaxItems) : FMaxItems(AMaxItems) {
  // GetItemFromPool relies on this: a thread that has reached its share then owns at least one
  // section to find.
  Assert(AMaxItems > 0, QStringLiteral("TRoutingCriticalSectionPool needs a positive item count"));
}

int TRoutingCriticalSectionPool::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FItems.size());
}

bool TRoutingCriticalSectionPool::OwnedByCaller(const TItem& AItem,
                                                const std::shared_ptr<void>& AToken) const {
  // Two pointers share an owner when neither orders before the other. This compares the tokens
  // themselves, so a later thread cannot be taken for an ended one.
  return !AItem.Owner.owner_before(AToken) && !AToken.owner_before(AItem.Owner) && !AItem.Owner.expired();
}

int TRoutingCriticalSectionPool::Search(int AFrom, int ATo, const std::shared_ptr<void>& AToken) {
  for (int i = AFrom; i < ATo; ++i)
    if (OwnedByCaller(FItems[i], AToken)) return i;
  return -1;
}

void TRoutingCriticalSectionPool::ReclaimEndedThreads() {
  // Runs backwards so that an erase does not shift items still to be visited.
  for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i) {
    const TItem& item = FItems[i];
    // A section still held outside the pool is kept even though its thread has ended.
    if (!item.Owner.expired() || item.Section.use_count() > 1) continue;
    FItems.erase(FItems.begin() + i);
    // Keeps the index on the same item: with the index at 3, erasing item 1 makes it 2.
    if (i < FNextItemIdToSelect) --FNextItemIdToSelect;
  }
}

// The caller must hold FLock. Reclaiming comes first, so the index set below fits the shortened
// list.
std::shared_ptr<ICriticalSection> TRoutingCriticalSectionPool::Create(const std::shared_ptr<void>& AToken) {
  ReclaimEndedThreads();
  FItems.push_back({std::make_shared<TICriticalSection>(), AToken});
  FNextItemIdToSelect = static_cast<int>(FItems.size());
  return FItems.back().Section;
}

// Rotates through the caller's sections. With a maximum of 2, an empty pool and the index at 0,
// one thread creates items 0 and 1, then receives 0, 1, 0 and so on.
std::shared_ptr<ICriticalSection> TRoutingCriticalSectionPool::GetItemFromPool() {
  const std::shared_ptr<void> token = ThreadLifeToken();
  std::lock_guard<std::mutex> lock(FLock);
  const int count = static_cast<int>(FItems.size());
  auto select = [&](int i) {
    FNextItemIdToSelect = i + 1;
    return FItems[i].Section;
  };
  if (count > FNextItemIdToSelect) {
    if (int i = Search(FNextItemIdToSelect, count, token); i >= 0) return select(i);
    // The caller owns nothing after the search index. Once it has its full share,
    // take its first section again rather than growing for ever.
    int owned = 0;
    for (const TItem& item : FItems) owned += OwnedByCaller(item, token) ? 1 : 0;
    if (owned >= FMaxItems) return select(Search(0, count, token));
    return Create(token);
  }
  if (FNextItemIdToSelect < FMaxItems) return Create(token);
  // The search index has reached the end, so the caller's first section is next. A thread that
  // owns none still gets a new one, which lets the pool grow past FMaxItems when several threads
  // use it.
  if (int i = Search(0, count, token); i >= 0) return select(i);
  return Create(token);
}
