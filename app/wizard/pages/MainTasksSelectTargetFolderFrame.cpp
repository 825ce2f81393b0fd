/*
 * Lets the user pick the folder to copy into, and checks that it exists and has room for the
 * sources. SetPreviousFrame links the earlier pages and prepares the filler, PostShowPrepare
 * starts the filling of the tree, and a timer keeps calling the filler to add what has been found.
 * A click in the tree leads through PostSelectFolder to SelectFolder, which sets the target, shows
 * its contents and refreshes free space, labels and wizard buttons. Tree nodes, the list model and
 * FTargetFolder all point at snapshots they do not own, so Rescan and the destructor detach them
 * before those are freed.
 */
#include "app/wizard/pages/MainTasksSelectTargetFolderFrame.h"

#include "app/wizard/pages/CopyList.h"

#include "app/wizard/pages/MainTasksFinishPageFrame.h"
#include "app/wizard/pages/SwitchableListView.h"
#include "app/wizard/window/WizardPorts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/SteadfileCommon.h"
#include "vfs/core/FileSystemManager.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {
const QString kPathKey = QStringLiteral("Path");

// The local path of a full name ("/..." or "file:///..."); empty for other names.
QString LocalPathOf(const QString& AFullName) {
  QString path = AFullName;
  if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
  return path.startsWith(QLatin1Char('/')) ? path : QString();
}
}  // namespace

const TMainTasksPageClass& TFrMainTasksSelectTargetFolder::PageClass() {
  static const TMainTasksPageClass pageClass{
      SF_PAGE_CLASS_NAME(TFrMainTasksSelectTargetFolder),
      [](QWidget* AOwner) -> QWidget* { return new TFrMainTasksSelectTargetFolder(AOwner); }};
  return pageClass;
}

