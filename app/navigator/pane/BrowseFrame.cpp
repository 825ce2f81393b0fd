/*
 * Builds one file pane from a path edit, a tool bar and a shell list, and turns typed paths,
 * button clicks and drops into calls on the list or signals to the pane's user. The list holds the
 * current place: RootItem and Item read it anew, and its signals lead to UpdateCurrentPos, which
 * refreshes the edit and emits PositionChanged. A drop runs in stages: eventFilter stores the
 * paths on enter, DropItems settles row and action, a menu may ask first, and PostDrop queues
 * DropOnPane. The drop fields carry the state between these stages, so their order matters.
 */
#include "app/navigator/pane/BrowseFrame.h"

#include "app/navigator/GuardedAction.h"
#include "app/navigator/drives/DrivesMenu.h"
#include "app/navigator/folders/NewNameCheck.h"
#include "app/shell/complete/BrowseAutoComplete.h"
#include "app/shell/drives/DriveInfo.h"
#include "app/shell/listview/ShellListView.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ProcessTools.h"
#include "foundation/system/ShellTools.h"
#include "vfs/core/Launcher.h"
#include "vfs/picker/FSBrowseForFolderFM.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The drive cache the panes share (main thread).
TSFDriveInfo& PaneDriveInfo() {
  // Built when first asked for and kept until the program ends, because panes may come and go
  // while they share it.
  static TSFDriveInfo info;
  return info;
}

// A button of the pane's tool bar: its one action serves the button and, when the pane
// is too narrow for the whole bar, the bar's overflow menu. A drop-down button's menu
// belongs to that action alone, so a click on the button opens the menu itself.
QToolButton* NewButton(QToolBar* ABar, const char* AName, const QString& AHint, QStyle::StandardPixmap AIcon,
                       QMenu* AMenu = nullptr) {
  auto* action = new QAction(ABar->style()->standardIcon(AIcon), AHint, ABar);
  // The suffix keeps the two apart for a search by name: "sbRefresh" is the button,
  // "sbRefreshAction" its action.
  action->setObjectName(QLatin1String(AName) + QStringLiteral("Action"));
  if (AMenu) action->setMenu(AMenu);
  ABar->addAction(action);
  // The bar creates the button while adding the action, so it can be fetched only now. For an
  // ordinary action that is a QToolButton, which is why the cast is not tested.
  auto* button = qobject_cast<QToolButton*>(ABar->widgetForAction(action));
  button->setObjectName(QLatin1String(AName));
  button->setToolTip(AHint);
  if (AMenu) button->setPopupMode(QToolButton::InstantPopup);
  return button;
}

// Lays the highlight colour at half strength over the row a drag is over: each pixel
// becomes the mean of itself and the highlight.
class TDropHighlight : public QWidget {
 public:
  explicit TDropHighlight(QWidget* AViewport) : QWidget(AViewport) {
    setObjectName(QStringLiteral("DropHighlight"));
    // The overlay covers the viewport, so mouse events have to pass through it to the rows
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }
  void ShowRow(const QRect& ARow) {
    // Sized anew on each call, so that it follows a resized viewport or a new parent and FRow can
    // stay in viewport coordinates.
    setGeometry(parentWidget()->rect());
    FRow = ARow;
    // An empty rectangle means the drag is over no row, and it hides the overlay.
    setVisible(ARow.isValid());
    update();
  }
  // FRow keeps its last value when the overlay is hidden from outside, so visibility decides
  // whether there is a row.
  QRect Row() const { return isVisible() ? FRow : QRect(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor colour = palette().color(QPalette::Highlight);
    // 128 of 255 is about one half: a channel of 200 under a highlight of 100 comes out near 150.
    colour.setAlpha(128);
    painter.fillRect(FRow, colour);
  }

 private:
  QRect FRow;
};

// The effects SFRunPathText may call for, carried out on one pane and the real desktop. It keeps a
// plain reference, so the pane, which holds it in FPorts, must outlive it.
class TDesktopPathPorts : public ISFPathRunnerPorts {
 public:
  explicit TDesktopPathPorts(TFrBrowse& APane) : FPane(APane) {}
  void Navigate(const QString& AFolder) override { FPane.NavigateTo(AFolder); }
  void OpenItem(const QString& APath, const QString& AWorkFolder) override {
    const ILauncherPtr launcher = GetLauncher();
    // Without a launcher the request fails with an exception instead of passing unnoticed;
    // ExecutePath makes the call inside SFGuardedAction.
    if (!launcher) throw ENotSupported(QStringLiteral("No program is set up to open files"));
    launcher->open(APath, AWorkFolder);
  }
  void OpenUrl(const QString& AUrl) override { QDesktopServices::openUrl(QUrl(AUrl)); }
  bool Spawn(const QStringList& AArguments, const QString& AWorkFolder) override {
    const TProcessStartResult started =
        StartProcess(QString(), AArguments, AWorkFolder, kNoStdHandle, kNoStdHandle, QString(), QString());
    // A process id of 0 marks a failed start. The reason goes to the trace, and the caller learns
    // only that it failed.
    if (started.ProcessId == 0) TraceLine(QStringLiteral("[Error]: ") + LastProcessStartError());
    return started.ProcessId != 0;
  }
  void CopyToClipboard(const QString& AText) override { QGuiApplication::clipboard()->setText(AText); }

