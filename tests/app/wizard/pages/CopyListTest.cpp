// The copy list: adding and excluding items and folders, totals, relations for the
// tree's colours, the task-file keys and entries that survive a reload.
#include "app/wizard/pages/CopyList.h"
#include "tests/app/wizard/FakeItems.h"

#include "foundation/options/XmlTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// /r: f1 (1), a/ { f2 (10), b/ { f3 (100) }, f4 (1000) }, c/ { f5 (10000) }
struct TTree {
  // The fake folder stays reachable through Root because some tests change what is on its "disk"
  // and then reload the snapshot.
  std::shared_ptr<TFakeFolder> Root = std::make_shared<TFakeFolder>(QStringLiteral("/r"));
  TFolderSnapShot Snap{nullptr};
  TTree() {
    // Each file has its own power of ten as size, so the digits of a total tell which files were
    // counted: 1110 is f2, f3 and f4 without f1 or f5.
    Root->AddFile(QStringLiteral("f1"), 1);
    auto a = Root->AddFolder(QStringLiteral("a"));
    a->AddFile(QStringLiteral("f2"), 10);
    a->AddFolder(QStringLiteral("b"))->AddFile(QStringLiteral("f3"), 100);
    a->AddFile(QStringLiteral("f4"), 1000);
    Root->AddFolder(QStringLiteral("c"))->AddFile(QStringLiteral("f5"), 10000);
    Snap.Load(Root);
  }
  // Steps through every part but the last as a folder and looks up the last one as a file or
  // folder: "a/b/f3" goes to a, then b, then finds f3. An empty path gives the root snapshot.
  // Every part before the last must name a folder of the tree.
  TCommonItemSnapShot* At(const QString& APath) {
    TFolderSnapShot* folder = &Snap;
    const QStringList parts = APath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < parts.size(); ++i) folder = folder->FindFolderByShortName(parts[i]);
    return parts.isEmpty() ? folder : folder->FindItemByShortName(parts.last());
  }
};

// Keeps the list's own order, so comparing the result checks the order of the entries too.
QStringList Names(const TSFCopyList& AList) {
  QStringList names;
  for (int i = 0; i < AList.Count(); ++i) names.append(AList.At(i).FullName);
  return names;
}

TEST(CopyList, AddingAFolderReplacesEverythingListedBelowIt) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(tree.At(QStringLiteral("a/f2")));
  list.AddIntoCopyList(tree.At(QStringLiteral("a/b")));
  list.AddIntoCopyList(tree.At(QStringLiteral("f1")));
  // 10 for f2, 100 for everything in b and 1 for f1.
  EXPECT_EQ(list.TotalSize(), 111);
  list.AddIntoCopyList(tree.At(QStringLiteral("a")));
  // The entries for a/f2 and a/b are gone, and a comes after f1 because it was added last.
  EXPECT_EQ(Names(list), QStringList({QStringLiteral("/r/f1"), QStringLiteral("/r/a")}));
  // 1 for f1 plus 1110 for a; had the two earlier entries stayed, the total would be 1221.
  EXPECT_EQ(list.TotalSize(), 1111) << "nothing below the folder counts twice";
}

TEST(CopyList, AnItemUnderAnyListedFolderOrListedAlreadyIsNotAdded) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(tree.At(QStringLiteral("a")));
  list.AddIntoCopyList(tree.At(QStringLiteral("a/f2")));
  list.AddIntoCopyList(tree.At(QStringLiteral("a/b/f3")));
  // The same entry a second time, after a direct child and a file two levels down; none of the
  // three may change the list or its total.
  list.AddIntoCopyList(tree.At(QStringLiteral("a")));
  EXPECT_EQ(Names(list), QStringList{QStringLiteral("/r/a")});
  EXPECT_EQ(list.TotalSize(), 1110);
}

TEST(CopyList, ExcludingAListedEntryRemovesExactlyIt) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(tree.At(QStringLiteral("f1")));
  list.AddIntoCopyList(tree.At(QStringLiteral("c")));
  // c is an entry itself, so it goes as a whole with its 10000 and nothing has to be split.
  list.ExcludeFromCopyList(tree.At(QStringLiteral("c")));
  EXPECT_EQ(Names(list), QStringList{QStringLiteral("/r/f1")});
  EXPECT_EQ(list.TotalSize(), 1);
}