TFrMainTasksSelectTargetFolder::TFrMainTasksSelectTargetFolder(QWidget* AOwner)
    : TMainTasksPageBase(AOwner), FViewsFiller(std::make_unique<TSFViewsFiller>(this)) {
  setObjectName(QStringLiteral("FrMainTasksSelectTargetFolder"));
  resize(888, 571);
  // Rescan hands this sink to the reload, whose paths come back through ScanProgress to the
  // progress label.
  FProgress = std::make_shared<TScanProgressSink>([this](const QString& APath) { ScanProgress(APath); });

  auto* root = new QVBoxLayout(this);
  gbTarget = new QGroupBox(QStringLiteral("Please, select target folder:"), this);
  gbTarget->setObjectName(QStringLiteral("gbTarget"));
  root->addWidget(gbTarget);
  auto* targetLayout = new QVBoxLayout(gbTarget);
  auto* splitter = new QSplitter(Qt::Horizontal, gbTarget);
  targetLayout->addWidget(splitter, 1);

  auto* gbFolders = new QGroupBox(QStringLiteral("Folders in the target location:"), splitter);
  gbFolders->setObjectName(QStringLiteral("gbFolders"));
  gbFolders->setMinimumWidth(200);
  auto* foldersLayout = new QVBoxLayout(gbFolders);
  tvFolders = new QTreeWidget(gbFolders);
  tvFolders->setObjectName(QStringLiteral("tvFolders"));
  tvFolders->setHeaderHidden(true);
  tvFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
  foldersLayout->addWidget(tvFolders);

  auto* gbTargetList = new QGroupBox(QStringLiteral("Files and folders in the target location:"), splitter);
  gbTargetList->setObjectName(QStringLiteral("gbTargetList"));
  auto* listLayout = new QVBoxLayout(gbTargetList);
  auto* listTop = new QHBoxLayout;
  listTop->addStretch(1);
  UpOneLevelLabel = SFMakeLink("UpOneLevelLabel", "&Up", gbTargetList);
  FilesViewModeSelectLabel = SFMakeLink("FilesViewModeSelectLabel", "&Details", gbTargetList);
  listTop->addWidget(UpOneLevelLabel);
  listTop->addSpacing(8);
  listTop->addWidget(FilesViewModeSelectLabel);
  listLayout->addLayout(listTop);
  lvItems = new TSFSwitchableListView(gbTargetList);
  lvItems->setObjectName(QStringLiteral("lvItems"));
  // The model belongs to the page as a QObject child and is given the filler as a bare pointer,
  // while the filler is freed by hand in the destructor.
  FContents = new TSFFolderContentsModel(FViewsFiller.get(), this);
  lvItems->SetModel(FContents);
  // The three columns are name, size and update time, titled in AfterTranslation.
  for (int i = 0; i < 3; ++i) lvItems->DetailsView()->setColumnWidth(i, 150);
  lvItems->SetViewStyle(TSFSwitchableListView::vsReport);
  listLayout->addWidget(lvItems);
  splitter->setStretchFactor(1, 1);

  auto* bottom = new QHBoxLayout;
  auto* gbPossibleActions = new QGroupBox(QStringLiteral("Possible actions:"), gbTarget);
  gbPossibleActions->setObjectName(QStringLiteral("gbPossibleActions"));
  auto* actions = new QVBoxLayout(gbPossibleActions);
  LabelCreateFolder = SFMakeLink("LabelCreateFolder", "&Create new folder", gbPossibleActions);
  LabelDeleteItem = SFMakeLink("LabelDeleteItem", "&Delete selected item", gbPossibleActions);
  LabelConnectCustomFolder = SFMakeLink("LabelConnectCustomFolder", "&Connect custom folder", gbPossibleActions);
  LabelReloadSelectedFolder =
      SFMakeLink("LabelReloadSelectedFolder", "Re&load selected folder contents", gbPossibleActions);
  for (QLabel* link : {LabelCreateFolder, LabelDeleteItem, LabelConnectCustomFolder, LabelReloadSelectedFolder})
    actions->addWidget(link);
  bottom->addWidget(gbPossibleActions);

  auto* right = new QVBoxLayout;
  auto* gbTargetFolderName = new QGroupBox(QStringLiteral("Target folder is:"), gbTarget);
  gbTargetFolderName->setObjectName(QStringLiteral("gbTargetFolderName"));
  auto* nameLayout = new QVBoxLayout(gbTargetFolderName);
  LabelTargetFolderName = new QLabel(QStringLiteral("Not set"), gbTargetFolderName);
  LabelTargetFolderName->setObjectName(QStringLiteral("LabelTargetFolderName"));
  nameLayout->addWidget(LabelTargetFolderName);
  right->addWidget(gbTargetFolderName);
  auto* gbTargetReport = new QGroupBox(QStringLiteral("Target folder report:"), gbTarget);
  gbTargetReport->setObjectName(QStringLiteral("gbTargetReport"));
  auto* report = new QGridLayout(gbTargetReport);
  LabelFreeSpaceBeforeCaption = new QLabel(QStringLiteral("Free space:"), gbTargetReport);
  LabelFreeSpaceBeforeValue = new QLabel(gbTargetReport);
  LabelFreeSpaceBeforeValue->setObjectName(QStringLiteral("LabelFreeSpaceBeforeValue"));
  LabelFreeSpaceAfterCaption = new QLabel(QStringLiteral("Free space after copy:"), gbTargetReport);
  LabelFreeSpaceAfterValue = new QLabel(gbTargetReport);
  LabelFreeSpaceAfterValue->setObjectName(QStringLiteral("LabelFreeSpaceAfterValue"));
  LabelScanProgress = new QLabel(gbTargetReport);
  LabelScanProgress->setObjectName(QStringLiteral("LabelScanProgress"));
  LabelScanProgress->setAlignment(Qt::AlignCenter);
  // Shown during a scan, when BeginScanning hides the four free space labels.
  LabelScanProgress->hide();
  report->addWidget(LabelFreeSpaceBeforeCaption, 0, 0);
  report->addWidget(LabelFreeSpaceBeforeValue, 0, 1);
  report->addWidget(LabelFreeSpaceAfterCaption, 1, 0);
  report->addWidget(LabelFreeSpaceAfterValue, 1, 1);
  report->addWidget(LabelScanProgress, 2, 0, 1, 2);
  report->setColumnStretch(1, 1);
  right->addWidget(gbTargetReport);
  bottom->addLayout(right, 1);
  targetLayout->addLayout(bottom);

  FilesViewModePopupMenu = new QMenu(this);
  FilesViewModePopupMenu->setObjectName(QStringLiteral("FilesViewModePopupMenu"));
  // The order is a contract: the index is cast to TViewStyle in SetViewStyle, and UpdateLabels
  // uses the current style as an index into these same menu entries.
  const char* modes[] = {"&Icons", "&List", "&Details"};
  for (int i = 0; i < 3; ++i)
    connect(FilesViewModePopupMenu->addAction(QLatin1String(modes[i])), &QAction::triggered, this,
            [this, i] { SetViewStyle(i); });
  NewFoldersTimer = new QTimer(this);
  NewFoldersTimer->setObjectName(QStringLiteral("NewFoldersTimer"));
  NewFoldersTimer->setInterval(1000);

  // Wraps a piece of work so that it runs through SFRunGuarded. AWork is captured by value because
  // the connections outlive this constructor.
  const auto guarded = [this](auto AWork) { return [this, AWork] { SFRunGuarded(this, AWork); }; };
  connect(tvFolders, &QTreeWidget::itemClicked, this, [this] { PostSelectFolder(); });
  connect(tvFolders, &QTreeWidget::itemActivated, this, [this] { PostSelectFolder(); });
  connect(tvFolders, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateLabels(); });
  connect(tvFolders, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* ANode) {
    // Expanding a node loads its items in the background, whereas selecting one loads them at once
    // in SelectFolder.
    SFRunGuarded(this, [this, ANode] { FViewsFiller->LoadItemsForNodeAsync(ANode); });
  });
  connect(lvItems, &TSFSwitchableListView::Activated, this, guarded([this] { OpenListItem(); }));
  connect(lvItems, &TSFSwitchableListView::KeyReleased, this, [this](int AKey) {
    // Enter opens the item after the key event has been dealt with; other keys may have moved the
    // selection, so the labels are refreshed.
    if (AKey == Qt::Key_Return || AKey == Qt::Key_Enter)
      QTimer::singleShot(0, this, [this] { SFRunGuarded(this, [this] { OpenListItem(); }); });
    else
      UpdateLabels();
  });
  connect(lvItems, &TSFSwitchableListView::Clicked, this, [this] { UpdateLabels(); });
  connect(lvItems, &TSFSwitchableListView::SelectionChanged, this, [this] { UpdateLabels(); });
  connect(UpOneLevelLabel, &QLabel::linkActivated, this, [this] { UpOneLevelClick(); });
  connect(FilesViewModeSelectLabel, &QLabel::linkActivated, this, [this] {
    FilesViewModePopupMenu->popup(FilesViewModeSelectLabel->mapToGlobal(QPoint(0, FilesViewModeSelectLabel->height())));
  });
  connect(LabelCreateFolder, &QLabel::linkActivated, this, guarded([this] { CreateFolderClick(); }));
  connect(LabelDeleteItem, &QLabel::linkActivated, this, guarded([this] { DeleteItemClick(); }));
  connect(LabelConnectCustomFolder, &QLabel::linkActivated, this, guarded([this] { ConnectCustomFolderClick(); }));
  connect(LabelReloadSelectedFolder, &QLabel::linkActivated, this, guarded([this] { ReloadClick(); }));
  connect(NewFoldersTimer, &QTimer::timeout, this, guarded([this] { FViewsFiller->AddAsyncItemsToGUI(); }));

  TranslateForm(this);
}

