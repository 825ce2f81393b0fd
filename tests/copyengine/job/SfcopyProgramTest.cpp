// The sfcopy program as a user runs it: records of damaged targets are kept where the
// program keeps them, so a repair that names another Target still finds them.
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

class SfcopyProgramTest : public CopyJobTestBase {};

TEST_F(SfcopyProgramTest, ARepairWithAnotherTargetFindsTheRecords) {
  SF_REQUIRE_FUSE();
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  BadFsMount fs(
      "file bad.bin 262144 seed=9\n"
      "rule bad.bin 65536 69632 errno=EIO\n");
  const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
  const QString copied = Path("dst/") + folder + QStringLiteral("/bad.bin");

  QByteArray json;
  EXPECT_EQ(RunSfcopyProgram({"Source=" + fs.MountPoint(), "Target=" + Path("dst"), "ReplaceAction=1",
                       "BadSectorReadAttempt=1"},
                      &json),
            1)
      << json.toStdString();
  EXPECT_TRUE(FStore->InfoForFileExists(copied));
  EXPECT_FALSE(QFileInfo::exists(Path("dst/.sfcopy-records")));

  // The medium reads again; the repair names the copied folder as its target.
  fs.Control("clear bad.bin\n");
  EXPECT_EQ(RunSfcopyProgram({"Source=" + fs.Path("bad.bin"), "Target=" + Path("dst/") + folder, "ReplaceAction=4"},
                      &json),
            0)
      << json.toStdString();
  EXPECT_EQ(Read(copied), BadFsMount::Content(9, 0, 262144));
  EXPECT_FALSE(FStore->InfoForFileExists(copied));
}

TEST_F(SfcopyProgramTest, AnInstructionThatWouldAskWithoutATerminalStopsBeforeCopying) {
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  Write("src/a.txt", "alpha");
  for (const char* action : {"0", "7", "abc"}) {
    EXPECT_EQ(RunSfcopyProgram({"Source=" + Path("src"), "Target=" + Path("dst"),
                         QStringLiteral("ReplaceAction=") + action}),
              2)
        << action;
    EXPECT_FALSE(QFileInfo::exists(Path("dst/src/a.txt"))) << action;
  }
}

// Keeping existing targets (2) and replacing older ones (6) decide about a target that
// is there; a file without one is copied, by a job and by the one-file form alike.
TEST_F(SfcopyProgramTest, KeepingOrReplacingOlderTargetsStillCopiesFilesWithoutATarget) {
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  enum TTarget { kNone, kOlder, kNewer };
  const struct {
    const char* Name;
    bool Job;
    int Action;
    TTarget Target;
    const char* Left;  // the target's content afterwards
  } cases[] = {
      {"job-keep", true, 2, kNewer, "OLD"},       {"job-keep-none", true, 2, kNone, "new"},
      {"file-keep", false, 2, kOlder, "OLD"},     {"file-keep-none", false, 2, kNone, "new"},
      {"file-older", false, 6, kOlder, "new"},    {"file-older-newer", false, 6, kNewer, "OLD"},
      {"file-older-none", false, 6, kNone, "new"},
  };
  const QDateTime longAgo(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
  const auto dateOf = [&longAgo](const QString& APath) {
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(longAgo, QFileDevice::FileModificationTime));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString dir = QLatin1String(c.Name);
    Write(dir + "/s/f.txt", "new");
    QDir().mkpath(Path(dir + "/t"));
    if (c.Target != kNone) {
      Write(dir + "/t/f.txt", "OLD");
      dateOf(Path(dir + (c.Target == kOlder ? "/t/f.txt" : "/s/f.txt")));
    }
    QByteArray json;
    const QString target = c.Job ? Path(dir + "/t") : Path(dir + "/t/f.txt");
    EXPECT_EQ(RunSfcopyProgram({"Source=" + Path(dir + "/s/f.txt"), "Target=" + target,
                         QStringLiteral("ReplaceAction=%1").arg(c.Action)},
                        &json, c.Job),
              0)
        << json.toStdString();
    EXPECT_EQ(Read(Path(dir + "/t/f.txt")), QByteArray(c.Left));
    if (c.Job)
      EXPECT_TRUE(json.contains(c.Target == kNone ? "\"full\": 1" : "\"skipped\": 1")) << json.toStdString();
  }
}

// The one-file form tells a failure (2) from a partial copy (1) by what the run did, not
// by a target that was there before: a file that could not be copied at all is a failure
// and its old target stays as it was.
TEST_F(SfcopyProgramTest, TheOneFileFormTellsAFailureWhateverTargetWasThere) {
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  const struct {
    const char* Name;
    bool Target;
    const char* Action;
  } cases[] = {{"no target", false, "1"}, {"a target", true, "1"}, {"appended to", true, "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString dir = QLatin1String(c.Name);
    QDir().mkpath(Path(dir));
    if (c.Target) Write(dir + "/t.txt", "OLD");
    QByteArray json;
    EXPECT_EQ(RunSfcopyProgram({"Source=" + Path(dir + "/missing.txt"), "Target=" + Path(dir + "/t.txt"),
                                QStringLiteral("ReplaceAction=") + c.Action},
                               &json, false),
              2)
        << json.toStdString();
    if (c.Target) EXPECT_EQ(Read(Path(dir + "/t.txt")), QByteArray("OLD"));
  }
}

}  // namespace

TEST_F(SfcopyProgramTest, AJobCopiesOnlyWhatTheMasksTake) {
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  Write("src/a.txt", "a");
  Write("src/b.jpg", "b");
  Write("src/in/c.txt", "c");
  Write("src/in/d.jpg", "d");
  Write("src/skip/e.txt", "e");
  QByteArray json;
  EXPECT_EQ(RunSfcopyProgram({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=1",
                       "IncludeFilesMask=*.txt", "ExcludeFilesMask=*.jpg", "ExcludeFoldersMask=skip"},
                      &json),
            0)
      << json.toStdString();
  EXPECT_TRUE(json.contains("\"files\": 2")) << json.toStdString();
  EXPECT_EQ(Read(Path("dst/src/a.txt")), "a");
  EXPECT_EQ(Read(Path("dst/src/in/c.txt")), "c");
  EXPECT_FALSE(QFileInfo::exists(Path("dst/src/b.jpg")));
  EXPECT_FALSE(QFileInfo::exists(Path("dst/src/in/d.jpg")));
  EXPECT_FALSE(QFileInfo::exists(Path("dst/src/skip")));
}
