// steadfile-cmd: its switches, the job start with its end-of-job event, and a real
// copy job on damaged media waited for to its end.
#include "app/instance/SingleInstance.h"
#include "console/ConsoleActions.h"
#include "foundation/platform/NamedObjects.h"
#include "tests/app/AppTestSupport.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

// Checks the console helper in two ways: in-process, by calling its entry functions with their
// messages captured into a text, and as a real child process started from this path. Tests that
// touch settings, events or jobs first create a TSFPrivateUser, whose folders they inspect and
// whose environment the child processes must be given before they start. Wait events are observed
// from outside as ev.SFWait* files in that user's runtime folder. The two real copy jobs at the
// end also wait for the main program to go, since it can outlive the helper.
const QString kHelper = QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd");

using TestFiles::Write;

TEST(ConsoleHelper, ShowsItsUsageAndSaysWhatZeroMeans) {
  int code = -1;
  const QString text = Captured([](std::FILE* AOut) { return SFConsoleMain({}, AOut); }, code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.contains(QLatin1String("StopAll")));
  // The searched text includes the line break, so wrapping the usage differently at this place
  // fails the test even when the wording stays.
  EXPECT_TRUE(text.contains(QLatin1String("0 when every\nfile was copied fully or skipped by instruction")));
}

TEST(ConsoleHelper, HelpSwitchesShowTheUsageAndStartNothing) {
  TSFPrivateUser user;
  for (const char* help : {"--help", "-h"}) {
    int code = -1;
    const QString text = Captured([&](std::FILE* AOut) { return SFConsoleMain({QLatin1String(help)}, AOut); }, code);
    EXPECT_EQ(code, 0) << help;
    EXPECT_TRUE(text.startsWith(QLatin1String("Usage: steadfile-cmd"))) << help;
  }
  // On Unix QDir::System adds pipes, sockets and device files to the listing, so an event is found
  // whatever kind of file holds it. A runtime folder that was never created gives an empty list
  // too and passes.
  EXPECT_TRUE(QDir(user.Path("runtime") + QStringLiteral("/steadfile"))
                  .entryList({QStringLiteral("ev.SFWait*")}, QDir::Files | QDir::Hidden | QDir::System)
                  .isEmpty())
      << "no job was started";
}

