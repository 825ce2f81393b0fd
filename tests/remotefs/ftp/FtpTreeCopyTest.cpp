// A folder tree copied from the FTP peer to a local folder and back through the
// file-system manager, the way a copy reaches any file system: listings, folder
// creation, streams written and committed before release. Byte-exact both ways.
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/remotefs/ftp/FtpTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace {

void CopyTree(const ICommonContainerFSItemPtr& source, const ICommonFolderFSItemPtr& target) {
  TUTF8NamedInterfaceList children;
  source->FillItemsByMask(QString(), QString(), false, children, nullptr, true);
  for (int i = 0; i < children.GetCount(); ++i) {
    const QString name = children.GetItem(i);
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
    if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
      ASSERT_TRUE(target->CreateFolderByShortName(name) || target->GetItemByShortName(name)) << name.toStdString();
      const auto made = Supports<ICommonFolderFSItem>(target->GetItemByShortName(name));
      ASSERT_TRUE(made) << name.toStdString();
      CopyTree(folder, made);
    } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
      const IStreamPtr in = file->GetStream(false);
      const IStreamPtr out = target->CreateFileStreamByShortName(name);
      ASSERT_TRUE(in && out) << name.toStdString();
      QByteArray buffer(65536, '\0');
      for (;;) {
        // The local stream answers a short read at the end with a failure code; the
        // count tells the end, and the byte-exact comparison tells the rest.
        quint32 got = 0;
        in->Read(buffer.data(), static_cast<quint32>(buffer.size()), &got);
        quint32 written = 0;
        if (got) {
          ASSERT_EQ(out->Write(buffer.constData(), got, &written), S_OK);
        }
        if (got < static_cast<quint32>(buffer.size())) break;
      }
      // A written stream is committed before release: a failed upload is an error here.
      ASSERT_EQ(out->Commit(STGC_DEFAULT), S_OK);
    }
  }
}

QMap<QString, QByteArray> Snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files.insert(path.mid(root.size()), QFileInfo(path).isDir() ? QByteArray("<dir>")
                                                                 : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()));
  }
  return files;
}

void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(FtpTreeCopyTest, AFolderTreeGoesToALocalFolderAndBackByteExact) {
  QTemporaryDir config, local;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  TInprocessFileSystemManager::UpdateSettingsPath();
  TFtpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  const QString tree = peer.Root() + QStringLiteral("/tree");
  QByteArray big(1 << 20, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 9));
  Write(tree + "/big.bin", big);
  Write(tree + "/text.txt", "one\r\ntwo\nthree\r");
  Write(tree + "/empty", QByteArray());
  Write(tree + "/with blank/inner file.dat", QByteArray(70000, 'q'));
  Write(tree + "/with blank/deeper/.hidden", "h");
  QDir().mkpath(tree + "/empty folder");
  QDir().mkpath(peer.Root() + "/back");

  const auto root = RegisteredFtpRoot();
  Write(root->GetOptionsFileName(),
        QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n")
            .arg(peer.Port())
            .toUtf8());
  root->Personalize();
  const QString base = QStringLiteral("ftp://127.0.0.1:%1").arg(peer.Port());
  const auto manager = FileSystemManager();

  const auto source = Supports<ICommonContainerFSItem>(manager->GetItemByFullName(base + "/tree"));
  const auto localTarget = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(local.path()));
  ASSERT_TRUE(source && localTarget);
  CopyTree(source, localTarget);
  EXPECT_EQ(Snapshot(local.path()), Snapshot(tree));

  const auto back = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(base + "/back"));
  ASSERT_TRUE(back);
  CopyTree(Supports<ICommonContainerFSItem>(manager->GetItemByFullName(local.path())), back);
  EXPECT_EQ(Snapshot(peer.Root() + "/back"), Snapshot(tree));
  root->Dispose();
}

}  // namespace
