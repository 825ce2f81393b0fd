// The namespace's nodes, names, attributes, parse rules and special folders over a
// fixture world.
#include <gtest/gtest.h>

#include "vfs/shellns/ShellFixture.h"

#include "foundation/rtl/PathCodec.h"

#include <sys/stat.h>

namespace {

// Lists a node and names each child. DisplayName is given the whole ID from the desktop down, so
// each child item is first joined to its parent's ID.
QStringList ChildNames(TShellNamespace& ns, const TItemIDList& id, quint32 flags, quint32 shgdn) {
  QStringList names;
  for (const TShellIDItem& item : ns.Children(id, flags))
    names.append(ns.DisplayName(ConcatPIDLs(id, ShellIDListOf({item})), shgdn));
  return names;
}

TEST(ShellNamespaceTest, DesktopHoldsHomeUserFoldersComputerNetworkAndTrash) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  const TItemIDList desktop = ShellIDListOf({});
  EXPECT_EQ(ChildNames(ns, desktop, 0xE0, SHGDN::INFOLDER),
            (QStringList{"Home", "Documents", "Pictures", "Computer", "Network", "Trash"}));
  // The same six nodes in the same order: those backed by a folder parse as their path, the
  // virtual ones as shell: names.
  EXPECT_EQ(ChildNames(ns, desktop, 0xE0, SHGDN::FORPARSING),
            (QStringList{f.Path("home"), f.Path("home/Documents"), f.Path("home/Pictures"), "shell:computer",
                         "shell:network", "shell:trash"}));
  // Nothing but folders on the desktop.
  EXPECT_TRUE(ns.Children(desktop, SHCONTF::NONFOLDERS).isEmpty());
  EXPECT_EQ(ns.DisplayName(desktop, SHGDN::FORPARSING), QStringLiteral("shell:desktop"));
}

