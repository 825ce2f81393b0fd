// The browse pane: what a drop means, what Enter in the path edit runs (and that typed
// text is only ever one argument), and the pane over a real folder.
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/pane/PaneDrop.h"
#include "app/navigator/pane/PathRunner.h"
#include "app/shell/listview/ShellListView.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/ram/RAMFileSystem.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QTimer>
#include <QHeaderView>
#include <QToolButton>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <mutex>

namespace {

// Works from plain functions up to the whole widget. Drop gestures and dropped items are judged
// from bare values, typed text is run against ports that only record what they are asked to do,
// and the remaining tests drive a TFrBrowse over a folder holding one subfolder and one file. The
// pane fills its list and reports drops some time after the call that caused them, so those tests
// act, wait for a row count or a signal, and only then check. Drag data is owned by the fixture
// and has to stay alive while the pane works with it.
TEST(PaneDrop, GestureTable) {
  struct TCase {
    Qt::KeyboardModifiers Mods;
    Qt::MouseButtons Buttons;
    Qt::DropAction Proposed;
    TSFDropGesture Gesture;
  };
  // With the left button and a proposed copy, the modifier alone decides: none copies, Alt moves,
  // Ctrl navigates. The menu comes for the right button even when a copy is proposed, for a
  // proposed link, and for Ctrl with Shift.
  const TCase cases[] = {
      {Qt::NoModifier, Qt::LeftButton, Qt::CopyAction, TSFDropGesture::Copy},
      {Qt::ShiftModifier, Qt::LeftButton, Qt::MoveAction, TSFDropGesture::Move},
      {Qt::AltModifier, Qt::LeftButton, Qt::CopyAction, TSFDropGesture::Move},
      {Qt::ControlModifier, Qt::LeftButton, Qt::CopyAction, TSFDropGesture::Navigate},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::LeftButton, Qt::LinkAction, TSFDropGesture::Menu},
      {Qt::NoModifier, Qt::LeftButton, Qt::LinkAction, TSFDropGesture::Menu},
      {Qt::NoModifier, Qt::RightButton, Qt::CopyAction, TSFDropGesture::Menu},
  };
  for (const TCase& c : cases) EXPECT_EQ(SFDropGesture(c.Mods, c.Buttons, c.Proposed), c.Gesture);
}

TEST(PaneDrop, ItemsAreTheLocalPathsThatExist) {
  TShellTestHome home;
  const QString folder = home.Root() + QStringLiteral("/a b");
  const QString file = home.Root() + QStringLiteral("/c");
  TShellTestHome::MakeFolder(folder);
  TShellTestHome::WriteFile(file);
  QMimeData data;
  // Four URLs go in and two paths come out, in the order given: the web address is not a local
  // file and "/missing" does not exist. The blank in "a b" checks that the path comes back
  // decoded.
  data.setUrls({QUrl::fromLocalFile(folder), QUrl(QStringLiteral("https://example.org/x")),
                QUrl::fromLocalFile(home.Root() + QStringLiteral("/missing")), QUrl::fromLocalFile(file)});
  TSFDropItems items = SFDropItems(&data);
  EXPECT_EQ(items.Paths, (QStringList{folder, file}));
  // One of the two items is a folder, yet OneFolder is false; it is true only when a folder is the
  // sole item.
  EXPECT_FALSE(items.OneFolder);
  data.setUrls({QUrl::fromLocalFile(folder)});
  items = SFDropItems(&data);
  EXPECT_TRUE(items.OneFolder);
  QMimeData text;
  text.setText(QStringLiteral("just words"));
  EXPECT_TRUE(SFDropItems(&text).Paths.isEmpty());
}

// Turns every request into one line of text and carries none out, so comparing Calls checks which
// port was used, with what, in what order, and that nothing else was asked for.
class TRecordingPorts : public ISFPathRunnerPorts {
 public:
  void Navigate(const QString& AFolder) override { Calls << QStringLiteral("navigate ") + AFolder; }
  void OpenItem(const QString& APath, const QString& AWork) override {
    Calls << QStringLiteral("open %1 in %2").arg(APath, AWork);
  }
  void OpenUrl(const QString& AUrl) override { Calls << QStringLiteral("url ") + AUrl; }
  bool Spawn(const QStringList& AArguments, const QString& AWork) override {
    // The bars show where one argument ends and the next begins: "[a|b c]" is two arguments, not
    // three.
    Calls << QStringLiteral("spawn [%1] in %2").arg(AArguments.join(QLatin1Char('|')), AWork);
    return true;
  }
  void CopyToClipboard(const QString& AText) override { Calls << QStringLiteral("clip ") + AText; }
  QStringList Calls;
};

