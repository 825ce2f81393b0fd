// The Quillmere folder form: its defaults, what it stores in a real Quillmere host, and
// its connection test against the Quillmere test peer.
#include "app/remote/setup/QuillmereFolderSetup.h"
#include "foundation/platform/EnvGuardForTests.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port of 127.0.0.1 nobody listens on (bound, then let go).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero after this initialisation, so bind lets the kernel pick a free one and
  // getsockname then writes the choice back into the struct. That must happen before the close,
  // which ends the socket's hold on the port. Another process could still take the port
  // afterwards.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The struct holds the port in network byte order, while TRemoteFolderValues takes a host-order
  // number.
  return ntohs(address.sin_port);
}

class QuillmereFolderSetupTest : public ::testing::Test {
 protected:
  // FUser is a member and so already exists when this runs. Registration has to precede the prefix
  // lookup, and Personalize comes last so that the file system reads its settings after the path
  // was updated.
  void SetUp() override {
    RemoteTestFileSystems();
    RegisterQuillmereFileSystem();
    TInprocessFileSystemManager::UpdateSettingsPath();
    FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://"))->Personalize();
  }
  // The link's text after a test with these values.
  static QString Check(TRemoteFolderValues AValues) {
    // A fresh setup object for each call keeps one check from seeing the state of the one before.
    TRemoteFolderSetup setup(std::make_unique<TQuillmereFolderKind>());
    return setup.CheckConnection(AValues);
  }
  // Sets only the fields named here. The login stays as TRemoteFolderValues initialises it, so a
  // test against a peer with a user must fill that in itself.
  static TRemoteFolderValues For(const TQuillmereTestPeer& APeer, bool ATls = false) {
    TRemoteFolderValues values;
    values.Host = QStringLiteral("127.0.0.1");
    values.Port = APeer.Port();
    values.TimeoutSecs = 5;
    values.UseSSL = ATls;
    return values;
  }
  TSFPrivateUser FUser;
  TEnvGuard FEnv;
};

TEST_F(QuillmereFolderSetupTest, ANewConnectionStartsFromTheDefaults) {
  // Must be set before the form loads, because the expected host text comes from this variable and
  // not from a constant.
  FEnv.Set(kQuillmereDefaultHostEnv, QStringLiteral("storage.example"));
  std::unique_ptr<TfmSetupRemoteFolder> form(NewQuillmereFolderForm(nullptr));
  // An empty path means a new connection, so the fields show the kind's defaults instead of a
  // stored host.
  form->Load(QString());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Setup Quillmere Folder"));
  EXPECT_EQ(form->edTitle->text(), QStringLiteral("Internet Services"));
  EXPECT_EQ(form->edHost->text(), QStringLiteral("storage.example"));
  EXPECT_EQ(form->edPort->text(), QStringLiteral("15580"));
  EXPECT_EQ(form->edConnectionTimeout->text(), QStringLiteral("30"));
  EXPECT_TRUE(form->cbUseContextCredentials->isChecked());
  EXPECT_FALSE(form->cbExplicitTLS->isChecked());
  // A check box this kind of form does not offer is a null pointer, not a hidden control.
  EXPECT_EQ(form->cbActiveFTP, nullptr);
  EXPECT_TRUE(SFSaveScreenshot(form.get(), QStringLiteral("quillmere-folder")));
}