// A folder's entries come in byte order of their names, in one piece or in batches
// whose first is handed out before the rest is ordered: the same entries, the same
// order, the same kinds.
TEST(ShellNamespaceTest, BatchesOfAFolderAddUpToItsChildren) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  // The root is kept as native bytes because one of the names below, "\xff\xfe", is not valid
  // UTF-8 and has to reach the disk unchanged.
  const QByteArray root = PathCodec::Encode(f.Path("many"));
  ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
  for (const char* name : {"b", "A", "a", "B.txt", "_x", "\xff\xfe", "zz", "Z", "0", ".hidden", "a b", "ab"})
    WriteLocalFile(PathCodec::Decode(root + '/' + name), "");
  for (const char* name : {"dir", "Dir2", ".dot dir"}) ASSERT_EQ(::mkdir((root + '/' + name).constData(), 0755), 0);
  ASSERT_EQ(::symlink((root + "/dir").constData(), (root + "/link to dir").constData()), 0);
  const TItemIDList id = ns.Parse(f.Path("many"));
  ASSERT_FALSE(id.IsNil());

  // Plain byte order: the dot comes before digits, then capitals, the underscore, small letters
  // and 0xFF. A space sorts before letters, so "a b" stands between "a" and "ab". Folders and the
  // link are mixed in with the files, not grouped.
  const QList<QByteArray> everything{".dot dir", ".hidden", "0",  "A",  "B.txt", "Dir2",        "Z",  "_x",
                                     "a",        "a b",     "ab", "b",  "dir",   "link to dir", "zz", "\xff\xfe"};
  QList<QByteArray> listedNames;
  for (const TShellIDItem& item : ns.Children(id, SHCONTF::FOLDERS | SHCONTF::NONFOLDERS | SHCONTF::INCLUDEHIDDEN))
    listedNames.append(item.Payload);
  EXPECT_EQ(listedNames, everything);

  // Each flag set must match at least one entry here, since the batch sizes below include count -
  // 1, which would wrap round at zero.
  for (const quint32 flags : {SHCONTF::FOLDERS | SHCONTF::NONFOLDERS | SHCONTF::INCLUDEHIDDEN,
                              SHCONTF::FOLDERS | SHCONTF::NONFOLDERS, quint32(SHCONTF::FOLDERS),
                              quint32(SHCONTF::NONFOLDERS | SHCONTF::INCLUDEHIDDEN)}) {
    TShellNamespace::TListedFolder whole;
    const QList<TShellIDItem> children = ns.Children(id, flags, &whole);
    const size_t count = static_cast<size_t>(children.size());
    // The sizes cover both edges: 0 and anything from count upwards mean no split, while count - 1
    // leaves a single entry for the second batch.
    for (const size_t first : {size_t(0), size_t(1), size_t(2), size_t(5), count - 1, count, count + 3}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << ", first batch " << first);
      QList<TShellIDItem> joined;
      std::vector<bool> kinds;
      std::vector<size_t> sizes;
      // The callback runs once per batch. Items and kinds are gathered over all calls, to be
      // compared afterwards with the listing made in one piece.
      ns.ChildrenInBatches(id, flags, first, [&](QList<TShellIDItem>& items, TShellNamespace::TListedFolder& listed) {
        EXPECT_EQ(listed.Path, f.Path("many"));
        // IsFolder runs parallel to the items, one flag for each at the same index.
        EXPECT_EQ(listed.IsFolder.size(), static_cast<size_t>(items.size()));
        joined.append(items);
        kinds.insert(kinds.end(), listed.IsFolder.begin(), listed.IsFolder.end());
        sizes.push_back(static_cast<size_t>(items.size()));
      });
      EXPECT_EQ(joined, children);
      EXPECT_EQ(kinds, whole.IsFolder);
      // With all 16 entries, a first batch of 5 gives sizes 5 and 11, while 0, 16 or 19 gives one
      // batch of 16.
      const std::vector<size_t> expected =
          first > 0 && first < count ? std::vector<size_t>{first, count - first} : std::vector<size_t>{count};
      EXPECT_EQ(sizes, expected);
    }
  }
  // Nodes that are not real folders come in one batch; a file has none.
  int batches = 0;
  // A first batch of 1 is asked for, yet the desktop's children arrive together, and the empty
  // Path tells the callback that no real folder was listed.
  ns.ChildrenInBatches(ShellIDListOf({}), 0xE0, 1, [&](QList<TShellIDItem>& items, TShellNamespace::TListedFolder& listed) {
    ++batches;
    EXPECT_EQ(items, ns.Children(ShellIDListOf({}), 0xE0));
    EXPECT_TRUE(listed.Path.isEmpty());
  });
  EXPECT_EQ(batches, 1);
  // For a file the callback is not called at all, not even with an empty batch.
  ns.ChildrenInBatches(ns.Parse(f.Path("many/b")), 0xE0, 1, [&](QList<TShellIDItem>&, TShellNamespace::TListedFolder&) {
    ADD_FAILURE() << "a file has no children";
  });
}

TEST(ShellNamespaceTest, ComputerAndNetworkComeFromTheMountTableWithoutTouchingMounts) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  const TItemIDList computer = ns.Parse(QStringLiteral("shell:computer"));
  // The root comes first, then the other local mounts. Network mounts are left to the Network
  // node.
  EXPECT_EQ(ChildNames(ns, computer, 0xE0, SHGDN::FORPARSING),
            (QStringList{"/", f.Path("disk"), f.Path("usb stick")}));
  // Only the root has a caption of its own. The other mounts show their full path even as the
  // short name.
  EXPECT_EQ(ChildNames(ns, computer, 0xE0, SHGDN::INFOLDER),
            (QStringList{"File System", f.Path("disk"), f.Path("usb stick")}));
  // The dead NFS mount does not even exist: it is listed and described all the same.
  const TItemIDList network = ns.Parse(QStringLiteral("SHELL:Network"));
  EXPECT_EQ(ChildNames(ns, network, 0xE0, SHGDN::FORPARSING),
            (QStringList{f.Path("dead nfs"), f.Path("run/gvfs/smb-share:x")}));
  // This ID is built straight from its items, so naming the mount needs no lookup of its path.
  const TItemIDList dead = ShellIDListOf({VirtualItem("network"), MountItem(f.Path("dead nfs"))});
  // Both bits must be set. They are claimed for the mount although there is nothing on disk to
  // list.
  EXPECT_EQ(ns.Attributes(dead) & (SFGAO::FOLDER | SFGAO::HASSUBFOLDER), SFGAO::FOLDER | SFGAO::HASSUBFOLDER);
  const TItemIDList usb = ShellIDListOf({VirtualItem("computer"), MountItem(f.Path("usb stick"))});
  // Two mounts under the same node differ in this bit, so it depends on the mount and not on the
  // Computer node.
  EXPECT_TRUE(ns.Attributes(usb) & SFGAO::REMOVABLE);
  EXPECT_FALSE(ns.Attributes(ShellIDListOf({VirtualItem("computer"), MountItem(f.Path("disk"))})) & SFGAO::REMOVABLE);
}

