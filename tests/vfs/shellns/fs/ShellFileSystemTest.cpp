// The shell-namespace file system: what it claims, the item kind rule, lookups,
// folder paths, columns and construction on a bare system.
#include <gtest/gtest.h>

#include "vfs/shellns/ShellFixture.h"
#include "vfs/shellns/fs/ShellFileSystem.h"

#include "foundation/platform/VolumeInfo.h"

namespace {

// Checks the shell file system from the names it claims to the items it hands out. Most tests
// create one over the fixture's namespace, look items up by name or list a container, and then
// cast the result to see which class came back: a local folder or file, or a shell item.
// SetPreferShellNameSpace tips that choice towards shell items. The last test uses the program's
// own file system manager instead, to see that local and shell names reach the same object.
TEST(ShellFileSystemTest, ClaimsLocalAndShellNamesAndAProtocolOfItsOwn) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  // The second file system has its own prefix and starts at a special folder picked by number;
  // 0x05 leads to home/Documents, as checked below.
  const auto docs = TPhysicalShellFileSystem::Create(QStringLiteral("docs://"), u'/', 0x05, f.Namespace());
  struct Case {
    const char* name;
    bool desktop;
    bool ownProtocol;
  };
  // Prefixes match whatever their case. The file system with its own protocol leaves local and
  // shell names alone, and drive paths, relative names and the empty name belong to neither.
  for (const Case& c : {Case{"file:///tmp", true, false}, Case{"FILE:///tmp", true, false},
                        Case{"/home/u", true, false}, Case{"shell:computer", true, false},
                        Case{"Shell:Trash/0:x", true, false}, Case{"docs://a", false, true},
                        Case{"DOCS://a", false, true}, Case{"C:\\x", false, false}, Case{"C:", false, false},
                        Case{"ftp://host/", false, false}, Case{"relative", false, false}, Case{"", false, false}}) {
    EXPECT_EQ(fs->IsMyPrefix(QString::fromUtf8(c.name)), c.desktop) << c.name;
    EXPECT_EQ(docs->IsMyPrefix(QString::fromUtf8(c.name)), c.ownProtocol) << c.name;
  }
  EXPECT_EQ(fs->GetShortName(), QStringLiteral("Desktop"));
  EXPECT_EQ(fs->GetFullName(), QStringLiteral("Desktop"));
  EXPECT_EQ(fs->GetDescription(), QStringLiteral("Windows Shell namespace"));
  EXPECT_EQ(docs->GetCurrentShellFolder()->PathName(), f.Path("home/Documents"));
  // Nothing in the fixture answers to 0x15, so Create throws instead of returning a file system
  // without a root.
  EXPECT_THROW(TPhysicalShellFileSystem::Create(QStringLiteral("x://"), u'/', 0x15, f.Namespace()), EInvalidPath);
}

TEST(ShellFileSystemTest, TheDesktopListsVirtualContainersAndLocalFolders) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  // The same file system is switched between the two settings: names and order must stay equal
  // while the class of the items changes.
  for (const bool prefer : {false, true}) {
    SCOPED_TRACE(prefer);
    fs->SetPreferShellNameSpace(prefer);
    TUTF8NamedInterfaceList list;
    const auto progress = std::make_shared<TRecordingProgress>();
    fs->FillItemsByMask(QString(), QString(), false, list, progress, true);
    // Of the XDG folders only Documents and Pictures show up. The fixture's other lines name a
    // missing folder, home itself and a shell command, and none of them may add an entry.
    EXPECT_EQ(Names(list), (QStringList{"Home", "Documents", "Pictures", "Computer", "Network", "Trash"}));
    EXPECT_EQ(progress->Texts, Names(list));
    for (const auto& [name, item] : Entries(list)) {
      SCOPED_TRACE(name.toStdString());
      const bool real = name == u"Home" || name == u"Documents" || name == u"Pictures";
      if (!prefer && real) {
        EXPECT_TRUE(std::dynamic_pointer_cast<TWindowsFolder>(item));
      } else if (prefer) {
        // With the shell namespace preferred every folder stays a shell folder item.
        EXPECT_TRUE(std::dynamic_pointer_cast<TPhysicalShellFolder>(item));
      } else {
        EXPECT_TRUE(std::dynamic_pointer_cast<TPhysicalShellContainer>(item));
        // A virtual container can be listed but does not offer the folder interface, so callers
        // must not expect one.
        EXPECT_FALSE(Supports<ICommonFolderFSItem>(item));
      }
      EXPECT_TRUE(fs->IsMyItem(item));
    }
  }
}

