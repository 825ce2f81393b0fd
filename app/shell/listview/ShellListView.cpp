/*
 * Implements the folder list as a table with a second, flowing view laid over its viewport for the
 * icon and list styles; both share one model and one selection model. Moves to another folder end
 * in ApplyNewRoot, which updates the linked tree and combo box, starts the model's fill and
 * announces the new root through FinishRootChange, at once or when the background fill ends. Work
 * that needs the new rows goes through AfterFill. FUpdating shuts out moves requested while one is
 * being applied. Refresh relists the same folder and carries the selection over by name.
 */
#include "app/shell/listview/ShellListView.h"

#include "app/shell/folders/ShellVerbs.h"
#include "app/shell/notify/ShellChangeNotifier.h"
#include "app/shell/notify/ShellContextMenu.h"

#include "foundation/rtl/HResult.h"
#include "foundation/rtl/PathCodec.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

// The local folder is no longer there (or no longer a folder).
bool SFLocalFolderGone(const QString& APath) {
  // Only a missing path, or one that is no directory, counts as gone. Other errors, such as a
  // refused permission, count as still there, so that Refresh does not leave the folder because of
  // them.
  struct stat st;
  return ::stat(PathCodec::Encode(APath).constData(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR
                                                                 : !S_ISDIR(st.st_mode);
}

// Restores a view's AutoRefresh whatever happens while it is off.
class TAutoRefreshOff {
 public:
  explicit TAutoRefreshOff(TOVCustomShellListView& view) : FView(view), FSaved(view.AutoRefresh()) {
    FView.SetAutoRefresh(false);
  }
  ~TAutoRefreshOff() { FView.SetAutoRefresh(FSaved); }

 private:
  TOVCustomShellListView& FView;
  // Initialised before the constructor's body switches the refresh off, so it holds the earlier
  // state. Restoring goes through SetAutoRefresh, which also builds a new notifier when the state
  // was on.
  bool FSaved;
};

// Paints the items of the flowing list: the style's panel, the icon and one line of
// text. The stock delegate lays each text out several times (to size it, to elide it
// and to draw it); a screen of the list shows a few hundred items at once.
class TFlowListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws from back to front: the panel with the selection colour, the icon, the text, the focus
  // frame. The text is measured once, for eliding, and placed by its baseline instead of being
  // laid out.
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyleOptionViewItem opt = AOption;
    opt.index = AIndex;
    opt.text = AIndex.data(Qt::DisplayRole).toString();
    opt.icon = qvariant_cast<QIcon>(AIndex.data(Qt::DecorationRole));
    opt.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, APainter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const bool enabled = opt.state & QStyle::State_Enabled;
    const bool selected = opt.state & QStyle::State_Selected;
    const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Selected : QIcon::Normal;
    QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    // An item without an icon gives its text the whole width, as the stock painting does.
    const QSize iconSize = opt.icon.isNull() ? QSize() : opt.icon.actualSize(opt.decorationSize, mode);
    if (!iconSize.isEmpty()) {
      const QRect iconRect(opt.rect.left() + margin, opt.rect.top() + (opt.rect.height() - iconSize.height()) / 2,
                           iconSize.width(), iconSize.height());
      opt.icon.paint(APainter, iconRect, Qt::AlignCenter, mode);
      // The text starts two margins after the icon. QRect::right() is the last pixel inside the
      // rectangle, hence the extra 1.
      textRect.setLeft(iconRect.right() + 1 + 2 * margin);
    }
    const QPalette::ColorGroup group =
        !enabled ? QPalette::Disabled : (opt.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
    APainter->save();
    APainter->setFont(opt.font);
    APainter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString shown = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, textRect.width());
    // Centres the line by the height of the font, then goes down to the baseline: in a row 20 high
    // at top 0, a font 16 high with an ascent of 12 gives 2 + 12 = 14.
    const int baseline = textRect.top() + (textRect.height() - opt.fontMetrics.height()) / 2 + opt.fontMetrics.ascent();
    APainter->drawText(QPoint(textRect.left(), baseline), shown);
    APainter->restore();

    if (opt.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(opt);
      // Some styles leave the frame out unless the focus is marked as moved by the keyboard.
      focus.state |= QStyle::State_KeyboardFocusChange;
      focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
      style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, APainter, widget);
    }
  }
};

}  // namespace

