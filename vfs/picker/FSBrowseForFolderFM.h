#pragma once
// The modal folder picker over the file-system manager's tree: drives, network and
// the hosts of the remote file systems. One form lives on between calls, so the tree
// and the user's expansions are built once; it can create, rename, delete, refresh
// and explore folders.
//
// The window never waits on a medium: folders are listed in the background and the
// tree fills as the answers come. A folder shows its expand arrow until a listing finds
// no folder in it; one whose listing failed loses the arrow and tells the reason in
// its tooltip. Answers and the walk to a preselected path find their nodes again by
// the folder's full name, so a node that a refresh or a deletion took away meanwhile is
// never touched.

#include "vfs/core/BackgroundListing.h"
#include "vfs/picker/FolderPickerModel.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QMultiHash>
#include <QSet>

#include <memory>
#include <mutex>
#include <vector>

class QGroupBox;
class QIcon;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

class TfmFSBrowseForFolder : public QDialog {
  Q_OBJECT
 public:
  explicit TfmFSBrowseForFolder(QWidget* owner = nullptr);
  ~TfmFSBrowseForFolder() override;

  // Shows the kept form with the caption, preselects the path and answers true when
  // closed with OK; only then the path becomes the chosen one.
  static bool DoBrowse(QWidget* ownerWindow, const QString& caption, QString& path, bool selectContainers);
  // The same with the caption and the containers rule of the last call.
  static bool DoBrowse(QString& path);
  // Walks the tree to the temp folder and presses OK by itself.
  static bool DoTestBrowseTempFolderAutomatically(QWidget* ownerWindow, const QString& caption, QString& path);
  // Frees the kept form; the next call builds a new one.
  static void Empty();
  // The kept form, made when missing.
  static TfmFSBrowseForFolder* Cached();
  // The prompts of the folder actions; Qt dialogs unless replaced (tests).
  static void SetPrompts(std::shared_ptr<IFolderPickerPrompts> prompts);

  QString GetPath();
  // Starts the walk to the path: the path is looked up and the folders on the way are
  // listed in the background, each node selected as it is reached. A user's click, the
  // window closing or a newer path ends it; a path that cannot be found leaves the
  // selection as it was.
  void SetPath(const QString& path);
  // A walk to a path is under way.
  bool Walking() const { return FWalk != nullptr; }
  // Listings of this form still under way.
  int ListingsUnderWay() const;
  void EnsureTree();
  bool SelectContainers() const { return FSelectContainers; }
  void SetSelectContainers(bool value) { FSelectContainers = value; }
  int RemoteHostCount() const { return FRemoteHostCount; }

  // The widgets, for the actions and for tests.
  QTreeWidget* FoldersView = nullptr;
  QLabel* LabelProgress = nullptr;
  QGroupBox* gbActions = nullptr;
  QPushButton* CreateNewFolderLabel = nullptr;
  QPushButton* RenameLabel = nullptr;
  QPushButton* DeleteFolderLabel = nullptr;
  QPushButton* ExploreLabel = nullptr;
  QPushButton* RefreshLabel = nullptr;
  QPushButton* bbOk = nullptr;
  QPushButton* bbCancel = nullptr;