TEST(ShellFileSystemTest, MountRootsAreLocalFoldersThatAreNeverLookedAt) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  const auto network = Supports<ICommonContainerFSItem>(fs->GetItemByFullName(QStringLiteral("shell:network")));
  ASSERT_TRUE(network);
  EXPECT_EQ(network->GetShortCaption(), QStringLiteral("Network"));
  EXPECT_EQ(network->GetFullName(), QStringLiteral("shell:network"));
  TUTF8NamedInterfaceList list;
  network->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  // The fixture never creates "dead nfs"; it is listed from the mount table alone. The other entry
  // comes from the gvfs folder in the runtime directory.
  ASSERT_EQ(Names(list), (QStringList{f.Path("dead nfs"), f.Path("run/gvfs/smb-share:x")}));
  const auto dead = std::dynamic_pointer_cast<TWindowsFolder>(Entries(list).at(0).second);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(dead->IsDisk());
  // The parent is the container that listed the mount, not the folder on disk above it. Identity
  // is compared because the two pointers may be of different interface types.
  EXPECT_EQ(Identity(dead->GetParent()), Identity(network));
  const auto computer = Supports<ICommonContainerFSItem>(fs->GetItemByFullName(QStringLiteral("shell:computer")));
  ASSERT_TRUE(computer);
  // "/" is found through the first line of the fixture's mount table.
  const auto root = std::dynamic_pointer_cast<TWindowsFolder>(computer->GetItemByShortName(QStringLiteral("/")));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsDisk());
  const auto parent = Supports<ICommonFSChild>(computer)->GetParent();
  EXPECT_EQ(Identity(parent), Identity(fs));
}

TEST(ShellFileSystemTest, FullNamesReachFoldersFilesAndTrashEntries) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  struct Case {
    QString name;
    QString fullName;  // empty: nil
    bool folder;
  };
  // A trailing slash is dropped from the full name. A trashed file keeps its shell name, while a
  // trashed folder answers with its real path under Trash/files. "orphan" has an info file but no
  // data, so it gives no item.
  const Case cases[] = {
      {f.Path("home/file.txt"), f.Path("home/file.txt"), false},
      {"file://" + f.Path("home/file.txt"), f.Path("home/file.txt"), false},
      {f.Path("home/sub/"), f.Path("home/sub"), true},
      {"shell:home", f.Path("home"), true},
      {"shell:trash/0:a.txt", "shell:trash/0:a.txt", false},
      {"shell:trash/0:dir", f.Path("data/Trash/files/dir"), true},
      {"shell:trash", "shell:trash", true},
      {"shell:trash/0:orphan", "", false},
      {f.Path("home/missing"), "", false},
      {"shell:nowhere", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const ICommonFSItemPtr item = fs->GetItemByFullName(c.name);
    // The check must stop the test on a mismatch, because a missing item would be dereferenced
    // below.
    ASSERT_EQ(item == nullptr, c.fullName.isEmpty());
    if (!item) continue;
    EXPECT_EQ(item->GetFullName(), c.fullName);
    EXPECT_EQ(Supports<ICommonContainerFSItem>(item) != nullptr, c.folder);
  }
  // A real file is a local file item, found through its folder.
  EXPECT_TRUE(std::dynamic_pointer_cast<TWindowsFile>(fs->GetItemByFullName(f.Path("home/file.txt"))));
}

TEST(ShellFileSystemTest, FolderPathsAreCreatedLevelByLevelAndStopAtAFile) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  const auto home = Supports<ICommonFolderFSItem>(fs->GetShellItemByFullPath(f.Path("home"), true));
  ASSERT_TRUE(std::dynamic_pointer_cast<TPhysicalShellFolder>(home));
  // Neither level exists yet, so both "a" and "a/b" are made. The same call again succeeds, since
  // existing folders count as done.
  EXPECT_TRUE(fs->CreateFolderByRelativePath(home, QStringLiteral("a/b")));
  EXPECT_TRUE(LocalExists(f.Path("home/a/b")));
  EXPECT_TRUE(fs->CreateFolderByRelativePath(home, QStringLiteral("a/b")));  // all there
  WriteLocalFile(f.Path("home/plain"), "p");
  // "plain" is a file, so the walk ends there and "c" is never made. An empty path is refused as
  // well.
  EXPECT_FALSE(fs->CreateFolderByRelativePath(home, QStringLiteral("plain/c")));
  EXPECT_FALSE(LocalExists(f.Path("home/plain/c")));
  EXPECT_FALSE(fs->CreateFolderByRelativePath(home, QString()));
  // Shell folder items of real folders: an existing folder is taken, a file refused.
  EXPECT_TRUE(home->CreateFolderByShortName(QStringLiteral("sub")));
  // Taking an existing folder is the item's rule; a shell folder node's CreateFolderByShortName
  // refuses one with EEXIST.
  EXPECT_FALSE(home->CreateFolderByShortName(QStringLiteral("plain")));
}