TFrMainTasksSelectTargetFolder::~TFrMainTasksSelectTargetFolder() {
  // The filler is told first, before the tree and the folders it works on start to go.
  FViewsFiller->SetOwnerDestroying();
  NewFoldersTimer->stop();
  // Views let go of the snapshots before they are freed.
  FContents->SetRootFolder(nullptr);
  // The nodes refer to snapshots, so they go while FRootFolders still holds them.
  tvFolders->clear();
  // Prepare gave the filler the address of FRootFolders and the tree, so it must be gone before
  // the roots are cleared.
  FViewsFiller.reset();
  FRootFolders.clear();
}

TMainTasksPageClassRef TFrMainTasksSelectTargetFolder::NextFrameClass() {
  return &TFrMainTasksFinishPage::PageClass();
}

void TFrMainTasksSelectTargetFolder::SetPreviousFrame(IMainTasksFrame* APrevious) {
  FBeginFrame = Host() ? Host()->GetBeginFrame() : nullptr;
  FSelectSourceFrame = dynamic_cast<IMainTasksSelectSource*>(APrevious);
  if (APrevious && !FSelectSourceFrame) throw EInvalidCast(QStringLiteral("Interface not supported"));
  // Both pages are required: the begin page gives the list type in PostShowPrepare, the source
  // page the size to copy.
  Check(FBeginFrame != nullptr && FSelectSourceFrame != nullptr);
  FViewsFiller->Prepare(this, &FRootFolders, tvFolders);
}

