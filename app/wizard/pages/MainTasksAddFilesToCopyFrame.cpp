/*
 * Shows a tree of possible sources above the copy list and turns clicks, menu commands and task
 * files into changes of one TSFCopyList. The tree's nodes and the list's entries refer to the same
 * snapshots, so nodes and entries have to let go before a reload frees any. SetPreviousFrame must
 * run before PostShowPrepare, which starts the filling of the tree; a timer then brings in what
 * was found. Longer work runs between BeginScanning and EndScanning, which lock the controls and
 * show progress. The list's OnChanged callback updates rows, totals, colours and wizard buttons
 * after a change.
 */
#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"

#include "app/wizard/pages/MainTasksSelectTargetFolderFrame.h"
#include "app/wizard/pages/SwitchableListView.h"
#include "app/wizard/window/WizardPorts.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ShellTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {
void Trace(const char* AName) { TraceLine(QStringLiteral("TFrMainTasksAddFilesToCopy.") + QLatin1String(AName)); }

}  // namespace

// The copy list as rows: name, path, size and time, made when drawn.
class TSFCopyListModel : public QAbstractTableModel {
 public:
  explicit TSFCopyListModel(TSFCopyList& AList, QObject* AParent) : QAbstractTableModel(AParent), FList(AList) {}
  // The model stores no rows itself, so a reset is enough to make the views ask for the count and
  // the cells again. A reset also drops selection, which is why the commands collect their items
  // before they change the list.
  void Refresh() {
    beginResetModel();
    endResetModel();
  }
  // A valid parent has no rows, which keeps the model a flat table.
  int rowCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : FList.Count(); }
  int columnCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (!AIndex.isValid() || AIndex.row() >= FList.Count()) return QVariant();
    const TSFCopyList::TEntry& entry = FList.At(AIndex.row());
    TCommonItemSnapShot* snap = entry.Item;
    // An entry without its item, as between DetachBelow and ReattachBelow, is drawn from its
    // stored name alone; nothing here may reach for the snapshot then.
    if (!snap || !snap->Item()) return ARole == Qt::DisplayRole && AIndex.column() == 0 ? entry.FullName : QVariant();
    if (ARole == Qt::DecorationRole && AIndex.column() == 0)
      return QIcon::fromTheme(IconRegistry().NameOf(GetImageIndexForPath(entry.FullName, false, false)));
    if (ARole != Qt::DisplayRole) return QVariant();
    switch (AIndex.column()) {
      case 0: {
        const QString caption = snap->Item()->GetShortCaption();
        return snap->IsFolder() ? QLatin1Char('[') + caption + QLatin1Char(']') : caption;
      }
      case 1:
        // Cuts the short name and the slash before it from the full name: "/home/u/a.txt" has 13
        // characters and "a.txt" 5, so the left 7 remain, "/home/u". The lower bound of zero
        // covers names with nothing in front.
        return entry.FullName.left(qMax(0, entry.FullName.size() - snap->Item()->GetShortName().size() - 1));
      case 2:
        // Shows the size that was counted at listing time, so the column agrees with the total in
        // the quick report. An item that could not be read shows its error in place of a size.
        return snap->AccessFailed() ? snap->ErrorMessage() : SizeToText(entry.CountedSize);
      default:
        return SFDateTimeText(snap->GetUpdateDateTimeLocal());
    }
  }
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection >= Titles.size()) return QVariant();
    return Titles[ASection];
  }
  // Texts used until AfterTranslation puts the translated ones in their place.
  QStringList Titles{QStringLiteral("Name"), QStringLiteral("Path"), QStringLiteral("Size"),
                     QStringLiteral("Update time")};

 private:
  TSFCopyList& FList;
};

namespace {
// Colours tree rows by their relation to the copy list.
class TRelationDelegate : public QStyledItemDelegate {
 public:
  TRelationDelegate(TSFCopyList& AList, QTreeWidget* ATree) : QStyledItemDelegate(ATree), FList(AList), FTree(ATree) {}
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QTreeWidgetItem* node = FTree->itemFromIndex(AIndex);
    const TCommonItemSnapShot* snap = SFNodeSnapShot(node);
    // The current row is left out, so its own highlight stays visible.
    if (snap && node != FTree->currentItem()) {
      QColor colour;
      switch (FList.Relation(snap->FullName())) {
        case crContainsListed:
          colour = QColor(0xC0, 0xC0, 0xC0);
          break;
        case crInsideListed:
          colour = QColor(0x00, 0x80, 0x00);
          break;
        case crListed:
          colour = QColor(0x00, 0xFF, 0x00);
          break;
        // Unrelated rows and an empty list leave the colour invalid, and nothing is filled.
        default:
          break;
      }
      if (colour.isValid()) APainter->fillRect(AOption.rect, colour);
    }
    // Drawn after the fill, so that text and icon lie on top of the colour.
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
  }

