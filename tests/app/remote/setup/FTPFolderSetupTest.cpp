// The FTP folder form: its defaults, what it stores in a real FTP host, and its
// connection test against the FTP test peer.
#include "app/remote/RemoteStartup.h"
#include "app/remote/setup/FTPFolderSetup.h"
#include "app/remote/setup/QuillmereFolderSetup.h"
#include "app/remote/setup/SelectFileSystemFM.h"
#include "app/remote/setup/SetupPlugableFileSystemsFM.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "remotefs/ftp/client/FtpClient.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

// Follows a folder's settings through the form, the stored host and a live connection.
// TRemoteFolderSetup moves a TRemoteFolderValues to and from the file system, and the
// TFTPFolderKind it owns supplies what is particular to FTP. The tests share the process's file
// system manager and form manager, so registration is done once and the form list is cleared
// around the test that fills it. The fixture sets the settings path before it has the FTP file
// system load its settings.
void RegisterFtpOnce() {
  // The initialiser of a local static runs once per process, so further tests do not register a
  // second FTP file system.
  static const bool registered = [] {
    FileSystemManager()->RegisterFileSystem(TFTPFSFileSystem::Create());
    return true;
  }();
  (void)registered;
}

class FTPFolderSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteTestFileSystems();
    RegisterFtpOnce();
    TInprocessFileSystemManager::UpdateSettingsPath();
    // Comes after UpdateSettingsPath(), so that the file system, which outlives the single test,
    // takes up the settings of this test's private user.
    FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://"))->Personalize();
    // Lets the client accept the test peer's certificate in the TLS round.
    TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
  }
  // Fills in what it takes to reach the peer. Password and TLS are left to the caller, since they
  // decide how the connection test ends.
  static TRemoteFolderValues For(const TFtpTestPeer& APeer, const QString& APassword, bool ATls = false) {
    TRemoteFolderValues values;
    values.Host = QStringLiteral("127.0.0.1");
    values.Port = APeer.Port();
    values.TimeoutSecs = 5;
    values.Username = QStringLiteral("user");
    values.Password = APassword;
    values.UseSSL = ATls;
    return values;
  }
  TSFPrivateUser FUser;
};

TEST_F(FTPFolderSetupTest, ANewConnectionStartsFromTheDefaults) {
  // Made without a Qt parent, so the unique_ptr is its only owner.
  std::unique_ptr<TfmSetupRemoteFolder> form(NewFTPFolderForm(nullptr));
  // An empty path stands for a new connection, so the fields show the defaults and not a stored
  // host.
  form->Load(QString());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Setup FTP folder"));
  EXPECT_EQ(form->edTitle->text(), QStringLiteral("Local Computer"));
  EXPECT_EQ(form->edHost->text(), QStringLiteral("localhost"));
  EXPECT_EQ(form->edPort->text(), QStringLiteral("21"));
  EXPECT_EQ(form->edConnectionTimeout->text(), QStringLiteral("30"));
  for (QCheckBox* box : {form->cbExplicitTLS, form->cbActiveFTP, form->cbUseContextCredentials}) {
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
  }
  EXPECT_TRUE(SFSaveScreenshot(form.get(), QStringLiteral("ftp-folder")));
}

TEST_F(FTPFolderSetupTest, ItsOwnOptionsAndTheTimeOutGoThroughTheHost) {
  TRemoteFolderSetup setup(std::make_unique<TFTPFolderKind>());
  // Starts from the defaults as well; the fields changed below are then saved as a new host.
  TRemoteFolderValues values = setup.Load(QString());
  values.Host = QStringLiteral("f.example");
  values.Port = 2121;
  values.TimeoutSecs = 45;
  values.UseSSL = true;
  values.ActiveFTP = true;
  values.Username = QStringLiteral("ann");
  values.Password = QStringLiteral("pw");
  setup.Save(values);
  const QString path = QStringLiteral("ftp://f.example:2121");
  // The cast gives null if the path leads to nothing or to an item without FTP options, and the
  // assertion then stops the test before it is used.
  const auto host = std::dynamic_pointer_cast<IFTPFSHostOptions>(FileSystemManager()->GetItemByFullName(path));
  ASSERT_NE(host, nullptr);
  // The form counts in seconds and the host in milliseconds: 45 becomes 45000, and loading turns
  // it back into 45.
  EXPECT_EQ(host->GetConnectionTimeout(), 45000);
  EXPECT_TRUE(host->GetUseSSL());
  EXPECT_TRUE(host->GetActiveFTP());
  // A second setup object, so the values have to come from the stored host and can't be left over
  // from the first one.
  TRemoteFolderSetup edit(std::make_unique<TFTPFolderKind>());
  const TRemoteFolderValues loaded = edit.Load(path);
  EXPECT_EQ(loaded.TimeoutSecs, 45);
  EXPECT_TRUE(loaded.UseSSL);
  EXPECT_TRUE(loaded.ActiveFTP);
  EXPECT_EQ(loaded.Password, QStringLiteral("pw"));
}

TEST_F(FTPFolderSetupTest, TheTestLogsInAndShowsTheOutcome) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TFtpTestPeer::TOptions options;
    options.Tls = tls;
    TFtpTestPeer peer(options);
    ASSERT_TRUE(peer.Started());
    auto kind = std::make_unique<TFTPFolderKind>();
    // Taken before the move, which empties the unique_ptr. It stays valid as long as setup, the
    // new owner, lives.
    TFTPFolderKind* probe = kind.get();
    TRemoteFolderSetup setup(std::move(kind));
    EXPECT_EQ(setup.CheckConnection(For(peer, QStringLiteral("pass"), tls)),
              QStringLiteral("Connection established successfully. Check again."));
    ASSERT_TRUE(probe->TestClient()->Connected());  // stays open until the next test
    if (tls) continue;  // a refused login costs the peer's delay: once is enough
    const QString refused = setup.CheckConnection(For(peer, QStringLiteral("wrong"), tls));
    EXPECT_TRUE(refused.endsWith(QStringLiteral(" Check again.")));
    EXPECT_FALSE(refused.startsWith(QStringLiteral("Connection established")));
    // One USER for each of the two checks: the second logs in anew and does not reuse the
    // connection left open by the first.
    EXPECT_EQ(peer.Commands().filter(QStringLiteral("USER")).size(), 2);
  }
}

TEST_F(FTPFolderSetupTest, TheProgramsKindsComeFtpFirstThenQuillmere) {
  RegisterQuillmereFileSystem();
  // Drops forms registered earlier in the process, so that the order and the count below come from
  // SFRegisterRemoteFolderForms() alone.
  FileSystemFormManager().Clear();
  SFRegisterRemoteFolderForms();
  const QString ftp = FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://"))->GetShortCaption();
  const QString quillmere = FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://"))->GetShortCaption();
  TfmSelectFileSystem select;
  EXPECT_EQ(select.Items(), (QStringList{ftp, quillmere}));
  TfmSetupPlugableFileSystems connections(nullptr, nullptr);
  ASSERT_EQ(connections.lvConnections->topLevelItemCount(), 2);
  EXPECT_EQ(connections.lvConnections->topLevelItem(0)->text(0), ftp);
  EXPECT_EQ(connections.lvConnections->topLevelItem(1)->text(0), quillmere);
  EXPECT_TRUE(connections.lvConnections->topLevelItem(1)->text(1).startsWith(QStringLiteral("* ")));
  // Leaves the shared list empty for the tests that follow.
  FileSystemFormManager().Clear();
}

}  // namespace