// The order of the steps matters: the table gets its model first, because that creates the
// selection model which the flow view then shares, and the signals are connected before the
// background fill is switched on. A row selected in either view is therefore selected in both.
TOVCustomShellListView::TOVCustomShellListView(QWidget* parent) : QTreeView(parent), FModel(new TShellListModel(this)) {
  setModel(FModel);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  header()->setStretchLastSection(false);
  FDeferred = std::make_unique<TDeferredRefresh>([this] { RunGuarded([this] { Refresh(); }); }, MakeQtRefreshTimer());
  // Queued, because the request comes out of the model while an editor is still handing over its
  // text, and the rename lists the folder again. By the time the handler runs, the editor's call
  // has returned.
  connect(
      FModel, &TShellListModel::RenameRequested, this,
      [this](int row, const QString& name) { RunGuarded([&] { OnRenameRequested(row, name); }); }, Qt::QueuedConnection);
  connect(FModel, &TShellListModel::FillFinished, this, [this] { RunGuarded([this] { OnFillFinished(); }); });
  // This signal comes while the old rows are still in the model, the last moment at which the
  // selection can be turned into nodes.
  connect(FModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { KeepSelectionForReset(); });
  FModel->SetBackgroundFill(true);
  FFlowView = new TShellFlowView(this);
  FFlowView->setObjectName(QStringLiteral("FlowView"));
  FFlowView->setModel(FModel);
  FFlowView->setSelectionModel(selectionModel());
  FFlowView->setModelColumn(0);
  FFlowView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FFlowView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FFlowView->setEditTriggers(editTriggers());
  FFlowView->setUniformItemSizes(true);
  // A large folder is laid out a few thousand items at a time, the window's events
  // served in between, rather than all of it in one paint.
  FFlowView->setLayoutMode(QListView::Batched);
  FFlowView->setBatchSize(4000);
  FFlowView->setFrameShape(QFrame::NoFrame);
  // Kept so that SetViewStyle can give the icon style its stock painting back after the list style
  // has put its own delegate in.
  FFlowStockDelegate = FFlowView->itemDelegate();
  // Keys arrive at the flow view itself, mouse and context menu events at its viewport, so the
  // filter has to sit on both.
  FFlowView->installEventFilter(this);
  FFlowView->viewport()->installEventFilter(this);
  FFlowView->hide();
  connect(FFlowView, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { emit clicked(index); });
  // Nothing is listed until the owner navigates or sets another root.
  ResolveRoot();
}

TOVCustomShellListView::~TOVCustomShellListView() {
  // The notifier's callback captures this list, so it goes first, while the members the callback
  // leads to still exist.
  delete FNotifier;
  FNotifier = nullptr;
}

// Returns the rows in ascending order and without duplicates, which RowRuns and the callers that
// walk the list rely on.
std::vector<int> TOVCustomShellListView::SelectedRowNumbers() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  // Read from the ranges: asking the model row by row costs a scan of every range
  // for each row, and the rows of a large selection come in a few long ranges.
  const int last = FModel->columnCount() - 1;
  std::vector<std::pair<int, int>> runs;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (range.parent().isValid()) continue;
    if (range.left() == 0 && range.right() >= last) {
      runs.emplace_back(range.top(), range.bottom());
      continue;
    }
    // Part of a row: selected when the other ranges hold the rest of it.
    for (int row = range.top(); row <= range.bottom(); ++row)
      if (selectionModel()->isRowSelected(row, QModelIndex())) runs.emplace_back(row, row);
  }
  // Ranges may overlap or come in the order of the user's clicks. Sorted, each run begins after
  // the last row already taken: runs 2-5 and 4-8 give 2 to 5, then 6 to 8.
  std::sort(runs.begin(), runs.end());
  for (const auto& [top, bottom] : runs)
    for (int row = std::max(top, rows.empty() ? top : rows.back() + 1); row <= bottom; ++row) rows.push_back(row);
  return rows;
}

std::vector<TShellFolderPtr> TOVCustomShellListView::SelectedFolders() const {
  std::vector<TShellFolderPtr> result;
  const std::vector<int> rows = SelectedRowNumbers();
  result.reserve(rows.size());
  for (int row : rows)
    if (TShellFolderPtr item = FModel->GetFolder(row)) result.push_back(std::move(item));
  return result;
}

TShellFolderPtr TOVCustomShellListView::SelectedFolder() const {
  const int row = SelectedRow();
  return row >= 0 ? FModel->GetFolder(row) : nullptr;
}

// Prefers the current row when it is selected, since that is the one the user touched last;
// otherwise the topmost selected row, or -1 without a selection.
int TOVCustomShellListView::SelectedRow() const {
  if (!selectionModel()) return -1;
  const QModelIndex current = currentIndex();
  if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex())) return current.row();
  const std::vector<int> rows = SelectedRowNumbers();
  return rows.empty() ? -1 : rows.front();
}

void TOVCustomShellListView::ResolveRoot() {
  FRootFolder = ResolveRootFolder(FRootFolder, FOldRoot, FRoot, true);
}

// Shows the folder of an ID list. The folder already shown is left as it is, without a new
// listing; Refresh is the way to list it again.
void TOVCustomShellListView::SetPathFromID(const TItemIDList& id, bool addToHistory) {
  if (FUpdating) return;
  if (FRootFolder) {
    if (PIDLsEqual(FRootFolder->AbsoluteID(), id)) return;
    // Has to come before the root is dropped: the names are read from the rows still shown and
    // stored under the path of the old folder.
    if (addToHistory) RememberSelection();
    FRootFolder.reset();
  }
  // A plain move makes SyncLinkedControls select the folder in the linked controls instead of
  // giving them a new root.
  FSettingRoot = false;
  FRootFolder = CreateRootFromPIDL(id, true);
  ApplyNewRoot();
}

void TOVCustomShellListView::NavigateIfDifferent(const TItemIDList& id) {
  if (FUpdating || (FRootFolder && PIDLsEqual(FRootFolder->AbsoluteID(), id))) return;
  SetPathFromID(id, true);
}

