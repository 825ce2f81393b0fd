// Root names and paths, ancestors of an ID, ID comparison, folder probes, and moving
// to the trash.
#include "ShellTestSupport.h"

#include "app/shell/folders/ShellFolderRoutines.h"
#include "app/shell/folders/TrashMove.h"

#include "foundation/platform/VolumeInfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(ShellFolderRoutinesTest, RootNamesResolveInAnyCaseAndBadRootsKeepTheOldText) {
  TShellTestHome home;
  TShellFolderPtr folder;
  TRoot root = QStringLiteral("RFMYCOMPUTER");
  // The second argument is the text to go back to when the root is refused. Here the root is good,
  // and its upper-case spelling must not matter.
  TShellFolderPtr computer = ResolveRootFolder(folder, QStringLiteral("rfDesktop"), root, true);
  ASSERT_TRUE(computer);
  EXPECT_EQ(computer->PathName(), QStringLiteral("shell:computer"));

  struct Case {
    QString Root;
  } refused[] = {{QString()}, {QStringLiteral("relative/path")}, {home.Root() + QStringLiteral("/missing")},
                 {QStringLiteral("rfPrinters")}};
  for (const Case& c : refused) {
    // Both variables are passed for the call to change, so each case gets a fresh pair and no case
    // sees what the one before left behind.
    TRoot text = c.Root;
    TShellFolderPtr kept = computer;
    try {
      ResolveRootFolder(kept, QStringLiteral("rfMyComputer"), text, true);
      // Reached only when nothing was thrown, which means that a bad root was accepted.
      ADD_FAILURE() << c.Root.toStdString();
    } catch (const EInvalidPath& e) {
      // The message names the refused root. It is compared with c.Root because text has been put
      // back to the old value by the time the exception arrives.
      EXPECT_EQ(e.Message(), QStringLiteral("Error setting path: \"%1\"").arg(c.Root));
    }
    EXPECT_EQ(text, QStringLiteral("rfMyComputer"));
    // A failed change must leave the caller's folder pointer as it was, so this compares the
    // pointers themselves.
    EXPECT_EQ(kept, computer);
  }

  // A Linux name ending in ':' is taken as written.
  const QString colon = home.Root() + QStringLiteral("/C:");
  TShellTestHome::MakeFolder(colon);
  TRoot text = colon;
  // The old text is empty here, so falling back to it would show at once in the check of text
  // below.
  EXPECT_EQ(ResolveRootFolder(folder, QString(), text, true)->PathName(), colon);
  EXPECT_EQ(text, colon);
}

TEST(ShellFolderRoutinesTest, SplitGivesTheDesktopAndEveryAncestor) {
  TShellTestHome home;
  const QString deep = home.Home() + QStringLiteral("/a/b");
  TShellTestHome::MakeFolder(deep);
  const TItemIDList id = ShellNamespace()->Parse(deep);
  const QList<TItemIDList> ancestors = SplitPIDLToList(id);
  // An ID of n items has n ancestors, the desktop included. Three items give the prefixes of 0, 1
  // and 2 items; the ID itself is not in the list.
  ASSERT_EQ(ancestors.size(), GetPidlItemCount(id));
  EXPECT_EQ(GetPidlItemCount(ancestors.first()), 0);
  EXPECT_EQ(ancestors.last().Bytes(), GetParentPIDL(id).Bytes());
  // The desktop's own ID has no items and so no ancestor, not even itself.
  EXPECT_TRUE(SplitPIDLToList(ShellIDListOf({})).isEmpty());

  // The same folder reached by a detour through its parent. Parse has to settle the ".." for the
  // two IDs to be equal.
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
  EXPECT_TRUE(FolderHasAnyItem(files, ObjectFlags(otFolders | otNonFolders)));
  // The folder holds one plain file, so the answer depends on the kinds asked for: true with
  // otNonFolders, false for folders alone.
  EXPECT_FALSE(FolderHasAnyItem(files, ObjectFlags(otFolders)));
  EXPECT_FALSE(FolderHasAnyItem(nullptr, ObjectFlags(otFolders)));
  // A missing path gives a null folder rather than an exception, unlike ResolveRootFolder above.
  EXPECT_FALSE(CreateFolderFromPath(home.Home() + QStringLiteral("/nothing")));
  EXPECT_EQ(RootFolderByName(QStringLiteral("rftemplates")), rfTemplates);
  // -1 means that the text is not a root name. The line above shows that known names match in any
  // case.
  EXPECT_EQ(RootFolderByName(QStringLiteral("C:\\")), -1);
}

