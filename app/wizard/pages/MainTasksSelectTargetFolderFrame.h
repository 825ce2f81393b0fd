/*
 * Declares a wizard page that fills several roles at once: a step in the chain of pages, the
 * receiver of scan events, and the provider of the target path and free-space figures. The tree
 * and the list are two views of one choice: the tree's node gives FTargetFolder, and opening a
 * sub-folder in the list leads back to the tree. The free-space getters return stored numbers and
 * compute nothing themselves. Most pointers start as null, so what the accessors return depends on
 * how far the page has been set up.
 */
#pragma once
// The target-folder page: a folder tree with the chosen folder's contents beside it,
// folder actions (create, delete, reload, connect), and the free space on the target
// before and after the copy.

#include "app/wizard/filler/SFViewsFiller.h"
#include "app/wizard/pages/MainTasksPageBase.h"
#include "foundation/language/LangTools.h"

#include <memory>

// Only pointers to these classes are held here, so forward declarations are enough; code that
// calls into them includes their headers itself.
class QGroupBox;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;
class TSFSwitchableListView;

// The page base has to stay first in the list: with Q_OBJECT, moc expects the QObject-derived base
// there and the interfaces after it.
class TFrMainTasksSelectTargetFolder : public TMainTasksPageBase,
                                       public IMainTasksSelectFilesFrame,
                                       public IMainTasksSelectTarget,
                                       public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static const TMainTasksPageClass& PageClass();
  explicit TFrMainTasksSelectTargetFolder(QWidget* AOwner);
  ~TFrMainTasksSelectTargetFolder() override;

  // IMainTasksFrame
  void SetPreviousFrame(IMainTasksFrame* APrevious) override;
  void PostShowPrepare() override;
  bool IsFinal() override { return false; }
  bool CanGoNext() override;
  void ImportPart(ICommonOptions& AOptions) override;
  void ExportPart(ICommonOptions& AOptions) override;
  void Finish() override {}
  TMainTasksPageClassRef NextFrameClass() override;
  void PageActivated() override;

  // IMainTasksSelectFilesFrame
  void BeginScanning() override;
  void StopScanning() override;
  void EndScanning() override;
  void ScanProgress(const QString& APath) override;

  // IMainTasksSelectTarget
  IMainTasksSelectSource* GetSelectSource() override { return FSelectSourceFrame; }
  QString GetTargetPath() override;
  // Returns the stored number, which is 0 until one has been set, so 0 alone does not tell a full
  // target from an unknown one; FFreeSpaceKnown makes that difference inside the page.
  qint64 GetFreeSpaceBefore() override { return FFreeSpaceBefore; }
  qint64 GetFreeSpaceAfter() override { return FFreeSpaceAfter; }

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

  // Makes the tree's selected node the target and shows its contents.
  void SelectFolder();
  void CreateFolderClick();
  void DeleteItemClick();
  void ReloadClick();
  void ConnectCustomFolderClick();
  void UpOneLevelClick();
  // Opens the list's selected sub-folder in the tree.
  void OpenListItem();

  QTreeWidget* Tree() const { return tvFolders; }
  TSFSwitchableListView* Items() const { return lvItems; }
  // Dereferences FViewsFiller without a check, so it may be called only once the filler exists.
  TSFViewsFiller& ViewsFiller() { return *FViewsFiller; }
  // Null until a folder has been chosen, so callers have to expect null.
  TFolderSnapShot* TargetFolder() const { return FTargetFolder; }
  QLabel* FreeSpaceBeforeLabel() const { return LabelFreeSpaceBeforeValue; }
  QLabel* FreeSpaceAfterLabel() const { return LabelFreeSpaceAfterValue; }
  QLabel* ScanProgressLabel() const { return LabelScanProgress; }

 private:
  void ShowFolderContents();
  void CalculateFreeSpace();
  void UpdateLabels();
  void Rescan(QTreeWidgetItem* ANode);
  void PostSelectFolder();
  void SetViewStyle(int AStyle);

  IMainTasksBegin* FBeginFrame = nullptr;
  // Handed out as it is by GetSelectSource(), which therefore returns null until this is set.
  IMainTasksSelectSource* FSelectSourceFrame = nullptr;
  std::unique_ptr<TSFViewsFiller> FViewsFiller;
  TSnapShotList FRootFolders;
  TFolderSnapShot* FTargetFolder = nullptr;
  TFolderSnapShot* FCurrentRootFolder = nullptr;
  qint64 FFreeSpaceBefore = 0;
  qint64 FFreeSpaceAfter = 0;
  // False when the free space could not be asked (virtual places, failures).
  bool FFreeSpaceKnown = false;
  ICommonFSEnumerateItemsProgressPtr FProgress;

  QGroupBox* gbTarget = nullptr;
  QTreeWidget* tvFolders = nullptr;
  TSFSwitchableListView* lvItems = nullptr;
  TSFFolderContentsModel* FContents = nullptr;
  QLabel* UpOneLevelLabel = nullptr;
  QLabel* FilesViewModeSelectLabel = nullptr;
  QLabel* LabelCreateFolder = nullptr;
  QLabel* LabelDeleteItem = nullptr;
  QLabel* LabelConnectCustomFolder = nullptr;
  QLabel* LabelReloadSelectedFolder = nullptr;
  QLabel* LabelTargetFolderName = nullptr;
  QLabel* LabelFreeSpaceBeforeCaption = nullptr;
  QLabel* LabelFreeSpaceBeforeValue = nullptr;
  QLabel* LabelFreeSpaceAfterCaption = nullptr;
  QLabel* LabelFreeSpaceAfterValue = nullptr;
  QLabel* LabelScanProgress = nullptr;
  QMenu* FilesViewModePopupMenu = nullptr;
  QTimer* NewFoldersTimer = nullptr;
};
