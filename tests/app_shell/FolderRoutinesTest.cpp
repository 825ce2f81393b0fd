// Root names and paths, ancestors of an ID, ID comparison, folder probes, and moving
// to the trash.
#include "ShellTestSupport.h"

#include "app/shell/folders/ShellFolderRoutines.h"
#include "app/shell/folders/TrashMove.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellFolderRoutinesTest, RootNamesResolveInAnyCaseAndBadRootsKeepTheOldText) {
  TShellTestHome home;
  TShellFolderPtr folder;
  TRoot root = QStringLiteral("RFMYCOMPUTER");
  // The name matches despite its capitals, and the result is the computer folder, not the
  // rfDesktop given as the old text.
  TShellFolderPtr computer = ResolveRootFolder(folder, QStringLiteral("rfDesktop"), root, true);
  ASSERT_TRUE(computer);
  EXPECT_EQ(computer->PathName(), QStringLiteral("shell:computer"));

  struct Case {
    QString Root;
  } refused[] = {{QString()}, {QStringLiteral("relative/path")}, {home.Root() + QStringLiteral("/missing")},
                 {QStringLiteral("rfPrinters")}};
  // Every refusal starts from a valid folder and must leave it in place, while the text passed by
  // reference falls back to the old root.
  for (const Case& c : refused) {
    TRoot text = c.Root;
    TShellFolderPtr kept = computer;
    try {
      ResolveRootFolder(kept, QStringLiteral("rfMyComputer"), text, true);
      // Reached only when no exception was thrown, which means a bad root was accepted.
      ADD_FAILURE() << c.Root.toStdString();
    } catch (const EInvalidPath& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Error setting path: \"%1\"").arg(c.Root));
    }
    EXPECT_EQ(text, QStringLiteral("rfMyComputer"));
    EXPECT_EQ(kept, computer);
  }

  // A Linux name ending in ':' is taken as written.
  const QString colon = home.Root() + QStringLiteral("/C:");
  // The folder really exists under this name, so the colon must not be read as a drive.
  TShellTestHome::MakeFolder(colon);
  TRoot text = colon;
  EXPECT_EQ(ResolveRootFolder(folder, QString(), text, true)->PathName(), colon);
  EXPECT_EQ(text, colon);
}

TEST(ShellFolderRoutinesTest, SplitGivesTheDesktopAndEveryAncestor) {
  TShellTestHome home;
  const QString deep = home.Home() + QStringLiteral("/a/b");
  TShellTestHome::MakeFolder(deep);
  const TItemIDList id = ShellNamespace()->Parse(deep);
  const QList<TItemIDList> ancestors = SplitPIDLToList(id);
  // An ID of n items has n ancestors, with 0 to n-1 items: one of three items gives lists of 0, 1
  // and 2. The first is the desktop and the last the direct parent.
  ASSERT_EQ(ancestors.size(), GetPidlItemCount(id));
  EXPECT_EQ(GetPidlItemCount(ancestors.first()), 0);
  EXPECT_EQ(ancestors.last().Bytes(), GetParentPIDL(id).Bytes());
  // The empty ID is the desktop itself, which has nothing above it.
  EXPECT_TRUE(SplitPIDLToList(ShellIDListOf({})).isEmpty());

  // The detour through ".." parses to the same ID, so the comparison holds for two separately made
  // IDs.
  EXPECT_TRUE(PIDLsEqual(id, ShellNamespace()->Parse(deep + QStringLiteral("/../b"))));
  EXPECT_FALSE(PIDLsEqual(id, ancestors.last()));
  EXPECT_FALSE(PIDLsEqual(id, TItemIDList()));
}

TEST(ShellFolderRoutinesTest, FolderHasAnyItemAndCreateFolderFromPath) {
  TShellTestHome home;
  TShellTestHome::MakeFolder(home.Home() + QStringLiteral("/empty"));
  TShellTestHome::MakeFolder(home.Home() + QStringLiteral("/files"));
  TShellTestHome::WriteFile(home.Home() + QStringLiteral("/files/one"));
  const TShellFolderPtr empty = CreateFolderFromPath(home.Home() + QStringLiteral("/empty"));
  const TShellFolderPtr files = CreateFolderFromPath(home.Home() + QStringLiteral("/files"));
  ASSERT_TRUE(empty && files);
  EXPECT_FALSE(FolderHasAnyItem(empty, ObjectFlags(otFolders | otNonFolders)));
  // The one file counts when both kinds are asked for, but not when only folders are, as the next
  // check shows.
  EXPECT_TRUE(FolderHasAnyItem(files, ObjectFlags(otFolders | otNonFolders)));
  EXPECT_FALSE(FolderHasAnyItem(files, ObjectFlags(otFolders)));
  // A null folder counts as having no items.
  EXPECT_FALSE(FolderHasAnyItem(nullptr, ObjectFlags(otFolders)));
  EXPECT_FALSE(CreateFolderFromPath(home.Home() + QStringLiteral("/nothing")));
  EXPECT_EQ(RootFolderByName(QStringLiteral("rftemplates")), rfTemplates);
  // Text that is no root name gives -1, so a caller can tell it from a path.
  EXPECT_EQ(RootFolderByName(QStringLiteral("C:\\")), -1);
}

TEST(TrashMoveTest, MovesIntoTheHomeTrashWithAnInfoFileAndNeverReplaces) {
  TShellTestHome home;
  // A lone low surrogate is not valid Unicode, so the name survives only if no step puts it
  // through a plain UTF-8 conversion.
  const QString name = QStringLiteral("doc") + QChar(0xDCFF) + QStringLiteral(".txt");
  const QString path = home.Home() + u'/' + name;
  // The same path is trashed twice. The second file finds its name taken and gets the suffix ".2",
  // leaving the first in place.
  for (int round = 1; round <= 2; ++round) {
    TShellTestHome::WriteFile(path, QByteArray::number(round));
    ASSERT_TRUE(TrashMove::MoveToTrash(path, home.DataHome(), ::getuid()));
    EXPECT_FALSE(TShellTestHome::Exists(path));
  }
  const QString trash = home.DataHome() + QStringLiteral("/Trash");
  EXPECT_TRUE(TShellTestHome::Exists(trash + QStringLiteral("/files/") + name));
  EXPECT_TRUE(TShellTestHome::Exists(trash + QStringLiteral("/files/") + name + QStringLiteral(".2")));
  // The trash lists the entry with its original path, undamaged.
  QList<TTrashFolder> trashes;
  QList<QString> tops;
  ShellNamespace()->Trashes(trashes, tops);
  const QList<TTrashEntry> entries = ShellTrash::Entries(trashes.first(), 0, tops.first());
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].OriginalPath, path);

  // Cleared first, so that the ENOENT checked below must come from this call.
  errno = 0;
  EXPECT_FALSE(TrashMove::MoveToTrash(home.Home() + QStringLiteral("/missing"), home.DataHome(), ::getuid()));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
