// The navigator window over two real folders: what F5/F6 and drops queue on the host,
// how the panes' roles follow the user, what a closed navigator leaves for the next
// one, and a picture of it. The host is a test one that records the queue.
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "app/navigator/window/MountWatcher.h"
#include "app/shell/listview/ShellListView.h"
#include "foundation/options/IniTools.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace {

// Records what a navigator asks of its host and gives fixed answers for the rest. Queued commands
// are kept as text and nothing runs them, so the tests compare that text and no file is copied or
// moved.
class TTestNavigatorHost : public ISFNavigatorHost {
 public:
  void AddLateCommand(const QString& ACommand) override { LateCommands << ACommand; }
  void AddCopyAction(const void* AObject) override { CopyActions.push_back(AObject); }
  // Erases every entry equal to the pointer, so the size of CopyActions follows the navigators
  // that are still registered: two open and one closed leaves 1.
  void RemoveCopyAction(const void* AObject) override { std::erase(CopyActions, AObject); }
  void SaveSettings() override { ++Saves; }
  // Every navigator of a test gets this same store. That is how the folders saved by a closed
  // navigator reach the next one.
  ICommonOptionsPtr NavigatorOptions() override { return Options; }
  int NavigatorClientWidth() const override { return 1000; }
  int GetClientAreaVisibleHeight() const override { return 600; }
  // True for every caller, so with two navigators open both are told that they are the active one.
  bool IsActiveNavigator(const QWidget*) const override { return true; }
  std::vector<QObject*> WindowList() const override { return Windows; }
  QMdiArea* NavigatorArea() override { return Area; }
  void NavigatorInitialized(QMdiSubWindow*) override { ++Initialized; }

  std::shared_ptr<TINIOptions> Options = std::make_shared<TINIOptions>();
  QStringList LateCommands;
  std::vector<const void*> CopyActions;
  std::vector<QObject*> Windows;
  // Not owned. Null makes Open() build a free-standing window; a test that wants a work area sets
  // this before calling Open().
  QMdiArea* Area = nullptr;
  int Saves = 0;
  int Initialized = 0;
};

// Compares the shown text of column 0 and returns the first matching row, or -1 if the name is not
// listed. The drop tests also pass -1 to mean that no item lies under the drop.
int RowOf(TFrBrowse* APane, const QString& AName) {
  QAbstractItemModel* model = APane->ShellListView->model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->data(model->index(row, 0), Qt::DisplayRole).toString() == AName) return row;
  return -1;
}

