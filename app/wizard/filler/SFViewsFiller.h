#pragma once
// Fills the wizard pages' folder trees from the path namespace: which roots a kind of
// list shows (removable media, network, the computer, the desktop), tree nodes made
// from folder snapshots, sub-folders loaded on demand one level ahead, and background
// listers whose findings a timer merges into the tree. Main thread only.
//
// Snapshots shown in a tree are owned by the page's root list or by a snapshot in it;
// the tree never owns them, and the page removes nodes before it frees snapshots.
// The background listers belong to the filler and stop when it goes.

#include "app/wizard/snapshots/FolderSnapShotTools.h"
#include "app/wizard/window/MainTasksInterfaces.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTreeWidgetItem>

#include <memory>
#include <vector>

class QTreeWidget;

using TSnapShotList = std::vector<std::unique_ptr<TCommonItemSnapShot>>;

// The snapshot a tree node shows; null for a node without one.
TCommonItemSnapShot* SFNodeSnapShot(const QTreeWidgetItem* ANode);

// The texts of one row of a folder's contents list.
struct TSFListRow {
  QString Caption;
  QString Size;
  QString Time;
  int ImageIndex = -1;
  TCommonItemSnapShot* SnapShot = nullptr;
};

// A date-time as the user's default format writes it.
QString SFDateTimeText(TDateTime AValue);

class TCustomSFViewsFiller {
 public:
  explicit TCustomSFViewsFiller(QWidget* AOwner);
  virtual ~TCustomSFViewsFiller();
  TCustomSFViewsFiller(const TCustomSFViewsFiller&) = delete;
  TCustomSFViewsFiller& operator=(const TCustomSFViewsFiller&) = delete;

  // Stops every background lister (none waits for its worker). Tree and roots stay.
  void ClearAll();
  void FillByFolderListType(TSFSourceTargetType AFolderListType);
  // The same, with network neighbourhoods listed in the background.
  void FillByFolderListTypeAsync(TSFSourceTargetType AFolderListType);
  // Merges what the root-level listers found since the last call.
  void AddAsyncItemsToGUI();
  // One more root for a path the caller knows to name a container.
  void AddCustomRootFolder(const QString& APath);
  // Lists the node's folder and adds its children one level ahead (foreground), or
  // starts a background lister for it.
  void LoadItemsForNode(QTreeWidgetItem* ANode);
  void LoadItemsForNodeAsync(QTreeWidgetItem* ANode);

  TSnapShotList* RootFolders() const { return FRootFolders; }
  IMainTasksSelectFilesFrame* Frame() const { return FFrame; }
  QTreeWidget* TreeView() const { return FTreeView; }
  const std::vector<std::unique_ptr<TAsyncFolderSnapshotHelper>>& SnapShotHelpers() const { return FSnapShotHelpers; }
  // The page is going: no more nodes are added.
  void SetOwnerDestroying() { FOwnerDestroying = true; }
  // Asks the fill under way (if any) to end at its next batch; a folder whose fill
  // was stopped is left without children and loads afresh when next expanded.
  void RequestStop() {
    if (FFills > 0) FStopRequested = true;
  }
  bool Filling() const { return FFills > 0; }
  // Listings that a stop left running (a folder that does not answer); each ends on
  // its own and drops what it found.
  static int LeftListings();

 protected:
  void PrepareBase(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders, QTreeWidget* ATreeView);

  virtual QTreeWidgetItem* AddFolderNode(TFolderSnapShot* AItem, QTreeWidgetItem* AParent, int ADepth) = 0;
  virtual void LoadSubFolders(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) = 0;
  virtual void LoadSubFoldersAsync(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth);
  virtual void AddAsyncItems(QTreeWidgetItem* ANode, int ADepth) = 0;
  virtual void BeginTreeUpdate();
  virtual void EndTreeUpdate();
  virtual void SetSelectedNode(QTreeWidgetItem* ANode);
  virtual QTreeWidgetItem* GetSelectedNode();
  // The count LoadItemsForNode tests.
  virtual int LoadableCount(TFolderSnapShot* AFolder) = 0;

  // Pumps events (every 10 ms, at once for the first node of a fill or when asked)
  // and tells whether nodes may still be added.
  bool MayAddNodes(bool APumpNow = false);
  // True when a fill of ADepth levels from the folder would list any folder.
  static bool NeedsListing(TFolderSnapShot* AFolder, int ADepth);
  // Lists what a fill of ADepth levels from the folder needs (the folder, then its
  // sub-folders down to ADepth - 1 levels) on a worker thread while this thread
  // serves its events, and hands the listings to their snapshots here; each listed
  // folder is reported to the page. Call it inside a fill. False when the fill was
  // asked to stop meanwhile: the listings are dropped and the folders stay unlisted.
  // A failed listing leaves its folder listed, empty and marked; the others are
  // listed all the same. When AFolder itself fails it raises; a folder below it is
  // remembered for RaiseListingFailures. A stop returns at once, leaving the worker
  // to end on its own.
  bool ListAhead(TFolderSnapShot* AFolder, int ADepth);
  // Says, in one error, every folder below the filled one that could not be listed
  // since the fill began; nothing when all were read.
  void RaiseListingFailures();
  // A fill starts with nothing left to say.
  void ForgetListingFailures() { FListingFailures.clear(); }
  bool StopWanted() const;
  // A foreground fill: the page scans and the tree does not repaint until it ends;
  // a stop asked meanwhile is forgotten when the outermost fill ends.
  class TFill {
   public:
    explicit TFill(TCustomSFViewsFiller& AFiller);
    ~TFill();
    TFill(const TFill&) = delete;
    TFill& operator=(const TFill&) = delete;
    // True when the fill was asked to stop, or the page is going.
    bool Stopped() const;

