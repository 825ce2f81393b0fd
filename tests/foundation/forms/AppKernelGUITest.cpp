/*
 * Checks that the GUI hooks let a kernel create log windows and attach settings to controls. The
 * fixture installs the hooks before each test, and afterwards releases the global kernel before
 * clearing them. Each test builds a kernel with its own option stores and checks that the
 * resulting settings use the GUI options, not the general ones.
 */
#include "foundation/forms/AppKernelGUI.h"

#include "foundation/core/AppCommonKernel.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/forms/GUILogForm.h"
#include "foundation/options/IniTools.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Provides the option stores and status list that the tests need; the two stores are separate
// objects, so a mix-up between them is detectable.
class TWindowedKernel : public TAppCommonKernel {
 public:
  TWindowedKernel() {
    FOptions = std::make_shared<TINIOptions>();
    FGUIOptions = std::make_shared<TINIOptions>();
    FStatusList = std::make_shared<TAppSafeStatusList>();
  }
  std::shared_ptr<TAppCommonKernel> Create() const override { return Construct<TWindowedKernel>(); }
};

class AppKernelGUI : public ::testing::Test {
 protected:
  void SetUp() override { InstallAppKernelGUIHooks(); }
  void TearDown() override {
    ReleaseGlobalKernel();
    SetAppKernelGUIHooks({});
  }
};

}  // namespace

TEST_F(AppKernelGUI, LogOptionBuildsALogWindowWithSettings) {
  auto kernel = TAppCommonKernel::Construct<TWindowedKernel>();
  // Must be set before Prepare, which builds the logs from the options.
  kernel->Options()->SetValue(QStringLiteral("Logs/ErrorLog/GUI"), true);
  kernel->Prepare();
  ASSERT_TRUE(kernel->Prepared());
  // The error log is a composite, so the window log is looked for among its members.
  const auto members =
      std::dynamic_pointer_cast<ICompositeLog>(kernel->Logs().ErrorLog())->GetLogList()->Snapshot();
  ASSERT_EQ(members.size(), 1u);
  const auto log = std::dynamic_pointer_cast<TGUILog>(members[0]);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->GetLogEventType(), TLogEventType::letError);
  EXPECT_EQ(log->GUIForm()->windowTitle(), QStringLiteral("Log: \"ErrorLog\""));
  // Searching direct children only keeps settings attached to nested controls from matching.
  const auto* settings = log->GUIForm()->findChild<TControlSettings*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->Options(), kernel->GUIOptions());
}

TEST_F(AppKernelGUI, ControlsGetSettingsOnTheWindowOptions) {
  auto kernel = TAppCommonKernel::Construct<TWindowedKernel>();
  QWidget panel;
  // Passing false selects settings by object name instead of class name.
  kernel->MakeGUISettings(&panel, false);
  const auto* settings = panel.findChild<TControlSettings*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(settings->ByClassName());
  EXPECT_EQ(settings->Options(), kernel->GUIOptions());
}
