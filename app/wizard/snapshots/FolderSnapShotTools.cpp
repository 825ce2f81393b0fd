/*
 * Builds a tree of snapshots of folders and files and fills a folder's children on first demand.
 * Three kinds of listing feed it: PreLoadSubItems() on the calling thread, a pool of helper
 * threads for GetSizeOfSubItems(), and TAsyncFolderSnapshotHelper, whose worker adds items one by
 * one under a lock. FSubItemsLoaded ties them together: while it is true, the accessors do not
 * list again, even after a failed listing. Background threads are detached and share ownership of
 * their state, so their owner can go without waiting for a listing to end.
 */
#include "app/wizard/snapshots/FolderSnapShotTools.h"

#include "foundation/language/LangTools.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ShellTools.h"

#include <QCoreApplication>

#include <deque>

namespace {
const QString kAllItems = QStringLiteral("*.*");

bool IsLinkedFolder(const ICommonFSItemPtr& AItem) {
  const auto element = Supports<ICommonFSElement>(AItem);
  if (!element) return false;
  try {
    const quint32 flags = element->GetFlags();
    // A value of 0xFFFFFFFF has every bit set and would always pass the link test, so it is ruled
    // out first. If reading the flags fails with EOSError, the folder counts as not linked and is
    // listed normally.
    return flags != 0xFFFFFFFFu && (flags & kSnapShotLinkFlag) != 0;
  } catch (const EOSError&) {
    return false;
  }
}

// Counts workers that outlived their lister: the lister's destructor adds one and Execute() takes
// it off at its end. It is atomic because each lister has its own mutex, so no common lock covers
// it.
std::atomic<int> gLeftWorkers{0};
}  // namespace

QString SnapShotErrorText(const std::exception_ptr& AError) {
  return AError ? ExceptionMessage(AError) : QStringLiteral("Unknown error");
}

QString SnapShotUnknownSizeText() {
  return LocaleData()->TranslateString(QStringLiteral("UFolderSnapShotTools_UnknownSize"), QStringLiteral("Unknown size"));
}

QString SnapShotListingFailuresText(const QStringList& AReasons) {
  constexpr int kShown = 10;
  // With 12 reasons the first 10 are joined and the last line speaks of 2 more; with 10 or fewer
  // that line is left out.
  QString text = AReasons.mid(0, kShown).join(QLatin1Char('\n'));
  if (AReasons.size() > kShown)
    text += QStringLiteral("\n... and %1 more folders that cannot be listed").arg(AReasons.size() - kShown);
  return text;
}

QString SnapShotShortNameOf(const QString& APath) {
  // "a/b" gives "b", a path without a slash comes back whole, and one ending in a slash gives an
  // empty name.
  const int slash = APath.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? APath : APath.mid(slash + 1);
}

// ---- Items --------------------------------------------------------------------

template <class T, class F>
T TCommonItemSnapShot::Latched(F ARead) {
  // The flag is shared by the readers of one item: after a failed date read, GetSize() also
  // returns its default without asking the item again. Exceptions other than EOSError pass through
  // and set nothing.
  if (FAccessFailed) return T{};
  try {
    return ARead();
  } catch (const EOSError& e) {
    FAccessFailed = true;
    FErrorMessage = e.Message();
    return T{};
  }
}

TDateTime TCommonItemSnapShot::GetUpdateDateTimeLocal() {
  return Latched<TDateTime>([this]() -> TDateTime {
    const auto element = Supports<ICommonFSElement>(FItem);
    return element ? element->GetUpdateDateTimeLocal() : TDateTime(0);
  });
}

void TFileSnapShot::Load(const ICommonFSItemPtr& AItem) {
  TCommonItemSnapShot::Load(AItem);
  if (!Supports<ICommonFileFSItem>(AItem)) throw EInvalidCast(QStringLiteral("Interface not supported"));
}

