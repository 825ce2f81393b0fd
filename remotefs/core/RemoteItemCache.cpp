/*
 * Keeps a folder's listing in memory, fills it from the host on demand and drops it when it is too
 * old or known to have changed. One thread lists the folder with FLock released, while others wait
 * on FFillEnded and share its result or its error. The lookup and copy methods see only what is
 * cached and start no listing, so EnsureListCacheFilled has to come first. A second class holds
 * one such cache per user name.
 */
#include "remotefs/core/RemoteItemCache.h"

#include "foundation/rtl/Trace.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"

TRemoteItemCache::TRemoteItemCache(TCustomRemoteHost* host, TCustomRemoteContainer* folder, TTickSource ticks)
    : FHost(host), FFolder(folder), FTicks(std::move(ticks)) {
  FItemCache.SetCaseSensitive(true);
  FContextedCache = FileSystemManager()->GetContextedCache();
}

TRemoteItemCache::~TRemoteItemCache() = default;

QString TRemoteItemCache::FolderFullName() const { return FFolder->GetFullName(); }

namespace {

// Gathers the names a listing refused, so that ReportRefused can repeat them to callers served
// from the cache.
class TRefusedCollector : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  void OnScanProgress(const QString&) override {}
  void OnItemRefused(const QString& name, const QString& reason) override {
    Refused.emplace_back(name, reason);
  }
  std::vector<std::pair<QString, QString>> Refused;
};

}  // namespace

// Without raiseErrors a failed listing is traced and the cache stays unfilled, but EAbort still
// reaches the caller.
void TRemoteItemCache::EnsureListCacheFilled(bool raiseErrors) {
  if (raiseErrors) return Fill();
  try {
    Fill();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    TraceException(e);
  }
}

void TRemoteItemCache::Fill() {
  std::unique_lock lock(FLock);
  // Another thread's fill: wait for it and take its outcome.
  if (FFilling) {
    // Waiting for a new serial rather than for FFilling to drop matters: the next fill may already
    // have started when this thread wakes.
    const quint64 serial = FFillSerial;
    FFillEnded.wait(lock, [&] { return FFillSerial != serial; });
    if (!FItemCacheFilled && FFillError) std::rethrow_exception(FFillError);
    // If the cache was emptied after that fill ended, there is neither a list nor an error, and
    // this thread goes on to list the folder itself.
    if (FItemCacheFilled) return;
  }
  const quint32 start = FTicks();
  // Unsigned subtraction survives the wrap of the tick counter: loaded at 4294967290 and asked at
  // 10, the age is 16.
  if (static_cast<quint32>(start - FCacheLoadTicks) > kCacheTimeoutMs && FItemCacheFilled) {
    // EmptyListCache takes FLock itself, so it is let go here. Another thread may start a fill in
    // that gap, which is why FFilling is looked at again.
    lock.unlock();
    EmptyListCache(true);
    lock.lock();
    if (FFilling) {
      lock.unlock();
      Fill();
      return;
    }
  }
  if (FItemCacheFilled) return;
  // Claims the fill before the lock goes, so that callers arriving during the listing wait instead
  // of starting a second one.
  FItemCacheFilled = true;
  FFilling = true;
  lock.unlock();

  // The listing goes into a list of its own, so a failure halfway leaves no partial entries in the
  // cache.
  auto fresh = std::make_unique<TUTF8NamedInterfaceList>();
  fresh->SetCaseSensitive(true);
  const auto refused = std::make_shared<TRefusedCollector>();
  try {
    const QString relative = FHost->GetRelativePath(FolderFullName());
    std::shared_ptr<TCustomRemoteContainer> parent;
    if (FFolder != FHost && dynamic_cast<TCustomRemoteFolder*>(FFolder))
      parent = std::dynamic_pointer_cast<TCustomRemoteContainer>(FFolder->shared_from_this());
    // Always with errors raised: a failed listing must never stand as an empty folder.
    FHost->FillFolderItemsByMask(relative, QStringLiteral("*.*"), QString(), false, *fresh, refused, true,
                                 parent);
  } catch (...) {
    // Any failure has to reset the flags and raise the serial, or the waiting threads would never
    // wake; they rethrow the stored exception.
    lock.lock();
    FItemCacheFilled = false;
    FFilling = false;
    FFillError = std::current_exception();
    ++FFillSerial;
    lock.unlock();
    FFillEnded.notify_all();
    throw;
  }
  lock.lock();
  FItemCache.Clear();
  FItemCache.AddStrings(*fresh);
  FRefused = std::move(refused->Refused);
  // The age counts from before the listing began, so a slow listing does not make its entries look
  // newer than they are.
  FCacheLoadTicks = start;
  FFilling = false;
  FFillError = nullptr;
  ++FFillSerial;
  lock.unlock();
  FFillEnded.notify_all();
}

