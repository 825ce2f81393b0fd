// The main window's actions carry pictures on a desktop without an icon theme: the
// program's own ones from its data folder. A main window that is never shown (a start
// that only runs a command) builds no menu bar and reads no picture.
#include "app/mainwindow/SteadfileMainFM.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "foundation/forms/Pictures.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenuBar>

namespace {

TEST(ActionPictures, EveryActionWithAPictureFindsItWithoutAnIconTheme) {
  TSFPrivateUser user;
  SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  SFSetPictureFolder(QDir::cleanPath(qEnvironmentVariable("SF_TEST_DATA") + "/../../data/steadfile/icons"));
  auto main = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
  ASSERT_TRUE(
      WaitWithEvents([&] { return !main->Starting(); }, 10000));
  EXPECT_EQ(main->findChild<QMenuBar*>(), nullptr) << "a hidden main window has no menu bar";
  for (QAction* action : main->findChildren<QAction*>())
    EXPECT_TRUE(action->icon().isNull()) << action->objectName().toStdString() << " has a picture while hidden";

  main->show();
  ASSERT_NE(main->findChild<QMenuBar*>(), nullptr);
  for (const char* name :
       {"acNewWizard", "acNewNavigator", "acNetworkLogon", "acBehaviour", "acProgramLook",
        "acInterfaceLanguage", "acModifySettings", "acExit", "acWindowClose", "acPrevious", "acNext",
        "acHelpTopics", "acNavigateToSite", "acSendFeedback", "acCheckForUpdates", "acAbout"}) {
    auto* action = main->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->icon().pixmap(16, 16).isNull()) << name;
  }
  main->Shutdown();
  main.reset();
  SFSetPictureFolder(QString());
  SetSFCopyInfoPersistentStorage(nullptr);
}

}  // namespace
