/*
 * Shows two browse panes side by side and turns buttons, keys, drops and pastes into copy commands
 * handed to the host, while creating folders and deleting run in dialogs opened here. One pane is
 * the source and the other the target: focus makes a pane the source, a drag over it makes it the
 * target. Changes in the panes post one CheckButtons, which refreshes the buttons, the target
 * folder and the captions. The panes are built by a queued call after the first show, so code that
 * can run earlier tests their pointers for null.
 */
#include "app/navigator/window/CopyFilesModalFM.h"

#include "app/navigator/GuardedAction.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "app/navigator/folders/CreateNewFolderFM.h"
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/MountWatcher.h"
#include "app/shell/folders/ShellVerbs.h"
#include "app/shell/listview/ShellListView.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The panes send these numbers back in their drag and drop signals, which is how the navigator
// knows the side.
constexpr quint16 kLeftDropIdentifier = 1;
constexpr quint16 kRightDropIdentifier = 2;

// The navigators alive in this process (main thread), for their instance names.
std::vector<TfmCopyFilesModal*>& LiveNavigators() {
  // The pointers are not owned: the constructor adds each navigator and the destructor takes it
  // out, so an entry is never left dangling.
  static std::vector<TfmCopyFilesModal*> list;
  return list;
}


// Qt does not look at style sheet rules again when a dynamic property changes, so the panel is
// unpolished and polished by hand. An unchanged section returns early and spares that work on
// repeated calls.
void SetSkinSection(QWidget* APanel, const char* ASection) {
  if (APanel->property("skinSection").toString() == QLatin1String(ASection)) return;
  APanel->setProperty("skinSection", QLatin1String(ASection));
  APanel->style()->unpolish(APanel);
  APanel->style()->polish(APanel);
}

// The new label is handed back through ALabel; it is a child of the bar and goes with it.
QWidget* NewCaptionBar(QWidget* AParent, const char* AName, QLabel*& ALabel, const char* ALabelName,
                       const QString& AText) {
  auto* bar = new QFrame(AParent);
  bar->setObjectName(QLatin1String(AName));
  bar->setFixedHeight(32);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(8, 0, 8, 0);
  ALabel = new QLabel(AText, bar);
  ALabel->setObjectName(QLatin1String(ALabelName));
  ALabel->setCursor(Qt::PointingHandCursor);
  QFont font = ALabel->font();
  font.setBold(true);
  ALabel->setFont(font);
  layout->addWidget(ALabel);
  return bar;
}

// Fills a side of the window until BuildPanes hides it and puts the pane in its place.
QLabel* NewScanLabel(QWidget* AParent, const char* AName) {
  auto* label = new QLabel(QStringLiteral("Scanning directories.\r\nPlease wait..."), AParent);
  label->setObjectName(QLatin1String(AName));
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPixelSize(21);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  return label;
}

QPushButton* NewBigButton(QWidget* AParent, const char* AName, const QString& ACaption) {
  auto* button = new QPushButton(ACaption, AParent);
  button->setObjectName(QLatin1String(AName));
  // Disabled until the first CheckButtons has looked at the panes.
  button->setEnabled(false);
  button->setMinimumHeight(34);
  return button;
}

// The paths of the pane's selected items in list order; virtual items have none.
QStringList SelectedPaths(const TFrBrowse* APane) {
  QModelIndexList rows = APane->ShellListView->selectionModel()->selectedRows();
  // The selection model promises no row order: rows picked as 5, 2, 9 must come out as 2, 5, 9.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
  QStringList paths;
  for (const QModelIndex& row : rows) {
    const QString path = APane->RowPath(row.row());
    if (!path.isEmpty()) paths.append(path);
  }
  return paths;
}

// A null widget gives false, so the result of focusWidget() can be passed in unchecked.
bool IsTextInput(QWidget* AWidget) {
  return qobject_cast<QLineEdit*>(AWidget) || qobject_cast<QTextEdit*>(AWidget) ||
         qobject_cast<QPlainTextEdit*>(AWidget) || qobject_cast<QAbstractSpinBox*>(AWidget);
}

// A widget counts as inside itself, and null is inside nothing. The walk follows parentWidget()
// across window borders, so a dialog owned by a widget in the container is inside as well.
bool IsInside(QWidget* AWidget, QWidget* AContainer) {
  for (QWidget* w = AWidget; w; w = w->parentWidget())
    if (w == AContainer) return true;
  return false;
}

}  // namespace

// Gives the first free name among the live navigators: the plain base name, then the base with _1,
// _2 and so on. Names of closed navigators are used again: with the base and _2 alive, the result
// ends in _1.
QString SFNavigatorInstanceName() {
  const auto taken = [](const QString& AName) {
    const auto& live = LiveNavigators();
    return std::any_of(live.begin(), live.end(),
                       [&AName](const TfmCopyFilesModal* AForm) { return AForm->objectName() == AName; });
  };
  const QString base = QStringLiteral("fmCopyFilesModal");
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    const QString name = base + QLatin1Char('_') + QString::number(n);
    if (!taken(name)) return name;
  }
}