TEST(ShellNamespaceTest, WithoutAMountTableTheRootStandsAlone) {
  TShellFixture f;
  // This is a copy: the changes feed a second namespace and leave the fixture's own as it was.
  TShellEnvironment env = f.Namespace()->Environment();
  env.MountTable = f.Path("no-such-mountinfo");
  env.Home.clear();  // the password database names it
  TShellNamespace ns(env);
  EXPECT_EQ(ChildNames(ns, ns.Parse(QStringLiteral("shell:computer")), 0xE0, SHGDN::FORPARSING), QStringList{"/"});
  EXPECT_TRUE(ns.Environment().Home.startsWith(u'/'));
  // Paths still parse without a mount table, because the root remains to hold them.
  EXPECT_FALSE(ns.Parse(f.Path("home")).IsNil());
}

TEST(ShellNamespaceTest, ParseRules) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  // Creates a file whose whole name is the byte 0xFF. The full path is decoded from bytes so that
  // WriteLocalFile can encode it back to the same bytes. The "%FF" row below needs this file.
  WriteLocalFile(PathCodec::Decode(PathCodec::Encode(f.Path("home/")) + "\xff"), "raw");
  struct Case {
    QString name;
    QString parsing;  // empty: refused
  };
  const QString home = f.Path("home");
  // Virtual names match in any case and come back in lower case. Paths must be absolute and exist,
  // and they lose doubled slashes, "." parts and a trailing slash. A file URL needs "//" and
  // either no host or localhost. An escape that is cut short, not hex or a zero byte refuses the
  // whole name. A trash entry's number must name a known trash and be written without extra zeros:
  // "0:a.txt" parses, "00:a.txt" does not.
  const Case cases[] = {
      {"shell:desktop", "shell:desktop"},
      {"Shell:Computer", "shell:computer"},
      {"shell:NETWORK", "shell:network"},
      {"shell:trash", "shell:trash"},
      {"shell:home", home},
      {"shell:trash/0:a.txt", "shell:trash/0:a.txt"},
      {"shell:trash/1:r.bin", "shell:trash/1:r.bin"},
      {"shell:trash/0:noheader", ""},
      {"shell:trash/0:../victim", ""},
      {"shell:trash/9:a.txt", ""},
      {"shell:trash/00:a.txt", ""},
      {"shell:documents", ""},
      {"shell:", ""},
      {home + "/file.txt", home + "/file.txt"},
      {home + "//sub/./inner/", home + "/sub/inner"},
      {"file://" + home + "/file.txt", home + "/file.txt"},
      {"FILE://localhost" + home, home},
      {"file://" + home + "/%FF", PathCodec::Decode(PathCodec::Encode(home + "/") + "\xff")},
      {"file://" + home + "/%6", ""},
      {"file://" + home + "/%zz", ""},
      {"file://" + home + "/%00", ""},
      {"file://otherhost" + home, ""},
      {"file:" + home, ""},
      {home + "/missing", ""},
      {"relative/file.txt", ""},
      {"", ""},
      {"ftp://host/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const TItemIDList id = ns.Parse(c.name);
    // Refusal is a nil ID, which is not the same as the empty list: that one is the desktop and
    // parses well.
    EXPECT_EQ(id.IsNil(), c.parsing.isEmpty());
    if (!id.IsNil()) {
      // The name is compared in its parsing form, so each accepted row also shows what the input
      // is normalised to.
      EXPECT_EQ(ns.DisplayName(id, SHGDN::FORPARSING), c.parsing);
    }
  }
  // A path goes to Computer or Network by its longest mount.
  EXPECT_EQ(ShellIDItemsOf(ns.Parse(f.Path("disk/.Trash-") + QString::number(::getuid()))).mid(0, 2),
            (QList<TShellIDItem>{VirtualItem("computer"), MountItem(f.Path("disk"))}));
  // This folder lies above the network mount "run/gvfs/smb-share:x", not inside it, so the longest
  // mount that holds it is a local one.
  EXPECT_EQ(ShellIDItemsOf(ns.Parse(f.Path("run/gvfs"))).first(), VirtualItem("computer"));
}

