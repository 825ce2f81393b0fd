// The change notifier, the context menu's verbs and the clipboard forms.
#include "ShellTestSupport.h"

#include "app/shell/folders/ShellFolderRoutines.h"
#include "app/shell/folders/ShellVerbs.h"
#include "app/shell/notify/ShellChangeNotifier.h"
#include "app/shell/listview/ShellListView.h"
#include "app/shell/notify/ShellContextMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Setting a root alone does not start the watch; setting a handler does, and a later root change
// carries the running watch over to the new folder.
TEST(ShellChangeNotifierTest, AHandlerStartsWatchingAndARootChangeMovesTheWatch) {
  TShellTestHome home;
  const QString a = home.Home() + QStringLiteral("/a"), b = home.Home() + QStringLiteral("/b");
  TShellTestHome::MakeFolder(a);
  TShellTestHome::MakeFolder(b);
  TOVShellChangeNotifier notifier;
  // With subtrees off, just the entries directly in the root count, which is where x, y and z are
  // written.
  notifier.SetWatchSubTree(false);
  notifier.SetRoot(a);
  EXPECT_FALSE(notifier.Watching());
  int first = 0, second = 0;
  notifier.SetOnChange([&] { ++first; });
  EXPECT_TRUE(notifier.Watching());
  TShellTestHome::WriteFile(a + QStringLiteral("/x"));
  // The wait asks for at least one call, not exactly one, because a single file write may be
  // reported several times.
  ASSERT_TRUE(WaitFor([&] { return first > 0; }));

  notifier.SetOnChange([&] { ++second; });
  notifier.SetRoot(b);
  // A snapshot is compared instead of a fixed number, since writing x may have raised the first
  // counter more than once. If it stays equal after the later writes, the replaced handler was not
  // called again.
  const int before = first;
  TShellTestHome::WriteFile(a + QStringLiteral("/y"));
  TShellTestHome::WriteFile(b + QStringLiteral("/z"));
  ASSERT_TRUE(WaitFor([&] { return second > 0; }));
  EXPECT_EQ(first, before);
}

// The first notifier leaves the subtree setting alone, so a file two levels below the root shows
// that following subfolders is the default.
TEST(ShellChangeNotifierTest, SubTreesAreFollowedAndUnwatchableFoldersStaySilent) {
  TShellTestHome home;
  const QString top = home.Home() + QStringLiteral("/top");
  TShellTestHome::MakeFolder(top + QStringLiteral("/deep/er"));
  TOVShellChangeNotifier notifier;
  notifier.SetRoot(top);
  int changes = 0;
  notifier.SetOnChange([&] { ++changes; });
  TShellTestHome::WriteFile(top + QStringLiteral("/deep/er/file"));
  EXPECT_TRUE(WaitFor([&] { return changes > 0; }));

  TOVShellChangeNotifier silent;
  silent.SetRoot(QStringLiteral("shell:computer"));
  // An empty lambda still counts as a handler, so Watching() being false below is due to the root
  // and not to a missing handler.
  silent.SetOnChange([] {});
  EXPECT_FALSE(silent.Watching());
  silent.SetRoot(home.Home() + QStringLiteral("/missing"));
  EXPECT_FALSE(silent.Watching());
}

// Stands in as the menu's owner: a widget, because an owner is passed as one, that also hears
// verbs through IShellCommandVerb. Both callbacks append to one list, so the order between them
// can be checked too.
class TVerbRecorder : public QWidget, public IShellCommandVerb {
 public:
  void ExecuteCommand(const TShellFolderPtr&, const QString& verb, bool& handled) override {
    Calls.append(QStringLiteral("execute ") + verb);
    // Written on each call, true or false. False leaves the verb to the built-in action, as delete
    // shows below.
    handled = verb == HandledVerb;
  }
  void CommandCompleted(const TShellFolderPtr&, const QString& verb, bool succeeded) override {
    Calls.append(QStringLiteral("completed ") + verb + (succeeded ? " ok" : " failed"));
  }
  QString HandledVerb;
  QStringList Calls;
};

TEST(ShellContextMenuTest, TheOwnerHearsEveryVerbAndMayTakeItOver) {
  TShellTestHome home;
  const QString file = home.Home() + QStringLiteral("/file.txt");
  TShellTestHome::WriteFile(file);
  const TShellFolderPtr folder = CreateFolderFromPath(file);
  TVerbRecorder owner;
  owner.HandledVerb = QStringLiteral("rename");
  EXPECT_TRUE(RunContextMenuVerb(&owner, folder, QStringLiteral("rename")));
  // The owner claimed rename, so the built-in action did not run and the file keeps its name, yet
  // the verb still counts as succeeded.
  EXPECT_EQ(TShellTestHome::Exists(file), true);
  // A verb the desktop cannot run completes as failed.
  EXPECT_FALSE(RunContextMenuVerb(&owner, folder, QStringLiteral("open")));
  EXPECT_TRUE(RunContextMenuVerb(&owner, folder, QStringLiteral("delete")));
  EXPECT_FALSE(TShellTestHome::Exists(file));
  // Each verb is announced before it runs and reported after it, including the one the owner took
  // over and the one that failed.
  EXPECT_EQ(owner.Calls, (QStringList{"execute rename", "completed rename ok", "execute open", "completed open failed",
                                      "execute delete", "completed delete ok"}));
}