// Builds everything but the panes, which CheckFirstShow orders later. AHost is kept as a reference
// and is still called in the destructor, so it must outlive the navigator.
TfmCopyFilesModal::TfmCopyFilesModal(ISFNavigatorHost& AHost, QMdiArea* AArea) : FHost(AHost) {
  setObjectName(SFNavigatorInstanceName());
  LiveNavigators().push_back(this);
  // Files pasted into a list are copied (or moved, when cut) by the program: the
  // navigator holding the focus queues the job, as for F5.
  SetShellPasteHandler([](const QStringList& ASources, const QString& ATarget, bool AMove) {
    // The handler captures no navigator and reads the live list at the time of the paste, so it
    // stays valid after the navigator that installed it is gone. With none alive it returns false.
    const auto& live = LiveNavigators();
    if (live.empty()) return false;
    // The newest navigator is the fallback when the focus is in none of them.
    TfmCopyFilesModal* form = live.back();
    for (TfmCopyFilesModal* candidate : live)
      if (IsInside(QApplication::focusWidget(), candidate)) form = candidate;
    form->FHost.AddLateCommand(SFNavigatorCopyCommand(ASources, ATarget, AMove, true));
    return true;
  });
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Steadfile"));
  setMinimumWidth(807);

  auto* client = new QWidget;
  client->setObjectName(QStringLiteral("NavigatorClient"));
  // What the host's list of reopened windows looks for.
  client->setProperty("SFNavigator", true);
  auto* root = new QVBoxLayout(client);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  CentralPanel = new QWidget(client);
  CentralPanel->setObjectName(QStringLiteral("CentralPanel"));
  auto* central = new QHBoxLayout(CentralPanel);
  central->setContentsMargins(0, 0, 0, 0);
  LeftRightSplitter = new QSplitter(Qt::Horizontal, CentralPanel);
  LeftRightSplitter->setObjectName(QStringLiteral("LeftRightSplitter"));
  LeftRightSplitter->setHandleWidth(8);
  // Neither pane can be dragged down to no width.
  LeftRightSplitter->setChildrenCollapsible(false);
  central->addWidget(LeftRightSplitter);

  // Builds one side, with the caption bar on top and the scan label taking the rest of the height,
  // and hands the parts back through the references. The order of the two calls fixes the
  // splitter's order: left is index 0, right is index 1.
  const auto makeSide = [this](const char* AName, QWidget*& ABar, const char* ABarName, QLabel*& ACaption,
                               const char* ACaptionName, const QString& AText, QLabel*& AScan,
                               const char* AScanName) {
    auto* panel = new QWidget(LeftRightSplitter);
    panel->setObjectName(QLatin1String(AName));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ABar = NewCaptionBar(panel, ABarName, ACaption, ACaptionName, AText);
    layout->addWidget(ABar);
    AScan = NewScanLabel(panel, AScanName);
    layout->addWidget(AScan, 1);
    LeftRightSplitter->addWidget(panel);
    return panel;
  };
  LeftPanel = makeSide("LeftPanel", PanelLeftCaption, "PanelLeftCaption", LabelLeftCaption, "LabelLeftCaption",
                       QStringLiteral("Source file or folder ->"), LabelLeftScan, "LabelLeftScan");
  RightPanel = makeSide("RightPanel", PanelRightCaption, "PanelRightCaption", LabelRightCaption,
                        "LabelRightCaption", QStringLiteral("-> Destination folder"), LabelRightScan,
                        "LabelRightScan");
  LeftPanel->resize(400, LeftPanel->height());
  SetSkinSection(PanelLeftCaption, "BARTITLE");
  SetSkinSection(PanelRightCaption, "ICOLINE");
  // In a QSplitter handle 0 is always hidden; handle 1 is the one between the first and the second
  // widget.
  LeftRightSplitter->handle(1)->setToolTip(QStringLiteral("Mouse double click will exchange left and right panels"));
  LeftRightSplitter->handle(1)->installEventFilter(this);
  LabelLeftCaption->installEventFilter(this);
  LabelRightCaption->installEventFilter(this);
  root->addWidget(CentralPanel, 1);

  PanelBottom = new QWidget(client);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  PanelBottom->setFixedHeight(50);
  auto* bottom = new QHBoxLayout(PanelBottom);
  PanelButtons = new QWidget(PanelBottom);
  PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
  auto* buttons = new QHBoxLayout(PanelButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  bbNewDirectory = NewBigButton(PanelButtons, "bbNewDirectory", QStringLiteral("F7 &Create new folder"));
  bbCopy = NewBigButton(PanelButtons, "bbCopy", QStringLiteral("F5 &Copy"));
  bbMove = NewBigButton(PanelButtons, "bbMove", QStringLiteral("F6 &Move"));
  bbDelete = NewBigButton(PanelButtons, "bbDelete", QStringLiteral("F8 &Delete"));
  for (QPushButton* b : {bbNewDirectory, bbCopy, bbMove, bbDelete}) buttons->addWidget(b);
  // The buttons stay centred under the panes.
  bottom->addStretch();
  bottom->addWidget(PanelButtons);
  bottom->addStretch();
  root->addWidget(PanelBottom);
  setWidget(client);

  // Copy and move only hand a command to the host, while NewDirectory and DeleteSelected guard
  // their dialogs themselves.
  connect(bbCopy, &QPushButton::clicked, this, [this] { RunCopyCommand(false); });
  connect(bbMove, &QPushButton::clicked, this, [this] { RunCopyCommand(true); });
  connect(bbNewDirectory, &QPushButton::clicked, this, [this] { NewDirectory(); });
  connect(bbDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  FFocusConnection = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget*, QWidget* ANow) { OnFocusChanged(ANow); });
  // Only a change of the active flag is passed on: going from maximized to maximized and active
  // notifies, maximizing alone does not.
  FStateConnection = connect(this, &QMdiSubWindow::windowStateChanged, this,
                             [this](Qt::WindowStates AOld, Qt::WindowStates ANew) {
                               if (AOld.testFlag(Qt::WindowActive) != ANew.testFlag(Qt::WindowActive))
                                 NotifyNavigatorUpdate();
                             });
  // Watching the whole application catches the function keys whichever child has the focus. From
  // here on eventFilter runs for events of every object, and it reads the splitter and the caption
  // labels, so they have to exist by now.
  qApp->installEventFilter(this);

  // An open navigator keeps the program running.
  FHost.AddCopyAction(this);
  TranslateForm(this);
  AfterTranslation();

  // The watcher may report before the panes are built, hence the null test in the loop. Each pane
  // gets a guarded action of its own.
  FMountWatcher = new TSFMountWatcher(this);
  connect(FMountWatcher, &TSFMountWatcher::MountsChanged, this, [this] {
    for (TFrBrowse* pane : {FrBrowseLeft, FrBrowseRight})
      if (pane) SFGuardedAction(this, [pane] { pane->BuildDrivesMenu(true); });
  });

  if (AArea) AArea->addSubWindow(this);
  const int width = FHost.NavigatorClientWidth() * 4 / 5;
  const int height = FHost.GetClientAreaVisibleHeight() * 4 / 5;
  // With a client area of 1000 by 800 the size is 800 by 640 and the position 66, 53; the width
  // then rises to the minimum of 807. Two thirds of the free space thus stay on the right and
  // below.
  setGeometry((FHost.NavigatorClientWidth() - width) / 3, (FHost.GetClientAreaVisibleHeight() - height) / 3,
              std::max(width, minimumWidth()), std::max(height, 300));
  setWindowState(Qt::WindowMaximized);

  FGuiSettings = new TFormSettings(this);
  FGuiSettings->SetManageControls(false);
  FGuiSettings->SetByClassName(false);
  FGuiSettings->SetOptions(FHost.NavigatorOptions());
  FGuiSettings->SetMasterBranch(QStringLiteral("AutoVisual"));
  if (FGuiSettings->CanLoad()) FGuiSettings->Load();
  // Asked only after Load, so an id kept with the settings survives, and a new one is made just
  // for a navigator that has none.
  if (FGuiSettings->AdditionalParameters().Values(QStringLiteral("UniqueID")).isEmpty())
    FGuiSettings->AdditionalParameters().SetValue(QStringLiteral("UniqueID"), NewGuidDigits());
  client->setProperty("UniqueID", UniqueID());
  // Loaded settings can bring back a minimized state. Only that flag is cleared, so a maximized
  // window stays maximized.
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
}

