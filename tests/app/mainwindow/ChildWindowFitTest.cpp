// A navigator or a wizard opened in a main window too small for it: the main window
// grows within the screen until the child's buttons show whole; on a screen too small
// for that, the navigator's tool bars move their last buttons into an overflow menu and
// the wizard's pages scroll above its buttons: nothing is cut. The offscreen screen's size is fixed when a program starts, so each
// screen size runs in a program of its own (this test program, started again).
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardOpeners.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

const char kScreenVariable[] = "SF_TEST_FIT_SCREEN";

enum class TChild { Navigator, Wizard };

struct TFitCase {
  const char* Name;
  TChild Child;
  QSize Screen;
  // The screen holds the child whole; otherwise it is too small and the child's own
  // overflow takes over.
  bool Holds;
};

std::string CaseName(const ::testing::TestParamInfo<TFitCase>& AInfo) {
  return AInfo.param.Name;
}
void PrintTo(const TFitCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

// Where the widget lies in the main window's work area, and whether all of it shows
// there: inside the area, inside every parent, not covered, not squeezed below its hint.
struct TShown {
  QRect InArea;
  bool Whole = false;
};

TShown ShownIn(QWidget* AViewport, const QWidget* AWidget) {
  TShown shown;
  shown.InArea = QRect(AWidget->mapTo(AViewport, QPoint(0, 0)), AWidget->size());
  shown.Whole = AWidget->isVisible() && AViewport->rect().contains(shown.InArea) &&
                AWidget->visibleRegion().boundingRect() == AWidget->rect() &&
                AWidget->width() >= AWidget->sizeHint().width();
  return shown;
}

std::string Describe(const QRect& ARect) {
  return QStringLiteral("%1x%2+%3+%4")
      .arg(ARect.width())
      .arg(ARect.height())
      .arg(ARect.x())
      .arg(ARect.y())
      .toStdString();
}

class ChildWindowFit : public ::testing::TestWithParam<TFitCase> {
 protected:
  void TearDown() override {
    if (FMain) {
      FMain->Shutdown();
      FMain.reset();
    }
    SetSFCopyInfoPersistentStorage(nullptr);
  }

  // Runs this very test again in a program whose screen has the case's size.
  void RunOnItsScreen() {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "fit", "x": 0, "y": 0, "width": %1, "height": %2,
                                 "logicalDpi": 96}]})")
                   .arg(GetParam().Screen.width())
                   .arg(GetParam().Screen.height())
                   .toUtf8());
    file.close();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    environment.insert(QLatin1String(kScreenVariable), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=%1.%2")
                       .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    ASSERT_TRUE(program.waitForFinished(120000));
    const QByteArray output = program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  }

  // A main window at a size too small for the child, as a user may have left it.
  void OpenMainWindow() {
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
    FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
    ASSERT_TRUE(WaitWithEvents(
        [this] { return FMain->findChild<QWidget*>(QStringLiteral("FrWait")) == nullptr; }, 10000));
    FMain->show();
    const QSize screen = GetParam().Screen;
    FMain->resize(std::min(649, screen.width() - 100), std::min(420, screen.height() - 100));
    QCoreApplication::processEvents();
  }

  QMdiSubWindow* OpenChild() {
    const int before = static_cast<int>(FMain->MdiArea()->subWindowList().size());
    if (GetParam().Child == TChild::Navigator) {
      SFRegisterNavigatorWindows();
      FMain->AskForSrcTargetAndRun();
    } else {
      SFInstallWizard();
      FMain->findChild<QAction*>(QStringLiteral("acNewWizard"))->trigger();
    }
    if (static_cast<int>(FMain->MdiArea()->subWindowList().size()) <= before) return nullptr;
    return FMain->MdiArea()->subWindowList().last();
  }

  // The buttons that must show whole, or, for a tool bar, go into its overflow menu.
  std::vector<QWidget*> LastButtons(QMdiSubWindow* AChild) const {
    if (GetParam().Child == TChild::Navigator) {
      auto* form = dynamic_cast<TfmCopyFilesModal*>(AChild);
      if (!form || !form->LeftBrowser() || !form->RightBrowser()) return {};
      return {form->LeftBrowser()->sbRefresh, form->RightBrowser()->sbRefresh};
    }
    auto* panel = AChild->findChild<QWidget*>(QStringLiteral("PanelButtons"));
    std::vector<QWidget*> buttons;
    if (panel)
      for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (!button->isHidden()) buttons.push_back(button);
    return buttons;
  }

  // A button hidden by its tool bar is reached through the bar's overflow button.
  static QWidget* OverflowOf(QWidget* AButton) {
    auto* bar = qobject_cast<QToolBar*>(AButton->parentWidget());
    return bar ? bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")) : nullptr;
  }

  TSFPrivateUser FUser;
  std::unique_ptr<TfmSteadfileMain> FMain;
};

