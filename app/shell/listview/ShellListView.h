#pragma once
// The file list of a browse pane: a thin view over TShellListModel that moves from
// folder to folder, remembers the focused and selected items of every folder it
// leaves, follows changes on disk with one deferred refresh, and runs the desktop
// verbs (context menu, Enter, Alt+Enter, Backspace, F5, double click, rename in
// place). "open" hands the item to the launcher with its folder as working folder;
// the process's current folder never changes.

#include "app/shell/folders/ShellViewLinks.h"
#include "app/shell/listview/DeferredRefresh.h"
#include "app/shell/listview/ShellListHistory.h"
#include "app/shell/listview/ShellListModel.h"

#include <QItemSelection>
#include <QListView>
#include <QPointer>
#include <QTreeView>

#include <memory>
#include <vector>

class TOVShellChangeNotifier;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// The icon grid and the flowing list: a list view over the same model and selection,
// laid over the table while one of those styles is chosen.
class TShellFlowView : public QListView {
  Q_OBJECT
 public:
  using QListView::QListView;
  bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

class TOVCustomShellListView : public QTreeView, public IShellCommandVerb, public IShellListLink {
  Q_OBJECT
 public:
  explicit TOVCustomShellListView(QWidget* parent = nullptr);
  ~TOVCustomShellListView() override;

  TShellListModel* Model() const { return FModel; }
  TShellFolderPtr GetFolder(int index) const { return FModel->GetFolder(index); }
  // The node of the current item when it is selected; nil otherwise.
  TShellFolderPtr SelectedFolder() const;
  // The nodes of every selected row, in list order.
  std::vector<TShellFolderPtr> SelectedFolders() const;
  // The numbers of the selected rows, ascending.
  std::vector<int> SelectedRowNumbers() const;
  const TShellFolderPtr& RootFolder() const { return FRootFolder; }

  // Shows the folder of the absolute ID, remembering the current one's selection when
  // asked. The folder already shown: nothing at all.
  void SetPathFromID(const TItemIDList& id, bool addToHistory);
  // Parses the path and shows it; a path that does not parse does nothing.
  void SelectFolder(const QString& path);
  // EOleSysError when the system has no such folder; nothing changes then.
  void SelectMyComputer();
  void SelectMyDocuments();
  void SelectMyNetworkPlaces();
  void SelectAllNetwork();
  // The parent folder, remembering the current one; nothing at the desktop.
  void MoveUpOneLevel();
  // The parent folder with the selection remembered for it.
  void Back();
  // Lists the folder again; the rows shown stay until the new list is in, and the same
  // names stay selected and focused. Put off while a name is being edited. A folder
  // that is gone gives way to its nearest existing parent.
  void Refresh();

  TRoot Root() const override { return FRoot; }
  // A root name ("rfDesktop") or path. EInvalidPath "Error setting path: "%s"" when it
  // cannot be resolved; the root and the list stay as they were.
  void SetRoot(const TRoot& root) override;
  void NavigateIfDifferent(const TItemIDList& id) override;
  void LinkView(QWidget* other) override;
  void UnlinkView(QWidget* other) override;

  bool AutoRefresh() const { return FAutoRefresh; }
  void SetAutoRefresh(bool value);
  bool AutoNavigate() const { return FAutoNavigate; }
  void SetAutoNavigate(bool value) { FAutoNavigate = value; }
  bool AutoContextMenus() const { return FAutoContext; }
  void SetAutoContextMenus(bool value) { FAutoContext = value; }
  bool AutoPopulateOnStart() const { return false; }
  bool Sorted() const { return FModel->Sorted(); }
  void SetSorted(bool value) { FModel->SetSorted(value); }
  TShellObjectTypes ObjectTypes() const { return FModel->ObjectTypes(); }
  // Lists the folder again with the new kinds.
  void SetObjectTypes(TShellObjectTypes types);
  int ColumnIndexToSortBy() const { return FModel->ColumnIndexToSortBy(); }
  void SetColumnIndexToSortBy(int column);
  bool SortBackOrder() const { return FModel->SortBackOrder(); }
  void SetSortBackOrder(bool value);
  TViewStyle ViewStyle() const { return FViewStyle; }
  // Details is the table; Icons an icon grid and List a flowing list (FlowView).
  void SetViewStyle(TViewStyle style);
  // The view that shows the items in the icon and list styles; hidden in Details.
  TShellFlowView* FlowView() const { return FFlowView; }
  void SetOnAddFolder(TShellListModel::TAddFolderEvent handler) { FModel->SetOnAddFolder(std::move(handler)); }

