// Shell folder nodes: flags, names, details, renames, roots and the default verb.
#include <gtest/gtest.h>

#include "vfs/shellns/ShellFixture.h"
#include "vfs/shellns/folder/ShellFolder.h"

#include "vfs/core/Launcher.h"
#include "foundation/rtl/PathCodec.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks shell folder nodes built over the fixture's temp folder: how they name themselves, list
// children, load details, rename, create folders and run their default action. NodeFor lets the
// fixture's namespace parse a name into an ID list and makes a root node from it, cached on
// request. Tests then change the disk directly and compare what a node reports with what is really
// there. Each test that needs a namespace builds its own fixture, but the launcher is shared by
// the whole program, so the test that installs one must also remove it.
TShellFolderPtr NodeFor(TShellFixture& f, const QString& name, bool cached = false) {
  return CreateRootFromPIDL(f.Namespace()->Parse(name), cached, f.Namespace());
}

TEST(ShellFolderTest, ObjectFlagsAndTheSpecialFolderTable) {
  struct Case {
    TShellObjectTypes types;
    quint32 flags;
  };
  // Each type adds its own bits: 0x820 for folders, 0x40 for non-folders and 0x80 for hidden,
  // which together make 0x8E0.
  for (const Case& c : {Case{otFolders | otNonFolders | otHidden, 0x8E0}, Case{0, 0}, Case{otFolders, 0x820},
                        Case{otNonFolders, 0x40}, Case{otHidden, 0x80}})
    EXPECT_EQ(ObjectFlags(c.types), c.flags) << c.types;
  EXPECT_EQ(RootFolderCSIDL(rfDesktop), 0);
  EXPECT_EQ(RootFolderCSIDL(rfMyComputer), 17);
  EXPECT_EQ(RootFolderCSIDL(rfRecycleBin), 10);
  EXPECT_EQ(RootFolderCSIDL(rfFavorites), 6);
  EXPECT_EQ(RootFolderCSIDL(rfTemplates), 21);
}

TEST(ShellFolderTest, NamesOfNodes) {
  TShellFixture f;
  // The file name contains "::{", which must be kept as plain text and not be read as an
  // identifier.
  WriteLocalFile(f.Path("home/a::{x}"), "");
  // A missing parent gives a fixed text instead of a crash.
  EXPECT_EQ(GetDisplayName(nullptr, ShellIDListOf({}), SHGDN::NORMAL), QStringLiteral("parentfolder = nil"));
  const TShellFolderPtr odd = NodeFor(f, f.Path("home/a::{x}"));
  EXPECT_EQ(odd->DisplayName(), QStringLiteral("a::{x}"));
  EXPECT_EQ(odd->PathName(), f.Path("home/a::{x}"));
  const TShellFolderPtr trash = NodeFor(f, QStringLiteral("shell:trash"));
  EXPECT_EQ(trash->DisplayName(), QStringLiteral("Trash"));
  EXPECT_EQ(trash->PathName(), QStringLiteral("shell:trash"));
  EXPECT_TRUE(trash->IsFolder());
  EXPECT_FALSE(trash->IsFolder(false));  // no storage of its own
  EXPECT_TRUE(trash->IsContainer());
  // "disk" has a line of its own in the fixture's mount table, while "sub" is an ordinary folder
  // inside home.
  const TShellFolderPtr disk = NodeFor(f, f.Path("disk"));
  EXPECT_TRUE(disk->IsPhysicalRoot());
  EXPECT_FALSE(NodeFor(f, f.Path("home/sub"))->IsPhysicalRoot());
  // The mount table writes the space in this name as \040, so the match needs that escape undone,
  // and the trailing slash must not spoil it.
  EXPECT_TRUE(NodeFor(f, f.Path("usb stick/"))->IsOnRemovableDisk());
  EXPECT_FALSE(NodeFor(f, f.Path("home"))->IsOnRemovableDisk());
}