TEST(ShellFileSystemTest, ContainersShowOneNameColumn) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  const auto trash = Supports<ICommonFSColumnData>(fs->GetItemByFullName(QStringLiteral("shell:trash")));
  ASSERT_TRUE(trash);
  EXPECT_EQ(trash->GetColumnCount(), 1);
  ASSERT_TRUE(trash->GetColumnByIndex(0));
  EXPECT_EQ(trash->GetColumnByIndex(0)->GetTitle(), QStringLiteral("Name"));
  // An index past the single column gives nullptr here and an empty value below, not an error.
  EXPECT_EQ(trash->GetColumnByIndex(1), nullptr);
  const ICommonFSItemPtr entry = fs->GetItemByFullName(QStringLiteral("shell:trash/0:a.txt"));
  // The name shown is the last part of the original path in the trash info,
  // "/home/u/docs/a%20b.txt" with its escape undone, and not the stored name "a.txt".
  EXPECT_EQ(trash->GetColumnValueByIndex(0, entry), QStringLiteral("a b.txt"));
  EXPECT_EQ(trash->GetColumnValueByIndex(1, entry), QString());
  EXPECT_EQ(trash->CompareItemsByColumIndex(0, entry, entry), 0);
  // Asking the container for the icon also leaves the index in the entry's own cache, so this call
  // has to come before the check.
  const qint32 icon = trash->GetColumnImageIndex(true, entry);
  EXPECT_EQ(Supports<IPhysicalCachedIcon>(entry)->GetCachedImageIndex(), icon);
  // Virtual folder items (the shell namespace preferred) keep their mark: no flags,
  // no deleting.
  fs->SetPreferShellNameSpace(true);
  const auto computer = Supports<ICommonFSElement>(fs->GetItemByShortName(QStringLiteral("Computer")));
  ASSERT_TRUE(computer);
  EXPECT_EQ(computer->GetFlags(), 0xFFFFFFFF);
  EXPECT_FALSE(computer->Delete());
}

TEST(ShellFileSystemTest, ABareSystemStillBuildsTheFileSystem) {
  TEnvGuard env;
  env.Unset("HOME");
  env.Unset("XDG_CONFIG_HOME");
  env.Unset("XDG_DATA_HOME");
  // The mount table path is a program-wide setting and has to be in place before the environment
  // is taken from the process.
  SetMountTablePath(QStringLiteral("/nonexistent/mountinfo"));
  const auto fs = TPhysicalShellFileSystem::Create(std::make_shared<TShellNamespace>(TShellEnvironment::FromProcess()));
  // Set again before the first ASSERT, which leaves the test on failure and would otherwise keep
  // the nonexistent path in force for later tests.
  SetMountTablePath(QString());
  ASSERT_TRUE(fs);
  TUTF8NamedInterfaceList list;
  fs->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  // Looks for one entry and not a full list, as the rest may depend on the machine.
  EXPECT_TRUE(Names(list).contains(QStringLiteral("Computer")));
  EXPECT_TRUE(fs->GetItemByFullName(QStringLiteral("/")));
}

TEST(ShellFileSystemTest, TheProgramsFileSystemOfLocalNamesIsTheShellNamespace) {
  const auto fs = TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
  EXPECT_TRUE(std::dynamic_pointer_cast<TPhysicalShellFileSystem>(fs));
  // Both prefixes must lead to one object, not to two file systems of the same class.
  EXPECT_EQ(Identity(TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("shell:trash"))), Identity(fs));
  // 0x11 is 17, the number that RootFolderCSIDL gives for rfMyComputer. A number without a folder
  // yields nullptr, as the last check shows.
  const auto computer = ShellSpecialFolderItem(0x11);
  ASSERT_TRUE(computer);
  EXPECT_EQ(computer->GetFullName(), QStringLiteral("shell:computer"));
  EXPECT_EQ(ShellSpecialFolderItem(0x03), nullptr);
}

}  // namespace