// The panes are still alive in this body, since child widgets go later in the base destructor;
// that is why their folders can be read here.
TfmCopyFilesModal::~TfmCopyFilesModal() {
  // Cut first: destroying the children can move the focus, and the handlers would then work on a
  // navigator that is half gone.
  disconnect(FFocusConnection);
  disconnect(FStateConnection);
  // From here neither the paste handler nor the search for a free name can find this navigator.
  std::erase(LiveNavigators(), this);
  // An exception leaving a destructor would end the program, so a failure here is only traced.
  try {
    TSFNavigatorDefaults defaults = Defaults();
    defaults.SetDefaultSourcePath(SourceFolder());
    defaults.SetDefaultTargetPath(FTargetFolder);
    // The folders are kept by role, not by side; this flag lets BuildPanes put each one back where
    // it was.
    defaults.SetLeftIsDefaultSourcePanel(FSourcePanel == LeftPanel);
  } catch (...) {
    TraceLine(QStringLiteral("[Error]: the navigator's folders could not be kept"));
  }
  // Has to follow the block above, or the folders just set would miss this save.
  FHost.SaveSettings();
  // Gives back the hold that AddCopyAction took in the constructor; the calls must stay paired.
  FHost.RemoveCopyAction(this);
  TSFWindows::RemoveWindow(this);
  for (TFrBrowse* pane : {FrBrowseLeft, FrBrowseRight})
    if (pane) pane->ShellListView->SetAutoRefresh(false);
  // Its values were saved on close; it must not save again while it goes.
  FGuiSettings->SetActive(false);
}

// Works on the options and branch of the window's own settings, so FGuiSettings must exist: not
// before the end of the constructor.
TSFNavigatorDefaults TfmCopyFilesModal::Defaults() const {
  return TSFNavigatorDefaults(FGuiSettings->Options(), FGuiSettings->OwnerBranch());
}

QString TfmCopyFilesModal::UniqueID() const {
  return FGuiSettings->AdditionalParameters().Values(QStringLiteral("UniqueID"));
}

// Takes the labels' texts as the default captions. It has to run while they still hold the
// translated texts, because UpdateCaptions then overwrites them with texts built from the panes.
void TfmCopyFilesModal::AfterTranslation() {
  FDefaultSrcCaption = LabelLeftCaption->text();
  FDefaultDstCaption = LabelRightCaption->text();
  UpdateCaptions();
}

