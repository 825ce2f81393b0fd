// The filter of the files of a folder is one answer for them all, and the same answer
// each file would get when asked by itself; a job asks it once per folder and still
// enciphers exactly the files that land in the encrypting folder.
#include "foundation/rtl/PathCodec.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <mutex>
#include <optional>

namespace {

class FolderFilterTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterCryptoFilters();
    });
  }
  void TearDown() override {
    QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
    FileSystemManager()->Personalize();
    RoutedCopyJobTestBase::TearDown();
  }
  void SetFilter(const QString& AFolder) {
    WriteSettings(
        TInProcessVirtualFileSystemFilterManager::SettingsFileName(),
        QStringLiteral("[Filters/List]\nF=1\n[Filters/Paths/F]\nPath=%1\nTypes=T\n[Filters/Types/T]\n"
                       "Type=TBlowfishCryptoFilterStream\nPassword=password\n")
            .arg(AFolder));
    FileSystemManager()->Personalize();
  }
};

TEST_F(FolderFilterTest, TheFilesOfAFolderGetTheAnswerEachWouldGetByItself) {
  QDir().mkpath(Path("d/Secret/deep"));
  QDir().mkpath(Path("d/Secrets"));
  QDir().mkpath(Path("d/plain"));
  QDir().mkpath(Path("d/out"));
  ASSERT_TRUE(QFile::link(Path("d/Secret/deep"), Path("d/out/docs")));
  ASSERT_TRUE(QFile::link(Path("d/plain"), Path("d/Secret/away")));
  SetFilter(Path("d/Secret"));
  const struct {
    const char* Folder;
    std::optional<bool> Filtered;
  } cases[] = {
      {"d/Secret", true},
      {"d/Secret/deep", true},
      {"d/out/docs", true},     // a link into the folder
      {"d/Secret/away", false},  // a link inside it that leads out
      {"d/Secrets", false},      // a sibling that merely starts alike
      {"d/plain", false},
      {"d/out", false},
      {"d/Secret/not-made-yet", std::nullopt},  // each file then asks by itself
      {"d", std::nullopt},  // a file of it may be named as the configured folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    const QString folder = Path(QString::fromUtf8(c.Folder));
    EXPECT_EQ(FileSystemManager()->HasStreamFilterChainForFilesIn(folder), c.Filtered);
    if (c.Filtered)
      EXPECT_EQ(FileSystemManager()->HasStreamFilterChain(folder + "/f.txt"), *c.Filtered);
  }
  // Without a filter every folder answers at once.
  QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
  FileSystemManager()->Personalize();
  EXPECT_EQ(FileSystemManager()->HasStreamFilterChainForFilesIn(Path("d/Secret")), false);
}

// More folders than the job keeps answers for, walked in turn: only the files whose
// folder leads into the encrypting folder are enciphered, new target folders included.
TEST_F(FolderFilterTest, AJobOverManyFoldersEnciphersExactlyTheFilesInTheEncryptingFolder) {
  constexpr int kFolders = 12;
  for (int i = 0; i < kFolders; ++i)
    for (const char* name : {"x.txt", "y.txt"})
      Write(QStringLiteral("m/src/f%1/%2").arg(i).arg(QLatin1String(name)), QStringLiteral("plain %1").arg(i).toUtf8());
  QDir().mkpath(Path("m/Secret/f5"));
  QDir().mkpath(Path("m/out/src"));
  ASSERT_TRUE(QFile::link(Path("m/Secret/f5"), Path("m/out/src/f5")));
  SetFilter(Path("m/Secret"));
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("m/src"), "Target=" + Path("m/out"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 2 * kFolders);
  for (int i = 0; i < kFolders; ++i) {
    SCOPED_TRACE(i);
    const QByteArray plain = QStringLiteral("plain %1").arg(i).toUtf8();
    for (const char* name : {"x.txt", "y.txt"}) {
      const QString target = QStringLiteral("m/out/src/f%1/%2").arg(i).arg(QLatin1String(name));
      const QByteArray stored = Read(Path(target));
      EXPECT_EQ(stored.size(), plain.size());
      EXPECT_EQ(stored == plain, i != 5);
    }
  }
  const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(Path("m/Secret/f5/x.txt")));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file->GetStream(false)), QByteArray("plain 5"));
}

}  // namespace
