/*
 * Fills tree widgets and a table model with folders and files held as snapshots. Root snapshots go
 * into a list supplied by the caller, and nodes carry bare pointers to snapshots, which therefore
 * have to outlive them. Opening a node collects the folders not yet listed, lets a worker thread
 * list them while this thread serves events, then hands the listings to the snapshots and builds
 * nodes from them. Since those events can stop the fill or destroy its owner, the stop condition
 * is asked again after each pump. One filler shows folders only, the other folders and files in
 * columns.
 */
#include "app/wizard/filler/SFViewsFiller.h"

#include "copyengine/job/SFWindows.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/SteadfileCommon.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/shellns/fs/ShellFileSystem.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {
constexpr int kSnapShotRole = Qt::UserRole + 1;
const QString kAllItems = QStringLiteral("*.*");

// Drive types of the mount table as the callers name them.
constexpr int kDriveRemovable = 2;
constexpr int kDriveRemote = 4;
constexpr int kDriveCdRom = 5;

// A node whose texts and icon come from its snapshot when drawn.
class TSnapShotNode : public QTreeWidgetItem {
 public:
  // The node stores the snapshot's address and does not own it. Deleting nodes therefore leaves
  // the snapshots alone, but a snapshot must not go before its node.
  TSnapShotNode(TCommonItemSnapShot* ASnapShot, bool AColumns) : FColumns(AColumns) {
    setData(0, kSnapShotRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(ASnapShot)));
    // The expander is shown before anything is known about the folder's content. LoadSubFolders
    // and TreeViewExpanding take it away once the folder proves empty.
    if (ASnapShot->IsFolder() && AColumns) setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // Said once here, so that laying out a folder of many files asks nothing per file.
    if (!ASnapShot->IsFolder()) setFlags(flags() | Qt::ItemNeverHasChildren);
  }
  // Texts and icons are worked out at each request and not stored in the node, which keeps nodes
  // cheap to make and lets them follow changes in the snapshot.
  QVariant data(int AColumn, int ARole) const override {
    if (ARole == Qt::DisplayRole || ARole == Qt::DecorationRole) {
      TCommonItemSnapShot* snap = SFNodeSnapShot(this);
      if (!snap || !snap->Item()) return QVariant();
      if (ARole == Qt::DisplayRole) {
        if (FColumns) return TSFVirtualViewsFiller::TreeViewGetText(snap, AColumn);
        return AColumn == 0 ? snap->Item()->GetShortCaption() : QString();
      }
      const int index = FColumns ? TSFVirtualViewsFiller::TreeViewGetImageIndex(snap, AColumn)
                                 : (AColumn == 0 && snap->IsFolder()
                                        ? static_cast<TFolderSnapShot*>(snap)->GetImageIndex()
                                        : -1);
      return index < 0 ? QVariant() : QVariant(QIcon::fromTheme(IconRegistry().NameOf(index)));
    }
    if (ARole == Qt::ToolTipRole) {
      // Only a folder whose listing failed has a tooltip of its own, the reason; other nodes fall
      // through to the stored data.
      const auto* folder = dynamic_cast<const TFolderSnapShot*>(SFNodeSnapShot(this));
      if (folder && folder->ListingFailed()) return folder->ListingError();
    }
    return QTreeWidgetItem::data(AColumn, ARole);
  }

 private:
  bool FColumns;
};
}  // namespace

TCommonItemSnapShot* SFNodeSnapShot(const QTreeWidgetItem* ANode) {
  if (!ANode) return nullptr;
  // The qualified call reads the stored value directly, past the override that itself depends on
  // this function. A node without a stored address gives 0 and so null.
  return reinterpret_cast<TCommonItemSnapShot*>(ANode->QTreeWidgetItem::data(0, kSnapShotRole).value<quintptr>());
}

QString SFDateTimeText(TDateTime AValue) { return FormatDateTime(QString(), AValue, *LocaleFormatSettings()); }

// ---- Base ---------------------------------------------------------------------

TCustomSFViewsFiller::TCustomSFViewsFiller(QWidget* AOwner) : FOwner(AOwner) {}

TCustomSFViewsFiller::~TCustomSFViewsFiller() { ClearAll(); }

// Drops the asynchronous listings only; root snapshots and tree nodes stay as they are.
void TCustomSFViewsFiller::ClearAll() { FSnapShotHelpers.clear(); }

void TCustomSFViewsFiller::PrepareBase(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders,
                                       QTreeWidget* ATreeView) {
  FFrame = AFrame;
  FRootFolders = ARootFolders;
  FTreeView = ATreeView;
  // The sink looks at FFrame at each report, not once at its creation, so a frame changed or
  // cleared later is respected. It captures this object, which must be alive when a report comes.
  FProgress = std::make_shared<TScanProgressSink>([this](const QString& APath) {
    if (FFrame) FFrame->ScanProgress(APath);
  });
}

