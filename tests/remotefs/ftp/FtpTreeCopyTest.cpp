// A folder tree copied from the FTP peer to a local folder and back through the
// file-system manager, the way a copy reaches any file system: listings, folder
// creation, streams written and committed before release. Byte-exact both ways.
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include <QTemporaryDir>

namespace {

TEST(FtpTreeCopyTest, AFolderTreeGoesToALocalFolderAndBackByteExact) {
  QTemporaryDir config, local;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  TInprocessFileSystemManager::UpdateSettingsPath();
  TFtpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  const QString tree = peer.Root() + QStringLiteral("/tree");
  LayOutTree(tree);
  QDir().mkpath(peer.Root() + "/back");

  const auto root = RegisteredFtpRoot();
  ConfigureFtpEndpoint(
      root, QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n").arg(peer.Port()));
  const QString base = QStringLiteral("ftp://127.0.0.1:%1").arg(peer.Port());
  CopyTreeOutAndBack(base, local.path(), tree, peer.Root() + "/back");
  root->Dispose();
}

}  // namespace