qint64 TFileSnapShot::GetSize() {
  // A size of -1 passes the latch as a normal result and is turned into 0 below, with the failure
  // set. The next call then gets 0 straight from the latch, and the message stays.
  const qint64 size = Latched<qint64>([this]() -> qint64 {
    const auto file = FileItem();
    return file ? file->GetSize() : 0;
  });
  if (size >= 0) return size;
  // A listing that could not read the entry knows no size: it counts 0 and says so
  // where its size would show.
  FAccessFailed = true;
  FErrorMessage = SnapShotUnknownSizeText();
  return 0;
}

// ---- Folders ------------------------------------------------------------------

TFolderSnapShot::~TFolderSnapShot() = default;

// Destroys the children, so pointers obtained earlier from GetSubFolder(), GetFile() or the Find
// methods become invalid. The indexes hold positions in the two vectors and have to go with them.
// With FSubItemsLoaded false, the next accessor lists the folder anew.
void TFolderSnapShot::FreeSubItems() {
  FSubFolders.clear();
  FFiles.clear();
  FFolderIndex.clear();
  FFileIndex.clear();
  FIndexed = false;
  FSubItemsLoaded = false;
  FListingError.clear();
}

void TFolderSnapShot::MarkListingFailed(const QString& AReason) {
  FSubItemsLoaded = true;
  // An empty reason is replaced, so that a failed listing always leaves a text that differs from
  // the cleared state.
  FListingError = AReason.isEmpty() ? QStringLiteral("Unknown error") : AReason;
}

void TFolderSnapShot::EnsureIndexes() {
  EnsureLoaded();
  // The indexes are built once per listing; AddListed() and FreeSubItems() reset the flag when the
  // children change. Going backwards lets a later insert overwrite an earlier one: for the names
  // a, b, a the positions go in as 2, 1, 0, and a ends up at 0.
  if (FIndexed) return;
  FIndexed = true;
  // The first of two equal names wins, as the listing delivered them.
  for (int i = static_cast<int>(FSubFolders.size()) - 1; i >= 0; --i)
    FFolderIndex.insert(FSubFolders[static_cast<size_t>(i)]->Item()->GetShortName(), i);
  for (int i = static_cast<int>(FFiles.size()) - 1; i >= 0; --i)
    FFileIndex.insert(FFiles[static_cast<size_t>(i)]->Item()->GetShortName(), i);
}

void TFolderSnapShot::Load(const ICommonFSItemPtr& AItem) {
  // The children belong to the item loaded before, so they go before the new one is taken. This
  // also clears the loaded flag, so a caller that wants no automatic listing has to mark the
  // folder after Load().
  FreeSubItems();
  TCommonItemSnapShot::Load(AItem);
  if (!Supports<ICommonContainerFSItem>(AItem)) throw EInvalidCast(QStringLiteral("Interface not supported"));
}

// Takes ownership and files the snapshot by IsFolder(), on which the casts below rely. Marking the
// folder as loaded keeps a later accessor from starting a listing that would replace the items
// added here.
void TFolderSnapShot::AddListed(std::unique_ptr<TCommonItemSnapShot> ASnapShot) {
  FSubItemsLoaded = true;
  FIndexed = false;
  FFolderIndex.clear();
  FFileIndex.clear();
  if (ASnapShot->IsFolder())
    FSubFolders.emplace_back(static_cast<TFolderSnapShot*>(ASnapShot.release()));
  else
    FFiles.emplace_back(static_cast<TFileSnapShot*>(ASnapShot.release()));
}

bool TFolderSnapShot::PreLoadSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress) {
  // The result tells whether this call did the work: false means the children were already there,
  // true that a listing was made or that there was no container to list.
  if (FSubItemsLoaded) return false;
  // Marked first: a folder whose listing fails stays listed and empty.
  FSubItemsLoaded = true;
  const auto container = ContainerItem();
  if (!container) return true;
  if (AOnProgress) AOnProgress->OnScanProgress(container->GetFullName());
  try {
    TakeListing(ListItem(this, FItem));
  } catch (...) {
    // The failure is recorded and also passed on: the first caller gets the exception, while later
    // calls find a loaded, empty folder with its error text.
    MarkListingFailed(SnapShotErrorText(std::current_exception()));
    throw;
  }
  return true;
}

