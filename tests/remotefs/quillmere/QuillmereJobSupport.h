#pragma once
// Copy jobs against the Quillmere test peer: the file system registered once, one
// endpoint for the peer in its settings, and a cache folder inside the test's own.

#include "remotefs/core/RemoteHostPolicy.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <mutex>

class QuillmereJobTestBase : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterQuillmereFileSystem();
    });
    FOldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", Path("cache").toUtf8());
    ASSERT_TRUE(FPeer.Started());
    const auto root = Root();
    ASSERT_TRUE(root);
    WriteSettings(root->GetOptionsFileName(),
                  QStringLiteral("[EndPoints]\nQ=Q\n[EndPoint/Q]\nHost=127.0.0.1\nPort=%1\n").arg(FPeer.Port()));
    root->Personalize();
    FBase = QStringLiteral("quillmere://127.0.0.1:%1").arg(FPeer.Port());
    // A pause an earlier test's server earned does not stand for this one's.
    ForgetRemoteHostPolicy(QStringLiteral("http://127.0.0.1:%1").arg(FPeer.Port()));
  }
  void TearDown() override {
    if (const auto root = Root()) root->Dispose();
    qputenv("XDG_CACHE_HOME", FOldCache);
    RoutedCopyJobTestBase::TearDown();
  }
  // A file of the server's store.
  void StoreFile(const QString& ARel, const QByteArray& AData) {
    QDir().mkpath(QFileInfo(FPeer.StorePath(ARel)).path());
    QFile f(FPeer.StorePath(ARel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
  }
  static std::shared_ptr<TQuillmereFileSystem> Root() {
    return std::dynamic_pointer_cast<TQuillmereFileSystem>(
        FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://")));
  }

  TQuillmereTestPeer FPeer;
  QByteArray FOldCache;
  QString FBase;  // "quillmere://127.0.0.1:<port>"
};
