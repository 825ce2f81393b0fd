// The record file itself: what a killed save leaves beside it goes at the next save,
// and a record path that is not a regular file is an error, never a wait.
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

// Each test gets its own data folder, its own record store and a target path inside that folder.
// FTarget is built from FTemp, so FTemp must stay declared above it: members are initialised in
// declaration order.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FEnv.Set("XDG_DATA_HOME", FTemp.path() + QStringLiteral("/d"));
    // The save and load calls take no store argument, so the store is registered globally;
    // TearDown clears it so that it does not stay registered for the next test.
    SetSFCopyInfoPersistentStorage(FStore);
  }
  void TearDown() override { SetSFCopyInfoPersistentStorage(nullptr); }

  QString InfoPath(const QString& ATarget) {
    return TCommonUserFolderFileBackend::ResolvePath(FStore->MakeBadInfoFileNameForBadFile(ATarget, true));
  }
  // lstat neither opens the path nor follows a link, so a FIFO cannot block it and a dangling link
  // still counts as present. Any lstat failure reads as absent.
  static bool Exists(const QString& APath) {
    struct stat st {};
    return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
  }
  static void Touch(const QString& APath) {
    WriteFileAtomically(APath, QByteArray("left"));
  }
  // One 512-byte entry at offset 4096 in both source and target, so that the saved record is not
  // empty.
  static void AddBlock(TSFCopyInfo& AInfo) { AInfo.AddBadSector(4096, 4096, 512, false, kSFNoAttemptCount); }

  QTemporaryDir FTemp;
  TEnvGuard FEnv;
  std::shared_ptr<TSFCopyInfoPersistentStorage> FStore = std::make_shared<TSFCopyInfoPersistentStorage>();
  const QString FTarget = FTemp.path() + QStringLiteral("/rescued.bin");
};

TEST_F(RecordFileTest, TemporariesOfAKilledSaveGoAtTheNextSave) {
  TSFCopyInfo info;
  AddBlock(info);
  info.SaveInfoForFile(FTarget);
  const QString info1 = InfoPath(FTarget);
  // What a save killed between writing and renaming leaves, and names that only look alike.
  const QString left[] = {info1 + ".tmp1a2b3c4d", info1 + ".tmp0"};
  // Near misses of the pattern: "xyz" is not hexadecimal, "123456789" has nine digits where the
  // longest removed suffix has eight, and ".old" lacks the ".tmp" part.
  const QString kept[] = {info1 + ".tmpxyz", info1 + ".tmp123456789", info1 + ".old"};
  for (const QString& p : left) Touch(p);
  for (const QString& p : kept) Touch(p);

  info.SaveInfoForFile(FTarget);
  for (const QString& p : left) EXPECT_FALSE(Exists(p)) << p.toStdString();
  for (const QString& p : kept) EXPECT_TRUE(Exists(p)) << p.toStdString();
  // The cleanup must not touch the record itself, which still holds exactly the bytes built from
  // memory.
  EXPECT_EQ(ReadWholeFile(info1), info.InfoFileBytes());
}

TEST_F(RecordFileTest, RecordPathThatIsNotARegularFileIsAnErrorNotAWait) {
  WriteFileAtomically(FTarget, QByteArray(8192, 'x'));
  TSFCopyInfo saved;
  AddBlock(saved);
  saved.SaveInfoForFile(FTarget);
  const QByteArray path = PathCodec::Encode(InfoPath(FTarget));
  // mkfifo fails on an existing path, so the regular record has to go first.
  ASSERT_EQ(::unlink(path.constData()), 0);
  ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);

  // Opening a FIFO for reading can block until a writer appears, so the load runs on its own
  // thread and the test can time it.
  auto load = std::async(std::launch::async, [this] {
    TSFCopyInfo info;
    try {
      info.LoadInfoForFile(FTarget);
    } catch (const Exception& e) {
      return e.Message();
    }
    return QString();
  });
  // The future's destructor joins the thread, so returning with a blocked reader would hang the
  // whole run. Opening the write end lets the reader's open finish, and closing it gives end of
  // file.
  if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the reader that waits on the FIFO before failing.
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "loading a FIFO record waited";
  }
  // A load that raised nothing yields an empty string, which fails both checks below.
  const QString error = load.get();
  EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
  EXPECT_TRUE(error.contains(InfoPath(FTarget))) << error.toStdString();
}

}  // namespace