// While no side has a role yet, the left label stands for the source and, in LabelTargetCaption,
// the right one for the target.
QLabel* TfmCopyFilesModal::LabelSourceCaption() const {
  return FSourcePanel == RightPanel ? LabelRightCaption : LabelLeftCaption;
}

QLabel* TfmCopyFilesModal::LabelTargetCaption() const {
  return FTargetPanel == LeftPanel ? LabelLeftCaption : LabelRightCaption;
}

QString TfmCopyFilesModal::LeftFolder() const { return FrBrowseLeft ? FrBrowseLeft->RootItem() : QString(); }

QString TfmCopyFilesModal::RightFolder() const { return FrBrowseRight ? FrBrowseRight->RootItem() : QString(); }

QString TfmCopyFilesModal::SourceFolder() const { return FSourceFrame ? FSourceFrame->RootItem() : QString(); }

// Runs its body once. The build is queued rather than called, so the window can appear with its
// scan labels before the panes start reading folders.
void TfmCopyFilesModal::CheckFirstShow() {
  if (!FFirstShow) return;
  QMetaObject::invokeMethod(this, [this] { BuildPanes(); }, Qt::QueuedConnection);
  FFirstShow = false;
  if (TSFWindows* windows = SFWindows()) windows->AddWindow(this);
}

// Joins a burst of changes into one check: ten position changes before the event loop gets its
// turn leave a single CheckButtons in the queue.
void TfmCopyFilesModal::PostCheckMessage() {
  if (FCheckOkMessageSet) return;
  FCheckOkMessageSet = true;
  QMetaObject::invokeMethod(this, [this] { CheckButtons(); }, Qt::QueuedConnection);
}

// Creates a pane in the panel's layout and wires its signals. It starts hidden, so that BuildPanes
// can show both together once they have their folders.
TFrBrowse* TfmCopyFilesModal::NewPane(QWidget* APanel, const char* AName, quint16 AIdentifier) {
  auto* pane = new TFrBrowse(APanel);
  pane->hide();
  pane->setObjectName(QLatin1String(AName));
  pane->SetIdentifierForDropOperations(AIdentifier);
  APanel->layout()->addWidget(pane);
  // The cast relies on makeSide having given the panel a QVBoxLayout.
  static_cast<QVBoxLayout*>(APanel->layout())->setStretchFactor(pane, 1);
  connect(pane, &TFrBrowse::PositionChanged, this, [this] { PostCheckMessage(); });
  connect(pane, &TFrBrowse::CopyAsSubfolderNotice, this, [this] { FCopyFolderToSubFolder = true; },
          Qt::QueuedConnection);
  // A drag over the right pane makes the left one the source, and the other way round, so the pane
  // under the pointer is shown as the target while the drag is still on.
  connect(pane, &TFrBrowse::DragOverPane, this,
          [this](int AIdentifier, int) { SetActivePanes(AIdentifier == kRightDropIdentifier); });
  // Queued, so the drop event has returned before RunDropCommand runs; that one may open a message
  // box, which should not block inside the drop.
  connect(pane, &TFrBrowse::DropOnPane, this,
          [this](int AIdentifier, int ARow) { SFGuardedAction(this, [&] { RunDropCommand(AIdentifier, ARow); }); },
          Qt::QueuedConnection);
  connect(pane, &TFrBrowse::FavoritesChangedNotice, this, [this] { FavoritesChanged(true); },
          Qt::QueuedConnection);
  return pane;
}

void TfmCopyFilesModal::BuildPanes() {
  // Once both panes exist, another call only repaints.
  if (FrBrowseLeft && FrBrowseRight) {
    update();
    return;
  }
  FrBrowseLeft = NewPane(LeftPanel, "FrBrowseLeft", kLeftDropIdentifier);
  FrBrowseRight = NewPane(RightPanel, "FrBrowseRight", kRightDropIdentifier);
  SetActivePanes(true);
  LabelLeftScan->hide();
  LabelRightScan->hide();
  FrBrowseLeft->ResizeDefault();
  FrBrowseRight->ResizeDefault();

  const TSFNavigatorDefaults defaults = Defaults();
  // The roles must be settled before the folders are opened, because the calls below go by source
  // and target, not by left and right.
  SetActivePanes(defaults.LeftIsDefaultSourcePanel());
  const auto start = [this](TFrBrowse* APane, const QString& APath, bool ASource) {
    SFGuardedAction(this, [&] {
      // With no folder kept, the source opens My Computer and the target My Documents, so the two
      // sides start in different places.
      if (APath.isEmpty()) {
        if (ASource)
          APane->ShellListView->SelectMyComputer();
        else
          APane->ShellListView->SelectMyDocuments();
      } else if (SFPathKind(APath) == TSFPathKind::File) {
        // A kept path that is a file opens its folder: "/data/a.txt" gives "/data". For "/a.txt"
        // the slash is at 0 and the cut would be empty, so "/" is used.
        const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
        APane->NavigateTo(slash <= 0 ? QStringLiteral("/") : APath.left(slash));
      } else {
        APane->NavigateTo(APath);
      }
    });
  };
  start(FSourceFrame, defaults.DefaultSourcePath(), true);
  start(FTargetFrame, defaults.DefaultTargetPath(), false);
  // The host hears of the navigator only after both panes were sent to their first folders.
  FHost.NavigatorInitialized(this);

  // Comes before the widths are read, so the halves it sets are the widths held below.
  ApplyResizeRule();
  // The panels keep their widths while the panes appear.
  const int leftWidth = LeftPanel->width();
  const int rightWidth = RightPanel->width();
  LeftPanel->setMaximumWidth(leftWidth);
  RightPanel->setMaximumWidth(rightWidth);
  FrBrowseLeft->show();
  FrBrowseRight->show();
  // The limit is lifted again, or the panels could not grow with the window.
  LeftPanel->setMaximumWidth(QWIDGETSIZE_MAX);
  RightPanel->setMaximumWidth(QWIDGETSIZE_MAX);
  // The focus starts in the source list; left to the window system it would land in the
  // first pane and make that one the source.
  FSourceFrame->ShellListView->setFocus();
  PostCheckMessage();
}