TEST(TrashMoveTest, MovesIntoTheHomeTrashWithAnInfoFileAndNeverReplaces) {
  TShellTestHome home;
  const QString name = QStringLiteral("doc") + QChar(0xDCFF) + QStringLiteral(".txt");
  const QString path = home.Home() + u'/' + name;
  // The same path is trashed twice. The second round meets a taken name in the trash and must
  // store its file under another one.
  for (int round = 1; round <= 2; ++round) {
    TShellTestHome::WriteFile(path, QByteArray::number(round));
    ASSERT_TRUE(TrashMove::MoveToTrash(path, home.DataHome(), ::getuid()));
    EXPECT_FALSE(TShellTestHome::Exists(path));
  }
  const QString trash = home.DataHome() + QStringLiteral("/Trash");
  EXPECT_TRUE(TShellTestHome::Exists(trash + QStringLiteral("/files/") + name));
  // The number goes behind the whole name, extension included: the second "x.txt" would become
  // "x.txt.2".
  EXPECT_TRUE(TShellTestHome::Exists(trash + QStringLiteral("/files/") + name + QStringLiteral(".2")));
  // The trash lists the entry with its original path, undamaged.
  QList<TTrashFolder> trashes;
  QList<QString> tops;
  // Fills two lists that belong together by index: the trash at position i goes with the top
  // folder at position i.
  ShellNamespace()->Trashes(trashes, tops);
  const QList<TTrashEntry> entries = ShellTrash::Entries(trashes.first(), 0, tops.first());
  ASSERT_EQ(entries.size(), 2);
  // The stored name may carry a ".2", but the original path comes from the info file. The lone
  // surrogate in the name has to survive being written there and read back.
  EXPECT_EQ(entries[0].OriginalPath, path);

  // Cleared first, so that the ENOENT below can only have been set by the call under test.
  errno = 0;
  EXPECT_FALSE(TrashMove::MoveToTrash(home.Home() + QStringLiteral("/missing"), home.DataHome(), ::getuid()));
  EXPECT_EQ(errno, ENOENT);
}