void TRemoteItemCache::ReloadListCache() {
  EmptyListCache(true);
  EnsureListCacheFilled();
}

void TRemoteItemCache::EmptyListCache(bool modified) {
  // Called before FLock is taken, so the handler does not run under this cache's lock.
  if (modified && FContextedCache) FContextedCache->PathInfoObsoleteHandler(FolderFullName());
  std::lock_guard guard(FLock);
  // A fill under way finishes into the emptied cache; its entries are fresh.
  if (FFilling) return;
  FItemCache.Clear();
  FItemCacheFilled = false;
}

// Looks up one child on the host and adds, replaces or removes its entry, which spares a full
// listing. FItemCacheFilled is not touched, so an unfilled cache is still listed in full on the
// next fill.
void TRemoteItemCache::UpdateItemInCache(const QString& shortName) {
  const QString folderFullName = FolderFullName();
  if (FContextedCache) FContextedCache->PathInfoObsoleteHandler(folderFullName);
  ICommonFSItemPtr item;
  try {
    const auto root = FHost->Root();
    const QString fullName = root ? root->JoinPath(folderFullName, shortName) : folderFullName + u'/' + shortName;
    item = FHost->GetItemByRelativeName(FHost->GetRelativePath(fullName));
  } catch (const std::exception&) {
    item = nullptr;  // a failed lookup counts as the child's absence
  }
  std::lock_guard guard(FLock);
  const int index = FItemCache.IndexOf(shortName);
  if (item) {
    if (index >= 0)
      FItemCache.SetInterface(index, item);
    else
      FItemCache.Add(shortName, item);
  } else if (index >= 0) {
    FItemCache.Delete(index);
  }
}

// Nil can also mean that the list was not filled yet, not just that the child is absent.
ICommonFSItemPtr TRemoteItemCache::FindItemInCacheByShortName(const QString& shortName) {
  std::lock_guard guard(FLock);
  const int index = FItemCache.IndexOf(shortName);
  if (index < 0) return nullptr;
  return std::dynamic_pointer_cast<ICommonFSItem>(FItemCache.GetInterface(index));
}

// A separate list lets the caller walk it without the lock while another thread refills or empties
// the cache.
std::unique_ptr<TUTF8NamedInterfaceList> TRemoteItemCache::GetItemsCopy() {
  auto copy = std::make_unique<TUTF8NamedInterfaceList>();
  copy->SetCaseSensitive(true);
  std::lock_guard guard(FLock);
  copy->AddStrings(FItemCache);
  return copy;
}

void TRemoteItemCache::ReportRefused(const ICommonFSEnumerateItemsProgressPtr& progress) {
  if (!progress) return;
  std::vector<std::pair<QString, QString>> refused;
  {
    std::lock_guard guard(FLock);
    // Copied so that the progress callbacks run without the lock.
    refused = FRefused;
  }
  for (const auto& [name, reason] : refused) progress->OnItemRefused(name, reason);
}

std::shared_ptr<TRemoteItemCache> TRemoteItemCacheList::GetCache(const QString& userName) {
  {
    // The read guard ends with this block, before the write guard is asked for.
    TReadGuard guard(FLock);
    const auto it = FCacheList.constFind(userName);
    if (it != FCacheList.constEnd()) return *it;
  }
  TWriteGuard guard(FLock);
  // Another thread may have made it meanwhile.
  const auto it = FCacheList.constFind(userName);
  if (it != FCacheList.constEnd()) return *it;
  auto cache = CreateCache();
  FCacheList.insert(userName, cache);
  return cache;
}

// The next GetCache makes a new cache; a thread still using a dropped one keeps it alive through
// its shared pointer.
void TRemoteItemCacheList::Empty() {
  QHash<QString, std::shared_ptr<TRemoteItemCache>> dropped;
  {
    TWriteGuard guard(FLock);
    dropped.swap(FCacheList);
  }
  // Items of the dropped caches may hold the host; they go outside the lock.
}
