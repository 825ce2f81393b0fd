// A task file written by the wizard, run by the program as a real process on the
// offscreen platform: steadfile Cmd=ExecuteXml Path=... copies from damaged media to
// its end and sets the caller's end-of-job event.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/instance/SingleInstance.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/text/LiteTools.h"
#include "tests/app/HelperRunSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <QCheckBox>
#include <QProcess>

#include <QDir>

#include <sys/stat.h>

namespace {

const QString kProgram = QStringLiteral(SF_PROGRAM_DIR "/steadfile");

// steadfile-cmd Cmd=ExecuteXml Path=<task file>, and the program started for it.
THelperRun RunExecuteXml(const QProcessEnvironment& AEnvironment, const QString& ATaskFile) {
  const QString pathArgument = QStringLiteral("Path=") + ATaskFile;
  return RunSteadfileHelper(AEnvironment, {QStringLiteral("Cmd=ExecuteXml"), pathArgument}, pathArgument);
}

TEST_F(WizardTest, ATaskFileRunsThroughExecuteXmlToAFinishedCopyOfDamagedMedia) {
  SF_REQUIRE_FUSE();
  // The bad block reads on the second attempt: the copy ends complete, with no
  // report left open.
  BadFsMount fs(
      "file card.img 1048576 seed=9\n"
      "rule card.img 262144 266240 errno=EIO heal=1\n");
  const QString target = MakePath(QStringLiteral("rescued"));
  const QString taskFile = FUser.Path("home") + QStringLiteral("/rescue.xml");
  ExportCopyTask({fs.Path(QStringLiteral("card.img"))}, target, taskFile);
  const QString flag = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
  TNamedEvent event = TNamedEvent::Create(flag, true, false);
  QProcess program;
  program.setProcessEnvironment(FUser.Environment());
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.setStandardOutputFile(QProcess::nullDevice());
  program.start(kProgram, {QStringLiteral("/Silent"), QStringLiteral("Cmd=ExecuteXml"),
                           QStringLiteral("Path=") + taskFile, QStringLiteral("FlagToNotifyAtEnd=") + flag});
  ASSERT_TRUE(program.waitForStarted(10000));
  EXPECT_TRUE(event.WaitFor(120000)) << "the job's end is signalled";
  QFile copy(target + QStringLiteral("/card.img"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), BadFsMount::Content(9, 0, 1048576));
  EXPECT_GE(fs.Attempts("card.img", 262144, 266240), 2u) << "the damaged block was read again";
  // Started only for the command, the program ends by itself after its job.
  EXPECT_TRUE(program.waitForFinished(30000));
  if (program.state() != QProcess::NotRunning) {
    program.kill();
    program.waitForFinished(5000);
  }
}

// A source that is gone by the time the task runs counts as not copied: the other source
// is copied, the waiting helper hears of both and fails, and no box waits for anybody.
TEST_F(WizardTest, ATaskWithAGoneSourceCopiesTheRestAndCountsTheGoneOneNotCopied) {
  const QString kept = MakePath(QStringLiteral("src/kept.txt"), "kept", true);
  const QString gone = MakePath(QStringLiteral("src/gone.txt"), "gone", true);
  const QString target = MakePath(QStringLiteral("out"));
  const QString taskFile = FUser.Path("home") + QStringLiteral("/partly.xml");
  ExportCopyTask({kept, gone}, target, taskFile);
  ASSERT_TRUE(QFile::remove(gone));
  const THelperRun run = RunExecuteXml(FUser.Environment(), taskFile);
  ASSERT_TRUE(run.Ended) << "the helper never got its end";
  EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains("gone.txt: not copied: not found")) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains("files 2, full 1, partial 0, not copied 1")) << run.Said.toStdString();
  EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
  QFile copy(target + QStringLiteral("/kept.txt"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("kept"));
  EXPECT_FALSE(QFile::exists(target + QStringLiteral("/gone.txt")));
}

