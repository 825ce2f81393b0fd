// The views filler over the wizard's trees: roots, folders one level ahead, the
// expansion rule of the folder-and-file tree, and background findings merged once.
#include "tests/app/wizard/FakeItems.h"
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/wizard/filler/SFViewsFiller.h"

#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <thread>

namespace {

// Records the scanning brackets and the folders reported.
class TFakeFrame : public TMainTasksPageBase, public IMainTasksSelectFilesFrame {
 public:
  TFakeFrame() : TMainTasksPageBase(nullptr) {}
  void SetPreviousFrame(IMainTasksFrame*) override {}
  void PostShowPrepare() override {}
  bool IsFinal() override { return false; }
  bool CanGoNext() override { return false; }
  void ImportPart(ICommonOptions&) override {}
  void ExportPart(ICommonOptions&) override {}
  void Finish() override {}
  TMainTasksPageClassRef NextFrameClass() override { return nullptr; }
  // Open rises on each begin and falls on each end, so 0 after a call means the brackets balanced,
  // also when the listing was stopped or raised an error.
  void BeginScanning() override { ++Open; }
  void EndScanning() override { --Open; }
  void ScanProgress(const QString& APath) override { Reported.append(APath); }
  int Open = 0;
  QStringList Reported;
};

// The tests create their fillers as locals, so a filler is destroyed before the frame, tree and
// root list it was given in Prepare.
class ViewsFiller : public WizardTest {
 protected:
  TFakeFrame FFrame;
  QTreeWidget FTree;
  TSnapShotList FRoots;
};

TEST_F(ViewsFiller, ACustomRootIsAddedUnlistedAndLoadingItAddsTwoLevels) {
  const QString root = MakePath(QStringLiteral("root"));
  MakePath(QStringLiteral("root/a/a1"));
  MakePath(QStringLiteral("root/b"));
  MakePath(QStringLiteral("root/file.txt"), "x", true);
  TSFViewsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.AddCustomRootFolder(root);
  ASSERT_EQ(FTree.topLevelItemCount(), 1);
  QTreeWidgetItem* node = FTree.topLevelItem(0);
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_FALSE(static_cast<TFolderSnapShot*>(FRoots[0].get())->SubItemsLoaded()) << "a root is listed on use";
  filler.LoadItemsForNode(node);
  EXPECT_EQ(FFrame.Open, 0) << "every scan bracket was closed";
  ASSERT_EQ(node->childCount(), 2) << "folders only in the folder tree";
  // The two folders are looked up by name, so this test does not depend on their order.
  QTreeWidgetItem* a = node->child(0)->text(0) == QLatin1String("a") ? node->child(0) : node->child(1);
  // Loading root also lists a and b, which is why a1 already has a node under a. a1 itself is not
  // listed yet and has no children.
  EXPECT_EQ(a->childCount(), 1) << "one level ahead";
  EXPECT_EQ(a->child(0)->childCount(), 0);
  EXPECT_TRUE(FFrame.Reported.contains(root + QStringLiteral("/a"))) << "listings one level ahead report their folder";
}

TEST_F(ViewsFiller, TheFolderAndFileTreeExpandsFoldersWithItemsOnly) {
  const QString root = MakePath(QStringLiteral("root"));
  MakePath(QStringLiteral("root/only-files/f.bin"), "12345", true);
  MakePath(QStringLiteral("root/empty"));
  TSFVirtualViewsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.AddCustomRootFolder(root);
  QTreeWidgetItem* node = FTree.topLevelItem(0);
  // The return value tells whether the node may open: true for root and only-files, false for the
  // folder with nothing in it.
  EXPECT_TRUE(filler.TreeViewExpanding(node));
  ASSERT_EQ(node->childCount(), 2);
  QTreeWidgetItem* empty = nullptr;
  QTreeWidgetItem* files = nullptr;
  // The conditional picks which pointer to assign. If neither child were named "empty", that
  // pointer would stay null and the assertion below would stop the test before it is used.
  for (int i = 0; i < 2; ++i) (node->child(i)->text(0) == QLatin1String("empty") ? empty : files) = node->child(i);
  ASSERT_TRUE(empty && files);
  EXPECT_FALSE(filler.TreeViewExpanding(empty));
  EXPECT_TRUE(filler.TreeViewExpanding(files));
  ASSERT_EQ(files->childCount(), 1);
  QTreeWidgetItem* file = files->child(0);
  EXPECT_EQ(file->text(0), QStringLiteral("f.bin"));
  EXPECT_EQ(file->text(1), QStringLiteral(".bin"));
  EXPECT_EQ(file->text(2), QStringLiteral("5"));
  EXPECT_TRUE(files->text(2).isEmpty()) << "folders show no size";
}

TEST_F(ViewsFiller, BackgroundFindingsReachTheRootsOnceHoweverOftenTheTimerFires) {
  auto network = std::make_shared<TFakeFolder>(QStringLiteral("/net"));
  network->AddFolder(QStringLiteral("hostA"));
  network->AddFolder(QStringLiteral("hostB"));
  network->AddFile(QStringLiteral("note"), 1);
  // A filler whose listers run over the fake neighbourhood.
  class TFiller : public TSFVirtualViewsFiller {
   public:
    using TSFVirtualViewsFiller::TSFVirtualViewsFiller;
    // SnapShotHelpers gives only const access, so the cast is what lets the test put its own
    // lister into the list that AddAsyncItemsToGUI later reads.
    void Start(const ICommonContainerFSItemPtr& AContainer) {
      auto* self = const_cast<std::vector<std::unique_ptr<TAsyncFolderSnapshotHelper>>*>(&SnapShotHelpers());
      self->push_back(std::make_unique<TAsyncFolderSnapshotHelper>(AContainer));
    }
  } filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.Start(network);
  // Merging starts only after the lister has finished, so the first of the three calls can already
  // see all findings and the other two must add nothing.
  ASSERT_TRUE(WaitWithEvents([&] { return filler.SnapShotHelpers()[0]->Finished(); }, 5000));
  for (int i = 0; i < 3; ++i) filler.AddAsyncItemsToGUI();
  ASSERT_EQ(FTree.topLevelItemCount(), 2) << "two computers, added once; the file is no root";
  EXPECT_EQ(FRoots.size(), 2u) << "the tree shows snapshots of its own";
  filler.ClearAll();
  EXPECT_TRUE(filler.SnapShotHelpers().empty());
}

TEST_F(ViewsFiller, AFillWhileThePageGoesAddsNothing) {
  const QString root = MakePath(QStringLiteral("root/a"));
  TSFViewsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  // The flag is set before the root is added; from then on a fill must leave the tree alone.
  filler.SetOwnerDestroying();
  filler.AddCustomRootFolder(root);
  EXPECT_EQ(FTree.topLevelItemCount(), 0);
}

// A filler whose roots can be fake folders.
class TFakeRootsFiller : public TSFVirtualViewsFiller {
 public:
  using TSFVirtualViewsFiller::TSFVirtualViewsFiller;
  // The list owns the snapshot and the node only refers to it. The raw pointer is taken before the
  // move and stays valid after it, since moving a unique_ptr does not move the object. ARoots must
  // therefore outlive any use of the node.
  QTreeWidgetItem* AddRoot(TSnapShotList& ARoots, const ICommonFSItemPtr& AFolder) {
    auto snap = std::make_unique<TFolderSnapShot>(nullptr);
    snap->Load(AFolder);
    TFolderSnapShot* raw = snap.get();
    ARoots.push_back(std::move(snap));
    return AddFolderNode(raw, nullptr, 0);
  }
};

// The folder and the folders one level below it are listed on a worker thread while
// the window serves its events; the nodes are the same as a listing in place gives.
TEST_F(ViewsFiller, AnExpandedFolderIsListedWhileTheWindowServesItsEvents) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/fake"));
  auto sub = root->AddFolder(QStringLiteral("sub"));
  sub->AddFile(QStringLiteral("inner.txt"), 3);
  root->AddFile(QStringLiteral("top.txt"), 1);
  // These flags are shared between the listing thread and the window's thread, hence atomic.
  std::atomic<bool> served{false};
  std::atomic<bool> servedWhileListing{false};
  std::atomic<bool> listedOnWindowThread{false};
  const std::thread::id windowThread = std::this_thread::get_id();
  // The callback holds the listing back until the window has served an event. Were the listing
  // done on the window's thread, that event could not run, and the loop would give up after 5000
  // sleeps of 1 ms so that the test fails and does not hang.
  root->OnList = [&] {
    listedOnWindowThread = std::this_thread::get_id() == windowThread;
    // Waits (a bounded while) for the window to serve the event posted below.
    for (int i = 0; i < 5000 && !served; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    servedWhileListing = served.load();
  };
  TFakeRootsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  QTreeWidgetItem* node = filler.AddRoot(FRoots, root);
  // The timer is only queued here; it fires when events are next served, which has to happen
  // inside TreeViewExpanding.
  QTimer::singleShot(0, &FTree, [&] { served = true; });
  EXPECT_TRUE(filler.TreeViewExpanding(node));
  EXPECT_FALSE(listedOnWindowThread);
  EXPECT_TRUE(servedWhileListing) << "the window served its events while the folder was listed";
  EXPECT_EQ(FFrame.Open, 0);
  EXPECT_EQ(FFrame.Reported, (QStringList{"/fake", "/fake/sub"})) << "each listed folder is reported";
  ASSERT_EQ(node->childCount(), 2);
  EXPECT_EQ(node->child(0)->text(0), QStringLiteral("sub")) << "folders first";
  EXPECT_EQ(node->child(1)->text(0), QStringLiteral("top.txt"));
  ASSERT_EQ(node->child(0)->childCount(), 1) << "one level ahead";
  EXPECT_EQ(node->child(0)->child(0)->text(0), QStringLiteral("inner.txt"));
  EXPECT_EQ(root->Listings, 1);
  EXPECT_EQ(sub->Listings, 1);
  // Listed once: expanding again lists nothing.
  qDeleteAll(node->takeChildren());
  // Only the nodes were deleted. The snapshots remain loaded, so the two children are rebuilt from
  // them and the listing count stays 1.
  EXPECT_TRUE(filler.TreeViewExpanding(node));
  EXPECT_EQ(root->Listings, 1);
  EXPECT_EQ(node->childCount(), 2);
}

// The window's events are served just before a listed folder's nodes go in: a stop
// asked then drops them, and the next expansion adds them.
TEST_F(ViewsFiller, AStopAskedWhileTheNodesAreMadeDropsThem) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/fake"));
  root->AddFolder(QStringLiteral("sub"));
  root->AddFile(QStringLiteral("top.txt"), 1);
  TFakeRootsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  QTreeWidgetItem* node = filler.AddRoot(FRoots, root);
  // This first expansion loads the snapshots, so the second has nothing to list and the stop can
  // only strike while nodes are being added.
  ASSERT_TRUE(filler.TreeViewExpanding(node));
  // takeChildren hands the nodes to the caller, who must delete them.
  qDeleteAll(node->takeChildren());