 private:
  TSFCopyList& FList;
  QTreeWidget* FTree;
};
}  // namespace

const TMainTasksPageClass& TFrMainTasksAddFilesToCopy::PageClass() {
  // Made once on first use; the wizard refers to pages by the address of this object, so it must
  // stay the same for the whole run.
  static const TMainTasksPageClass pageClass{
      SF_PAGE_CLASS_NAME(TFrMainTasksAddFilesToCopy),
      [](QWidget* AOwner) -> QWidget* { return new TFrMainTasksAddFilesToCopy(AOwner); }};
  return pageClass;
}

TFrMainTasksAddFilesToCopy::TFrMainTasksAddFilesToCopy(QWidget* AOwner)
    : TMainTasksPageBase(AOwner),
      FViewsFiller(std::make_unique<TSFVirtualViewsFiller>(this)) {
  setObjectName(QStringLiteral("FrMainTasksAddFilesToCopy"));
  // One sink serves both the sizing done by the copy list and the reload of a folder.
  FProgress = std::make_shared<TScanProgressSink>([this](const QString& APath) { ScanProgress(APath); });
  FSelectedItems.SetProgress(FProgress);
  // Asked again and again during a sizing, so a stop takes effect in the middle of a large folder.
  FSelectedItems.SetStop([this] { return SizingStopped(); });
  // The list has already emptied its cached relations when this runs, so the repaint of the tree
  // picks up the new colours. The page may have no host, in which case there are no buttons to
  // update.
  FSelectedItems.OnChanged = [this] {
    if (FCopyListModel) FCopyListModel->Refresh();
    UpdateQuickReport();
    if (SourceVirtualStringTree) SourceVirtualStringTree->viewport()->update();
    if (Host()) Host()->UpdateButtons();
  };

  auto* root = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("SplitterSourceTarget"));
  // Neither half folds away under the other: the tree and the copy list each keep
  // room for a few rows, and the page's minimum (which the window grows to) says so.
  splitter->setChildrenCollapsible(false);
  root->addWidget(splitter);
  // A rough row height for the minimums below: with a font 16 pixels high it is 20, which gives
  // the tree at least 100 pixels and the list 80.
  const int row = fontMetrics().height() + 4;

  gbSource = new QGroupBox(QStringLiteral("Please, select files and folders to copy:"), splitter);
  gbSource->setObjectName(QStringLiteral("gbSource"));
  auto* sourceLayout = new QVBoxLayout(gbSource);
  auto* gbFoldersToAdd = new QGroupBox(QStringLiteral("Files and folders to add into copy list:"), gbSource);
  gbFoldersToAdd->setObjectName(QStringLiteral("gbFoldersToAdd"));
  auto* foldersLayout = new QVBoxLayout(gbFoldersToAdd);
  SourceVirtualStringTree = new QTreeWidget(gbFoldersToAdd);
  SourceVirtualStringTree->setObjectName(QStringLiteral("SourceVirtualStringTree"));
  SourceVirtualStringTree->setColumnCount(4);
  SourceVirtualStringTree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size"),
                                            QStringLiteral("Date")});
  SourceVirtualStringTree->setColumnWidth(0, 250);
  SourceVirtualStringTree->setColumnWidth(2, 100);
  SourceVirtualStringTree->setColumnWidth(3, 100);
  SourceVirtualStringTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SourceVirtualStringTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  SourceVirtualStringTree->setAllColumnsShowFocus(true);
  SourceVirtualStringTree->setUniformRowHeights(true);
  SourceVirtualStringTree->setContextMenuPolicy(Qt::CustomContextMenu);
  SourceVirtualStringTree->setItemDelegate(new TRelationDelegate(FSelectedItems, SourceVirtualStringTree));
  SourceVirtualStringTree->setMinimumHeight(5 * row);
  foldersLayout->addWidget(SourceVirtualStringTree);
  auto* gbFolderPossibleActions = new QGroupBox(QStringLiteral("Possible actions:"), gbFoldersToAdd);
  gbFolderPossibleActions->setObjectName(QStringLiteral("gbFolderPossibleActions"));
  auto* folderActions = new QHBoxLayout(gbFolderPossibleActions);
  LabelAddFolder = SFMakeLink("LabelAddFolder", "&Add selected folders into copy list", gbFolderPossibleActions);
  LabeFolderOpenContextMenu = SFMakeLink("LabeFolderOpenContextMenu", "&Open context menu", gbFolderPossibleActions);
  folderActions->addWidget(LabelAddFolder);
  folderActions->addWidget(LabeFolderOpenContextMenu);
  folderActions->addStretch(1);
  foldersLayout->addWidget(gbFolderPossibleActions);
  sourceLayout->addWidget(gbFoldersToAdd);

  PanelQuickReport = new QWidget(splitter);
  PanelQuickReport->setObjectName(QStringLiteral("PanelQuickReport"));
  // Its minimum is what its layout holds (more than the designed 60): a fixed minimum
  // would let the splitter squeeze the copy list and its action out of sight.
  auto* reportLayout = new QVBoxLayout(PanelQuickReport);
  reportLayout->setContentsMargins(0, 0, 0, 0);
  auto* listBox = new QGroupBox(QStringLiteral("List of files and folders to be copied:"), PanelQuickReport);
  listBox->setObjectName(QStringLiteral("gbListOfItemsToCopy"));
  gbListOfItemsToCopy = listBox;
  auto* listLayout = new QVBoxLayout(listBox);
  auto* listTop = new QHBoxLayout;
  listTop->addStretch(1);
  ListToCopyViewModeSelectLabel = SFMakeLink("ListToCopyViewModeSelectLabel", "&List", listBox);
  ImageListToCopyMinimize = new QToolButton(listBox);
  ImageListToCopyMinimize->setObjectName(QStringLiteral("ImageListToCopyMinimize"));
  ImageListToCopyMinimize->setArrowType(Qt::DownArrow);
  ImageListToCopyMaximize = new QToolButton(listBox);
  ImageListToCopyMaximize->setObjectName(QStringLiteral("ImageListToCopyMaximize"));
  ImageListToCopyMaximize->setArrowType(Qt::UpArrow);
  // Only one of the two arrows is visible at a time; FoldCopyList swaps them.
  ImageListToCopyMaximize->hide();
  listTop->addWidget(ListToCopyViewModeSelectLabel);
  listTop->addSpacing(16);
  listTop->addWidget(ImageListToCopyMinimize);
  listTop->addWidget(ImageListToCopyMaximize);
  listLayout->addLayout(listTop);
  lvItemsToCopy = new TSFSwitchableListView(listBox);
  lvItemsToCopy->setObjectName(QStringLiteral("lvItemsToCopy"));
  FCopyListModel = new TSFCopyListModel(FSelectedItems, this);
  lvItemsToCopy->SetModel(FCopyListModel);
  lvItemsToCopy->DetailsView()->setColumnWidth(0, 200);
  lvItemsToCopy->DetailsView()->setColumnWidth(1, 250);
  lvItemsToCopy->DetailsView()->setColumnWidth(2, 150);
  lvItemsToCopy->SetViewStyle(TSFSwitchableListView::vsList);
  lvItemsToCopy->setMinimumHeight(4 * row);
  listLayout->addWidget(lvItemsToCopy, 1);
  auto* actionsBox = new QGroupBox(QStringLiteral("Possible actions:"), listBox);
  actionsBox->setObjectName(QStringLiteral("gbActionsFilesToCopy"));
  gbActionsFilesToCopy = actionsBox;
  auto* actionsLayout = new QHBoxLayout(actionsBox);
  LabelExcludeFromCopyList = SFMakeLink("LabelExcludeFromCopyList", "&Exclude selected items from copy list", actionsBox);
  actionsLayout->addWidget(LabelExcludeFromCopyList);
  actionsLayout->addStretch(1);
  listLayout->addWidget(actionsBox);
  reportLayout->addWidget(listBox, 1);

  auto* gbQuickReport = new QGroupBox(QStringLiteral("Quick report:"), PanelQuickReport);
  gbQuickReport->setObjectName(QStringLiteral("gbQuickReport"));
  auto* quick = new QGridLayout(gbQuickReport);
  LabelItemsCountCaption = new QLabel(QStringLiteral("Number of items to copy:"), gbQuickReport);
  LabelItemsCountCaption->setObjectName(QStringLiteral("LabelItemsCountCaption"));
  LabelItemsCountValue = new QLabel(QStringLiteral("0"), gbQuickReport);
  LabelItemsCountValue->setObjectName(QStringLiteral("LabelItemsCountValue"));
  LabelItemsSizeCaption = new QLabel(QStringLiteral("Total size of items to copy:"), gbQuickReport);
  LabelItemsSizeCaption->setObjectName(QStringLiteral("LabelItemsSizeCaption"));
  LabelItemsSizeValue = new QLabel(QStringLiteral("0"), gbQuickReport);
  LabelItemsSizeValue->setObjectName(QStringLiteral("LabelItemsSizeValue"));
  LabelScanProgress = new QLabel(QStringLiteral("..."), gbQuickReport);
  LabelScanProgress->setObjectName(QStringLiteral("LabelScanProgress"));
  LabelScanProgress->setAlignment(Qt::AlignCenter);
  QFont big = LabelScanProgress->font();
  big.setPixelSize(18);
  LabelScanProgress->setFont(big);
  LabelScanProgress->hide();
  quick->addWidget(LabelItemsCountCaption, 0, 0);
  quick->addWidget(LabelItemsCountValue, 0, 1);
  quick->addWidget(LabelItemsSizeCaption, 1, 0);
  quick->addWidget(LabelItemsSizeValue, 1, 1);
  quick->addWidget(LabelScanProgress, 2, 0, 1, 2);
  quick->setColumnStretch(1, 1);
  reportLayout->addWidget(gbQuickReport);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  // At least the designed minimum, and never less than the controls need.
  setMinimumSize(QSize(500, 400).expandedTo(root->totalMinimumSize()));

  PopupMenuFolders = new QMenu(this);
  PopupMenuFolders->setObjectName(QStringLiteral("PopupMenuFolders"));
  auto* miFolderAdd = PopupMenuFolders->addAction(QStringLiteral("&Add into copy list"));
  miFolderAdd->setObjectName(QStringLiteral("miFolderAdd"));
  auto* miFolderExclude = PopupMenuFolders->addAction(QStringLiteral("&Remove from copy list"));
  miFolderExclude->setObjectName(QStringLiteral("miFolderExclude"));
  PopupMenuFolders->addSeparator();
  auto* miFolderReload = PopupMenuFolders->addAction(QStringLiteral("Re&load"));
  miFolderReload->setObjectName(QStringLiteral("miFolderReload"));
  PopupMenuFolders->addSeparator();
  auto* miConnect = PopupMenuFolders->addAction(QStringLiteral("&Connect to custom folder"));
  miConnect->setObjectName(QStringLiteral("miConnectCustomFolder"));

  ListToCopyViewModePopupMenu = new QMenu(this);
  ListToCopyViewModePopupMenu->setObjectName(QStringLiteral("ListToCopyViewModePopupMenu"));
  // The position in this table is used as the view style: SetListViewStyle casts it to TViewStyle,
  // and UpdateViewModeLink picks the action by the style. The order must therefore follow that
  // enum.
  const char* modes[][2] = {{"miListToCopyShowAsIcons", "&Icons"},
                            {"miListToCopyShowAsList", "&List"},
                            {"miListToCopyShowAsDetails", "&Details"}};
  for (int i = 0; i < 3; ++i) {
    QAction* action = ListToCopyViewModePopupMenu->addAction(QLatin1String(modes[i][1]));
    action->setObjectName(QLatin1String(modes[i][0]));
    connect(action, &QAction::triggered, this, [this, i] { SetListViewStyle(i); });
  }

  NewFoldersTimer = new QTimer(this);
  NewFoldersTimer->setObjectName(QStringLiteral("NewFoldersTimer"));
  // Once a second the timer moves items found in the background into the tree. It starts in
  // PostShowPrepare and stops in ResetPage.
  NewFoldersTimer->setInterval(1000);

  // Wraps a command for use as a slot. Exceptions are part of the normal flow here (EAbort after a
  // stop, EInOutError for unreadable folders) and must not escape into Qt's event loop. The work
  // is copied into the slot, since it outlives this call.
  const auto guarded = [this](auto AWork) { return [this, AWork] { SFRunGuarded(this, AWork); }; };
  connect(miFolderAdd, &QAction::triggered, this, guarded([this] { AddSelectedClick(); }));
  connect(LabelAddFolder, &QLabel::linkActivated, this, guarded([this] { AddSelectedClick(); }));
  connect(miFolderExclude, &QAction::triggered, this, guarded([this] { ExcludeSelectedNodesClick(); }));
  connect(miFolderReload, &QAction::triggered, this, guarded([this] { ReloadSelectedFolder(); }));
  connect(miConnect, &QAction::triggered, this, guarded([this] { ConnectCustomFolderClick(); }));
  connect(LabelExcludeFromCopyList, &QLabel::linkActivated, this, guarded([this] { ExcludeSelectedClick(); }));
  connect(SourceVirtualStringTree, &QTreeWidget::itemDoubleClicked, this, guarded([this] {
            Trace("SourceVirtualStringTreeDblClick");
            if (QTreeWidgetItem* node = SourceVirtualStringTree->currentItem()) AddSnapShots({SFNodeSnapShot(node)});
          }));
  // The expansion has its own handler inside the guard, because the node has to be collapsed
  // before the error is passed on.
  connect(SourceVirtualStringTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* ANode) {
    SFRunGuarded(this, [this, ANode] {
      // A folder that shows nothing does not stay open after its error.
      try {
        if (!FViewsFiller->TreeViewExpanding(ANode)) SourceVirtualStringTree->collapseItem(ANode);
      } catch (...) {
        // A folder that got some nodes before the error stays open and shows them.
        if (ANode->childCount() == 0) SourceVirtualStringTree->collapseItem(ANode);
        throw;
      }
    });
  });
  // Selection and current item can change independently of each other, so both signals are
  // followed.
  connect(SourceVirtualStringTree, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateSourceActions(); });
  connect(SourceVirtualStringTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateSourceActions(); });
  // Serves the link as well as the right click, so the menu is placed at the current node and not
  // at the mouse.
  const auto openMenu = [this, miFolderAdd, miFolderExclude, miFolderReload] {
    QTreeWidgetItem* node = SourceVirtualStringTree->currentItem();
    // Without a node only "Connect to custom folder" applies: a tree with no roots
    // (no removable media, no network places) still offers a way to a source.
    for (QAction* action : {miFolderAdd, miFolderExclude, miFolderReload}) action->setEnabled(node != nullptr);
    // The rectangle is in viewport coordinates, hence the mapping through the viewport; without a
    // node the menu opens at its top left corner.
    const QPoint at = node ? SourceVirtualStringTree->visualItemRect(node).topLeft() : QPoint(0, 0);
    PopupMenuFolders->popup(SourceVirtualStringTree->viewport()->mapToGlobal(at));
  };
  connect(LabeFolderOpenContextMenu, &QLabel::linkActivated, this, openMenu);
  connect(SourceVirtualStringTree, &QWidget::customContextMenuRequested, this, openMenu);
  connect(lvItemsToCopy, &TSFSwitchableListView::SelectionChanged, this, [this] { UpdateExcludeAction(); });
  connect(ListToCopyViewModeSelectLabel, &QLabel::linkActivated, this, [this] {
    Trace("ListToCopyViewModeSelectLabelClick");
    ListToCopyViewModePopupMenu->popup(
        ListToCopyViewModeSelectLabel->mapToGlobal(QPoint(0, ListToCopyViewModeSelectLabel->height())));
  });
  connect(ImageListToCopyMinimize, &QToolButton::clicked, this, [this] { FoldCopyList(true); });
  connect(ImageListToCopyMaximize, &QToolButton::clicked, this, [this] { FoldCopyList(false); });
  connect(NewFoldersTimer, &QTimer::timeout, this, [this] {
    SFRunGuarded(this, [this] { FViewsFiller->AddAsyncItemsToGUI(); });
  });

  TranslateForm(this);
  UpdateSourceActions();
  UpdateExcludeAction();
}