TEST_P(ChildWindowFit, ShowsItsLastButtonsWholeWithinTheScreen) {
  if (!qEnvironmentVariableIsSet(kScreenVariable)) {
    RunOnItsScreen();
    return;
  }
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(available.size(), GetParam().Screen) << "the program runs on the case's screen";
  OpenMainWindow();
  QMdiSubWindow* child = OpenChild();
  ASSERT_NE(child, nullptr);
  QWidget* viewport = FMain->MdiArea()->viewport();
  const auto allWhole = [&] {
    const std::vector<QWidget*> buttons = LastButtons(child);
    return !buttons.empty() && std::all_of(buttons.begin(), buttons.end(), [&](QWidget* AButton) {
      return ShownIn(viewport, AButton).Whole;
    });
  };
  // The main window's growth and the navigator's panes come with the next events.
  WaitWithEvents(allWhole, GetParam().Holds ? 5000 : 1500);
  WaitWithEvents([] { return false; }, 100);
  SFSaveScreenshot(FMain.get(), QStringLiteral("fit-") + QLatin1String(GetParam().Name));

  EXPECT_TRUE(available.contains(FMain->frameGeometry()))
      << "the main window stays on the screen: " << Describe(FMain->frameGeometry());
  const std::vector<QWidget*> buttons = LastButtons(child);
  ASSERT_FALSE(buttons.empty());
  for (QWidget* button : buttons) {
    const TShown shown = ShownIn(viewport, button);
    const std::string where = button->objectName().toStdString() + " at " + Describe(shown.InArea) +
                              " in an area of " + Describe(viewport->rect()) + ", child " +
                              Describe(child->geometry()) + " wanting " +
                              std::to_string(child->sizeHint().width());
    if (GetParam().Holds) {
      EXPECT_TRUE(shown.Whole) << where;
      continue;
    }
    // Too small a screen: the button shows whole or waits in the tool bar's overflow menu,
    // whose button shows whole.
    if (shown.Whole) continue;
    EXPECT_FALSE(button->isVisible()) << "cut rather than moved: " << where;
    QWidget* overflow = OverflowOf(button);
    ASSERT_NE(overflow, nullptr) << where;
    EXPECT_TRUE(ShownIn(viewport, overflow).Whole)
        << "the overflow button: " << Describe(ShownIn(viewport, overflow).InArea);
  }
  if (!GetParam().Holds) {
    const QSize whole = child->sizeHint() + (FMain->frameGeometry().size() - viewport->size());
    EXPECT_TRUE(whole.width() > available.width() || whole.height() > available.height())
        << "the case's screen is meant to be too small for the child: it wants " << whole.width() << "x"
        << whole.height();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ChildWindowFit,
    ::testing::Values(TFitCase{"NavigatorOnALargeScreen", TChild::Navigator, QSize(1600, 1000), true},
                      TFitCase{"NavigatorOnASmallScreen", TChild::Navigator, QSize(520, 600), false},
                      TFitCase{"NavigatorOnAScreenJustTooSmall", TChild::Navigator, QSize(600, 700), false},
                      TFitCase{"WizardOnALargeScreen", TChild::Wizard, QSize(1600, 1000), true},
                      TFitCase{"WizardOnASmallScreen", TChild::Wizard, QSize(800, 800), true},
                      TFitCase{"WizardOnAScreenTooSmall", TChild::Wizard, QSize(480, 360), false}),
    CaseName);

}  // namespace

namespace {

// The navigator as it first opens in a main window of its first size: both panes show
// every command of their tool bars, none waits in an overflow menu.
class NavigatorFirstSize : public ChildWindowFit {};

TEST_P(NavigatorFirstSize, ShowsEveryPaneCommand) {
  if (!qEnvironmentVariableIsSet(kScreenVariable)) {
    RunOnItsScreen();
    return;
  }
  SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
  ASSERT_TRUE(WaitWithEvents([this] { return !FMain->Starting(); }, 10000));
  FMain->show();
  QMdiSubWindow* child = OpenChild();
  ASSERT_NE(child, nullptr);
  auto* form = dynamic_cast<TfmCopyFilesModal*>(child);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(WaitWithEvents([form] { return form->LeftBrowser() && form->RightBrowser(); }, 5000));
  WaitWithEvents([] { return false; }, 300);
  SFSaveScreenshot(FMain.get(), QStringLiteral("navigator-first-size-") + QLatin1String(GetParam().Name));
  for (TFrBrowse* pane : {form->LeftBrowser(), form->RightBrowser()}) {
    SCOPED_TRACE(pane->objectName().toStdString());
    for (QAction* action : pane->ToolBar->actions()) {
      QWidget* button = pane->ToolBar->widgetForAction(action);
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is in the overflow; pane "
                                       << pane->width() << " wide, its bar wants "
                                       << pane->ToolBar->sizeHint().width();
    }
    auto* overflow = pane->ToolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    EXPECT_TRUE(!overflow || !overflow->isVisible()) << "no overflow button";
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, NavigatorFirstSize,
                         ::testing::Values(TFitCase{"LargeScreen", TChild::Navigator, QSize(1600, 1000), true},
                                           TFitCase{"LaptopScreen", TChild::Navigator, QSize(1366, 768), true}),
                         CaseName);

}  // namespace
