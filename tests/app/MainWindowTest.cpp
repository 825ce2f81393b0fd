// The main window in this process: a copy it starts shows in its Windows menu, and a
// copy window minimised while its job runs comes back from there; the menu and the
// MDI actions are in place.
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "app/startup/WaitFrame.h"
#include "copyengine/job/CopyJob.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>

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
    FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
    ASSERT_TRUE(WaitWithEvents([this] { return !FMain->Starting(); },
                               10000))
        << "the start message ran";
  }
  QString MakeFile(const QString& APath, int ASize) {
    QDir().mkpath(QFileInfo(APath).path());
    QFile file(APath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(ASize, 'x'));
    return APath;
  }
  TSFPrivateUser FUser;
  std::unique_ptr<TfmSteadfileMain> FMain;
};

// The dialog that is up, other than the main window.
QDialog* OpenDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

QString LabelsOf(QWidget* AWidget) {
  QStringList texts;
  for (QLabel* label : AWidget->findChildren<QLabel*>()) texts << label->text();
  return texts.join(QLatin1Char('\n'));
}

// Triggers the action and closes the modal box it opens within AWaitMs; gives the box's
// class name and texts, both empty when none opened.
std::pair<QString, QString> TriggerAndCloseDialog(QAction* AAction, int AWaitMs) {
  QString className;
  QString texts;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QDialog* open = OpenDialog();
    if (!open) return;
    className = QString::fromLatin1(open->metaObject()->className());
    texts = LabelsOf(open);
    open->reject();
  });
  closer.start(20);
  AAction->trigger();
  WaitWithEvents([&] { return !className.isEmpty(); }, AWaitMs);
  return {className, texts};
}

TEST_F(MainWindow, AJobRunsToItsEndWhileAnotherJobsQuestionWaitsForAnAnswer) {
  MakeMainWindow();
  const QString home = FUser.Path("home");
  MakeFile(home + QStringLiteral("/a/photo.jpg"), 1000);
  MakeFile(home + QStringLiteral("/outA/a/photo.jpg"), 10);  // exists: job A asks what to do
  MakeFile(home + QStringLiteral("/b/doc.txt"), 5000);
  const QString targetB = home + QStringLiteral("/outB/b/doc.txt");

  // Everything below runs inside the question's own event loop.
  QPointer<QDialog> question;
  bool startedB = false;
  bool answered = false;
  bool bEndedWhileAsked = false;
  QElapsedTimer clock;
  clock.start();
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QDialog* open = OpenDialog();
    if (!startedB) {
      if (!open) return;
      question = open;
      startedB = true;
      FMain->ProcessCommand(QStringLiteral("Cmd=DoCopy,Source=%1/b,Target=%1/outB,ReplaceAction=1").arg(home));
      return;
    }
    if (!open) return;
    if (answered) {  // whatever follows the answer
      open->reject();
      return;
    }
    const bool bEnded = QFile(targetB).size() == 5000 && FMain->CopyActionCount() == 1;
    // Answered once job B is through, or given up on after a while.
    if (bEnded || clock.elapsed() > 20000) {
      bEndedWhileAsked = bEnded && open == question;
      answered = true;
      open->reject();
    }
  });
  watcher.start(20);
  FMain->ProcessCommand(QStringLiteral("Cmd=DoCopy,Source=%1/a,Target=%1/outA,ReplaceAction=0").arg(home));
  // Only Qt's event loop runs, as in the program: nothing else drains the main-thread work.
  QEventLoop loop;
  QTimer ended;
  QObject::connect(&ended, &QTimer::timeout, [&] {
    if (FMain->CopyActionCount() == 0 || clock.elapsed() > 60000) loop.quit();
  });
  ended.start(20);
  loop.exec();
  watcher.stop();
  ASSERT_EQ(FMain->CopyActionCount(), 0);
  EXPECT_TRUE(startedB) << "job A asked about the existing target";
  EXPECT_TRUE(bEndedWhileAsked) << "job B copied to its end while job A's question was open";
  EXPECT_EQ(QFile(targetB).size(), 5000);
  EXPECT_EQ(QFile(home + QStringLiteral("/outA/a/photo.jpg")).size(), 10) << "the unanswered question replaced nothing";
}

