// Folder snapshots: listed once, failures latched, the background lister's findings,
// its stop, and linked folders that are never entered.
#include "app/wizard/snapshots/FolderSnapShotTools.h"
#include "tests/app/wizard/FakeItems.h"

#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// The tree most tests use: /r holds a.txt (10) and sub, sub holds b.txt (20) and inner, and inner
// holds deep.bin (100). All of it sums to 130, and to 30 when inner or deep.bin cannot be read.
// Sub and Deep stay reachable so that a test can make them hang or fail.
struct TTree {
  std::shared_ptr<TFakeFolder> Root = std::make_shared<TFakeFolder>(QStringLiteral("/r"));
  std::shared_ptr<TFakeFolder> Sub;
  std::shared_ptr<TFakeFile> Deep;
  TTree() {
    Sub = Root->AddFolder(QStringLiteral("sub"));
    Root->AddFile(QStringLiteral("a.txt"), 10);
    // Added before b.txt, so inner is the first child of sub; the test of failing listings finds
    // it by that position.
    Deep = Sub->AddFolder(QStringLiteral("inner"))->AddFile(QStringLiteral("deep.bin"), 100);
    Sub->AddFile(QStringLiteral("b.txt"), 20);
  }
};

// Runs AWork with a progress sink and returns the reported paths in their order. The sink writes
// into a local list by reference, so AWork must have finished reporting when it returns.
std::vector<QString> Reported(const std::function<void(const ICommonFSEnumerateItemsProgressPtr&)>& AWork) {
  std::vector<QString> seen;
  AWork(std::make_shared<TScanProgressSink>([&](const QString& APath) { seen.push_back(APath); }));
  return seen;
}

TEST(FolderSnapShot, ListsOnceOnFirstUseAndPreLoadThenGivesFalseWithoutProgress) {
  TTree tree;
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  // Load alone does not list. The first question about the content does, and the count of files
  // then comes from the same listing.
  EXPECT_EQ(snap.SubFolderCount(), 1);
  EXPECT_EQ(snap.FileCount(), 1);
  EXPECT_EQ(tree.Root->Listings, 1);
  // False means there was nothing left to load. The progress stays silent too, since no folder is
  // visited.
  const auto seen = Reported([&](const auto& AProgress) { EXPECT_FALSE(snap.PreLoadSubItems(AProgress)); });
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(tree.Root->Listings, 1);
}

TEST(FolderSnapShot, ReloadReportsTheContainerOnceAndListsAnew) {
  TTree tree;
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  // Forces the first listing, so the count of 2 below proves that the reload really listed again.
  snap.SubItemCount();
  const auto seen = Reported([&](const auto& AProgress) { snap.ReloadSubItems(AProgress); });
  // The fake reports the container and then each child as it lists. Only /r may arrive here, so
  // the snapshot must not pass the children's reports on to its caller.
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("/r")});
  EXPECT_EQ(tree.Root->Listings, 2);
}

TEST(FolderSnapShot, SubItemsAreFoldersFirstThenFilesAndLookupsFollowTheDotRule) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/r"));
  // Files and folders are added in turn and share names, so neither the order of adding nor the
  // name alone can give the expected result.
  root->AddFile(QStringLiteral("x.d"), 1);
  root->AddFolder(QStringLiteral("x.d"));
  root->AddFile(QStringLiteral("plain"), 1);
  root->AddFolder(QStringLiteral("plain"));
  root->AddFile(QStringLiteral("A.txt"), 1);
  TFolderSnapShot snap(nullptr);
  snap.Load(root);
  EXPECT_TRUE(snap.GetSubItem(0)->IsFolder());
  EXPECT_TRUE(snap.GetSubItem(1)->IsFolder());
  EXPECT_FALSE(snap.GetSubItem(2)->IsFolder());
  // Both a file and a folder match each of these names. The dot only decides which kind is
  // searched first.
  EXPECT_FALSE(snap.FindItemByShortName(QStringLiteral("x.d"))->IsFolder()) << "a name with a dot: files first";
  EXPECT_TRUE(snap.FindItemByShortName(QStringLiteral("plain"))->IsFolder()) << "without a dot: folders first";
  // Names that differ in case are different files here.
  EXPECT_EQ(snap.FindFileByShortName(QStringLiteral("a.txt")), nullptr);
  EXPECT_NE(snap.FindFileByShortName(QStringLiteral("A.txt")), nullptr);
}