// The order matters: the filler is told first, then the tree and the list let go of the snapshots,
// and last the filler goes, while the snapshots in FPossibleItems still exist.
TFrMainTasksAddFilesToCopy::~TFrMainTasksAddFilesToCopy() {
  FViewsFiller->SetOwnerDestroying();
  ResetPage();
  // The listers stop before the roots they were started for go.
  FViewsFiller.reset();
}

void TFrMainTasksAddFilesToCopy::ResetPage() {
  NewFoldersTimer->stop();
  // Clear announces a change, and the callback would go on to the labels and the host's buttons.
  // It is taken away first, and the model is refreshed by hand instead.
  FSelectedItems.OnChanged = nullptr;
  FSelectedItems.Clear();
  if (FCopyListModel) FCopyListModel->Refresh();
  // Nodes go before the snapshots they show.
  SourceVirtualStringTree->clear();
}

TMainTasksPageClassRef TFrMainTasksAddFilesToCopy::NextFrameClass() {
  return &TFrMainTasksSelectTargetFolder::PageClass();
}

// Ignores the frame passed in and asks the host for the begin frame, whose list type
// PostShowPrepare needs. Without a host or a begin frame the check fails.
void TFrMainTasksAddFilesToCopy::SetPreviousFrame(IMainTasksFrame*) {
  FBeginFrame = Host() ? Host()->GetBeginFrame() : nullptr;
  Check(FBeginFrame != nullptr);
  // Gives the filler the list of root snapshots and the tree it is to work on, before any filling
  // is asked for.
  FViewsFiller->Prepare(this, &FPossibleItems, SourceVirtualStringTree);
}