void TFrMainTasksSelectTargetFolder::PostShowPrepare() {
  TraceLine(QStringLiteral("TFrMainTasksSelectTargetFolder.PostShowPrepare"));
  // Needs the Prepare call made in SetPreviousFrame. The folders arrive later, which is why the
  // timer is started next.
  FViewsFiller->FillByFolderListTypeAsync(FBeginFrame->GetTargetListType());
  NewFoldersTimer->start();
}

bool TFrMainTasksSelectTargetFolder::CanGoNext() {
  // With 10 bytes free and 12 to copy, FFreeSpaceAfter is -2 and the page refuses; an exact fit
  // gives 0 and passes. When the free space is unknown both numbers are 0 and FFreeSpaceKnown is
  // false, so the checks below decide.
  if (!FTargetFolder || FFreeSpaceAfter < 0) return false;
  // A disk known to be full takes nothing, not even an empty folder.
  if (FFreeSpaceKnown && FFreeSpaceBefore == 0) return false;
  if (!Supports<ICommonFolderFSItem>(FTargetFolder->Item())) return false;
  const QString path = LocalPathOf(FTargetFolder->FullName());
  if (path.isEmpty()) return false;
  struct stat st;
  // Asks the disk anew, since the folder may have vanished after it was chosen. stat follows
  // symbolic links, so a link to a folder is accepted.
  return ::stat(PathCodec::Encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString TFrMainTasksSelectTargetFolder::GetTargetPath() { return FTargetFolder ? FTargetFolder->FullName() : QString(); }

void TFrMainTasksSelectTargetFolder::ImportPart(ICommonOptions& AOptions) {
  const QString path =
      SFTaskFilePathFromText(AOptions.GetAsWideStringDef(SFWizardKey(PageClass().ClassName, kPathKey), QString()));
  // A task file without a target leaves the present one in place, and so does a path that turns
  // out not to be a folder.
  if (path.isEmpty()) return;
  const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(path);
  if (!Supports<ICommonFolderFSItem>(item)) return;
  auto snap = std::make_unique<TFolderSnapShot>(nullptr);
  snap->Load(item);
  // The bare pointer is taken before the move and stays valid after it: moving a unique_ptr hands
  // over ownership, not the object.
  FTargetFolder = snap.get();
  // FRootFolders keeps the imported snapshot alive. It gets no tree node here, so the target can
  // be set while no node is current.
  FRootFolders.push_back(std::move(snap));
  CalculateFreeSpace();
  UpdateLabels();
  if (Host()) Host()->UpdateButtons();
}

void TFrMainTasksSelectTargetFolder::ExportPart(ICommonOptions& AOptions) {
  AOptions.SetWideString(SFWizardKey(PageClass().ClassName, kPathKey), SFTaskFilePathText(GetTargetPath()));
}

void TFrMainTasksSelectTargetFolder::PageActivated() {
  // The sources may have changed on the earlier page, and their total size enters the space left
  // after the copy.
  CalculateFreeSpace();
  UpdateLabels();
}

void TFrMainTasksSelectTargetFolder::StopScanning() { FViewsFiller->RequestStop(); }

void TFrMainTasksSelectTargetFolder::BeginScanning() {
  // Counted before anything else, so the page already reports itself as scanning when its widgets
  // change.
  ScanBegun();
  // Progress output runs pending events in the middle of a scan, and a click on the tree or list
  // could then select or reload folders that are being rebuilt.
  tvFolders->setEnabled(false);
  lvItems->setEnabled(false);
  gbTarget->setEnabled(false);
  for (QLabel* label : {LabelFreeSpaceBeforeCaption, LabelFreeSpaceBeforeValue, LabelFreeSpaceAfterCaption,
                        LabelFreeSpaceAfterValue})
    label->hide();
  LabelScanProgress->clear();
  LabelScanProgress->show();
}

void TFrMainTasksSelectTargetFolder::EndScanning() {
  LabelScanProgress->clear();
  LabelScanProgress->hide();
  gbTarget->setEnabled(true);
  // The tree and the list were disabled one by one, and Qt does not bring such children back when
  // the group around them is enabled.
  tvFolders->setEnabled(true);
  lvItems->setEnabled(true);
  for (QLabel* label : {LabelFreeSpaceBeforeCaption, LabelFreeSpaceBeforeValue, LabelFreeSpaceAfterCaption,
                        LabelFreeSpaceAfterValue})
    label->show();
  // Comes last, so the host hears of the end when the page is usable again.
  ScanEnded();
}

void TFrMainTasksSelectTargetFolder::ScanProgress(const QString& APath) { ShowScanProgress(LabelScanProgress, APath); }

void TFrMainTasksSelectTargetFolder::AfterTranslation() {
  FContents->SetColumnTitles({SFTr("USteadfileCommon_ListColumnName", "Name"), SFTr("USteadfileCommon_ListColumnSize", "Size"),
                              SFTr("USteadfileCommon_ListColumnUpdateDT", "Update time")});
  UpdateLabels();
}

void TFrMainTasksSelectTargetFolder::CalculateFreeSpace() {
  // These values mean "unknown" and are what the early returns below leave behind. Known space
  // with 1000 free and 300 to copy gives 700; with 200 free it gives -100, which stops CanGoNext.
  FFreeSpaceBefore = 0;
  FFreeSpaceAfter = 0;
  FFreeSpaceKnown = false;
  if (!FTargetFolder) return;
  // Any local path (mounted shares too); virtual places have no free space to ask.
  const QString path = LocalPathOf(FTargetFolder->FullName());
  if (path.isEmpty()) return;
  // Asked with raising, so that a full disk (0 bytes free) is told apart from a
  // question that failed.
  qint64 free = 0;
  try {
    free = GetVolumeFreeSpace(path, true);
  } catch (const Exception&) {
    // A failed question counts as unknown, not as a full disk, and does not block the page.
    return;
  }
  FFreeSpaceKnown = true;
  FFreeSpaceBefore = free;
  FFreeSpaceAfter = free - (FSelectSourceFrame ? FSelectSourceFrame->GetTotalSize() : 0);
}

void TFrMainTasksSelectTargetFolder::UpdateLabels() {
  // A selection in either view is enough to enable creating and deleting.
  const bool selection = lvItems->HasSelection() || !tvFolders->selectedItems().isEmpty();
  LabelTargetFolderName->setText(GetTargetPath());
  if (!FFreeSpaceKnown) {
    const QString unknown = SFTr("UMainTasksSelectTargetFolderFrame_Unknown", "Unknown");
    LabelFreeSpaceBeforeValue->setText(unknown);
    LabelFreeSpaceAfterValue->setText(unknown);
  } else {
    LabelFreeSpaceBeforeValue->setText(SizeToText(FFreeSpaceBefore));
    LabelFreeSpaceAfterValue->setText(SizeToText(FFreeSpaceAfter));
  }
  const QList<QAction*> modes = FilesViewModePopupMenu->actions();
  const int style = lvItems->ViewStyle();
  // The link shows the caption of the current view style; a style without a menu entry leaves the
  // old caption.
  if (style >= 0 && style < modes.size())
    FilesViewModeSelectLabel->setText(SFLinkHtml(modes[style]->text()));
  QTreeWidgetItem* node = tvFolders->currentItem();
  // A root has no parent node, so there is no level above it to go to.
  UpOneLevelLabel->setEnabled(node && node->parent());
  LabelCreateFolder->setEnabled(selection);
  LabelDeleteItem->setEnabled(selection);
}

void TFrMainTasksSelectTargetFolder::PostSelectFolder() {
  // Waits for the next turn of the event loop, when the tree has finished with the click that
  // caused it. With the page as context, the call is dropped if the page is destroyed first.
  QTimer::singleShot(0, this, [this] { SFRunGuarded(this, [this] { SelectFolder(); }); });
}

void TFrMainTasksSelectTargetFolder::SelectFolder() {
  QTreeWidgetItem* node = tvFolders->currentItem();
  if (node) {
    // A node without a folder snapshot leaves the former target as it was.
    if (auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(node))) FTargetFolder = folder;
  }
  ShowFolderContents();
  // Runs on both ways out, so free space, labels and wizard buttons match the new target even when
  // the loading fails.
  const auto after = [this] {
    CalculateFreeSpace();
    UpdateLabels();
    if (Host()) Host()->UpdateButtons();
  };
  // A sub-folder that cannot be listed is said after the rest is shown.
  try {
    FViewsFiller->LoadItemsForNode(node);
  } catch (...) {
    after();
    throw;
  }
  after();
}

void TFrMainTasksSelectTargetFolder::ShowFolderContents() {
  // The model is emptied first, so a folder that has just been reloaded is set anew although its
  // pointer is the same. A node without a folder snapshot leaves the list empty.
  FContents->SetRootFolder(nullptr);
  FCurrentRootFolder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(tvFolders->currentItem()));
  FContents->SetRootFolder(FCurrentRootFolder);
}