TEST(FolderSnapShot, IsItemChildFindsFilesBelowButNeverFolders) {
  TTree tree;
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  TFolderSnapShot* sub = snap.FindFolderByShortName(QStringLiteral("sub"));
  TFolderSnapShot* inner = sub->FindFolderByShortName(QStringLiteral("inner"));
  TFileSnapShot* deep = inner->FindFileByShortName(QStringLiteral("deep.bin"));
  // The search goes down through all levels: deep.bin lies two folders below sub's parent and is
  // still found. Folders give false even when they are direct children, so the method cannot be
  // used to test whether a folder belongs to the tree.
  EXPECT_TRUE(snap.IsItemChild(deep));
  EXPECT_FALSE(snap.IsItemChild(inner));
  EXPECT_FALSE(snap.IsItemChild(sub));
  // 10 + 20 + 100, the files of all three levels.
  EXPECT_EQ(snap.GetSizeOfSubItems(), 130);
}

TEST(FolderSnapShot, SizingAWideTreeListsEachFolderOnceAndReportsIt) {
  // 40 folders with one inner folder each, enough to show a folder that is listed twice or left
  // out. The files sum to 204300: 200000 from the inner folders and 4300 from the outer ones.
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/w"));
  std::vector<std::shared_ptr<TFakeFolder>> folders;
  qint64 expected = 0;
  for (int i = 0; i < 40; ++i) {
    auto folder = root->AddFolder(QStringLiteral("d%1").arg(i));
    auto inner = folder->AddFolder(QStringLiteral("inner"));
    for (int f = 0; f < 5; ++f) {
      folder->AddFile(QStringLiteral("f%1").arg(f), i + f);
      inner->AddFile(QStringLiteral("g%1").arg(f), 1000);
      expected += i + f + 1000;
    }
    folders.push_back(folder);
    folders.push_back(inner);
  }
  TFolderSnapShot snap(nullptr);
  snap.Load(root);
  const auto seen = Reported([&](const auto& AProgress) { EXPECT_EQ(snap.GetSizeOfSubItems(AProgress), expected); });
  // 40 outer folders, 40 inner ones and the root make 81.
  EXPECT_EQ(seen.size(), 81u) << "the root and every folder below, once each";
  for (const auto& folder : folders) EXPECT_EQ(folder->Listings, 1);
  EXPECT_EQ(snap.GetSizeOfSubItems(), expected) << "a second sizing lists nothing";
  EXPECT_EQ(root->Listings, 1);
  TFolderSnapShot* d7 = snap.FindFolderByShortName(QStringLiteral("d7"));
  // However the walk spreads its work, every snapshot has to end up under the parent it belongs
  // to.
  EXPECT_EQ(d7->Owner(), &snap);
  EXPECT_EQ(d7->FindFolderByShortName(QStringLiteral("inner"))->Owner(), d7);
}

// A folder that cannot be listed, wherever it lies, counts 0 and is marked; the rest
// of the walk goes on and the reason is handed back once.
TEST(FolderSnapShot, AFolderThatCannotBeListedCountsZeroIsMarkedAndNamedOnce) {
  struct TCase {
    const char* What;
    bool FailRoot;
    qint64 Size;
  };
  // With inner failing, its 100 bytes drop out of 130 and 30 remain. With the root failing nothing
  // below it is known, so the size is 0.
  for (const TCase& c : {TCase{"a folder two levels down", false, 30}, TCase{"the sized folder itself", true, 0}}) {
    SCOPED_TRACE(c.What);
    TTree tree;
    const auto inner = std::dynamic_pointer_cast<TFakeFolder>(tree.Sub->Children[0]);
    (c.FailRoot ? tree.Root : inner)->FailWith = EIO;
    TFolderSnapShot snap(nullptr);
    snap.Load(tree.Root);
    QStringList failures;
    EXPECT_EQ(snap.GetSizeOfSubItems(nullptr, &failures), c.Size);
    ASSERT_EQ(failures.size(), 1);
    TFolderSnapShot* failed =
        c.FailRoot ? &snap
                   : snap.FindFolderByShortName(QStringLiteral("sub"))->FindFolderByShortName(QStringLiteral("inner"));
    EXPECT_TRUE(failed->ListingFailed());
    // The text handed back to the caller is also kept at the folder, where it can be shown later.
    EXPECT_EQ(failed->ListingError(), failures[0]);
    // Asking for the count must not start another attempt; a failed folder counts as listed and
    // empty.
    EXPECT_EQ(failed->SubItemCount(), 0);
    // Sized again: nothing is listed again and nothing is said again.
    failures.clear();
    EXPECT_EQ(snap.GetSizeOfSubItems(nullptr, &failures), c.Size);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ((c.FailRoot ? tree.Root : inner)->Listings, 1);
  }
}