// A task naming a folder with unreadable folders below it copies everything that can
// be read, and the waiting helper hears which folders could not be.
TEST_F(WizardTest, ATaskOnAFolderWithUnreadableSubFoldersCopiesTheRestAndNamesThem) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file a.txt 1000 seed=3\n"
      "dir good\n"
      "dir bad errno=EIO\n");
  const QString target = MakePath(QStringLiteral("rescued"));
  const QString taskFile = FUser.Path("home") + QStringLiteral("/damaged.xml");
  ExportCopyTask({fs.MountPoint()}, target, taskFile);
  const THelperRun run = RunExecuteXml(FUser.Environment(), taskFile);
  ASSERT_TRUE(run.Ended) << "the helper never got its end";
  EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains(PathCodec::Encode(fs.Path(QStringLiteral("bad"))) + ": not copied"))
      << run.Said.toStdString();
  QFile copy(target + QStringLiteral("/a.txt"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), BadFsMount::Content(3, 0, 1000));
  EXPECT_TRUE(QDir(target + QStringLiteral("/good")).exists());
  EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
}

// A silent start with no helper behind it: a task file it cannot run is a failure on
// standard error and in the exit code; a task that leaves a file behind ends by itself,
// with no result window, since the silence goes on to the task's copy, and says on
// standard error which file it left and why, with the exit code a helper would give.
TEST_F(WizardTest, ASilentStartOfATaskFileEndsByItselfAndSaysWhatFailed) {
  const QString malformed = MakePath(QStringLiteral("malformed.xml"), "<Options><Wizard>", true);
  const QString good = MakePath(QStringLiteral("src/good.txt"), "good", true);
  const QString dangle = FUser.Path("home") + QStringLiteral("/src/dangle");
  ASSERT_EQ(::symlink("nowhere", PathCodec::Encode(dangle).constData()), 0);
  const QString target = MakePath(QStringLiteral("out"));
  const QString leaves = FUser.Path("home") + QStringLiteral("/leaves.xml");
  ExportCopyTask({good, dangle}, target, leaves);
  {
    QFile task(leaves);
    ASSERT_TRUE(task.open(QIODevice::ReadOnly));
    ASSERT_TRUE(task.readAll().contains("/src/dangle")) << "the task names the link";
  }
  const struct {
    QString Task;
    QString Said;
  } cases[] = {{malformed, malformed},
               {leaves, QStringLiteral("steadfile: ") + dangle + QStringLiteral(": not copied: ")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Task.toStdString());
    QProcess program;
    program.setProcessEnvironment(FUser.Environment());
    program.start(kProgram, {QStringLiteral("/Silent"), QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + c.Task});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
      program.kill();
      program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the program waited for a person";
    EXPECT_EQ(program.exitCode(), 1);
    const QByteArray said = program.readAllStandardError();
    EXPECT_TRUE(said.contains("steadfile: ") && said.contains(PathCodec::Encode(c.Said))) << said.toStdString();
  }
  QFile copy(target + QStringLiteral("/good.txt"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("good"));
}

// A waiting steadfile-cmd ends with a failure and the program's reason as soon as the
// program finds the task file unusable; the program, started for the command alone,
// ends by itself without a box.
class RefusedTaskFileRun : public WizardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedTaskFileRun, EndsTheWaitingHelperWithAFailure) {
  const QString kind = QLatin1String(GetParam());
  const QString file = FUser.Path("home") + QStringLiteral("/refused-") + kind + QStringLiteral(".xml");
  if (kind == QLatin1String("fifo")) {
    ASSERT_EQ(::mkfifo(PathCodec::Encode(file).constData(), 0600), 0);
  } else {
    QFile task(file);
    ASSERT_TRUE(task.open(QIODevice::WriteOnly));
    task.write(kind == QLatin1String("notask")
                   ? "<Options><Wizard><TFrMainTasksBegin><Command>CopyFromMars</Command></TFrMainTasksBegin>"
                     "</Wizard></Options>"
                   : "<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSectors</Command>");
  }
  const THelperRun run = RunExecuteXml(FUser.Environment(), file);
  ASSERT_TRUE(run.Ended) << "the helper never got its end";
  EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains(PathCodec::Encode(file))) << "the reason names the file: " << run.Said.toStdString();
  EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedTaskFileRun, ::testing::Values("malformed", "fifo", "notask"));

}  // namespace