void TFrMainTasksSelectTargetFolder::OpenListItem() {
  const QList<int> rows = lvItems->SelectedRows();
  QTreeWidgetItem* node = tvFolders->currentItem();
  if (rows.isEmpty() || !node) return;
  const TCommonItemSnapShot* item = FContents->SnapShotAt(rows.first());
  for (int i = 0; i < node->childCount(); ++i) {
    // List rows and tree nodes share snapshots, so the pointer identifies the node. When no child
    // matches, the current folder is selected again. Of several selected rows the first one
    // counts.
    if (SFNodeSnapShot(node->child(i)) == item) {
      tvFolders->setCurrentItem(node->child(i));
      break;
    }
  }
  PostSelectFolder();
}

void TFrMainTasksSelectTargetFolder::UpOneLevelClick() {
  QTreeWidgetItem* node = tvFolders->currentItem();
  if (!node || !node->parent()) return;
  tvFolders->setCurrentItem(node->parent());
  PostSelectFolder();
}

void TFrMainTasksSelectTargetFolder::SetViewStyle(int AStyle) {
  lvItems->SetViewStyle(static_cast<TSFSwitchableListView::TViewStyle>(AStyle));
  UpdateLabels();
}

// Reads a folder again from disk. Everything that points below it, the list model, the child nodes
// and the target, is moved away first because the reload frees those snapshots.
void TFrMainTasksSelectTargetFolder::Rescan(QTreeWidgetItem* ANode) {
  auto* folder = dynamic_cast<TFolderSnapShot*>(SFNodeSnapShot(ANode));
  if (!folder) return;
  FContents->SetRootFolder(nullptr);
  // Nodes below show the snapshots the reload frees.
  qDeleteAll(ANode->takeChildren());
  // With the target on /a/b/c and a rescan of /a, the target becomes /a, whose own snapshot
  // outlives the reload.
  if (FTargetFolder && folder->IsAncestorOf(FTargetFolder)) FTargetFolder = folder;
  BeginScanning();
  // The destructor ends the scan on return and on an exception alike, so the page does not stay
  // disabled.
  struct TEnd {
    TFrMainTasksSelectTargetFolder& Page;
    ~TEnd() { Page.EndScanning(); }
  } end{*this};
  folder->ReloadSubItems(FProgress);
  try {
    // Puts back the child nodes removed above. If that fails, the list is still shown before the
    // error goes on.
    FViewsFiller->LoadItemsForNode(ANode);
  } catch (...) {
    ShowFolderContents();
    throw;
  }
  ShowFolderContents();
}