namespace {
constexpr qint64 kPumpIntervalMSec = 10;

// Counts from the first call. An elapsed timer is used because a change of the system time must
// not stretch or skip the pump interval.
qint64 FillClockMSec() {
  static QElapsedTimer clock = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return clock.elapsed();
}
}  // namespace

bool TCustomSFViewsFiller::MayAddNodes(bool APumpNow) {
  // Pumping per node would cost more than the nodes; a pump every 10 ms keeps the
  // window answering at a small fixed cost (the nodes reach the tree only at the end,
  // so a pump never lays out a growing tree).
  const qint64 now = FillClockMSec();
  // A negative last time, set when the outermost fill starts, makes the first call pump at once.
  // The time is read again after the pump, so a pump that ends at 100 ms is followed by the next
  // at 110 ms or later.
  if (APumpNow || FLastPumpMSec < 0 || now - FLastPumpMSec >= kPumpIntervalMSec) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    FLastPumpMSec = FillClockMSec();
  }
  // Asked after the pump because the events just served may have requested the stop or begun
  // destroying the owner. On false the caller must add nothing more.
  return !StopWanted();
}

bool TCustomSFViewsFiller::StopWanted() const {
  return FStopRequested || FOwnerDestroying || !FOwner || SFApplicationTerminating();
}

// Tells whether some folder within ADepth levels is still unlisted, AFolder being the first level.
// Depth 2 thus covers the folder and its direct subfolders. It walks the same way as GatherTargets
// but stops at the first hit.
bool TCustomSFViewsFiller::NeedsListing(TFolderSnapShot* AFolder, int ADepth) {
  if (ADepth <= 0) return false;
  if (!AFolder->SubItemsLoaded()) return true;
  for (int i = 0; i < AFolder->SubFolderCount(); ++i)
    if (NeedsListing(AFolder->GetSubFolder(i), ADepth - 1)) return true;
  return false;
}

namespace {
// Counts the workers that were left behind by a stopped fill and are still running: Leave adds
// one, the end of Execute takes it off.
std::atomic<int> gLeftListings{0};

// The listings of one fill, made on a worker thread of their own. The worker owns
// the snapshots it makes until it has finished; the main thread reads what it made
// only then. A fill that is stopped leaves the worker to end on its own (a folder on
// a mount that does not answer may hold it for minutes): the worker keeps the state
// alive, drops what it listed and wakes nobody.
class TListAheadJob : public std::enable_shared_from_this<TListAheadJob> {
 public:
  // One folder still to be listed. Depth counts the folder itself, so 1 means this folder and
  // nothing below it.
  struct TTarget {
    TFolderSnapShot* Folder;
    ICommonFSItemPtr Item;
    int Depth;
  };
  struct TListed {
    TFolderSnapShot* Folder;
    TFolderSnapShot::TListing Listing;
  };
  struct TFailed {
    TFolderSnapShot* Folder;
    std::exception_ptr Error;
  };

  TListAheadJob(std::deque<TTarget> ATargets, QAbstractEventDispatcher* AWake)
      : FQueue(std::move(ATargets)), FWake(AWake) {}
  TListAheadJob(const TListAheadJob&) = delete;
  TListAheadJob& operator=(const TListAheadJob&) = delete;

  void Start() {
    // The thread is detached and holds the job through its own shared pointer, so the job lives
    // until Execute returns even if the fill has long dropped it.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
  }
  bool Finished() const { return FFinished.load(); }
  // Stops the listing at its next item and lets the worker end unwatched.
  void Leave() {
    std::lock_guard lock(FLock);
    FAbort = true;
    // Wake and the end of Execute read this pointer under the same lock, so after this the worker
    // no longer touches the dispatcher.
    FWake = nullptr;
    // Execute sets the finished flag under this lock too. The counter is therefore raised only if
    // the worker still has its end before it and will lower it again.
    if (!FFinished.load()) {
      FLeft = true;
      ++gLeftListings;
    }
  }
  // The folders whose listing began since the last call.
  QStringList TakeBegun() {
    std::lock_guard lock(FLock);
    QStringList result;
    result.swap(FBegun);
    return result;
  }
  // Once finished: the listings in the order they were made, and the folders whose
  // listing failed, each with its error.
  std::vector<TListed>& Listed() { return FListed; }
  const std::vector<TFailed>& Failed() const { return FFailed; }

 private:
  // Stops the listing at its next item once the job is aborted.
  class TAbortCheck : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
   public:
    explicit TAbortCheck(const std::atomic<bool>& AAbort) : FAbort(AAbort) {}
    void OnScanProgress(const QString&) override {
      // Throwing is the way out of a listing that is under way; Execute recognises it by the abort
      // flag and does not record a failure.
      if (FAbort.load()) throw EAbort(QStringLiteral("Listing stopped"));
    }

   private:
    const std::atomic<bool>& FAbort;
  };

