// The wizard in the program: a start without arguments opens it inside the main
// window, at its begin page, and its finished task reaches the main window's queue.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/commands/WindowOpeners.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/wizard/window/WizardOpeners.h"
#include "copyengine/records/SFBadSectorStorage.h"

#include <QMdiArea>
#include <QMdiSubWindow>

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

}  // namespace