// Changes the panel and frame pointers together: captions go by panel, folders by frame, and the
// two must name the same side. It returns early while a pane is missing or the roles are as asked,
// so moving the focus within one pane costs nothing.
void TfmCopyFilesModal::SetActivePanes(bool ALeftIsSource) {
  TFrBrowse* source = ALeftIsSource ? FrBrowseLeft : FrBrowseRight;
  TFrBrowse* target = ALeftIsSource ? FrBrowseRight : FrBrowseLeft;
  if (!source || !target) return;
  if (FSourceFrame == source && FTargetFrame == target) return;
  FSourcePanel = ALeftIsSource ? LeftPanel : RightPanel;
  FTargetPanel = ALeftIsSource ? RightPanel : LeftPanel;
  FSourceFrame = source;
  FTargetFrame = target;
  // The source shows its item in bold, the target its folder.
  source->SetShowRootItem(false);
  target->SetShowRootItem(true);
  SetSkinSection(ALeftIsSource ? PanelLeftCaption : PanelRightCaption, "BARTITLE");
  SetSkinSection(ALeftIsSource ? PanelRightCaption : PanelLeftCaption, "ICOLINE");
  PostCheckMessage();
}

void TfmCopyFilesModal::CheckButtons() {
  // Cleared before the panes are read, so a change that comes in during the check can post the
  // next one.
  FCheckOkMessageSet = false;
  const QString item = FSourceFrame ? FSourceFrame->Item() : QString();
  const QString target = FTargetFrame ? FTargetFrame->RootItem() : QString();
  const int selected = FSourceFrame ? FSourceFrame->GetSelectedItemCount() : 0;
  // Kept in FCheck, because UpdateCaptions also runs without a new check, after a translation.
  FCheck = SFNavigatorCheck(item, target, selected);
  bbCopy->setEnabled(FCheck.CopyEnabled);
  // Move has no condition of its own; it goes with copy.
  bbMove->setEnabled(FCheck.CopyEnabled);
  bbNewDirectory->setEnabled(FCheck.NewFolderEnabled);
  bbDelete->setEnabled(FCheck.DeleteEnabled);
  FTargetFolder = FCheck.TargetFolder;
  UpdateCaptions();
}

void TfmCopyFilesModal::UpdateCaptions() {
  // The constructor gets here before there are panes; the count is 0 then and the captions come
  // from an FCheck that no check has filled.
  const int selected = FSourceFrame ? FSourceFrame->GetSelectedItemCount() : 0;
  const TSFNavigatorCaptions captions =
      SFNavigatorCaptions(FCheck, selected, FCopyFolderToSubFolder, FDefaultSrcCaption, FDefaultDstCaption);
  LabelSourceCaption()->setText(captions.Source);
  LabelTargetCaption()->setText(captions.Target);
  UpdateWindowCaption();
}

void TfmCopyFilesModal::UpdateWindowCaption() {
  if (!FrBrowseLeft || !FrBrowseRight) return;
  // The left folder comes first in both cases and the arrow points to the target: "/a -> /b" when
  // left is the source, "/a <- /b" when right is.
  const QString caption = FSourceFrame == FrBrowseLeft
                              ? FSourceFrame->RootItem() + QStringLiteral(" -> ") + FTargetFrame->RootItem()
                              : FTargetFrame->RootItem() + QStringLiteral(" <- ") + FSourceFrame->RootItem();
  if (caption != windowTitle()) {
    // Maximized, this caption is joined to the main window's as "main - [caption]";
    // a change of it joins the new caption to the whole joined text. The main window
    // gets its own text with the new caption alone.
    QWidget* top = window();
    // Both old texts must be read before setWindowTitle, which changes this window's title and
    // through it the main window's.
    const QString before = top->windowTitle();
    const QString oldJoined = QStringLiteral(" - [") + windowTitle() + QLatin1Char(']');
    const QString newJoined = QStringLiteral(" - [") + caption + QLatin1Char(']');
    setWindowTitle(caption);
    // From "Main - [/a -> /b]" a change to "/c -> /b" gives "Main - [/a -> /b] - [/c -> /b]",
    // which is set back to "Main - [/c -> /b]". A title that does not have this form is left as it
    // is.
    if (top != this && !windowTitle().isEmpty() && before.endsWith(oldJoined) &&
        top->windowTitle().endsWith(newJoined) && top->windowTitle() != before.chopped(oldJoined.size()) + newJoined)
      top->setWindowTitle(before.chopped(oldJoined.size()) + newJoined);
  }
  // Done even when the caption is unchanged, as the subscribers are told of each update and not
  // just of a new title.
  if (TSFWindows* windows = SFWindows()) {
    windows->UpdateWindow(this);
    windows->NotifySubsribersNavigatorUpdate(this);
  }
}