  // Runs on the worker and works the queue front to back, so a level is listed before the one
  // below it. FListed and FFailed need no lock because the other thread reads them only after the
  // finished flag is set.
  void Execute() {
    const auto check = std::make_shared<TAbortCheck>(FAbort);
    while (!FQueue.empty() && !FAbort.load()) {
      TTarget target = std::move(FQueue.front());
      FQueue.pop_front();
      {
        std::lock_guard lock(FLock);
        FBegun.append(target.Item ? target.Item->GetFullName() : QString());
      }
      Wake();
      // One folder that cannot be listed does not hide the others: its siblings are
      // listed all the same.
      try {
        TFolderSnapShot::TListing listing = TFolderSnapShot::ListItem(target.Folder, target.Item, check);
        // Queued before the listing is moved away in the next step; the folder objects stay at
        // their addresses when their owner moves, so the pointers remain good. A target of depth 2
        // queues its subfolders with depth 1, and those queue nothing.
        if (target.Depth > 1)
          for (const auto& folder : listing.Folders) FQueue.push_back({folder.get(), folder->Item(), target.Depth - 1});
        FListed.push_back({target.Folder, std::move(listing)});
      } catch (...) {
        // After an abort the exception is most likely the stop itself, and nobody will read the
        // results, so the loop just ends.
        if (FAbort.load()) break;
        FFailed.push_back({target.Folder, std::current_exception()});
      }
    }
    std::lock_guard lock(FLock);
    // Set after the last result is stored and before the wake-up, so that the woken thread finds
    // the job finished.
    FFinished = true;
    if (FLeft) --gLeftListings;
    if (FWake) FWake->wakeUp();
  }
  void Wake() {
    std::lock_guard lock(FLock);
    if (FWake) FWake->wakeUp();
  }

  std::deque<TTarget> FQueue;
  std::mutex FLock;
  QAbstractEventDispatcher* FWake;
  QStringList FBegun;
  std::vector<TListed> FListed;
  std::vector<TFailed> FFailed;
  std::atomic<bool> FAbort{false};
  std::atomic<bool> FFinished{false};
  bool FLeft = false;
};

// An unlisted folder is queued with its remaining depth and not entered, as its subfolders are
// unknown; the worker goes on below it. Folders already listed are passed through to find gaps
// further down.
void GatherTargets(TFolderSnapShot* AFolder, int ADepth, std::deque<TListAheadJob::TTarget>& ATargets) {
  if (ADepth <= 0) return;
  if (!AFolder->SubItemsLoaded()) {
    ATargets.push_back({AFolder, AFolder->Item(), ADepth});
    return;
  }
  for (int i = 0; i < AFolder->SubFolderCount(); ++i) GatherTargets(AFolder->GetSubFolder(i), ADepth - 1, ATargets);
}
}  // namespace

int TCustomSFViewsFiller::LeftListings() { return gLeftListings.load(); }

