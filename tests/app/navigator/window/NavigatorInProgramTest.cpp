// The navigator inside the program: the Navigator switch opens one in the main window's
// work area, and a copy asked for in it runs as a job of the main window.
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "app/shell/listview/ShellListView.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/ui/SteadfileFM.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QFile>
#include <QScreen>
#include <QItemSelectionModel>
#include <QMdiArea>
#include <QPushButton>

namespace {

TEST(NavigatorInProgram, TheSwitchOpensANavigatorWhoseCopyRuns) {
  SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  TSFPrivateUser user;
  TShellTestHome home;
  SteadfileSettings()->ResetGlobalInstance();
  SFRegisterNavigatorWindows();
  const QString src = home.Root() + QStringLiteral("/src");
  const QString dst = home.Root() + QStringLiteral("/dst");
  TShellTestHome::MakeFolder(src);
  TShellTestHome::MakeFolder(dst);
  const QByteArray data(100000, 'q');
  TShellTestHome::WriteFile(src + QStringLiteral("/photo.bin"), data);

  auto main = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Navigator=True")});
  TfmCopyFilesModal* navigator = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        navigator = main->findChild<TfmCopyFilesModal*>();
        return navigator && navigator->LeftBrowser();
      },
      10000));
  EXPECT_EQ(main->MdiArea()->subWindowList().size(), 1);
  EXPECT_EQ(main->CopyActionCount(), 1) << "an open navigator keeps the program running";

  navigator->LeftBrowser()->NavigateTo(src);
  navigator->RightBrowser()->NavigateTo(dst);
  TOVShellListView* list = navigator->LeftBrowser()->ShellListView;
  ASSERT_TRUE(WaitFor([list] { return list->model()->rowCount() == 1; }));
  list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(WaitFor([navigator] { return navigator->bbCopy->isEnabled(); }));
  navigator->bbCopy->click();

  const QString copied = dst + QStringLiteral("/photo.bin");
  ASSERT_TRUE(WaitFor(
      [&] {
        QFile file(copied);
        return file.open(QIODevice::ReadOnly) && file.readAll() == data;
      },
      30000));
  if (TfmSteadfile* window = main->findChild<TfmSteadfile*>()) {
    window->SetCloseQuestion([](QWidget*, const QString&, const QString&) { return true; });
    window->close();
  }
  EXPECT_TRUE(WaitFor([&] { return main->CopyActionCount() == 1; }, 30000)) << "the job ended";
  main->Shutdown();
  main.reset();
  SetSFCopyInfoPersistentStorage(nullptr);
  // The main window's end takes the process's file systems with it; the next test needs them.
  InitializeFileSystemManager();
}

// Navigators' tiles share the top panel: three of them neither push the main window past
// the screen nor keep it from shrinking again.
TEST(NavigatorInProgram, ThreeNavigatorsKeepTheMainWindowWithinTheScreen) {
  SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  TSFPrivateUser user;
  TShellTestHome home;
  SteadfileSettings()->ResetGlobalInstance();
  SFRegisterNavigatorWindows();
  auto main = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Navigator=True")});
  ASSERT_TRUE(WaitFor([&] { return main->findChild<TfmCopyFilesModal*>() != nullptr; }, 10000));
  main->show();
  QAction* newNavigator = main->findChild<QAction*>(QStringLiteral("acNewNavigator"));
  ASSERT_NE(newNavigator, nullptr);
  newNavigator->trigger();
  newNavigator->trigger();
  ASSERT_TRUE(WaitFor([&] { return main->findChildren<TfmCopyFilesModal*>().size() == 3; }, 10000));
  // The panes are built and the main window has grown for them before the user shrinks it.
  ASSERT_TRUE(WaitFor(
      [&] {
        const QList<TfmCopyFilesModal*> forms = main->findChildren<TfmCopyFilesModal*>();
        return std::all_of(forms.begin(), forms.end(),
                           [](TfmCopyFilesModal* AForm) { return AForm->RightBrowser(); });
      },
      10000));
  QCoreApplication::processEvents();
  const QRect screen = main->screen()->availableGeometry();
  EXPECT_LE(main->width(), screen.width());
  EXPECT_LT(main->minimumSizeHint().width(), screen.width() / 2) << "the tiles ask for no width";
  main->resize(screen.width() / 2, main->height());
  QCoreApplication::processEvents();
  EXPECT_EQ(main->width(), screen.width() / 2) << "the window shrinks";
  main->Shutdown();
  main.reset();
  SetSFCopyInfoPersistentStorage(nullptr);
  InitializeFileSystemManager();
}

}  // namespace