  QTimer::singleShot(0, &FTree, [&] { filler.RequestStop(); });
  EXPECT_FALSE(filler.TreeViewExpanding(node));
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_EQ(FFrame.Open, 0);
  // The earlier stop does not carry over: the same call now succeeds, still without a second
  // listing.
  EXPECT_TRUE(filler.TreeViewExpanding(node));
  EXPECT_EQ(node->childCount(), 2);
  EXPECT_EQ(root->Listings, 1);
}

// A stopped listing leaves the folder unlisted and without nodes; a failed one raises
// after handing over the others, leaving its folder listed and empty.
TEST_F(ViewsFiller, AStoppedListingLeavesTheFolderUnlistedAFailedOneEmpty) {
  auto root = std::make_shared<TFakeFolder>(QStringLiteral("/fake"));
  // The failure sits one level below the expanded folder, so root's own listing can succeed while
  // the look-ahead into sub fails.
  root->AddFolder(QStringLiteral("sub"))->FailWith = EACCES;
  root->AddFile(QStringLiteral("top.txt"), 1);
  root->Endless = true;
  TFakeRootsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  QTreeWidgetItem* node = filler.AddRoot(FRoots, root);
  auto* folder = static_cast<TFolderSnapShot*>(SFNodeSnapShot(node));
  // Root's listing does not end by itself while Endless is set; this queued stop is what lets the
  // expansion return.
  QTimer::singleShot(0, &FTree, [&] { filler.RequestStop(); });
  EXPECT_FALSE(filler.TreeViewExpanding(node));
  EXPECT_FALSE(folder->SubItemsLoaded());
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_EQ(FFrame.Open, 0);

  root->Endless = false;
  EXPECT_THROW(filler.TreeViewExpanding(node), Exception);
  EXPECT_EQ(FFrame.Open, 0);
  ASSERT_TRUE(folder->SubItemsLoaded()) << "the folder's own listing was handed over";
  ASSERT_EQ(folder->SubFolderCount(), 1);
  EXPECT_TRUE(folder->GetSubFolder(0)->SubItemsLoaded());
  EXPECT_EQ(folder->GetSubFolder(0)->SubItemCount(), 0);
  // The failed sub counts as loaded, so it is not tried again and nothing is raised this time. The
  // two nodes are sub and top.txt.
  EXPECT_TRUE(filler.TreeViewExpanding(node)) << "nothing left to list";
  EXPECT_EQ(node->childCount(), 2);
}

TEST_F(ViewsFiller, TheComputerKindShowsTheRootFolder) {
  TSFViewsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.FillByFolderListType(sttMyComputer);
  QStringList names;
  // Only the presence of "/" is checked, not the number of roots, as other entries may depend on
  // the machine.
  for (const auto& snap : FRoots) names.append(snap->FullName());
  EXPECT_TRUE(names.contains(QStringLiteral("/"))) << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(FFrame.Open, 0);
}

}  // namespace
