// The wizard while a medium does not answer for seconds: adding a folder to the copy
// list, choosing a target folder and importing a task file keep the window answering,
// and Cancel ends each at once. The gaps measured here only show that the window was
// served at all while the medium stalled; how short they are is the benchmark's matter.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/wizard/filler/SFViewsFiller.h"
#include "tests/fixtures/BadFsMount.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>

namespace {

// The longest stretch the GUI thread went without serving a 10 ms timer.
class TGapMeter {
 public:
  TGapMeter() {
    FClock.start();
    QObject::connect(&FTimer, &QTimer::timeout, [this] { FLongest = std::max(FLongest, FClock.restart()); });
    FTimer.start(10);
  }
  qint64 Longest() const { return std::max(FLongest, FClock.elapsed()); }

 private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLongest = 0;
};

// The stall the medium holds each listing for.
constexpr int kStallMs = 3000;
// The GUI thread never waits in the stall itself (the file system says which threads
// did); a gap this long could only be such a wait, whatever else loads the machine.
constexpr qint64 kAnswerMs = kStallMs / 2;

using WizardSlowMedia = WizardTest;

TEST_F(WizardSlowMedia, AddingAFolderWhoseSubFolderStallsKeepsTheWindowAnswering) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=" + std::to_string(kStallMs) + " liststall=1\nfile a.txt 4 seed=1\n");
  auto wizard = NewWizard();
  QTreeWidgetItem* root = nullptr;
  auto* page = AddFilesPageWithRoot(*wizard, fs.MountPoint(), root);
  ASSERT_NE(root, nullptr);

  TGapMeter meter;
  QElapsedTimer clock;
  clock.start();
  page->AddSelectedClick();
  EXPECT_GE(clock.elapsed(), kStallMs - 500) << "the stalling folder was sized";
  EXPECT_LT(meter.Longest(), kAnswerMs);
  EXPECT_TRUE(fs.Stalled("slow"));
  EXPECT_FALSE(fs.Held(gettid())) << "the GUI thread waited on the medium";
  EXPECT_EQ(page->GetItemCount(), 1);
  EXPECT_EQ(page->GetTotalSize(), 4);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WizardSlowMedia, CancelWhileAddingAFolderThatHangsClosesTheWizardAtOnce) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=120000 liststall=1\nfile a.txt 4\n");
  QPointer<TfmMainTasksWizard> wizard(NewWizard().release());
  wizard->setAttribute(Qt::WA_DeleteOnClose, true);
  QTreeWidgetItem* root = nullptr;
  auto* page = AddFilesPageWithRoot(*wizard, fs.MountPoint(), root);
  ASSERT_NE(root, nullptr);

  QElapsedTimer clock;
  bool scanningAtCancel = false;
  QTimer::singleShot(500, wizard, [&] {
    scanningAtCancel = page->Scanning();
    clock.start();
    wizard->CancelButton()->click();
  });
  EXPECT_THROW(page->AddSelectedClick(), EAbort);
  EXPECT_TRUE(scanningAtCancel);
  EXPECT_EQ(page->GetItemCount(), 0) << "a stopped sizing lists nothing";
  // Far below the stall's two minutes.
  EXPECT_TRUE(WaitWithEvents([&] { return wizard.isNull(); }, 30000)) << "the wizard waited for the listing";
  EXPECT_LT(clock.elapsed(), 30000);
  fs.Control("dir slow\n");
}

TEST_F(WizardSlowMedia, ChoosingATargetFolderWhoseSubFolderStallsKeepsTheWindowAnswering) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=" + std::to_string(kStallMs) + " liststall=1\ndir good\n");
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  wizard->PreviousClick();
  auto* target = Current<TFrMainTasksSelectTargetFolder>(*wizard);
  ASSERT_NE(target, nullptr);
  QTreeWidgetItem* root = ConnectRoot(*target, fs.MountPoint());
  ASSERT_NE(root, nullptr);

  TGapMeter meter;
  QElapsedTimer clock;
  clock.start();
  target->Tree()->setCurrentItem(root);
  emit target->Tree()->itemClicked(root, 0);
  ASSERT_TRUE(WaitWithEvents([&] { return root->childCount() == 2 && !target->Scanning(); }, 30000));
  EXPECT_GE(clock.elapsed(), kStallMs - 500) << "the stalling folder was listed";
  EXPECT_LT(meter.Longest(), kAnswerMs);
  EXPECT_TRUE(fs.Stalled("slow"));
  EXPECT_FALSE(fs.Held(gettid())) << "the GUI thread waited on the medium";
  EXPECT_EQ(target->TargetFolder(), SFNodeSnapShot(root));
}