void TFrMainTasksAddFilesToCopy::PostShowPrepare() {
  Trace("PostShowPrepare");
  // Returns before the tree is complete; the timer started next collects the rest.
  FViewsFiller->FillByFolderListTypeAsync(FBeginFrame->GetSourceListType());
  NewFoldersTimer->start();
  UpdateQuickReport();
  UpdateSourceActions();
  UpdateExcludeAction();
}

// The index is checked by the list: one out of range, negative ones included, raises
// std::out_of_range.
QString TFrMainTasksAddFilesToCopy::GetItemPath(int AIndex) { return FSelectedItems.At(AIndex).FullName; }

// Also true when the application is closing, so a long sizing does not hold up the exit.
bool TFrMainTasksAddFilesToCopy::SizingStopped() const { return FStopSizing || SFApplicationTerminating(); }

// Two kinds of work may be running: the filler's listing and a sizing for the copy list. The flag
// for the latter stays set until the outermost scan ends.
void TFrMainTasksAddFilesToCopy::StopScanning() {
  FViewsFiller->RequestStop();
  FStopSizing = true;
}

// Events are still served while the work runs, so the controls are disabled to keep a second
// command from changing the tree or the list under the first. The progress text takes the place of
// the totals, which would be out of date meanwhile.
void TFrMainTasksAddFilesToCopy::BeginScanning() {
  ScanBegun();
  SourceVirtualStringTree->setEnabled(false);
  lvItemsToCopy->setEnabled(false);
  gbSource->setEnabled(false);
  for (QLabel* label : {LabelItemsCountCaption, LabelItemsCountValue, LabelItemsSizeCaption, LabelItemsSizeValue})
    label->hide();
  LabelScanProgress->clear();
  LabelScanProgress->show();
}