TEST(CopyList, ExcludingAFileInsideAListedFolderKeepsTheFoldersOtherParts) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(&tree.Snap);
  // The listed root has to be broken up along the path to f3: /r gives way to f1, c and the parts
  // of a, and a gives way to f2 and f4. Folder b held only f3, so it leaves no entry.
  list.ExcludeFromCopyList(tree.At(QStringLiteral("a/b/f3")));
  QStringList names = Names(list);
  // Sorted because the order of the pieces is not part of what is checked here.
  names.sort();
  EXPECT_EQ(names, QStringList({QStringLiteral("/r/a/f2"), QStringLiteral("/r/a/f4"), QStringLiteral("/r/c"),
                                QStringLiteral("/r/f1")}));
  // All five files make 11111, less the 100 of f3.
  EXPECT_EQ(list.TotalSize(), 11011);
}

TEST(CopyList, ExcludingSomethingNoListedFolderHoldsChangesNothing) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(tree.At(QStringLiteral("c")));
  // Neither a/f2 nor a folder above it is listed, so there is nothing to remove or split.
  list.ExcludeFromCopyList(tree.At(QStringLiteral("a/f2")));
  EXPECT_EQ(Names(list), QStringList{QStringLiteral("/r/c")});
}

TEST(CopyList, RelationsOfTreeItemsToTheList) {
  TTree tree;
  TSFCopyList list;
  // An empty list has its own answer, distinct from crUnrelated, which needs at least one entry.
  EXPECT_EQ(list.Relation(QStringLiteral("/r/a")), crEmptyList);
  list.AddIntoCopyList(tree.At(QStringLiteral("a/b")));
  list.AddIntoCopyList(tree.At(QStringLiteral("c/f5")));
  // Names must match whole and in case: /r/ab begins like /r/a but holds nothing listed, and
  // /R/a/b differs from an entry only in case.
  const std::pair<const char*, TSFCopyListRelation> cases[] = {
      {"/r/a/b", crListed},       {"/r/a/b/f3", crInsideListed}, {"/r/a", crContainsListed},
      {"/r", crContainsListed},   {"/r/a/f2", crUnrelated},      {"/r/ab", crUnrelated},
      {"/R/a/b", crUnrelated},
  };
  for (const auto& [path, relation] : cases) EXPECT_EQ(list.Relation(QLatin1String(path)), relation) << path;
  list.ExcludeFromCopyList(tree.At(QStringLiteral("a/b")));
  // The loop above already got crListed for this path. c/f5 is still listed, so the new answer is
  // crUnrelated and not crEmptyList.
  EXPECT_EQ(list.Relation(QStringLiteral("/r/a/b")), crUnrelated) << "the cache goes with the change";
}

TEST(CopyList, EntriesBelowAReloadedFolderFindTheirNewSnapshotsOrLeave) {
  TTree tree;
  TSFCopyList list;
  list.AddIntoCopyList(tree.At(QStringLiteral("a/b")));
  list.AddIntoCopyList(tree.At(QStringLiteral("a/f4")));
  list.AddIntoCopyList(tree.At(QStringLiteral("f1")));
  auto* a = static_cast<TFolderSnapShot*>(tree.At(QStringLiteral("a")));
  // f4 disappears before the reload.
  auto& children = std::dynamic_pointer_cast<TFakeFolder>(a->Item())->Children;
  // The children stand in the order TTree added them, f2, b, f4, so index 2 is f4.
  children.erase(children.begin() + 2);
  // Detaching comes before the reload because the entries point at snapshots which the reload
  // replaces; reattaching then looks for the new ones.
  list.DetachBelow(a);
  a->ReloadSubItems(nullptr);
  list.ReattachBelow(a);
  // b is found again, f4 has no new snapshot and leaves, and f1 lies outside a and is not
  // affected.
  EXPECT_EQ(Names(list), QStringList({QStringLiteral("/r/a/b"), QStringLiteral("/r/f1")}));
  EXPECT_EQ(list.At(0).Item, a->FindFolderByShortName(QStringLiteral("b")));
  EXPECT_EQ(list.TotalSize(), 101);
}

