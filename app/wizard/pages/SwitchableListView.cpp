/*
 * Stacks a QListView and a QTreeView and shows one at a time over the same model and selection
 * model, so a change of style keeps the selected rows. Clicks, double clicks and key releases of
 * either view come out as this widget's own signals. SetModel() has to run first: until then
 * FSelection is null, the selection queries answer empty and the selection calls do nothing.
 */
#include "app/wizard/pages/SwitchableListView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QStackedLayout>
#include <QTreeView>

TSFSwitchableListView::TSFSwitchableListView(QWidget* AParent) : QWidget(AParent) {
  FStack = new QStackedLayout(this);
  FStack->setContentsMargins(0, 0, 0, 0);
  FList = new QListView(this);
  FDetails = new QTreeView(this);
  FDetails->setRootIsDecorated(false);
  FDetails->setUniformRowHeights(true);
  FDetails->setAllColumnsShowFocus(true);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FList), static_cast<QAbstractItemView*>(FDetails)}) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::clicked, this, &TSFSwitchableListView::Clicked);
    connect(view, &QAbstractItemView::doubleClicked, this, &TSFSwitchableListView::Activated);
    FStack->addWidget(view);
  }
  FList->setUniformItemSizes(true);
  FStack->setCurrentWidget(FDetails);
}

void TSFSwitchableListView::SetModel(QAbstractItemModel* AModel) {
  FList->setModel(AModel);
  FDetails->setModel(AModel);
  // One selection for both views.
  QItemSelectionModel* old = FList->selectionModel();
  FSelection = FDetails->selectionModel();
  FList->setSelectionModel(FSelection);
  delete old;
  connect(FSelection, &QItemSelectionModel::selectionChanged, this, &TSFSwitchableListView::SelectionChanged);
}

void TSFSwitchableListView::SetViewStyle(TViewStyle AStyle) {
  FStyle = AStyle;
  if (AStyle == vsReport) {
    FStack->setCurrentWidget(FDetails);
    return;
  }
  // Flow and wrapping are set after the view mode on each switch, so the layout does not depend on
  // the style shown before.
  FList->setViewMode(AStyle == vsIcon ? QListView::IconMode : QListView::ListMode);
  FList->setFlow(AStyle == vsIcon ? QListView::LeftToRight : QListView::TopToBottom);
  FList->setWrapping(true);
  FList->setResizeMode(QListView::Adjust);
  FStack->setCurrentWidget(FList);
}

QAbstractItemView* TSFSwitchableListView::CurrentView() const {
  return FStyle == vsReport ? static_cast<QAbstractItemView*>(FDetails) : FList;
}

QList<int> TSFSwitchableListView::SelectedRows() const {
  QList<int> rows;
  if (!FSelection) return rows;
  // selectedRows() promises no order, hence the sort below.
  for (const QModelIndex& index : FSelection->selectedRows()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool TSFSwitchableListView::HasSelection() const { return FSelection && FSelection->hasSelection(); }

void TSFSwitchableListView::ClearSelection() {
  if (FSelection) FSelection->clearSelection();
}

void TSFSwitchableListView::SelectRow(int ARow) {
  if (!FSelection || !FDetails->model()) return;
  // Adds to the selection without clearing it: with row 2 selected, SelectRow(5) leaves 2 and 5.
  FSelection->select(FDetails->model()->index(ARow, 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // NoUpdate moves the current item without touching the selection just made.
  FSelection->setCurrentIndex(FDetails->model()->index(ARow, 0), QItemSelectionModel::NoUpdate);
}

bool TSFSwitchableListView::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The event is only observed; the base filter lets it go on to the view.
  if (AEvent->type() == QEvent::KeyRelease) emit KeyReleased(static_cast<QKeyEvent*>(AEvent)->key());
  return QWidget::eventFilter(AWatched, AEvent);
}
