#pragma once
// A list that shows its model as icons, a list or a detailed report, the way the
// wizard's item lists switch their view style. The views share one model and one
// selection.

#include <QWidget>

#include <QList>

class QAbstractItemModel;
class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTreeView;

class TSFSwitchableListView : public QWidget {
  Q_OBJECT

 public:
  enum TViewStyle { vsIcon, vsList, vsReport };

  explicit TSFSwitchableListView(QWidget* AParent = nullptr);
  void SetModel(QAbstractItemModel* AModel);
  void SetViewStyle(TViewStyle AStyle);
  TViewStyle ViewStyle() const { return FStyle; }
  // Selected rows, in ascending order.
  QList<int> SelectedRows() const;
  bool HasSelection() const;
  void ClearSelection();
  void SelectRow(int ARow);
  QAbstractItemView* CurrentView() const;
  QTreeView* DetailsView() const { return FDetails; }

 signals:
  void Clicked();
  void KeyReleased(int AKey);
  void Activated();
  void SelectionChanged();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QStackedLayout* FStack = nullptr;
  QListView* FList = nullptr;
  QTreeView* FDetails = nullptr;
  QItemSelectionModel* FSelection = nullptr;
  TViewStyle FStyle = vsReport;
};