void TFrMainTasksAddFilesToCopy::EndScanning() {
  LabelScanProgress->clear();
  LabelScanProgress->hide();
  gbSource->setEnabled(true);
  SourceVirtualStringTree->setEnabled(true);
  lvItemsToCopy->setEnabled(true);
  for (QLabel* label : {LabelItemsCountCaption, LabelItemsCountValue, LabelItemsSizeCaption, LabelItemsSizeValue})
    label->show();
  // Comes before the test below, which has to see the count without this scan. When an inner scan
  // ends inside another one, Scanning() is still true and the stop request goes on to hold for the
  // outer work.
  ScanEnded();
  // A stop asked meanwhile is forgotten when the outermost scan ends.
  if (!Scanning()) FStopSizing = false;
}

void TFrMainTasksAddFilesToCopy::ScanProgress(const QString& APath) { ShowScanProgress(LabelScanProgress, APath); }

void TFrMainTasksAddFilesToCopy::AfterTranslation() {
  if (FCopyListModel) {
    FCopyListModel->Titles = {SFTr("USteadfileCommon_ListColumnName", "Name"), SFTr("USteadfileCommon_ListColumnPath", "Path"),
                              SFTr("USteadfileCommon_ListColumnSize", "Size"),
                              SFTr("USteadfileCommon_ListColumnUpdateDT", "Update time")};
    // The titles were exchanged behind the model's back, so the views are told to redraw all four
    // header sections.
    emit FCopyListModel->headerDataChanged(Qt::Horizontal, 0, 3);
  }
  UpdateViewModeLink();
}