// Replaces the selection: it is cleared first, then each named row is added. The names must
// already be listed, because RowOf() gives -1 for a missing one, so wait for the pane to fill
// before calling this. The order of the names does not matter to the list, which the copy key test
// relies on.
void Select(TFrBrowse* APane, const QStringList& ANames) {
  APane->ShellListView->clearSelection();
  for (const QString& name : ANames)
    APane->ShellListView->selectionModel()->select(APane->ShellListView->model()->index(RowOf(APane, name), 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Two real folders, a recording host and the navigators opened on them. The forms hold a reference
// to FHost and a message callback into this object, so they must go before the members do;
// TearDown() sees to that.
class NavigatorWindowTest : public ::testing::Test {
 protected:
  // Builds three entries in the source (two folders and a file) and two in the target (a folder
  // and a file). Open() waits for exactly these counts, so an entry added here needs the numbers
  // there changed too.
  void SetUp() override {
    Src = FHome.Root() + QStringLiteral("/src");
    Dst = FHome.Root() + QStringLiteral("/dst");
    TShellTestHome::MakeFolder(Src + QStringLiteral("/a b"));
    TShellTestHome::MakeFolder(Src + QStringLiteral("/sub"));
    TShellTestHome::WriteFile(Src + QStringLiteral("/file.txt"));
    TShellTestHome::MakeFolder(Dst + QStringLiteral("/inner"));
    TShellTestHome::WriteFile(Dst + QStringLiteral("/old.txt"));
    // The general keys are written before any navigator exists. One without values of its own
    // falls back to them and so starts on these two folders.
    FHost.Options->SetWideString(QStringLiteral("DefaultPath/DefaultSourcePath"), Src);
    FHost.Options->SetWideString(QStringLiteral("DefaultPath/DefaultTargetPath"), Dst);
  }

  // A navigator with its panes built; by default both lists show the fixture folders.
  TfmCopyFilesModal* Open(bool AFilled = true) {
    // The host's area may be null at this point, which gives the form no parent.
    auto* form = new TfmCopyFilesModal(FHost, FHost.Area);
    form->SetShowMessage([this](const QString& AText) { Messages << AText; });
    // Held through a guarded pointer: a test may delete its form early, and the entry then turns
    // null instead of dangling.
    Forms.append(form);
    // Only a navigator outside a work area is given its state and size here.
    if (!FHost.Area) {
      form->setWindowState(Qt::WindowNoState);
      form->resize(1000, 520);
    }
    form->show();
    form->CheckFirstShow();
    // The panes are built after the first show, so LeftBrowser() is tested for null before the
    // folders are asked for. These are EXPECT checks because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(WaitFor([form] {
      return form->LeftBrowser() && !form->LeftFolder().isEmpty() && !form->RightFolder().isEmpty();
    }));
    // Pass false when the panes will not show the plain fixture folders. With both panes on the
    // source, for example, the right one lists 3 rows, and this wait for 2 would fail.
    if (AFilled) {
      EXPECT_TRUE(WaitFor([form] {
        return form->LeftBrowser()->ShellListView->model()->rowCount() == 3 &&
               form->RightBrowser()->ShellListView->model()->rowCount() == 2;
      }));
    }
    QCoreApplication::processEvents();
    return form;
  }
  void TearDown() override {
    // Deleting a null pointer does nothing, so forms that a test has already deleted are passed
    // over.
    for (const QPointer<TfmCopyFilesModal>& form : Forms) delete form.data();
  }
  // The empty case is handled apart because last() must not be called on an empty list.
  QString Last() const { return FHost.LateCommands.isEmpty() ? QString() : FHost.LateCommands.last(); }

  TShellTestHome FHome;
  TTestNavigatorHost FHost;
  QStringList Messages;
  QString Src, Dst;
  QList<QPointer<TfmCopyFilesModal>> Forms;
};

// With nothing selected the source folder itself is what would be copied, so Copy and Move are on
// while Delete, which needs selected items, stays off. The captions speak of contents because the
// subfolder choice is still off.
TEST_F(NavigatorWindowTest, OpensOnTheLastFoldersWithTwoPanes) {
  TfmCopyFilesModal* form = Open();
  EXPECT_EQ(form->LeftFolder(), Src);
  EXPECT_EQ(form->RightFolder(), Dst);
  EXPECT_EQ(form->BrowseSource(), form->LeftBrowser());
  EXPECT_FALSE(form->LabelLeftScan->isVisible());
  EXPECT_EQ(FHost.Initialized, 1);
  EXPECT_EQ(FHost.CopyActions.size(), 1u);
  // The button state is waited for, as it need not be settled when Open() returns; the checks
  // after it read the same state directly.
  ASSERT_TRUE(WaitFor([form] { return form->bbCopy->isEnabled(); }));
  EXPECT_TRUE(form->bbMove->isEnabled());
  EXPECT_FALSE(form->bbDelete->isEnabled());
  EXPECT_EQ(form->TargetFolder(), Dst);
  EXPECT_EQ(form->windowTitle(), Src + QStringLiteral(" -> ") + Dst);
  EXPECT_EQ(form->LabelLeftCaption->text(), QStringLiteral("Copy contents of this folder"));
  EXPECT_EQ(form->LabelRightCaption->text(), QStringLiteral("-> Place contents in this folder"));
  Select(form->LeftBrowser(), {QStringLiteral("a b"), QStringLiteral("file.txt")});
  ASSERT_TRUE(WaitFor([form] { return form->bbDelete->isEnabled(); }));
  SFSaveScreenshot(form, QStringLiteral("navigator"));
}

