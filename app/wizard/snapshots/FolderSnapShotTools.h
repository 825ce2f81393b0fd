#pragma once
// Snapshots of one folder level of the path namespace: the wizard's trees and copy
// list point at snapshots rather than live items, so a folder is listed once and an
// item whose size or time cannot be read is remembered as failed. The background
// lister lists one container on a worker thread of its own and lets the main thread
// pick up what it has found so far.
//
// Snapshots other than a lister's own are used on the main thread only. A folder
// snapshot owns everything below it; reloading or loading it anew frees them.

#include "vfs/core/FSInterfaces.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TFolderSnapShot;

// Flag of a folder reached through a symbolic link: never listed, never sized.
inline constexpr quint32 kSnapShotLinkFlag = 0x400;

// Adapts a callback to the listing's progress interface. Holding one never keeps
// the callback's owner alive.
class TScanProgressSink : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  explicit TScanProgressSink(std::function<void(const QString&)> AOnProgress)
      : FOnProgress(std::move(AOnProgress)) {}
  void OnScanProgress(const QString& text) override {
    if (FOnProgress) FOnProgress(text);
  }

 private:
  std::function<void(const QString&)> FOnProgress;
};

class TCommonItemSnapShot {
 public:
  explicit TCommonItemSnapShot(TFolderSnapShot* AOwner) : FOwner(AOwner) {}
  virtual ~TCommonItemSnapShot() = default;
  TCommonItemSnapShot(const TCommonItemSnapShot&) = delete;
  TCommonItemSnapShot& operator=(const TCommonItemSnapShot&) = delete;

  // Releases the previous item and keeps this one.
  virtual void Load(const ICommonFSItemPtr& AItem) { FItem = AItem; }
  virtual bool IsFolder() const { return false; }

  const ICommonFSItemPtr& Item() const { return FItem; }
  TFolderSnapShot* Owner() const { return FOwner; }
  bool AccessFailed() const { return FAccessFailed; }
  const QString& ErrorMessage() const { return FErrorMessage; }
  QString FullName() const { return FItem ? FItem->GetFullName() : QString(); }

  // The item's local modification time; 0 once reading a size or time has failed.
  TDateTime GetUpdateDateTimeLocal();

 protected:
  // Runs the read; a system error latches the failure and gives 0.
  template <class T, class F>
  T Latched(F ARead);

  ICommonFSItemPtr FItem;
  TFolderSnapShot* FOwner;
  bool FAccessFailed = false;
  QString FErrorMessage;
};

class TFileSnapShot : public TCommonItemSnapShot {
 public:
  using TCommonItemSnapShot::TCommonItemSnapShot;
  // Stores the item; raises EInvalidCast when it is not a file (the item stays stored).
  void Load(const ICommonFSItemPtr& AItem) override;
  ICommonFileFSItemPtr FileItem() const { return Supports<ICommonFileFSItem>(FItem); }
  qint64 GetSize();
};

class TFolderSnapShot : public TCommonItemSnapShot {
 public:
  using TCommonItemSnapShot::TCommonItemSnapShot;
  ~TFolderSnapShot() override;

  // Frees everything below, marks the folder unlisted and requires a container.
  void Load(const ICommonFSItemPtr& AItem) override;
  bool IsFolder() const override { return true; }
  ICommonContainerFSItemPtr ContainerItem() const { return Supports<ICommonContainerFSItem>(FItem); }