void TFrMainTasksSelectTargetFolder::CreateFolderClick() {
  QTreeWidgetItem* node = tvFolders->currentItem();
  const TCommonItemSnapShot* snap = SFNodeSnapShot(node);
  if (!snap || !SFWizardPorts().CreateFolder) return;
  // The folder is read again when the port reports success, so the new one appears; otherwise the
  // tree stays untouched.
  if (SFWizardPorts().CreateFolder(this, snap->FullName())) Rescan(node);
}

void TFrMainTasksSelectTargetFolder::DeleteItemClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TCursor {
    // Gives the cursor back on each way out, the early return and exceptions included.
    ~TCursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  // Collects names instead of snapshots, since the selection change and the rescan below may leave
  // the snapshots behind.
  QStringList items;
  const QList<int> rows = lvItems->SelectedRows();
  // Selected list rows win: with a file marked in the list, the folders selected in the tree are
  // not deleted.
  if (!rows.isEmpty()) {
    for (int row : rows)
      if (const TCommonItemSnapShot* snap = FContents->SnapShotAt(row)) items.append(snap->FullName());
  } else {
    const QList<QTreeWidgetItem*> nodes = tvFolders->selectedItems();
    for (QTreeWidgetItem* node : nodes)
      if (const TCommonItemSnapShot* snap = SFNodeSnapShot(node)) items.append(snap->FullName());
    // The target must not stay on a folder about to be deleted.
    if (QTreeWidgetItem* node = tvFolders->currentItem(); node && !items.isEmpty()) {
      // Changes the tree's selection, which is why the names were gathered before. A root has no
      // parent and stays current.
      if (node->parent()) tvFolders->setCurrentItem(node->parent());
      // Called directly and not posted, so the target has already moved when DeleteItems runs.
      SelectFolder();
    }
  }
  if (items.isEmpty() || !SFWizardPorts().DeleteItems) return;
  if (SFWizardPorts().DeleteItems(this, items)) {
    // The current node is by now the listed folder or the parent moved to above, so its reload
    // drops the deleted items.
    if (QTreeWidgetItem* node = tvFolders->currentItem()) Rescan(node);
  }
}

void TFrMainTasksSelectTargetFolder::ReloadClick() {
  if (QTreeWidgetItem* node = tvFolders->currentItem()) Rescan(node);
}

void TFrMainTasksSelectTargetFolder::ConnectCustomFolderClick() {
  QString path;
  // A missing port or a refused dialog ends here, before a root folder is added.
  if (!SFWizardPorts().ConnectCustomFolder || !SFWizardPorts().ConnectCustomFolder(this, path)) return;
  FViewsFiller->AddCustomRootFolder(path);
}