void TfmCopyFilesModal::NotifyNavigatorUpdate() {
  if (TSFWindows* windows = SFWindows()) windows->NotifySubsribersNavigatorUpdate(this);
}

// Splits the width into halves: 1009 pixels with a handle of 8 give 500 on the left and 501 on the
// right. It runs on each resize, so a divider the user has dragged returns to the middle then.
void TfmCopyFilesModal::ApplyResizeRule() {
  const int half = (PanelBottom->width() - LeftRightSplitter->handleWidth()) / 2;
  const QList<int> sizes = LeftRightSplitter->sizes();
  // Before the first layout the half can be zero or less, and nothing is set.
  if (half > 0 && (sizes.size() != 2 || sizes[0] != half))
    LeftRightSplitter->setSizes({half, std::max(0, LeftRightSplitter->width() - half - LeftRightSplitter->handleWidth())});
}

QSize TfmCopyFilesModal::sizeHint() const {
  // The splitter's hint leaves its handle out: the panes would lose its width and the
  // last buttons of their tool bars.
  QSize hint = TSettingsFormBase<QMdiSubWindow>::sizeHint();
  // Only with both panels shown does the handle take up room.
  if (LeftPanel->isVisibleTo(LeftRightSplitter) && RightPanel->isVisibleTo(LeftRightSplitter))
    hint.rwidth() += LeftRightSplitter->handleWidth();
  return hint;
}

void TfmCopyFilesModal::resizeEvent(QResizeEvent* AEvent) {
  TSettingsFormBase<QMdiSubWindow>::resizeEvent(AEvent);
  // Resizes can come before the constructor has set the client widget; there is nothing to divide
  // yet.
  if (widget()) {
    // The layout is brought up to date at once, because ApplyResizeRule reads the bottom panel's
    // width and would otherwise get the old one.
    widget()->layout()->activate();
    ApplyResizeRule();
  }
}

// FShowMessage, when set, replaces the message box, which would block until it is closed.
void TfmCopyFilesModal::Tell(const QString& AText) {
  if (FShowMessage)
    FShowMessage(AText);
  else
    QMessageBox::information(this, QStringLiteral("Steadfile"), AText);
}

// Tells the user itself when the answer is false, so callers just return. Deleting needs a
// selection; copying and creating a folder need only a real folder.
bool TfmCopyFilesModal::CheckSourceFolder(bool ANeedsSelection) {
  const bool inFolder = FSourceFrame && SFPathKind(FSourceFrame->RootItem()) == TSFPathKind::Folder;
  if (inFolder && (!ANeedsSelection || FSourceFrame->GetSelectedItemCount() > 0)) return true;
  Tell(TranslateText(QStringLiteral("UCopyFilesModalFM_ChooseFilesInFolder"),
                     QStringLiteral("Choose files in a folder first")));
  return false;
}

void TfmCopyFilesModal::TellChooseTargetFolder() {
  Tell(TranslateText(QStringLiteral("UCopyFilesModalFM_ChooseTargetFolder"),
                     QStringLiteral("Choose a folder as the destination first")));
}

// Checks the source, the target and then whether both are the same folder; the first check that
// fails says why and ends the command. Nothing is copied here, the host gets the command.
void TfmCopyFilesModal::RunCopyCommand(bool AMove) {
  // My Computer and other virtual folders hold volumes, not files to copy; a target
  // that is no folder gives the command nowhere to go.
  if (!CheckSourceFolder(false)) return;
  if (!FTargetFrame || SFPathKind(FTargetFrame->RootItem()) != TSFPathKind::Folder) {
    TellChooseTargetFolder();
    return;
  }
  // The keys obey the rule that disables the buttons, checked now: a posted check may
  // not have run since the panes changed.
  if (SFNavigatorCheck(FSourceFrame->Item(), FTargetFrame->RootItem(), FSourceFrame->GetSelectedItemCount())
          .SameFolder) {
    Tell(TranslateText(QStringLiteral("UCopyFilesModalFM_SameFolder"),
                       QStringLiteral("Source and target are the same folder")));
    return;
  }
  QStringList sources;
  if (FSourceFrame) {
    sources = SelectedPaths(FSourceFrame);
    // The count decides, not the empty list: with nothing selected Item() gives the current
    // folder, but a selection of virtual items alone also yields no paths and must not turn into a
    // copy of the whole folder.
    if (FSourceFrame->GetSelectedItemCount() == 0) sources.append(FSourceFrame->Item());
  }
  FHost.AddLateCommand(SFNavigatorCopyCommand(sources, FTargetFolder, AMove, FCopyFolderToSubFolder));
}