void TFrMainTasksAddFilesToCopy::AddIntoCopyList(TCommonItemSnapShot* AItem) {
  Trace("AddIntoCopyList");
  FSelectedItems.AddIntoCopyList(AItem);
}

void TFrMainTasksAddFilesToCopy::ExcludeFromCopyList(TCommonItemSnapShot* AItem) {
  Trace("ExcludeFromCopyList");
  FSelectedItems.ExcludeFromCopyList(AItem);
}

namespace {
// The scanning state around a change of the copy list, ended in every case.
struct TListWork {
  TFrMainTasksAddFilesToCopy& Page;
  QLabel* Link;
  // The events are processed after the controls are disabled and before the tree's updates are
  // switched off. That way the locked state is painted once, and the tree is then not redrawn for
  // each single change.
  explicit TListWork(TFrMainTasksAddFilesToCopy& APage, QLabel* ALink) : Page(APage), Link(ALink) {
    Page.BeginScanning();
    Link->setEnabled(false);
    QCoreApplication::processEvents();
    Page.Tree()->setUpdatesEnabled(false);
  }
  // Undoes the steps in reverse, also when a stopped sizing leaves the block with EAbort;
  // otherwise the page would stay locked.
  ~TListWork() {
    Page.Tree()->setUpdatesEnabled(true);
    Link->setEnabled(true);
    Page.EndScanning();
  }
};
}  // namespace

void TFrMainTasksAddFilesToCopy::AddSnapShots(const QList<TCommonItemSnapShot*>& AItems) {
  {
    // The inner block ends the scanning state before SayListingFailures can throw. If a sizing is
    // stopped, the items added so far stay listed and the remaining ones are not tried.
    TListWork work(*this, LabelAddFolder);
    for (TCommonItemSnapShot* item : AItems)
      if (item) AddIntoCopyList(item);
  }
  SayListingFailures();
}

