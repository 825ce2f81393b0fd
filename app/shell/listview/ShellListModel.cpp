#include "app/shell/listview/ShellListModel.h"

#include "app/shell/listview/ShellListSort.h"

#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/Exceptions.h"

#include <QCursor>
#include <QGuiApplication>

#include <QPointer>

#include <algorithm>
#include <thread>
#include <unordered_map>

namespace {

// Restores the cursor and the update mark whatever happens in a fill.
class TFillScope {
 public:
  explicit TFillScope(bool& updating) : FUpdating(updating) {
    FUpdating = true;
    FCursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (FCursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~TFillScope() {
    if (FCursor) QGuiApplication::restoreOverrideCursor();
    FUpdating = false;
  }

 private:
  bool& FUpdating;
  bool FCursor = false;
};

QString TypeText(const QString& extension, bool folder) {
  if (folder) return QStringLiteral("Folder");
  if (extension.size() <= 1) return QStringLiteral("File");
  return extension.mid(1).toUpper() + QStringLiteral(" File");
}

// Loads a node's detail texts once, in the form the columns show: size in KB (none
// for folders), a type text, the modification time (none for folders).
void LoadDetailsOf(const TShellFolderPtr& folder, const TShellFolderPtr& root, int count) {
  if (folder->DetailCount() >= count) return;
  try {
    folder->LoadColumnDetails(root, count);
  } catch (const Exception&) {
    // A vanished item shows empty details until the next refresh.
  }
  if (folder->DetailCount() < count) {
    for (int c = 1; c <= count; ++c) folder->SetDetails(c, QString());
    return;
  }
  const QString size = folder->GetDetails(1);
  const bool isFolder = size == QLatin1String("-1");
  folder->SetDetails(1, isFolder ? QString() : ShellListSort::FormatSize(size.toLongLong()));
  folder->SetDetails(2, TypeText(folder->GetDetails(2), isFolder));
  if (isFolder) folder->SetDetails(3, QString());
}

QString DetailTextOf(const TShellFolderPtr& folder, const TShellFolderPtr& root, bool fileSystem, int column) {
  if (column < 1 || !fileSystem) return QString();
  LoadDetailsOf(folder, root, 4);
  return folder->DetailCount() >= column ? folder->GetDetails(column) : QString();
}

// The order of the nodes by one column or containers first.
void OrderNodes(std::vector<TShellFolderPtr>& items, const TShellFolderPtr& root, bool fileSystem, bool sorted,
                int column, bool backOrder) {
  if (column != -1) {
    ShellListSort::SortByColumn(items, column, backOrder, [&](const TShellFolderPtr& f, int c) {
      return c == 0 ? f->DisplayName() : DetailTextOf(f, root, fileSystem, c);
    });
  } else if (sorted) {
    std::stable_sort(items.begin(), items.end(), ShellListSort::ContainersFirstLess);
  }
}

}  // namespace

TShellListModel::TShellListModel(QObject* parent) : QAbstractTableModel(parent) {}

TShellListModel::~TShellListModel() = default;

const QList<TTempDetailsColumn>& TShellListModel::DefaultColumns() {
  static const QList<TTempDetailsColumn> columns{{QStringLiteral("Name"), 25, Qt::AlignLeft},
                                                 {QStringLiteral("Size"), 10, Qt::AlignRight},
                                                 {QStringLiteral("Type"), 10, Qt::AlignLeft},
                                                 {QStringLiteral("Modified"), 14, Qt::AlignLeft}};
  return columns;
}

void TShellListModel::SetRootFolder(const TShellFolderPtr& folder) {
  FRootFolder = folder;
}

void TShellListModel::SetSorted(bool value) {
  if (value == FSorted) return;
  FSorted = value;
  FillFolderList();
}

void TShellListModel::SetColumnIndexToSortBy(int column) {
  FColumnIndexToSortBy = column;
  SortByColumn();
}

void TShellListModel::SetSortBackOrder(bool value) {
  FSortBackOrder = value;
  SortByColumn();
}

void TShellListModel::ClearFolderList() {
  if (FFolders.empty()) return;
  beginResetModel();
  FFolders.clear();
  endResetModel();
}

void TShellListModel::FillFolderList() {
  if (FBackgroundFill) {
    StartBackgroundFill();
    return;
  }
  ++FGeneration;
  FPending = false;
  TFillScope scope(FUpdating);
  beginResetModel();
  FFolders.clear();
  try {
    if (FRootFolder && FRootFolder->IsContainer()) {
      std::vector<TShellFolderPtr> items;
      try {
        items = FRootFolder->FindItems(FObjectTypes, FOnAddFolder);
      } catch (const ECheckError&) {
        items.clear();  // a folder that refuses listing shows nothing
      }
      FFolders = std::move(items);
      if (FColumnIndexToSortBy == -1) OrderNodes(FFolders, FRootFolder, false, FSorted, -1, false);
    }
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
  if (FColumnIndexToSortBy != -1) SortByColumn();
}

void TShellListModel::StartBackgroundFill() {
  const quint64 generation = ++FGeneration;
  FPending = true;
  beginResetModel();
  FFolders.clear();
  endResetModel();
  if (!FRootFolder) {
    ApplyFill(generation, {});
    return;
  }
  // The worker makes nodes of its own; it shares only the namespace (which locks).
  const TItemIDList rootID = CopyPIDL(FRootFolder->AbsoluteID());
  const TShellNamespacePtr ns = FRootFolder->Namespace();
  const TShellObjectTypes types = FObjectTypes;
  const bool sorted = FSorted, back = FSortBackOrder;
  const int column = FColumnIndexToSortBy;
  QPointer<TShellListModel> self(this);
  std::thread([=] {
    std::vector<TShellFolderPtr> items;
    try {
      const TShellFolderPtr root = CreateRootFromPIDL(rootID, true, ns);
      if (root->IsContainer()) {
        items = root->FindItems(types);
        const bool fileSystem = root->Properties() & fpFileSystem;
        // Warm the caches the view paints from, off the GUI thread.
        for (const TShellFolderPtr& f : items) {
          f->IsContainer();
          f->DisplayName();
        }
        OrderNodes(items, root, fileSystem, sorted, column, back);
      }
    } catch (const std::exception&) {
      items.clear();  // shown as an empty folder, like a refused listing
    }
    QMetaObject::invokeMethod(
        self, [self, generation, items = std::move(items)]() mutable {
          if (self) self->ApplyFill(generation, std::move(items));
        },
        Qt::QueuedConnection);
  }).detach();
}

void TShellListModel::ApplyFill(quint64 generation, std::vector<TShellFolderPtr> items) {
  if (generation != FGeneration) return;
  if (FOnAddFolder) {
    std::vector<TShellFolderPtr> kept;
    kept.reserve(items.size());
    for (TShellFolderPtr& f : items) {
      bool canAdd = true;
      FOnAddFolder(f, canAdd);
      if (canAdd) kept.push_back(std::move(f));
    }
    items = std::move(kept);
  }
  beginResetModel();
  FFolders = std::move(items);
  endResetModel();
  FPending = false;
  emit FillFinished();
}

void TShellListModel::BuildColumns() {
  if (!FRootFolder) return;
  QList<TTempDetailsColumn> columns = DefaultColumns();
  // No folder of this namespace has a column handler of its own: the fixed set.
  columns = columns.mid(0, (FRootFolder->Properties() & fpFileSystem) ? 4 : 1);
  if (columns == FColumns) return;
  beginResetModel();
  FColumns = columns;
  endResetModel();
}

void TShellListModel::SortByColumn() {
  if (FColumnIndexToSortBy == -1 || FFolders.empty()) return;
  if (FBackgroundFill)
    StartBackgroundSort();
  else
    SortNow();
}

void TShellListModel::SortNow() {
  std::vector<TShellFolderPtr> sorted = FFolders;
  OrderNodes(sorted, FRootFolder, FRootFolder && (FRootFolder->Properties() & fpFileSystem), FSorted,
             FColumnIndexToSortBy, FSortBackOrder);
  QHash<const TShellFolder*, int> rows;
  for (int i = 0; i < Count(); ++i) rows.insert(FFolders[static_cast<size_t>(i)].get(), i);
  std::vector<int> order;
  order.reserve(sorted.size());
  for (const TShellFolderPtr& f : sorted) order.push_back(rows.value(f.get()));
  ApplyOrder(FGeneration, order);
}

void TShellListModel::StartBackgroundSort() {
  const quint64 generation = ++FGeneration;
  FPending = true;
  // The worker orders twins of the items (nodes of its own for the same IDs) and
  // hands back the order; the items themselves stay on this thread.
  const TItemIDList rootID = CopyPIDL(FRootFolder->AbsoluteID());
  const TShellNamespacePtr ns = FRootFolder->Namespace();
  std::vector<TItemIDList> ids;
  ids.reserve(FFolders.size());
  for (const TShellFolderPtr& f : FFolders) ids.push_back(CopyPIDL(f->RelativeID()));
  const bool sorted = FSorted, back = FSortBackOrder;
  const int column = FColumnIndexToSortBy;
  QPointer<TShellListModel> self(this);
  std::thread([=] {
    std::vector<int> order;
    try {
      const TShellFolderPtr root = CreateRootFromPIDL(rootID, true, ns);
      std::vector<TShellFolderPtr> twins;
      std::unordered_map<const TShellFolder*, int> index;
      twins.reserve(ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        twins.push_back(std::make_shared<TCachedShellFolder>(root, ids[i], ns));
        index[twins.back().get()] = static_cast<int>(i);
      }
      OrderNodes(twins, root, root->Properties() & fpFileSystem, sorted, column, back);
      for (const TShellFolderPtr& t : twins) order.push_back(index[t.get()]);
    } catch (const std::exception&) {
      order.clear();
    }
    QMetaObject::invokeMethod(
        self, [self, generation, order = std::move(order)] {
          if (self) self->ApplyOrder(generation, order);
        },
        Qt::QueuedConnection);
  }).detach();
}

void TShellListModel::ApplyOrder(quint64 generation, const std::vector<int>& order) {
  if (generation != FGeneration) return;
  const bool background = FPending;
  FPending = false;
  if (order.size() == FFolders.size()) {
    emit layoutAboutToBeChanged();
    std::vector<TShellFolderPtr> old = FFolders;
    std::vector<int> newRow(old.size());
    for (size_t i = 0; i < order.size(); ++i) {
      FFolders[i] = old[static_cast<size_t>(order[i])];
      newRow[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& index : before) after.append(this->index(newRow[static_cast<size_t>(index.row())], index.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
  }
  if (background) emit FillFinished();
}

TShellFolderPtr TShellListModel::GetFolder(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FFolders[static_cast<size_t>(index)];
}

QString TShellListModel::Caption(int row) const {
  const TShellFolderPtr folder = GetFolder(row);
  return folder ? folder->DisplayName() : QString();
}

void TShellListModel::LoadDetails(const TShellFolderPtr& folder) const {
  LoadDetailsOf(folder, FRootFolder, std::max<int>(static_cast<int>(DefaultColumns().size()), static_cast<int>(FColumns.size())));
}

QString TShellListModel::DetailText(const TShellFolderPtr& folder, int column) const {
  if (column < 1 || !FRootFolder || !(FRootFolder->Properties() & fpFileSystem)) return QString();
  LoadDetails(folder);
  return folder->DetailCount() >= column ? folder->GetDetails(column) : QString();
}

QString TShellListModel::SubItem(int row, int column) const {
  const TShellFolderPtr folder = GetFolder(row);
  if (!folder || column < 1 || column >= FColumns.size()) return QString();
  return DetailText(folder, column);
}

int TShellListModel::FindItem(const QString& text, int start, bool wrap) const {
  const int count = Count();
  if (count == 0) return -1;
  const QString wanted = text.toUpper();
  int i = std::clamp(start, 0, count - 1);
  for (int examined = 0; examined < count; ++examined) {
    if (Caption(i).toUpper().startsWith(wanted)) return i;
    if (++i >= count) {
      if (!wrap) return -1;
      i = 0;
    }
  }
  return -1;
}

int TShellListModel::IndexOfCaption(const QString& text) const {
  for (int i = 0; i < Count(); ++i)
    if (Caption(i) == text) return i;
  return -1;
}

int TShellListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

int TShellListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max<int>(1, static_cast<int>(FColumns.size()));
}

QIcon TShellListModel::IconOf(int index) const {
  auto found = FIcons.find(index);
  if (found != FIcons.end()) return *found;
  QIcon icon = QIcon::fromTheme(IconRegistry().NameOf(index));
  if (icon.isNull()) icon = QIcon::fromTheme(TIconRegistry::GenericFileIconName());
  FIcons.insert(index, icon);
  return icon;
}

QVariant TShellListModel::data(const QModelIndex& index, int role) const {
  const TShellFolderPtr folder = GetFolder(index.row());
  if (!folder) return QVariant();
  try {
    switch (role) {
      case Qt::DisplayRole:
        if (index.column() == 0) return folder->DisplayName();
        return FReportStyle ? SubItem(index.row(), index.column()) : QString();
      case Qt::EditRole:
        return index.column() == 0 ? folder->DisplayName() : QVariant();
      case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(IconOf(folder->ImageIndex(FLargeIcons))) : QVariant();
      case Qt::TextAlignmentRole:
        if (index.column() < FColumns.size())
          return QVariant::fromValue(FColumns[index.column()].Alignment | Qt::AlignVCenter);
        return QVariant();
      default:
        return QVariant();
    }
  } catch (const Exception&) {
    return QVariant();
  }
}

QVariant TShellListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= FColumns.size()) return QVariant();
  if (role == Qt::DisplayRole) return FColumns[section].Caption;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(FColumns[section].Alignment | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags TShellListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  if (index.column() == 0) {
    const TShellFolderPtr folder = GetFolder(index.row());
    if (folder && (folder->Capabilities() & fcCanRename)) result |= Qt::ItemIsEditable;
  }
  return result;
}

bool TShellListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != 0 || !GetFolder(index.row())) return false;
  const QString text = value.toString();
  if (text.isEmpty() || text == Caption(index.row())) return false;
  emit RenameRequested(index.row(), text);
  return false;
}
