// A copy job takes a folder tree to the online storage and another brings it back,
// byte-exact, against the Quillmere test peer.
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class QuillmereCopyJobTest : public RoutedCopyJobTestBase {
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
  }
  void TearDown() override {
    if (const auto root = Root()) root->Dispose();
    qputenv("XDG_CACHE_HOME", FOldCache);
    RoutedCopyJobTestBase::TearDown();
  }
  static std::shared_ptr<TQuillmereFileSystem> Root() {
    return std::dynamic_pointer_cast<TQuillmereFileSystem>(
        FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://")));
  }

  TQuillmereTestPeer FPeer;
  QByteArray FOldCache;
};

TEST_F(QuillmereCopyJobTest, AFolderTreeRoundTripsThroughTheOnlineStorage) {
  QByteArray big(3 * 65540 + 17, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) ^ (i >> 5));
  Write("src/tree/a.txt", "alpha\r\nbeta\n");
  Write("src/tree/empty.bin", QByteArray());
  Write("src/tree/sub/big.bin", big);
  Write("src/tree/sub/deeper/c d.txt", "with a blank");
  QDir().mkpath(FPeer.StorePath("up"));
  // The server takes part of each block only: the writer goes on where it stopped.
  FPeer.SetModes({{"partial_upload", 30000}});
  const QString base = QStringLiteral("quillmere://127.0.0.1:%1").arg(FPeer.Port());
  ASSERT_TRUE(FileSystemManager()->FindItemByFullName(base + "/up"));

  TJobOutcome up = RunJob({"Source=" + Path("src/tree"), "Target=" + base + "/up", "Silent=1"});
  EXPECT_EQ(up.Summary.Problems, QStringList());
  EXPECT_EQ(up.Summary.Full, 4);
  EXPECT_EQ(Snapshot(FPeer.StorePath("up/tree")), Snapshot(Path("src/tree")));

  TJobOutcome down = RunJob({"Source=" + base + "/up/tree", "Target=" + Path("back"), "Silent=1"});
  EXPECT_EQ(down.Summary.Problems, QStringList());
  EXPECT_EQ(down.Summary.Full, 4);
  EXPECT_EQ(Snapshot(Path("back/tree")), Snapshot(Path("src/tree")));
}

}  // namespace