// Mistakes in a command end its job with a plain error box that names the key; the
// crash-report form is not offered for them.
TEST_F(MainWindow, AMistakeInACommandGetsAPlainMessageNamingTheKey) {
  const QString home = FUser.Path("home");
  MakeFile(home + QStringLiteral("/src/a.txt"), 10);
  struct Case {
    QString command;
    const char* key;
  };
  const Case cases[] = {
      {QStringLiteral("Cmd=DoCopy,Target=%1/out").arg(home), "Source"},
      {QStringLiteral("Cmd=DoCopy,Source=%1/src").arg(home), "Target"},
      {QStringLiteral("Cmd=DoCopy,Source=src,Target=%1/out").arg(home), "Source"},
      {QStringLiteral("Cmd=DoCopy,Source=%1/src,Target=%1/out,IncludeFilesMask=[a").arg(home), "IncludeFilesMask"},
      {QStringLiteral("Cmd=DoCopyy,Source=%1/src,Target=%1/out").arg(home), "Cmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    // A window of its own per case: errors are shown at most once per two seconds.
    MakeMainWindow();
    QString className;
    QString texts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QDialog* open = OpenDialog();
      if (!open || !className.isEmpty()) return;
      className = QString::fromLatin1(open->metaObject()->className());
      texts = LabelsOf(open);
      open->reject();
    });
    closer.start(20);
    FMain->ProcessCommand(c.command);
    EXPECT_TRUE(WaitWithEvents([&] { return !className.isEmpty() && FMain->CopyActionCount() == 0; }, 30000));
    EXPECT_EQ(className, QStringLiteral("TfmMessageDlg")) << texts.toStdString();
    EXPECT_TRUE(texts.contains(QLatin1String(c.key))) << texts.toStdString();
    EXPECT_FALSE(QDir(home + QStringLiteral("/out")).exists()) << "nothing was copied";
    FMain->Shutdown();
    FMain.reset();
  }
}

// The site address is a setting: without one the user is told so in a plain box, and the
// environment's address counts although the settings file has none.
TEST_F(MainWindow, NavigatingToTheSiteWithoutAnAddressSaysSoPlainly) {
  MakeMainWindow();
  QAction* navigate = FMain->findChild<QAction*>(QStringLiteral("acNavigateToSite"));
  ASSERT_NE(navigate, nullptr);
  // The environment first: a wrong message there would hold back the next one.
  for (const bool fromEnvironment : {true, false}) {
    SCOPED_TRACE(fromEnvironment ? "environment" : "nothing set");
    if (fromEnvironment) qputenv("STEADFILE_SITE_URL", "https://site.example/");
    const auto [className, texts] = TriggerAndCloseDialog(navigate, fromEnvironment ? 500 : 10000);
    qunsetenv("STEADFILE_SITE_URL");
    if (fromEnvironment) {
      EXPECT_TRUE(className.isEmpty()) << "no message: the page is opened";
    } else {
      EXPECT_EQ(className, QStringLiteral("TfmMessageDlg"));
      EXPECT_TRUE(texts.contains(QLatin1String("No web address is set under \"Links/SiteURL\""))) << texts.toStdString();
    }
  }
}

// A check for updates asked for without an update address says which setting is missing,
// in a plain box, and opens no check window; with an address the check starts.
TEST_F(MainWindow, CheckingForUpdatesWithoutAnAddressNamesTheSetting) {
  qunsetenv("STEADFILE_UPDATE_URL");
  MakeMainWindow();
  QAction* check = FMain->findChild<QAction*>(QStringLiteral("acCheckForUpdates"));
  ASSERT_NE(check, nullptr);
  for (const bool withAddress : {true, false}) {
    SCOPED_TRACE(withAddress ? "address set" : "nothing set");
    // A closed port: the check never gets far within this test.
    if (withAddress) qputenv("STEADFILE_UPDATE_URL", "http://127.0.0.1:9/UpdateInfo/SteadfileUpdate.xml");
    const auto [className, texts] = TriggerAndCloseDialog(check, withAddress ? 500 : 10000);
    qunsetenv("STEADFILE_UPDATE_URL");
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("fmCheckForUpdates")) window = w;
    if (withAddress) {
      EXPECT_TRUE(className.isEmpty()) << "no message: " << texts.toStdString();
      ASSERT_NE(window, nullptr) << "the check window opened";
      delete window;
    } else {
      EXPECT_EQ(className, QStringLiteral("TfmMessageDlg"));
      for (const char* part : {"No web address is set for the update check", "UpdateInfoURL", "[Services/Update]",
                               "Steadfile.ini", "STEADFILE_UPDATE_URL"})
        EXPECT_TRUE(texts.contains(QLatin1String(part))) << part << " in " << texts.toStdString();
      EXPECT_FALSE(texts.contains(QLatin1String("No connection"))) << texts.toStdString();
      EXPECT_EQ(window, nullptr) << "no check window";
    }
  }
}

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