// Belongs at the end of a command, since it reports by throwing. Taking the failures empties the
// list, so the next command does not repeat them.
void TFrMainTasksAddFilesToCopy::SayListingFailures() {
  // The folders are in the list with what can be read; those that cannot are said once.
  const QStringList failures = FSelectedItems.TakeListingFailures();
  if (!failures.isEmpty()) throw EInOutError(SnapShotListingFailuresText(failures));
}

void TFrMainTasksAddFilesToCopy::AddSelectedClick() {
  Trace("miFolderAddClick");
  QList<TCommonItemSnapShot*> items;
  // Tree order, whatever order they were selected in.
  for (QTreeWidgetItemIterator it(SourceVirtualStringTree, QTreeWidgetItemIterator::Selected); *it; ++it)
    items.append(SFNodeSnapShot(*it));
  if (items.isEmpty()) {
    // With nothing selected the current node is used, so the menu command still has a target.
    if (QTreeWidgetItem* node = SourceVirtualStringTree->currentItem()) items.append(SFNodeSnapShot(node));
  }
  if (!items.isEmpty()) AddSnapShots(items);
}

void TFrMainTasksAddFilesToCopy::ExcludeSelectedClick() {
  Trace("LabelExcludeFromCopyListClick");
  const QList<int> rows = lvItemsToCopy->SelectedRows();
  {
    TListWork work(*this, LabelExcludeFromCopyList);
    // Pointers first: each exclusion renumbers the rows.
    QList<TCommonItemSnapShot*> items;
    // Rows beyond the end of the list are ignored. An entry without an item gives a null pointer,
    // which ExcludeFromCopyList passes over.
    for (int i = rows.size() - 1; i >= 0; --i)
      if (rows[i] < FSelectedItems.Count()) items.append(FSelectedItems.At(rows[i]).Item);
    // Removing an entry does not free its snapshot, so the pointers collected above remain valid
    // through the loop.
    for (TCommonItemSnapShot* item : items) ExcludeFromCopyList(item);
  }
  lvItemsToCopy->ClearSelection();
  SayListingFailures();
}

// Works on tree nodes, which need not be entries themselves. Excluding "/a/b" while "/a" is listed
// replaces "/a" by its other parts; if "/a" is selected too, it goes first and nothing is left to
// do for "/a/b".
void TFrMainTasksAddFilesToCopy::ExcludeSelectedNodesClick() {
  Trace("miFolderExcludeClick");
  QList<TCommonItemSnapShot*> items;
  for (QTreeWidgetItemIterator it(SourceVirtualStringTree, QTreeWidgetItemIterator::Selected); *it; ++it)
    items.append(SFNodeSnapShot(*it));
  {
    TListWork work(*this, LabelExcludeFromCopyList);
    for (TCommonItemSnapShot* item : items) ExcludeFromCopyList(item);
  }
  // Exclusion can meet unreadable folders as well, because the other parts of a folder taken apart
  // are sized when they are listed.
  SayListingFailures();
}

void TFrMainTasksAddFilesToCopy::ReloadSelectedFolder() {
  Trace("ReloadSelectedFolder");
  QTreeWidgetItem* node = SourceVirtualStringTree->currentItem();
  if (!node) return;
  TCommonItemSnapShot* snap = SFNodeSnapShot(node);
  // On a file the reload applies to the folder that holds it.
  if (!snap || !snap->IsFolder()) node = node->parent();
  auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(node));
  if (!folder) return;
  // The nodes below show snapshots the reload frees: they go first, before the
  // listing pumps events and the tree repaints.
  qDeleteAll(node->takeChildren());
  // Must come before the reload frees the snapshots, since the list may be drawn in between; the
  // entries then show their names only.
  FSelectedItems.DetachBelow(folder);
  {
    BeginScanning();
    // Ends the scan on the normal way out and on an exception alike.
    struct TEnd {
      TFrMainTasksAddFilesToCopy& Page;
      ~TEnd() { Page.EndScanning(); }
    } end{*this};
    try {
      folder->ReloadSubItems(FProgress);
    } catch (...) {
      // After a failed reload the old snapshots may be gone as well, so the entries are matched
      // against whatever the folder holds now before the error goes on.
      FSelectedItems.ReattachBelow(folder);
      throw;
    }
    // Still inside the scan, because matching the entries also sizes them again and reports
    // progress.
    FSelectedItems.ReattachBelow(folder);
  }
  // Builds the child nodes anew in place of those deleted above.
  FViewsFiller->LoadItemsForNode(node);
  // ReattachBelow announces a change only when an entry was dropped or its size differs. Entries
  // that merely got a new item need this refresh to show more than their names.
  if (FCopyListModel) FCopyListModel->Refresh();
  SourceVirtualStringTree->viewport()->update();
  SayListingFailures();
}

