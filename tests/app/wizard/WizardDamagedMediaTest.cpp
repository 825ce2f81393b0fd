// The wizard's trees on media that fail or do not answer: what can be read is shown,
// what cannot is marked and said once, and leaving the wizard never waits for a
// folder that hangs.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/wizard/filler/SFViewsFiller.h"
#include "app/wizard/pages/SwitchableListView.h"
#include "foundation/text/SteadfileCommon.h"
#include "tests/fixtures/BadFsMount.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

namespace {

// bad1 fails its listing, bad2 cannot even be opened; good and a.txt read well.
const char* const kDamagedRoot =
    "file a.txt 10 seed=1\n"
    "dir good\n"
    "dir bad1 errno=EIO\n"
    "dir bad2 errno=EACCES opendir=1\n";

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* ANode, const QString& AName) {
  for (int i = 0; ANode && i < ANode->childCount(); ++i)
    if (const TCommonItemSnapShot* snap = SFNodeSnapShot(ANode->child(i)); snap && snap->Item() &&
                                                                            snap->Item()->GetShortName() == AName)
      return ANode->child(i);
  return nullptr;
}

using WizardDamagedMedia = WizardTest;

TEST_F(WizardDamagedMedia, AFolderWithUnreadableSubFoldersOpensWithAllItCanReadAndSaysTheErrorOnce) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDamagedRoot);
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  QTreeWidgetItem* root = ConnectRoot(*page, fs.MountPoint());
  ASSERT_NE(root, nullptr);

  page->Tree()->expandItem(root);
  EXPECT_TRUE(root->isExpanded()) << "the first expansion opens the folder";
  for (const char* name : {"good", "bad1", "bad2", "a.txt"})
    EXPECT_NE(ChildNamed(root, QLatin1String(name)), nullptr) << name;
  ASSERT_EQ(Errors.size(), 1) << Errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Errors[0].contains(fs.Path(QStringLiteral("bad1")))) << Errors[0].toStdString();
  EXPECT_TRUE(Errors[0].contains(fs.Path(QStringLiteral("bad2")))) << Errors[0].toStdString();

  // Each unreadable folder is marked where a file shows its size; a readable one is not.
  for (const char* name : {"bad1", "bad2"}) {
    QTreeWidgetItem* bad = ChildNamed(root, QLatin1String(name));
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(bad->text(2).isEmpty()) << name;
    EXPECT_EQ(bad->text(2), bad->toolTip(0)) << name;
    EXPECT_EQ(bad->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator) << name;
  }
  EXPECT_TRUE(ChildNamed(root, QStringLiteral("good"))->text(2).isEmpty());
  EXPECT_EQ(ChildNamed(root, QStringLiteral("a.txt"))->text(2), QStringLiteral("10"));

  // Opening the unreadable folder says nothing again and shows nothing.
  QTreeWidgetItem* bad = ChildNamed(root, QStringLiteral("bad1"));
  page->Tree()->expandItem(bad);
  EXPECT_FALSE(bad->isExpanded());
  EXPECT_EQ(Errors.size(), 1);
  EXPECT_FALSE(page->Scanning());

  // The readable items can be put into the copy list.
  page->Tree()->setCurrentItem(ChildNamed(root, QStringLiteral("a.txt")));
  page->AddSelectedClick();
  EXPECT_EQ(page->GetItemCount(), 1);
}

TEST_F(WizardDamagedMedia, AFolderThatCannotBeListedItselfSaysSoAndDoesNotStayOpen) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDamagedRoot);
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  QTreeWidgetItem* bad = ConnectRoot(*page, fs.Path(QStringLiteral("bad1")));
  ASSERT_NE(bad, nullptr);
  page->Tree()->expandItem(bad);
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].contains(fs.Path(QStringLiteral("bad1")))) << Errors[0].toStdString();
  EXPECT_FALSE(bad->isExpanded()) << "an open folder with nothing in it";
  EXPECT_FALSE(bad->text(2).isEmpty());
  EXPECT_FALSE(page->Scanning());
}

