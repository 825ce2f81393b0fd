/*
 * Keeps a combo box whose items mirror a list of shell folders, and rebuilds that list whenever
 * the root, the object types or the shown folder changes. BuildComboRoot lays down the root and
 * its children, and ShowComboPath then adds the missing ancestors of one folder and selects it.
 * FFolders runs parallel to the items, so both must change together, through InsertComboItem or
 * the clearing in BuildComboRoot. FUpdating stops linked views from calling back into a change
 * that is still under way.
 */
#include "app/shell/tree/ShellComboBox.h"

#include "app/shell/listview/ShellListSort.h"

#include "foundation/platform/IconRegistry.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Shifts each item of the drop-down by its indent.
class TIndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the left edge moves, 12 pixels for each level: indent 2 starts 24 pixels in. The closed
  // combo box is not painted by the delegate, so its text stays unindented.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem shifted = option;
    shifted.rect.setLeft(option.rect.left() + 12 * index.data(TOVCustomShellComboBox::kIndentRole).toInt());
    QStyledItemDelegate::paint(painter, shifted, index);
  }
};

}  // namespace

TOVCustomShellComboBox::TOVCustomShellComboBox(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new TIndentDelegate(this));
  // Qt emits activated only for a choice made by the user, so the setCurrentIndex calls in this
  // class do not reach OnActivated.
  connect(this, &QComboBox::activated, this, &TOVCustomShellComboBox::OnActivated);
}

int TOVCustomShellComboBox::IndentOf(const TShellFolderPtr& folder) const {
  if (!FRootFolder) return 0;
  // The indent is the depth below the root: an id of 4 parts under a root of 2 gets 2. An id
  // shorter than the root's is held at 0.
  return std::max(0, GetPidlItemCount(folder->AbsoluteID()) - GetPidlItemCount(FRootFolder->AbsoluteID()));
}

void TOVCustomShellComboBox::InsertComboItem(int position, const TShellFolderPtr& folder, const QString& caption) {
  QIcon icon;
  if (FUseShellImages) {
    int image = GetShellImage(folder->Namespace(), folder->AbsoluteID(), false, false);
    // The handler may replace the index before the icon is looked up. The position it sees holds
    // for this moment only, since later inserts above the item shift it.
    if (FOnGetImageIndex) FOnGetImageIndex(position, image);
    icon = QIcon::fromTheme(IconRegistry().NameOf(image));
  }
  insertItem(position, icon, caption);
  setItemData(position, IndentOf(folder), kIndentRole);
  FFolders.insert(FFolders.begin() + position, folder);
}

void TOVCustomShellComboBox::BuildComboRoot() {
  const QSignalBlocker block(this);
  clear();
  FFolders.clear();
  FRootFolder = ResolveRootFolder(FRootFolder, FOldRoot, FRoot, true);
  // The root item gets a folder object of its own, without a parent, made from the resolved root's
  // id.
  auto root = std::make_shared<TShellFolder>(nullptr, FRootFolder->AbsoluteID());
  InsertComboItem(0, root, root->DisplayName());
  FillComboItems();
  setCurrentIndex(0);
}

void TOVCustomShellComboBox::FillComboItems() {
  AddChildItems(0, FFolders.front());
  if (FRoot == QLatin1String("rfDesktop")) {
    // The computer's children can be added only after the root's, because the computer must
    // already be an item to be found. They go directly below it and push the later items down.
    const int computer = FindComboPIDL(ShellNamespace()->SpecialFolder(0x11));
    if (computer >= 0) AddChildItems(computer, FFolders[static_cast<size_t>(computer)]);
  }
}

void TOVCustomShellComboBox::AddChildItems(int index, const TShellFolderPtr& folder) {
  // The argument may refer to an element of FFolders, which the inserts below can reallocate. It
  // is therefore read here, before the first insert, and not again.
  std::vector<TShellFolderPtr> children = folder->FindItems(FObjectTypes);
  std::stable_sort(children.begin(), children.end(), ShellListSort::ContainersFirstLess);
  for (size_t i = 0; i < children.size(); ++i)
    InsertComboItem(index + 1 + static_cast<int>(i), children[i], children[i]->DisplayName());
}

int TOVCustomShellComboBox::FindComboPIDL(const TItemIDList& id) const {
  if (id.IsNil()) return -1;
  for (int i = static_cast<int>(FFolders.size()) - 1; i >= 0; --i)
    if (PIDLsEqual(FFolders[static_cast<size_t>(i)]->AbsoluteID(), id)) return i;
  return -1;
}

void TOVCustomShellComboBox::ShowComboPath(const TItemIDList& id) {
  const QSignalBlocker block(this);
  BuildComboRoot();
  const QList<TItemIDList> ancestors = SplitPIDLToList(id);
  int present = -1, at = -1;
  // Searches from the deepest ancestor upwards for one that is already an item. With ancestors A,
  // B, C, D and only A and B present, B at item 3, this ends with present 1 and at 3; the next
  // loop then puts C at 4 and D at 5.
  for (int i = static_cast<int>(ancestors.size()) - 1; i >= 0 && at < 0; --i) {
    at = FindComboPIDL(ancestors[i]);
    if (at >= 0) present = i;
  }
  // No ancestor is under this root, so the selection stays on the root item that BuildComboRoot
  // chose.
  if (at < 0) return;
  int position = at;
  for (int i = present + 1; i < ancestors.size(); ++i) {
    const TShellFolderPtr folder = CreateRootFromPIDL(ancestors[i], true);
    InsertComboItem(++position, folder, folder->DisplayName());
  }
  int target = FindComboPIDL(id);
  // Covers a list of ancestors that does not bring in the id itself: the folder is added below the
  // last one inserted.
  if (target < 0) {
    const TShellFolderPtr folder = CreateRootFromPIDL(id, true);
    InsertComboItem(++position, folder, folder->DisplayName());
    target = position;
  }
  setCurrentIndex(target);
}