// A folder whose listing does not answer: a stop ends the walk at once, the listing
// ends on its own later, and the folder stays unlisted for the next walk.
TEST(FolderSnapShot, AStopEndsTheSizingAtOnceWhileAListingHangs) {
  TTree tree;
  // listing tells that the walk has reached sub, release lets the hanging listing return. Both are
  // atomic because the listing and the test use them from different threads.
  std::atomic<bool> release{false};
  std::atomic<bool> listing{false};
  tree.Sub->OnList = [&] {
    listing = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  const auto started = std::chrono::steady_clock::now();
  // The stop turns true only once the listing of sub has begun, so the walk is caught while it
  // waits for a folder that does not answer. It ends with EAbort, not with a partial size.
  EXPECT_THROW(snap.GetSizeOfSubItems(nullptr, nullptr, [&] { return listing.load(); }), EAbort);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  TFolderSnapShot* sub = snap.FindFolderByShortName(QStringLiteral("sub"));
  // A stopped folder must not be marked as listed or failed; otherwise its 120 bytes would be
  // missing from every later size.
  EXPECT_FALSE(sub->SubItemsLoaded());
  release = true;
  tree.Sub->OnList = nullptr;
  EXPECT_EQ(snap.GetSizeOfSubItems(), 130) << "the next walk lists what the stopped one left";
}

TEST(FolderSnapShot, AFailingSizeIsLatchedWithItsMessageAndNotAskedAgain) {
  TTree tree;
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  tree.Deep->Fails = true;
  EXPECT_EQ(snap.GetSizeOfSubItems(), 30) << "the failing file counts 0";
  TFileSnapShot* deep =
      snap.FindFolderByShortName(QStringLiteral("sub"))->FindFolderByShortName(QStringLiteral("inner"))->GetFile(0);
  EXPECT_TRUE(deep->AccessFailed());
  EXPECT_FALSE(deep->ErrorMessage().isEmpty());
  // Taken after the first failure. The questions below must be answered from the latched state, so
  // the file is not read again.
  const int reads = tree.Deep->SizeReads;
  EXPECT_EQ(deep->GetSize(), 0);
  EXPECT_EQ(deep->GetUpdateDateTimeLocal(), 0.0);
  EXPECT_EQ(tree.Deep->SizeReads, reads);
}

// A listing that could not read an entry knows no size (the file system gives -1):
// it counts 0 and its size column says it is unknown.
TEST(FolderSnapShot, AFileOfUnknownSizeCountsZeroAndSaysSo) {
  TTree tree;
  tree.Root->AddFile(QStringLiteral("unstatable.bin"), -1);
  TFolderSnapShot snap(nullptr);
  snap.Load(tree.Root);
  // The -1 is not added as a number, which would give 129.
  EXPECT_EQ(snap.GetSizeOfSubItems(), 130);
  TFileSnapShot* file = snap.FindFileByShortName(QStringLiteral("unstatable.bin"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_TRUE(file->AccessFailed());
  EXPECT_EQ(file->ErrorMessage(), SnapShotUnknownSizeText());
}

TEST(FolderSnapShot, LoadingTheWrongKindRaisesAnInterfaceCastError) {
  // A file is offered to a folder snapshot and a folder to a file snapshot; both are refused at
  // Load, before anything is listed or read.
  TTree tree;
  TFolderSnapShot folder(nullptr);
  EXPECT_THROW(folder.Load(tree.Deep), EInvalidCast);
  TFileSnapShot file(nullptr);
  EXPECT_THROW(file.Load(tree.Root), EInvalidCast);
}

TEST(FolderSnapShot, ALinkedFolderIsNeitherListedNorSized) {
  // The file system manager has to be set up before an item can be fetched by its path. This test
  // needs real files, since the fake items know no links.
  InitializeFileSystemManager();
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath(QStringLiteral("real/deeper")));
  QFile file(dir.filePath(QStringLiteral("real/data.bin")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(1000, 'x'));
  file.close();
  // A link back up: a walk that followed it would never end.
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(QStringLiteral("real/deeper/loop"))));
  TFolderSnapShot snap(nullptr);
  snap.Load(FileSystemManager()->GetItemByFullName(dir.path()));
  EXPECT_EQ(snap.GetSizeOfSubItems(), 1000);
  TFolderSnapShot* deeper =
      snap.FindFolderByShortName(QStringLiteral("real"))->FindFolderByShortName(QStringLiteral("deeper"));
  ASSERT_NE(deeper, nullptr);
  // The link may be left out or appear as a folder. If it appears, it has to be empty.
  if (TFolderSnapShot* loop = deeper->FindFolderByShortName(QStringLiteral("loop"))) {
    EXPECT_EQ(loop->SubItemCount(), 0);
  }
}

// Polls every 5 milliseconds for up to 10 seconds and returns false when time runs out, so the
// caller can assert on the result. It processes no events, so it suits only work done on other
// threads.
bool WaitUntil(const std::function<bool()>& ADone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(AsyncFolderSnapshotHelper, FindsTheContainersChildrenButNotTheContainerItself) {
  TTree tree;
  TAsyncFolderSnapshotHelper helper(tree.Root);
  // The lister starts working as soon as it is constructed; the counts are final only once it has
  // finished.
  ASSERT_TRUE(WaitUntil([&] { return helper.Finished(); }));
  EXPECT_TRUE(helper.HaveItemsFromLastLock());
  EXPECT_EQ(helper.GetItemCount(), 2);
  // The snapshot is shared with the lister's worker and may be read only between LockSnapShot and
  // UnlockSnapShot.
  TFolderSnapShot* found = helper.LockSnapShot();
  EXPECT_EQ(found->SubFolderCount(), 1);
  EXPECT_EQ(found->FileCount(), 1);
  helper.UnlockSnapShot();
  EXPECT_FALSE(helper.HaveItemsFromLastLock()) << "locking clears the signal";
  EXPECT_EQ(tree.Root->Listings, 1) << "reading the lister's snapshot never lists again";
}

TEST(AsyncFolderSnapshotHelper, FreedWhileListingStopsAtTheNextItem) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/slow"));
  root->AddFile(QStringLiteral("one"), 1);
  root->AddFile(QStringLiteral("two"), 1);
  root->SlowMs = 2;
  // The fake's loop has no end of its own. It is left only when a progress report throws, so the
  // lister has to deliver its stop that way.
  root->Endless = true;
  auto helper = std::make_unique<TAsyncFolderSnapshotHelper>(root);
  // The first item shows that the listing is under way, so the lister is freed in the middle of
  // it.
  ASSERT_TRUE(WaitUntil([&] { return helper->GetItemCount() > 0; }));
  const auto start = std::chrono::steady_clock::now();
  helper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A container that does not answer (a network mount that is down) never holds up the
// lister's owner: freeing the lister returns at once, and its worker ends on its own
// once the listing comes back.
TEST(AsyncFolderSnapshotHelper, FreedWhileAListingHangsReturnsAtOnceAndTheWorkerEndsLater) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/hung"));
  root->AddFile(QStringLiteral("one"), 1);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  // The worker outlives the lister, so the callback holds its own copies of the flag and the
  // future instead of references to locals of the test.
  root->OnList = [started, released] {
    *started = true;
    released.wait();
  };
  // Workers left by earlier tests end first: this one is counted alone.
  ASSERT_TRUE(WaitUntil([] { return TAsyncFolderSnapshotHelper::LeftWorkers() == 0; }));
  const int before = TAsyncFolderSnapshotHelper::LeftWorkers();
  auto helper = std::make_unique<TAsyncFolderSnapshotHelper>(root);
  // Without this wait the lister could be freed before its worker enters the listing, and nothing
  // would hang.
  ASSERT_TRUE(WaitUntil([&] { return started->load(); }));
  const auto start = std::chrono::steady_clock::now();
  helper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The worker still hangs in the listing, so it is counted as left behind instead of being waited
  // for.
  EXPECT_EQ(TAsyncFolderSnapshotHelper::LeftWorkers(), before + 1);
  release.set_value();
  // Once the listing returns, the worker ends without its owner and takes itself off the count.
  EXPECT_TRUE(WaitUntil([&] { return TAsyncFolderSnapshotHelper::LeftWorkers() == before; }));
}

TEST(AsyncFolderSnapshotHelper, TheListingReportingTheContainerItselfAddsNothing) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/r"));
  auto helper = std::make_unique<TAsyncFolderSnapshotHelper>(root);
  ASSERT_TRUE(WaitUntil([&] { return helper->Finished(); }));
  EXPECT_TRUE(helper->FailureMessage().isEmpty());
  // The folder is empty and the lister has finished, so a report of the container's own path is
  // the only thing that could add an item here.
  helper->ScanProgress(QStringLiteral("/r"));
  EXPECT_EQ(helper->GetItemCount(), 0) << "the container itself adds nothing";
}

}  // namespace
