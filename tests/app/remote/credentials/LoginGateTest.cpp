// With the credentials dialog installed as the program does, remote folders with a
// login of their own are reached without the online-services prompt, and a folder
// that needs that login fails with a clear reason when nobody may be asked.
#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "foundation/threads/ThreadTools.h"
#include "remotefs/core/RemoteInterfaces.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QTimer>

namespace {

class TShowCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Show) ++Shows;
    return false;
  }
  int Shows = 0;
};

class LoginGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteTestFileSystems();
    if (!FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://")))
      FileSystemManager()->RegisterFileSystem(TFTPFSFileSystem::Create());
    TInprocessFileSystemManager::UpdateSettingsPath();
    ASSERT_TRUE(FPeer.Started());
    QFile file(FPeer.Root() + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("alpha");
  }
  void TearDown() override {
    FileSystemManager()->SetAuthenticationContextManager(nullptr);
    FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://"))->Dispose();
  }
  // One endpoint with its own login (A) and one that logs in with the online-services
  // login (B), both on the peer.
  void WriteEndpoints() {
    const auto root = std::dynamic_pointer_cast<ICustomRemoteFileSystem>(
        FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://")));
    const QString file = root->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(
        QStringLiteral(
            "[EndPoints]\nA=A\nB=B\n"
            "[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\nConnectTimeout=5000\n"
            "[EndPoint/B]\nHost=localhost\nPort=%1\nContextBasedAuthentication=True\nConnectTimeout=5000\n")
            .arg(FPeer.Port())
            .toUtf8());
    f.close();
    FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ftp://"))->Personalize();
  }
  static QStringList Names(const QString& AFolder) {
    const auto folder = Supports<ICommonContainerFSItem>(FileSystemManager()->GetItemByFullName(AFolder));
    if (!folder) return {QStringLiteral("<no folder>")};
    TUTF8NamedInterfaceList list;
    folder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
    QStringList names;
    for (int i = 0; i < list.GetCount(); ++i) names << list.GetItem(i);
    return names;
  }

  TSFPrivateUser FUser;
  TFtpTestPeer FPeer;
};

TEST_F(LoginGateTest, AFolderWithItsOwnLoginIsReachedWithoutThePrompt) {
  WriteEndpoints();
  const auto broker = std::make_shared<TContextCredentials>();
  TfmEnterContextCredentials dialog(nullptr, broker);
  dialog.SetAsAuthenticationManager();
  TShowCounter counter;
  dialog.installEventFilter(&counter);
  // Should it show, it is cancelled at once rather than holding the test.
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, &dialog, [&dialog] {
    if (dialog.isVisible()) dialog.sbCancel->click();
  });
  cancel.start(20);

  const QString host = QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer.Port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Names(host), QStringList{QStringLiteral("a.txt")});
  EXPECT_TRUE(FileSystemManager()->FindItemByFullName(host + QStringLiteral("/a.txt")));
  EXPECT_EQ(counter.Shows, 0);
}

TEST_F(LoginGateTest, AFolderThatNeedsTheOnlineLoginFailsClearlyWhenNobodyMayBeAsked) {
  WriteEndpoints();
  const auto broker = std::make_shared<TContextCredentials>();
  TfmEnterContextCredentials dialog(nullptr, broker);
  dialog.SetAsAuthenticationManager();
  TShowCounter counter;
  dialog.installEventFilter(&counter);

  const TUnattendedScope unattended;
  try {
    Names(QStringLiteral("ftp://localhost:%1").arg(FPeer.Port()));
    ADD_FAILURE() << "listed without a login";
  } catch (const EAccessDenied& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Quillmere Online Services login")))
        << e.Message().toStdString();
  }
  EXPECT_EQ(counter.Shows, 0);
  // The folder with its own login is untouched by that.
  EXPECT_EQ(Names(QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer.Port())),
            QStringList{QStringLiteral("a.txt")});
}

}  // namespace