TEST(CopyList, AReloadCountsTheSizesThatAreOnDiskNow) {
  // The manager has to be set up before it is asked below for an item by its real path.
  InitializeFileSystemManager();
  QTemporaryDir dir;
  // Truncating lets a second call shrink a file as well as grow it. A failed ASSERT_TRUE leaves
  // only this lambda, not the test.
  const auto write = [&](const char* AName, qsizetype ASize) {
    QFile file(dir.filePath(QLatin1String(AName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(ASize, 'x'));
  };
  QDir().mkpath(dir.filePath(QStringLiteral("r/d")));
  write("r/d/x", 10);
  write("r/y", 5);
  // z is never an entry of the first list, so its 7 bytes show up only once the whole root is
  // listed.
  write("r/z", 7);
  TFolderSnapShot root(nullptr);
  root.Load(FileSystemManager()->GetItemByFullName(dir.filePath(QStringLiteral("r"))));
  TSFCopyList list;
  list.AddIntoCopyList(root.FindFolderByShortName(QStringLiteral("d")));
  list.AddIntoCopyList(root.FindItemByShortName(QStringLiteral("y")));
  ASSERT_EQ(list.TotalSize(), 15);
  write("r/d/x", 1000);
  write("r/y", 50);
  int changes = 0;
  // Set only now, so that the two additions above are not counted.
  list.OnChanged = [&] { ++changes; };
  list.DetachBelow(&root);
  root.ReloadSubItems(nullptr);
  list.ReattachBelow(&root);
  // 1000 for d/x and 50 for y, in place of the 10 and 5 counted when they were added.
  EXPECT_EQ(list.TotalSize(), 1050);
  EXPECT_EQ(list.At(0).CountedSize, 1000);
  // Two entries got new sizes, yet detaching and reattaching together report one change.
  EXPECT_EQ(changes, 1) << "the report is refreshed";

  // A listed folder holding the reloaded one counts it afresh too.
  TSFCopyList whole;
  whole.AddIntoCopyList(&root);
  // 1000 + 50 + 7, with z now included.
  ASSERT_EQ(whole.TotalSize(), 1057);
  auto* d = root.FindFolderByShortName(QStringLiteral("d"));
  write("r/d/x", 1);
  // d is not an entry here, but its listed parent counted it, so the same detach, reload and
  // reattach must correct the parent's size.
  whole.DetachBelow(d);
  d->ReloadSubItems(nullptr);
  whole.ReattachBelow(d);
  // 1 + 50 + 7: only the part below d has changed.
  EXPECT_EQ(whole.TotalSize(), 58);
}

TEST(CopyList, ExportWritesTheSectionAfreshAndImportRestoresItInOrder) {
  InitializeFileSystemManager();
  QTemporaryDir dir;
  for (const char* name : {"x", "y", "z"}) QDir().mkpath(dir.filePath(QLatin1String(name)));
  QTemporaryDir storeDir;
  TXMLOptions store(storeDir.filePath(QStringLiteral("task.xml")));
  const QString section = QStringLiteral("Wizard/Page/Path/");
  // Four keys of differing form: any key name may carry a path, while the path that does not exist
  // and the empty value yield no entry. Only x and z come through, in the order of the file.
  store.SetWideString(section + QStringLiteral("Id0"), dir.filePath(QStringLiteral("x")));
  store.SetWideString(section + QStringLiteral("Other"), QStringLiteral("/no/such/path"));
  store.SetWideString(section + QStringLiteral("Id7"), QString());
  store.SetWideString(section + QStringLiteral("Last"), dir.filePath(QStringLiteral("z")));
  // Takes over the snapshots the import creates. Declared before the list, it is destroyed after
  // it, so the entries' items outlive the list.
  std::vector<std::unique_ptr<TCommonItemSnapShot>> kept;
  TSFCopyList list;
  const auto sources = TSFTaskSources::Gather(TSFCopyList::ImportPaths(store, QStringLiteral("Page")), {});
  list.ImportFrom(store, QStringLiteral("Page"), *sources,
                  [&](std::unique_ptr<TCommonItemSnapShot> ASnap) { kept.push_back(std::move(ASnap)); });
  EXPECT_EQ(Names(list), QStringList({dir.filePath(QStringLiteral("x")), dir.filePath(QStringLiteral("z"))}));
  list.ExcludeFromCopyList(list.At(0).Item);
  list.ExportTo(store, QStringLiteral("Page"));
  const auto lines = store.GetAsStrings(QStringLiteral("Wizard/Page/Path"));
  ASSERT_TRUE(lines);
  // z moves up to Id0 because the export numbers from zero, and the old keys Other, Id7 and Last
  // are gone with the rest of the section.
  EXPECT_EQ(lines->Text().trimmed(), QStringLiteral("Id0=") + dir.filePath(QStringLiteral("z")))
      << "removed sources do not come back";
}

}  // namespace
