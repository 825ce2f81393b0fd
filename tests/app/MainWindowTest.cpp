// The main window in this process: a copy it starts shows in its Windows menu, and a
// copy window minimised while its job runs comes back from there; the menu and the
// MDI actions are in place.
#include "app/mainwindow/SteadfileMainFM.h"
#include "copyengine/CopyJob.h"
#include "copyengine/SFBadSectorStorage.h"
#include "copyengine/SFBehaviour.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include <chrono>
#include <thread>

namespace {

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>()); }
  void TearDown() override {
    if (FMain) {
      FMain->Shutdown();
      FMain.reset();
    }
    SetSFCopyInfoPersistentStorage(nullptr);
  }
  // A window whose start runs a command that does nothing.
  void MakeMainWindow() {
    FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=None")});
    ASSERT_TRUE(WaitWithEvents([this] { return FMain->findChild<QWidget*>(QStringLiteral("FrWait")) == nullptr; },
                               10000))
        << "the start message ran";
  }
  TSFPrivateUser FUser;
  std::unique_ptr<TfmSteadfileMain> FMain;
};

TEST_F(MainWindow, AMinimisedCopyWindowComesBackFromTheWindowListWhileItsJobRuns) {
  SF_REQUIRE_FUSE();
  // Slow bad blocks keep the job going while the test looks at its window.
  BadFsMount fs(
      "file disk.img 2097152 seed=3\n"
      "rule disk.img 524288 1048576 errno=EIO delay=30\n");
  TSFBehaviour::SetAttemptCount(20);
  MakeMainWindow();
  const QString target = FUser.Path("home") + QStringLiteral("/rescued");
  FMain->ProcessCommand(QStringLiteral("Cmd=DoCopy,Source=%1,Target=%2,ReplaceAction=1")
                            .arg(fs.MountPoint(), target));
  EXPECT_EQ(FMain->CopyActionCount(), 1);
  TfmSteadfile* window = nullptr;
  ASSERT_TRUE(WaitWithEvents(
      [&] {
        window = FMain->findChild<TfmSteadfile*>();
        return window && FMain->WindowMenuItem(window);
      },
      30000));
  EXPECT_TRUE(window->isWindow()) << "a top-level window of its own";
  ASSERT_TRUE(WaitWithEvents([&] { return window->isVisible(); }, 10000));

  window->showMinimized();
  ASSERT_TRUE(WaitWithEvents([&] { return !window->isVisible(); }, 5000)) << "minimising hides the copy window";
  ASSERT_EQ(FMain->CopyActionCount(), 1) << "the job still runs";
  FMain->WindowMenuItem(window)->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());

  window->SetCloseQuestion([](QWidget*, const QString&, const QString&) { return true; });
  window->close();
  ASSERT_TRUE(WaitWithEvents([&] { return FMain->CopyActionCount() == 0; }, 60000));
  window = nullptr;
  EXPECT_TRUE(FMain->WindowList().empty()) << "the ended job's window left the list";
}

TEST_F(MainWindow, AnAutomotiveHostKeepsTheProcessAliveButNotItsEnd) {
  MakeMainWindow();
  const QString source = FUser.Path("home") + QStringLiteral("/a.bin");
  QFile(source).open(QIODevice::WriteOnly);
  FMain->ProcessCommand(QStringLiteral("Cmd=Automotive,Automotive=Host1,MemFileSize=4096,Source=%1,Target=%2")
                            .arg(source, FUser.Path("home")));
  EXPECT_EQ(FMain->CopyActionCount(), 1);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  FMain->Shutdown();
  FMain.reset();
}

TEST_F(MainWindow, HasItsMenusAndTilesItsChildren) {
  MakeMainWindow();
  QStringList menus;
  for (QAction* action : FMain->menuBar()->actions()) menus.append(action->text());
  EXPECT_EQ(menus, (QStringList{"&Main tasks", "&Windows", "&Help"}));
  for (const char* name : {"acNewWizard", "acNewNavigator", "acNetworkLogon", "acExit", "acWindowCascade",
                           "acWindowTileHorizontal", "acWindowTileVertical", "acWindowArrange", "acNormalize",
                           "acMaximize", "acNext", "acPrevious", "acMinimize", "acHelpTopics", "acAbout"})
    EXPECT_NE(FMain->findChild<QAction*>(QLatin1String(name)), nullptr) << name;

  FMain->resize(800, 600);
  FMain->show();
  QMdiArea* area = FMain->MdiArea();
  QMdiSubWindow* a = area->addSubWindow(new QWidget);
  QMdiSubWindow* b = area->addSubWindow(new QWidget);
  a->show();
  b->show();
  QCoreApplication::processEvents();
  FMain->findChild<QAction*>(QStringLiteral("acWindowTileVertical"))->trigger();
  const int width = area->viewport()->width();
  EXPECT_EQ(a->geometry().left(), 0);
  EXPECT_EQ(b->geometry().left(), width / 2);
  EXPECT_EQ(a->height(), area->viewport()->height());
  FMain->findChild<QAction*>(QStringLiteral("acWindowTileHorizontal"))->trigger();
  EXPECT_EQ(a->width(), width);
  EXPECT_EQ(b->geometry().top(), area->viewport()->height() / 2);

  // Set normal size keeps a child that is too big inside the client area.
  area->setActiveSubWindow(a);
  a->resize(width + 100, 50);
  FMain->findChild<QAction*>(QStringLiteral("acNormalize"))->trigger();
  EXPECT_EQ(a->width(), width - 20);
  EXPECT_EQ(a->height(), 50);

  // For a person to look at: <build folder>/screenshots/main-window.png.
  QDir dir(QCoreApplication::applicationDirPath());
  while (!dir.exists(QStringLiteral("CMakeCache.txt")) && dir.cdUp()) {
  }
  dir.mkpath(QStringLiteral("screenshots"));
  FMain->findChild<QMenu*>(QStringLiteral("WindowsMenu"))->addAction(QStringLiteral("Copying photos (42%)"));
  EXPECT_TRUE(FMain->grab().save(dir.filePath(QStringLiteral("screenshots/main-window.png"))));
}

}  // namespace