TFolderSnapShot::TListing TFolderSnapShot::ListItem(TFolderSnapShot* AOwner, const ICommonFSItemPtr& AItem,
                                                    const ICommonFSEnumerateItemsProgressPtr& AOnItem) {
  TListing listing;
  const auto container = Supports<ICommonContainerFSItem>(AItem);
  // A linked folder would lead the walk round in circles.
  if (!container || IsLinkedFolder(AItem)) return listing;
  // The listing is collected apart from the owner, whose children change only when TakeListing()
  // receives the finished result.
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(kAllItems, QString(), false, list, AOnItem, false);
  MakeSnapShots(AOwner, list, listing.Folders, listing.Files);
  return listing;
}

void TFolderSnapShot::TakeListing(TListing&& AListing) {
  // Drops the old children, indexes and error text. It also resets the loaded flag, which is why
  // that is set afterwards.
  FreeSubItems();
  FSubItemsLoaded = true;
  FSubFolders = std::move(AListing.Folders);
  FFiles = std::move(AListing.Files);
}

void TFolderSnapShot::MakeSnapShots(TFolderSnapShot* AOwner, TUTF8NamedInterfaceList& AList,
                                    std::vector<std::unique_ptr<TFolderSnapShot>>& AFolders,
                                    std::vector<std::unique_ptr<TFileSnapShot>>& AFiles) {
  for (int i = 0; i < AList.GetCount(); ++i) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(AList.GetInterface(i));
    if (!item) continue;
    // Containers are tested first, so an item supporting both interfaces becomes a folder; one
    // supporting neither is skipped. The pool's helpers run this method too, so it must work on
    // its arguments alone and not read the owner.
    if (Supports<ICommonContainerFSItem>(item)) {
      auto folder = std::make_unique<TFolderSnapShot>(AOwner);
      folder->Load(item);
      AFolders.push_back(std::move(folder));
    } else if (Supports<ICommonFileFSItem>(item)) {
      auto file = std::make_unique<TFileSnapShot>(AOwner);
      file->Load(item);
      AFiles.push_back(std::move(file));
    }
  }
}

void TFolderSnapShot::ReloadSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress) {
  // The old children are gone before the new listing starts, so a failure leaves the folder empty
  // instead of restoring them.
  FreeSubItems();
  PreLoadSubItems(AOnProgress);
}

void TFolderSnapShot::EnsureLoaded() {
  // Lists on the calling thread, so any accessor that comes through here may block or throw on its
  // first use.
  if (!FSubItemsLoaded) PreLoadSubItems(nullptr);
}

int TFolderSnapShot::SubFolderCount() {
  EnsureLoaded();
  return static_cast<int>(FSubFolders.size());
}

int TFolderSnapShot::FileCount() {
  EnsureLoaded();
  return static_cast<int>(FFiles.size());
}

int TFolderSnapShot::SubItemCount() {
  EnsureLoaded();
  return static_cast<int>(FSubFolders.size() + FFiles.size());
}

TFolderSnapShot* TFolderSnapShot::GetSubFolder(int AIndex) {
  EnsureLoaded();
  // The check for negative values has to come before the cast to size_t, which would turn them
  // into huge positions.
  if (AIndex < 0 || AIndex >= static_cast<int>(FSubFolders.size()))
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  return FSubFolders[static_cast<size_t>(AIndex)].get();
}

TFileSnapShot* TFolderSnapShot::GetFile(int AIndex) {
  EnsureLoaded();
  if (AIndex < 0 || AIndex >= static_cast<int>(FFiles.size()))
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  return FFiles[static_cast<size_t>(AIndex)].get();
}

TCommonItemSnapShot* TFolderSnapShot::GetSubItem(int AIndex) {
  const int folders = SubFolderCount();
  // Folders come first, then files: with 3 folders and 2 files, index 3 is file 0 and index 4 is
  // file 1. Index 5 throws from GetFile() and names 2, the position among the files. A negative
  // index goes to GetSubFolder() and throws there.
  return AIndex < folders ? static_cast<TCommonItemSnapShot*>(GetSubFolder(AIndex)) : GetFile(AIndex - folders);
}

