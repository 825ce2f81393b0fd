/*
 * Shows shell folders as tree nodes, listing a folder when its node is first expanded and keeping
 * the selection in step with a linked combo box and list view. FFolders ties each node to its
 * folder, so nodes must be removed through DeleteNode or ClearNodes, which drop the entries too.
 * OnCurrentChanged carries a user's selection out to the linked views, while SelectNodeByPIDL
 * brings theirs in. FUpdating and FLoading mute the selection and rename handlers during the
 * tree's own changes, but not OnExpanded, which these changes rely on to fill nodes. With auto
 * refresh on, a notifier follows the selected folder and queues a refresh.
 */
#include "app/shell/tree/ShellTreeView.h"

#include "app/shell/folders/ShellVerbs.h"
#include "app/shell/listview/ShellListSort.h"
#include "app/shell/notify/ShellChangeNotifier.h"
#include "app/shell/notify/ShellContextMenu.h"

#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/PathCodec.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>

#include <algorithm>

#include <sys/stat.h>

namespace {

QIcon ShellIcon(const TShellFolderPtr& folder, bool open) {
  const int index = GetShellImage(folder->Namespace(), folder->AbsoluteID(), false, open);
  QIcon icon = QIcon::fromTheme(IconRegistry().NameOf(index));
  // A name the icon theme does not know gives a null icon, so the generic file icon stands in.
  return icon.isNull() ? QIcon::fromTheme(TIconRegistry::GenericFileIconName()) : icon;
}

bool IsVerb(const QString& verb, const char* name) {
  return verb.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Shows the wait cursor for the length of a scope, early returns and exceptions included. Qt
// stacks override cursors, so Refresh can hold one while FillNode adds another.
class TCursorScope {
 public:
  TCursorScope() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TCursorScope() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

TOVCustomShellTreeView::TOVCustomShellTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  connect(this, &QTreeWidget::itemExpanded, this, &TOVCustomShellTreeView::OnExpanded);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentChanged(current); });
  connect(this, &QTreeWidget::itemChanged, this, &TOVCustomShellTreeView::OnItemChanged);
}

TOVCustomShellTreeView::~TOVCustomShellTreeView() {
  // The notifier goes first so that no change notice comes in while the nodes are taken down.
  delete FNotifier;
  FNotifier = nullptr;
  // ClearNodes restores the flag to the value it found, so setting it here keeps the handlers
  // muted after that call as well.
  FUpdating = true;
  ClearNodes();
}

TShellFolderPtr TOVCustomShellTreeView::FolderOf(QTreeWidgetItem* node) const {
  // A null or unknown node simply is not in the map and gives null, which lets callers pass
  // currentItem() unchecked.
  const auto found = FFolders.find(node);
  return found == FFolders.end() ? nullptr : found->second;
}

void TOVCustomShellTreeView::ClearNodes() {
  const bool updating = FUpdating;
  // Removing items moves the current item, and the flag keeps OnCurrentChanged from passing those
  // moves on to the linked views. The old value is put back so that a caller's own guard survives.
  FUpdating = true;
  FNodeToMonitor = nullptr;
  clear();
  FFolders.clear();
  FUpdating = updating;
}

void TOVCustomShellTreeView::DeleteNode(QTreeWidgetItem* node) {
  if (!node) return;
  while (node->childCount() > 0) DeleteNode(node->child(0));
  if (FNodeToMonitor == node) FNodeToMonitor = nullptr;
  FFolders.erase(node);
  delete node;
}

