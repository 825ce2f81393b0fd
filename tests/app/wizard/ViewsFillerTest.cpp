// The views filler over the wizard's trees: roots, folders one level ahead, the
// expansion rule of the folder-and-file tree, and background findings merged once.
#include "tests/app/wizard/FakeItems.h"
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/wizard/filler/SFViewsFiller.h"

#include <QTreeWidget>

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
  void BeginScanning() override { ++Open; }
  void EndScanning() override { --Open; }
  void ScanProgress(const QString& APath) override { Reported.append(APath); }
  int Open = 0;
  QStringList Reported;
};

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
  QTreeWidgetItem* a = node->child(0)->text(0) == QLatin1String("a") ? node->child(0) : node->child(1);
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
  EXPECT_TRUE(filler.TreeViewExpanding(node));
  ASSERT_EQ(node->childCount(), 2);
  QTreeWidgetItem* empty = nullptr;
  QTreeWidgetItem* files = nullptr;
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
    void Start(const ICommonContainerFSItemPtr& AContainer) {
      auto* self = const_cast<std::vector<std::unique_ptr<TAsyncFolderSnapshotHelper>>*>(&SnapShotHelpers());
      self->push_back(std::make_unique<TAsyncFolderSnapshotHelper>(AContainer));
    }
  } filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.Start(network);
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
  filler.SetOwnerDestroying();
  filler.AddCustomRootFolder(root);
  EXPECT_EQ(FTree.topLevelItemCount(), 0);
}

TEST_F(ViewsFiller, TheComputerKindShowsTheRootFolder) {
  TSFViewsFiller filler(&FFrame);
  filler.Prepare(&FFrame, &FRoots, &FTree);
  filler.FillByFolderListType(sttMyComputer);
  QStringList names;
  for (const auto& snap : FRoots) names.append(snap->FullName());
  EXPECT_TRUE(names.contains(QStringLiteral("/"))) << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(FFrame.Open, 0);
}

}  // namespace
