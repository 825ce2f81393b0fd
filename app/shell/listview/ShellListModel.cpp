#include "app/shell/listview/ShellListModel.h"

#include "app/shell/listview/ShellListSort.h"

#include "foundation/text/LiteTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/DateTime.h"
#include "vfs/local/LocalFindData.h"
#include "foundation/rtl/Exceptions.h"

#include <QCursor>
#include <QGuiApplication>

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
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

constexpr int kDetailCount = 3;

QString TypeText(const QString& extension, bool folder) {
  if (folder) return QStringLiteral("Folder");
  if (extension.size() <= 1) return QStringLiteral("File");
  return extension.mid(1).toUpper() + QStringLiteral(" File");
}

// Loads a node's detail texts once, in the form the columns show: size in KB (none
// for folders), a type text, the local modification time (none for folders). The
// status is read here from the node's path: asking the node would ask its folder for
// its attributes (a listing of the whole folder) once per item.
void LoadDetailsOf(const TShellFolderPtr& folder, int count) {
  if (folder->DetailCount() >= count) return;
  QStringList details;
  for (int c = 1; c <= count; ++c) details.append(QString());
  TLocalFindData data;
  const QString path = folder->PathName();
  if (path.startsWith(u'/') && LocalFindData::LoadFromPath(path, data, false)) {
    const bool isFolder = data.Attributes & 0x10;
    const qsizetype dot = data.Name.lastIndexOf(u'.');
    details[0] = isFolder ? QString() : ShellListSort::FormatSize(data.Size);
    if (count >= 2) details[1] = TypeText(dot > 0 ? data.Name.mid(dot) : QString(), isFolder);
    if (count >= 3 && !isFolder) {
      try {
        details[2] = FormatDateTime(
            QStringLiteral("c"),
            ExcludeMilliSeconds(GMTToLocal(LocalFindData::TimespecToDateTime(data.LastWriteTime)), true));
      } catch (const Exception&) {
        // A time the calendar cannot hold shows no date.
      }
    }
  }
  for (int c = 1; c <= count; ++c) folder->SetDetails(c, details[c - 1]);
}

// The modification time as the user's locale writes it; the column's text stays in the
// fixed form the order reads.
QString LocaleDateText(const QString& fixed) {
  const QString key = ShellListSort::DateKey(fixed);
  if (key == fixed || key.size() < 14) return fixed;
  try {
    const TDateTime value = EncodeDateTime(key.mid(0, 4).toInt(), key.mid(4, 2).toInt(), key.mid(6, 2).toInt(),
                                           key.mid(8, 2).toInt(), key.mid(10, 2).toInt(), key.mid(12, 2).toInt(), 0);
    return FormatDateTime(QStringLiteral("c"), value, *LocaleFormatSettings());
  } catch (const Exception&) {
    return fixed;
  }
}

QString DetailTextOf(const TShellFolderPtr& folder, bool fileSystem, int column) {
  if (column < 1 || !fileSystem) return QString();
  LoadDetailsOf(folder, kDetailCount);
  return folder->DetailCount() >= column ? folder->GetDetails(column) : QString();
}