 private:
  TFrBrowse& FPane;
};

}  // namespace

// Built in order of need: menus before the bar that takes them, the list before its overlay and
// connections, and UpdateCurrentPos last, when all it reads exists.
TFrBrowse::TFrBrowse(QWidget* AOwner) : QFrame(AOwner), FHistory(std::make_shared<TBrowseAutoComplete>()) {
  setObjectName(QStringLiteral("FrBrowse"));
  FPorts = std::make_shared<TDesktopPathPorts>(*this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  EditCurrentFolder = new QLineEdit(this);
  EditCurrentFolder->setObjectName(QStringLiteral("EditCurrentFolder"));
  // The completer gets the same history object that ExecutePath appends to.
  EditCurrentFolder->setCompleter(new TBrowsePathCompleter(FHistory, EditCurrentFolder));
  root->addWidget(EditCurrentFolder);

  // The drop-down menus exist before the bar: each is handed once to its button's action.
  ViewDropdownMenu = new QMenu(this);
  ViewDropdownMenu->setObjectName(QStringLiteral("ViewDropdownMenu"));
  FDrivesMenu = new TSFDrivesMenu(PaneDriveInfo(), [this](const QString& AFolder) { NavigateTo(AFolder); }, this);
  FFavoritesMenu = new TSFFavoritesMenu(*this, this);

  // A pane narrower than its buttons (a small screen) moves the last ones into the bar's
  // overflow menu rather than cutting them off; the least used go last.
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("PaneToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(16, 16));
  sbSelectDrive = NewButton(ToolBar, "sbSelectDrive", QStringLiteral("Select drive ..."), QStyle::SP_DriveHDIcon,
                            FDrivesMenu->Menu());
  sbFavoriteFolders = NewButton(ToolBar, "sbFavoriteFolders", QStringLiteral("Favorite folders"),
                                QStyle::SP_DirLinkIcon, FFavoritesMenu->Menu());
  sbMyComputer = NewButton(ToolBar, "sbMyComputer", QStringLiteral("Navigate to \"My Computer\" folder"),
                           QStyle::SP_ComputerIcon);
  sbMyDocuments = NewButton(ToolBar, "sbMyDocuments", QStringLiteral("Navigate to \"My Documents\" folder"),
                            QStyle::SP_DirHomeIcon);
  sbMyNetworkPlaces =
      NewButton(ToolBar, "sbMyNetworkPlaces", QStringLiteral("Navigate to \"My Network places\" folder"),
                QStyle::SP_DriveNetIcon);
  sbFoldersTreeOpen = NewButton(ToolBar, "sbFoldersTreeOpen", QStringLiteral("Navigate using folders tree"),
                                QStyle::SP_DirOpenIcon);
  sbViewType = NewButton(ToolBar, "sbViewType", QStringLiteral("Table"), QStyle::SP_FileDialogDetailedView,
                         ViewDropdownMenu);
  // NewButton made the caption the tooltip too, which would only repeat the text this button
  // shows.
  sbViewType->setToolTip(QString());
  sbViewType->setToolButtonStyle(Qt::ToolButtonTextOnly);
  sbUpOneLevel =
      NewButton(ToolBar, "sbUpOneLevel", QStringLiteral("Up one level"), QStyle::SP_FileDialogToParent);
  sbRefresh = NewButton(ToolBar, "sbRefresh", QStringLiteral("Refresh"), QStyle::SP_BrowserReload);
  root->addWidget(ToolBar);

  ShellListView = new TOVShellListView(this);
  ShellListView->setObjectName(QStringLiteral("ShellListView"));
  ShellListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShellListView->setAcceptDrops(true);
  ShellListView->viewport()->setAcceptDrops(true);
  // Drag events arrive at a viewport, not at the list widget, so the viewports of both the table
  // and the flow view are watched; eventFilter tells them apart.
  ShellListView->viewport()->installEventFilter(this);
  ShellListView->FlowView()->viewport()->installEventFilter(this);
  // Starts on the table's viewport; eventFilter moves it when a drag enters the other view.
  FDropHighlight = new TDropHighlight(ShellListView->viewport());
  ShellListView->SetAutoRefresh(true);
  root->addWidget(ShellListView, 1);

  const std::pair<const char*, QString> views[] = {{"miIconView", QStringLiteral("&Icons")},
                                                   {"miListView", QStringLiteral("&List")},
                                                   {"miReportView", QStringLiteral("&Table")}};
  // Runs parallel to the array above: index 0 pairs miIconView with vsIcon. A new view needs an
  // entry in both and a higher loop limit.
  const TViewStyle styles[] = {vsIcon, vsList, vsReport};
  QAction* viewButtonAction = sbViewType->defaultAction();
  for (int i = 0; i < 3; ++i) {
    QAction* action = ViewDropdownMenu->addAction(views[i].second);
    action->setObjectName(QLatin1String(views[i].first));
    const TViewStyle style = styles[i];
    connect(action, &QAction::triggered, this, [this, action, viewButtonAction, style] {
      ShellListView->SetViewStyle(style);
      // Drops the access-key mark for the button only: "&Icons" in the menu reads "Icons" on the
      // bar.
      viewButtonAction->setText(QString(action->text()).remove(QLatin1Char('&')));
    });
  }

  // Stays empty until a drop asks for it; DropItems fills it afresh each time.
  DragDropPopupMenu = new QMenu(this);
  DragDropPopupMenu->setObjectName(QStringLiteral("DragDropPopupMenu"));

  // returnPressed carries no modifier keys, so they are read from the application at that moment.
  connect(EditCurrentFolder, &QLineEdit::returnPressed, this,
          [this] { ExecutePath(QApplication::keyboardModifiers()); });
  connect(sbMyComputer->defaultAction(), &QAction::triggered, this,
          [this] { SFGuardedAction(this, [this] { ShellListView->SelectMyComputer(); }); });
  connect(sbMyDocuments->defaultAction(), &QAction::triggered, this,
          [this] { SFGuardedAction(this, [this] { ShellListView->SelectMyDocuments(); }); });
  connect(sbMyNetworkPlaces->defaultAction(), &QAction::triggered, this,
          [this] { SFGuardedAction(this, [this] { ShellListView->SelectAllNetwork(); }); });
  connect(sbUpOneLevel->defaultAction(), &QAction::triggered, this,
          [this] { ShellListView->MoveUpOneLevel(); });
  connect(sbFoldersTreeOpen->defaultAction(), &QAction::triggered, this, [this] {
    SFGuardedAction(this, [this] {
      // Goes into the picker as the starting folder and holds the choice when the picker returns
      // true. FFolderPicker, if set, takes the place of the built-in dialog.
      QString folder = RootItem();
      const QString caption = TranslateText(QStringLiteral("UBrowseFrame_SelectDir"),
                                            QStringLiteral("Please, select folder to navigate to"));
      const bool chosen = FFolderPicker ? FFolderPicker(window(), caption, folder)
                                        : TfmFSBrowseForFolder::DoBrowse(window(), caption, folder, true);
      if (chosen) NavigateTo(folder);
    });
  });
  connect(sbRefresh->defaultAction(), &QAction::triggered, this, [this] {
    SFGuardedAction(this, [this] {
      // Automatic refresh is off while the explicit one runs, then gets its former state back, so
      // a list that had it off keeps it off.
      const bool automatic = ShellListView->AutoRefresh();
      ShellListView->SetAutoRefresh(false);
      ShellListView->Refresh();
      ShellListView->SetAutoRefresh(automatic);
      // This button forces both menus to be rebuilt; a change of root asks only for an unforced
      // build of the drives menu.
      BuildDrivesMenu(true);
      BuildFavoriteFolders(true);
    });
  });
  connect(ShellListView, &TOVCustomShellListView::RootChanged, this, [this] {
    UpdateCurrentPos();
    SFGuardedAction(this, [this] { BuildDrivesMenu(false); });
  });
  // Tied to the selection model the list has now. A later setModel would bring another one,
  // without this connection.
  connect(ShellListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateCurrentPos(); });
  // The sort column's header turns the order round; another header sorts by itself.
  ShellListView->header()->setSectionsClickable(true);
  connect(ShellListView->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) {
    if (AColumn == ShellListView->ColumnIndexToSortBy())
      ShellListView->SetSortBackOrder(!ShellListView->SortBackOrder());
    else
      ShellListView->SetColumnIndexToSortBy(AColumn);
  });
  // A click on the row already selected changes no selection, so selectionChanged stays silent;
  // this still refreshes the edit, for instance over half-typed text.
  connect(ShellListView, &QAbstractItemView::clicked, this, [this] {
    emit CopyAsSubfolderNotice();
    UpdateCurrentPos();
  });

  TranslateForm(this);
  SFGuardedAction(this, [this] {
    BuildDrivesMenu(false);
    BuildFavoriteFolders(false);
  });
  // SFWindows can return null, so this call and its counterpart in the destructor both test it.
  if (TSFWindows* windows = SFWindows()) windows->AddCopyEndSubscriber(this);
  UpdateCurrentPos();
}