// Another volume (a tmpfs beside the test home) whose trash follows the freedesktop
// rules: the administrator's sticky .Trash first, paths relative to the volume.
TEST(TrashMoveTest, AnotherVolumeUsesTheAdministratorsTrashAndRelativePaths) {
  TShellTestHome home;
  QTemporaryDir volume(QStringLiteral("/dev/shm/sf-volume-XXXXXX"));
  struct stat homeStat {}, volumeStat {};
  ASSERT_TRUE(volume.isValid());
  ASSERT_EQ(::stat(PathCodec::Encode(home.DataHome()).constData(), &homeStat), 0);
  ASSERT_EQ(::stat(PathCodec::Encode(volume.path()).constData(), &volumeStat), 0);
  // Without a second device the move would go to the home trash and none of the volume rules would
  // be reached.
  if (homeStat.st_dev == volumeStat.st_dev) GTEST_SKIP() << "no second volume";
  // Named from the test home: mounts below /dev are no volumes of the user's.
  const QString top = home.Root() + QStringLiteral("/volume");
  ASSERT_EQ(::symlink(PathCodec::Encode(volume.path()).constData(), PathCodec::Encode(top).constData()), 0);
  const QString table = home.Root() + QStringLiteral("/mountinfo");
  // Two lines in the form of Linux's mountinfo: the root file system, and a second one mounted at
  // top. The fifth field is the mount point, which makes the code take the linked folder for a
  // volume.
  TShellTestHome::WriteFile(table, "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:99 / " + PathCodec::Encode(top) +
                                       " rw - ext4 /dev/sdb1 rw\n");
  SetMountTablePath(table);
  const QString uid = QString::number(::getuid());
  // Gives an empty array when the file cannot be opened, so a missing info file fails the check on
  // its content.
  auto info = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };

  // No administrator's trash: the volume's own, with the path below the volume.
  TShellTestHome::MakeFolder(top + QStringLiteral("/sub dir"));
  TShellTestHome::WriteFile(top + QStringLiteral("/sub dir/a.txt"));
  ASSERT_TRUE(TrashMove::MoveToTrash(top + QStringLiteral("/sub dir/a.txt"), home.DataHome(), ::getuid()));
  EXPECT_TRUE(TShellTestHome::Exists(top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/a.txt")));
  // The path is relative to the volume and percent-encoded, with the slash kept: "sub dir/a.txt"
  // is written as "sub%20dir/a.txt".
  EXPECT_TRUE(info(top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/info/a.txt.trashinfo"))
                  .contains("\nPath=sub%20dir/a.txt\n"));

  // A .Trash that is a link is not the administrator's.
  TShellTestHome::MakeFolder(top + QStringLiteral("/elsewhere"));
  ::chmod(PathCodec::Encode(top + QStringLiteral("/elsewhere")).constData(), 01777);
  // The target has the sticky mode of a proper shared trash, so being a link is all that rules it
  // out. A relative target is resolved from the folder that holds the link.
  ASSERT_EQ(::symlink("elsewhere", PathCodec::Encode(top + QStringLiteral("/.Trash")).constData()), 0);
  TShellTestHome::WriteFile(top + QStringLiteral("/b.txt"));
  ASSERT_TRUE(TrashMove::MoveToTrash(top + QStringLiteral("/b.txt"), home.DataHome(), ::getuid()));
  EXPECT_TRUE(TShellTestHome::Exists(top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/b.txt")));

  // A sticky .Trash: the user's folder inside it, made when missing.
  ASSERT_EQ(::unlink(PathCodec::Encode(top + QStringLiteral("/.Trash")).constData()), 0);
  // The link had to go first, or this path would still lead to the folder behind it. The chmod
  // that follows gives the sticky bit without which this .Trash would not count.
  TShellTestHome::MakeFolder(top + QStringLiteral("/.Trash"));
  ::chmod(PathCodec::Encode(top + QStringLiteral("/.Trash")).constData(), 01777);
  TShellTestHome::WriteFile(top + QStringLiteral("/c.txt"));
  ASSERT_TRUE(TrashMove::MoveToTrash(top + QStringLiteral("/c.txt"), home.DataHome(), ::getuid()));
  // The test does not make this folder; MoveToTrash has to create it inside the shared one.
  const QString admin = top + QStringLiteral("/.Trash/") + uid;
  EXPECT_TRUE(TShellTestHome::Exists(admin + QStringLiteral("/files/c.txt")));
  EXPECT_TRUE(info(admin + QStringLiteral("/info/c.txt.trashinfo")).contains("\nPath=c.txt\n"));

  // Read back: relative paths from the volume, and in the home trash from its folder.
  TShellTestHome::MakeFolder(home.DataHome() + QStringLiteral("/Trash/files"));
  TShellTestHome::MakeFolder(home.DataHome() + QStringLiteral("/Trash/info"));
  TShellTestHome::WriteFile(home.DataHome() + QStringLiteral("/Trash/files/r.txt"));
  // Written by hand with a relative path. For the home trash it is read from the folder that holds
  // Trash, so "notes/r.txt" becomes DataHome/notes/r.txt.
  TShellTestHome::WriteFile(home.DataHome() + QStringLiteral("/Trash/info/r.txt.trashinfo"),
                            "[Trash Info]\nPath=notes/r.txt\nDeletionDate=2026-12-14T21:07:30\n");
  // The trash folders were changed on disk without the namespace being told, so it is made to read
  // again before it lists them.
  ShellNamespace()->Reload();
  QList<TTrashFolder> trashes;
  QList<QString> tops;
  ShellNamespace()->Trashes(trashes, tops);
  QStringList originals;
  for (int t = 0; t < trashes.size(); ++t)
    for (const TTrashEntry& entry : ShellTrash::Entries(trashes[t], t, tops.value(t))) originals << entry.OriginalPath;
  originals.sort();
  // The volume now has two trashes in use: a.txt and b.txt went to .Trash-uid, c.txt to
  // .Trash/uid. All three are expected, so both have to be read. Both lists are sorted because the
  // order of the trashes is not under test.
  QStringList expected{home.DataHome() + QStringLiteral("/notes/r.txt"), top + QStringLiteral("/b.txt"),
                       top + QStringLiteral("/c.txt"), top + QStringLiteral("/sub dir/a.txt")};
  expected.sort();
  EXPECT_EQ(originals, expected);
  // The setting outlasts this test, so it is put back; otherwise later tests would go on reading
  // the made-up table.
  SetMountTablePath(QString());
}

}  // namespace