TEST(PathRunner, WhatEnterRuns) {
  TShellTestHome home;
  const QString file = home.Root() + QStringLiteral("/doc.txt");
  TShellTestHome::WriteFile(file);
  // The expected call holds the full path of sh, which differs between machines, so it is looked
  // up and not written out.
  const QString shell = SFFindOnPath(QStringLiteral("sh"));
  ASSERT_FALSE(shell.isEmpty());
  // Passing a made-up terminal keeps the expected call the same whatever terminal is installed.
  // Nothing is started, so it need not exist.
  const QStringList terminal{QStringLiteral("term"), QStringLiteral("-e")};
  // The terminal runs sh -c with this script, then "sh", then the typed line. The second "sh"
  // becomes $0, which makes the line $1; eval runs it, and the exec afterwards leaves a shell open
  // in the terminal, $SHELL or plain sh if that is unset or empty.
  const QString script = QStringLiteral("eval \"$1\"; exec \"${SHELL:-sh}\"");
  struct TCase {
    QString Text;
    Qt::KeyboardModifiers Mods;
    TSFPathRun Run;
    QString Call;
  };
  // A bare program name found on the path is started directly, without the terminal. Ctrl copies
  // the text and runs nothing. Shift opens the file with its own folder as the working folder in
  // place of /work. Alt on a file does nothing, and neither does empty text.
  const TCase cases[] = {
      {home.Root(), Qt::NoModifier, TSFPathRun::Navigated, QStringLiteral("navigate ") + home.Root()},
      {file, Qt::NoModifier, TSFPathRun::Opened, QStringLiteral("open %1 in /work").arg(file)},
      {QStringLiteral("https://example.org"), Qt::NoModifier, TSFPathRun::Url, QStringLiteral("url https://example.org")},
      {QStringLiteral("sh"), Qt::NoModifier, TSFPathRun::Spawned, QStringLiteral("spawn [%1] in /work").arg(shell)},
      // A command line is one argument of the terminal's shell, never spliced.
      {QStringLiteral("ls; echo \"$HOME\" `id`"), Qt::NoModifier, TSFPathRun::Terminal,
       QStringLiteral("spawn [term|-e|sh|-c|%1|sh|ls; echo \"$HOME\" `id`] in /work").arg(script)},
      {QStringLiteral("any text"), Qt::ControlModifier, TSFPathRun::Copied, QStringLiteral("clip any text")},
      {file, Qt::ShiftModifier, TSFPathRun::Opened, QStringLiteral("open %1 in %2").arg(file, home.Root())},
      {file, Qt::AltModifier, TSFPathRun::Nothing, QString()},
      {QString(), Qt::NoModifier, TSFPathRun::Nothing, QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    TRecordingPorts ports;
    EXPECT_EQ(SFRunPathText(c.Text, c.Mods, QStringLiteral("/work"), ports, terminal), c.Run);
    // The ports are new for each case, so one recorded line means exactly one request. An empty
    // Call expects that no port was touched at all.
    EXPECT_EQ(ports.Calls, c.Call.isEmpty() ? QStringList() : QStringList{c.Call});
  }
}

// A path of a file system the pane cannot show is said to be one, plainly, and nothing
// runs for it: no terminal, no opener, and no request to its server on this thread.
TEST(PathRunner, APathOfAnotherFileSystemSaysThePaneCannotShowIt) {
  // The file system manager is shared by the whole process, so the flag keeps a repeated run of
  // this test from registering the file system again.
  static std::once_flag once;
  std::call_once(once, [] { FileSystemManager()->RegisterFileSystem(TRAMFileSystem::Create()); });
  TRecordingPorts ports;
  try {
    SFRunPathText(QStringLiteral("ram://Local/somewhere"), Qt::NoModifier, QStringLiteral("/work"), ports);
    // Reached only when nothing is thrown. An exception of another type passes the catch and is
    // reported by GoogleTest as a failure.
    ADD_FAILURE() << "no reason given";
  } catch (const ENotSupported& e) {
    EXPECT_TRUE(e.Message().startsWith(QLatin1String("ram://Local/somewhere is a folder of"))) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QLatin1String("the navigator shows only the folders of this computer")));
  }
  EXPECT_EQ(ports.Calls, QStringList());
}