// Applies FRootFolder to everything that depends on it. Calls that come back while this runs, for
// instance from a linked control that reacts to its new selection, meet FUpdating and do nothing.
void TOVCustomShellListView::ApplyNewRoot() {
  if (FUpdating) return;
  // Kept apart: a node of a folder that is gone no longer tells its path.
  FShownPath = FRootFolder ? FRootFolder->RealPath() : QString();
  FUpdating = true;
  const bool autoRefresh = FAutoRefresh;
  // The notifier watches the old folder. Switching off deletes it, and switching on after the fill
  // has been started makes a new one for the new root.
  SetAutoRefresh(false);
  try {
    SyncLinkedControls();
    FillFolderList();
    if (FViewStyle == vsReport) FModel->BuildColumns();
    SetAutoRefresh(autoRefresh);
  } catch (...) {
    // Without this reset, a failed listing would leave the flag set and each later move would be
    // ignored. The root change is still announced, as FRootFolder has already changed.
    FUpdating = false;
    FinishRootChange();
    throw;
  }
  FUpdating = false;
  // With a background fill the rows are not there yet, so column widths could not be measured;
  // OnFillFinished completes the change later.
  if (FModel->Filling())
    FRootChangePending = true;
  else
    FinishRootChange();
}

void TOVCustomShellListView::FinishRootChange() {
  // Cleared before the signal, so that an owner who moves on from RootChanged can set it again for
  // the next fill.
  FRootChangePending = false;
  if (FViewStyle == vsReport) ApplyColumnSet();
  emit RootChanged();
  viewport()->update();
}

void TOVCustomShellListView::OnFillFinished() {
  if (FRootChangePending) FinishRootChange();
  // The signal also comes for a fill dropped for a newer one, and a RootChanged handler may just
  // have started another. The waiting steps stay queued until nothing is being filled.
  if (FModel->Filling()) return;
  std::vector<std::function<void()>> steps;
  // Swapped out before running: a step may start a fill and queue further steps, which must not
  // grow the list being walked.
  steps.swap(FAfterFill);
  for (const auto& step : steps) step();
}

// Runs the step at once when the rows are complete, else after the running fill. Steps outlive the
// fill they were queued for, so a step that depends on a certain folder has to check for itself
// that it still applies.
void TOVCustomShellListView::AfterFill(std::function<void()> step) {
  if (FModel->Filling())
    FAfterFill.push_back(std::move(step));
  else
    step();
}

void TOVCustomShellListView::SyncLinkedControls() {
  // The flag is used up here: it stands for one change of root, and the moves that follow go the
  // other way, by ID list. A link that is empty or lacks the interface gives a null pointer and is
  // passed over.
  const bool settingRoot = FSettingRoot;
  FSettingRoot = false;
  auto* tree = dynamic_cast<IShellTreeLink*>(FTreeView.data());
  auto* combo = dynamic_cast<IShellComboLink*>(FComboBox.data());
  if (settingRoot) {
    if (tree) tree->SetRoot(FRoot);
    if (combo) combo->SetRoot(FRoot);
  } else if (FRootFolder) {
    if (tree) tree->SelectNodeByPIDL(FRootFolder->AbsoluteID());
    if (combo) combo->SelectComboPIDL(FRootFolder->AbsoluteID());
  }
}

void TOVCustomShellListView::FillFolderList() {
  // A refresh that was still running would select its kept names in the new folder; clearing the
  // flag turns its waiting step into a no-op.
  FKeepSelection = false;
  SFReleaseNodes(FKeptSelection);
  if (selectionModel()) selectionModel()->clear();
  FModel->SetRootFolder(FRootFolder);
  // Both settings go in before the fill, so that the new rows are served in the style now shown.
  FModel->SetReportStyle(FViewStyle == vsReport);
  FModel->SetLargeIcons(FViewStyle == vsIcon);
  FModel->FillFolderList();
}

void TOVCustomShellListView::ApplyColumnSet() {
  const QList<TTempDetailsColumn>& columns = FModel->Columns();
  const int x = fontMetrics().horizontalAdvance(QLatin1Char('X'));
  // Skips the work when the caption, character count and alignment of each column match and the
  // widths are still the plain ones: with an "X" 8 pixels wide, 10 characters mean 80 pixels.
  // Columns widened since then are set back and measured again.
  bool same = columns == FAppliedColumns && header()->count() == columns.size();
  for (int i = 0; same && i < columns.size(); ++i) same = header()->sectionSize(i) == x * columns[i].Characters;
  if (same) return;
  FAppliedColumns = columns;
  for (int i = 0; i < columns.size(); ++i) header()->resizeSection(i, x * columns[i].Characters);
  AutoSizeColumns();
}