// Follows one navigator through three queued commands and then a refusal. The number of commands
// stays at 3 after the refusal, which shows that the last F5 added nothing.
TEST_F(NavigatorWindowTest, CopyAndMoveKeysQueueTheCommand) {
  TfmCopyFilesModal* form = Open();
  ASSERT_TRUE(WaitFor([form] { return form->bbCopy->isEnabled(); }));
  QWidget* list = form->LeftBrowser()->ShellListView;
  // Nothing selected: the source folder itself, not as a subfolder until a list is clicked.
  SendKey(list, Qt::Key_F5);
  EXPECT_EQ(Last(), SFNavigatorCopyCommand({Src}, Dst, false, false));
  // Sends the signal by hand in place of a click in the list. From here the subfolder choice stays
  // on, so both the Shift+F6 command and the later F5 with two items carry it as true.
  emit form->LeftBrowser()->CopyAsSubfolderNotice();
  QCoreApplication::processEvents();
  SendKey(list, Qt::Key_F6, Qt::ShiftModifier);
  EXPECT_EQ(Last(), SFNavigatorCopyCommand({Src}, Dst, true, true));

  // Selected items in list order.
  Select(form->LeftBrowser(), {QStringLiteral("file.txt"), QStringLiteral("a b")});
  SendKey(list, Qt::Key_F5);
  QStringList expected{Src + QStringLiteral("/a b"), Src + QStringLiteral("/file.txt")};
  // The expected order is taken from the rows as shown, so the test does not depend on whether the
  // list puts folders before files.
  if (RowOf(form->LeftBrowser(), QStringLiteral("a b")) > RowOf(form->LeftBrowser(), QStringLiteral("file.txt")))
    std::swap(expected[0], expected[1]);
  EXPECT_EQ(Last(), SFNavigatorCopyCommand(expected, Dst, false, true));
  EXPECT_EQ(FHost.LateCommands.size(), 3);

  // A virtual target: Copy is off, and F5 says so instead of queueing a copy to nowhere.
  form->RightBrowser()->ShellListView->SelectMyComputer();
  // The pane changes to the virtual folder with a delay; a key sent before Copy goes off could
  // still find the old target.
  ASSERT_TRUE(WaitFor([form] { return !form->bbCopy->isEnabled(); }));
  form->LeftBrowser()->ShellListView->clearSelection();
  SendKey(list, Qt::Key_F5);
  EXPECT_EQ(FHost.LateCommands.size(), 3);
  EXPECT_EQ(Messages.size(), 1);
}

// Both panes on one folder: the buttons are off, and the keys say why instead of
// starting a job that would copy each file onto itself.
TEST_F(NavigatorWindowTest, CopyAndMoveKeysRefuseTheSameFolderAsTheButtonsDo) {
  // Replaces the target that SetUp() stored, so both panes start on the source folder.
  FHost.Options->SetWideString(QStringLiteral("DefaultPath/DefaultTargetPath"), Src);
  TfmCopyFilesModal* form = Open(false);
  ASSERT_TRUE(WaitFor([form, this] { return form->LeftFolder() == Src && form->RightFolder() == Src; }));
  ASSERT_TRUE(WaitFor([form] { return form->LeftBrowser()->ShellListView->model()->rowCount() == 3; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->bbCopy->isEnabled());
  EXPECT_FALSE(form->bbMove->isEnabled());
  // A file and a folder are selected so that the refusal comes from the equal folders and not from
  // an empty selection.
  Select(form->LeftBrowser(), {QStringLiteral("file.txt"), QStringLiteral("sub")});
  for (int key : {Qt::Key_F5, Qt::Key_F6}) {
    SCOPED_TRACE(key);
    // Emptied for each key, so comparing the whole list proves exactly one message per key.
    Messages.clear();
    SendKey(form->LeftBrowser()->ShellListView, key);
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Source and target are the same folder")});
  }
  EXPECT_TRUE(FHost.LateCommands.isEmpty());
}

// Alt+F1 and Alt+F2 open the left and the right pane's drive menu itself.
TEST_F(NavigatorWindowTest, AltF1AndAltF2OpenTheirPanesDriveMenu) {
  TfmCopyFilesModal* form = Open();
  form->show();
  for (const auto& [key, pane] : {std::pair{Qt::Key_F1, form->LeftBrowser()}, std::pair{Qt::Key_F2, form->RightBrowser()}}) {
    SCOPED_TRACE(key == Qt::Key_F1 ? "Alt+F1" : "Alt+F2");
    // Both keys go to the left pane's list: the key alone decides whose menu opens, not the pane
    // that has the focus.
    SendKey(form->LeftBrowser()->ShellListView, key, Qt::AltModifier);
    QWidget* popup = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; }, 2000));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup, pane->sbSelectDrive->defaultAction()->menu());
    EXPECT_EQ(popup->objectName(), QStringLiteral("DrivesMenu"));
    // The popup must be gone before the next key, or the wait would find this old menu at once and
    // compare it with the other pane's.
    popup->close();
    QCoreApplication::processEvents();
  }
}