TFrBrowse::~TFrBrowse() {
  // Undoes the constructor's subscription, so that no end-of-copy notice goes to a destroyed pane.
  if (TSFWindows* windows = SFWindows()) windows->RemoveCopyEndSubscriber(this);
}

// Looks up keys such as "ViewDropdownMenu_miIconView", with the present caption as the default
// text.
void TFrBrowse::AfterTranslation() {
  for (QAction* action : ViewDropdownMenu->actions())
    action->setText(TranslateText(QStringLiteral("ViewDropdownMenu_") + action->objectName(), action->text()));
}

// The cast holds because the constructor stores a TDropHighlight in this field; that type is known
// only inside this unit.
QRect TFrBrowse::DropHighlightRow() const { return static_cast<TDropHighlight*>(FDropHighlight)->Row(); }

// Gives an empty path for row -1, which a hit test returns over empty space, and for a row without
// a folder.
QString TFrBrowse::RowPath(int ARow) const {
  if (ARow < 0) return QString();
  const TShellFolderPtr folder = ShellListView->GetFolder(ARow);
  return folder ? folder->RealPath() : QString();
}

QString TFrBrowse::RootItem() const {
  const TShellFolderPtr& folder = ShellListView->RootFolder();
  return folder ? folder->RealPath() : QString();
}