  // The linked tree view and combo box (widgets implementing the link points); nil
  // unlinks. A linked widget that is destroyed is forgotten.
  void SetShellTreeView(QWidget* tree);
  void SetShellComboBox(QWidget* combo);
  QWidget* ShellTreeView() const { return FTreeView; }
  QWidget* ShellComboBox() const { return FComboBox; }

  const TShellListHistory& History() const { return FHistoryItems; }
  // The timer of the deferred refresh (tests drive their own).
  void SetRefreshTimer(IRefreshTimerPtr timer);
  TDeferredRefresh& DeferredRefresh() { return *FDeferred; }
  // What the change notifier calls: posts the notice to this view.
  void PostChangeNotice();
  TOVShellChangeNotifier* Notifier() const { return FNotifier; }

  // Starts editing the selected item's name.
  void EditSelectedCaption();
  bool IsEditingCaption() const {
    return state() == QAbstractItemView::EditingState || (FlowShown() && FFlowView->Editing());
  }
  // Lists and orders folders on a worker thread so that large folders never hold the
  // GUI thread (on by default); steps that need the new items (the remembered
  // selection, the refreshed row) run when the list is in.
  bool BackgroundFill() const { return FModel->BackgroundFill(); }
  void SetBackgroundFill(bool value) { FModel->SetBackgroundFill(value); }
  // Runs the step now, or once the pending listing is in.
  void AfterFill(std::function<void()> step);

  void ExecuteCommand(const TShellFolderPtr& folder, const QString& verb, bool& handled) override;
  void CommandCompleted(const TShellFolderPtr& folder, const QString& verb, bool succeeded) override;

  void keyboardSearch(const QString& search) override;
  // The rows shown: the flow view's in the icon and list styles.
  void selectAll() override;
  // Not while the flow view covers the rows: they are laid out when they show again.
  void doItemsLayout() override;

 signals:
  // After every change of folder, also when the new folder cannot be listed.
  void RootChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyNewRoot();
  void FinishRootChange();
  void OnFillFinished();
  void SyncLinkedControls();
  void FillFolderList();
  void ApplyColumnSet();
  void AutoSizeColumns();
  void RememberSelection();
  void RestoreSelection();
  void ResolveRoot();
  void ShowSpecialFolder(int csidl);
  void OpenItem(const TShellFolderPtr& folder, bool fromKey);
  void HandleKey(QKeyEvent* event);
  void OnRenameRequested(int row, const QString& newName);
  void StartDeferredRefresh();
  int SelectedRow() const;
  void UpdateSortIndicator();
  // Selects the rows named as these nodes (exact names) and focuses the row named as
  // AFocused; the nodes may be those of an older list of the same folder.
  void SelectByNames(const std::vector<TShellFolderPtr>& ANodes, const TShellFolderPtr& AFocused);
  // Whole rows of these (ascending) row numbers, neighbours in one range.
  QItemSelection RowRuns(const std::vector<int>& ARows) const;
  void KeepSelectionForReset();

  TShellListModel* FModel;
  TRoot FRoot = QStringLiteral("rfDesktop");
  TRoot FOldRoot;
  TShellFolderPtr FRootFolder;
  bool FAutoContext = true;
  bool FAutoRefresh = false;
  bool FAutoNavigate = true;
  bool FUpdating = false;
  bool FSettingRoot = false;
  bool FRootChangePending = false;
  std::vector<std::function<void()>> FAfterFill;
  TViewStyle FViewStyle = vsReport;
  QPointer<QWidget> FTreeView;
  QPointer<QWidget> FComboBox;
  TOVShellChangeNotifier* FNotifier = nullptr;
  std::unique_ptr<TDeferredRefresh> FDeferred;
  TShellListHistory FHistoryItems;
  QList<TTempDetailsColumn> FAppliedColumns;
  bool FlowShown() const { return FFlowView && !FFlowView->isHidden(); }
  void PlaceFlowView();
  void ShowContextMenuAt(const QPoint& pos);

  TShellFlowView* FFlowView = nullptr;
  QAbstractItemDelegate* FFlowStockDelegate = nullptr;
  QAbstractItemDelegate* FFlowListDelegate = nullptr;
  QString FShownPath;
  bool FKeepSelection = false;
  // The nodes selected and focused when a refresh's rows came in; their names are
  // read only when the new rows are matched against them.
  std::vector<TShellFolderPtr> FKeptSelection;
  TShellFolderPtr FKeptFocus;
  QString FSearchText;
  qint64 FLastSearchMs = 0;
};

class TOVShellListView : public TOVCustomShellListView {
  Q_OBJECT
 public:
  using TOVCustomShellListView::TOVCustomShellListView;
  // Toggles the selected state of every item.
  void SelectInverse();
};