// My Computer lists volumes, not files: F5 to F8 there give a plain message and
// neither queue a command nor open a dialog, whatever is selected.
TEST_F(NavigatorWindowTest, FileKeysInMyComputerGiveAPlainMessage) {
  TfmCopyFilesModal* form = Open();
  TFrBrowse* left = form->LeftBrowser();
  left->ShellListView->SelectMyComputer();
  // Waits for the end of filling as well as for a first row, so that selectAll() below covers the
  // whole list.
  ASSERT_TRUE(WaitFor([left] { return left->ShellListView->model()->rowCount() > 0 && !left->ShellListView->Model()->Filling(); }));
  // A dialog opened by mistake would wait for the user: close it and fail.
  bool dialogShown = false;
  // A modal dialog runs its own event loop inside SendKey(), which would then not return. The
  // timer still fires in that loop and can close the dialog.
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&dialogShown] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      dialogShown = true;
      modal->close();
    }
  });
  guard.start(50);
  for (int key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8}) {
    SCOPED_TRACE(key);
    Messages.clear();
    left->ShellListView->selectAll();
    SendKey(left->ShellListView, key);
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Choose files in a folder first")});
  }
  EXPECT_TRUE(FHost.LateCommands.isEmpty());
  EXPECT_FALSE(dialogShown);
}

