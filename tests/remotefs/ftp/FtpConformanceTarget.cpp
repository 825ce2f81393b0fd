// The FTP file system in the file systems' conformance suite, against a pyftpdlib
// peer of its own. It joins the part every file system keeps (routing, separators,
// lookups, listings) and the storage safety cases; the storage part asks for stream
// clones, shrinking SetSize and renames that never replace, which FTP servers do not
// offer.
#include "tests/remotefs/ftp/FtpTestSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/core/FileSystemManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class TFtpTarget : public TConformanceTarget {
 public:
  TFtpTarget() {
    qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    FRoot = RegisteredFtpRoot();
    QDir().mkpath(FPeer.Root() + QStringLiteral("/scratch"));
    const QString file = FRoot->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
      f.write(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n")
                  .arg(FPeer.Port())
                  .toUtf8());
    f.close();
    FRoot->Personalize();
  }
  ~TFtpTarget() override { FRoot->Dispose(); }

  ICommonFileSystemPtr FileSystem() override { return FRoot; }
  ICommonFolderFSItemPtr ScratchFolder() override {
    return Supports<ICommonFolderFSItem>(FRoot->GetItemByFullName(Base() + QStringLiteral("/scratch")));
  }
  QStringList MissingClaimedNames() override {
    return {Base() + QStringLiteral("/missing"), Base() + QStringLiteral("/scratch/gone/deeper"),
            QStringLiteral("ftp://not.configured:21/x"), QStringLiteral("FTP://not.configured:21/x")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("/tmp"), QStringLiteral("ram://Local/x"), QStringLiteral("null://x"),
            QStringLiteral("ftps://host/x"), QString()};
  }
  // A file goes up in one transfer from its start and comes down in another.
  bool RandomAccessStreams() override { return false; }
  // The peer serves its folder as it is on disk, links included, and follows them.
  QString LinkFolder() override { return FPeer.Root() + QStringLiteral("/scratch"); }
  bool CreateRefusesLinks() override { return false; }
  // Each file costs the peer a few commands and a transfer.
  int ConcurrentFiles() override { return 300; }

 private:
  QString Base() const { return QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer.Port()); }

  QTemporaryDir FConfig;
  TFtpTestPeer FPeer;
  std::shared_ptr<TFTPFSFileSystem> FRoot;
};

const int registered = RegisterConformanceTarget({"Ftp", [] { return std::make_unique<TFtpTarget>(); }, true, false});

}  // namespace

// This binary registers no storing target.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FSStorageConformance);
