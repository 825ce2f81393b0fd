#pragma once
// The items of one folder of the shell namespace as a table model: one node per row
// (the model keeps the nodes, the view asks for texts and icons when it paints),
// the columns of the folder (Name, Size, Type, Modified for file-system folders,
// Name alone elsewhere), containers before other items or the order of one column,
// and the search by the beginning of a name. No widgets here.

#include "vfs/shellns/folder/ShellFolder.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include <functional>
#include <vector>

// One column of a column set: its caption, its width in characters of "X" and its
// alignment.
struct TTempDetailsColumn {
  QString Caption;
  int Characters = 0;
  Qt::Alignment Alignment = Qt::AlignLeft;
  bool operator==(const TTempDetailsColumn&) const = default;
};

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
  // listing and ordering run on a worker thread on nodes of its own and the finished
  // list is swapped in on this thread (FillFinished); a newer request drops an older
  // one's result.
  // AKeepRows (a refresh of the same folder): the rows shown stay until the new list
  // replaces them.
  void FillFolderList(bool AKeepRows = false);
  bool BackgroundFill() const { return FBackgroundFill; }
  void SetBackgroundFill(bool value) { FBackgroundFill = value; }
  // A background fill or order has not finished yet.
  bool Filling() const { return FPending; }
  void ClearFolderList();
  // The column set of the root folder.
  void BuildColumns();
  const QList<TTempDetailsColumn>& Columns() const { return FColumns; }
  // Orders by ColumnIndexToSortBy (nothing for -1).
  void SortByColumn();

  int Count() const { return static_cast<int>(FFolders.size()); }
  // Nil outside the list.
  TShellFolderPtr GetFolder(int index) const;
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
  QString DetailText(const TShellFolderPtr& folder, int column) const;
  void StartBackgroundFill(bool AKeepRows);
  void StartBackgroundSort();
  void ApplyFill(quint64 generation, std::vector<TShellFolderPtr> items);
  void ApplyOrder(quint64 generation, const std::vector<int>& order);
  void SortNow();
  QIcon IconOf(int index) const;

  TShellFolderPtr FRootFolder;
  bool FRootIsFileSystem = false;
  std::vector<TShellFolderPtr> FFolders;
  QList<TTempDetailsColumn> FColumns;
  TShellObjectTypes FObjectTypes = otFolders | otNonFolders | otHidden;
  bool FSorted = true;
  int FColumnIndexToSortBy = -1;
  bool FSortBackOrder = false;
  bool FReportStyle = true;
  bool FLargeIcons = false;
  bool FUpdating = false;
  bool FBackgroundFill = false;
  bool FPending = false;
  quint64 FGeneration = 0;
  TAddFolderEvent FOnAddFolder;
  mutable QHash<int, QIcon> FIcons;
};