// Works from the pane that took the drop and not from FTargetFrame, since the signal is queued and
// the focus may have changed the roles meanwhile.
void TfmCopyFilesModal::RunDropCommand(int AIdentifier, int ARow) {
  TFrBrowse* pane = FrBrowseLeft && AIdentifier == FrBrowseLeft->IdentifierForDropOperations() ? FrBrowseLeft
                                                                                                : FrBrowseRight;
  if (!pane) return;
  bool move = false;
  switch (pane->DropAction()) {
    case daCopy:
      break;
    case daMove:
      move = true;
      break;
    // Navigating and a cancelled choice leave nothing to copy.
    default:
      return;
  }
  // A row of -1 means the drop hit no row; an empty row path is passed on then, next to the pane's
  // own folder.
  const QString target = SFNavigatorDropTarget(ARow >= 0 ? pane->RowPath(ARow) : QString(), pane->RootItem());
  const QStringList sources = pane->ItemsToDrop();
  if (sources.isEmpty()) return;
  // The empty area of My Computer or another virtual folder takes nothing.
  if (SFPathKind(target) != TSFPathKind::Folder) {
    TellChooseTargetFolder();
    return;
  }
  FHost.AddLateCommand(SFNavigatorCopyCommand(sources, target, move, pane->DropAsSubfolder()));
}

// The new folder is made in the source pane, the one the user is working in, not in the target.
void TfmCopyFilesModal::NewDirectory() {
  if (!FSourceFrame || !CheckSourceFolder(false)) return;
  SFGuardedAction(this, [this] {
    TfmCreateNewFolder dialog(this);
    dialog.SetParentFolderPath(FSourceFrame->RootItem());
    // The list's own change notices show the new folder.
    dialog.exec();
  });
}

void TfmCopyFilesModal::DeleteSelected() {
  if (!FSourceFrame || !CheckSourceFolder(true)) return;
  SFGuardedAction(this, [this] {
    TfmDeleteFilesAndFolders dialog(this);
    // The paths are collected before the dialog runs, so a later change of the selection does not
    // alter what is deleted.
    for (const QString& path : SelectedPaths(FSourceFrame)) dialog.AddItem(path);
    // A stopped run has removed something too.
    if (dialog.ShowModal() != QDialog::Rejected || dialog.AnythingRemoved()) FSourceFrame->ShellListView->Refresh();
  });
}

// Exchanges the folders while the source and target roles stay on their sides. It uses item ids
// instead of paths, because a virtual folder has an empty RootItem but can still be swapped.
void TfmCopyFilesModal::SwapFolders() {
  if (!FSourceFrame || !FTargetFrame) return;
  const TShellFolderPtr source = FSourceFrame->ShellListView->RootFolder();
  const TShellFolderPtr target = FTargetFrame->ShellListView->RootFolder();
  if (!source || !target) return;
  // Taken before the source pane moves; read afterwards, it could name the folder the source has
  // just been given.
  const TItemIDList sourceID = source->AbsoluteID();
  SFGuardedAction(this, [&] {
    FSourceFrame->ShellListView->SetPathFromID(target->AbsoluteID(), true);
    FTargetFrame->ShellListView->SetPathFromID(sourceID, true);
  });
  // Lets pending events of the two panes run before the check is posted.
  QCoreApplication::processEvents();
  PostCheckMessage();
}

// AForward is true for a change made in this navigator and false for one passed on by another.
// Without that difference two navigators would send the notice back and forth without end.
void TfmCopyFilesModal::FavoritesChanged(bool AForward) {
  for (TFrBrowse* pane : {FrBrowseLeft, FrBrowseRight})
    if (pane) SFGuardedAction(this, [pane] { pane->BuildFavoriteFolders(false); });
  if (!AForward) return;
  for (QObject* window : FHost.WindowList()) {
    // The host's list holds plain objects, so windows that are no navigators are skipped here.
    auto* other = qobject_cast<TfmCopyFilesModal*>(window);
    if (!other || other == this) continue;
    // The other navigator may be closed before the queued call runs; the pointer is null then.
    QPointer<TfmCopyFilesModal> guard(other);
    QMetaObject::invokeMethod(other, [guard] { if (guard) guard->FavoritesChanged(false); }, Qt::QueuedConnection);
  }
}

// Moving the focus is enough to make the pane the source, because OnFocusChanged reacts to it.
void TfmCopyFilesModal::FocusPane(bool ALeft) {
  TFrBrowse* pane = ALeft ? FrBrowseLeft : FrBrowseRight;
  if (pane) pane->ShellListView->setFocus();
}

void TfmCopyFilesModal::OnFocusChanged(QWidget* ANow) {
  // No widget has the focus when the program loses it; the roles stay as they were.
  if (!ANow || !FrBrowseLeft) return;
  // Focus outside both panels, as on the Copy button, changes nothing, so a click there keeps the
  // source the user chose.
  if (IsInside(ANow, LeftPanel))
    SetActivePanes(true);
  else if (IsInside(ANow, RightPanel))
    SetActivePanes(false);
}

void TfmCopyFilesModal::OpenDrivesMenu(TFrBrowse* APane) {
  if (!APane) return;
  // Makes this pane the source before its menu opens below the button.
  APane->ShellListView->setFocus();
  // The drive menu belongs to the button's action.
  if (QMenu* menu = APane->sbSelectDrive->defaultAction()->menu())
    menu->popup(APane->sbSelectDrive->mapToGlobal(QPoint(0, APane->sbSelectDrive->height())));
}