TFolderSnapShot* TFolderSnapShot::FindFolderByShortName(const QString& AName) {
  EnsureIndexes();
  const auto it = FFolderIndex.constFind(AName);
  return it == FFolderIndex.cend() ? nullptr : FSubFolders[static_cast<size_t>(*it)].get();
}

TFileSnapShot* TFolderSnapShot::FindFileByShortName(const QString& AName) {
  EnsureIndexes();
  const auto it = FFileIndex.constFind(AName);
  return it == FFileIndex.cend() ? nullptr : FFiles[static_cast<size_t>(*it)].get();
}

TCommonItemSnapShot* TFolderSnapShot::FindItemByShortName(const QString& AName) {
  TCommonItemSnapShot* found = nullptr;
  // The dot only decides which kind is tried first, which matters when a file and a folder share a
  // name. The other kind is still tried, so a folder named "v1.2" is found after the file lookup
  // fails.
  if (AName.contains(QLatin1Char('.'))) {
    found = FindFileByShortName(AName);
    if (!found) found = FindFolderByShortName(AName);
  } else {
    found = FindFolderByShortName(AName);
    if (!found) found = FindFileByShortName(AName);
  }
  return found;
}

bool TFolderSnapShot::IsItemChild(const TCommonItemSnapShot* AItem) const {
  for (const auto& file : FFiles)
    if (file.get() == AItem) return true;
  for (const auto& folder : FSubFolders)
    if (folder->IsItemChild(AItem)) return true;
  return false;
}

bool TFolderSnapShot::IsAncestorOf(const TCommonItemSnapShot* AItem) const {
  // Climbs the owner links, so it never triggers a listing. The walk starts at the item's owner: a
  // folder is not its own ancestor, and null gives false.
  for (const TFolderSnapShot* owner = AItem ? AItem->Owner() : nullptr; owner; owner = owner->Owner())
    if (owner == this) return true;
  return false;
}

