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

#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <mutex>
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

ShellListSort::TColumnText ColumnTextOf(bool fileSystem) {
  return [fileSystem](const TShellFolderPtr& f, int c) { return c == 0 ? f->DisplayName() : DetailTextOf(f, fileSystem, c); };
}

// The order of the nodes by one column, containers first, or as listed.
void OrderNodes(std::vector<TShellFolderPtr>& items, bool fileSystem, const ShellListSort::TOrderSpec& spec) {
  ShellListSort::Order(items, spec, ColumnTextOf(fileSystem));
}

// Puts item i at newRow[i] (a permutation), cycle by cycle, in the memory it has.
template <class TList>
void PermuteInPlace(TList& items, const std::vector<int>& newRow) {
  std::vector<bool> placed(items.size());
  for (size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    auto moving = std::move(items[start]);
    for (auto to = static_cast<size_t>(newRow[start]); to != start; to = static_cast<size_t>(newRow[to])) {
      std::swap(moving, items[to]);
      placed[to] = true;
    }
    items[start] = std::move(moving);
  }
}

// Thrown out of a listing that a newer request has made useless.
struct TFillSuperseded {};

}  // namespace

TShellListModel::TShellListModel(QObject* parent) : QAbstractTableModel(parent) {}

TShellListModel::~TShellListModel() {
  // A listing still running for this model stops at its next item.
  FLatestGeneration->fetch_add(1);
}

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

void TShellListModel::ReleaseRows() {
  SFReleaseNodes(FFolders);
  FKeys.clear();
}

void TShellListModel::ClearFolderList() {
  if (FFolders.empty()) return;
  beginResetModel();
  ReleaseRows();
  endResetModel();
}

quint64 TShellListModel::NextGeneration() {
  FLatestGeneration->store(++FGeneration);
  return FGeneration;
}

void TShellListModel::FillFolderList(bool AKeepRows) {
  if (FBackgroundFill) {
    StartBackgroundFill(AKeepRows);
    return;
  }
  NextGeneration();
  FPending = TPending::None;
  TFillScope scope(FUpdating);
  beginResetModel();
  ReleaseRows();
  try {
    if (FRootFolder && FRootFolder->IsContainer()) {
      std::vector<TShellFolderPtr> items;
      try {
        items = FRootFolder->FindItems(FObjectTypes, FOnAddFolder);
      } catch (const ECheckError&) {
        items.clear();  // a folder that refuses listing shows nothing
      }
      if (FColumnIndexToSortBy == -1) OrderNodes(items, false, Spec());
      FFolders.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
  if (FColumnIndexToSortBy != -1) SortByColumn();
}

// What a fill in parts has listed and ordered that this thread has not taken yet.
struct TShellListModel::TFillParts {
  std::mutex Lock;
  std::vector<TShellFolderPtr> Items;
  std::vector<ShellListSort::TOrderKey> Keys;
  bool Last = false;
  bool Failed = false;
  // A call to take the parts is on its way.
  bool Posted = false;
};

void TShellListModel::StartBackgroundFill(bool AKeepRows) {
  if (!AKeepRows) {
    beginResetModel();
    ReleaseRows();
    endResetModel();
    if (FRootFolder) {
      StartPartsFill();
      return;
    }
  }
  const quint64 generation = NextGeneration();
  FPending = TPending::Whole;
  if (!FRootFolder) {
    ApplyFill(generation, {});
    return;
  }
  // The worker makes nodes of its own and shares only the namespace (which locks).
  // The application waits for the pool's workers when it ends.
  const TItemIDList rootID = CopyPIDL(FRootFolder->AbsoluteID());
  const TShellNamespacePtr ns = FRootFolder->Namespace();
  const TShellObjectTypes types = FObjectTypes;
  const ShellListSort::TOrderSpec spec = Spec();
  QPointer<TShellListModel> self(this);
  QThreadPool::globalInstance()->start([=] {
    std::vector<TShellFolderPtr> items;
    try {
      const TShellFolderPtr root = CreateRootFromPIDL(rootID, true, ns);
      if (root->IsContainer()) {
        items = root->FindItems(types);
        // Warm the caches the view paints from, off the GUI thread.
        for (const TShellFolderPtr& f : items) {
          f->IsContainer();
          f->DisplayName();
        }
        OrderNodes(items, root->Properties() & fpFileSystem, spec);
      }
    } catch (const std::exception&) {
      items.clear();  // shown as an empty folder, like a refused listing
    }
    // Posted to the application: the model may go meanwhile, and is looked at only
    // on its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, generation, items = std::move(items)]() mutable {
          if (self) self->ApplyFill(generation, std::move(items));
        },
        Qt::QueuedConnection);
  });
}