// Lists the missing folders down to ADepth while this thread stays in its event loop. False means
// the fill was stopped and no listing was taken over. If AFolder itself cannot be listed its error
// is thrown; failures further down are collected for RaiseListingFailures.
bool TCustomSFViewsFiller::ListAhead(TFolderSnapShot* AFolder, int ADepth) {
  std::deque<TListAheadJob::TTarget> targets;
  GatherTargets(AFolder, ADepth, targets);
  if (targets.empty()) return !StopWanted();
  const auto job = std::make_shared<TListAheadJob>(std::move(targets), QAbstractEventDispatcher::instance());
  job->Start();
  // The worker only notes the paths it begins; they are passed to the progress sink here, so the
  // frame is called on this thread alone.
  const auto report = [&] {
    for (const QString& path : job->TakeBegun())
      if (FProgress) FProgress->OnScanProgress(path);
  };
  // The window keeps serving its events; the worker wakes this thread as it goes.
  while (!job->Finished()) {
    report();
    if (StopWanted()) {
      // A stop never waits for a listing: the folders stay unlisted.
      job->Leave();
      return false;
    }
    // Asked once more just before the wait, since the worker may have ended while report ran. A
    // wake-up that comes after this question stays pending in the dispatcher and ends the wait.
    if (job->Finished()) break;
    // Without an event dispatcher nothing could wake this thread, so it looks again every
    // millisecond.
    if (QAbstractEventDispatcher::instance())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report();
  if (StopWanted()) return false;
  // The worker has ended, so the snapshots can now be changed on this thread without a lock.
  for (TListAheadJob::TListed& listed : job->Listed()) listed.Folder->TakeListing(std::move(listed.Listing));
  for (const TListAheadJob::TFailed& failed : job->Failed()) {
    // As a listing on this thread would have left it: listed, empty and marked.
    const QString reason = SnapShotErrorText(failed.Error);
    failed.Folder->MarkListingFailed(reason);
    // The folder asked for cannot be shown at all; folders below it are marked and
    // said once the readable rest is in the tree.
    if (failed.Folder == AFolder) std::rethrow_exception(failed.Error);
    FListingFailures.append(reason);
  }
  return true;
}

void TCustomSFViewsFiller::RaiseListingFailures() {
  if (FListingFailures.isEmpty()) return;
  QStringList reasons;
  // The list is emptied before the throw, so the same failures are not reported again by a later
  // fill.
  reasons.swap(FListingFailures);
  constexpr int kShown = 10;
  // With 13 failures the message holds ten reasons and a line naming 3 more folders.
  QString text = reasons.mid(0, kShown).join(QLatin1Char('\n'));
  if (reasons.size() > kShown)
    text += QStringLiteral("\n... and %1 more folders that cannot be listed").arg(reasons.size() - kShown);
  throw EInOutError(text);
}

// Marks a fill for as long as the object lives: the frame shows scanning and the tree does not
// repaint. Fills may nest, and only the outermost one resets the pump time.
TCustomSFViewsFiller::TFill::TFill(TCustomSFViewsFiller& AFiller) : FFiller(AFiller) {
  if (FFiller.FFills++ == 0) FFiller.FLastPumpMSec = -1;
  if (FFiller.FFrame) FFiller.FFrame->BeginScanning();
  FFiller.BeginTreeUpdate();
}

TCustomSFViewsFiller::TFill::~TFill() {
  FFiller.EndTreeUpdate();
  // The stop request is cleared when the outermost fill ends and not before; otherwise a nested
  // fill would swallow the request and the outer one would carry on.
  if (--FFiller.FFills == 0) FFiller.FStopRequested = false;
  if (FFiller.FFrame) FFiller.FFrame->EndScanning();
}

bool TCustomSFViewsFiller::TFill::Stopped() const {
  return FFiller.FStopRequested || FFiller.FOwnerDestroying || !FFiller.FOwner;
}

// Returns null when the fill is to stop. Callers may pass that null on to LoadSubFolders, which
// then does nothing.
QTreeWidgetItem* TCustomSFViewsFiller::AddNode(TCommonItemSnapShot* AItem, QTreeWidgetItem* AParent, bool AColumns) {
  if (!MayAddNodes()) return nullptr;
  auto* node = new TSnapShotNode(AItem, AColumns);
  if (AParent)
    AParent->addChild(node);
  else
    FTreeView->addTopLevelItem(node);
  return node;
}

// Calls are counted so that nested updates freeze the tree once and release it with the last
// EndTreeUpdate.
void TCustomSFViewsFiller::BeginTreeUpdate() {
  if (FTreeUpdates++ == 0 && FTreeView) FTreeView->setUpdatesEnabled(false);
}

void TCustomSFViewsFiller::EndTreeUpdate() {
  if (FTreeUpdates > 0 && --FTreeUpdates == 0 && FTreeView) FTreeView->setUpdatesEnabled(true);
}

void TCustomSFViewsFiller::SetSelectedNode(QTreeWidgetItem* ANode) {
  if (!FTreeView) return;
  FTreeView->setCurrentItem(ANode);
  // Taking away the current item does not by itself clear the selection, so null needs both calls.
  if (!ANode) FTreeView->clearSelection();
}

QTreeWidgetItem* TCustomSFViewsFiller::GetSelectedNode() { return FTreeView ? FTreeView->currentItem() : nullptr; }

namespace {
// Brackets work with the frame's scanning state only. Unlike TFill it neither freezes the tree nor
// touches the stop request.
struct TScanGuard {
  IMainTasksSelectFilesFrame* Frame;
  explicit TScanGuard(IMainTasksSelectFilesFrame* AFrame) : Frame(AFrame) {
    if (Frame) Frame->BeginScanning();
  }
  ~TScanGuard() {
    if (Frame) Frame->EndScanning();
  }
};
}  // namespace

// Only the network type has an asynchronous form; the others fill at once either way, and unknown
// types end at the desktop.
void TCustomSFViewsFiller::Dispatch(TSFSourceTargetType AType, bool AAsync) {
  switch (AType) {
    case sttRemovable:
      FillRemovable();
      break;
    case sttNetwork:
      if (AAsync)
        FillNetworkAsync();
      else
        FillNetwork();
      break;
    case sttMyComputer:
      FillMyComputer();
      break;
    default:
      FillDesktop();
      break;
  }
}

void TCustomSFViewsFiller::FillByFolderListType(TSFSourceTargetType AFolderListType) {
  Dispatch(AFolderListType, false);
}

void TCustomSFViewsFiller::FillByFolderListTypeAsync(TSFSourceTargetType AFolderListType) {
  Dispatch(AFolderListType, true);
}

void TCustomSFViewsFiller::FillDriveRoots(std::initializer_list<int> ATypes, bool AClear, int* ACount) {
  TScanGuard scan(FFrame);
  QList<QByteArray> names;
  UTF8FillWithDriveList(TDriveTypeSet(ATypes), names);
  // Counts the drives found, not the nodes added: a drive whose item is no container is counted
  // here and skipped in AddRootFolders.
  if (ACount) *ACount = static_cast<int>(names.size());
  TUTF8NamedInterfaceList list;
  for (const QByteArray& name : names) {
    const QString path = PathCodec::Decode(name);
    list.Add(path, FileSystemManager()->GetItemByFullName(path));
  }
  AddRootFolders(list, AClear);
}

void TCustomSFViewsFiller::FillRemovable() { FillDriveRoots({kDriveRemovable, kDriveCdRom}, true, nullptr); }

void TCustomSFViewsFiller::FillNetwork() {
  int drives = 0;
  // Only this first step clears; the two special folders add to what it left. The desktop is the
  // substitute when there is no drive and neither folder could be opened.
  FillDriveRoots({kDriveRemote}, true, &drives);
  const bool network = FillFromSpecialFolder(CSIDL_NETWORK, false);
  const bool nearMe = FillFromSpecialFolder(CSIDL_COMPUTERSNEARME, false);
  if (drives == 0 && !network && !nearMe) FillDesktop();
}

void TCustomSFViewsFiller::FillNetworkAsync() {
  // Has to come before the listings are started: it clears, and clearing drops the helpers in
  // FSnapShotHelpers.
  FillDriveRoots({kDriveRemote}, true, nullptr);
  StartSpecialFolderListings({CSIDL_NETWORK, CSIDL_COMPUTERSNEARME});
}

void TCustomSFViewsFiller::FillMyComputer() {
  TScanGuard scan(FFrame);
  // The computer's root level: "/" and the drives.
  auto container = Supports<ICommonContainerFSItem>(ShellSpecialFolderItem(CSIDL_DRIVES));
  // Without a special folder for the drives, the root of the local file system is listed instead.
  if (!container) container = FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
  TUTF8NamedInterfaceList list;
  if (container) container->FillItemsByMask(kAllItems, QString(), false, list, FProgress, false);
  AddRootFolders(list, true);
}

void TCustomSFViewsFiller::FillDesktop() {
  // FillMyComputer is the end of the chain of substitutes and does not call back here.
  if (!FillFromSpecialFolder(CSIDL_DESKTOPDIRECTORY, true)) FillMyComputer();
}

// False means that the special folder is missing or no container. An empty one still gives true,
// so the caller does not look for a substitute.
bool TCustomSFViewsFiller::FillFromSpecialFolder(int ACSIDL, bool AClear) {
  const auto container = Supports<ICommonContainerFSItem>(ShellSpecialFolderItem(ACSIDL));
  if (!container) return false;
  TScanGuard scan(FFrame);
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(kAllItems, QString(), false, list, FProgress, false);
  AddRootFolders(list, AClear);
  return true;
}

void TCustomSFViewsFiller::StartSpecialFolderListings(std::initializer_list<int> ACSIDLs) {
  TScanGuard scan(FFrame);
  for (int csidl : ACSIDLs) {
    const auto container = Supports<ICommonContainerFSItem>(ShellSpecialFolderItem(csidl));
    // No tag is set here, unlike in LoadSubFoldersAsync; AddAsyncItemsToGUI picks up helpers whose
    // tag is null and adds their folders at the top level.
    if (container) FSnapShotHelpers.push_back(std::make_unique<TAsyncFolderSnapshotHelper>(container));
  }
}

// Makes a root snapshot and a top-level node for each container in the list and skips other items.
// With AClear the pending asynchronous listings are dropped first.
void TCustomSFViewsFiller::AddRootFolders(TUTF8NamedInterfaceList& AList, bool AClear) {
  if (AClear) ClearAll();
  for (int i = 0; i < AList.GetCount(); ++i) {
    const auto container = std::dynamic_pointer_cast<ICommonContainerFSItem>(AList.GetInterface(i));
    if (!container) continue;
    BeginTreeUpdate();
    try {
      auto snap = std::make_unique<TFolderSnapShot>(nullptr);
      snap->Load(container);
      TFolderSnapShot* raw = snap.get();
      // The list takes ownership before the node is made, so the node's bare pointer has an owner
      // from the start. Depth 0 then adds the node alone, without listing the folder.
      FRootFolders->push_back(std::move(snap));
      AddFolderNode(raw, nullptr, 0);
    } catch (...) {
      EndTreeUpdate();
      throw;
    }
    EndTreeUpdate();
    AList.SetInterface(i, nullptr);
  }
  SetSelectedNode(nullptr);
}

void TCustomSFViewsFiller::AddCustomRootFolder(const QString& APath) {
  TFill fill(*this);
  auto snap = std::make_unique<TFolderSnapShot>(nullptr);
  snap->Load(FileSystemManager()->GetItemByFullName(APath));
  TFolderSnapShot* raw = snap.get();
  FRootFolders->push_back(std::move(snap));
  AddFolderNode(raw, nullptr, 0);
}

void TCustomSFViewsFiller::LoadSubFoldersAsync(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) {
  if (ADepth <= 0) return;
  auto helper = std::make_unique<TAsyncFolderSnapshotHelper>(AItem->ContainerItem());
  // The tag names the node under which MergeHelpers later puts the folders found.
  helper->SetTag(ANode);
  FSnapShotHelpers.push_back(std::move(helper));
}

void TCustomSFViewsFiller::AddAsyncItemsToGUI() { AddAsyncItems(nullptr, 0); }

// Moves what the helpers tagged with ANode have found so far into the tree. It can be called
// repeatedly while listings grow, because folders already shown are skipped. The fill starts with
// the first new folder, so a call that finds nothing does not disturb the frame or the tree.
void TCustomSFViewsFiller::MergeHelpers(QTreeWidgetItem* ANode, int ADepth) {
  bool added = false;
  std::optional<TFill> fill;
  for (const auto& helper : FSnapShotHelpers) {
    if (helper->Tag() != ANode || !helper->HaveItemsFromLastLock()) continue;
    TFolderSnapShot* found = helper->LockSnapShot();
    // Unlocks the helper's snapshot at the end of each round, also when adding a node throws.
    struct TUnlock {
      TAsyncFolderSnapshotHelper& Helper;
      ~TUnlock() { Helper.UnlockSnapShot(); }
    } unlock{*helper};
    for (int i = 0; i < found->SubFolderCount(); ++i) {
      TFolderSnapShot* folder = found->GetSubFolder(i);
      if (NodeShows(ANode, folder->FullName())) continue;
      if (!added) {
        // Adding pumps events: the page counts as scanning until the merge ends.
        fill.emplace(*this);
        added = true;
      }
      // The tree shows snapshots of its own, never the lister's.
      auto snap = std::make_unique<TFolderSnapShot>(nullptr);
      snap->Load(folder->ContainerItem());
      TFolderSnapShot* raw = snap.get();
      // The new snapshot is owned by the root list even when its node goes under ANode, since the
      // node itself owns nothing.
      FRootFolders->push_back(std::move(snap));
      AddFolderNode(raw, ANode, ADepth);
    }
  }
}

// Fills a node that has no children yet. Two levels are loaded so that the new children already
// have their own subfolders below them and the tree can show which of them open.
void TCustomSFViewsFiller::LoadItemsForNode(QTreeWidgetItem* ANode) {
  auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(ANode));
  if (!folder || ANode->childCount() > 0) return;
  ForgetListingFailures();
  // Listing runs off this thread; the fill counts as scanning from its start.
  std::optional<TFill> fill;
  // When both levels are already listed, no worker and no waiting are needed and the nodes are
  // built directly.
  if (NeedsListing(folder, 2)) {
    fill.emplace(*this);
    if (!ListAhead(folder, 2)) return;
  }
  if (LoadableCount(folder) == 0) return RaiseListingFailures();
  if (!fill) fill.emplace(*this);
  LoadSubFolders(folder, ANode, 2);
  if (fill->Stopped()) {
    // A stopped fill may have added part of the children. They are removed, because a node with
    // children counts as filled and would not be completed by a later call.
    qDeleteAll(ANode->takeChildren());
    return;
  }
  // The fill ends before the failures are thrown, so the tree repaints and scanning is over by the
  // time the message is handled.
  fill.reset();
  RaiseListingFailures();
}