// A navigator opened in a main window too small for it: the main window grows (within
// the screen) to hold it; Compare folders waits for a navigator with two folders.
TEST_F(MainWindow, GrowsToHoldANewNavigatorAndComparesOnlyItsTwoFolders) {
  MakeMainWindow();
  FMain->show();
  FMain->resize(420, 300);
  QCoreApplication::processEvents();
  QAction* compare = FMain->findChild<QAction*>(QStringLiteral("acCompareFolders"));
  ASSERT_NE(compare, nullptr);
  EXPECT_FALSE(compare->isEnabled()) << "no navigator";
  FMain->MdiArea()->addSubWindow(new QWidget)->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(compare->isEnabled()) << "another window is active";

  SFRegisterNavigatorWindows();
  FMain->AskForSrcTargetAndRun();
  QMdiSubWindow* navigator = FMain->MdiArea()->activeSubWindow();
  ASSERT_NE(navigator, nullptr);
  QWidget* viewport = FMain->MdiArea()->viewport();
  const QRect screen = FMain->screen()->availableGeometry();
  EXPECT_TRUE(WaitWithEvents([&] { return viewport->rect().contains(navigator->geometry()); }, 3000) ||
              FMain->frameGeometry().width() >= screen.width() ||
              FMain->frameGeometry().height() >= screen.height())
      << "the navigator is in view, or the main window is as large as the screen: navigator "
      << navigator->geometry().width() << "x" << navigator->geometry().height() << "+" << navigator->x()
      << "+" << navigator->y() << " area " << viewport->width() << "x" << viewport->height() << " main "
      << FMain->width() << "x" << FMain->height() << " "
      << (navigator->widget() ? navigator->widget()->metaObject()->className() : "");
  EXPECT_TRUE(screen.contains(FMain->frameGeometry()));

  // Both panes on folders: now there is something to compare.
  auto* form = dynamic_cast<TfmCopyFilesModal*>(navigator);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(WaitWithEvents([form] { return form->LeftBrowser() && form->RightBrowser(); }, 5000));
  for (TFrBrowse* pane : {form->LeftBrowser(), form->RightBrowser()})
    if (pane->RootItem().isEmpty()) {
      EXPECT_FALSE(compare->isEnabled()) << "a pane shows no folder";
      pane->NavigateTo(FUser.Path("home"));
    }
  ASSERT_TRUE(WaitWithEvents([&] { return compare->isEnabled(); }, 5000))
      << form->LeftFolder().toStdString() << " | " << form->RightFolder().toStdString();
  QString left;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QDialog* open = OpenDialog()) {
      left = open->findChild<QLineEdit*>(QStringLiteral("EditLeftFolder"))->text();
      open->reject();
    }
  });
  closer.start(20);
  compare->trigger();
  EXPECT_FALSE(left.isEmpty()) << "the dialog starts from the navigator's folders";
}

// Shown while it starts, the window shows the wait frame with the steps already taken;
// the frame goes when the start has ended. Hidden, the window never makes one.
TEST_F(MainWindow, TheWaitFrameComesWithTheFirstShowingAndGoesWithTheStart) {
  FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
  EXPECT_EQ(FMain->findChild<TFrWait*>(), nullptr);
  FMain->show();
  auto* frame = FMain->findChild<TFrWait*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_GT(frame->Position(), 0) << "the steps taken before the showing count";
  ASSERT_TRUE(WaitWithEvents([this] { return !FMain->Starting(); }, 10000));
  EXPECT_TRUE(WaitWithEvents([this] { return FMain->findChild<TFrWait*>() == nullptr; }, 10000));
}

TEST_F(MainWindow, HasItsMenusAndTilesItsChildren) {
  MakeMainWindow();
  for (const char* name : {"acNewWizard", "acNewNavigator", "acNetworkLogon", "acExit", "acWindowCascade",
                           "acWindowTileHorizontal", "acWindowTileVertical", "acWindowArrange", "acNormalize",
                           "acMaximize", "acNext", "acPrevious", "acMinimize", "acHelpTopics", "acAbout"})
    EXPECT_NE(FMain->findChild<QAction*>(QLatin1String(name)), nullptr) << name;

  FMain->resize(800, 600);
  FMain->show();
  // The menu bar is built when the window is first shown.
  QStringList menus;
  for (QAction* action : FMain->menuBar()->actions()) menus.append(action->text());
  EXPECT_EQ(menus, (QStringList{"&Main tasks", "&Windows", "&Help"}));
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