  // Lists the folder once; false (and nothing called) when it was listed already.
  // A folder reached through a link counts as listed and empty.
  bool PreLoadSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress);
  // Frees everything below and lists the folder anew.
  void ReloadSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress);
  bool SubItemsLoaded() const { return FSubItemsLoaded; }
  // A folder whose listing failed counts as listed and empty and keeps the reason,
  // until it is listed anew.
  bool ListingFailed() const { return !FListingError.isEmpty(); }
  const QString& ListingError() const { return FListingError; }
  void MarkListingFailed(const QString& AReason);

  // Each of these lists the folder first when it was not listed yet.
  int SubFolderCount();
  int FileCount();
  int SubItemCount();
  TFolderSnapShot* GetSubFolder(int AIndex);
  TFileSnapShot* GetFile(int AIndex);
  // Sub-folders first, then files.
  TCommonItemSnapShot* GetSubItem(int AIndex);
  // Exact lookups by short name (names differing in case are different items here).
  TFolderSnapShot* FindFolderByShortName(const QString& AName);
  TFileSnapShot* FindFileByShortName(const QString& AName);
  // Files first when the name holds a '.', else folders first.
  TCommonItemSnapShot* FindItemByShortName(const QString& AName);
  // True when AItem is one of the file snapshots below this folder, at any depth,
  // among what is listed already. Folder snapshots are never reported.
  bool IsItemChild(const TCommonItemSnapShot* AItem) const;
  // True when AItem lies anywhere below this folder, following owners.
  bool IsAncestorOf(const TCommonItemSnapShot* AItem) const;
  // The sizes of all files below, listing every folder on the way (this one too). A
  // file whose size cannot be read counts 0, and so does a folder that cannot be
  // listed: it is marked (ListingFailed) and its reason added to AFailures, so that a
  // partly unreadable folder still has the size of what can be read. Folders not
  // listed yet are listed a few at a time on helper threads, which touch only the
  // file system; the snapshots are handed over here, on the caller's thread. On the
  // main thread the window's events are served while a listing runs. When AStop
  // says so, the walk raises EAbort at once: listings under way end on their own
  // and their folders stay unlisted.
  qint64 GetSizeOfSubItems(const ICommonFSEnumerateItemsProgressPtr& AOnProgress = nullptr,
                           QStringList* AFailures = nullptr, const std::function<bool()>& AStop = {});
  int GetImageIndex();

  // A listing of a folder's item made away from its snapshot: snapshots owned by
  // AOwner, made on any thread (they are not shared until handed over). A folder reached
  // through a link lists as empty. The progress hears each item and may stop the
  // listing by raising.
  struct TListing {
    std::vector<std::unique_ptr<TFolderSnapShot>> Folders;
    std::vector<std::unique_ptr<TFileSnapShot>> Files;
  };
  static TListing ListItem(TFolderSnapShot* AOwner, const ICommonFSItemPtr& AItem,
                           const ICommonFSEnumerateItemsProgressPtr& AOnItem = nullptr);
  // Takes a listing made for this folder as its contents and marks it listed.
  void TakeListing(TListing&& AListing);

  // Used by the background lister: adds an already loaded snapshot and marks the
  // folder listed.
  void AddListed(std::unique_ptr<TCommonItemSnapShot> ASnapShot);
  void MarkListed() { FSubItemsLoaded = true; }
  // Makes the sub-snapshots of a listing, owned by AOwner (on any thread: the
  // snapshots are not shared until they are handed over).
  static void MakeSnapShots(TFolderSnapShot* AOwner, TUTF8NamedInterfaceList& AList,
                            std::vector<std::unique_ptr<TFolderSnapShot>>& AFolders,
                            std::vector<std::unique_ptr<TFileSnapShot>>& AFiles);

 private:
  void FreeSubItems();
  void EnsureLoaded();
  // The name indexes are built on the first lookup: most folders are only counted
  // and sized, never searched.
  void EnsureIndexes();

  std::vector<std::unique_ptr<TFolderSnapShot>> FSubFolders;
  std::vector<std::unique_ptr<TFileSnapShot>> FFiles;
  QHash<QString, int> FFolderIndex;
  QHash<QString, int> FFileIndex;
  bool FIndexed = false;
  bool FSubItemsLoaded = false;
  QString FListingError;
  int FImageIndex = -1;
};

// Lists one container on its own worker thread. Owned by whoever made it (the views
// filler); the listing reaches it only through state it shares with the worker.
// Freeing it stops the listing at its next item and never waits for the worker: a
// container that does not answer (a network mount that is down) would hold the
// window, and a listing waiting for the main thread (credentials) could never end.
// The worker ends on its own and drops what it found.
class TAsyncFolderSnapshotHelper {
 public:
  explicit TAsyncFolderSnapshotHelper(const ICommonContainerFSItemPtr& AContainer);
  ~TAsyncFolderSnapshotHelper();
  TAsyncFolderSnapshotHelper(const TAsyncFolderSnapshotHelper&) = delete;
  TAsyncFolderSnapshotHelper& operator=(const TAsyncFolderSnapshotHelper&) = delete;

  // Takes the lock and clears the new-items signal; the snapshot may be read until
  // UnlockSnapShot.
  TFolderSnapShot* LockSnapShot();
  void UnlockSnapShot();
  bool HaveItemsFromLastLock() const;
  int GetItemCount() const;
  bool Finished() const;
  // The worker's failure text (empty when it ended normally or was stopped).
  QString FailureMessage() const;

  void* Tag() const { return FTag; }
  void SetTag(void* ATag) { FTag = ATag; }

  // Called by the listing, on the worker thread, for each item it meets.
  void ScanProgress(const QString& APath);

  // Workers of freed listers that have not ended yet.
  static int LeftWorkers();

  struct TState;

 private:
  std::shared_ptr<TState> FState;
  void* FTag = nullptr;
};

// Waits until ADone, asked with AMutex held, holds; false as soon as AStop says so.
// On the main thread the window's events are served every few milliseconds
// meanwhile; elsewhere AStop is looked at every 50 ms. AChanged ends a slice early.
bool SnapShotWait(std::mutex& AMutex, std::condition_variable& AChanged, const std::function<bool()>& ADone,
                  const std::function<bool()>& AStop);

// The last part of a path after its last '/' (local names may hold '\').
QString SnapShotShortNameOf(const QString& APath);

// The text of a caught failure, for messages and marks.
QString SnapShotErrorText(const std::exception_ptr& AError);

// What a file's size column shows when its size could not be read.
QString SnapShotUnknownSizeText();

// One message naming folders that could not be listed (the first few, then how many
// more), or empty when there are none.
QString SnapShotListingFailuresText(const QStringList& AReasons);