TEST(ShellNamespaceTest, SpecialFolderTable) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  // Gives 0x14 a folder to find, since its row expects this path.
  QDir().mkpath(f.Path("data/fonts"));
  struct Case {
    int csidl;
    QString parsing;  // empty: not located here
  };
  // Several numbers may lead to one node, as 0x12 and 0x13 do. A number with no folder here yields
  // a nil ID rather than a substitute.
  const Case cases[] = {
      {0x00, "shell:desktop"},
      {0x11, "shell:computer"},
      {0x12, "shell:network"},
      {0x13, "shell:network"},
      {0x0A, "shell:trash"},
      {0x1A, f.Path("config")},
      {0x10, ""},  // the XDG desktop is home itself here, which is no user folder
      {0x05, f.Path("home/Documents")},
      {0x15, ""},
      {0x14, f.Path("data/fonts")},
      {0x06, ""},  // no favourites folder yet
      {0x03, ""},
      {0x26, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csidl);
    const TItemIDList id = ns.SpecialFolder(c.csidl);
    EXPECT_EQ(id.IsNil(), c.parsing.isEmpty());
    if (!id.IsNil()) {
      EXPECT_EQ(ns.DisplayName(id, SHGDN::FORPARSING), c.parsing);
    }
  }
  // Without an XDG documents folder, documents are home.
  WriteLocalFile(f.Path("config/user-dirs.dirs"), "");
  // Makes the namespace take up the emptied user-dirs.dirs. 0x05 then moves from home/Documents to
  // home, although the Documents folder is still on disk: the setting decides, not the folder's
  // presence.
  ns.Reload();
  EXPECT_EQ(ns.DisplayName(ns.SpecialFolder(0x05), SHGDN::FORPARSING), f.Path("home"));
}