TEST_F(WizardSlowMedia, ImportingATaskWhoseSourceStallsKeepsTheWindowAnswering) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=" + std::to_string(kStallMs) + " liststall=1\nfile a.txt 4 seed=1\n");
  const QString task = WriteCopyTask(fs.MountPoint(), MakePath(QStringLiteral("out")));
  auto wizard = NewWizard();

  TGapMeter meter;
  QElapsedTimer clock;
  clock.start();
  wizard->ImportFromXml(task);
  EXPECT_GE(clock.elapsed(), kStallMs - 500) << "the stalling folder was sized";
  EXPECT_LT(meter.Longest(), kAnswerMs);
  EXPECT_TRUE(fs.Stalled("slow"));
  EXPECT_FALSE(fs.Held(gettid())) << "the GUI thread waited on the medium";
  ASSERT_NE(Current<TFrMainTasksFinishPage>(*wizard), nullptr);
  auto* files = dynamic_cast<TFrMainTasksAddFilesToCopy*>(wizard->HistoryFrame(1));
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->GetItemCount(), 1);
  EXPECT_EQ(files->GetTotalSize(), 4);
}

// Cancel during the import of a task whose source hangs: the import ends at once and
// the wizard is as it was before, with its task still chosen and its buttons usable.
TEST_F(WizardSlowMedia, CancelDuringAnImportThatHangsEndsItAtOnceAndLeavesTheWizardAsItWas) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=120000 liststall=1\nfile a.txt 4\n");
  const QString task = WriteCopyTask(fs.Path(QStringLiteral("slow")), MakePath(QStringLiteral("out")));
  auto wizard = NewWizard();
  Begin(*wizard)->TaskButton(2)->setChecked(true);
  QWidget* beginBefore = wizard->HistoryFrame(0);

  QElapsedTimer clock;
  bool importingAtCancel = false;
  QTimer::singleShot(500, wizard.get(), [&] {
    importingAtCancel = wizard->Importing();
    clock.start();
    wizard->CancelButton()->click();
  });
  EXPECT_THROW(wizard->ImportFromXml(task), EAbort);
  EXPECT_TRUE(importingAtCancel);
  EXPECT_LT(clock.elapsed(), 30000);
  // Whatever the close request left behind is served: the window stays.
  WaitWithEvents([] { return false; }, 200);
  EXPECT_EQ(wizard->HistoryCount(), 1);
  EXPECT_EQ(wizard->HistoryFrame(0), beginBefore);
  EXPECT_TRUE(Begin(*wizard)->TaskButton(2)->isChecked());
  EXPECT_TRUE(wizard->NextButton()->isEnabled());
  EXPECT_FALSE(wizard->Importing());
  EXPECT_TRUE(wizard->isEnabled());
  fs.Control("dir slow\n");
}

// Closing the window (its close box, the program ending) during such an import ends
// the import first and then closes the window, at once.
TEST_F(WizardSlowMedia, ClosingTheWindowDuringAnImportThatHangsEndsItAndCloses) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir slow stall=120000 liststall=1\n");
  const QString task = WriteCopyTask(fs.Path(QStringLiteral("slow")), MakePath(QStringLiteral("out")));
  QPointer<TfmMainTasksWizard> wizard(NewWizard().release());
  wizard->setAttribute(Qt::WA_DeleteOnClose, true);
  QTimer::singleShot(500, wizard, [&] { wizard->close(); });
  EXPECT_THROW(wizard->ImportFromXml(task), EAbort);
  EXPECT_TRUE(WaitWithEvents([&] { return wizard.isNull(); }, 30000)) << "the window stayed";
  fs.Control("dir slow\n");
}

}  // namespace
