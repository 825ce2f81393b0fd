#pragma once
// The add-files page: a tree of folders and files, the copy list the user builds from
// it, and the count and total size of what is listed. The copy list itself is
// TSFCopyList (no widgets); this page is its view.

#include "app/wizard/filler/SFViewsFiller.h"
#include "app/wizard/pages/CopyList.h"
#include "app/wizard/pages/MainTasksPageBase.h"
#include "foundation/language/LangTools.h"

#include <memory>

class QGroupBox;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QTreeWidget;
class TSFCopyListModel;
class TSFSwitchableListView;

class TFrMainTasksAddFilesToCopy : public TMainTasksPageBase,
                                   public IMainTasksSelectFilesFrame,
                                   public IMainTasksSelectSource,
                                   public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static const TMainTasksPageClass& PageClass();
  explicit TFrMainTasksAddFilesToCopy(QWidget* AOwner);
  ~TFrMainTasksAddFilesToCopy() override;

  // IMainTasksFrame
  void SetPreviousFrame(IMainTasksFrame* APrevious) override;
  void PostShowPrepare() override;
  bool IsFinal() override { return false; }
  bool CanGoNext() override { return FSelectedItems.Count() > 0; }
  void ImportPart(ICommonOptions& AOptions) override;
  void ExportPart(ICommonOptions& AOptions) override;
  void Finish() override {}
  TMainTasksPageClassRef NextFrameClass() override;

  // IMainTasksSelectFilesFrame
  void BeginScanning() override;
  void StopScanning() override;
  void EndScanning() override;
  void ScanProgress(const QString& APath) override;

  // IMainTasksSelectSource
  QString GetItemPath(int AIndex) override;
  int GetItemCount() override { return FSelectedItems.Count(); }
  qint64 GetTotalSize() override { return FSelectedItems.TotalSize(); }
  QStringList GetNotFoundItemPaths() override { return FSelectedItems.NotFound(); }

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

  // The named operations of the page.
  void AddIntoCopyList(TCommonItemSnapShot* AItem);
  void ExcludeFromCopyList(TCommonItemSnapShot* AItem);
  // The add link and menu entry: the selected nodes, else the focused one.
  void AddSelectedClick();
  // The exclude link: every selected row of the copy list.
  void ExcludeSelectedClick();
  // The folder menu's remove entry: the selected tree nodes.
  void ExcludeSelectedNodesClick();
  void ReloadSelectedFolder();
  void ConnectCustomFolderClick();

  TSFCopyList& CopyList() { return FSelectedItems; }
  QTreeWidget* Tree() const { return SourceVirtualStringTree; }
  TSFSwitchableListView* ItemsToCopy() const { return lvItemsToCopy; }
  TSFVirtualViewsFiller& ViewsFiller() { return *FViewsFiller; }
  QLabel* ItemsCountLabel() const { return LabelItemsCountValue; }
  QLabel* ItemsSizeLabel() const { return LabelItemsSizeValue; }
  QLabel* ScanProgressLabel() const { return LabelScanProgress; }
  TSnapShotList& PossibleItems() { return FPossibleItems; }

 private:
  void AddSnapShots(const QList<TCommonItemSnapShot*>& AItems);
  // Says once, as one error, the folders below the added items that could not be listed.
  void SayListingFailures();
  // A stop was asked (Cancel, Previous) or the program is ending.
  bool SizingStopped() const;
  void UpdateQuickReport();
  void UpdateSourceActions();
  void UpdateExcludeAction();
  void UpdateViewModeLink();
  void SetListViewStyle(int AStyle);
  void FoldCopyList(bool AFold);
  void ResetPage();

  TSnapShotList FPossibleItems;
  TSFCopyList FSelectedItems;
  IMainTasksBegin* FBeginFrame = nullptr;
  std::unique_ptr<TSFVirtualViewsFiller> FViewsFiller;
  int FPanelQuickReportHeightBeforeMinimization = 0;
  ICommonFSEnumerateItemsProgressPtr FProgress;
  // Set by a stop (Cancel, Previous) until the scan under way has ended.
  bool FStopSizing = false;

  QGroupBox* gbSource = nullptr;
  QTreeWidget* SourceVirtualStringTree = nullptr;
  QLabel* LabelAddFolder = nullptr;
  QLabel* LabeFolderOpenContextMenu = nullptr;
  QWidget* PanelQuickReport = nullptr;
  QWidget* gbListOfItemsToCopy = nullptr;
  QToolButton* ImageListToCopyMinimize = nullptr;
  QToolButton* ImageListToCopyMaximize = nullptr;
  QLabel* ListToCopyViewModeSelectLabel = nullptr;
  TSFSwitchableListView* lvItemsToCopy = nullptr;
  TSFCopyListModel* FCopyListModel = nullptr;
  QWidget* gbActionsFilesToCopy = nullptr;
  QLabel* LabelExcludeFromCopyList = nullptr;
  QLabel* LabelItemsCountCaption = nullptr;
  QLabel* LabelItemsCountValue = nullptr;
  QLabel* LabelItemsSizeCaption = nullptr;
  QLabel* LabelItemsSizeValue = nullptr;
  QLabel* LabelScanProgress = nullptr;
  QMenu* PopupMenuFolders = nullptr;
  QMenu* ListToCopyViewModePopupMenu = nullptr;
  QTimer* NewFoldersTimer = nullptr;
};