// The order of the nodes by one column or containers first.
void OrderNodes(std::vector<TShellFolderPtr>& items, bool fileSystem, bool sorted, int column, bool backOrder) {
  if (column != -1) {
    ShellListSort::SortByColumn(items, column, backOrder, [&](const TShellFolderPtr& f, int c) {
      return c == 0 ? f->DisplayName() : DetailTextOf(f, fileSystem, c);
    });
  } else if (sorted) {
    // Each node asked once: the comparisons then read plain values.
    // Names in plain ASCII also keep their lower-case bytes, which order as the
    // comparison without case does.
    struct TKeyed {
      bool Container;
      bool Ascii;
      QString Name;
      QByteArray Lower;
      TShellFolderPtr Item;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(items.size());
    for (TShellFolderPtr& f : items) {
      const bool container = f->IsContainer();
      QString name = f->DisplayName();
      bool ascii = true;
      QByteArray lower(name.size(), Qt::Uninitialized);
      for (qsizetype i = 0; i < name.size() && ascii; ++i) {
        const char16_t c = name.at(i).unicode();
        ascii = c < 0x80;
        lower[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
      }
      if (!ascii) lower.clear();
      keyed.push_back({container, ascii, std::move(name), std::move(lower), std::move(f)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const TKeyed& a, const TKeyed& b) {
      if (a.Ascii && b.Ascii && a.Container == b.Container) {
        const int byText = a.Lower.compare(b.Lower);
        if (byText != 0) return byText < 0;
        return a.Name < b.Name;
      }
      return ShellListSort::ContainersFirstLessOf(a.Container, a.Name, b.Container, b.Name);
    });
    for (size_t i = 0; i < keyed.size(); ++i) items[i] = std::move(keyed[i].Item);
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
  FRootIsFileSystem = folder && (folder->Properties() & fpFileSystem);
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

void TShellListModel::FillFolderList(bool AKeepRows) {
  if (FBackgroundFill) {
    StartBackgroundFill(AKeepRows);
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
      if (FColumnIndexToSortBy == -1) OrderNodes(FFolders, false, FSorted, -1, false);
    }
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
  if (FColumnIndexToSortBy != -1) SortByColumn();
}

void TShellListModel::StartBackgroundFill(bool AKeepRows) {
  const quint64 generation = ++FGeneration;
  FPending = true;
  if (!AKeepRows) {
    beginResetModel();
    FFolders.clear();
    endResetModel();
  }
  if (!FRootFolder) {
    ApplyFill(generation, {});
    return;
  }
  // The worker makes nodes of its own and shares only the namespace (which locks).
  // The application waits for the pool's workers when it ends.
  const TItemIDList rootID = CopyPIDL(FRootFolder->AbsoluteID());
  const TShellNamespacePtr ns = FRootFolder->Namespace();
  const TShellObjectTypes types = FObjectTypes;
  const bool sorted = FSorted, back = FSortBackOrder;
  const int column = FColumnIndexToSortBy;
  QPointer<TShellListModel> self(this);
  QThreadPool::globalInstance()->start([=] {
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
        OrderNodes(items, fileSystem, sorted, column, back);
      }
    } catch (const std::exception&) {
      items.clear();  // shown as an empty folder, like a refused listing
    }
    QMetaObject::invokeMethod(
        self, [self, generation, items = std::move(items)]() mutable {
          if (self) self->ApplyFill(generation, std::move(items));
        },
        Qt::QueuedConnection);
  });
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
  columns = columns.mid(0, FRootIsFileSystem ? 4 : 1);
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
  OrderNodes(sorted, FRootIsFileSystem, FSorted, FColumnIndexToSortBy, FSortBackOrder);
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
  const bool fileSystem = FRootIsFileSystem;
  std::vector<TItemIDList> ids;
  std::vector<bool> containers;  // known since the fill
  ids.reserve(FFolders.size());
  containers.reserve(FFolders.size());
  for (const TShellFolderPtr& f : FFolders) {
    ids.push_back(CopyPIDL(f->RelativeID()));
    containers.push_back(f->IsContainer());
  }
  const bool sorted = FSorted, back = FSortBackOrder;
  const int column = FColumnIndexToSortBy;
  QPointer<TShellListModel> self(this);
  QThreadPool::globalInstance()->start([=] {
    std::vector<int> order;
    try {
      const TShellFolderPtr root = CreateRootFromPIDL(rootID, true, ns);
      // Twins in a real folder are told their name, path and kind: asking them would
      // walk each one's path from the root.
      const QString rootPath = fileSystem ? root->RealPath() : QString();
      const QString prefix = rootPath == QLatin1String("/") ? rootPath : rootPath + u'/';
      std::vector<TShellFolderPtr> twins;
      std::unordered_map<const TShellFolder*, int> index;
      twins.reserve(ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        auto twin = std::make_shared<TCachedShellFolder>(root, ids[i], ns);
        if (!rootPath.isEmpty()) {
          const QList<TShellIDItem> items = ShellIDItemsOf(ids[i]);
          if (items.size() == 1 && items.at(0).Kind == TShellItemKind::Name) {
            const QString name = PayloadText(items.at(0));
            twin->Listed(name, prefix + name, containers[i]);
          }
        }
        twins.push_back(std::move(twin));
        index[twins.back().get()] = static_cast<int>(i);
      }
      OrderNodes(twins, fileSystem, sorted, column, back);
      for (const TShellFolderPtr& t : twins) order.push_back(index[t.get()]);
    } catch (const std::exception&) {
      order.clear();
    }
    QMetaObject::invokeMethod(
        self, [self, generation, order = std::move(order)] {
          if (self) self->ApplyOrder(generation, order);
        },
        Qt::QueuedConnection);
  });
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

QString TShellListModel::DetailText(const TShellFolderPtr& folder, int column) const {
  return DetailTextOf(folder, FRootIsFileSystem, column);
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
        if (!FReportStyle) return QString();
        if (index.column() == 3) return LocaleDateText(SubItem(index.row(), index.column()));
        return SubItem(index.row(), index.column());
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
  // Asked for every row when the view lays out: no node is queried here. A name the
  // item cannot take is refused by the rename itself.
  Qt::ItemFlags result = QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
  if (index.column() == 0) result |= Qt::ItemIsEditable;
  return result;
}

bool TShellListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != 0 || !GetFolder(index.row())) return false;
  const QString text = value.toString();
  if (text.isEmpty() || text == Caption(index.row())) return false;
  emit RenameRequested(index.row(), text);
  return false;
}