void TOVCustomShellComboBox::SelectComboPIDL(const TItemIDList& id) {
  if (FUpdating) return;
  const TShellFolderPtr selected = GetFolder(currentIndex());
  // Returning early for the folder already selected avoids a full rebuild of the items.
  if (selected && PIDLsEqual(selected->AbsoluteID(), id)) return;
  FUpdating = true;
  try {
    ShowComboPath(id);
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TOVCustomShellComboBox::OnActivated(int index) {
  if (FUpdating) return;
  // This shared pointer keeps the folder alive while ShowComboPath empties FFolders.
  const TShellFolderPtr folder = GetFolder(index);
  if (!folder) return;
  const TItemIDList id = CopyPIDL(folder->AbsoluteID());
  FUpdating = true;
  try {
    ShowComboPath(id);
    // The tree reports its new selection back through SelectComboPIDL, which returns at once while
    // FUpdating is set.
    if (auto* tree = dynamic_cast<IShellTreeLink*>(FTreeView.data())) tree->SelectNodeByPIDL(id);
    if (auto* list = dynamic_cast<IShellListLink*>(FListView.data())) list->NavigateIfDifferent(id);
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TOVCustomShellComboBox::SetRoot(const TRoot& root) {
  // This test also ends the round trip between linked controls: each passes the root on, and the
  // one that already has it stops here.
  if (root.compare(FRoot, Qt::CaseInsensitive) == 0 && FRootFolder) return;
  FOldRoot = FRoot;
  FRoot = root;
  BuildComboRoot();
  if (auto* tree = dynamic_cast<IShellLinkedView*>(FTreeView.data())) tree->SetRoot(FRoot);
  if (auto* list = dynamic_cast<IShellLinkedView*>(FListView.data())) list->SetRoot(FRoot);
}

void TOVCustomShellComboBox::SetObjectTypes(TShellObjectTypes types) {
  FObjectTypes = types;
  BuildComboRoot();
}

QString TOVCustomShellComboBox::Path() const {
  const TShellFolderPtr folder = GetFolder(currentIndex());
  return folder ? folder->PathName() : QString();
}

void TOVCustomShellComboBox::SetPath(const QString& path) {
  const TItemIDList id = ShellNamespace()->Parse(path);
  // Thrown before anything is rebuilt, so a path that does not parse leaves the items and the
  // selection as they were.
  if (id.IsNil()) throw EInvalidPath(QStringLiteral("Error setting path: \"%1\"").arg(path));
  ShowComboPath(id);
}

void TOVCustomShellComboBox::SetUseShellImages(bool value) {
  // The flag is read when an item is inserted, so items already in the list keep their icons until
  // the next rebuild.
  FUseShellImages = value;
  const int size = value ? style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) : 16;
  setIconSize(QSize(size, size));
}

void TOVCustomShellComboBox::SetShellTreeView(QWidget* tree) {
  if (tree == FTreeView) return;
  if (auto* old = dynamic_cast<IShellLinkedView*>(FTreeView.data())) old->UnlinkView(this);
  // The pointer is stored before LinkView because the tree links back to this control. That call
  // returns here with the same widget and stops at the first test.
  FTreeView = tree;
  if (auto* link = dynamic_cast<IShellLinkedView*>(tree)) {
    link->SetRoot(FRoot);
    link->LinkView(this);
  }
}

void TOVCustomShellComboBox::SetShellListView(QWidget* list) {
  if (list == FListView) return;
  if (auto* old = dynamic_cast<IShellLinkedView*>(FListView.data())) old->UnlinkView(this);
  FListView = list;
  if (auto* link = dynamic_cast<IShellLinkedView*>(list)) {
    link->SetRoot(FRoot);
    link->LinkView(this);
  }
}

TShellFolderPtr TOVCustomShellComboBox::GetFolder(int index) const {
  if (FFolders.empty() || index < 0) return nullptr;
  // An index past the end gives the last folder: with 5 items, index 9 yields item 4. A negative
  // index, as when nothing is selected, has already given null.
  return FFolders[std::min<size_t>(static_cast<size_t>(index), FFolders.size() - 1)];
}

void TOVCustomShellComboBox::LinkView(QWidget* other) {
  if (dynamic_cast<IShellTreeLink*>(other)) SetShellTreeView(other);
  if (dynamic_cast<IShellListLink*>(other)) SetShellListView(other);
}

void TOVCustomShellComboBox::UnlinkView(QWidget* other) {
  // Only the pointer is dropped. Calling the setter instead would send UnlinkView back to the view
  // that is just unlinking.
  if (other && other == FTreeView) FTreeView = nullptr;
  if (other && other == FListView) FListView = nullptr;
}

void TOVCustomShellComboBox::showEvent(QShowEvent* event) {
  // A control shown before anyone set its root shows the default one.
  if (count() == 0) BuildComboRoot();
  QComboBox::showEvent(event);
}