TEST_F(WizardDamagedMedia, TheTargetTreeShowsTheReadableFoldersAndSaysTheErrorOnce) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDamagedRoot);
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  wizard->PreviousClick();
  auto* target = Current<TFrMainTasksSelectTargetFolder>(*wizard);
  ASSERT_NE(target, nullptr);
  SFWizardPorts().ConnectCustomFolder = [&fs](QWidget*, QString& AChosen) {
    AChosen = fs.MountPoint();
    return true;
  };
  target->ConnectCustomFolderClick();
  QTreeWidget* tree = target->Tree();
  QTreeWidgetItem* root = nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (SFNodeSnapShot(tree->topLevelItem(i))->FullName() == fs.MountPoint()) root = tree->topLevelItem(i);
  ASSERT_NE(root, nullptr);
  tree->setCurrentItem(root);
  emit tree->itemClicked(root, 0);
  ASSERT_TRUE(WaitWithEvents([&] { return !Errors.isEmpty(); }, 10000));
  WaitWithEvents([] { return false; }, 200);
  EXPECT_EQ(Errors.size(), 1) << Errors.join(QLatin1Char('\n')).toStdString();
  for (const char* name : {"good", "bad1", "bad2"}) EXPECT_NE(ChildNamed(root, QLatin1String(name)), nullptr) << name;
  EXPECT_EQ(target->TargetFolder(), SFNodeSnapShot(root)) << "the folder is still chosen";
  // Its contents are listed: the three folders and a.txt at least.
  EXPECT_GE(target->Items()->CurrentView()->model()->rowCount(), 4);

  // A reload lists the folder anew and says the same once more.
  Errors.clear();
  emit target->findChild<QLabel*>(QStringLiteral("LabelReloadSelectedFolder"))->linkActivated(QStringLiteral("#"));
  ASSERT_TRUE(WaitWithEvents([&] { return !Errors.isEmpty(); }, 10000));
  EXPECT_EQ(Errors.size(), 1);
  EXPECT_EQ(root->childCount(), 3);
  EXPECT_GE(target->Items()->CurrentView()->model()->rowCount(), 4);
}

// A folder with unreadable folders below it goes into the copy list with the size of
// what can be read; the unreadable folders count 0, are marked and are said once, and
// a file whose attributes cannot be read counts 0 and shows its size as unknown.
TEST_F(WizardDamagedMedia, AFolderWithUnreadableSubFoldersIsQueuedWithWhatCanBeRead) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(std::string(kDamagedRoot) + "file odd.bin 7 stat=EIO\n");
  auto wizard = NewWizard();
  QTreeWidgetItem* root = nullptr;
  auto* page = AddFilesPageWithRoot(*wizard, fs.MountPoint(), root);
  ASSERT_NE(root, nullptr);
  emit page->findChild<QLabel*>(QStringLiteral("LabelAddFolder"))->linkActivated(QStringLiteral("#"));

  ASSERT_EQ(page->GetItemCount(), 1);
  EXPECT_EQ(page->GetItemPath(0), fs.MountPoint());
  EXPECT_EQ(page->GetTotalSize(), 10) << "a.txt; the unreadable folders and odd.bin count 0";
  EXPECT_EQ(page->ItemsSizeLabel()->text(), SizeToText(10));
  ASSERT_EQ(Errors.size(), 1) << Errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(Errors[0].contains(fs.Path(QStringLiteral("bad1")))) << Errors[0].toStdString();
  EXPECT_TRUE(Errors[0].contains(fs.Path(QStringLiteral("bad2")))) << Errors[0].toStdString();
  auto* listed = static_cast<TFolderSnapShot*>(page->CopyList().At(0).Item);
  for (const char* name : {"bad1", "bad2"})
    EXPECT_TRUE(listed->FindFolderByShortName(QLatin1String(name))->ListingFailed()) << name;

  // The tree shows the same snapshots: the unknown size says so, never "-1".
  page->Tree()->expandItem(root);
  QTreeWidgetItem* odd = ChildNamed(root, QStringLiteral("odd.bin"));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->text(2), SnapShotUnknownSizeText());
  EXPECT_EQ(Errors.size(), 1) << "nothing is said twice";
}