   private:
    TCustomSFViewsFiller& FFiller;
  };
  // A node for the snapshot under AParent (a root when null), unless nodes may no
  // longer be added. AColumns: the four-column tree of folders and files.
  QTreeWidgetItem* AddNode(TCommonItemSnapShot* AItem, QTreeWidgetItem* AParent, bool AColumns);
  ICommonFSEnumerateItemsProgressPtr Progress() const { return FProgress; }
  void AddRootFolders(TUTF8NamedInterfaceList& AList, bool AClear);
  // True when a node of the tree (the whole tree, or ANode's children) shows the name.
  virtual bool NodeShows(QTreeWidgetItem* AParent, const QString& AFullName) = 0;
  void MergeHelpers(QTreeWidgetItem* ANode, int ADepth);

 private:
  void FillRemovable();
  void FillNetwork();
  void FillNetworkAsync();
  void FillMyComputer();
  void FillDesktop();
  bool FillFromSpecialFolder(int ACSIDL, bool AClear);
  void StartSpecialFolderListings(std::initializer_list<int> ACSIDLs);
  void FillDriveRoots(std::initializer_list<int> ATypes, bool AClear, int* ACount);
  void Dispatch(TSFSourceTargetType AType, bool AAsync);

  QPointer<QWidget> FOwner;
  IMainTasksSelectFilesFrame* FFrame = nullptr;
  TSnapShotList* FRootFolders = nullptr;
  QTreeWidget* FTreeView = nullptr;
  std::vector<std::unique_ptr<TAsyncFolderSnapshotHelper>> FSnapShotHelpers;
  ICommonFSEnumerateItemsProgressPtr FProgress;
  bool FOwnerDestroying = false;
  int FTreeUpdates = 0;
  int FFills = 0;
  bool FStopRequested = false;
  qint64 FLastPumpMSec = -1;
  QStringList FListingFailures;
};

// A folder tree (folders only) and a folder-contents list: the target-folder page.
class TSFViewsFiller : public TCustomSFViewsFiller {
 public:
  using TCustomSFViewsFiller::TCustomSFViewsFiller;
  void Prepare(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders, QTreeWidget* ATreeView);
  // One row of the list of the folder's contents (sub-folders first, then files).
  TSFListRow ListViewDataHandler(TFolderSnapShot* ACurrentRootFolder, int AIndex);

 protected:
  QTreeWidgetItem* AddFolderNode(TFolderSnapShot* AItem, QTreeWidgetItem* AParent, int ADepth) override;
  void LoadSubFolders(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) override;
  void AddAsyncItems(QTreeWidgetItem* ANode, int ADepth) override;
  int LoadableCount(TFolderSnapShot* AFolder) override { return AFolder->SubFolderCount(); }
  bool NodeShows(QTreeWidgetItem* AParent, const QString& AFullName) override;
};

// A tree of folders and files in four columns (name, type, size, date): the
// add-files page. Folders expand when they hold anything.
class TSFVirtualViewsFiller : public TCustomSFViewsFiller {
 public:
  using TCustomSFViewsFiller::TCustomSFViewsFiller;
  void Prepare(IMainTasksSelectFilesFrame* AFrame, TSnapShotList* ARootFolders, QTreeWidget* ATreeView);
  // The cell texts.
  static QString TreeViewGetText(TCommonItemSnapShot* ASnapShot, int AColumn);
  static int TreeViewGetImageIndex(TCommonItemSnapShot* ASnapShot, int AColumn);
  // The expansion of a node: refused (false) for anything but a folder holding items,
  // and for one whose fill was stopped (its partial children are dropped).
  bool TreeViewExpanding(QTreeWidgetItem* ANode);

 protected:
  QTreeWidgetItem* AddFolderNode(TFolderSnapShot* AItem, QTreeWidgetItem* AParent, int ADepth) override;
  void LoadSubFolders(TFolderSnapShot* AItem, QTreeWidgetItem* ANode, int ADepth) override;
  void AddAsyncItems(QTreeWidgetItem* ANode, int ADepth) override;
  int LoadableCount(TFolderSnapShot* AFolder) override { return AFolder->SubItemCount(); }
  bool NodeShows(QTreeWidgetItem* AParent, const QString& AFullName) override;
};

// The contents of one folder snapshot as a list model (rows made when drawn).
class TSFFolderContentsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TSFFolderContentsModel(TSFViewsFiller* AFiller, QObject* AParent = nullptr);
  void SetRootFolder(TFolderSnapShot* AFolder);
  TFolderSnapShot* RootFolder() const { return FRoot; }
  TCommonItemSnapShot* SnapShotAt(int ARow) const;
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
  void SetColumnTitles(const QStringList& ATitles);

 private:
  TSFViewsFiller* FFiller;
  TFolderSnapShot* FRoot = nullptr;
  QStringList FTitles;
};
