#pragma once
// A folder tree of the shell namespace. Nodes are filled when first expanded; a
// linked list view and combo box follow the selected node, and the tree follows
// them. Change notices refresh the selected node and its parent at once.

#include "app/shell/folders/ShellViewLinks.h"

#include <QPointer>
#include <QTreeWidget>

#include <unordered_map>

class TOVShellChangeNotifier;

class TOVCustomShellTreeView : public QTreeWidget, public IShellCommandVerb, public IShellTreeLink {
  Q_OBJECT
 public:
  using TAddFolderEvent = std::function<void(const TShellFolderPtr& folder, bool& canAdd)>;

  explicit TOVCustomShellTreeView(QWidget* parent = nullptr);
  ~TOVCustomShellTreeView() override;

  TRoot Root() const override { return FRoot; }
  // Rebuilds the tree; EInvalidPath "Error setting path: "%s"" keeps the old root.
  void SetRoot(const TRoot& root) override;
  void SelectNodeByPIDL(const TItemIDList& id) override;
  TShellObjectTypes ObjectTypes() const { return FObjectTypes; }
  void SetObjectTypes(TShellObjectTypes types);
  // The selected folder's path; setting parses it (EInvalidPath when it does not).
  QString Path() const;
  void SetPath(const QString& path);
  bool AutoRefresh() const { return FAutoRefresh; }
  void SetAutoRefresh(bool value);
  bool AutoContextMenus() const { return FAutoContext; }
  void SetAutoContextMenus(bool value) { FAutoContext = value; }
  bool IconsistentSelectedItem() const { return FInconsistentSelectedItem; }
  void SetOnAddFolder(TAddFolderEvent handler) { FOnAddFolder = std::move(handler); }

  void LinkView(QWidget* other) override;
  void UnlinkView(QWidget* other) override;
  void SetShellComboBox(QWidget* combo);
  void SetShellListView(QWidget* list);

  TShellFolderPtr SelectedFolder() const { return FolderOf(currentItem()); }
  TShellFolderPtr FolderOf(QTreeWidgetItem* node) const;
  // Lists the node's folder again, keeping expanded nodes and the selection.
  void Refresh(QTreeWidgetItem* node);
  // What the change notifier calls: posts the notice to this view.
  void PostTreeChangeNotice();

  void ExecuteCommand(const TShellFolderPtr& folder, const QString& verb, bool& handled) override;
  void CommandCompleted(const TShellFolderPtr& folder, const QString& verb, bool succeeded) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildRootNode();
  void ClearNodes();
  void FillNode(QTreeWidgetItem* node);
  QTreeWidgetItem* InitNode(const TShellFolderPtr& folder, QTreeWidgetItem* parent, int position);
  void DeleteNode(QTreeWidgetItem* node);
  QTreeWidgetItem* FindChildNodeByPIDL(QTreeWidgetItem* start, const TItemIDList& id) const;
  void OnExpanded(QTreeWidgetItem* node);
  void OnCurrentChanged(QTreeWidgetItem* current);
  void OnItemChanged(QTreeWidgetItem* node, int column);
  void OnChangeNotice();

  TRoot FRoot = QStringLiteral("rfDesktop");
  TRoot FOldRoot;
  TShellFolderPtr FRootFolder;
  TShellObjectTypes FObjectTypes = otFolders;
  bool FAutoContext = true;
  bool FAutoRefresh = false;
  bool FUpdating = false;
  bool FInconsistentSelectedItem = false;
  bool FLoading = false;
  QPointer<QWidget> FComboBox;
  QPointer<QWidget> FListView;
  TOVShellChangeNotifier* FNotifier = nullptr;
  QTreeWidgetItem* FNodeToMonitor = nullptr;
  TAddFolderEvent FOnAddFolder;
  std::unordered_map<QTreeWidgetItem*, TShellFolderPtr> FFolders;
};

using TOVShellTreeView = TOVCustomShellTreeView;
