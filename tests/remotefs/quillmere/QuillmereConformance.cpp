// The online storage in the file-system conformance suite, against a test peer of its
// own. Its streams keep rules of their own (a write stream does not read, streams neither
// clone nor report a status), so it runs the parts every file system keeps and the
// storage safety cases; its streams are covered further by its own tests.
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

namespace {

std::shared_ptr<TQuillmereFileSystem> QuillmereRoot() {
  static std::once_flag once;
  std::call_once(once, [] {
    TestFileSystemManager();
    RegisterQuillmereFileSystem();
  });
  return std::dynamic_pointer_cast<TQuillmereFileSystem>(
      TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://")));
}

class TQuillmereTarget : public TConformanceTarget {
 public:
  TQuillmereTarget() {
    qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
    qputenv("XDG_CACHE_HOME", FCache.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    FRoot = QuillmereRoot();
    QDir().mkpath(FPeer.StorePath(QStringLiteral("scratch")));
    const QString file = FRoot->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
      f.write(QStringLiteral("[EndPoints]\nQ=Q\n[EndPoint/Q]\nHost=127.0.0.1\nPort=%1\n").arg(FPeer.Port()).toUtf8());
    f.close();
    FRoot->Personalize();
  }
  ~TQuillmereTarget() override { FRoot->Dispose(); }

  ICommonFileSystemPtr FileSystem() override { return FRoot; }
  ICommonFolderFSItemPtr ScratchFolder() override {
    return Supports<ICommonFolderFSItem>(FRoot->GetItemByFullName(Base() + QStringLiteral("/scratch")));
  }
  QStringList MissingClaimedNames() override {
    return {QStringLiteral("quillmere://nohost:1/x"), QStringLiteral("QUILLMERE://other:2"),
            QStringLiteral("quillmere://127.0.0.1:9/a/b")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("model://x/y"), QStringLiteral("/tmp"), QStringLiteral("quillmere:/x"),
            QStringLiteral("http://127.0.0.1/quillmere/")};
  }
  // The service hands file contents out as they are stored: no stream filters.
  bool FiltersStreams() override { return false; }
  // A write stream writes blocks anywhere but does not read; reading takes another stream.
  bool RandomAccessStreams() override { return false; }
  // Each file costs the peer a few requests, and each listing one.
  int ConcurrentFiles() override { return 150; }

 private:
  QString Base() const { return QStringLiteral("quillmere://127.0.0.1:%1").arg(FPeer.Port()); }

  QTemporaryDir FConfig;
  QTemporaryDir FCache;
  TQuillmereTestPeer FPeer;
  std::shared_ptr<TQuillmereFileSystem> FRoot;
};

const int registered = RegisterConformanceTarget(
    {"Quillmere", [] { return std::unique_ptr<TConformanceTarget>(new TQuillmereTarget()); }, true, false});

}  // namespace