bool SnapShotWait(std::mutex& AMutex, std::condition_variable& AChanged, const std::function<bool()>& ADone,
                  const std::function<bool()>& AStop) {
  // A listing may wait for the main thread (credentials): work queued for it runs here.
  const bool onMain = MainThreadDispatcher::instance().isMainThread();
  std::unique_lock lock(AMutex);
  for (;;) {
    if (ADone()) return true;
    // The mutex is released while queued work and AStop run, since either may take time or need
    // the same lock. ADone, in contrast, is called with the mutex held.
    lock.unlock();
    if (onMain) {
      MainThreadDispatcher::instance().pump();
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const bool stop = AStop && AStop();
    lock.lock();
    // The work may have finished while the mutex was free; a finished result wins over a stop
    // request.
    if (ADone()) return true;
    if (stop) return false;
    // The timeout keeps the loop turning without a notification: every 5 ms on the main thread to
    // run queued work, every 50 ms elsewhere to ask AStop again.
    AChanged.wait_for(lock, std::chrono::milliseconds(onMain ? 5 : 50));
  }
}

namespace {
// Lists folders on a few helper threads ahead of the thread that makes snapshots of
// them. The helpers keep what they share with the pool alive: a pool that goes never
// waits for them, and a listing that does not answer ends on its own later.
class TListingPool {
 public:
  struct TJob {
    TFolderSnapShot* Owner = nullptr;  // only named by the snapshots made, never read there
    ICommonContainerFSItemPtr Container;
    std::vector<std::unique_ptr<TFolderSnapShot>> Folders;
    std::vector<std::unique_ptr<TFileSnapShot>> Files;
    qint64 Bytes = 0;
    std::exception_ptr Error;
    // Hands the job over: until it is set under the mutex only the helper writes the results, and
    // afterwards the waiting thread may read and move them without the lock.
    bool Done = false;
  };

  explicit TListingPool(int AThreads) : FShared(std::make_shared<TShared>()) {
    for (int i = 0; i < AThreads; ++i) std::thread([shared = FShared] { Run(*shared); }).detach();
  }
  ~TListingPool() {
    {
      std::lock_guard lock(FShared->Mutex);
      // Set under the mutex, so that a helper about to sleep cannot miss it between its test and
      // its wait.
      FShared->Stop = true;
    }
    FShared->Changed.notify_all();
  }
  std::shared_ptr<TJob> Submit(TFolderSnapShot* AOwner, const ICommonContainerFSItemPtr& AContainer) {
    auto job = std::make_shared<TJob>();
    job->Owner = AOwner;
    job->Container = AContainer;
    {
      std::lock_guard lock(FShared->Mutex);
      FShared->Queue.push_back(job);
    }
    // Helpers and the waiting thread sleep on the same condition, so waking just one could reach
    // the wrong one and leave the job lying.
    FShared->Changed.notify_all();
    return job;
  }
  // Waits for the job; false as soon as AStop says so.
  bool Wait(const std::shared_ptr<TJob>& AJob, const std::function<bool()>& AStop) {
    return SnapShotWait(FShared->Mutex, FShared->Changed, [&] { return AJob->Done; }, AStop);
  }

 private:
  struct TShared {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::shared_ptr<TJob>> Queue;
    bool Stop = false;
  };

  static void Run(TShared& AShared) {
    for (;;) {
      std::shared_ptr<TJob> job;
      {
        std::unique_lock lock(AShared.Mutex);
        AShared.Changed.wait(lock, [&] { return AShared.Stop || !AShared.Queue.empty(); });
        // Stop is looked at before the queue, so jobs still waiting are dropped when the pool
        // goes.
        if (AShared.Stop) return;
        job = AShared.Queue.front();
        AShared.Queue.pop_front();
      }
      // An exception leaving a detached thread would end the program, so it travels in the job to
      // the thread that waits.
      try {
        TUTF8NamedInterfaceList list;
        job->Container->FillItemsByMask(kAllItems, QString(), false, list, nullptr, false);
        TFolderSnapShot::MakeSnapShots(job->Owner, list, job->Folders, job->Files);
        // Sizes are added up on the helper, so the walk only has to add one number per folder.
        for (const auto& file : job->Files) job->Bytes += file->GetSize();
      } catch (...) {
        job->Error = std::current_exception();
      }
      {
        std::lock_guard lock(AShared.Mutex);
        job->Done = true;
      }
      AShared.Changed.notify_all();
      MainThreadDispatcher::instance().wake();
    }
  }

  std::shared_ptr<TShared> FShared;
};

constexpr int kListingThreads = 3;
}  // namespace

qint64 TFolderSnapShot::GetSizeOfSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress,
                                          QStringList* AFailures, const std::function<bool()>& AStop) {
  // Walks the tree breadth first: folders are taken from the front and their sub-folders are
  // appended at the back, while the helpers list ahead. The queue holds plain pointers, so the
  // tree must not be reloaded or freed during the walk, not even by work that SnapShotWait() runs
  // on the main thread.
  qint64 total = 0;
  std::unique_ptr<TListingPool> pool;
  std::deque<std::pair<TFolderSnapShot*, std::shared_ptr<TListingPool::TJob>>> pending;
  const auto enqueue = [&](TFolderSnapShot* AFolder) {
    std::shared_ptr<TListingPool::TJob> job;
    const auto container = AFolder->ContainerItem();
    if (!AFolder->FSubItemsLoaded && container && !IsLinkedFolder(AFolder->FItem)) {
      // The pool is made on first need; a tree that is already listed starts no threads.
      if (!pool) pool = std::make_unique<TListingPool>(kListingThreads);
      job = pool->Submit(AFolder, container);
    }
    pending.emplace_back(AFolder, std::move(job));
  };
  // Files of folders listed before are counted here; their sizes came with the listing.
  const auto visit = [&](TFolderSnapShot* AFolder, bool ACountFiles) {
    if (ACountFiles)
      for (const auto& file : AFolder->FFiles) total += file->GetSize();
    for (const auto& folder : AFolder->FSubFolders) enqueue(folder.get());
  };
  enqueue(this);
  while (!pending.empty()) {
    auto [folder, job] = std::move(pending.front());
    pending.pop_front();
    if (!job) {
      // Listed before, or nothing to list (a linked folder counts as listed and empty).
      folder->FSubItemsLoaded = true;
      visit(folder, true);
      continue;
    }
    // A stop leaves by exception, without a partial total. Folders already taken over stay listed.
    if (!pool->Wait(job, AStop)) throw EAbort(QStringLiteral("Sizing stopped"));
    folder->FSubItemsLoaded = true;
    if (AOnProgress) AOnProgress->OnScanProgress(job->Container->GetFullName());
    if (job->Error) {
      // Counted 0 and marked, as the trees show it; the walk goes on with the rest.
      const QString reason = SnapShotErrorText(job->Error);
      folder->MarkListingFailed(reason);
      if (AFailures) AFailures->append(reason);
      continue;
    }
    folder->TakeListing({std::move(job->Folders), std::move(job->Files)});
    total += job->Bytes;
    // The files are already in job->Bytes; passing true would count them twice. With files of 10
    // and 20 bytes, 30 is added above and only the sub-folders are queued here.
    visit(folder, false);
  }
  return total;
}