TEST(ShellNamespaceTest, AttributesOfFilesFoldersAndVirtualNodes) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  WriteLocalFile(f.Path("home/.dot"), "");
  WriteLocalFile(f.Path("home/ro"), "");
  ::chmod(f.Path("home/ro").toUtf8().constData(), 0444);
  ::symlink("file.txt", f.Path("home/link").toUtf8().constData());
  // The bits shared by the real folders in the table. Virtual nodes such as Computer have FOLDER
  // without the file-system bits.
  const quint32 folderBits = SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::FILESYSTEM | SFGAO::FILESYSANCESTOR;
  // What may be done with an ordinary file or folder. Entries in the trash get only the copy and
  // delete bits out of these.
  const quint32 can = SFGAO::CANCOPY | SFGAO::CANMOVE | SFGAO::CANLINK | SFGAO::CANRENAME | SFGAO::CANDELETE |
                      SFGAO::HASPROPSHEET;
  struct Case {
    QString name;
    quint32 bits;
  };
  // The masks are compared whole, so an extra bit fails a row just as a missing one does. "sub"
  // holds "inner" and so has HASSUBFOLDER, which the empty "inner" lacks. The link keeps the
  // STREAM bit and gains LINK on top.
  const Case cases[] = {
      {"shell:computer", SFGAO::FOLDER | SFGAO::HASSUBFOLDER},
      {"shell:desktop", SFGAO::FOLDER | SFGAO::HASSUBFOLDER},
      {f.Path("home/sub"), folderBits | SFGAO::HASSUBFOLDER | can | SFGAO::DROPTARGET},
      {f.Path("home/sub/inner"), folderBits | can | SFGAO::DROPTARGET},
      {f.Path("home/file.txt"), SFGAO::STREAM | SFGAO::FILESYSTEM | can},
      {f.Path("home/.dot"), SFGAO::STREAM | SFGAO::FILESYSTEM | can | SFGAO::GHOSTED},
      {f.Path("home/ro"), SFGAO::STREAM | SFGAO::FILESYSTEM | can | SFGAO::READONLY},
      {f.Path("home/link"), SFGAO::STREAM | SFGAO::FILESYSTEM | can | SFGAO::LINK},
      {"shell:trash/0:a.txt", SFGAO::STREAM | SFGAO::FILESYSTEM | SFGAO::CANCOPY | SFGAO::CANDELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // The second argument asks for the search for sub-folders, which is what sets HASSUBFOLDER on
    // "home/sub" here.
    EXPECT_EQ(ns.Attributes(ns.Parse(c.name), true), c.bits);
  }
  // A folder's sub-folders are looked for only when asked: a lookup never lists it.
  EXPECT_EQ(ns.Attributes(ns.Parse(f.Path("home/sub"))), folderBits | can | SFGAO::DROPTARGET);
  // Dot-names are listed only when asked for.
  const TItemIDList home = ns.Parse(f.Path("home"));
  EXPECT_FALSE(ChildNames(ns, home, 0x60, SHGDN::INFOLDER).contains(".hidden"));
  // These flags return folders alone, the dot-named one included: "file.txt" and ".dot" are in the
  // same folder but missing from the list.
  EXPECT_EQ(ChildNames(ns, home, 0xA0, SHGDN::INFOLDER), (QStringList{".hidden", "Documents", "Pictures", "sub"}));
}

TEST(ShellNamespaceTest, EqualIDsNameTheSamePath) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  // This ID starts from the virtual home item, while the one parsed from the path goes through a
  // mount item. The bytes therefore differ and comparing them is no test for the same place;
  // PIDLsEqual is.
  const TItemIDList viaHome = ns.Parse(QStringLiteral("shell:home"));
  const TItemIDList viaPath = ns.Parse(f.Path("home"));
  EXPECT_NE(viaHome.Bytes(), viaPath.Bytes());
  EXPECT_TRUE(PIDLsEqual(ns, viaHome, viaPath));
  EXPECT_TRUE(PIDLsEqual(ns, ns.Parse(QStringLiteral("shell:trash")), ns.Parse(QStringLiteral("SHELL:TRASH"))));
  EXPECT_FALSE(PIDLsEqual(ns, ns.Parse(QStringLiteral("shell:trash")), ns.Parse(QStringLiteral("shell:network"))));
  EXPECT_FALSE(PIDLsEqual(ns, viaHome, ns.Parse(f.Path("home/sub"))));
}

TEST(ShellNamespaceTest, RenameNeverReplaces) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  // The file in the way gets its own text, so that overwriting it would show at the end.
  WriteLocalFile(f.Path("home/taken"), "keep");
  const TItemIDList file = ns.Parse(f.Path("home/file.txt"));
  EXPECT_FALSE(ns.SetName(file, QStringLiteral("taken")));
  // errno has to be read right after the failed rename, before another call can change it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(ns.SetName(file, QStringLiteral("a/b")));
  // A virtual node has no file name to change, so its rename is refused too.
  EXPECT_FALSE(ns.SetName(ns.Parse(QStringLiteral("shell:trash")), QStringLiteral("x")));
  // Success returns only the new last item. The caller joins it to the parent's ID, because the
  // old ID still carries the former name.
  const auto item = ns.SetName(file, QStringLiteral("renamed"));
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, NameItem(QStringLiteral("renamed")));
  // Both contents are read back: the refused attempts left "taken" alone, and the accepted one
  // moved the file with its text.
  EXPECT_EQ(ReadLocalFile(f.Path("home/taken")), "keep");
  EXPECT_EQ(ReadLocalFile(f.Path("home/renamed")), "hello");
}

}  // namespace