void TShellListModel::StartPartsFill() {
  const quint64 generation = NextGeneration();
  FPending = TPending::Parts;
  FPartsSpec = Spec();
  const TItemIDList rootID = CopyPIDL(FRootFolder->AbsoluteID());
  const TShellNamespacePtr ns = FRootFolder->Namespace();
  const TShellObjectTypes types = FObjectTypes;
  const ShellListSort::TOrderSpec spec = FPartsSpec;
  const auto latest = FLatestGeneration;
  const auto parts = std::make_shared<TFillParts>();
  const size_t firstPart = static_cast<size_t>(std::max(1, FFirstPartItems));
  const qint64 interval = FPartIntervalMs;
  QPointer<TShellListModel> self(this);
  // Adds an ordered part to what waits to be taken (merged, so one call takes all).
  const auto hand = [=](std::vector<TShellFolderPtr> items, std::vector<ShellListSort::TOrderKey> keys, bool last,
                        bool failed) {
    bool post = false;
    {
      std::lock_guard lock(parts->Lock);
      if (parts->Items.empty()) {
        parts->Items = std::move(items);
        parts->Keys = std::move(keys);
      } else if (!items.empty()) {
        std::vector<TShellFolderPtr> mergedItems;
        std::vector<ShellListSort::TOrderKey> mergedKeys;
        mergedItems.reserve(parts->Items.size() + items.size());
        mergedKeys.reserve(mergedItems.capacity());
        size_t a = 0, b = 0;
        while (a < parts->Items.size() || b < items.size()) {
          const bool fromNew = a == parts->Items.size() ||
                               (b < items.size() && ShellListSort::KeyLess(keys[b], parts->Keys[a], spec));
          mergedItems.push_back(std::move(fromNew ? items[b] : parts->Items[a]));
          mergedKeys.push_back(std::move(fromNew ? keys[b++] : parts->Keys[a++]));
        }
        parts->Items.swap(mergedItems);
        parts->Keys.swap(mergedKeys);
      }
      parts->Last = last;
      parts->Failed = parts->Failed || failed;
      post = !parts->Posted;
      parts->Posted = true;
    }
    if (post)
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [self, generation, parts] {
            if (self) self->TakeParts(generation, parts);
          },
          Qt::QueuedConnection);
  };
  QThreadPool::globalInstance()->start([=] {
    try {
      const TShellFolderPtr root = CreateRootFromPIDL(rootID, true, ns);
      if (root->IsContainer()) {
        const ShellListSort::TColumnText textOf = ColumnTextOf(root->Properties() & fpFileSystem);
        std::vector<TShellFolderPtr> part;
        quint64 listed = 0;
        QElapsedTimer sinceSent;
        sinceSent.start();
        const auto send = [&](bool last) {
          std::vector<ShellListSort::TOrderKey> keys;
          ShellListSort::Order(part, spec, textOf, &keys, listed);
          listed += part.size();
          hand(std::move(part), std::move(keys), last, false);
          part.clear();
          sinceSent.restart();
        };
        root->FindItems(types, [&](const TShellFolderPtr& f, bool& canAdd) {
          canAdd = false;
          if (latest->load() != generation) throw TFillSuperseded{};
          // Warm the caches the view paints from, off the GUI thread.
          f->IsContainer();
          f->DisplayName();
          part.push_back(f);
          // Each part makes the view lay out every row again: a long list gets
          // fewer, larger parts.
          if (listed == 0 ? part.size() >= firstPart
                          : sinceSent.elapsed() >= std::max<qint64>(interval, static_cast<qint64>(listed / 500)))
            send(false);
        }, firstPart);
        send(true);
        return;
      }
      hand({}, {}, true, false);
    } catch (const TFillSuperseded&) {
      // A newer fill owns the view.
    } catch (const std::exception&) {
      hand({}, {}, true, true);  // shown as an empty folder, like a refused listing
    }
  });
}

void TShellListModel::TakeParts(quint64 generation, const std::shared_ptr<TFillParts>& parts) {
  std::vector<TShellFolderPtr> items;
  std::vector<ShellListSort::TOrderKey> keys;
  bool last = false, failed = false;
  {
    std::lock_guard lock(parts->Lock);
    items.swap(parts->Items);
    keys.swap(parts->Keys);
    last = parts->Last;
    failed = parts->Failed;
    parts->Posted = false;
  }
  if (generation != FGeneration) return;
  if (failed) {
    ClearFolderList();
  } else {
    if (FOnAddFolder) {
      size_t kept = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        bool canAdd = true;
        FOnAddFolder(items[i], canAdd);
        if (!canAdd) continue;
        items[kept] = std::move(items[i]);
        keys[kept++] = std::move(keys[i]);
      }
      items.resize(kept);
      keys.resize(kept);
    }
    MergeRows(std::move(items), std::move(keys));
  }
  if (!last) return;
  FKeys = {};
  FPending = TPending::None;
  emit FillFinished();
}