int TFolderSnapShot::GetImageIndex() {
  // The value -1 stands for not looked up yet; any other result is kept for later calls.
  if (FImageIndex == -1) FImageIndex = GetImageIndexForPath(FullName(), false, false);
  return FImageIndex;
}

// ---- Background lister --------------------------------------------------------

// What the worker shares with its lister; the worker keeps it alive until it ends.
struct TAsyncFolderSnapshotHelper::TState {
  std::unique_ptr<TFolderSnapShot> SnapShot = std::make_unique<TFolderSnapShot>(nullptr);
  // This and the path are filled in before the thread starts and not changed afterwards, so the
  // worker reads them without the lock.
  ICommonContainerFSItemPtr Container;
  QString ContainerPath;
  // Guards the contents of SnapShot, ItemCount, Failure and Left. The atomic flags can be polled
  // without it.
  mutable std::mutex Sync;
  std::atomic<bool> HaveItemsFromLastLock{false};
  int ItemCount = 0;
  std::atomic<bool> Abort{false};
  std::atomic<bool> Finished{false};
  bool Left = false;  // under Sync: the lister is gone and counted in gLeftWorkers
  QString Failure;

  void Execute();
  void ScanProgress(const QString& APath);
};

namespace {
// The listing's progress, pointing at the state its worker keeps alive.
class THelperProgress : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  explicit THelperProgress(TAsyncFolderSnapshotHelper::TState* AState) : FState(AState) {}
  void OnScanProgress(const QString& text) override { FState->ScanProgress(text); }

 private:
  // A plain pointer is enough during the listing: the worker's lambda holds the shared state until
  // Execute() returns.
  TAsyncFolderSnapshotHelper::TState* FState;
};
}  // namespace

TAsyncFolderSnapshotHelper::TAsyncFolderSnapshotHelper(const ICommonContainerFSItemPtr& AContainer)
    : FState(std::make_shared<TState>()) {
  FState->Container = AContainer;
  FState->ContainerPath = AContainer ? AContainer->GetFullName() : QString();
  std::thread([state = FState] { state->Execute(); }).detach();
}

TAsyncFolderSnapshotHelper::~TAsyncFolderSnapshotHelper() {
  // Makes the next ScanProgress() throw, which ends the listing. The destructor waits only for the
  // mutex, so it must not run between LockSnapShot() and UnlockSnapShot() on the same thread.
  FState->Abort = true;
  std::lock_guard lock(FState->Sync);
  // Tested under the same mutex in which Execute() sets Finished and reads Left, so a worker is
  // either counted here and uncounted there, or not counted at all.
  if (!FState->Finished.load()) {
    FState->Left = true;
    ++gLeftWorkers;
  }
}

