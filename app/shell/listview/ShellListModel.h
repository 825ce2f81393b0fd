#pragma once
// The items of one folder of the shell namespace as a table model: one node per row
// (the model keeps the nodes, the view asks for texts and icons when it paints),
// the columns of the folder (Name, Size, Type, Modified for file-system folders,
// Name alone elsewhere), containers before other items or the order of one column,
// and the search by the beginning of a name. No widgets here.

#include "app/shell/listview/NodeMemory.h"
#include "app/shell/listview/ShellListSort.h"
#include "vfs/shellns/folder/ShellFolder.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// One column of a column set: its caption, its width in characters of "X" and its
// alignment.
struct TTempDetailsColumn {
  QString Caption;
  int Characters = 0;
  Qt::Alignment Alignment = Qt::AlignLeft;
  bool operator==(const TTempDetailsColumn&) const = default;
};

// Empties a container of nodes. Freeing a large folder's nodes takes a while, so when
// there are many the last holds are dropped off the calling thread, and the pages they
// leave empty go back to the system there; nobody waits for it.
template <typename TNodes>
void SFReleaseNodes(TNodes& ANodes) {
  constexpr size_t kReleaseInPlace = 2000;
  if (ANodes.size() < kReleaseInPlace) {
    ANodes.clear();
    return;
  }
  auto doomed = std::make_shared<TNodes>(std::move(ANodes));
  ANodes.clear();
  QThreadPool::globalInstance()->start([doomed] {
    doomed->clear();
    SFReturnFreedMemory();
  });
}

class TShellListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Called for every listed item before it is added; false drops it.
  using TAddFolderEvent = std::function<void(const TShellFolderPtr& folder, bool& canAdd)>;

  explicit TShellListModel(QObject* parent = nullptr);
  ~TShellListModel() override;

  const TShellFolderPtr& RootFolder() const { return FRootFolder; }
  // Takes the node whose items are shown; nothing is listed until FillFolderList.
  void SetRootFolder(const TShellFolderPtr& folder);

  TShellObjectTypes ObjectTypes() const { return FObjectTypes; }
  void SetObjectTypes(TShellObjectTypes types) { FObjectTypes = types; }
  bool Sorted() const { return FSorted; }
  // A different value lists the folder again.
  void SetSorted(bool value);
  int ColumnIndexToSortBy() const { return FColumnIndexToSortBy; }
  // Each setter orders the items at once.
  void SetColumnIndexToSortBy(int column);
  bool SortBackOrder() const { return FSortBackOrder; }
  void SetSortBackOrder(bool value);
  // Sub-item texts are loaded only in the report style.
  void SetReportStyle(bool value) { FReportStyle = value; }
  bool LargeIcons() const { return FLargeIcons; }
  void SetLargeIcons(bool value) { FLargeIcons = value; }
  void SetOnAddFolder(TAddFolderEvent handler) { FOnAddFolder = std::move(handler); }

  // Lists the root folder again: enumerates, asks OnAddFolder, orders. A folder that
  // refuses listing gives no items and no message. With the background fill the
  // listing and ordering run on a worker thread on nodes of its own, and the items
  // come in parts as they are listed, each put into its place in the order, so a
  // large folder shows its first screen long before it is listed; FillFinished
  // follows the last part. A newer request drops what an older one still sends.
  // AKeepRows (a refresh of the same folder): the rows shown stay until the whole new
  // list replaces them.
  void FillFolderList(bool AKeepRows = false);
  bool BackgroundFill() const { return FBackgroundFill; }
  // How a background fill cuts its parts: the first after AFirstItems items, each
  // later one after AIntervalMs (the defaults suit a window; tests make them small).
  void SetFillParts(int AFirstItems, int AIntervalMs) {
    FFirstPartItems = AFirstItems;
    FPartIntervalMs = AIntervalMs;
  }
  void SetBackgroundFill(bool value) { FBackgroundFill = value; }
  // A background fill or order has not finished yet.
  bool Filling() const { return FPending != TPending::None; }
  void ClearFolderList();
  // The column set of the root folder.
  void BuildColumns();
  const QList<TTempDetailsColumn>& Columns() const { return FColumns; }
  // Orders by ColumnIndexToSortBy (nothing for -1). While a background fill runs,
  // the fill starts again in the new order.
  void SortByColumn();

  int Count() const { return static_cast<int>(FFolders.size()); }
  // Nil outside the list.
  TShellFolderPtr GetFolder(int index) const;
  // The node of a row of the list, without a copy (for passes over every row).
  const TShellFolderPtr& FolderAt(int row) const { return FFolders[static_cast<size_t>(row)]; }
  QString Caption(int row) const;
  // The text of column `column` (1 and up) of a row; empty without one.
  QString SubItem(int row, int column) const;
  // The first row from `start` on whose name begins with the text (without case);
  // with wrap the search goes on at row 0; -1 without a match.
  int FindItem(const QString& text, int start, bool wrap) const;
  // The first row whose whole caption is the text (exact), or -1.
  int IndexOfCaption(const QString& text) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A changed caption is a rename: it is handed to RenameRequested, never done here.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The fixed captions of the columns without a handler of their own.
  static const QList<TTempDetailsColumn>& DefaultColumns();

 signals:
  void RenameRequested(int row, const QString& newName);
  // A background fill or order has been applied (or dropped for a newer one).
  void FillFinished();

 private:
  enum class TPending { None, Parts, Whole, Order };
  struct TFillParts;

  QString DetailText(const TShellFolderPtr& folder, int column) const;
  ShellListSort::TOrderSpec Spec() const { return {FColumnIndexToSortBy, FSorted, FSortBackOrder}; }
  quint64 NextGeneration();
  void StartBackgroundFill(bool AKeepRows);
  void StartPartsFill();
  void TakeParts(quint64 generation, const std::shared_ptr<TFillParts>& parts);
  void MergeRows(std::vector<TShellFolderPtr> items, std::vector<ShellListSort::TOrderKey> keys);
  void StartBackgroundSort();
  void ApplyFill(quint64 generation, std::vector<TShellFolderPtr> items);
  void ApplyOrder(quint64 generation, const std::vector<int>& order);
  // Puts row r at newRow[r] (a permutation), keeping selections and other kept
  // indexes on their items.
  void MoveRows(const std::vector<int>& newRow);
  // Empties the list; its nodes are freed off this thread when there are many.
  void ReleaseRows();
  void SortNow();
  QIcon IconOf(int index) const;

  TShellFolderPtr FRootFolder;
  bool FRootIsFileSystem = false;
  // Chunked storage: a growing list never moves what it holds to new memory.
  std::deque<TShellFolderPtr> FFolders;
  QList<TTempDetailsColumn> FColumns;
  TShellObjectTypes FObjectTypes = otFolders | otNonFolders | otHidden;
  bool FSorted = true;
  int FColumnIndexToSortBy = -1;
  bool FSortBackOrder = false;
  bool FReportStyle = true;
  bool FLargeIcons = false;
  bool FUpdating = false;
  bool FBackgroundFill = false;
  TPending FPending = TPending::None;
  quint64 FGeneration = 0;
  // The newest generation, for workers to give up a listing nobody waits for.
  std::shared_ptr<std::atomic<quint64>> FLatestGeneration = std::make_shared<std::atomic<quint64>>(0);
  // While a fill comes in parts: the order it was started in and the rows' keys.
  ShellListSort::TOrderSpec FPartsSpec;
  // A fill in parts sends its first part soon, for a quick first screen, and the
  // others every 100 ms: the view lays the growing list out a few times a second.
  int FFirstPartItems = 500;
  int FPartIntervalMs = 100;
  std::deque<ShellListSort::TOrderKey> FKeys;
  TAddFolderEvent FOnAddFolder;
  mutable QHash<int, QIcon> FIcons;
};