void TCustomSFViewsFiller::LoadItemsForNodeAsync(QTreeWidgetItem* ANode) {
  auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(ANode));
  // Needs subfolders already known from an earlier listing; a folder with none starts no helper.
  if (!folder || folder->SubFolderCount() == 0 || ANode->childCount() > 0) return;
  TScanGuard scan(FFrame);
  LoadSubFoldersAsync(folder, ANode, 2);
}

// ---- Folder tree and contents list --------------------------------------------

void TSFViewsFiller::Prepare(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders, QTreeWidget* ATreeView) {
  PrepareBase(AFrame, ARootFolders, ATreeView);
}

// Works in turn with LoadSubFolders: this adds one node, that one adds the nodes below it with the
// depth reduced by one. Depth 0 adds just the node.
QTreeWidgetItem* TSFViewsFiller::AddFolderNode(TFolderSnapShot* AItem, QTreeWidgetItem* AParent, int ADepth) {
  QTreeWidgetItem* node = AddNode(AItem, AParent, false);
  LoadSubFolders(AItem, node, ADepth);
  return node;
}

void TSFViewsFiller::LoadSubFolders(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) {
  if (ADepth <= 0 || !ANode) return;
  AItem->PreLoadSubItems(Progress());
  // Nodes already present are left alone, so a second call does not double them.
  if (ANode->childCount() > 0) return;
  for (int i = 0; i < AItem->SubFolderCount(); ++i) AddFolderNode(AItem->GetSubFolder(i), ANode, ADepth - 1);
}

