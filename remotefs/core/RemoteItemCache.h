#pragma once
// The listing cache of one remote container and the per-user cache lists of a host's
// top level.
//
// A listing is fetched once and used for 30 s (counted from the start of the last
// completed fill); single changes update one entry. Only one thread fills a cache at a
// time; a thread that meets a fill under way waits for its end and takes its result
// or its error, so nobody ever mistakes an unfinished fill for an empty folder.

#include "remotefs/core/RemoteFileSystem.h"

#include "foundation/threads/LockWatcher.h"
#include "foundation/threads/MREWSync.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TRemoteItemCache {
 public:
  static constexpr quint32 kCacheTimeoutMs = 30000;

  // Neither the host nor the container is owned; the container owns the cache (for a
  // host's top level, the host's cache list does).
  TRemoteItemCache(TCustomRemoteHost* host, TCustomRemoteContainer* folder, TTickSource ticks = SteadyTickCount);
  virtual ~TRemoteItemCache();
  TRemoteItemCache(const TRemoteItemCache&) = delete;
  TRemoteItemCache& operator=(const TRemoteItemCache&) = delete;

  // Fills the cache unless a fill of the last 30 s stands; waits for a fill under way.
  // A failed fill is never kept: it is raised, or with raiseErrors off the cache stays
  // empty and unfilled, so the next caller asks the server again.
  void EnsureListCacheFilled(bool raiseErrors = true);
  void ReloadListCache();
  // Forgets the entries; when modified, the property cache drops what it knows below
  // the container.
  void EmptyListCache(bool modified);
  // Looks one child up afresh after a change and puts it in (or takes it out).
  void UpdateItemInCache(const QString& shortName);
  // The entry of exactly that name, or nil. Names are case-sensitive: on servers that
  // tell "A.TXT" from "a.txt", a case-blind answer would write to another file.
  ICommonFSItemPtr FindItemInCacheByShortName(const QString& shortName);
  std::unique_ptr<TUTF8NamedInterfaceList> GetItemsCopy();
  // Tells the progress of each entry the last fill refused (see OnItemRefused).
  void ReportRefused(const ICommonFSEnumerateItemsProgressPtr& progress);

 private:
  QString FolderFullName() const;
  void Fill();

  TCustomRemoteHost* FHost;
  TCustomRemoteContainer* FFolder;
  TTickSource FTicks;
  TUTF8NamedInterfaceList FItemCache;
  bool FItemCacheFilled = false;
  bool FFilling = false;
  quint64 FFillSerial = 0;  // counts ended fills, so a waiter finds the one it waited for
  std::exception_ptr FFillError;
  std::mutex FLock;
  std::condition_variable FFillEnded;
  quint32 FCacheLoadTicks = 0;
  std::shared_ptr<TFileSystemCache> FContextedCache;
  std::vector<std::pair<QString, QString>> FRefused;  // name, reason
};

// One top-level cache per user name.
class TRemoteItemCacheList {
 public:
  TRemoteItemCacheList(TCustomRemoteHost* host, TCustomRemoteContainer* folder) : FHost(host), FFolder(folder) {}
  virtual ~TRemoteItemCacheList() = default;
  TRemoteItemCacheList(const TRemoteItemCacheList&) = delete;
  TRemoteItemCacheList& operator=(const TRemoteItemCacheList&) = delete;

  std::shared_ptr<TRemoteItemCache> GetCache(const QString& userName);
  // Frees every cache; the next GetCache makes a new, unfilled one.
  void Empty();

 protected:
  virtual std::shared_ptr<TRemoteItemCache> CreateCache() {
    return std::make_shared<TRemoteItemCache>(FHost, FFolder);
  }

  TCustomRemoteHost* FHost;
  TCustomRemoteContainer* FFolder;

 private:
  QHash<QString, std::shared_ptr<TRemoteItemCache>> FCacheList;
  TMREWSync FLock;
};
