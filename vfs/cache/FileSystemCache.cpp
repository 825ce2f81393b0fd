/*
 * Keeps the properties of remote files in memory for a limited time and hands out one such cache
 * per user. Readers and writers of the entries share one lock, and age is judged twice: by a
 * reader against its own timeout, and by a thread that sweeps about once a minute. The destructor
 * sets the stop flag, wakes the thread and joins it, so the thread does not outlive the members it
 * uses.
 */
#include "vfs/cache/FileSystemCache.h"

#include "foundation/rtl/Trace.h"
#include "vfs/cache/PermanentBuffer.h"

#include <chrono>

TCacheClock SteadyCacheClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// ---------------------------------------------------------------- cache

TFileSystemCache::TFileSystemCache(const QString& userName, TCacheClock clock, bool startThread)
    : FUsername(userName), FClock(std::move(clock)) {
  if (startThread) FThread = std::thread([this] { Execute(); });
}

TFileSystemCache::~TFileSystemCache() {
  FTerminated = true;
  FEvent.SetEvent();
  if (FThread.joinable()) FThread.join();
}

// An exception ends the thread after a trace line. ReceiveItem still refuses old entries then,
// since it checks their age itself.
void TFileSystemCache::Execute() {
  try {
    CorrectAndCalculateCurrentFolderSize();
    while (!FTerminated) {
      FEvent.WaitFor(kExpiryPeriodMs);
      if (FTerminated) break;
      ExpireItems();
    }
  } catch (const std::exception& e) {
    TraceLine(QStringLiteral("TFileSystemCache.Execute: ") + ExceptionText(e));
  }
}

QString TFileSystemCache::ReceiveItem(const QString& fullName, const QString& propertyName, qint32 timeoutSecs) {
  const qint64 timeoutMs = static_cast<qint64>(timeoutSecs == 0 ? kCacheTimeoutSecs : timeoutSecs) * 1000;
  {
    TReadGuard guard(FSync);
    const auto found = FItems.constFind(fullName);
    if (found == FItems.constEnd()) return QString();
    // With the default of 60 s an entry 59,999 ms old is still served, one 60,000 ms old is not.
    if (FClock() - found->Tick < timeoutMs) return found->Properties.value(propertyName.toCaseFolded());
  }
  // The read guard has ended by here, because the call takes the write guard on the same lock.
  PathInfoObsoleteHandler(fullName);
  return QString();
}

void TFileSystemCache::SetItem(const QString& fullName, const QString& propertyName, const QString& value) {
  TWriteGuard guard(FSync);
  TFileSystemCacheItem& item = FItems[fullName];
  const QString key = propertyName.toCaseFolded();
  if (!item.Properties.contains(key)) item.Tick = FClock();
  item.Properties.insert(key, value);
}

void TFileSystemCache::PathInfoObsoleteHandler(const QString& fullName) {
  TWriteGuard guard(FSync);
  // The test is on text, not on path levels: "/docs" also drops "/Docs2/a".
  FItems.removeIf([&](const auto& entry) { return entry.key().startsWith(fullName, Qt::CaseInsensitive); });
}

void TFileSystemCache::ExpireItems() {
  TWriteGuard guard(FSync);
  const qint64 now = FClock();
  FItems.removeIf(
      [&](const auto& entry) { return now - entry.value().Tick >= static_cast<qint64>(kCacheTimeoutSecs) * 1000; });
}

// ---------------------------------------------------------------- manager

TFileSystemCacheManager::TFileSystemCacheManager(TCacheClock clock) : FClock(std::move(clock)) {}

TFileSystemCacheManager::~TFileSystemCacheManager() {
  Empty();
}

std::shared_ptr<TFileSystemCache> TFileSystemCacheManager::GetCache(const QString& userKey) {
  const QString key = userKey.toCaseFolded();
  {
    TReadGuard guard(FSync);
    if (const auto found = FCaches.value(key)) return found;
  }
  TWriteGuard guard(FSync);
  // Another thread may have made the cache between the two locks, so the entry is tested again.
  std::shared_ptr<TFileSystemCache>& cache = FCaches[key];
  if (!cache) cache = std::make_shared<TFileSystemCache>(userKey, FClock);
  return cache;
}

void TFileSystemCacheManager::Empty() {
  QHash<QString, std::shared_ptr<TFileSystemCache>> caches;
  {
    TWriteGuard guard(FSync);
    caches.swap(FCaches);
  }
  // Freed outside the lock: each cache waits for its thread.
}