 public slots:
  void BuildTree();
  void CreateNewFolderLabelClick();
  void RenameLabelClick();
  void DeleteFolderLabelClick();
  void ExploreLabelClick();
  void RefreshLabelClick();
  void CheckOk();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // What the tree knows of a node's folder.
  enum class TListState {
    Unlisted,  // not listed yet: the arrow shows
    Listing,   // a listing asked for this node is under way
    Listed,    // its folders are the node's children
    Failed     // its listing failed: no arrow, the reason in the tooltip
  };
  struct TNode {
    ICommonFSItemPtr Item;
    TListState State = TListState::Unlisted;
    // Listings of the children (for their arrows) were asked for.
    bool ChildrenAsked = false;
  };
  // One folder found by a background listing, with what its node shows.
  struct TFolderRow {
    ICommonFSItemPtr Item;
    QString FullName;
    QString Caption;
    int ImageIndex = 0;
  };
  // The answer of one listing.
  struct TFolderAnswer {
    QString FullName;
    std::vector<TFolderRow> Rows;
    QString Failure;
    // Set by a refresh: the folder's item as looked up again.
    ICommonFSItemPtr Fresh;
    // Only adds the dot folders on a walk's way to a node listed before.
    bool DotsOnly = false;
  };
  // What a listing is asked for.
  struct TListTarget {
    QString FullName;
    ICommonFSItemPtr Item;
    bool LookUpAgain = false;  // a refresh: the item is looked up again first
  };
  struct TWalk;
  // The folders a live listing of this form is listing now, shared with the workers: a
  // folder that does not answer holds one worker, however often it is asked for again
  // (a refresh of its parent, a walk through it); its answer reaches every node by name.
  struct TInFlight {
    std::mutex Mutex;
    QHash<QString, std::weak_ptr<TBackgroundListing>> Names;
    // False when another listing that was not stopped is listing the folder.
    bool Claim(const QString& key, const TBackgroundListingPtr& work);
    void Release(const QString& key, const TBackgroundListingPtr& work);
  };

  void OnSelectFolder();
  void FoldersViewClick();
  ICommonFSItemPtr ItemOf(QTreeWidgetItem* node) const;
  TListState StateOf(QTreeWidgetItem* node) const;
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const ICommonFSItemPtr& item, const QString& caption,
                           const QIcon& icon);
  // The full path as the hint of a node named by its last element.
  void SetPlainToolTip(QTreeWidgetItem* node);
  QTreeWidgetItem* AddFolderNode(QTreeWidgetItem* parent, const TFolderRow& row);
  void ForgetNode(QTreeWidgetItem* node);
  void DeleteChildren(QTreeWidgetItem* node);
  void SetFailed(QTreeWidgetItem* node, const QString& reason);
  // Lists the node's folder in the background (its node shows them when the answer
  // comes), then, ahead, each folder found, for their arrows.
  void RequestListing(QTreeWidgetItem* node, bool lookUpAgain = false);
  // Lists the node's children not listed yet, for their arrows.
  void RequestChildListings(QTreeWidgetItem* node);
  void StartListing(std::vector<TListTarget> targets, bool ahead, bool dotsOnly);
  void ApplyAnswer(const TFolderAnswer& answer);
  // A listing found the folder being listed by another: the folders in it are listed
  // for their arrows once that answer is in.
  void ListingLeftToAnother(const QString& fullName);
  void ExpandNodeLittly(QTreeWidgetItem* node, bool expand);
  void Select(QTreeWidgetItem* node);
  QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const QString& fullName) const;
  // One step of the walk to the path from the roots down, as far as the listings so
  // far allow; it waits for the next answer or ends.
  void ContinueWalk();
  // True when the node's folders are known; otherwise asks for them.
  bool WalkReady(QTreeWidgetItem* node);
  // False when the node was listed before the walk and its dot folders on the way
  // are being added now: the walk waits for them.
  bool WalkDotsSettled(QTreeWidgetItem* node);
  void EndWalk();
  void StopListings();
  bool TestWalkStep();
  void OnSelectTempFolderTestTimer();

  QHash<QTreeWidgetItem*, TNode> FNodes;
  // The nodes showing each folder: answers find their nodes again by name.
  QMultiHash<QString, QTreeWidgetItem*> FNodesByName;
  std::vector<std::weak_ptr<TBackgroundListing>> FListings;
  std::shared_ptr<TInFlight> FInFlight = std::make_shared<TInFlight>();
  std::unique_ptr<TWalk> FWalk;
  TBackgroundListingPtr FWalkLookUp;
  quint64 FWalkSerial = 0;
  bool FSelectContainers = false;
  QString FPathToSelect;
  int FRemoteHostCount = 0;
  QTimer* FTestTimer = nullptr;
  int FTestSteps = 0;
  bool FTestFinishing = false;
  QElapsedTimer FTestWait;
};
