// Registration into a fake home: the handler keys and class entries, the four file
// managers' action files, a second registration that changes nothing, unregistration
// that leaves the home as it was (and the user's own actions alone), and failures.
#include "shellext/com/ComServer.h"
#include "shellext/com/ServerIds.h"
#include "shellext/menus/SFShellContextMenuHandler.h"
#include "shellext/menus/SFShellCopyHookHandler.h"
#include "shellext/registration/ActionFiles.h"
#include "shellext/registration/KeyStore.h"
#include "shellext/registration/Places.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

namespace {

const QString kLibrary = QStringLiteral(SF_PROGRAM_DIR "/libsteadfile-shell.so");
const QString kHost = QStringLiteral(SF_PROGRAM_DIR "/steadfile-shellhost");

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { TComServer::Instance().SetServerFileName(kLibrary); }
  void TearDown() override { TComServer::Instance().SetServerFileName({}); }
  QString Config() const { return FUser.Home() + QStringLiteral("/.config"); }
  QString Data() const { return FUser.Home() + QStringLiteral("/.local/share"); }
  TKeyStore Keys() const {
    TKeyStore keys;
    keys.Load(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys"));
    return keys;
  }
  TShellTestUser FUser;
};

TEST_F(Registration, WritesTheHandlerKeysAndTheClassEntries) {
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const TKeyStore keys = Keys();
  const QString menu = GUIDToString(CLASS_SFShellContextMenuHandler64);
  const QString drop = GUIDToString(CLASS_SFShellCopyHookHandler64);
  EXPECT_EQ(menu, QStringLiteral("{FFAE989C-77C6-4520-8963-5CF529035106}"));
  for (const char* kind : {"*", "Directory", "Drive"})
    EXPECT_EQ(
        keys.ReadValue(
            QLatin1String(kind) + QStringLiteral("\\shellex\\ContextMenuHandlers\\Orvane Steadfile x64"), {}),
        menu)
        << kind;
  for (const char* kind : {"Directory", "Drive"})
    EXPECT_EQ(
        keys.ReadValue(
            QLatin1String(kind) + QStringLiteral("\\shellex\\DragDropHandlers\\Orvane Steadfile x64"), {}),
        drop)
        << kind;
  EXPECT_FALSE(keys.KeyExists(QStringLiteral("*\\shellex\\DragDropHandlers")));
  for (const QString& clsid : {menu, drop}) {
    EXPECT_EQ(keys.ReadValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"), {}),
              kLibrary);
    EXPECT_EQ(keys.ReadValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"),
                             QStringLiteral("ThreadingModel")),
              QStringLiteral("Apartment"));
  }
  EXPECT_EQ(keys.ReadValue(QStringLiteral("SteadfileLib64.SFShellContextMenuHandler64\\Clsid"), {}), menu);
  EXPECT_EQ(keys.ReadValue(QStringLiteral("TypeLib\\{18090FFA-29CA-42CE-AD08-DBE490D24A06}\\1.0"), {}),
            QStringLiteral("Steadfile Context Shell Extensions x64"));
}