void TSFViewsFiller::AddAsyncItems(QTreeWidgetItem* ANode, int ADepth) { MergeHelpers(ANode, ADepth); }

bool TSFViewsFiller::NodeShows(QTreeWidgetItem*, const QString& AFullName) {
  // The whole tree is searched, whatever parent is given, so a folder shown anywhere is not added
  // a second time.
  for (QTreeWidgetItemIterator it(TreeView()); *it; ++it) {
    const TCommonItemSnapShot* snap = SFNodeSnapShot(*it);
    if (snap && snap->FullName() == AFullName) return true;
  }
  return false;
}

// Builds the texts for one line of the contents list. An index outside the folder gives an empty
// row, so a view may ask while the folder changes.
TSFListRow TSFViewsFiller::ListViewDataHandler(TFolderSnapShot* ACurrentRootFolder, int AIndex) {
  TSFListRow row;
  if (!ACurrentRootFolder || AIndex < 0 || AIndex >= ACurrentRootFolder->SubItemCount()) return row;
  TCommonItemSnapShot* item = ACurrentRootFolder->GetSubItem(AIndex);
  row.SnapShot = item;
  const bool element = Supports<ICommonFSElement>(item->Item()) != nullptr;
  if (item->IsFolder()) {
    row.Caption = QLatin1Char('[') + item->Item()->GetShortCaption() + QLatin1Char(']');
  } else {
    row.Caption = item->Item()->GetShortCaption();
    row.Size = SizeToText(static_cast<TFileSnapShot*>(item)->GetSize());
  }
  if (element) row.Time = SFDateTimeText(item->GetUpdateDateTimeLocal());
  // Asked last, because reading the size or the time above may be what fails. The error then takes
  // the place of the time, and no icon is looked up.
  if (item->AccessFailed())
    row.Time = item->ErrorMessage();
  else
    row.ImageIndex = GetImageIndexForPath(item->FullName(), false, false);
  return row;
}