void TOVCustomShellListView::AutoSizeColumns() {
  const int count = FModel->columnCount();
  QList<int> widths;
  for (int c = 0; c < count; ++c) widths.append(header()->sectionSize(c));
  const QFontMetrics metrics = fontMetrics();
  const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
  // Measures 20 rows at most, so the cost does not grow with the folder. A longer text further
  // down may therefore be elided.
  const int rows = std::min(FModel->Count(), 20);
  for (int row = 0; row < rows; ++row) {
    for (int c = 0; c < count; ++c) {
      const QString text = c == 0 ? FModel->Caption(row) : FModel->SubItem(row, c);
      int width = metrics.horizontalAdvance(text) + padding;
      if (c == 0) width += iconSize().isValid() ? iconSize().width() : 16;
      // Starts from the present width, so a column can grow here but not shrink.
      widths[c] = std::max(widths[c], width);
    }
  }
  int rest = 0;
  for (int c = count - 1; c >= 1; --c) {
    header()->resizeSection(c, widths[c]);
    rest += widths[c];
  }
  // The name column is widened only if the whole table still fits: with 250 for the others and 300
  // for the names, a viewport of 600 widens it, one of 500 leaves it as it was.
  if (viewport()->width() >= rest + widths[0]) header()->resizeSection(0, widths[0]);
}

// Compares without case, so a root that differs in case alone changes nothing. The old root is
// kept before the new one is set, because ResolveRoot works with both.
void TOVCustomShellListView::SetRoot(const TRoot& root) {
  if (root.compare(FRoot, Qt::CaseInsensitive) == 0) return;
  FOldRoot = FRoot;
  FRoot = root;
  ResolveRoot();
  // Set last, just before ApplyNewRoot reads it, so that the linked controls receive the root
  // itself and not merely a selection.
  FSettingRoot = true;
  ApplyNewRoot();
}

void TOVCustomShellListView::SelectFolder(const QString& path) {
  const TItemIDList id = ShellNamespace()->Parse(path);
  if (id.IsNil()) return;
  SetPathFromID(id, true);
}

// Throws when the namespace has no such folder. The number is padded to two hexadecimal digits, so
// 5 is reported as 0x05.
void TOVCustomShellListView::ShowSpecialFolder(int csidl) {
  const TItemIDList id = ShellNamespace()->SpecialFolder(csidl);
  if (id.IsNil()) throw EOleSysError(E_FAIL, QStringLiteral("The system has no special folder 0x%1").arg(csidl, 2, 16, QLatin1Char('0')));
  SetPathFromID(id, true);
}

void TOVCustomShellListView::SelectMyComputer() {
  ShowSpecialFolder(0x11);
}

void TOVCustomShellListView::SelectMyDocuments() {
  ShowSpecialFolder(0x05);
}

void TOVCustomShellListView::SelectMyNetworkPlaces() {
  ShowSpecialFolder(0x13);
}

void TOVCustomShellListView::SelectAllNetwork() {
  // Asks first, because ShowSpecialFolder would throw for a folder that is missing; here that case
  // has a substitute.
  if (ShellNamespace()->SpecialFolder(0x12).IsNil())
    SelectMyNetworkPlaces();
  else
    ShowSpecialFolder(0x12);
}

void TOVCustomShellListView::MoveUpOneLevel() {
  // The desktop is the top of the namespace: there is no last ID to strip.
  if (!FRootFolder || PIDLsEqual(FRootFolder->AbsoluteID(), DesktopRootFolder()->AbsoluteID())) return;
  // Works on a copy, so that stripping the last ID leaves the list of the present root untouched.
  TItemIDList parent = CopyPIDL(FRootFolder->AbsoluteID());
  StripLastID(parent);
  SetPathFromID(parent, true);
}

// Goes to the parent folder, not to the folder visited before. The move itself is not remembered,
// and the parent's focus and selection, if remembered earlier, come back once its rows are listed.
void TOVCustomShellListView::Back() {
  if (!FRootFolder) return;
  TItemIDList parent = CopyPIDL(FRootFolder->AbsoluteID());
  StripLastID(parent);
  SetPathFromID(parent, false);
  AfterFill([this] { RestoreSelection(); });
}

// Lists the same folder again, keeping focus and selection. If a local folder has disappeared, the
// list moves to its nearest ancestor that still exists. FShownPath is used for that test because
// it was stored when the folder was opened.
void TOVCustomShellListView::Refresh() {
  if (!FRootFolder) return;
  // Relisting would close the editor and lose what the user typed: wait for the end.
  if (IsEditingCaption()) {
    FDeferred->Notice();
    return;
  }
  const QString path = FShownPath;
  if (path.startsWith(QLatin1Char('/')) && SFLocalFolderGone(path)) {
    QString parent = path;
    do {
      // Cuts one name per turn: "/a/b/c", "/a/b", "/a", "/". Keeping at least one character turns
      // "/a" into "/" and not into an empty text, which would never meet the end condition.
      parent = parent.left(std::max<qsizetype>(parent.lastIndexOf(QLatin1Char('/')), 1));
    } while (parent != QLatin1String("/") && SFLocalFolderGone(parent));
    SelectFolder(parent);
    return;
  }
  // The selection is read when the new rows replace the old ones: the user may
  // change it while the listing runs.
  FKeepSelection = true;
  FRootFolder = CreateRootFromPIDL(CopyPIDL(FRootFolder->AbsoluteID()), true);
  FModel->SetRootFolder(FRootFolder);
  // The old rows stay visible until the new list is complete, so the user sees no empty list and
  // can go on selecting.
  FModel->FillFolderList(true);
  AfterFill([this] {
    // A move to another folder in the meantime has dropped the kept names.
    if (!FKeepSelection) return;
    FKeepSelection = false;
    SelectByNames(FKeptSelection, FKeptFocus);
    SFReleaseNodes(FKeptSelection);
    FKeptFocus.reset();
    // Owners follow the folder's state (buttons, captions) as after a move.
    emit RootChanged();
  });
}

