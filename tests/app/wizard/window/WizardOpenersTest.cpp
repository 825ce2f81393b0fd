// The wizard in the program: a start without arguments opens it inside the main
// window, at its begin page, and its finished task reaches the main window's queue.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/commands/WindowOpeners.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/wizard/pages/SwitchableListView.h"
#include "app/wizard/window/WizardOpeners.h"
#include "copyengine/records/SFBadSectorStorage.h"

#include "tests/app/ScreenshotSupport.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>

namespace {

class WizardInProgram : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    FSavedOpeners = SFWindowOpeners();
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  }
  void TearDown() override {
    if (FMain) {
      FMain->Shutdown();
      FMain.reset();
    }
    SetSFCopyInfoPersistentStorage(nullptr);
    SFWindowOpeners() = FSavedOpeners;
    WizardTest::TearDown();
  }
  TfmMainTasksWizard* OpenWizard() const {
    for (QMdiSubWindow* sub : FMain->MdiArea()->subWindowList())
      if (auto* wizard = qobject_cast<TfmMainTasksWizard*>(sub->widget())) return wizard;
    return nullptr;
  }
  std::unique_ptr<TfmSteadfileMain> FMain;
  TSFWindowOpeners FSavedOpeners;
};

TEST_F(WizardInProgram, AStartWithoutArgumentsOpensAWizardAtItsBeginPage) {
  FMain = std::make_unique<TfmSteadfileMain>(QStringList{});
  SFInstallWizard();
  ASSERT_TRUE(WaitWithEvents([this] { return OpenWizard() != nullptr; }, 10000));
  TfmMainTasksWizard* wizard = OpenWizard();
  EXPECT_EQ(wizard->HistoryCount(), 1);
  EXPECT_NE(dynamic_cast<TFrMainTasksBegin*>(wizard->CurrentFrame()), nullptr);
  EXPECT_EQ(FMain->WindowList().size(), 1u) << "the wizard is listed among the open windows";

  // Cancel closes it with its sub-window.
  QPointer<QMdiSubWindow> sub(FMain->MdiArea()->subWindowList().first());
  wizard->CancelButton()->click();
  EXPECT_TRUE(WaitWithEvents([&] { return sub.isNull(); }, 5000));
  EXPECT_TRUE(FMain->WindowList().empty());
}

// Where a widget lies in the visible part of the main window's work area.
QRect VisibleIn(const TfmSteadfileMain& AMain, const QWidget* AWidget) {
  QWidget* viewport = AMain.MdiArea()->viewport();
  const QRect shown(AWidget->mapTo(viewport, QPoint(0, 0)), AWidget->size());
  return shown.intersected(viewport->rect());
}

// At the main window's own first size the wizard's buttons and, on the add-files page,
// the copy list with its action are all in view: the main window grows to hold the
// wizard, within the screen.
TEST_F(WizardInProgram, TheButtonsAndTheCopyListAreInViewAtTheMainWindowsFirstSize) {
  FMain = std::make_unique<TfmSteadfileMain>(QStringList{});
  FMain->show();  // as the program's start shows it
  SFInstallWizard();
  ASSERT_TRUE(WaitWithEvents([this] { return OpenWizard() != nullptr; }, 10000));
  TfmMainTasksWizard* wizard = OpenWizard();
  QCoreApplication::processEvents();
  const QRect screen = FMain->screen()->availableGeometry();
  // Whole, in the work area and not cut by a parent or covered by a sibling.
  const auto inView = [this](const QWidget* AWidget) {
    return AWidget->isVisible() && VisibleIn(*FMain, AWidget).size() == AWidget->size() &&
           AWidget->visibleRegion().boundingRect().size() == AWidget->size();
  };
  // The main window's growth reaches its layout with the next events.
  WaitWithEvents([&] { return inView(wizard->findChild<QWidget*>(QStringLiteral("PanelButtons"))); }, 3000);
  for (const char* name : {"PanelButtons", "sbRight", "sbCancel", "sbLeft"})
    EXPECT_TRUE(inView(wizard->findChild<QWidget*>(QLatin1String(name))))
        << name << " " << VisibleIn(*FMain, wizard->findChild<QWidget*>(QLatin1String(name))).height();
  EXPECT_TRUE(screen.contains(FMain->frameGeometry())) << "within the screen";
  SFSaveScreenshot(FMain.get(), QStringLiteral("wizard-in-main-1-begin"));

  Begin(*wizard)->TaskButton(0)->setChecked(true);
  wizard->NextClick();
  auto* files = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  ASSERT_NE(files, nullptr);
  WaitWithEvents(
      [&] { return inView(files->findChild<QLabel*>(QStringLiteral("LabelExcludeFromCopyList"))); }, 3000);
  const int row = files->fontMetrics().height();
  EXPECT_GE(files->ItemsToCopy()->height(), 4 * row) << "the copy list shows several rows";
  EXPECT_TRUE(inView(files->ItemsToCopy()));
  EXPECT_GE(files->Tree()->height(), 4 * row);
  EXPECT_TRUE(inView(files->findChild<QLabel*>(QStringLiteral("LabelExcludeFromCopyList"))));
  EXPECT_TRUE(inView(wizard->findChild<QWidget*>(QStringLiteral("PanelButtons"))));
  EXPECT_TRUE(screen.contains(FMain->frameGeometry()));
  SFSaveScreenshot(FMain.get(), QStringLiteral("wizard-in-main-2-add-files"));
}

}  // namespace