class BrowsePaneTest : public ::testing::Test {
 protected:
  // Navigation returns before the listing is in, so the set-up waits for both entries, and every
  // test starts from a filled list. If they never come, the ASSERT keeps the test body from
  // running.
  void SetUp() override {
    Folder = FHome.Root() + QStringLiteral("/data");
    TShellTestHome::MakeFolder(Folder + QStringLiteral("/sub"));
    TShellTestHome::WriteFile(Folder + QStringLiteral("/file.txt"));
    FPane = std::make_unique<TFrBrowse>(nullptr);
    // This number comes back as the first value of the DropOnPane signal; DropsTellTheNavigator
    // expects the 2.
    FPane->SetIdentifierForDropOperations(2);
    FPane->resize(520, 360);
    FPane->NavigateTo(Folder);
    ASSERT_TRUE(WaitFor([this] { return FPane->ShellListView->model()->rowCount() == 2; }));
  }
  // The returned pointer is owned by FData and lives until the next call or the end of the test. A
  // later call deletes the earlier data, so a test must finish one drag before it prepares
  // another.
  QMimeData* Drag(const QStringList& APaths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : APaths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    FData.reset(data);
    return data;
  }

  // Members are destroyed in reverse order, so the pane goes before the home whose folder it
  // shows. Keep FHome declared first.
  TShellTestHome FHome;
  QString Folder;
  std::unique_ptr<TFrBrowse> FPane;
  std::unique_ptr<QMimeData> FData;
};

TEST_F(BrowsePaneTest, ShowsItsFolder) {
  EXPECT_EQ(FPane->RootItem(), Folder);
  // Right after navigation Item() is the folder itself; once an entry is selected it is that
  // entry's path, as CtrlDropOfAFileShowsItsPlace checks.
  EXPECT_EQ(FPane->Item(), Folder);
  FPane->SetShowRootItem(true);
  EXPECT_EQ(FPane->EditCurrentFolder->text(), Folder);
  FPane->show();
  SFSaveScreenshot(FPane.get(), QStringLiteral("browse-pane"));
}

// A copy that ends in the pane's folder lists it again; one that ends elsewhere does not.
TEST_F(BrowsePaneTest, ACopyEndingHereRefreshesTheList) {
  // With automatic refresh off, the new file can appear only through OnCopyComplete.
  FPane->ShellListView->SetAutoRefresh(false);
  TShellTestHome::WriteFile(Folder + QStringLiteral("/copied.txt"));
  FPane->OnCopyComplete(FHome.Root());
  // Neither the parent folder nor the same path in capitals counts as the pane's folder. The wait
  // after this is expected to run out, so it is given a short limit.
  FPane->OnCopyComplete(Folder.toUpper());
  EXPECT_FALSE(WaitFor([this] { return FPane->ShellListView->model()->rowCount() == 3; }, 300));
  // A slash at the end still names the same folder.
  FPane->OnCopyComplete(Folder + QLatin1Char('/'));
  EXPECT_TRUE(WaitFor([this] { return FPane->ShellListView->model()->rowCount() == 3; }));
  // The refresh after a copy must not turn automatic refresh back on.
  EXPECT_FALSE(FPane->ShellListView->AutoRefresh());
}