// Keys typed into the path edit or a name being edited stay there.
TEST_F(NavigatorWindowTest, FileKeysBelongToTheTextBeingTyped) {
  TfmCopyFilesModal* form = Open();
  TFrBrowse* left = form->LeftBrowser();
  form->activateWindow();
  // Qt reports a focus widget only within the active window, so the form is made active before the
  // focus is waited for.
  QApplication::setActiveWindow(form);
  left->EditCurrentFolder->setFocus();
  ASSERT_TRUE(WaitFor([left] { return QApplication::focusWidget() == left->EditCurrentFolder; }));
  left->EditCurrentFolder->setText(QStringLiteral("typed text"));
  left->ShellListView->clearSelection();
  for (int key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8}) SendKey(left->EditCurrentFolder, key);
  // Ctrl+A must select the text in the edit and no row of the list; both sides are checked below.
  SendKey(left->EditCurrentFolder, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(FHost.LateCommands.isEmpty());
  EXPECT_TRUE(Messages.isEmpty());
  EXPECT_EQ(left->GetSelectedItemCount(), 0);
  EXPECT_EQ(left->EditCurrentFolder->selectedText(), QStringLiteral("typed text"));

  // The rename editor: F5 and Ctrl+I go to the text, the list's selection stays.
  left->ShellListView->setFocus();
  Select(left, {QStringLiteral("file.txt")});

  // Select() changes the selection only. The current item is set apart from it, with NoUpdate so
  // that the one selected row stays selected.
  left->ShellListView->selectionModel()->setCurrentIndex(
      left->ShellListView->model()->index(RowOf(left, QStringLiteral("file.txt")), 0), QItemSelectionModel::NoUpdate);
  left->ShellListView->EditSelectedCaption();
  // The next line takes whatever has the focus as the rename editor, so the wait needs a line edit
  // there and not only the editing state.
  ASSERT_TRUE(WaitFor([left] { return left->ShellListView->IsEditingCaption() && qobject_cast<QLineEdit*>(QApplication::focusWidget()); }));
  QWidget* editor = QApplication::focusWidget();
  SendKey(editor, Qt::Key_F5);
  SendKey(editor, Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(FHost.LateCommands.isEmpty());
  EXPECT_TRUE(left->ShellListView->IsEditingCaption());
  EXPECT_EQ(left->GetSelectedItemCount(), 1);

  // In the list itself the keys act.
  left->ShellListView->setFocus();
  left->ShellListView->clearSelection();
  // The rename must be over before Ctrl+A is sent, so that the key reaches the list. It then
  // selects all 3 entries of the source folder.
  ASSERT_TRUE(WaitFor([left] { return !left->ShellListView->IsEditingCaption(); }));
  SendKey(left->ShellListView, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(left->GetSelectedItemCount(), 3);
}

// Plays each drag through the pane's own steps (enter, over, drop) and compares the queued text. A
// single folder goes as a subfolder, while two items or a single file do not. The row under the
// drop picks the target: the folder "inner" takes the items itself, a file or the empty area
// leaves them to the pane's folder.
TEST_F(NavigatorWindowTest, DropsQueueByTheirEffect) {
  TfmCopyFilesModal* form = Open();
  TFrBrowse* right = form->RightBrowser();
  // The pane is handed a pointer to this object, so it is kept outside the loop and outlives every
  // drop.
  QMimeData data;
  struct TCase {
    QStringList Items;
    const char* Row;  // the item under the drop, or none
    Qt::KeyboardModifiers Mods;
    Qt::DropAction Proposed;
    QString Command;  // empty: nothing queued
  };
  const TCase cases[] = {
      {{Src + QStringLiteral("/sub")}, nullptr, Qt::NoModifier, Qt::CopyAction,
       SFNavigatorCopyCommand({Src + QStringLiteral("/sub")}, Dst, false, true)},
      {{Src + QStringLiteral("/sub"), Src + QStringLiteral("/file.txt")}, "inner", Qt::ShiftModifier,
       Qt::MoveAction,
       SFNavigatorCopyCommand({Src + QStringLiteral("/sub"), Src + QStringLiteral("/file.txt")},
                              Dst + QStringLiteral("/inner"), true, false)},
      // On a file: into the pane's folder.
      {{Src + QStringLiteral("/file.txt")}, "old.txt", Qt::NoModifier, Qt::CopyAction,
       SFNavigatorCopyCommand({Src + QStringLiteral("/file.txt")}, Dst, false, false)},
      // Ctrl only shows the place.
      {{Src + QStringLiteral("/file.txt")}, nullptr, Qt::ControlModifier, Qt::CopyAction, QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command.toStdString());
    FHost.LateCommands.clear();
    QList<QUrl> urls;
    for (const QString& item : c.Items) urls << QUrl::fromLocalFile(item);
    data.setUrls(urls);
    right->DragEnterItems(&data);
    // Looked up anew for each case, because the rows are only known once the pane lists its
    // folder.
    const int row = c.Row ? RowOf(right, QLatin1String(c.Row)) : -1;
    emit right->DragOverPane(right->IdentifierForDropOperations(), row);
    right->DropItems(row, c.Mods, Qt::LeftButton, c.Proposed);
    if (c.Command.isEmpty()) {
      // The command is queued some time after the drop, so the check that none arrives has to wait
      // a while; looking at once would prove nothing.
      EXPECT_FALSE(WaitFor([this] { return !FHost.LateCommands.isEmpty(); }, 200));
    } else {
      ASSERT_TRUE(WaitFor([this] { return !FHost.LateCommands.isEmpty(); }));
      EXPECT_EQ(FHost.LateCommands, QStringList{c.Command});
    }
    // Puts the pane back on its folder with both entries listed, so the next case finds its row
    // whatever the last drop left on show.
    right->NavigateTo(Dst);
    WaitFor([right] { return right->ShellListView->model()->rowCount() == 2; });
  }
  // A drag over the left pane makes it the target.
  TFrBrowse* left = form->LeftBrowser();
  // The row is -1 because no item is needed: being dragged over is enough to turn the roles round,
  // and the target caption moves to the left label with them.
  emit left->DragOverPane(left->IdentifierForDropOperations(), -1);
  EXPECT_EQ(form->BrowseTarget(), left);
  EXPECT_EQ(form->BrowseSource(), right);
  EXPECT_EQ(form->LabelTargetCaption(), form->LabelLeftCaption);
}

// The virtual folder has no path that could serve as a target, and with row -1 there is no volume
// under the drop to take its place.
TEST_F(NavigatorWindowTest, ADropOnTheEmptyAreaOfMyComputerGivesThePlainMessage) {
  TfmCopyFilesModal* form = Open();
  TFrBrowse* right = form->RightBrowser();
  right->ShellListView->SelectMyComputer();
  ASSERT_TRUE(WaitFor([right] {
    return right->ShellListView->model()->rowCount() > 0 && !right->ShellListView->Model()->Filling();
  }));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Src + QStringLiteral("/file.txt"))});
  right->DragEnterItems(&data);
  emit right->DragOverPane(right->IdentifierForDropOperations(), -1);
  right->DropItems(-1, Qt::NoModifier, Qt::LeftButton, Qt::CopyAction);
  ASSERT_TRUE(WaitFor([this] { return !Messages.isEmpty(); }));
  EXPECT_EQ(Messages, QStringList{QStringLiteral("Choose a folder as the destination first")});
  EXPECT_TRUE(FHost.LateCommands.isEmpty());
}