int TFrBrowse::GetSelectedItemCount() const { return ShellListView->selectionModel()->selectedRows().size(); }

// Only a single selected row counts. In /home with just /home/a selected the result is /home/a;
// with two rows selected, or none, it is /home. A row whose path is empty or "/" falls back to the
// root as well.
QString TFrBrowse::Item() const {
  const QModelIndexList rows = ShellListView->selectionModel()->selectedRows();
  if (rows.size() == 1) {
    const QString path = RowPath(rows.first().row());
    if (!path.isEmpty() && path != QLatin1String("/")) return path;
  }
  return RootItem();
}

// Bold type marks an edit that follows the selection, plain type one that shows the root folder.
void TFrBrowse::SetShowRootItem(bool AValue) {
  FShowRootItem = AValue;
  QFont font = EditCurrentFolder->font();
  font.setBold(!AValue);
  EditCurrentFolder->setFont(font);
  ShowCurrentPath();
}

void TFrBrowse::ShowCurrentPath() { EditCurrentFolder->setText(FShowRootItem ? RootItem() : Item()); }

// The edit is updated first, so receivers of PositionChanged already find the new path in it.
void TFrBrowse::UpdateCurrentPos() {
  ShowCurrentPath();
  emit PositionChanged();
}

void TFrBrowse::BuildDrivesMenu(bool AForce) { FDrivesMenu->Build(AForce); }