TEST_F(BrowsePaneTest, HeaderClicksSort) {
  QHeaderView* header = FPane->ShellListView->header();
  const int column = FPane->ShellListView->ColumnIndexToSortBy();
  const bool back = FPane->ShellListView->SortBackOrder();
  // The signal is emitted directly, without a mouse. Clicking the column already sorted by turns
  // the order round; clicking another one moves the sort there.
  emit header->sectionClicked(column);
  EXPECT_EQ(FPane->ShellListView->SortBackOrder(), !back);
  emit header->sectionClicked(column + 1);
  EXPECT_EQ(FPane->ShellListView->ColumnIndexToSortBy(), column + 1);
  // The header shows the column and the direction.
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), column + 1);
  EXPECT_EQ(header->sortIndicatorOrder(),
            FPane->ShellListView->SortBackOrder() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// "Navigate using folders tree" asks the program's folder picker and goes where it says.
TEST_F(BrowsePaneTest, TheFoldersTreeButtonNavigatesWhereThePickerSays) {
  QString offered;
  bool choose = false;
  // The picker receives the pane's folder in APath and answers in the same variable. It writes the
  // subfolder there even when it returns false, so the first click also checks that a cancelled
  // choice is ignored whatever the path then holds.
  FPane->SetFolderPicker([&](QWidget*, const QString&, QString& APath) {
    offered = APath;
    APath = Folder + QStringLiteral("/sub");
    return choose;
  });
  FPane->sbFoldersTreeOpen->click();
  EXPECT_EQ(offered, Folder);
  EXPECT_EQ(FPane->RootItem(), Folder);
  choose = true;
  FPane->sbFoldersTreeOpen->click();
  EXPECT_EQ(FPane->RootItem(), Folder + QStringLiteral("/sub"));
}

TEST_F(BrowsePaneTest, DropsTellTheNavigator) {
  QList<std::pair<int, int>> drops;
  QObject::connect(FPane.get(), &TFrBrowse::DropOnPane,
                   [&drops](int AId, int ARow) { drops.append({AId, ARow}); });
  // One folder: copied as a subfolder.
  FPane->DragEnterItems(Drag({Folder + QStringLiteral("/sub")}));
  // -1 is no row of the list, so this drop is on the pane and not on an entry; the signal passes
  // the number on unchanged.
  FPane->DropItems(-1, Qt::NoModifier, Qt::LeftButton, Qt::CopyAction);
  EXPECT_EQ(FPane->DropAction(), daCopy);
  EXPECT_TRUE(FPane->DropAsSubfolder());
  // The notice comes after the drop call has returned.
  EXPECT_TRUE(drops.isEmpty());
  ASSERT_TRUE(WaitFor([&drops] { return drops.size() == 1; }));
  // The pair is the pane's identifier from SetUp and the row given to DropItems.
  EXPECT_EQ(drops[0], std::make_pair(2, -1));

  // Two items with Shift: moved, not as a subfolder.
  FPane->DragEnterItems(Drag({Folder + QStringLiteral("/sub"), Folder + QStringLiteral("/file.txt")}));
  FPane->DropItems(0, Qt::ShiftModifier, Qt::LeftButton, Qt::MoveAction);
  EXPECT_EQ(FPane->DropAction(), daMove);
  EXPECT_FALSE(FPane->DropAsSubfolder());
  ASSERT_TRUE(WaitFor([&drops] { return drops.size() == 2; }));

  // Text after a file drag leaves nothing to drop.
  auto* text = new QMimeData;
  text->setText(QStringLiteral("words"));
  // This deletes the data of the earlier drag, which is done with by now, and keeps the text alive
  // for the call below.
  FData.reset(text);
  FPane->DragEnterItems(text);
  EXPECT_TRUE(FPane->ItemsToDrop().isEmpty());
}

// A drag over a row lights it and shows its path; leaving puts everything back.
TEST_F(BrowsePaneTest, DragOverARowHighlightsIt) {
  FPane->show();
  // A row has a valid rectangle only after the list has been laid out, and the pointer position is
  // computed from it.
  ASSERT_TRUE(WaitFor([this] { return FPane->ShellListView->visualRect(FPane->ShellListView->model()->index(0, 0)).isValid(); }));
  QWidget* viewport = FPane->ShellListView->viewport();
  QMimeData* data = Drag({Folder + QStringLiteral("/file.txt")});
  const QPoint over = FPane->ShellListView->visualRect(FPane->ShellListView->model()->index(0, 0)).center();
  QDragEnterEvent enter(over, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, so the effects can be checked on the next line without waiting.
  // The enter event has to come before the move, as in a real drag.
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QList<int> rows;
  QObject::connect(FPane.get(), &TFrBrowse::DragOverPane, [&rows](int, int ARow) { rows << ARow; });
  QDragMoveEvent move(over, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  EXPECT_EQ(rows, QList<int>{0});
  // The highlight is a rectangle in the same coordinates as the pointer position; a null one means
  // no row is lit.
  EXPECT_TRUE(FPane->DropHighlightRow().contains(over));
  EXPECT_EQ(FPane->EditCurrentFolder->text(), FPane->RowPath(0));
  QDragLeaveEvent leave;
  QApplication::sendEvent(viewport, &leave);
  EXPECT_TRUE(FPane->DropHighlightRow().isNull());
  EXPECT_EQ(FPane->EditCurrentFolder->text(), Folder);
}

// In the icon grid a drop lands on the item under it, as in the table.
TEST_F(BrowsePaneTest, DropsOnTheIconGridFindTheirRow) {
  FPane->show();
  FPane->ShellListView->SetViewStyle(vsIcon);
  // The icon style is shown by a separate view with its own viewport, so both the rectangles and
  // the events below must use that one and not the table's.
  QAbstractItemView* flow = FPane->ShellListView->FlowView();
  ASSERT_NE(flow, nullptr);
  // The row is looked up by caption, so the test does not depend on how the list is sorted.
  const int subRow = FPane->ShellListView->Model()->IndexOfCaption(QStringLiteral("sub"));
  ASSERT_TRUE(WaitFor([&] { return flow->visualRect(flow->model()->index(subRow, 0)).isValid(); }));
  const QPoint over = flow->visualRect(flow->model()->index(subRow, 0)).center();
  QMimeData* data = Drag({Folder + QStringLiteral("/file.txt")});
  QList<int> rows;
  // Connected before the enter event, so the exact list expected below also checks that entering
  // alone reports no row.
  QObject::connect(FPane.get(), &TFrBrowse::DragOverPane, [&rows](int, int ARow) { rows << ARow; });
  QList<int> drops;
  QObject::connect(FPane.get(), &TFrBrowse::DropOnPane, [&drops](int, int ARow) { drops << ARow; });
  QDragEnterEvent enter(over, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(flow->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(over, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(flow->viewport(), &move);
  EXPECT_EQ(rows, QList<int>{subRow});
  QDropEvent drop(over, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // The drop is reported only after this call has returned, hence the wait before the row is
  // checked.
  QApplication::sendEvent(flow->viewport(), &drop);
  ASSERT_TRUE(WaitFor([&drops] { return !drops.isEmpty(); }));
  EXPECT_EQ(drops, QList<int>{subRow});
}

TEST_F(BrowsePaneTest, CtrlDropOfAFileShowsItsPlace) {
  const QString other = FHome.Root() + QStringLiteral("/elsewhere");
  TShellTestHome::MakeFolder(other);
  TShellTestHome::WriteFile(other + QStringLiteral("/found.txt"));
  int drops = 0;
  QObject::connect(FPane.get(), &TFrBrowse::DropOnPane, [&drops] { ++drops; });
  FPane->DragEnterItems(Drag({other + QStringLiteral("/found.txt")}));
  FPane->DropItems(-1, Qt::ControlModifier, Qt::LeftButton, Qt::CopyAction);
  // Navigating is not a file operation, so the pane is left with no action to carry out.
  EXPECT_EQ(FPane->DropAction(), daNone);
  // The item is selected once the folder's listing is in.
  ASSERT_TRUE(WaitFor([this, &other] { return FPane->RootItem() == other && FPane->ShellListView->model()->rowCount() == 1; }));
  EXPECT_EQ(FPane->Item(), other + QStringLiteral("/found.txt"));
  // Going back first means that Select has to change folder by itself. Waiting for the two rows
  // makes sure the old listing is replaced before the next step.
  FPane->NavigateTo(Folder);
  ASSERT_TRUE(WaitFor([this] { return FPane->ShellListView->model()->rowCount() == 2; }));

  // The drop menu's Select: the dropped items of another folder, all of them.
  TShellTestHome::WriteFile(other + QStringLiteral("/second.txt"));
  FPane->DragEnterItems(Drag({other + QStringLiteral("/found.txt"), other + QStringLiteral("/second.txt")}));
  // The choice is made directly, without opening a menu. It works on the items taken in by
  // DragEnterItems, so that call has to come first.
  FPane->DropMenuChoice(TFrBrowse::dmSelect);
  ASSERT_TRUE(WaitFor([this] { return FPane->GetSelectedItemCount() == 2; }));
  EXPECT_EQ(FPane->RootItem(), other);
  // Drop notices arrive late, so pending events are run before counting; otherwise a wrongly sent
  // notice could still be queued and go unseen.
  QCoreApplication::processEvents();
  EXPECT_EQ(drops, 0);
}

TEST_F(BrowsePaneTest, EnterRunsTheEditAndKeepsCommandsInTheHistory) {
  // Pane and test share the ports, so the recorded calls can still be read here after the pane has
  // used them.
  auto ports = std::make_shared<TRecordingPorts>();
  FPane->SetPathRunnerPorts(ports);
  FPane->EditCurrentFolder->setText(QStringLiteral("no-such-program-here --flag"));
  FPane->ExecutePath(Qt::NoModifier);
  ASSERT_EQ(ports->Calls.size(), 1);
  // Only the end of the call is compared, because the terminal at its start depends on the
  // machine. The working folder is the folder the pane shows.
  EXPECT_TRUE(ports->Calls[0].endsWith(QStringLiteral("|sh|no-such-program-here --flag] in ") + Folder));
  EXPECT_TRUE(FPane->EditCurrentFolder->text().isEmpty());
}

}  // namespace

namespace {

// What popped up when the button was clicked once: the menu and its entries.
struct TPopped {
  QString Menu;
  QStringList Entries;
  bool AnySubmenu = false;
};

// The click may not return while the menu is open, so a repeating timer is started beforehand. It
// fires inside the menu's own event loop, reads the entries and closes the menu, which lets the
// click return.
TPopped ClickAndReadPopup(QToolButton* AButton) {
  TPopped popped;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // No menu is up yet, so the next tick tries again.
    if (!menu) return;
    popped.Menu = menu->objectName();
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      popped.Entries << action->text();
      popped.AnySubmenu = popped.AnySubmenu || action->menu();
    }
    menu->close();
  });
  reader.start(10);
  // The button's own click: a drop-down button opens its menu at once and waits for it.
  AButton->click();
  // Covers a menu that opens only after the click has returned. If none appears in time, the name
  // stays empty and the caller's comparison fails.
  WaitFor([&] { return !popped.Menu.isEmpty(); }, 2000);
  return popped;
}

}  // namespace

// One click on the drive, favourites or view button opens that menu itself, not a menu
// of one item whose submenu is the real one.
TEST_F(BrowsePaneTest, EachDropDownButtonOpensItsMenuAtTheFirstClick) {
  FPane->show();
  struct TCase {
    QToolButton* Button;
    const char* Menu;
    bool Submenus;  // the favourites' folders are submenus of their own
  };
  const TCase cases[] = {{FPane->sbSelectDrive, "DrivesMenu", false},
                         {FPane->sbFavoriteFolders, "FavoritesMenu", true},
                         {FPane->sbViewType, "ViewDropdownMenu", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Menu);
    const TPopped popped = ClickAndReadPopup(c.Button);
    EXPECT_EQ(popped.Menu, QLatin1String(c.Menu));
    EXPECT_FALSE(popped.Entries.isEmpty());
    if (!c.Submenus) EXPECT_FALSE(popped.AnySubmenu) << popped.Entries.join(QLatin1Char('|')).toStdString();
    // The button's action has to survive the menu set-up, as the tool bar's overflow menu takes
    // its entry from it.
    EXPECT_NE(c.Button->defaultAction(), nullptr) << "the button keeps its action";
  }
  // Opens the view menu a second time, so it also has to work again after being closed. Action
  // texts keep the & that marks the shortcut letter.
  EXPECT_EQ(ClickAndReadPopup(FPane->sbViewType).Entries,
            (QStringList{QStringLiteral("&Icons"), QStringLiteral("&List"), QStringLiteral("&Table")}));
}

// Each view picked from the view menu shows the list so and names itself on the button,
// back and forth, in the pane and in the tool bar's overflow menu alike.
TEST_F(BrowsePaneTest, EachViewFromTheViewMenuSetsTheListAndTheButton) {
  FPane->show();
  struct TCase {
    const char* Entry;
    TViewStyle Style;
    const char* Caption;
  };
  // The list view is picked twice, once coming from the icons and once from the table, so a switch
  // that works from only one of them is caught.
  const TCase cases[] = {{"miIconView", vsIcon, "Icons"},
                         {"miListView", vsList, "List"},
                         {"miReportView", vsReport, "Table"},
                         {"miListView", vsList, "List"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    // Entries are found by object name, so this lookup does not depend on their visible text;
    // renaming the action objects would break it.
    QAction* entry = FPane->ViewDropdownMenu->findChild<QAction*>(QLatin1String(c.Entry));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(FPane->ShellListView->ViewStyle(), c.Style);
    EXPECT_EQ(FPane->sbViewType->text(), QLatin1String(c.Caption));
    ASSERT_NE(FPane->sbViewType->defaultAction(), nullptr);
    EXPECT_EQ(FPane->sbViewType->defaultAction()->text(), QLatin1String(c.Caption)) << "the overflow menu's entry";
    // Changing the caption must not cost the action its menu, or the button would have nothing
    // left to open.
    EXPECT_EQ(FPane->sbViewType->defaultAction()->menu(), FPane->ViewDropdownMenu);
  }
}