// After the swap the left pane is still the source but shows the old target folder, so the target
// folder becomes Src.
TEST_F(NavigatorWindowTest, SplitterSwapsTheFoldersNotTheRoles) {
  TfmCopyFilesModal* form = Open();
  form->SwapFolders();
  ASSERT_TRUE(WaitFor([form, this] { return form->LeftFolder() == Dst && form->RightFolder() == Src; }));
  EXPECT_EQ(form->BrowseSource(), form->LeftBrowser());
  ASSERT_TRUE(WaitFor([form, this] { return form->TargetFolder() == Src; }));
}

// Two navigators are open at once, so the second gets the suffix _1. That name is also part of its
// keys in the store, which is why a later navigator with the same name finds the values again.
TEST_F(NavigatorWindowTest, ClosedNavigatorsLeaveTheirFoldersAndPlaces) {
  TfmCopyFilesModal* first = Open();
  TfmCopyFilesModal* second = Open();
  EXPECT_EQ(first->objectName(), QStringLiteral("fmCopyFilesModal"));
  EXPECT_EQ(second->objectName(), QStringLiteral("fmCopyFilesModal_1"));
  const QString firstID = first->UniqueID();
  EXPECT_EQ(firstID.size(), 32);
  EXPECT_NE(firstID, second->UniqueID());

  // The second navigator ends with the right pane as the source, in the target folder.
  emit second->LeftBrowser()->DragOverPane(1, -1);
  second->RightBrowser()->NavigateTo(Dst + QStringLiteral("/inner"));
  // Both folders must have settled before the close, since they are what gets stored.
  ASSERT_TRUE(WaitFor([second, this] { return second->SourceFolder() == Dst + QStringLiteral("/inner"); }));
  ASSERT_TRUE(WaitFor([second, this] { return second->TargetFolder() == Src; }));
  // close() may already delete the form. The guarded pointer is then null and the delete below
  // does nothing; otherwise it removes the form now.
  QPointer<TfmCopyFilesModal> closing(second);
  second->close();
  delete closing.data();
  // Only the first navigator is still registered.
  EXPECT_TRUE(FHost.CopyActions.size() == 1);
  EXPECT_GE(FHost.Saves, 1);
  const ICommonOptions& store = *FHost.Options;
  // The closing navigator writes its folders twice: under the general keys, for windows without
  // values of their own, and under its own name.
  EXPECT_EQ(store.GetAsWideString(QStringLiteral("DefaultPath/DefaultSourcePath")), Dst + QStringLiteral("/inner"));
  EXPECT_EQ(store.GetAsWideString(QStringLiteral("DefaultPath/DefaultTargetPath")), Src);
  EXPECT_EQ(store.GetAsWideString(QStringLiteral("AutoVisual/fmCopyFilesModal_1/DefaultSourcePath")),
            Dst + QStringLiteral("/inner"));

  // Reopened under the same name: its own folders, roles and identifier.
  TfmCopyFilesModal* again = Open(false);
  EXPECT_EQ(again->objectName(), QStringLiteral("fmCopyFilesModal_1"));
  ASSERT_TRUE(WaitFor([again, this] { return again->RightFolder() == Dst + QStringLiteral("/inner"); }));
  EXPECT_EQ(again->BrowseSource(), again->RightBrowser());
  EXPECT_EQ(again->LeftFolder(), Src);
}