void TFrBrowse::BuildFavoriteFolders(bool AForce) { FFavoritesMenu->Build(AForce); }

void TFrBrowse::NavigateTo(const QString& AFolder) { ShellListView->SelectFolder(AFolder); }

// Refreshes only when the copy went into the folder on show. Both sides get a trailing slash so
// that "/a/b" matches "/a/b/". An empty root is ruled out first, since the slash would turn it
// into "/" and match a copy into the root directory.
void TFrBrowse::OnCopyComplete(const QString& ATargetFolder) {
  // Local names: letter case counts.
  if (RootItem().isEmpty() || SFWithTrailingSlash(ATargetFolder) != SFWithTrailingSlash(RootItem())) return;
  const bool automatic = ShellListView->AutoRefresh();
  ShellListView->SetAutoRefresh(false);
  ShellListView->Refresh();
  ShellListView->SetAutoRefresh(automatic);
}

void TFrBrowse::ExecutePath(Qt::KeyboardModifiers AModifiers) {
  const QString text = EditCurrentFolder->text();
  if (text.isEmpty()) return;
  // Captures locals by reference, so SFGuardedAction has to run the function before it returns.
  SFGuardedAction(this, [&] {
    const TSFPathRun run = SFRunPathText(text, AModifiers, RootItem(), *FPorts);
    // Only these outcomes are remembered and clear the edit. After the others the text stays until
    // a change of root or selection rewrites it.
    if (run == TSFPathRun::Url || run == TSFPathRun::Spawned || run == TSFPathRun::Terminal) {
      FHistory->GetItems().append(text);
      EditCurrentFolder->clear();
    }
  });
}

// ---------------------------------------------------------------- drops

void TFrBrowse::DragEnterItems(const QMimeData* AData) {
  const TSFDropItems items = SFDropItems(AData);
  FItemsToDrop = items.Paths;
  FDropOneFolder = items.OneFolder;
}