TEST_F(QuillmereFolderSetupTest, SavingKeepsTheHostsServerKey) {
  TRemoteFolderSetup setup(std::make_unique<TQuillmereFolderKind>());
  TRemoteFolderValues values = setup.Load(QString());
  values.Host = QStringLiteral("q.example");
  values.Port = 443;
  values.UseSSL = true;
  // The user and password are stored only without context credentials; with them on, the later
  // check for "ann" would find an empty name.
  values.ContextCredentials = false;
  values.Username = QStringLiteral("ann");
  values.Password = QStringLiteral("pw");
  setup.Save(values);
  const QString path = QStringLiteral("quillmere://q.example:443");
  const auto host = std::dynamic_pointer_cast<IQuillmereHostOptions>(FileSystemManager()->GetItemByFullName(path));
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->GetUseSSL());
  // The key the file system learnt of the server lives in the same section.
  const auto root = Supports<ICustomRemoteFileSystem>(FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://")));
  const QString section = std::dynamic_pointer_cast<TCustomRemoteHost>(host)->SectionName();
  // The key goes straight into the options, past the form, since no form field carries it.
  // Personalize then makes the root read its hosts again with the key in place.
  root->GetOptions()->SetValue(QStringLiteral("EndPoint/%1/KnownServerKey").arg(section),
                               QStringLiteral("{0F1E2D3C-0000-1111-2222-333344445555}"));
  root->GetOptions()->Save();
  root->Personalize();

  TRemoteFolderSetup edit(std::make_unique<TQuillmereFolderKind>());
  TRemoteFolderValues loaded = edit.Load(path);
  EXPECT_EQ(loaded.Username, QStringLiteral("ann"));
  EXPECT_TRUE(loaded.UseSSL);
  // Host and port are unchanged, so this save lands in the section that holds the key. A save that
  // rebuilt the section from the form's values alone would lose the key and fail the last check.
  loaded.UseSSL = false;
  edit.Save(loaded);
  const auto again = std::dynamic_pointer_cast<IQuillmereHostOptions>(FileSystemManager()->GetItemByFullName(path));
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->GetUseSSL());
  EXPECT_EQ(again->GetKnownServerKey(), QStringLiteral("{0F1E2D3C-0000-1111-2222-333344445555}"));
}

TEST_F(QuillmereFolderSetupTest, TheTestWantsProtocolOneDotZeroOrLater) {
  TQuillmereTestPeer peer;
  ASSERT_TRUE(peer.Started());
  // QJsonValue lets one table hold version strings and a null. The boundary runs between "1.0",
  // which is refused, and "1.0.3", which passes.
  const std::pair<QJsonValue, const char*> cases[] = {
      {QStringLiteral("1.0.3"), "Connection established successfully. Check again."},
      {QStringLiteral("2.0"), "Connection established successfully. Check again."},
      {QStringLiteral("0.9"), "Unsupported protocol Check again."},
      {QStringLiteral("1.0"), "Unsupported protocol Check again."},
      {QJsonValue::Null, "Unsupported protocol Check again."},  // no version on the page
  };
  for (const auto& [version, outcome] : cases) {
    // One peer serves all the cases, so the version must be replaced before each check.
    peer.SetModes(QJsonObject{{QStringLiteral("version_old"), version}});
    EXPECT_EQ(Check(For(peer)), QString::fromUtf8(outcome)) << version.toString().toStdString();
  }
  // The old form of the page is the one read.
  ASSERT_FALSE(peer.RequestsOf(QStringLiteral("GET"), QStringLiteral("Version")).isEmpty());
}

TEST_F(QuillmereFolderSetupTest, LoginsTlsAndDeadPeersEndUpInTheLink) {
  TQuillmereTestPeer::TOptions options;
  options.Tls = true;
  options.User = QStringLiteral("ann");
  options.Password = QStringLiteral("secret");
  TQuillmereTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  // Needed before the first check: the peer's certificate verifies only against this CA file.
  FEnv.Set("STEADFILE_HTTP_CA_FILE", TQuillmereTestPeer::CaFile());
  TRemoteFolderValues values = For(peer, true);
  values.Username = QStringLiteral("ann");
  values.Password = QStringLiteral("secret");
  EXPECT_EQ(Check(values), QStringLiteral("Connection established successfully. Check again."));

  values.Password = QStringLiteral("wrong");
  // The exact wording is left open; only the HTTP status and the closing invitation to retry are
  // fixed.
  const QString refused = Check(values);
  EXPECT_TRUE(refused.endsWith(QStringLiteral(" Check again.")));
  EXPECT_TRUE(refused.contains(QStringLiteral("401"))) << refused.toStdString();

  FEnv.Restore();  // the peer's certificate is no longer trusted
  // With the right password back, the certificate is the one thing left that can make this check
  // fail.
  values.Password = QStringLiteral("secret");
  EXPECT_FALSE(Check(values).startsWith(QStringLiteral("Connection established")));

  // TLS is switched off as well, so that the failure comes from the closed port and not from the
  // certificate.
  values.UseSSL = false;
  values.Port = ClosedPort();
  EXPECT_FALSE(Check(values).startsWith(QStringLiteral("Connection established")));
}

}  // namespace