// ---- Folder and file tree -----------------------------------------------------

void TSFVirtualViewsFiller::Prepare(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders,
                                    QTreeWidget* ATreeView) {
  PrepareBase(AFrame, ARootFolders, ATreeView);
}

QTreeWidgetItem* TSFVirtualViewsFiller::AddFolderNode(TFolderSnapShot* AItem, QTreeWidgetItem* AParent, int ADepth) {
  QTreeWidgetItem* node = AddNode(AItem, AParent, true);
  LoadSubFolders(AItem, node, ADepth);
  return node;
}

void TSFVirtualViewsFiller::LoadSubFolders(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) {
  if (ADepth <= 0 || !ANode) return;
  AItem->PreLoadSubItems(Progress());
  if (ANode->childCount() > 0) return;
  if (AItem->SubItemCount() == 0) {
    // Withdraws the expander that the node's constructor showed in advance.
    ANode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    return;
  }
  // Children are made detached and handed to the tree at once: every insertion under
  // an open node makes the tree lay out all its rows again. A stopped fill drops them.
  QList<QTreeWidgetItem*> made;
  const int folders = AItem->SubFolderCount();
  const int total = folders + AItem->FileCount();
  made.reserve(total);
  for (int i = 0; i < total; ++i) {
    if (!MayAddNodes()) {
      qDeleteAll(made);
      return;
    }
    // Folders come first, then files: with 3 folders and 5 files, index 2 is the last folder and
    // index 3 is file 0.
    TCommonItemSnapShot* item = i < folders ? static_cast<TCommonItemSnapShot*>(AItem->GetSubFolder(i))
                                            : AItem->GetFile(i - folders);
    auto* node = new TSnapShotNode(item, true);
    made.append(node);
    // If the fill is stopped inside this call it returns as usual; the next MayAddNodes at this
    // level sees the same stop and drops everything made so far.
    if (i < folders) LoadSubFolders(static_cast<TFolderSnapShot*>(item), node, ADepth - 1);
  }
  // The tree takes them in one piece: the window's events are served just before, so
  // that piece is all the window waits for.
  if (!MayAddNodes(true)) {
    // Deleting these nodes deletes the nodes nested in them as well, while the snapshots stay
    // listed for the next attempt.
    qDeleteAll(made);
    return;
  }
  ANode->addChildren(made);
}

void TSFVirtualViewsFiller::AddAsyncItems(QTreeWidgetItem* ANode, int ADepth) { MergeHelpers(ANode, ADepth); }

bool TSFVirtualViewsFiller::NodeShows(QTreeWidgetItem* AParent, const QString& AFullName) {
  // Compares with the siblings only, or with the top level when there is no parent; the same
  // folder may appear under another node.
  const int count = AParent ? AParent->childCount() : TreeView()->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    const TCommonItemSnapShot* snap = SFNodeSnapShot(AParent ? AParent->child(i) : TreeView()->topLevelItem(i));
    if (snap && snap->FullName() == AFullName) return true;
  }
  return false;
}