TEST(ShellFolderTest, ChildrenComeInAStableOrderAndMayBeRefused) {
  TShellFixture f;
  const TShellFolderPtr home = NodeFor(f, f.Path("home"));
  QStringList names;
  for (const TShellFolderPtr& child : home->FindItems(otFolders | otNonFolders)) names.append(child->ShortName());
  // Capitals sort before small letters, and files are not kept apart from folders: "file.txt"
  // stands between "Pictures" and "sub". ".hidden" is absent because otHidden was not asked for.
  EXPECT_EQ(names, (QStringList{"Documents", "Pictures", "file.txt", "sub"}));
  names.clear();
  // The callback sees each candidate and drops it by setting canAdd to false. Here that removes
  // "Pictures", while "file.txt" is absent because non-folders were not asked for.
  const auto children = home->FindItems(otFolders | otHidden, [](const TShellFolderPtr& child, bool& canAdd) {
    canAdd = child->ShortName() != QLatin1String("Pictures");
  });
  for (const TShellFolderPtr& child : children) {
    names.append(child->ShortName());
    EXPECT_EQ(child->Parent(), home);
  }
  EXPECT_EQ(names, (QStringList{".hidden", "Documents", "sub"}));
}

// A listing hands its children what it learnt of them; each must still answer as a
// node that asks the file system itself.
TEST(ShellFolderTest, ListedChildrenAnswerAsTheirOwnQueriesDo) {
  TShellFixture f;
  const QByteArray home = PathCodec::Encode(f.Path("home"));
  ASSERT_EQ(::symlink((home + "/sub").constData(), (home + "/link to sub").constData()), 0);
  ASSERT_EQ(::symlink((home + "/gone").constData(), (home + "/dangling").constData()), 0);
  // The byte 0xff cannot occur in UTF-8, so this name survives only if PathCodec carries raw bytes
  // both ways.
  WriteLocalFile(PathCodec::Decode(home + "/bad\xff name"), "");
  ASSERT_EQ(::mkdir((home + "/closed").constData(), 0755), 0);
  ASSERT_EQ(::mkdir((home + "/closed/inner").constData(), 0755), 0);
  WriteLocalFile(PathCodec::Decode(home + "/closed/plain"), "");
  WriteLocalFile(PathCodec::Decode(home + "/soon gone.txt"), "");
  ASSERT_EQ(::mkdir((home + "/soon gone").constData(), 0755), 0);
  // For an ordinary user the names in "closed" can now be listed but not examined one by one. Its
  // entries are made beforehand because a folder without write permission takes no new ones, and
  // the mode is put back after the loop.
  ASSERT_EQ(::chmod((home + "/closed").constData(), 0444), 0);  // readable, not searchable
  // The removals inside run in both passes; the second time there is nothing left to remove, and
  // their results are not checked.
  for (const QString& folder : {f.Path("home"), f.Path("home/closed")}) {
    SCOPED_TRACE(folder.toStdString());
    const TShellFolderPtr root = NodeFor(f, folder, true);
    const auto children = root->FindItems(otFolders | otNonFolders | otHidden);
    EXPECT_FALSE(children.empty());
    // Entries removed after the listing are asked about like the others.
    ::unlink((home + "/soon gone.txt").constData());
    ::rmdir((home + "/soon gone").constData());
    for (const TShellFolderPtr& child : children) {
      // Same parent and same relative ID, but without anything the listing learnt, so this node
      // has to find its answers by itself.
      const auto fresh = std::make_shared<TShellFolder>(root, child->RelativeID(), f.Namespace());
      SCOPED_TRACE(child->PathName().toStdString());
      EXPECT_EQ(child->ImageIndex(false), fresh->ImageIndex(false));
      EXPECT_EQ(child->ImageIndex(true), fresh->ImageIndex(true));
      // The names and kinds of removed entries stay as the listing saw them.
      if (child->DisplayName().startsWith(QLatin1String("soon gone"))) continue;
      EXPECT_EQ(child->RelativeID().Bytes(), fresh->RelativeID().Bytes());
      EXPECT_EQ(child->AbsoluteID().Bytes(), fresh->AbsoluteID().Bytes());
      EXPECT_EQ(child->Level(), fresh->Level());
      EXPECT_EQ(child->Parent(), root);
      EXPECT_EQ(child->DisplayName(), fresh->DisplayName());
      EXPECT_EQ(child->PathName(), fresh->PathName());
      EXPECT_EQ(child->IsContainer(), fresh->IsContainer());
      EXPECT_EQ(child->IsFolder(), fresh->IsFolder());
    }
  }
  ::chmod((home + "/closed").constData(), 0755);
}