// The helper's wait event goes with it when it is ended by a signal; one killed
// outright cannot clean up, and the next helper's job removes what it left.
TEST(ConsoleHelper, AnEndedHelperLeavesNoWaitEventBehind) {
  TSFPrivateUser user;
  // The helper beside a stand-in program that starts and keeps the job running.
  const QString folder = user.Path("home") + QStringLiteral("/bin");
  // QFile::copy doesn't create folders, so the folder has to exist before the helper is copied
  // into it.
  QDir().mkpath(folder);
  const QString helper = folder + QStringLiteral("/steadfile-cmd");
  ASSERT_TRUE(QFile::copy(kHelper, helper));
  // exec turns the shell into sleep itself, so one process stands for the running program, and it
  // ends by itself after five seconds.
  Write(folder + QStringLiteral("/steadfile"), "#!/bin/sh\nexec sleep 5\n");
  ::chmod(QFile::encodeName(folder + QStringLiteral("/steadfile")).constData(), 0755);
  const QString runtime = user.Path("runtime") + QStringLiteral("/steadfile");
  auto waitEvents = [&] {
    return QDir(runtime).entryList({QStringLiteral("ev.SFWait*")}, QDir::Files | QDir::Hidden | QDir::System);
  };
  // A helper's end event and the companion that tells of a failed job.
  auto pair = [](const QString& AName) { return QStringList{AName, AName + QStringLiteral("Failed")}; };
  // Starts a helper and returns the name of its own event once both of its events are there.
  auto startHelper = [&](QProcess& AProcess) {
    // Events of an earlier helper may still lie there, as after the SIGKILL below, so a new helper
    // is recognised by a name that isn't in this snapshot.
    const QStringList before = waitEvents();
    AProcess.setProcessEnvironment(user.Environment());
    AProcess.start(helper, {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=/nowhere"), QStringLiteral("Target=/x")});
    // The ASSERT macros return without a value and can't be used in a lambda that returns a text,
    // so a failed start is only recorded here and the callers assert on the returned name.
    EXPECT_TRUE(AProcess.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
      const QStringList now = waitEvents();
      // Both names must be in the same listing. Returning at the first one could let the caller
      // compare the pair before the companion exists.
      for (const QString& name : now)
        if (!before.contains(name) && !name.endsWith(QLatin1String("Failed")) && now.contains(name + QStringLiteral("Failed")))
          return name;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty name means that ten seconds passed without a complete new pair.
    return QString();
  };

  QProcess killed;
  const QString first = startHelper(killed);
  ASSERT_FALSE(first.isEmpty()) << "the helper waits on its event";
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(10000));
  // The comparison depends on order: QDir sorts by name by default, and a name comes before the
  // same name with "Failed" added, just as pair() builds them.
  EXPECT_EQ(waitEvents(), pair(first)) << "nothing can clean up after SIGKILL";

  QProcess ended;
  const QString second = startHelper(ended);
  ASSERT_FALSE(second.isEmpty());
  // Checked without further waiting, so the old pair must be gone by the time both new events are
  // there. A leftover would make the list longer than two.
  EXPECT_EQ(waitEvents(), pair(second)) << "its start removed the abandoned events";
  ended.terminate();
  ASSERT_TRUE(ended.waitForFinished(10000));
  // Qt reports CrashExit for a process that a signal ended. A helper that cleaned up on SIGTERM
  // and then exited normally would fail here.
  EXPECT_EQ(ended.exitStatus(), QProcess::CrashExit) << "ended by the signal, as before";
  EXPECT_TRUE(waitEvents().isEmpty()) << waitEvents().join(QLatin1Char(' ')).toStdString();
}

TEST(ConsoleHelper, JoinsArgumentsForItsMessagesWithTheQuotingRule) {
  // A space, a quote or an empty argument brings quotes around the whole argument, and a quote
  // inside is doubled: x"y becomes "x""y", while Cmd=DoCopy stays bare.
  EXPECT_EQ(SFJoinArguments({"Cmd=DoCopy", "Source=/a b", "x\"y", ""}),
            QStringLiteral("Cmd=DoCopy \"Source=/a b\" \"x\"\"y\" \"\""));
}

TEST(ConsoleHelper, PassesTheArgumentsOnWithItsOwnEndOfJobEvent) {
  TSFPrivateUser user;
  // A stand-in program that records its arguments and ends without a job.
  const QString record = user.Path("home") + QStringLiteral("/args");
  const QString program = user.Path("home") + QStringLiteral("/fake-steadfile");
  // The script writes one argument per line, so "Source=/a b" arriving as two arguments would show
  // as an extra line. $0 is the script's own path, which puts the record at the program's path
  // plus ".args".
  Write(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  ::chmod(QFile::encodeName(program).constData(), 0755);
  int code = -1;
  const QString text = Captured(
      [&](std::FILE* AOut) {
        // The caller already names an end event, in lower case, to show what becomes of it.
        return SFRunMainProgramAndWait({"Cmd=DoCopy", "Source=/a b", "flagtonotifyatend=mine"}, AOut, program, 100);
      },
      code);
  EXPECT_EQ(code, 1) << "the program ended and no instance is left to end the job";
  EXPECT_TRUE(text.contains(QLatin1String("ended without finishing the job")));
  QFile args(program + QStringLiteral(".args"));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  // The output ends with a line break, which would otherwise add an empty fourth part.
  const QStringList lines = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("Cmd=DoCopy"));
  EXPECT_EQ(lines[1], QStringLiteral("Source=/a b"));
  // The caller's value "mine" is replaced in place: three arguments went in and three came out,
  // with the key still in the caller's spelling.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^flagtonotifyatend=SFWait[0-9A-F]{32}$")).match(lines[2]).hasMatch())
      << lines[2].toStdString();
}

TEST(ConsoleHelper, FailsWhenTheProgramCannotStart) {
  TSFPrivateUser user;
  int code = -1;
  const QString missing = user.Path("home") + QStringLiteral("/no-such-steadfile");
  const QString text = Captured(
      [&](std::FILE* AOut) { return SFRunMainProgramAndWait({"Cmd=DoCopy"}, AOut, missing, 100); }, code);
  EXPECT_EQ(code, 1);
  // With no event given by the caller, the helper adds the key itself, and the message shows the
  // arguments including it. The comparison stops before the part of the name that follows SFWait.
  EXPECT_TRUE(text.startsWith(QStringLiteral("Can't start the ") + missing + QStringLiteral(" with Cmd=DoCopy FlagToNotifyAtEnd=SFWait")))
      << text.toStdString();
}

TEST(ConsoleHelper, RegistrationWithoutTheExtensionLibraryFails) {
  int code = -1;
  const QString text = Captured([](std::FILE* AOut) { return SFConsoleMain({"regsvr"}, AOut); }, code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(text.startsWith(QLatin1String("Registering libsteadfile-shell.so\n")));
}

TEST(ConsoleHelper, MoveSettingsCopiesOnlyIntoANewFolderAndOnlyOnce) {
  TSFPrivateUser user;
  const QString oldFolder = user.Path("common") + QStringLiteral("/Orvane/Steadfile");
  const QString newFolder = user.Path("data") + QStringLiteral("/Orvane/VirtualCommonUsers/Steadfile");
  Write(oldFolder + QStringLiteral("/ExecPath.ini"), "[Steadfile]\n");
  // A file in a subfolder, with a space in its name, shows that the copy goes below the top level.
  Write(oldFolder + QStringLiteral("/Records/r 1.bad"), "record");
  int code = -1;
  Captured([](std::FILE* AOut) { return SFConsoleMain({"MoveSettings"}, AOut); }, code);
  EXPECT_EQ(code, 0);
  QFile copied(newFolder + QStringLiteral("/Records/r 1.bad"));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArray("record"));
  EXPECT_TRUE(QFile::exists(oldFolder + QStringLiteral("/ExecPath.ini"))) << "the old folder stays";
  // Run again: the new folder exists, nothing is copied.
  Write(oldFolder + QStringLiteral("/late.ini"), "x");
  const QString text = Captured([](std::FILE* AOut) { return SFConsoleMain({"MoveSettings"}, AOut); }, code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.isEmpty());
  // late.ini was added after the first run, so it could only be here if the second run had copied
  // again.
  EXPECT_FALSE(QFile::exists(newFolder + QStringLiteral("/late.ini")));
}

TEST(ConsoleHelper, StopAllWithNothingRunningLeavesNoSetEventBehind) {
  TSFPrivateUser user;
  int code = -1;
  // Written in capitals although the usage shows StopAll, so this also holds the switch to
  // ignoring case.
  Captured([](std::FILE* AOut) { return SFConsoleMain({"STOPALL"}, AOut); }, code);
  EXPECT_EQ(code, 0);
  // This name must stay the same as the one the program uses for its shutdown event; with another
  // name a set event left behind would go unnoticed.
  TNamedEvent event = TNamedEvent::Create(QStringLiteral("Global\\SteadfileShutdown06DB7FD7AFBE4330B926AFF63848F017"),
                                          true, false);
  EXPECT_FALSE(event.IsSet());
}

TEST(ConsoleHelper, ACompleteJobEndsWithZeroAndItsTotals) {
  TSFPrivateUser user;
  const QString source = user.Path("home") + QStringLiteral("/src");
  Write(source + QStringLiteral("/a.txt"), "alpha");
  Write(source + QStringLiteral("/b.txt"), "beta");
  const QString target = user.Path("home") + QStringLiteral("/dst");
  QProcess helper;
  helper.setProcessEnvironment(user.Environment());
  // With both channels merged, the totals are found whether they go to standard output or standard
  // error.
  helper.setProcessChannelMode(QProcess::MergedChannels);
  helper.start(kHelper, {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + source,
                         QStringLiteral("Target=") + target, QStringLiteral("ReplaceAction=1"),
                         QStringLiteral("Silent=True"), QStringLiteral("/Silent")});
  ASSERT_TRUE(helper.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(helper.readAll());
  EXPECT_EQ(helper.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("files 2, full 2, partial 0, not copied 0, not moved 0")))
      << output.toStdString();
  QElapsedTimer timer;
  timer.start();
  // Gives the program up to 20 seconds to go before the private user goes out of scope. Running
  // out of time isn't a failure here.
  while (SFInstanceRunning() && timer.elapsed() < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(ConsoleHelper, RunsACopyJobOnDamagedMediaToItsEnd) {
  SF_REQUIRE_FUSE();
  TSFPrivateUser user;
  // The rule makes the 4096 bytes from 262144 up to, but not including, 266240 fail with EIO. The
  // seeds make the content repeatable, so the expected bytes can be computed again below.
  BadFsMount fs(
      "file card.img 1048576 seed=5\n"
      "rule card.img 262144 266240 errno=EIO\n"
      "file notes.txt 4096 seed=6\n");
  const QString target = user.Path("home") + QStringLiteral("/rescued");
  QProcess helper;
  helper.setProcessEnvironment(user.Environment());
  helper.setProcessChannelMode(QProcess::MergedChannels);
  // CopyFolderToSubFolder=False puts the files straight into the target, where card.img and
  // notes.txt are looked for below.
  helper.start(kHelper, {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + fs.MountPoint(),
                         QStringLiteral("Target=") + target, QStringLiteral("CopyFolderToSubFolder=False"),
                         QStringLiteral("ReplaceAction=1"), QStringLiteral("Silent=True"), QStringLiteral("/Silent")});
  ASSERT_TRUE(helper.waitForFinished(120000)) << "the helper returns when the job has ended";
  // The mount's control file is copied too.
  const QString output = QString::fromLocal8Bit(helper.readAll());
  EXPECT_EQ(helper.exitCode(), 1) << "a file was copied partially: " << output.toStdString();
  // card.img is the partial one; notes.txt and the control file are the two full ones.
  EXPECT_TRUE(output.contains(QLatin1String("files 3, full 2, partial 1, not copied 0, not moved 0")))
      << output.toStdString();
  QFile card(target + QStringLiteral("/card.img"));
  ASSERT_TRUE(card.open(QIODevice::ReadOnly));
  const QByteArray data = card.readAll();
  // The unreadable block must not shorten the file. The slices below rely on the full size.
  ASSERT_EQ(data.size(), 1048576);
  EXPECT_EQ(data.left(262144), BadFsMount::Content(5, 0, 262144));
  EXPECT_EQ(data.mid(262144, 4096), QByteArray(4096, '\0')) << "the unreadable block is written as zeros";
  // The remaining 782336 bytes must sit at their original offsets, which shows that copying went
  // on behind the damage without shifting the data.
  EXPECT_EQ(data.mid(266240), BadFsMount::Content(5, 266240, 1048576 - 266240));
  EXPECT_EQ(QFile(target + QStringLiteral("/notes.txt")).size(), 4096);
  // The program ends by itself a few seconds after its last job.
  QElapsedTimer timer;
  timer.start();
  while (SFInstanceRunning() && timer.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Here, unlike in the test before, a program still running after 20 seconds is a failure.
  EXPECT_FALSE(SFInstanceRunning());
}

}  // namespace