void TOVCustomShellListView::KeepSelectionForReset() {
  // The model is also reset for other reasons, such as a move; outside a refresh the selection is
  // not carried over.
  if (!FKeepSelection || !selectionModel()) return;
  // The nodes themselves: a name is read only where the new rows need it, and the old
  // nodes keep their names after the new list has replaced them.
  FKeptSelection = SelectedFolders();
  FKeptFocus = currentIndex().isValid() ? FModel->GetFolder(currentIndex().row()) : nullptr;
}

// Selects the rows whose names equal those of the nodes, and makes the row with the focused name
// current. Names that are gone are passed over; the comparison respects case.
void TOVCustomShellListView::SelectByNames(const std::vector<TShellFolderPtr>& ANodes,
                                           const TShellFolderPtr& AFocused) {
  if (!selectionModel()) return;
  std::vector<int> rows;
  int focus = -1;
  // Nothing to look for: no pass over the rows.
  if (!ANodes.empty() || AFocused) {
    const QString focused = AFocused ? AFocused->DisplayName() : QString();
    // The nodes come in the order of the rows they were read from, mostly the order of
    // the rows now: a name that follows the last one found needs no look-up.
    QSet<QString> wanted;
    size_t next = 0;
    rows.reserve(ANodes.size());
    const int count = FModel->Count();
    for (int row = 0; row < count; ++row) {
      const QString caption = FModel->FolderAt(row)->DisplayName();
      if (next < ANodes.size() && caption == ANodes[next]->DisplayName()) {
        rows.push_back(row);
        ++next;
      } else if (!ANodes.empty()) {
        // Filled at most once, at the first row that is out of step. With nodes B and D and rows
        // A, B, C, D, row A fills the set and is not in it, B and D match in sequence, and C costs
        // one look-up.
        if (wanted.isEmpty()) {
          wanted.reserve(static_cast<qsizetype>(ANodes.size()));
          for (const TShellFolderPtr& node : ANodes) wanted.insert(node->DisplayName());
        }
        if (wanted.contains(caption)) rows.push_back(row);
      }
      if (focus < 0 && AFocused && caption == focused) focus = row;
    }
  }
  selectionModel()->select(RowRuns(rows), QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the focus without touching the selection just made. An invalid index clears the
  // focus when the focused item is gone.
  selectionModel()->setCurrentIndex(focus >= 0 ? FModel->index(focus, 0) : QModelIndex(),
                                    QItemSelectionModel::NoUpdate);
}

// Expects ascending rows without duplicates: 1, 2, 3, 7 become the ranges 1-3 and 7-7. No rows
// give an empty selection, which together with ClearAndSelect clears the old one.
QItemSelection TOVCustomShellListView::RowRuns(const std::vector<int>& ARows) const {
  // The selection model scans its ranges for every row and column it is asked about
  // (each paint, each count): one range per row would make a large selection cost
  // the square of its size. Neighbouring rows share one range.
  QItemSelection result;
  const int last = FModel->columnCount() - 1;
  for (size_t i = 0; i < ARows.size();) {
    size_t end = i;
    while (end + 1 < ARows.size() && ARows[end + 1] == ARows[end] + 1) ++end;
    result.append(QItemSelectionRange(FModel->index(ARows[i], 0), FModel->index(ARows[end], last)));
    i = end + 1;
  }
  return result;
}

// Stores captions and not row numbers, since the folder will be listed anew before they are used
// and its rows may have moved.
void TOVCustomShellListView::RememberSelection() {
  if (!FRootFolder || !selectionModel()) return;
  const QModelIndex current = currentIndex();
  const QString focused = current.isValid() ? FModel->Caption(current.row()) : QString();
  QStringList selected;
  for (int row : SelectedRowNumbers()) selected.append(FModel->Caption(row));
  FHistoryItems.Remember(FRootFolder->PathName(), focused, selected);
}

// The counterpart of RememberSelection: one pass over the rows against a table of the remembered
// names. It needs the complete list, so Back calls it through AfterFill.
void TOVCustomShellListView::RestoreSelection() {
  if (!FRootFolder || !selectionModel()) return;
  const QStringList entries = TShellListHistory::DecodeValue(FHistoryItems.Value(FRootFolder->PathName()));
  // The first entry is the focused name, the others the selected ones.
  QHash<QString, qsizetype> positions;
  positions.reserve(entries.size());
  for (qsizetype i = entries.size() - 1; i >= 0; --i) positions.insert(entries.at(i), i);  // the first one wins
  int focus = -1;
  std::vector<int> rows;
  for (int row = 0; row < FModel->Count(); ++row) {
    const auto found = positions.constFind(FModel->Caption(row));
    if (found == positions.constEnd()) continue;
    if (*found == 0)
      focus = row;
    else
      rows.push_back(row);
  }
  selectionModel()->select(RowRuns(rows), QItemSelectionModel::ClearAndSelect);
  if (focus >= 0) {
    selectionModel()->setCurrentIndex(FModel->index(focus, 0), QItemSelectionModel::NoUpdate);
    scrollTo(FModel->index(focus, 0));
  } else {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
}

// Throws the old notifier away even when the value stays the same. Calling it with the present
// value is thus the way to point the watch at the present root.
void TOVCustomShellListView::SetAutoRefresh(bool value) {
  FAutoRefresh = value;
  delete FNotifier;
  FNotifier = nullptr;
  if (!value) return;
  FNotifier = new TOVShellChangeNotifier(this);
  FNotifier->SetWatchSubTree(false);
  // Virtual folders have no path to watch: they are not followed.
  FNotifier->SetRoot(FRootFolder ? FRootFolder->RealPath() : QString());
  FNotifier->SetOnChange([this] { PostChangeNotice(); });
}

void TOVCustomShellListView::PostChangeNotice() {
  // Queued, so the refresh timer is touched from this object's own thread and event loop,
  // whichever thread the notifier calls from.
  QMetaObject::invokeMethod(this, &TOVCustomShellListView::StartDeferredRefresh, Qt::QueuedConnection);
}

void TOVCustomShellListView::StartDeferredRefresh() {
  FDeferred->Notice();
}

// Replaces the whole deferred refresh, so a notice still waiting on the old timer is dropped with
// it.
void TOVCustomShellListView::SetRefreshTimer(IRefreshTimerPtr timer) {
  FDeferred = std::make_unique<TDeferredRefresh>([this] { RunGuarded([this] { Refresh(); }); }, std::move(timer));
}

// Which items are listed is decided during the listing, so the present root is filled again.
void TOVCustomShellListView::SetObjectTypes(TShellObjectTypes types) {
  FModel->SetObjectTypes(types);
  ApplyNewRoot();
}

void TOVCustomShellListView::SetColumnIndexToSortBy(int column) {
  FModel->SetColumnIndexToSortBy(column);
  UpdateSortIndicator();
  viewport()->update();
}

void TOVCustomShellListView::SetSortBackOrder(bool value) {
  FModel->SetSortBackOrder(value);
  UpdateSortIndicator();
  viewport()->update();
}

// A column of -1 means the order belongs to no column, and the arrow is hidden.
void TOVCustomShellListView::UpdateSortIndicator() {
  const int column = FModel->ColumnIndexToSortBy();
  header()->setSortIndicatorShown(column >= 0);
  if (column >= 0)
    header()->setSortIndicator(column, FModel->SortBackOrder() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TOVCustomShellListView::SetViewStyle(TViewStyle style) {
  FViewStyle = style;
  FModel->SetReportStyle(style == vsReport);
  FModel->SetLargeIcons(style == vsIcon);
  header()->setVisible(style == vsReport);
  const int small = this->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  const int large = this->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
  setIconSize(QSize(style == vsIcon ? large : small, style == vsIcon ? large : small));
  if (style == vsReport) {
    FModel->BuildColumns();
    // Shown before ApplyColumnSet, which compares section sizes: a hidden section reports a size
    // of 0.
    for (int c = 0; c < FModel->columnCount(); ++c) setColumnHidden(c, false);
    ApplyColumnSet();
    // Read before hiding, since a hidden widget loses the focus. The proxy has to go before
    // setFocus as well, or the focus would be passed on to the hidden view.
    const bool focused = FlowShown() && FFlowView->hasFocus();
    FFlowView->hide();
    setFocusProxy(nullptr);
    if (focused) setFocus();
    // The rows were not laid out under the flow view: now they are, and the focused
    // row is brought into view as it would have been when it was set.
    doItemsLayout();
    if (currentIndex().isValid()) scrollTo(currentIndex());
    return;
  }
  for (int c = 1; c < FModel->columnCount(); ++c) setColumnHidden(c, true);
  // Icons: a grid of large icons row by row; List: small icons in columns.
  FFlowView->setViewMode(style == vsIcon ? QListView::IconMode : QListView::ListMode);
  FFlowView->setFlow(style == vsIcon ? QListView::LeftToRight : QListView::TopToBottom);
  FFlowView->setWrapping(true);
  FFlowView->setResizeMode(QListView::Adjust);
  FFlowView->setMovement(QListView::Static);
  FFlowView->setIconSize(iconSize());
  // Each cell is three icons wide and two high, 96 by 64 for icons of 32 pixels, which leaves room
  // for the text below. The list style uses no grid.
  FFlowView->setGridSize(style == vsIcon ? QSize(large * 3, large * 2) : QSize());
  FFlowView->setWordWrap(style == vsIcon);
  // Icons keep the stock painting (text under the icon, wrapped).
  if (style == vsIcon) {
    FFlowView->setItemDelegate(FFlowStockDelegate);
  } else {
    // Made at the first use and then reused; the flow view owns it as its parent.
    if (!FFlowListDelegate) FFlowListDelegate = new TFlowListDelegate(FFlowView);
    FFlowView->setItemDelegate(FFlowListDelegate);
  }
  // A static list view refuses drops; the list's own are wanted here (its owner
  // watches this viewport as it watches the table's).
  FFlowView->setAcceptDrops(acceptDrops());
  FFlowView->viewport()->setAcceptDrops(viewport()->acceptDrops());
  const bool focused = hasFocus();
  // Given its place before it is shown, so that it does not appear at an outdated size.
  PlaceFlowView();
  FFlowView->show();
  FFlowView->raise();
  setFocusProxy(FFlowView);
  if (focused) FFlowView->setFocus();
}

void TOVCustomShellListView::selectAll() {
  if (FlowShown())
    FFlowView->selectAll();
  else
    QTreeView::selectAll();
}

void TOVCustomShellListView::doItemsLayout() {
  // Laying out every row of a large folder takes milliseconds, after each change of
  // rows and each move of the focus; under the flow view nobody sees them.
  if (FlowShown()) return;
  QTreeView::doItemsLayout();
}

void TOVCustomShellListView::PlaceFlowView() {
  // The flow view is a child of this widget, like the viewport, so the viewport's geometry holds
  // for it unchanged. Headers and scroll bars stay uncovered.
  if (FFlowView) FFlowView->setGeometry(viewport()->geometry());
}

void TOVCustomShellListView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  PlaceFlowView();
}

// Gives the flow view the list's own behaviour for opening, refreshing and context menus.
// Returning true keeps the flow view from handling the same event too; the other events go on to
// it.
bool TOVCustomShellListView::eventFilter(QObject* watched, QEvent* event) {
  if (!FFlowView || (watched != FFlowView && watched != FFlowView->viewport()))
    return QTreeView::eventFilter(watched, event);
  QWidget* flowViewport = FFlowView->viewport();
  switch (event->type()) {
    case QEvent::KeyPress: {
      // While a caption is being edited, Return and Backspace belong to the editor.
      if (watched != FFlowView || FFlowView->Editing() || !FAutoNavigate) break;
      auto* key = static_cast<QKeyEvent*>(event);
      // The verbs of the list's own keys; moving around is the flow view's.
      switch (key->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F5:
          keyPressEvent(key);
          return true;
        default:
          break;
      }
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (watched == flowViewport) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Outside the items indexAt gives an invalid index with row -1, for which the model
        // returns no folder, so the click is left to the flow view.
        const TShellFolderPtr folder = FModel->GetFolder(FFlowView->indexAt(mouse->position().toPoint()).row());
        if (FAutoNavigate && folder) {
          RunGuarded([&] { OpenItem(folder, false); });
          return true;
        }
      }
      break;
    case QEvent::ContextMenu:
      if (watched == flowViewport && FAutoContext) {
        ShowContextMenuAt(mapFrom(flowViewport, static_cast<QContextMenuEvent*>(event)->pos()));
        return true;
      }
      break;
    default:
      break;
  }
  return QTreeView::eventFilter(watched, event);
}

void TOVCustomShellListView::SetShellTreeView(QWidget* tree) {
  ReplaceLinkedView(FTreeView, tree, this, FRoot);
}

void TOVCustomShellListView::SetShellComboBox(QWidget* combo) {
  ReplaceLinkedView(FComboBox, combo, this, FRoot);
}

void TOVCustomShellListView::LinkView(QWidget* other) {
  if (dynamic_cast<IShellTreeLink*>(other)) SetShellTreeView(other);
  if (dynamic_cast<IShellComboLink*>(other)) SetShellComboBox(other);
}

void TOVCustomShellListView::UnlinkView(QWidget* other) {
  if (other && other == FTreeView) FTreeView = nullptr;
  if (other && other == FComboBox) FComboBox = nullptr;
}

// The editor has to open in the view the user sees; one opened in the table would lie hidden under
// the flow view.
void TOVCustomShellListView::EditSelectedCaption() {
  const int row = SelectedRow();
  if (row < 0) return;
  if (FlowShown())
    FFlowView->edit(FModel->index(row, 0));
  else
    edit(FModel->index(row, 0));
}

// Takes over the verbs that concern the list as a whole. Where handled is left untouched, the verb
// remains the caller's to run on the clicked item.
void TOVCustomShellListView::ExecuteCommand(const TShellFolderPtr& folder, const QString& verb, bool& handled) {
  if (SameVerb(verb, ShellVerb::kRename)) {
    EditSelectedCaption();
    SetAutoRefresh(FAutoRefresh);  // a fresh notifier
    handled = true;
    return;
  }
  // Paste goes into the folder the list shows, whatever item was clicked.
  if (SameVerb(verb, ShellVerb::kPaste) && FRootFolder && folder != FRootFolder) {
    RunShellVerb(FRootFolder, verb);
    handled = true;
    return;
  }
  // Cut, Copy and Move to Trash take every selected item, not only the clicked one.
  const bool clipboard = SameVerb(verb, ShellVerb::kCut) || SameVerb(verb, ShellVerb::kCopy);
  if (!clipboard && !SameVerb(verb, ShellVerb::kDelete)) return;
  std::vector<TShellFolderPtr> selected = SelectedFolders();
  // One selected item, or a clicked item outside the selection, needs no special treatment: only
  // the clicked item is meant.
  if (selected.size() < 2 || std::find(selected.begin(), selected.end(), folder) == selected.end()) return;
  handled = true;
  if (clipboard) {
    QStringList paths;
    for (const TShellFolderPtr& item : selected)
      if (const QString path = item->RealPath(); !path.isEmpty()) paths.append(path);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()); app && !paths.isEmpty())
      QGuiApplication::clipboard()->setMimeData(ShellClipboard::MimeDataFor(paths, SameVerb(verb, ShellVerb::kCut)));
    return;
  }
  // The nodes were collected beforehand, so rows that change while the verb runs do not disturb
  // the loop.
  for (const TShellFolderPtr& item : selected) RunShellVerb(item, verb);
  // "open" leaves the process's current folder alone: the launcher gets the item's.
}

void TOVCustomShellListView::CommandCompleted(const TShellFolderPtr& folder, const QString& verb, bool succeeded) {
  Q_UNUSED(folder);
  if (!succeeded) return;
  // These verbs change what the folder holds. Refreshing here shows the result even when automatic
  // refresh is off.
  if (SameVerb(verb, ShellVerb::kDelete) || SameVerb(verb, ShellVerb::kPaste)) Refresh();
}

void TOVCustomShellListView::OnRenameRequested(int row, const QString& newName) {
  const TShellFolderPtr folder = FModel->GetFolder(row);
  if (!folder) return;
  // Renaming is itself a change in the watched folder; with the notifier gone it causes no second
  // listing on top of the Refresh below.
  TAutoRefreshOff off(*this);
  folder->Rename(newName);  // refused names ('/' among them) and taken ones leave it as it was
  Refresh();
  // Queued after the step Refresh has queued, so it runs second and replaces the restored
  // selection. The name is captured by value, because the step may run after this method has
  // returned.
  AfterFill([this, newName] {
    const int found = FModel->IndexOfCaption(newName);
    if (found >= 0) {
      const QModelIndex index = FModel->index(found, 0);
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  });
}

// A container is opened inside the list, another item outside it: by its default action from the
// keyboard, by the "open" verb from the mouse.
void TOVCustomShellListView::OpenItem(const TShellFolderPtr& folder, bool fromKey) {
  if (!folder) return;
  if (folder->IsContainer()) {
    SetPathFromID(folder->AbsoluteID(), true);
  } else if (fromKey) {
    folder->ExecuteDefault();
  } else {
    RunShellVerb(folder, QLatin1String(ShellVerb::kOpen));
  }
}

void TOVCustomShellListView::keyPressEvent(QKeyEvent* event) {
  RunGuarded([&] { HandleKey(event); });
}

void TOVCustomShellListView::HandleKey(QKeyEvent* event) {
  const bool editing = IsEditingCaption();
  // Without automatic navigation, or during an edit, the keys keep their stock meaning, so
  // Backspace deletes a character instead of leaving the folder.
  if (!FAutoNavigate || editing) {
    QTreeView::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Backspace:
      Back();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event->modifiers() & Qt::AltModifier) {
        InvokeFolderVerb(SelectedFolder(), QLatin1String(ShellVerb::kProperties));
      } else {
        OpenItem(SelectedFolder(), true);
      }
      event->accept();
      return;
    case Qt::Key_F5:
      Refresh();
      event->accept();
      return;
    default:
      QTreeView::keyPressEvent(event);
  }
}

void TOVCustomShellListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Goes by the selection, which the first press of the double-click has already set, whereas the
  // flow view's double-click is resolved by position in eventFilter.
  const TShellFolderPtr folder = SelectedFolder();
  if (FAutoNavigate && folder) {
    RunGuarded([&] { OpenItem(folder, false); });
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void TOVCustomShellListView::contextMenuEvent(QContextMenuEvent* event) {
  if (!FAutoContext) {
    QTreeView::contextMenuEvent(event);
    return;
  }
  ShowContextMenuAt(event->pos());
  event->accept();
}

// Without a selected item the menu is that of the folder shown.
void TOVCustomShellListView::ShowContextMenuAt(const QPoint& pos) {
  const TShellFolderPtr folder = SelectedFolder();
  RunGuarded([&] { ShowShellContextMenu(this, folder ? folder : FRootFolder, pos, FRootFolder); });
}

void TOVCustomShellListView::keyboardSearch(const QString& search) {
  if (search.isEmpty()) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The pause is measured from the previous key, not from the start of the word, so a long name
  // can be typed as long as no single gap exceeds the system's interval.
  const bool fresh = now - FLastSearchMs > QApplication::keyboardInputInterval();
  FLastSearchMs = now;
  FSearchText = fresh ? search : FSearchText + search;
  const int current = currentIndex().isValid() ? currentIndex().row() : 0;
  // A new search starts below the current row, so repeating a letter after a pause steps through
  // the matches. A continued one starts at the current row: after "r" has found "readme", "re"
  // stays there.
  const int found = FModel->FindItem(FSearchText, fresh && currentIndex().isValid() ? current + 1 : current, true);
  if (found < 0) return;
  const QModelIndex index = FModel->index(found, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void TOVShellListView::SelectInverse() {
  if (!selectionModel()) return;
  QItemSelection all(Model()->index(0, 0), Model()->index(Model()->Count() - 1, Model()->columnCount() - 1));
  // One range over the whole table is toggled at once instead of row by row. An empty list has no
  // valid corners, hence the test.
  if (Model()->Count() > 0) selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}