TEST(ShellFolderTest, DetailsComeFromTheFileSystemEntry) {
  TShellFixture f;
  const TShellFolderPtr root = NodeFor(f, f.Path("home"));
  const TShellFolderPtr file = NodeFor(f, f.Path("home/file.txt"));
  // Creating a node loads no details; asking before LoadColumnDetails is an error.
  EXPECT_THROW(file->GetDetails(1), Exception);
  file->LoadColumnDetails(root, 5);
  // Column 1 is the size, here the five bytes of "hello". A folder shows -1 there, as checked
  // further down.
  EXPECT_EQ(file->GetDetails(1), QStringLiteral("5"));
  EXPECT_EQ(file->GetDetails(2), QStringLiteral(".txt"));
  EXPECT_FALSE(file->GetDetails(3).isEmpty());
  EXPECT_EQ(file->GetDetails(4), QStringLiteral("0"));
  EXPECT_EQ(file->GetDetails(5), QString());
  // Column 5 was loaded empty and is overwritten, while column 6 lies beyond the five that were
  // loaded; afterwards the count is 6.
  file->SetDetails(5, QStringLiteral("last"));
  file->SetDetails(6, QStringLiteral("next"));
  EXPECT_EQ(file->DetailCount(), 6);
  EXPECT_EQ(file->GetDetails(5), QStringLiteral("last"));
  EXPECT_EQ(file->GetDetails(6), QStringLiteral("next"));
  const TShellFolderPtr folder = NodeFor(f, f.Path("home/sub"));
  folder->LoadColumnDetails(root, 1);
  EXPECT_EQ(folder->GetDetails(1), QStringLiteral("-1"));
  // A virtual view has no file-system details to give.
  const TShellFolderPtr virtualRoot = NodeFor(f, QStringLiteral("shell:desktop"));
  // The details loaded earlier must not outlive this call: column 1 held "5" and now throws.
  file->LoadColumnDetails(virtualRoot, 10);
  EXPECT_THROW(file->GetDetails(1), Exception);
  // An entry that went away is an error that names it.
  ::unlink(f.Path("home/file.txt").toUtf8().constData());
  // The node is put together from its ID by hand, since the file it names is already gone.
  const TShellFolderPtr gone = std::make_shared<TShellFolder>(root, ShellIDListOf({NameItem("file.txt")}));
  try {
    gone->LoadColumnDetails(root, 1);
    // Reached only when nothing was thrown; without it a silent success would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const EInvalidPath& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Unable to retrieve folder details")));
  }
}

TEST(ShellFolderTest, RenameKeepsTheAbsoluteIDInStepAndTheCacheFresh) {
  TShellFixture f;
  const TShellFolderPtr node = NodeFor(f, f.Path("home/sub/inner"), true);
  EXPECT_EQ(node->DisplayName(), QStringLiteral("inner"));
  // This rename goes behind the node's back, so the cached name goes stale. The next line undoes
  // it, because Rename needs the folder to be where the node believes it is.
  QDir().rename(f.Path("home/sub/inner"), f.Path("home/sub/moved"));
  EXPECT_EQ(node->DisplayName(), QStringLiteral("inner"));  // cached
  QDir().rename(f.Path("home/sub/moved"), f.Path("home/sub/inner"));
  WriteLocalFile(f.Path("home/sub/taken"), "");
  // A refused rename must leave the node usable, which the successful one after it shows.
  EXPECT_FALSE(node->Rename(QStringLiteral("taken")));
  ASSERT_TRUE(node->Rename(QStringLiteral("renamed")));
  EXPECT_EQ(node->DisplayName(), QStringLiteral("renamed"));
  EXPECT_EQ(node->PathName(), f.Path("home/sub/renamed"));
  // The absolute ID has to be the parent's ID followed by the new name; if only the relative ID
  // changed, the two would drift apart.
  EXPECT_EQ(node->AbsoluteID().Bytes(),
            ConcatPIDLs(node->Parent()->AbsoluteID(), ShellIDListOf({NameItem("renamed")})).Bytes());
  // Virtual nodes cannot be renamed.
  EXPECT_FALSE(NodeFor(f, QStringLiteral("shell:computer"))->Rename(QStringLiteral("x")));
}