// Tells whether the navigator uses the key and runs its action only when ARun is true, so the same
// table serves both for claiming a key and for acting on it. F5 to F8 work with any modifiers
// held; the other keys need Alt or Ctrl.
bool TfmCopyFilesModal::HandleKey(int AKey, Qt::KeyboardModifiers AModifiers, bool ARun) {
  const bool alt = AModifiers.testFlag(Qt::AltModifier);
  const bool ctrl = AModifiers.testFlag(Qt::ControlModifier);

  std::function<void()> action;
  switch (AKey) {
    case Qt::Key_F5:
      action = [this] { RunCopyCommand(false); };
      break;
    case Qt::Key_F6:
      action = [this] { RunCopyCommand(true); };
      break;
    case Qt::Key_F7:
      action = [this] { NewDirectory(); };
      break;
    case Qt::Key_F8:
      action = [this] { DeleteSelected(); };
      break;
    case Qt::Key_Left:
      if (alt) action = [this] { FocusPane(true); };
      break;
    case Qt::Key_Right:
      if (alt) action = [this] { FocusPane(false); };
      break;
    case Qt::Key_Up:
      if (alt)
        action = [this] {
          if (FSourceFrame) FSourceFrame->EditCurrentFolder->setFocus();
        };
      break;
    case Qt::Key_Down:
      if (alt)
        action = [this] {
          if (!FSourceFrame) return;
          FSourceFrame->ShellListView->clearSelection();
          FSourceFrame->ShellListView->setFocus();
        };
      break;
    case Qt::Key_A:
      if (ctrl)
        action = [this] {
          if (!FSourceFrame) return;
          FSourceFrame->ShellListView->setFocus();
          FSourceFrame->ShellListView->selectAll();
        };
      break;
    case Qt::Key_I:
      if (ctrl)
        action = [this] {
          if (!FSourceFrame) return;
          FSourceFrame->ShellListView->setFocus();
          FSourceFrame->ShellListView->SelectInverse();
        };
      break;
    case Qt::Key_F1:
      if (alt) action = [this] { OpenDrivesMenu(FrBrowseLeft); };
      break;
    case Qt::Key_F2:
      if (alt) action = [this] { OpenDrivesMenu(FrBrowseRight); };
      break;
    default:
      break;
  }
  // A listed key without its modifier leaves the action empty too: a plain Left arrow returns
  // false and still moves in the list.
  if (!action) return false;
  if (ARun) SFGuardedAction(this, action);
  return true;
}

// Qt sends ShortcutOverride ahead of the key press. The first is answered by claiming the key, the
// second by running the action, so one stroke acts once.
bool TfmCopyFilesModal::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type type = AEvent->type();
  if (AWatched->isWidgetType() && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)) {
    // Keys typed in this window's own top-level window while it is the active child;
    // dialogs and copy windows are windows of their own.
    auto* widget = static_cast<QWidget*>(AWatched);
    // Each open navigator filters the application's events, so only the active one may take the
    // key; otherwise one F5 would start a copy in several.
    if (widget->window() == window() && FHost.IsActiveNavigator(this)) {
      auto* key = static_cast<QKeyEvent*>(AEvent);
      // While the user types (the path edit, a rename), the keys that act on files
      // and selections belong to the text.
      const bool ctrl = key->modifiers().testFlag(Qt::ControlModifier);
      const int code = key->key();
      const bool fileKey = code == Qt::Key_F5 || code == Qt::Key_F6 || code == Qt::Key_F7 || code == Qt::Key_F8 ||
                           (ctrl && (code == Qt::Key_A || code == Qt::Key_I));
      // A key the text ignores travels on to the edit's parents: the focus tells.
      if (fileKey && (IsTextInput(widget) || IsTextInput(QApplication::focusWidget()))) return false;
      // Claiming the key first keeps it from any shortcut (the list's refresh on F5).
      if (HandleKey(key->key(), key->modifiers(), type == QEvent::KeyPress)) {
        AEvent->accept();
        // Stopping the event here keeps the key from the focused widget and from its parents.
        return true;
      }
    }
    return false;
  }
  if (AWatched == LeftRightSplitter->handle(1) && type == QEvent::MouseButtonDblClick) {
    SwapFolders();
    // The handle does not get the double click as well.
    return true;
  }
  if (type == QEvent::MouseButtonRelease && (AWatched == LabelLeftCaption || AWatched == LabelRightCaption)) {
    FocusPane(AWatched == LabelLeftCaption);
    return false;
  }
  // QMdiSubWindow watches its inner widget through this same method, so other events must reach
  // the base.
  return TSettingsFormBase<QMdiSubWindow>::eventFilter(AWatched, AEvent);
}

void TfmCopyFilesModal::closeEvent(QCloseEvent* AEvent) {
  // A second close event during or after the first is accepted without going through the base
  // class again.
  if (FClosing) {
    AEvent->accept();
    return;
  }
  FClosing = true;
  TSettingsFormBase<QMdiSubWindow>::closeEvent(AEvent);
  // Accepting after the base call has the last word: the window closes, and WA_DeleteOnClose then
  // deletes it.
  AEvent->accept();
}
