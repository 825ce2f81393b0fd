#pragma once
// The caches of one user context, for remote file systems that answer slowly:
// - properties (sizes, property sets) in memory, keyed by full name and property
//   name, valid for a number of seconds; a thread drops entries a minute old;
// - byte ranges of remote files on disk, used while the remote file has not changed
//   since they were stored (the block cache, see PermanentBuffer.h).
//
// Full names are keyed exactly: on case-sensitive servers "/A" and "/a" are two
// files. Dropping by path prefix stays case-blind, which only drops more.
//
// The clock is injectable (milliseconds of a steady clock) so the minute rules can
// be tested without waiting.

#include "foundation/threads/MREWSync.h"
#include "foundation/threads/SyncObjects.h"
#include "vfs/core/FileSystemManager.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TPermanentBufferItem;

// Milliseconds of a clock that never goes back.
using TCacheClock = std::function<qint64()>;
TCacheClock SteadyCacheClock();

// The properties of one full name and when it last received a new one.
struct TFileSystemCacheItem {
  qint64 Tick = 0;
  // Keyed by the case-folded property name.
  QHash<QString, QString> Properties;
};

class TFileSystemCache {
 public:
  static constexpr qint32 kCacheTimeoutSecs = 60;
  // The pause of the expiry thread between passes.
  static constexpr quint32 kExpiryPeriodMs = 60000;

  // Starts the thread at once unless told not to; the thread first measures the
  // block cache, then expires properties once a minute.
  explicit TFileSystemCache(const QString& userName, TCacheClock clock = SteadyCacheClock(),
                            bool startThread = true);
  ~TFileSystemCache();
  TFileSystemCache(const TFileSystemCache&) = delete;
  TFileSystemCache& operator=(const TFileSystemCache&) = delete;

  const QString& UserName() const { return FUsername; }
  static qint32 GetCacheTimeoutSecs() { return kCacheTimeoutSecs; }

  // The value, or empty when the entry or the property is missing. An entry as old
  // as the timeout (0 = 60 s) or older is dropped with everything below its name.
  QString ReceiveItem(const QString& fullName, const QString& propertyName, qint32 timeoutSecs = 0);
  // A property new to the entry renews the entry's tick; a new value for one it
  // has does not.
  void SetItem(const QString& fullName, const QString& propertyName, const QString& value);
  // Drops every entry whose full name begins with the text, ignoring case.
  void PathInfoObsoleteHandler(const QString& fullName);
  // Drops every entry 60 s old or older, whatever timeout its readers use.
  void ExpireItems();

  // ---- block cache (PermanentBuffer.cpp)
  // The bytes of that range when all are stored for that time or a later one; else empty.
  QByteArray ReceivePermanentBuffer(const QString& fullName, qint64 position, qint32 size, TDateTime modifiedGMT);
  // The same bytes as a stream at position 0, or nil.
  IStreamPtr ReceivePermanentStream(const QString& fullName, qint64 position, qint32 size, TDateTime modifiedGMT);
  bool IsPermanentBufferExists(const QString& fullName, qint64 position, qint32 size, TDateTime modifiedGMT);
  // Stores the range; never raises for a failed write (the cache is measured again).
  void SetPermanentBuffer(const QString& fullName, qint64 position, const void* source, qint32 size,
                          TDateTime modifiedGMT);
  void SetPermanentStream(const QString& fullName, qint64 position, const IStreamPtr& stream,
                          TDateTime modifiedGMT);
  // The limit shared by every cache of the process, kept 512 MiB below the free
  // space of the cache's volume. 0 (the start value) switches the block cache off.
  static void SetMaxCacheFolderSize(qint64 size);
  static qint64 GetMaxCacheFolderSize();
  // $XDG_CACHE_HOME/Quillmere/Cache/<instance hash>/, shared by the user contexts of
  // this program instance; never a folder other users can reach.
  static QString GetCacheRoot();
  // The cache root + the path-safe user key + '/'.
  QString GetCacheFolder() const;
  std::unique_ptr<TPermanentBufferItem> GetPermanentBufferItem(const QString& fullName);
  // Counts the block files below the cache root and deletes the oldest while the
  // count is over the limit by the trim rule; the largest value when the walk fails.
  void CorrectAndCalculateCurrentFolderSize();
  qint64 CacheFolderSize() const { return FCacheFolderSize; }

 private:
  void Execute();
  QByteArray ReceiveBufferLocked(const QString& fullName, qint64 position, qint32 size, TDateTime modifiedGMT);

  TLoggingMREWSync FSync;
  QHash<QString, TFileSystemCacheItem> FItems;
  TEvent FEvent{true, false};
  QString FUsername;
  std::atomic<qint64> FCacheFolderSize{0};
  TCacheClock FClock;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// One cache per user key (compared without case), made on first use and kept
// until Empty or the end of the manager.
class TFileSystemCacheManager : public TCountedInterfacedObject, public IFileSystemCacheManager {
 public:
  explicit TFileSystemCacheManager(TCacheClock clock = SteadyCacheClock());
  ~TFileSystemCacheManager() override;
  std::shared_ptr<TFileSystemCache> GetCache(const QString& userKey) override;
  // Frees every cache; each stops and waits for its thread.
  void Empty() override;

 private:
  TMREWSync FSync;
  QHash<QString, std::shared_ptr<TFileSystemCache>> FCaches;
  TCacheClock FClock;
};