void TOVCustomShellTreeView::BuildRootNode() {
  QString error;
  try {
    // When this throws, the assignment does not happen, so FRootFolder keeps its earlier folder
    // and the present nodes stay. The error is raised again at the end as EInvalidPath.
    FRootFolder = ResolveRootFolder(FRootFolder, FOldRoot, FRoot, true);
  } catch (const Exception& e) {
    error = e.Message();
  }
  if (FRootFolder && error.isEmpty()) {
    FLoading = true;
    ClearNodes();
    auto folder = std::make_shared<TShellFolder>(nullptr, FRootFolder->AbsoluteID());
    auto* node = new QTreeWidgetItem(this);
    {
      QSignalBlocker block(this);
      FFolders[node] = folder;
      node->setText(0, GetDisplayName(nullptr, FRootFolder->AbsoluteID(), SHGDN::NORMAL));
      node->setIcon(0, ShellIcon(folder, false));
      node->setFlags(node->flags() | Qt::ItemIsEditable);
      node->setChildIndicatorPolicy(folder->SubFolders() ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
    // Expanding runs OnExpanded, which lists the root's children while FLoading still mutes the
    // selection handler.
    node->setExpanded(true);
    // Cleared before the root is selected, so that OnCurrentChanged runs and the linked views move
    // to the new root.
    FLoading = false;
    setCurrentItem(node);
  }
  if (!error.isEmpty()) throw EInvalidPath(error);
}

void TOVCustomShellTreeView::SetRoot(const TRoot& root) {
  // Also stops the exchange between linked controls, which hand the same root back to this view.
  if (root.compare(FRoot, Qt::CaseInsensitive) == 0 && FRootFolder) return;
  FOldRoot = FRoot;
  FRoot = root;
  BuildRootNode();
  // The linked controls take the same root.
  if (auto* combo = dynamic_cast<IShellLinkedView*>(FComboBox.data())) combo->SetRoot(FRoot);
  if (auto* list = dynamic_cast<IShellLinkedView*>(FListView.data())) list->SetRoot(FRoot);
}

void TOVCustomShellTreeView::SetObjectTypes(TShellObjectTypes types) {
  FObjectTypes = types;
  BuildRootNode();
}

QTreeWidgetItem* TOVCustomShellTreeView::InitNode(const TShellFolderPtr& folder, QTreeWidgetItem* parent,
                                                  int position) {
  bool canAdd = true;
  if (FOnAddFolder) FOnAddFolder(folder, canAdd);
  // A vetoed folder gets no node. FillNode sees the null and does not advance its position, so
  // with a, b, c and b refused, a lands at 0 and c at 1.
  if (!canAdd) return nullptr;
  auto* node = new QTreeWidgetItem;
  QSignalBlocker block(this);
  // Entered in the map before the node joins the tree, so a node found in the tree has its folder.
  FFolders[node] = folder;
  node->setText(0, folder->DisplayName());
  node->setIcon(0, ShellIcon(folder, false));
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  // Subfolders alone decide this for a tree of folders. When other items are shown too, a
  // container holding nothing but files must also be expandable, hence the wider check.
  bool children = folder->SubFolders();
  if ((FObjectTypes & otNonFolders) && folder->IsContainer())
    children = FolderHasAnyItem(folder, ObjectFlags(FObjectTypes));
  // ShowIndicator on a node without children is the mark for "not listed yet" that OnExpanded
  // looks for.
  node->setChildIndicatorPolicy(children ? QTreeWidgetItem::ShowIndicator
                                         : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  parent->insertChild(position, node);
  return node;
}

void TOVCustomShellTreeView::FillNode(QTreeWidgetItem* node) {
  const TShellFolderPtr folder = FolderOf(node);
  if (!folder) return;
  TCursorScope cursor;
  std::vector<TShellFolderPtr> items;
  try {
    items = folder->FindItems(FObjectTypes);
  } catch (const Exception&) {
    // A folder that cannot be listed leaves the node empty, and OnExpanded then takes its
    // indicator away.
    return;
  }
  std::stable_sort(items.begin(), items.end(), ShellListSort::ContainersFirstLess);
  int position = 0;
  for (const TShellFolderPtr& item : items)
    if (InitNode(item, node, position)) ++position;
}

void TOVCustomShellTreeView::OnExpanded(QTreeWidgetItem* node) {
  const TShellFolderPtr folder = FolderOf(node);
  if (!folder) return;
  if (!folder->IsContainer()) {
    // An item that is no container has nothing to list, so expanding it opens it instead.
    RunShellVerb(folder, QLatin1String(ShellVerb::kOpen));
  } else if (node->childCount() == 0 && node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator) {
    FillNode(node);
  }
  // A node that turned out empty loses the expand mark and with it the "not listed yet" state.
  // Expanding it will not list it again; Refresh will.
  if (node->childCount() == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TOVCustomShellTreeView::OnCurrentChanged(QTreeWidgetItem* current) {
  if (FUpdating || FLoading || !current) return;
  const bool autoRefresh = FAutoRefresh;
  // Watching stops while the linked views move. The call at the end starts it again on the new
  // folder if it was on before.
  SetAutoRefresh(false);
  TShellFolderPtr folder = FolderOf(current);
  QTreeWidgetItem* shown = current;
  // A selected file cannot be shown as a folder, so the linked views and the notifier use its
  // parent's folder. The selection itself stays on the file.
  if (folder && !folder->IsContainer() && current->parent()) {
    shown = current->parent();
    folder = FolderOf(shown);
  }
  if (folder) {
    // The linked views may report the folder back through SelectNodeByPIDL, which returns at once
    // while this is set.
    FUpdating = true;
    try {
      if (auto* combo = dynamic_cast<IShellComboLink*>(FComboBox.data())) combo->SelectComboPIDL(folder->AbsoluteID());
      if (auto* list = dynamic_cast<IShellListLink*>(FListView.data())) list->NavigateIfDifferent(folder->AbsoluteID());
    } catch (...) {
      FUpdating = false;
      throw;
    }
    FUpdating = false;
  }
  FNodeToMonitor = shown;
  SetAutoRefresh(autoRefresh);
}

QTreeWidgetItem* TOVCustomShellTreeView::FindChildNodeByPIDL(QTreeWidgetItem* start, const TItemIDList& id) const {
  if (!start) return nullptr;
  const TShellFolderPtr folder = FolderOf(start);
  // Looks at the start node and its direct children, no deeper. The start node counts because the
  // first ancestor that SelectNodeByPIDL tries can be the root itself.
  if (folder && PIDLsEqual(folder->AbsoluteID(), id)) return start;
  for (int i = 0; i < start->childCount(); ++i) {
    const TShellFolderPtr child = FolderOf(start->child(i));
    if (child && PIDLsEqual(child->AbsoluteID(), id)) return start->child(i);
  }
  return nullptr;
}

void TOVCustomShellTreeView::SelectNodeByPIDL(const TItemIDList& id) {
  if (FUpdating || FLoading) return;
  const TShellFolderPtr selected = SelectedFolder();
  if (selected && PIDLsEqual(selected->AbsoluteID(), id)) return;
  // Mutes OnCurrentChanged for the setCurrentItem below; the linked views are told by hand once
  // the search has succeeded.
  FUpdating = true;
  QTreeWidgetItem* found = nullptr;
  try {
    QTreeWidgetItem* node = topLevelItem(0);
    const TShellFolderPtr rootFolder = FolderOf(node);
    // The ancestors below the tree's root, each expanded on the way.
    for (const TItemIDList& ancestor : SplitPIDLToList(id)) {
      if (!node) break;
      // Ancestors above the tree's root have no node. With a root id of 2 parts, an ancestor of 1
      // part is skipped, one of 2 matches the root node, and one of 3 is sought among its
      // children.
      if (GetPidlItemCount(ancestor) < GetPidlItemCount(rootFolder->AbsoluteID())) continue;
      QTreeWidgetItem* next = FindChildNodeByPIDL(node, ancestor);
      if (!next) {
        node = nullptr;
        break;
      }
      // Expanding makes OnExpanded list the children, which the next round searches.
      next->setExpanded(true);
      node = next;
    }
    found = node ? FindChildNodeByPIDL(node, id) : nullptr;
    if (found) setCurrentItem(found);
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
  if (found) {
    FNodeToMonitor = found;
    // Passing the present value changes no setting; it rebuilds the notifier so that it watches
    // the new node.
    SetAutoRefresh(FAutoRefresh);
    // FUpdating is already off here. A view that reports the same id back is stopped by the check
    // for the selected folder at the top.
    if (auto* list = dynamic_cast<IShellListLink*>(FListView.data())) list->NavigateIfDifferent(id);
    if (auto* combo = dynamic_cast<IShellComboLink*>(FComboBox.data())) combo->SelectComboPIDL(id);
  }
}

QString TOVCustomShellTreeView::Path() const {
  const TShellFolderPtr folder = SelectedFolder();
  return folder ? folder->PathName() : QString();
}

void TOVCustomShellTreeView::SetPath(const QString& path) {
  const TItemIDList id = ShellNamespace()->Parse(path);
  if (id.IsNil()) throw EInvalidPath(QStringLiteral("Error setting path: \"%1\"").arg(path));
  // An id that parses but lies outside the tree's root finds no node, and the selection stays
  // where it was.
  SelectNodeByPIDL(id);
}

void TOVCustomShellTreeView::Refresh(QTreeWidgetItem* node) {
  const TShellFolderPtr folder = FolderOf(node);
  if (!folder || !folder->IsContainer()) return;
  // A folder that no longer resolves is removed by listing its parent again. The search climbs
  // until an ancestor resolves, and ends without a change if the root does not.
  if (!folder->Namespace()->Resolve(folder->AbsoluteID())) {
    if (node->parent()) Refresh(node->parent());
    return;
  }
  TCursorScope cursor;
  const TShellFolderPtr selected = SelectedFolder();
  // The selection and the expanded nodes are remembered by id, because the nodes themselves are
  // deleted below.
  const TItemIDList selectedID = selected ? selected->AbsoluteID() : TItemIDList();
  QList<QByteArray> expanded;
  std::function<void(QTreeWidgetItem*)> note = [&](QTreeWidgetItem* n) {
    for (int i = 0; i < n->childCount(); ++i) {
      if (n->child(i)->isExpanded()) expanded.append(FolderOf(n->child(i))->AbsoluteID().Bytes());
      note(n->child(i));
    }
  };
  note(node);
  // Deleting and refilling moves the current item several times, and the linked views must not
  // follow those moves.
  FUpdating = true;
  setUpdatesEnabled(false);
  while (node->childCount() > 0) DeleteNode(node->child(0));
  FillNode(node);
  std::function<void(QTreeWidgetItem*)> expand = [&](QTreeWidgetItem* n) {
    for (int i = 0; i < n->childCount(); ++i) {
      QTreeWidgetItem* child = n->child(i);
      // A node is expanded before its children are visited, since expanding is what creates them.
      // A node noted as expanded under a collapsed one is not reached and stays unlisted.
      if (expanded.contains(FolderOf(child)->AbsoluteID().Bytes())) {
        child->setExpanded(true);
        expand(child);
      }
    }
  };
  expand(node);
  node->setChildIndicatorPolicy(node->childCount() ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  setUpdatesEnabled(true);
  if (!selectedID.IsNil()) {
    // Only nodes that exist again are searched. The selection cannot return to a folder that is
    // gone or lies under a node not yet listed.
    QTreeWidgetItemIterator it(this);
    for (; *it; ++it)
      if (PIDLsEqual(FolderOf(*it)->AbsoluteID(), selectedID)) {
        setCurrentItem(*it);
        break;
      }
  }
  FUpdating = false;
}

void TOVCustomShellTreeView::SetAutoRefresh(bool value) {
  FAutoRefresh = value;
  // The notifier is replaced on each call, so calling with an unchanged true is how the selection
  // code moves the watch to FNodeToMonitor.
  delete FNotifier;
  FNotifier = nullptr;
  if (!value) return;
  FNotifier = new TOVShellChangeNotifier(this);
  FNotifier->SetWatchSubTree(false);
  // With no node to monitor, as after its deletion, the root folder is watched. A folder without a
  // real path hands the notifier an empty root.
  const TShellFolderPtr monitored = FNodeToMonitor ? FolderOf(FNodeToMonitor) : FRootFolder;
  FNotifier->SetRoot(monitored ? monitored->RealPath() : QString());
  FNotifier->SetOnChange([this] { PostTreeChangeNotice(); });
}

void TOVCustomShellTreeView::PostTreeChangeNotice() {
  FInconsistentSelectedItem = true;
  // Queued so that the notifier's callback returns before the tree is rebuilt. Qt drops the call
  // if the view is destroyed first.
  QMetaObject::invokeMethod(this, &TOVCustomShellTreeView::OnChangeNotice, Qt::QueuedConnection);
}

void TOVCustomShellTreeView::OnChangeNotice() {
  try {
    if (QTreeWidgetItem* node = currentItem()) {
      Refresh(node);
      // The current item is read again because the first refresh may have climbed to the parent
      // and deleted the node.
      if (currentItem() && currentItem()->parent()) Refresh(currentItem()->parent());
    }
  } catch (...) {
    FInconsistentSelectedItem = false;
    throw;
  }
  FInconsistentSelectedItem = false;
}

void TOVCustomShellTreeView::OnItemChanged(QTreeWidgetItem* node, int column) {
  if (FUpdating || FLoading || column != 0) return;
  const TShellFolderPtr folder = FolderOf(node);
  // itemChanged also fires for changes other than an edit of the name. Text equal to the folder's
  // name means there is nothing to rename.
  if (!folder || node->text(0) == folder->DisplayName()) return;
  const QString wanted = node->text(0);
  // Without the block, the setText below would come back into this handler.
  QSignalBlocker block(this);
  // A refused name puts the old text back; the folder names the item either way.
  folder->Rename(wanted);
  node->setText(0, folder->DisplayName());
}

void TOVCustomShellTreeView::SetShellComboBox(QWidget* combo) {
  if (combo == FComboBox) return;
  if (auto* old = dynamic_cast<IShellLinkedView*>(FComboBox.data())) old->UnlinkView(this);
  // Stored before LinkView, so that the combo box linking back finds itself already set and the
  // exchange ends. The tree's root is pushed to the new control, not taken from it.
  FComboBox = combo;
  if (auto* link = dynamic_cast<IShellLinkedView*>(combo)) {
    link->SetRoot(FRoot);
    link->LinkView(this);
  }
}

void TOVCustomShellTreeView::SetShellListView(QWidget* list) {
  if (list == FListView) return;
  if (auto* old = dynamic_cast<IShellLinkedView*>(FListView.data())) old->UnlinkView(this);
  FListView = list;
  if (auto* link = dynamic_cast<IShellLinkedView*>(list)) {
    link->SetRoot(FRoot);
    link->LinkView(this);
  }
}

void TOVCustomShellTreeView::contextMenuEvent(QContextMenuEvent* event) {
  if (!FAutoContext) {
    QTreeWidget::contextMenuEvent(event);
    return;
  }
  // The menu finds ExecuteCommand and CommandCompleted through this widget. With nothing selected
  // the folder is null and no menu appears.
  ShowShellContextMenu(this, SelectedFolder(), event->pos());
  event->accept();
}

void TOVCustomShellTreeView::ExecuteCommand(const TShellFolderPtr& folder, const QString& verb, bool& handled) {
  // Folders are compared as pointers, so the verb must come with the very object held for the
  // current node. The editor only opens here; the rename follows in OnItemChanged once the text is
  // committed.
  if (IsVerb(verb, ShellVerb::kRename) && currentItem() && folder == SelectedFolder()) {
    editItem(currentItem(), 0);
    handled = true;
  }
}

void TOVCustomShellTreeView::CommandCompleted(const TShellFolderPtr& folder, const QString& verb, bool succeeded) {
  if (!succeeded || !folder || folder != SelectedFolder()) return;
  QTreeWidgetItem* node = currentItem();
  if (IsVerb(verb, ShellVerb::kDelete)) {
    struct stat st;
    const QString path = folder->RealPath();
    // The node goes only when the file is really gone. lstat does not follow links, so a link
    // whose target is missing still counts as present.
    if (path.isEmpty() || ::lstat(PathCodec::Encode(path).constData(), &st) != 0) DeleteNode(node);
  } else if (IsVerb(verb, ShellVerb::kPaste)) {
    Refresh(node);
  }
}

void TOVCustomShellTreeView::LinkView(QWidget* other) {
  if (dynamic_cast<IShellComboLink*>(other)) SetShellComboBox(other);
  if (dynamic_cast<IShellListLink*>(other)) SetShellListView(other);
}

void TOVCustomShellTreeView::UnlinkView(QWidget* other) {
  // The pointer is cleared without calling back, because the other control is in the middle of its
  // own unlinking.
  if (other && other == FComboBox) FComboBox = nullptr;
  if (other && other == FListView) FListView = nullptr;
}

void TOVCustomShellTreeView::showEvent(QShowEvent* event) {
  // A control shown before anyone set its root shows the default one.
  if (topLevelItemCount() == 0) BuildRootNode();
  QTreeWidget::showEvent(event);
}