TEST(ShellFolderTest, RootsFromAbsoluteIDs) {
  TShellFixture f;
  // An empty ID list stands for the desktop, the top of the tree, which has no parent.
  const TShellFolderPtr desktop = CreateRootFromPIDL(ShellIDListOf({}), false, f.Namespace());
  EXPECT_EQ(desktop->Parent(), nullptr);
  const TShellFolderPtr computer = NodeFor(f, QStringLiteral("shell:computer"));
  EXPECT_EQ(computer->Parent(), nullptr);
  EXPECT_FALSE(computer->OwnsParentFolder());
  // A deeper ID gets a parent node made for it, here "home", which the node then owns. Its
  // relative ID keeps just the last step, "sub", and asking for a cached root gives the cached
  // class.
  const TShellFolderPtr deep = NodeFor(f, f.Path("home/sub"), true);
  ASSERT_TRUE(deep->Parent());
  EXPECT_TRUE(deep->OwnsParentFolder());
  EXPECT_TRUE(std::dynamic_pointer_cast<TCachedShellFolder>(deep));
  EXPECT_EQ(deep->Parent()->PathName(), f.Path("home"));
  EXPECT_EQ(deep->RelativeID().Bytes(), ShellIDListOf({NameItem("sub")}).Bytes());
}

TEST(ShellFolderTest, FoldersAreMadeWithMkdirAndNeverReplaced) {
  TShellFixture f;
  const TShellFolderPtr home = NodeFor(f, f.Path("home"));
  WriteLocalFile(f.Path("home/sub/keep"), "x");
  EXPECT_FALSE(home->CreateFolderByShortName(QStringLiteral("sub")));
  // errno has to be read right after the refused call, before another library call can overwrite
  // it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(LocalExists(f.Path("home/sub/keep")));
  // A short name is a single step, so one with a slash is refused and not created level by level.
  EXPECT_FALSE(home->CreateFolderByShortName(QStringLiteral("a/b")));
  EXPECT_TRUE(home->CreateFolderByShortName(QStringLiteral("new")));
  EXPECT_FALSE(NodeFor(f, QStringLiteral("shell:trash"))->CreateFolderByShortName(QStringLiteral("x")));
}

// Stands in for a real launcher and starts nothing. It notes each call as text, so a test can
// compare the method, the paths and the order in one go.
class TRecordingLauncher : public TCountedInterfacedObject, public ILauncher {
 public:
  void open(const QString& path, const QString& workDir) override { Calls.append("open " + path + " in " + workDir); }
  void explore(const QString& folder) override { Calls.append("explore " + folder); }
  QStringList Calls;
};

TEST(ShellFolderTest, TheDefaultVerbGoesToTheLauncherWithLocalPathsOnly) {
  TShellFixture f;
  const auto launcher = std::make_shared<TRecordingLauncher>();
  EXPECT_FALSE(NodeFor(f, f.Path("home/file.txt"))->ExecuteDefault());  // none installed
  SetLauncher(launcher);
  EXPECT_TRUE(NodeFor(f, f.Path("home/file.txt"))->ExecuteDefault());
  EXPECT_TRUE(NodeFor(f, QStringLiteral("shell:trash"))->ExecuteDefault());
  EXPECT_FALSE(NodeFor(f, QStringLiteral("shell:computer"))->ExecuteDefault());
  // Uninstalled so that later tests do not reach this recorder; the local pointer keeps it alive
  // for the comparison below.
  SetLauncher(nullptr);
  EXPECT_EQ(launcher->Calls,
            (QStringList{"open " + f.Path("home/file.txt") + " in " + f.Path("home"), "explore trash:///"}));
}

}  // namespace