TEST(ShellContextMenuTest, MenuVerbsFollowWhatTheItemAllows) {
  TShellTestHome home;
  TShellTestHome::WriteFile(home.Home() + QStringLiteral("/f"));
  // Compares the verb stored in each action, not its visible text. A disabled entry gets a
  // trailing minus, so a greyed paste would read "paste-" and the lists below also prove that
  // their entries are enabled.
  auto verbsOf = [](const TShellFolderPtr& folder) {
    QMenu menu;
    BuildShellContextMenu(menu, folder);
    QStringList verbs;
    for (QAction* a : menu.actions())
      if (!a->isSeparator()) verbs.append(a->data().toString() + (a->isEnabled() ? "" : "-"));
    return verbs;
  };
  EXPECT_EQ(verbsOf(CreateFolderFromPath(home.Home() + QStringLiteral("/f"))),
            (QStringList{"open", "openwith", "cut", "copy", "rename", "delete", "showinfolder", "properties"}));
  // Paste is expected once a handler is installed and the clipboard holds files. The handler
  // itself is not run here, as the menu is only built.
  SetShellPasteHandler([](const QStringList&, const QString&, bool) { return true; });
  QApplication::clipboard()->setMimeData(ShellClipboard::MimeDataFor({home.Home() + QStringLiteral("/f")}, false));
  EXPECT_EQ(verbsOf(CreateFolderFromPath(home.Home())),
            (QStringList{"open", "cut", "copy", "paste", "rename", "delete", "showinfolder", "properties"}));
  // The handler is shared by the whole process, so it is removed before later tests build menus.
  SetShellPasteHandler(nullptr);
  EXPECT_EQ(verbsOf(CreateRootFromPIDL(ShellNamespace()->SpecialFolder(0x11), true)), QStringList{"open"});
}