TEST_F(Registration, WritesTheFourFileManagersActionsCallingTheHost) {
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const QByteArray dolphin =
      SFReadTestFile(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop"));
  EXPECT_TRUE(dolphin.contains("Actions=SteadfileDoCopyWithBrowse;SteadfileDoMoveWithBrowse;"));
  EXPECT_TRUE(dolphin.contains("Exec=" + QFile::encodeName(kHost) +
                               " --menu=context --verb=SteadfileDoMoveWithBrowse -- %F\n"));
  EXPECT_TRUE(QFileInfo(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")).isExecutable());
  const QString script = Data() + QStringLiteral("/nautilus/scripts/Copy with Steadfile");
  EXPECT_TRUE(QFileInfo(script).isExecutable());
  EXPECT_TRUE(SFReadTestFile(script).contains("--verb=SteadfileDoCopyWithBrowse' '--' \"$@\""));
  const QByteArray nemo = SFReadTestFile(
      Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action"));
  EXPECT_TRUE(nemo.startsWith("[Nemo Action]\nName=Move with Steadfile\n"));
  EXPECT_TRUE(nemo.contains("Selection=notnone\n"));
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  EXPECT_TRUE(thunar.contains("<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>"));
  EXPECT_TRUE(thunar.contains("<unique-id>steadfile-steadfiledomovewithbrowse</unique-id>"));
}

TEST_F(Registration, TwiceGivesTheSameFilesAndUnregisteringLeavesTheHomeAsItWas) {
  // The user's own Thunar action and an unrelated folder are there before.
  SFWriteTestFile(Config() + QStringLiteral("/Thunar/uca.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action><name>Mine</name>"
                  "<unique-id>1-1</unique-id><command>echo %f</command></action>\n</actions>\n");
  QDir().mkpath(Data() + QStringLiteral("/nemo/actions"));
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const auto once = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  EXPECT_EQ(SFSnapshot(FUser.Home()), once);
  EXPECT_TRUE(SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml")).contains("<name>Mine</name>"));
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  const auto after = SFSnapshot(FUser.Home());
  // Thunar's file is rewritten without our actions; everything else is as it was.
  auto withoutThunar = [](QMap<QString, QString> AMap) {
    AMap.remove(QStringLiteral("/.config/Thunar/uca.xml"));
    return AMap;
  };
  EXPECT_EQ(withoutThunar(after), withoutThunar(before));
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  EXPECT_TRUE(thunar.contains("<unique-id>1-1</unique-id>"));
  EXPECT_FALSE(thunar.contains("steadfile"));
  EXPECT_EQ(SFDllUnregisterServer(), S_OK) << "unregistering again is silent";
  EXPECT_EQ(withoutThunar(SFSnapshot(FUser.Home())), withoutThunar(before));
}

TEST_F(Registration, ANewThunarFileStartsFromTheSystemsActionsAndGoesAgain) {
  SFWriteTestFile(
      FUser.Path("share") + QStringLiteral("/xdg/Thunar/uca.xml"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions><action><name>Open Terminal Here</name>"
      "<unique-id>1-2</unique-id></action></actions>\n");
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  EXPECT_TRUE(thunar.contains("Open Terminal Here"))
      << "Thunar reads the system's actions only without a file";
  EXPECT_TRUE(thunar.contains("steadfile-steadfiledocopywithbrowse"));
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_EQ(SFSnapshot(FUser.Home()), before);
}

TEST_F(Registration, FailsWithoutTouchingAThunarFileItCannotRead) {
  const QByteArray broken = "<actions><action>";
  SFWriteTestFile(Config() + QStringLiteral("/Thunar/uca.xml"), broken);
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
  EXPECT_EQ(SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml")), broken);
  EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
}

TEST_F(Registration, FailsWhenTheKeysCannotBeWritten) {
  // The config folder is a file: nothing can be created below it.
  SFWriteTestFile(Config(), "not a folder");
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
}

TEST(ActionCommandLines, QuoteArgumentsAsEachFormatReadsThem) {
  struct TCase {
    QString Argument;
    QString Desktop;
    QString Shell;
  } cases[] = {
      {QStringLiteral("/usr/bin/steadfile-shellhost"), QStringLiteral("/usr/bin/steadfile-shellhost"),
       QStringLiteral("'/usr/bin/steadfile-shellhost'")},
      {QStringLiteral("/opt/My Apps/host"), QStringLiteral("\"/opt/My Apps/host\""),
       QStringLiteral("'/opt/My Apps/host'")},
      {QStringLiteral("/o/it's/$x\"`\\"), QStringLiteral("\"/o/it's/\\$x\\\"\\`\\\\\""),
       QStringLiteral("'/o/it'\\''s/$x\"`\\'")},
      {QString(), QStringLiteral("\"\""), QStringLiteral("''")},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SFDesktopExecArgument(c.Argument), c.Desktop) << c.Argument.toStdString();
    EXPECT_EQ(SFShellQuote(c.Argument), c.Shell) << c.Argument.toStdString();
  }
}

}  // namespace