// Settles what the drop does, and relies on DragEnterItems having stored the paths. Copy and move
// are posted at once, navigation is done here, and the menu leaves the decision to DropMenuChoice.
void TFrBrowse::DropItems(int ARow, Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons,
                          Qt::DropAction AProposed) {
  FDropTargetRow = ARow;
  UpdateCurrentPos();
  // A provisional answer, true for a single folder. The menu case resets it, and DropMenuChoice
  // sets it again for the two subfolder entries.
  FDropAsSubfolder = FItemsToDrop.size() == 1 && FDropOneFolder;
  switch (SFDropGesture(AModifiers, AButtons, AProposed)) {
    case TSFDropGesture::Menu: {
      FDropAsSubfolder = false;
      // Nothing is decided yet. If the menu is dismissed without a choice, this value stays and
      // DropOnPane is not emitted.
      FDropAction = daNone;
      // Taken now, because the pointer may have moved by the time the queued call runs.
      const QPoint at = QCursor::pos();
      // Shown after the drop has returned to the system.
      QMetaObject::invokeMethod(
          this,
          [this, at] {
            // Deletes the entries of the previous drop along with their connections, so they do
            // not pile up.
            DragDropPopupMenu->clear();
            const bool oneFolder = FItemsToDrop.size() <= 1 && FDropOneFolder;
            // The subfolder entries need a dropped folder that came alone, and "Navigate to" is
            // greyed out for more than one item.
            const struct {
              const char* Name;
              QString Caption;
              int Choice;
              bool Enabled;
            } entries[] = {
                {"miCopyContentsHere", QStringLiteral("&Copy contents here"), dmCopyContents, true},
                {"miMoveContentsHere", QStringLiteral("&Move contents here"), dmMoveContents, true},
                {nullptr, {}, 0, true},
                {"miCopyAsSubfolder", QStringLiteral("Co&py as subfolder"), dmCopyAsSubfolder, oneFolder},
                {"miMoveAsSubfolder", QStringLiteral("Mo&ve as subfolder"), dmMoveAsSubfolder, oneFolder},
                {nullptr, {}, 0, true},
                {"miNavigateTo", QStringLiteral("&Navigate to"), dmNavigateTo, FItemsToDrop.size() <= 1},
                {"miSelect", QStringLiteral("&Select"), dmSelect, true},
                {nullptr, {}, 0, true},
                {"miCancel", QStringLiteral("C&ancel"), dmCancel, true},
            };
            for (const auto& e : entries) {
              // An entry without a name stands for a separator; its other fields are not read.
              if (!e.Name) {
                DragDropPopupMenu->addSeparator();
                continue;
              }
              QAction* action = DragDropPopupMenu->addAction(e.Caption);
              action->setObjectName(QLatin1String(e.Name));
              action->setEnabled(e.Enabled);
              // Copied for the handler, because popup returns at once and the array is gone before
              // the user picks.
              const int choice = e.Choice;
              connect(action, &QAction::triggered, this, [this, choice] { DropMenuChoice(choice); });
            }
            DragDropPopupMenu->popup(at);
          },
          Qt::QueuedConnection);
      return;
    }
    case TSFDropGesture::Move:
      FDropAction = daMove;
      break;
    case TSFDropGesture::Navigate:
      // Keeps the test below from posting a drop: navigating needs no DropOnPane.
      FDropAction = daNone;
      NavigateToFirstItem();
      break;
    case TSFDropGesture::Copy:
      FDropAction = daCopy;
      break;
  }
  if (FDropAction != daNone) PostDrop();
}

// The signal is queued so that its receivers run after the drop event has returned, not inside it.
// Id and row are read now, since another drag could change the fields meanwhile. With daNone the
// row goes out as -1, whatever the target was.
void TFrBrowse::PostDrop() {
  const int row = FDropAction == daNone ? -1 : FDropTargetRow;
  const int id = FIdentifierForDropOperations;
  QMetaObject::invokeMethod(this, [this, id, row] { emit DropOnPane(id, row); }, Qt::QueuedConnection);
}

void TFrBrowse::DropMenuChoice(int AChoice) {
  switch (AChoice) {
    case dmCopyAsSubfolder:
    case dmMoveAsSubfolder:
      // Set before falling through to the shared code: dmMoveAsSubfolder ends with this flag true
      // and daMove, dmMoveContents with the flag left false and daMove.
      FDropAsSubfolder = true;
      [[fallthrough]];
    case dmCopyContents:
    case dmMoveContents:
      FDropAction = AChoice == dmCopyContents || AChoice == dmCopyAsSubfolder ? daCopy : daMove;
      PostDrop();
      break;
    // This and the next case post nothing, and FDropAction keeps the daNone it got before the menu
    // opened.
    case dmNavigateTo:
      NavigateToFirstItem();
      break;
    case dmSelect:
      SelectDroppedItems();
      break;
    // dmCancel comes here. Unlike a dismissed menu, it does emit DropOnPane, with row -1.
    default:
      FDropAction = daNone;
      PostDrop();
      break;
  }
}

// Opens a dropped folder itself; for anything else it opens the parent and selects the item.
// "/a/b.txt" has its last slash at 2, so "/a" opens and "b.txt" is selected; "/b.txt" has it at 0
// and opens "/". A link to a folder takes the second way, as the disk check does not follow links.
void TFrBrowse::NavigateToFirstItem() {
  if (FItemsToDrop.isEmpty()) return;
  const QString first = FItemsToDrop.first();
  if (SFNameTakenOnDisk(first) == TSFNameTaken::Folder) {
    NavigateTo(first);
    return;
  }
  const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
  NavigateTo(slash <= 0 ? QStringLiteral("/") : first.left(slash));
  // The folder's listing runs in the background: the item is there once it is in.
  const QString name = first.mid(slash + 1);
  ShellListView->AfterFill([this, name] { SelectByCaption(name); });
}