QString TSFVirtualViewsFiller::TreeViewGetText(TCommonItemSnapShot* ASnapShot, int AColumn) {
  if (!ASnapShot || !ASnapShot->Item()) return QString();
  const QString caption = ASnapShot->Item()->GetShortCaption();
  // Without a '/' the search gives -1 and the whole caption is the name. For "docs/a.tar.gz" the
  // name is "a.tar.gz" and the extension in column 1 is ".gz".
  const QString fileName = caption.mid(caption.lastIndexOf(QLatin1Char('/')) + 1);
  switch (AColumn) {
    case 0:
      return ASnapShot->IsFolder() ? caption : fileName;
    case 1: {
      if (ASnapShot->IsFolder()) return QString();
      // The extension keeps its dot and starts at the last one, so ".profile" is all extension.
      const int dot = fileName.lastIndexOf(QLatin1Char('.'));
      return dot < 0 ? QString() : fileName.mid(dot);
    }
    case 2:
      // A folder that cannot be listed says why where a file shows its size.
      if (ASnapShot->IsFolder()) return static_cast<TFolderSnapShot*>(ASnapShot)->ListingError();
      {
        // A size that cannot be read says why, as the copy list does.
        auto* file = static_cast<TFileSnapShot*>(ASnapShot);
        // The size is read before the failure is asked for, since reading it may be what fails.
        const qint64 size = file->GetSize();
        return file->AccessFailed() ? file->ErrorMessage() : QString::number(size);
      }
    case 3:
      return SFDateTimeText(ASnapShot->GetUpdateDateTimeLocal());
    default:
      return QString();
  }
}

int TSFVirtualViewsFiller::TreeViewGetImageIndex(TCommonItemSnapShot* ASnapShot, int AColumn) {
  // Only the first column of a folder has an icon; -1 stands for none, and the node then returns
  // an empty value.
  if (AColumn != 0 || !ASnapShot || !ASnapShot->IsFolder()) return -1;
  return static_cast<TFolderSnapShot*>(ASnapShot)->GetImageIndex();
}

// Called when a node is to open; the result tells whether there is something to open. Children
// already present answer at once. Otherwise two levels are listed and built, so that the new
// folders appear with their own entries or without an expander.
bool TSFVirtualViewsFiller::TreeViewExpanding(QTreeWidgetItem* ANode) {
  auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(ANode));
  if (folder && ANode->childCount() > 0) return true;
  ForgetListingFailures();
  const auto nothingToShow = [ANode] {
    if (ANode) ANode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  };
  // Listing runs off this thread; the expansion counts as scanning from its start.
  std::optional<TFill> fill;
  if (folder && NeedsListing(folder, 2)) {
    fill.emplace(*this);
    try {
      // After a stop the expander is left in place, so the user can try the folder again.
      if (!ListAhead(folder, 2)) return false;
    } catch (...) {
      // The folder itself cannot be listed, so its expander is taken away before the error goes on
      // to the caller.
      nothingToShow();
      throw;
    }
  }
  if (!folder || folder->SubItemCount() == 0) {
    nothingToShow();
    return false;
  }
  if (!fill) fill.emplace(*this);
  LoadSubFolders(folder, ANode, 2);
  if (fill->Stopped()) {
    // Incomplete children must go: the next expansion would take them for a finished fill and
    // return true at once.
    qDeleteAll(ANode->takeChildren());
    return false;
  }
  // The readable entries are in the tree before the folders that are not are said.
  fill.reset();
  RaiseListingFailures();
  return true;
}

// ---- Contents model -----------------------------------------------------------

TSFFolderContentsModel::TSFFolderContentsModel(TSFViewsFiller* AFiller, QObject* AParent)
    : QAbstractTableModel(AParent),
      FFiller(AFiller),
      FTitles{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Update time")} {}

// The model keeps a bare pointer and does not own the folder, so it has to be given another folder
// or null before this one is destroyed. The reset makes views drop the indexes they hold.
void TSFFolderContentsModel::SetRootFolder(TFolderSnapShot* AFolder) {
  beginResetModel();
  FRoot = AFolder;
  endResetModel();
}

TCommonItemSnapShot* TSFFolderContentsModel::SnapShotAt(int ARow) const {
  if (!FRoot || ARow < 0 || ARow >= FRoot->SubItemCount()) return nullptr;
  return FRoot->GetSubItem(ARow);
}

int TSFFolderContentsModel::rowCount(const QModelIndex& AParent) const {
  // A valid parent has no rows, because this is a flat table and not a tree.
  return AParent.isValid() || !FRoot ? 0 : FRoot->SubItemCount();
}

int TSFFolderContentsModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : 3; }

QVariant TSFFolderContentsModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || (ARole != Qt::DisplayRole && ARole != Qt::DecorationRole)) return QVariant();
  // The complete row is built for each cell asked for, so the three columns of a line cost three
  // calls to the filler.
  const TSFListRow row = FFiller->ListViewDataHandler(FRoot, AIndex.row());
  if (ARole == Qt::DecorationRole)
    return AIndex.column() == 0 && row.ImageIndex >= 0 ? QVariant(QIcon::fromTheme(IconRegistry().NameOf(row.ImageIndex)))
                                                       : QVariant();
  switch (AIndex.column()) {
    case 0:
      return row.Caption;
    case 1:
      return row.Size;
    default:
      return row.Time;
  }
}

QVariant TSFFolderContentsModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  // A title list shorter than the three columns leaves the remaining headers without a text of
  // their own.
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection >= FTitles.size())
    return QVariant();
  return FTitles[ASection];
}

void TSFFolderContentsModel::SetColumnTitles(const QStringList& ATitles) {
  FTitles = ATitles;
  // Views keep showing the old titles until this signal tells them that columns 0 to 2 have
  // changed.
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}