void TFrMainTasksAddFilesToCopy::ConnectCustomFolderClick() {
  Trace("miConnectCustomFolderClick");
  QString path;
  // Stops quietly when no such dialog is provided or when it returns false; otherwise path holds
  // the chosen folder.
  if (!SFWizardPorts().ConnectCustomFolder || !SFWizardPorts().ConnectCustomFolder(this, path)) return;
  FViewsFiller->AddCustomRootFolder(path);
}

void TFrMainTasksAddFilesToCopy::ImportPart(ICommonOptions& AOptions) {
  Trace("ImportPart");
  // The wizard found and sized the sources before it touched the pages; a page asked
  // on its own finds them the same way.
  std::unique_ptr<TSFTaskSources> own;
  // Null without a host, or when the host holds no gathered sources; the page then gathers its
  // own, and this pointer refers to them.
  TSFTaskSources* sources = Host() ? Host()->ImportedSources() : nullptr;
  if (!sources) {
    own = TSFTaskSources::Gather(TSFCopyList::ImportPaths(AOptions, PageClass().ClassName),
                                 [this] { return SizingStopped(); });
    sources = own.get();
  }
  // Adds to what is already listed, as nothing is cleared here. A source that is listed already,
  // or lies below a listed folder, is not added a second time.
  FSelectedItems.ImportFrom(AOptions, PageClass().ClassName, *sources,
                            [this](std::unique_ptr<TCommonItemSnapShot> ASnap) {
                              // The entries hold plain pointers, so the snapshot is given a
                              // lasting owner here before it is listed.
                              FPossibleItems.push_back(std::move(ASnap));
                            });
  // A task's unreadable folders are named by the copy job that runs it.
  FSelectedItems.TakeListingFailures();
}

void TFrMainTasksAddFilesToCopy::ExportPart(ICommonOptions& AOptions) {
  Trace("ExportPart");
  // Export and import build the section name from the same ClassName; with a different one the
  // paths in existing task files would not be found.
  FSelectedItems.ExportTo(AOptions, PageClass().ClassName);
}

void TFrMainTasksAddFilesToCopy::UpdateQuickReport() {
  // Both values are kept by the list, so this is cheap enough to run after each change.
  LabelItemsCountValue->setText(QString::number(FSelectedItems.Count()));
  LabelItemsSizeValue->setText(SizeToText(FSelectedItems.TotalSize()));
}

void TFrMainTasksAddFilesToCopy::UpdateSourceActions() {
  const bool selected = !SourceVirtualStringTree->selectedItems().isEmpty();
  // Follows the selection only, although AddSelectedClick would accept the current node too.
  LabelAddFolder->setEnabled(selected);
  // The menu's "Connect to custom folder" needs no node.
  LabeFolderOpenContextMenu->setEnabled(true);
}

void TFrMainTasksAddFilesToCopy::UpdateExcludeAction() { LabelExcludeFromCopyList->setEnabled(lvItemsToCopy->HasSelection()); }

void TFrMainTasksAddFilesToCopy::UpdateViewModeLink() {
  const int index = lvItemsToCopy->ViewStyle();
  const QList<QAction*> actions = ListToCopyViewModePopupMenu->actions();
  // The link repeats the text of the matching menu action, so a translated menu gives a translated
  // link. A style without an action leaves the text as it is.
  if (index >= 0 && index < actions.size())
    ListToCopyViewModeSelectLabel->setText(
        SFLinkHtml(actions[index]->text()));
}

void TFrMainTasksAddFilesToCopy::SetListViewStyle(int AStyle) {
  lvItemsToCopy->SetViewStyle(static_cast<TSFSwitchableListView::TViewStyle>(AStyle));
  UpdateViewModeLink();
}

// Hides the list and its actions but leaves the quick report and the arrow buttons in place, so
// the list can be brought back.
void TFrMainTasksAddFilesToCopy::FoldCopyList(bool AFold) {
  if (AFold) {
    // Read before anything is hidden, because the panel may shrink afterwards; unfolding asks for
    // this height again.
    FPanelQuickReportHeightBeforeMinimization = PanelQuickReport->height();
    lvItemsToCopy->hide();
    gbActionsFilesToCopy->hide();
  } else {
    lvItemsToCopy->show();
    gbActionsFilesToCopy->show();
    PanelQuickReport->resize(PanelQuickReport->width(), FPanelQuickReportHeightBeforeMinimization);
  }
  // The arrows show the opposite action: a folded list offers only the one that unfolds it.
  ImageListToCopyMinimize->setVisible(!AFold);
  ImageListToCopyMaximize->setVisible(AFold);
}