// In a list, Paste follows Cut and Copy for any item and pastes into the list's own
// folder; Cut, Copy and Move to Trash take every selected item.
TEST(ShellContextMenuTest, AListsMenuActsOnItsSelectionAndPastesIntoItsFolder) {
  TShellTestHome home;
  const QString folder = home.Home() + QStringLiteral("/list");
  TShellTestHome::MakeFolder(folder);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) TShellTestHome::WriteFile(folder + QLatin1Char('/') + QLatin1String(name));
  TShellTestHome::WriteFile(home.Home() + QStringLiteral("/outside.txt"));
  TOVShellListView view;
  // Without background filling the rows are there as soon as SelectFolder returns, so the count
  // can be read at once.
  view.SetBackgroundFill(false);
  view.SelectFolder(folder);
  ASSERT_EQ(view.Model()->Count(), 3);
  auto rowOf = [&view](const char* name) { return view.Model()->IndexOfCaption(QLatin1String(name)); };
  // Select without Clear adds each row to the selection; b.txt lies between the two and stays out.
  for (const char* name : {"a.txt", "c.txt"})
    view.selectionModel()->select(view.Model()->index(rowOf(name), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The verbs below are given just this one item, so c.txt being copied and deleted as well shows
  // that they work on the view's selection.
  const TShellFolderPtr clicked = view.Model()->GetFolder(rowOf("a.txt"));

  QStringList pasted;
  QString pastedInto;
  // Records the request instead of copying files. It refers to locals of this test, so it is
  // removed once the paste has been checked.
  SetShellPasteHandler([&](const QStringList& sources, const QString& target, bool) {
    pasted = sources;
    pastedInto = target;
    return true;
  });
  ASSERT_TRUE(RunContextMenuVerb(&view, clicked, QStringLiteral("copy")));
  // Starts as true so that the false expected below must have been written by PathsOf.
  bool cut = true;
  EXPECT_EQ(ShellClipboard::PathsOf(QApplication::clipboard()->mimeData(), cut),
            (QStringList{folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/c.txt")}));
  EXPECT_FALSE(cut);

  // Paste is offered on a file row and goes into the folder shown.
  QApplication::clipboard()->setMimeData(ShellClipboard::MimeDataFor({home.Home() + QStringLiteral("/outside.txt")}, false));
  QMenu menu;
  // The third argument names the folder to paste into; without it, a file's menu in the test above
  // has no paste entry.
  BuildShellContextMenu(menu, clicked, view.RootFolder());
  QStringList verbs;
  for (QAction* a : menu.actions())
    if (!a->isSeparator() && a->isEnabled()) verbs.append(a->data().toString());
  // A missing paste gives -1 while the right side is at least 0, so this fails for an absent entry
  // as well as a misplaced one.
  EXPECT_EQ(verbs.indexOf(QStringLiteral("paste")), verbs.indexOf(QStringLiteral("copy")) + 1);
  ASSERT_TRUE(RunContextMenuVerb(&view, clicked, QStringLiteral("paste")));
  EXPECT_EQ(pasted, QStringList{home.Home() + QStringLiteral("/outside.txt")});
  EXPECT_EQ(pastedInto, folder);
  SetShellPasteHandler(nullptr);

  // Move to Trash: both selected items, the third stays.
  ASSERT_TRUE(RunContextMenuVerb(&view, view.Model()->GetFolder(rowOf("a.txt")), QStringLiteral("delete")));
  EXPECT_FALSE(TShellTestHome::Exists(folder + QStringLiteral("/a.txt")));
  EXPECT_FALSE(TShellTestHome::Exists(folder + QStringLiteral("/c.txt")));
  EXPECT_TRUE(TShellTestHome::Exists(folder + QStringLiteral("/b.txt")));
}

TEST(ShellClipboardTest, CutAndPasteCarryNamesThatAreNotUtf8) {
  TShellTestHome home;
  // The lone surrogate 0xDCFE is how a decoded name carries the raw byte 0xFE, which is not valid
  // in UTF-8. The space and the percent sign test the escaping.
  const QString odd = home.Home() + QStringLiteral("/bad") + QChar(0xDCFE) + QStringLiteral(" name%");
  TShellTestHome::WriteFile(odd);
  const QString target = home.Home() + QStringLiteral("/into");
  TShellTestHome::MakeFolder(target);
  QStringList pasted;
  QString pastedInto;
  bool moved = false;
  SetShellPasteHandler([&](const QStringList& sources, const QString& folder, bool move) {
    pasted = sources;
    pastedInto = folder;
    moved = move;
    return true;
  });
  ASSERT_TRUE(RunShellVerb(CreateFolderFromPath(odd), QStringLiteral("cut")));
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // The first line is the operation, then one URI per line. The name is escaped from its bytes:
  // 0xFE becomes %FE, the space %20 and the percent sign %25, while slashes are kept.
  EXPECT_EQ(data->data("x-special/gnome-copied-files"), QByteArray("cut\nfile://") +
                                                           PathCodec::Encode(home.Home()).toPercentEncoding("/") +
                                                           "/bad%FE%20name%25");
  ASSERT_TRUE(RunShellVerb(CreateFolderFromPath(target), QStringLiteral("paste")));
  // The path must survive escaping and decoding unchanged, surrogate included, or the paste would
  // look for another file.
  EXPECT_EQ(pasted, QStringList{odd});
  EXPECT_EQ(pastedInto, target);
  EXPECT_TRUE(moved);
  SetShellPasteHandler(nullptr);

  // Foreign data is not taken for files.
  QMimeData foreign;
  foreign.setData("text/uri-list", "http://example.com/x\r\n");
  bool cut = true;
  EXPECT_TRUE(ShellClipboard::PathsOf(&foreign, cut).isEmpty());
  QMimeData plain;
  // A plain URI list names no operation, so it is read as a copy. The line starting with # is
  // skipped, and %20 turns back into a space.
  plain.setData("text/uri-list", "file:///tmp/a%20b\r\n# comment\r\n");
  EXPECT_EQ(ShellClipboard::PathsOf(&plain, cut), QStringList{"/tmp/a b"});
  EXPECT_FALSE(cut);
}

TEST(ShellContextMenuTest, OpenWithTakesOnlyProgramsAndPassesTheFileAsOneArgument) {
  TShellTestHome home;
  // The space and the semicolon would split the name if it went through a shell command line.
  const QString file = home.Home() + QStringLiteral("/a b;c.txt");
  TShellTestHome::WriteFile(file);
  const QString script = home.Home() + QStringLiteral("/opener");
  // Writes the argument count and the first argument to a temporary file, then renames it, so the
  // wait below cannot find a half-written result.
  TShellTestHome::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.out.tmp\"\nmv \"$0.out.tmp\" \"$0.out\"\n");
  ::chmod(PathCodec::Encode(script).constData(), 0755);
  EXPECT_FALSE(OpenWithProgram(QStringLiteral("relative/prog"), file));
  EXPECT_FALSE(OpenWithProgram(home.Home() + QStringLiteral("/a b;c.txt"), file));  // not executable
  // Takes the place of asking the user for a program and returns the script.
  SetOpenWithChooser([&](QWidget*, const QString&) { return script; });
  QWidget owner;
  ASSERT_TRUE(RunContextMenuVerb(&owner, CreateFolderFromPath(file), QStringLiteral("openwith")));
  SetOpenWithChooser(nullptr);
  // The program runs as a process of its own, so its output may appear after the verb has
  // returned.
  ASSERT_TRUE(WaitFor([&] { return TShellTestHome::Exists(script + QStringLiteral(".out")); }));
  QFile out(script + QStringLiteral(".out"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  // A count of 1 proves the name arrived whole; split at its space it would give at least 2.
  EXPECT_EQ(out.readAll(), "1\n" + PathCodec::Encode(file) + "\n");
}

}  // namespace
