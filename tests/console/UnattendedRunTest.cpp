// steadfile-cmd runs the real program on the offscreen platform with nobody at the
// screen: every mistake and every refusal comes back to the helper as its exit code and
// the program's own reason, promptly, and the program started for the command ends by
// itself instead of waiting on a box.
#include "app/instance/SingleInstance.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/HelperRunSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

namespace {

const QString kProgram = QStringLiteral(SF_PROGRAM_DIR "/steadfile");

using TestFiles::Write;
using TestFiles::Read;

class UnattendedRunTest : public ::testing::Test {
 protected:
  QString Home(const QString& ARel) const { return FUser.Path("home") + u'/' + ARel; }

  // The program's command line holds the private user's folder.
  THelperRun RunHelper(const QStringList& AArguments) {
    return RunSteadfileHelper(FUser.Environment(), AArguments, FUser.Root());
  }

  TSFPrivateUser FUser;
};

// Mistakes in the command: a failure with the program's reason, nothing copied.
TEST_F(UnattendedRunTest, AMistakenCommandFailsWithTheProgramsReason) {
  Write(Home(QStringLiteral("src/a.txt")), "alpha");
  const QString source = QStringLiteral("Source=") + Home(QStringLiteral("src"));
  const QString target = QStringLiteral("Target=") + Home(QStringLiteral("dst"));
  const struct {
    QStringList Arguments;
    const char* Reason;
  } cases[] = {
      {{QStringLiteral("Cmd=DoCpy"), source, target}, "The key Cmd names no known command: \"DoCpy\""},
      {{QStringLiteral("x=y=z"), target}, "it has no key Cmd"},
      {{QStringLiteral("Cmd=DoCopy"), target, QStringLiteral("Silent=True")}, "names no Source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
    const THelperRun run = RunHelper(c.Arguments);
    ASSERT_TRUE(run.Ended) << "the helper waited for a person";
    EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
    EXPECT_TRUE(run.Said.contains(QLatin1String(c.Reason))) << run.Said.toStdString();
    EXPECT_FALSE(run.Said.contains(QLatin1String("ended without"))) << run.Said.toStdString();
    EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
    EXPECT_FALSE(QFileInfo::exists(Home(QStringLiteral("dst/src/a.txt"))));
  }
}

// A language file the program refuses is logged; the silent job runs in English.
TEST_F(UnattendedRunTest, ARefusedLanguageFileDoesNotHoldTheJob) {
  const int depth = 300;
  Write(FUser.Path("share") + QStringLiteral("/Steadfile.Language.Deep.xml"),
        "<LanguageData><Strings/><Components><Component ID=\"X\">" + QByteArray("<x>").repeated(depth) +
            QByteArray("</x>").repeated(depth) + "</Component></Components></LanguageData>");
  QProcess installer;
  installer.setProcessEnvironment(FUser.Environment());
  installer.start(kProgram, {QStringLiteral("Register=True"), QStringLiteral("LanguageFileName=Steadfile.Language.Deep.xml")});
  ASSERT_TRUE(installer.waitForFinished(60000));
  ASSERT_TRUE(Read(FUser.Path("config") + QStringLiteral("/Orvane/Steadfile/Steadfile.ini")).contains("Deep"))
      << "the installation chose the file";

  Write(Home(QStringLiteral("src/a.txt")), "alpha");
  const THelperRun run = RunHelper({QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + Home(QStringLiteral("src")),
                                    QStringLiteral("Target=") + Home(QStringLiteral("dst")), QStringLiteral("Silent=True")});
  ASSERT_TRUE(run.Ended) << "the job waited for a person";
  EXPECT_EQ(run.ExitCode, 0) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains(QLatin1String("files 1, full 1, partial 0, not copied 0"))) << run.Said.toStdString();
  EXPECT_EQ(Read(Home(QStringLiteral("dst/src/a.txt"))), QByteArray("alpha"));
  EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
}

// Skipped is not failed: targets kept by instruction, and a repair that finds nothing
// recorded (every target already whole, as after an interrupted job's finished files),
// end with 0 and are counted apart. A source that does not exist is not copied.
TEST_F(UnattendedRunTest, SkippedFilesAreCountedApartAndMissingOnesFail) {
  Write(Home(QStringLiteral("src/a.txt")), "alpha");
  Write(Home(QStringLiteral("src/b.txt")), "beta");
  const QString source = QStringLiteral("Source=") + Home(QStringLiteral("src"));
  const QString target = QStringLiteral("Target=") + Home(QStringLiteral("dst"));
  const THelperRun first = RunHelper({QStringLiteral("Cmd=DoCopy"), source, target, QStringLiteral("Silent=True")});
  ASSERT_EQ(first.ExitCode, 0) << first.Said.toStdString();

  const struct {
    const char* Instruction;
    const char* Totals;
  } cases[] = {{"ReplaceAction=2", "files 2, full 0, partial 0, not copied 0, not moved 0, skipped 2"},
               {"ReplaceAction=4", "files 2, full 0, partial 0, not copied 0, not moved 0, skipped 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Instruction);
    const THelperRun run =
        RunHelper({QStringLiteral("Cmd=DoCopy"), source, target, QLatin1String(c.Instruction), QStringLiteral("Silent=True")});
    ASSERT_TRUE(run.Ended);
    EXPECT_EQ(run.ExitCode, 0) << run.Said.toStdString();
    EXPECT_TRUE(run.Said.contains(QLatin1String(c.Totals))) << run.Said.toStdString();
    EXPECT_TRUE(run.ProgramEnded);
  }

  const THelperRun missing =
      RunHelper({QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + Home(QStringLiteral("nowhere")), target,
                 QStringLiteral("Silent=True")});
  ASSERT_TRUE(missing.Ended);
  EXPECT_EQ(missing.ExitCode, 1) << missing.Said.toStdString();
  EXPECT_TRUE(missing.Said.contains(QLatin1String("not copied 1"))) << missing.Said.toStdString();
  EXPECT_TRUE(missing.ProgramEnded);
}

// A job that leaves files behind (a link to nothing, a target it may not replace without
// an answer) ends on its own, with the failure in the totals, when nobody watches: no
// result window, no question. The files it can copy are copied.
TEST_F(UnattendedRunTest, AJobThatLeavesFilesBehindEndsWithoutAsking) {
  Write(Home(QStringLiteral("src/good.txt")), "good");
  Write(Home(QStringLiteral("src/kept.txt")), "new");
  ASSERT_EQ(::symlink(PathCodec::Encode(Home(QStringLiteral("nowhere"))).constData(),
                      PathCodec::Encode(Home(QStringLiteral("src/dangle"))).constData()),
            0);
  Write(Home(QStringLiteral("dst3/kept.txt")), "old");
  QDir().mkpath(Home(QStringLiteral("dst1")));  // a task file names a folder that exists
  const QString good = Home(QStringLiteral("src/good.txt"));
  const QString dangle = Home(QStringLiteral("src/dangle"));
  const QString task = Home(QStringLiteral("task.xml"));
  Write(task, "<Options><Wizard><TFrMainTasksBegin><Command>RecoverDamagedDataFiles</Command></TFrMainTasksBegin>"
              "<TFrMainTasksAddFilesToCopy><Path><Id0>" + PathCodec::Encode(dangle) + "</Id0><Id1>" +
              PathCodec::Encode(good) + "</Id1></Path></TFrMainTasksAddFilesToCopy>"
              "<TFrMainTasksSelectTargetFolder><Path>" + PathCodec::Encode(Home(QStringLiteral("dst1"))) +
              "</Path></TFrMainTasksSelectTargetFolder><TFrMainTasksFinishPage><ExploreTargetAtEnd>False"
              "</ExploreTargetAtEnd></TFrMainTasksFinishPage></Wizard></Options>");
  const struct {
    QStringList Arguments;
    const char* Target;
  } cases[] = {
      // Neither asks for silence: the helper's wait alone says nobody watches.
      {{QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + task}, "dst1"},
      {{QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + dangle + u',' + good,
        QStringLiteral("Target=") + Home(QStringLiteral("dst2"))},
       "dst2"},
      // An existing target and no instruction for it: it is kept and not copied.
      {{QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + Home(QStringLiteral("src/kept.txt")) + u',' + good,
        QStringLiteral("Target=") + Home(QStringLiteral("dst3")), QStringLiteral("Silent=True")},
       "dst3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
    const THelperRun run = RunHelper(c.Arguments);
    ASSERT_TRUE(run.Ended) << "the job waited for a person";
    EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
    EXPECT_TRUE(run.Said.contains(QLatin1String("files 2, full 1, partial 0, not copied 1"))) << run.Said.toStdString();
    EXPECT_TRUE(run.ProgramEnded) << "the program waited on a window";
    EXPECT_EQ(Read(Home(QLatin1String(c.Target) + QStringLiteral("/good.txt"))), QByteArray("good"));
  }
  EXPECT_EQ(Read(Home(QStringLiteral("dst3/kept.txt"))), QByteArray("old"));
}

// A wipe started by a script whose result has a notice (a name only unlinked, since the
// file has another link) ends by itself: the notice goes to the log, not to a box.
TEST_F(UnattendedRunTest, AScriptedWipeWithANoticeEndsWithoutABox) {
  Write(Home(QStringLiteral("del/tmp1/linked.txt")), "kept by its other name");
  Write(Home(QStringLiteral("del/tmp1/plain.txt")), "plain");
  ASSERT_EQ(::link(PathCodec::Encode(Home(QStringLiteral("del/tmp1/linked.txt"))).constData(),
                   PathCodec::Encode(Home(QStringLiteral("outside.txt"))).constData()),
            0);
  const THelperRun run =
      RunHelper({QStringLiteral("Cmd=DeleteFolders"), QStringLiteral("Path=") + Home(QStringLiteral("del")),
                 QStringLiteral("FolderMask=tmp*"), QStringLiteral("Recursive=True"),
                 QStringLiteral("DeletionMode=Wipe")});
  ASSERT_TRUE(run.Ended) << "the wipe waited for a person";
  EXPECT_TRUE(run.ProgramEnded) << "the program waited on a box";
  EXPECT_FALSE(QFileInfo::exists(Home(QStringLiteral("del/tmp1")))) << run.Said.toStdString();
  EXPECT_EQ(Read(Home(QStringLiteral("outside.txt"))), QByteArray("kept by its other name"));
}

// A reason that names a URL with a password reaches the script's output masked, from the
// helper and from a silent start alike, as it reaches the trace log.
TEST_F(UnattendedRunTest, AReasonNamingAPasswordIsPrintedMasked) {
  const QString task = QStringLiteral("Path=ftp://alice:s3cret@127.0.0.1:1/task.xml");
  const THelperRun run = RunHelper({QStringLiteral("Cmd=ExecuteXml"), task});
  ASSERT_TRUE(run.Ended);
  EXPECT_EQ(run.ExitCode, 1) << run.Said.toStdString();
  EXPECT_TRUE(run.Said.contains(QLatin1String("ftp://*******@127.0.0.1:1/task.xml"))) << run.Said.toStdString();
  EXPECT_FALSE(run.Said.contains(QLatin1String("s3cret"))) << run.Said.toStdString();

  // A comma in the password splits the Source list inside the URL; no piece of it is shown.
  const THelperRun split =
      RunHelper({QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=ftp://alice:hun,ter2@127.0.0.1:1/x"),
                 QStringLiteral("Target=") + Home(QStringLiteral("dst"))});
  ASSERT_TRUE(split.Ended);
  EXPECT_EQ(split.ExitCode, 1) << split.Said.toStdString();
  EXPECT_TRUE(split.Said.contains(QLatin1String("ftp://*******@127.0.0.1:1/x"))) << split.Said.toStdString();
  EXPECT_FALSE(split.Said.contains(QLatin1String("ter2"))) << split.Said.toStdString();
  EXPECT_FALSE(split.Said.contains(QLatin1String("hun"))) << split.Said.toStdString();

  // The helper returns at once; the program it started stays a few seconds and would
  // take the next start's command over. This start must run its own.
  QElapsedTimer timer;
  timer.start();
  while (SFInstanceRunning() && timer.elapsed() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(SFInstanceRunning());
  QProcess program;
  program.setProcessEnvironment(FUser.Environment());
  program.start(kProgram, {QStringLiteral("/Silent"), QStringLiteral("Cmd=ExecuteXml"), task});
  ASSERT_TRUE(program.waitForStarted(10000));
  const bool ended = program.waitForFinished(60000);
  if (!ended) {
    program.kill();
    program.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << "the silent start waited for a person";
  const QString said = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitCode(), 1) << said.toStdString();
  EXPECT_TRUE(said.contains(QLatin1String("ftp://*******@127.0.0.1:1/task.xml"))) << said.toStdString();
  EXPECT_FALSE(said.contains(QLatin1String("s3cret"))) << said.toStdString();
}

}  // namespace