// A task file naming such a folder imports it the same way, and says nothing itself:
// the copy job names what it cannot read.
TEST_F(WizardDamagedMedia, ATaskNamingAFolderWithUnreadableSubFoldersImportsWhatCanBeRead) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(kDamagedRoot);
  const QString file = WriteCopyTask(fs.MountPoint(), MakePath(QStringLiteral("out")));
  auto wizard = NewWizard();
  wizard->ImportFromXml(file);
  ASSERT_NE(Current<TFrMainTasksFinishPage>(*wizard), nullptr) << "the task is ready to run";
  auto* files = dynamic_cast<TFrMainTasksAddFilesToCopy*>(wizard->HistoryFrame(1));
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->GetItemCount(), 1);
  EXPECT_EQ(files->GetTotalSize(), 10);
  EXPECT_TRUE(files->GetNotFoundItemPaths().isEmpty());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
}

// A folder whose listing does not answer (a network mount that is down) is being
// opened when the user cancels: the wizard goes at once, the listing is left to end
// on its own, and its end later touches nothing that is gone.
TEST_F(WizardDamagedMedia, CancelDuringAListingThatHangsClosesAtOnceAndTheListingEndsLater) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=120000 liststall=1\nfile a.txt 4\n");
  const int leftBefore = TCustomSFViewsFiller::LeftListings();
  QPointer<TfmMainTasksWizard> wizard(NewWizard().release());
  wizard->setAttribute(Qt::WA_DeleteOnClose, true);
  Begin(*wizard)->SelectTask(0);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  QTreeWidgetItem* root = ConnectRoot(*page, fs.MountPoint());
  ASSERT_NE(root, nullptr);

  bool scanningAtCancel = false;
  QElapsedTimer clock;
  // Once the listing hangs: the user presses Cancel.
  QTimer::singleShot(300, wizard, [&] {
    scanningAtCancel = page->Scanning();
    clock.start();
    wizard->CancelButton()->click();
  });
  page->Tree()->expandItem(root);
  EXPECT_TRUE(scanningAtCancel) << "the listing was under way";
  // Far below the stall's two minutes.
  EXPECT_TRUE(WaitWithEvents([&] { return wizard.isNull(); }, 30000)) << "the wizard waited for the listing";
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_EQ(TCustomSFViewsFiller::LeftListings(), leftBefore + 1);

  fs.Control("dir slow\n");
  EXPECT_TRUE(WaitWithEvents([&] { return TCustomSFViewsFiller::LeftListings() == leftBefore; }, 30000))
      << "the listing ends once the folder answers";
  // Its end is served like any other event, with nothing left to reach.
  WaitWithEvents([] { return false; }, 200);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
}

// Previous during a hanging listing goes back at once as well.
TEST_F(WizardDamagedMedia, PreviousDuringAListingThatHangsGoesBackAtOnce) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=120000 liststall=1\n");
  const int leftBefore = TCustomSFViewsFiller::LeftListings();
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  QTreeWidgetItem* root = ConnectRoot(*page, fs.MountPoint());
  ASSERT_NE(root, nullptr);
  Answer = true;
  QTimer::singleShot(300, wizard.get(), [&] { wizard->PreviousButton()->click(); });
  page->Tree()->expandItem(root);
  EXPECT_TRUE(WaitWithEvents([&] { return wizard->HistoryCount() == 1; }, 30000)) << "the step back waited";
  fs.Control("dir slow\n");
  EXPECT_TRUE(WaitWithEvents([&] { return TCustomSFViewsFiller::LeftListings() == leftBefore; }, 30000));
}

}  // namespace