TEST_F(NavigatorWindowTest, ChildOfAWorkArea) {
  QMdiArea area;
  area.resize(1100, 700);
  area.show();
  // Has to be set before Open(), which passes it to the form's constructor.
  FHost.Area = &area;
  TfmCopyFilesModal* form = Open();
  EXPECT_EQ(area.subWindowList().size(), 1);
  // The marks are set on the widget inside the subwindow, not on the subwindow itself.
  EXPECT_EQ(form->widget()->property("SFNavigator").toBool(), true);
  EXPECT_EQ(form->widget()->property("UniqueID").toString(), form->UniqueID());
  // The area is a local object and ends before TearDown() runs, so the form is deleted while its
  // area still exists.
  delete form;
}

// Maximized in a main window with a menu bar, the navigator's caption joins the main
// window's: one "source -> target" text, however often the folders change.
TEST_F(NavigatorWindowTest, TheMainCaptionHoldsOneNavigatorCaption) {
  // Qt itself adds the title of a maximized subwindow to the main window's title, in square
  // brackets. The base title is therefore set before the navigator opens.
  QMainWindow main;
  main.setMenuBar(new QMenuBar(&main));
  main.menuBar()->addMenu(QStringLiteral("File"));
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  main.setWindowTitle(QStringLiteral("Steadfile 0.1"));
  main.resize(1200, 800);
  main.show();
  FHost.Area = area;
  TfmCopyFilesModal* form = Open();
  form->showMaximized();
  for (const QString& folder : {Src + QStringLiteral("/sub"), Src, Src + QStringLiteral("/a b"), Dst + QStringLiteral("/inner")}) {
    form->LeftBrowser()->NavigateTo(folder);
    // The arrow is part of the match because Src is also the beginning of the path of "sub";
    // without it the old caption would pass when the pane goes back to Src.
    ASSERT_TRUE(WaitFor([form, folder] { return form->windowTitle().startsWith(folder + QStringLiteral(" -> ")); }));
    QCoreApplication::processEvents();
  }
  // The right pane never moves, so the final text is the base title followed by the path of
  // "inner", the arrow and the path of Dst in one pair of brackets.
  EXPECT_EQ(main.windowTitle().toStdString(),
            (QStringLiteral("Steadfile 0.1 - [") + form->windowTitle() + QLatin1Char(']')).toStdString());
  // Deleted before the local main window and its area go, as the host only borrows the area.
  delete form;
}

TEST(NavigatorMountWatcher, AMountIsNoticed) {
  SF_REQUIRE_FUSE();
  TSFMountWatcher watcher;
  ASSERT_TRUE(watcher.Watching());
  int changes = 0;
  QObject::connect(&watcher, &TSFMountWatcher::MountsChanged, [&changes] { ++changes; });
  QCoreApplication::processEvents();
  // Changes reported before this point are discarded, so only the mount made next can raise the
  // count.
  changes = 0;
  BadFsMount fs("file a.img 100 seed=1\n");
  // Asks for more than zero and not for exactly one, so several notices for a single mount pass
  // too.
  EXPECT_TRUE(WaitFor([&changes] { return changes > 0; }));
}

}  // namespace