int TAsyncFolderSnapshotHelper::LeftWorkers() { return gLeftWorkers.load(); }

void TAsyncFolderSnapshotHelper::TState::Execute() {
  try {
    {
      std::lock_guard lock(Sync);
      SnapShot->Load(Container);
      // Readers must never make it list itself on their thread.
      SnapShot->MarkListed();
    }
    TUTF8NamedInterfaceList items;
    const auto progress = std::make_shared<THelperProgress>(this);
    // The filled list is thrown away; the snapshot gets its items through the progress calls, so
    // readers see them while the listing still runs.
    Container->FillItemsByMask(kAllItems, QString(), false, items, progress, false);
  } catch (const EAbort&) {
    // Stopped by the owner.
  } catch (const Exception& e) {
    std::lock_guard lock(Sync);
    Failure = e.Message();
  } catch (const std::exception& e) {
    std::lock_guard lock(Sync);
    Failure = QString::fromUtf8(e.what());
  }
  {
    std::lock_guard lock(Sync);
    // Set after any failure text has been stored, so a reader that sees Finished finds the final
    // message.
    Finished = true;
    if (Left) --gLeftWorkers;
  }
  MainThreadDispatcher::instance().wake();
}

void TAsyncFolderSnapshotHelper::ScanProgress(const QString& APath) { FState->ScanProgress(APath); }

void TAsyncFolderSnapshotHelper::TState::ScanProgress(const QString& APath) {
  if (Abort) throw EAbort(QStringLiteral("Helper is about to close"));
  // The container's own path is reported too at times and is not one of its items.
  if (APath == ContainerPath) return;
  const QString name = SnapShotShortNameOf(APath);
  const ICommonFSItemPtr item = Container->GetItemByShortName(name);
  if (!item) return;
  // Prepared outside the lock: the icon lookup may take its time.
  std::unique_ptr<TCommonItemSnapShot> snap;
  if (Supports<ICommonContainerFSItem>(item)) {
    auto folder = std::make_unique<TFolderSnapShot>(SnapShot.get());
    folder->Load(item);
    // Looks the icon up on the worker and keeps the index, so a reader holding the lock need not
    // do it.
    folder->GetImageIndex();
    snap = std::move(folder);
  } else if (Supports<ICommonFileFSItem>(item)) {
    snap = std::make_unique<TFileSnapShot>(SnapShot.get());
    snap->Load(item);
  }
  std::lock_guard lock(Sync);
  SnapShot->MarkListed();
  if (snap) SnapShot->AddListed(std::move(snap));
  // The counts would start a listing on an unmarked folder, so MarkListed() has to come before
  // them.
  ItemCount = SnapShot->SubFolderCount() + SnapShot->FileCount();
  HaveItemsFromLastLock = true;
}

TFolderSnapShot* TAsyncFolderSnapshotHelper::LockSnapShot() {
  FState->Sync.lock();
  // Cleared under the lock, so an item added after the unlock raises it again. The returned
  // pointer is for use until UnlockSnapShot(), which the same thread has to call; the worker
  // cannot add items meanwhile.
  FState->HaveItemsFromLastLock = false;
  return FState->SnapShot.get();
}

void TAsyncFolderSnapshotHelper::UnlockSnapShot() { FState->Sync.unlock(); }

bool TAsyncFolderSnapshotHelper::HaveItemsFromLastLock() const { return FState->HaveItemsFromLastLock.load(); }

bool TAsyncFolderSnapshotHelper::Finished() const { return FState->Finished.load(); }

int TAsyncFolderSnapshotHelper::GetItemCount() const {
  // Takes the mutex that LockSnapShot() holds, so calling this between lock and unlock on one
  // thread would block forever; the same goes for FailureMessage().
  std::lock_guard lock(FState->Sync);
  return FState->ItemCount;
}

QString TAsyncFolderSnapshotHelper::FailureMessage() const {
  std::lock_guard lock(FState->Sync);
  // Empty while the listing runs, after a success and after a stop by the owner.
  return FState->Failure;
}
