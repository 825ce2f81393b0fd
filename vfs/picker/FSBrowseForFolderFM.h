#pragma once
// The modal folder picker over the file-system manager's tree: drives, network and
// the hosts of the remote file systems. One form lives on between calls, so the tree
// and the user's expansions are built once; it can create, rename, delete, refresh
// and explore folders.

#include "vfs/picker/FolderPickerModel.h"

#include <QDialog>
#include <QHash>

#include <memory>

class QGroupBox;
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
  void SetPath(const QString& path);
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

 private:
  void OnSelectFolder();
  void FoldersViewClick();
  ICommonFSItemPtr ItemOf(QTreeWidgetItem* node) const;
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const ICommonFSItemPtr& item);
  int AppendFolders(QTreeWidgetItem* node, int depth);
  void ExpandNodeLittly(QTreeWidgetItem* node, bool expand);
  void DeleteChildren(QTreeWidgetItem* node);
  void Select(QTreeWidgetItem* node);
  QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const QString& fullName) const;
  // Adds the dot folders of the node that the path lies in; false when there are none.
  bool AddDotFoldersOnTheWay(QTreeWidgetItem* node, const QString& path);
  bool TestWalkStep();
  void OnSelectTempFolderTestTimer();

  QHash<QTreeWidgetItem*, ICommonFSItemPtr> FItemList;
  bool FSelectContainers = false;
  QString FPathToSelect;
  int FRemoteHostCount = 0;
  QTimer* FTestTimer = nullptr;
  int FTestSteps = 0;
};