// Only the first item decides which folder opens. The others are then looked for there by name, so
// one from a different folder is selected only if a row happens to bear its name.
void TFrBrowse::SelectDroppedItems() {
  if (FItemsToDrop.isEmpty()) return;
  const QString first = FItemsToDrop.first();
  const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
  NavigateTo(slash <= 0 ? QStringLiteral("/") : first.left(slash));
  QStringList names;
  for (const QString& item : FItemsToDrop) names.append(item.mid(item.lastIndexOf(QLatin1Char('/')) + 1));
  // The names are copied into the handler, because a new drag may replace FItemsToDrop before the
  // listing is in.
  ShellListView->AfterFill([this, names] {
    // Needed because SelectByCaption adds to the selection and would keep earlier rows in it.
    ShellListView->clearSelection();
    for (const QString& name : names) SelectByCaption(name);
  });
}

// Selects the first row whose caption in column 0 equals the name, letter case included; without a
// match nothing changes. The current index moves with NoUpdate and the row is then added, so
// repeated calls build up a selection of several rows.
void TFrBrowse::SelectByCaption(const QString& AName) {
  QAbstractItemModel* model = ShellListView->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    if (model->data(index, Qt::DisplayRole).toString().compare(AName, Qt::CaseSensitive) != 0) continue;
    ShellListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    ShellListView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return;
  }
}

// Takes over the drag events of both viewports. Returning true keeps them from the view's own
// handling; other events, and other watched objects, go on to the base class.
bool TFrBrowse::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The table's viewport, or the icon grid's and flowing list's.
  QAbstractItemView* flow = ShellListView->FlowView();
  const bool inFlow = AWatched == flow->viewport();
  if (AWatched != ShellListView->viewport() && !inFlow) return QFrame::eventFilter(AWatched, AEvent);
  // Event positions are relative to the watched viewport, so the hit test has to ask the view it
  // belongs to.
  QAbstractItemView* view = inFlow ? flow : static_cast<QAbstractItemView*>(ShellListView);
  switch (AEvent->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(AEvent);
      DragEnterItems(e->mimeData());
      // Qt sends the moves that follow only to a widget that accepted the entry, so a drag without
      // paths ends here.
      if (FItemsToDrop.isEmpty())
        e->ignore();
      else
        e->acceptProposedAction();
      return true;
    }
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(AEvent);
      const int row = view->indexAt(e->position().toPoint()).row();
      // The table lights the whole line; the icon and list styles the item.
      if (FDropHighlight->parentWidget() != view->viewport()) FDropHighlight->setParent(view->viewport());
      QRect bounds;
      if (row >= 0) {
        bounds = view->visualRect(ShellListView->model()->index(row, 0));
        // visualRect covers just the cell in the first column, so the table's rectangle is
        // stretched to the viewport's full width.
        if (!inFlow) {
          bounds.setLeft(0);
          bounds.setRight(ShellListView->viewport()->width());
        }
      }
      // Called for no row as well, where the empty bounds hide the overlay. After a change of
      // parent, which hides a widget, this call also brings it back.
      static_cast<TDropHighlight*>(FDropHighlight)->ShowRow(bounds);
      const QString under = RowPath(row);
      // Shows the item under the pointer, or the root over empty space, without emitting
      // PositionChanged. UpdateCurrentPos puts the usual path back on leave or drop.
      EditCurrentFolder->setText(under.isEmpty() ? RootItem() : under);
      emit DragOverPane(FIdentifierForDropOperations, row);
      e->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave:
      FDropHighlight->hide();
      UpdateCurrentPos();
      return true;
    case QEvent::Drop: {
      // A drop is not followed by a leave event, so the highlight has to go here too.
      FDropHighlight->hide();
      auto* e = static_cast<QDropEvent*>(AEvent);
      const int row = view->indexAt(e->position().toPoint()).row();
      DropItems(row, e->modifiers(), e->buttons(), e->proposedAction());
      e->acceptProposedAction();
      return true;
    }
    default:
      return QFrame::eventFilter(AWatched, AEvent);
  }
}
