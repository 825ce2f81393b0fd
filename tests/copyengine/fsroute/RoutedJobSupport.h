#pragma once
// Copy jobs run headless on paths the file-system manager reaches: the job fixture with
// the manager's settings folder inside the test's own, and jobs run one after another.

#include "tests/copyengine/job/CopyJobSupport.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/ram/RAMFileSystem.h"

#include <mutex>

#include <unistd.h>

// The in-process RAM file system ("ram://Local/..."), registered once per test program.
inline void RegisterRAMFileSystemOnce() {
  static std::once_flag once;
  std::call_once(once, [] { FileSystemManager()->RegisterFileSystem(TRAMFileSystem::Create()); });
}

class RoutedCopyJobTestBase : public CopyJobTestBase {
 protected:
  void SetUp() override {
    CopyJobTestBase::SetUp();
    // Endpoints and filters are read from the test's own settings folder.
    TInprocessFileSystemManager::UpdateSettingsPath();
  }

  // Runs a job to its end (failing the test when it does not end) and gives its outcome.
  TJobOutcome RunJob(const QStringList& AParams) {
    FOwner.Ended = false;
    FOwner.Outcome = TJobOutcome();
    EXPECT_TRUE(Run(AParams));
    return FOwner.Outcome;
  }

  // Makes ALink a new hard link of AExisting, in place of whatever was there.
  static void HardLinkAnew(const QString& AExisting, const QString& ALink) {
    QFile::remove(ALink);
    ASSERT_EQ(::link(PathCodec::Encode(AExisting).constData(), PathCodec::Encode(ALink).constData()), 0)
        << ALink.toStdString();
  }

  // Writes a settings file of the file-system library, folders and all.
  static void WriteSettings(const QString& AFile, const QString& AText) {
    QDir().mkpath(QFileInfo(AFile).path());
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AText.toUtf8());
  }
};

// Jobs with the in-process RAM file system on one side; the test's folder there, kRoot,
// goes when the test ends.
class RAMCopyJobTestBase : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    RegisterRAMFileSystemOnce();
  }
  void TearDown() override {
    if (const auto element = Supports<ICommonFSElement>(FileSystemManager()->FindItemByFullName(kRoot)))
      element->Delete();
    RoutedCopyJobTestBase::TearDown();
  }
  // A file's bytes read through the manager; "<missing>" when there is no such file.
  static QByteArray RoutedContent(const QString& APath) {
    const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->FindItemByFullName(APath));
    if (!file) return "<missing>";
    QByteArray data(int(file->GetSize()), '\0');
    quint32 got = 0;
    file->GetStream(false)->Read(data.data(), quint32(data.size()), &got);
    return data.left(int(got));
  }

  const QString kRoot = QStringLiteral("ram://Local/job");
};