void TShellListModel::MergeRows(std::vector<TShellFolderPtr> items, std::vector<ShellListSort::TOrderKey> keys) {
  if (items.empty()) return;
  const size_t shown = FFolders.size(), added = items.size();
  const auto less = [this](const ShellListSort::TOrderKey& a, const ShellListSort::TOrderKey& b) {
    return ShellListSort::KeyLess(a, b, FPartsSpec);
  };
  // How many of the rows shown go before each new item; the part is in order, so
  // each search starts where the last one ended.
  std::vector<size_t> after(added);
  auto from = FKeys.begin();
  for (size_t i = 0; i < added; ++i) {
    from = std::upper_bound(from, FKeys.end(), keys[i], less);
    after[i] = static_cast<size_t>(from - FKeys.begin());
  }
  // The new rows go in at the end, then into their places with one change of layout
  // (rows inserted one run at a time would cost a signal per run).
  beginInsertRows(QModelIndex(), static_cast<int>(shown), static_cast<int>(shown + added - 1));
  FFolders.insert(FFolders.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  FKeys.insert(FKeys.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  endInsertRows();
  if (after.front() == shown) return;  // they all belong after the rows shown
  std::vector<int> newRow(shown + added);
  size_t i = 0;
  for (size_t row = 0; row <= shown; ++row) {
    for (; i < added && after[i] == row; ++i) newRow[shown + i] = static_cast<int>(row + i);
    if (row < shown) newRow[row] = static_cast<int>(row + i);
  }
  MoveRows(newRow);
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
  ReleaseRows();
  FFolders.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  endResetModel();
  FPending = TPending::None;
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
  if (FColumnIndexToSortBy == -1) return;
  // A fill under way would bring its items in the order it was started in.
  if (FPending == TPending::Parts) {
    if (Spec() != FPartsSpec) FillFolderList();
    return;
  }
  if (FPending == TPending::Whole) {
    FillFolderList(true);
    return;
  }
  if (FFolders.empty()) return;
  if (FBackgroundFill)
    StartBackgroundSort();
  else
    SortNow();
}

void TShellListModel::SortNow() {
  std::vector<TShellFolderPtr> sorted(FFolders.begin(), FFolders.end());
  OrderNodes(sorted, FRootIsFileSystem, Spec());
  QHash<const TShellFolder*, int> rows;
  for (int i = 0; i < Count(); ++i) rows.insert(FFolders[static_cast<size_t>(i)].get(), i);
  std::vector<int> order;
  order.reserve(sorted.size());
  for (const TShellFolderPtr& f : sorted) order.push_back(rows.value(f.get()));
  ApplyOrder(FGeneration, order);
}

void TShellListModel::StartBackgroundSort() {
  const quint64 generation = NextGeneration();
  FPending = TPending::Order;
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
    // Copies share their bytes until one is written to: nothing is copied here.
    ids.push_back(f->RelativeID());
    containers.push_back(f->IsContainer());
  }
  const ShellListSort::TOrderSpec spec = Spec();
  QPointer<TShellListModel> self(this);
  QThreadPool::globalInstance()->start([=, ids = std::move(ids), containers = std::move(containers)] {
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
      OrderNodes(twins, fileSystem, spec);
      for (const TShellFolderPtr& t : twins) order.push_back(index[t.get()]);
    } catch (const std::exception&) {
      order.clear();
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, generation, order = std::move(order)] {
          if (self) self->ApplyOrder(generation, order);
        },
        Qt::QueuedConnection);
  });
}

void TShellListModel::ApplyOrder(quint64 generation, const std::vector<int>& order) {
  if (generation != FGeneration) return;
  const bool background = FPending == TPending::Order;
  FPending = TPending::None;
  if (order.size() == FFolders.size()) {
    std::vector<int> newRow(order.size());
    for (size_t i = 0; i < order.size(); ++i) newRow[static_cast<size_t>(order[i])] = static_cast<int>(i);
    MoveRows(newRow);
  }
  if (background) emit FillFinished();
}

void TShellListModel::MoveRows(const std::vector<int>& newRow) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  PermuteInPlace(FFolders, newRow);
  if (FKeys.size() == FFolders.size()) PermuteInPlace(FKeys, newRow);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before)
    after.append(this->index(newRow[static_cast<size_t>(index.row())], index.column()));
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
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
