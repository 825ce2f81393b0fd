// The steadfile program as real processes on the offscreen platform: the hand-over
// to a running instance, two starts at once, StopAll and the installation switch
// without a display.
#include "app/instance/SingleInstance.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/text/LiteTools.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString kProgram = QStringLiteral(SF_PROGRAM_DIR "/steadfile");
const QString kHelper = QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd");

bool WaitFor(const std::function<bool()>& ADone, int ATimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ADone()) {
    if (timer.elapsed() > ATimeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ProgramProcess : public ::testing::Test {
 protected:
  std::unique_ptr<QProcess> Start(const QStringList& AArguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(FUser.Environment());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(kProgram, AArguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }
  // A first instance that has taken the title; it runs no command.
  std::unique_ptr<QProcess> StartInstance() {
    auto process = Start({QStringLiteral("/Silent"), QStringLiteral("Cmd=")});
    EXPECT_TRUE(WaitFor([] { return SFInstanceRunning(); }, 20000));
    // The lock comes a moment before the socket.
    EXPECT_TRUE(WaitFor([this] { return QFile::exists(SocketPath()); }, 5000));
    return process;
  }
  QString SocketPath() const {
    return FUser.Path("runtime") + QStringLiteral("/steadfile/") + QLatin1String(kSFInstanceTitle) +
           QStringLiteral(".sock");
  }
  QString SettingsFile() const { return FUser.Path("config") + QStringLiteral("/Orvane/Steadfile/Steadfile.ini"); }
  QString MakeSource(const char* AName) {
    const QString folder = FUser.Path("home") + QLatin1Char('/') + QLatin1String(AName);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/a.txt"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'x'));
    return folder;
  }
  QStringList CopyArguments(const QString& ASource, const QString& ATarget, const QString& AFlag) {
    return {QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + ASource,
            QStringLiteral("Target=") + ATarget, QStringLiteral("ReplaceAction=1"), QStringLiteral("Silent=1"),
            QStringLiteral("FlagToNotifyAtEnd=") + AFlag};
  }
  static QString NewFlag() { return QStringLiteral("SFWait") + NewGuidDigits().toUpper(); }
  static void Stop(QProcess& AProcess) {
    if (AProcess.state() == QProcess::NotRunning) return;
    AProcess.terminate();
    if (!AProcess.waitForFinished(10000)) AProcess.kill();
    AProcess.waitForFinished(5000);
  }

  TSFPrivateUser FUser;
};

TEST_F(ProgramProcess, ASecondStartHandsItsCommandOverAndEndsWithoutSaving) {
  auto first = StartInstance();
  const QString flag = NewFlag();
  TNamedEvent event = TNamedEvent::Create(flag, true, false);
  const QString target = FUser.Path("home") + QStringLiteral("/rescued");
  auto second = Start(CopyArguments(MakeSource("photos"), target, flag));
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running) << "the copy runs in the first instance";
  EXPECT_TRUE(event.WaitFor(30000)) << "the job's end is signalled";
  EXPECT_EQ(QFile(target + QStringLiteral("/photos/a.txt")).size(), 100000);
  EXPECT_FALSE(QFile::exists(SettingsFile())) << "the handing-over process saved nothing";
  // Its last job gone, the first instance ends by itself within seconds, unsaved.
  ASSERT_TRUE(first->waitForFinished(20000));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_FALSE(QFile::exists(SettingsFile()));
}

TEST_F(ProgramProcess, TwoStartsAtOnceMakeOneInstanceAndBothCommandsRun) {
  const QString source = MakeSource("docs");
  const QString flagA = NewFlag();
  const QString flagB = NewFlag();
  TNamedEvent eventA = TNamedEvent::Create(flagA, true, false);
  TNamedEvent eventB = TNamedEvent::Create(flagB, true, false);
  auto a = Start(CopyArguments(source, FUser.Path("home") + QStringLiteral("/a"), flagA));
  auto b = Start(CopyArguments(source, FUser.Path("home") + QStringLiteral("/b"), flagB));
  EXPECT_TRUE(eventA.WaitFor(30000));
  EXPECT_TRUE(eventB.WaitFor(30000));
  EXPECT_EQ(QFile(FUser.Path("home") + QStringLiteral("/a/docs/a.txt")).size(), 100000);
  EXPECT_EQ(QFile(FUser.Path("home") + QStringLiteral("/b/docs/a.txt")).size(), 100000);
  // The one that handed over has ended; the instance is still in its idle seconds.
  ASSERT_TRUE(WaitFor(
      [&] {
        // Both are polled: QProcess learns of an end only while it is asked.
        const bool aEnded = a->waitForFinished(10) || a->state() == QProcess::NotRunning;
        const bool bEnded = b->waitForFinished(10) || b->state() == QProcess::NotRunning;
        return aEnded || bEnded;
      },
      10000));
  EXPECT_TRUE(a->state() == QProcess::Running || b->state() == QProcess::Running)
      << "exactly one process served both commands";
  a->waitForFinished(20000);
  b->waitForFinished(20000);
  EXPECT_EQ(a->exitCode(), 0);
  EXPECT_EQ(b->exitCode(), 0);
}

TEST_F(ProgramProcess, StopAllClosesTheInstanceAndDoesNotStopALaterStart) {
  auto first = StartInstance();
  QProcess helper;
  helper.setProcessEnvironment(FUser.Environment());
  helper.start(kHelper, {QStringLiteral("stopall")});
  ASSERT_TRUE(helper.waitForFinished(10000));
  EXPECT_EQ(helper.exitCode(), 0);
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_TRUE(QFile::exists(SettingsFile())) << "closed, not auto-exited: the settings were saved";

  auto later = StartInstance();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(later->state(), QProcess::Running);
  helper.start(kHelper, {QStringLiteral("StopAll")});
  ASSERT_TRUE(helper.waitForFinished(10000));
  EXPECT_TRUE(later->waitForFinished(10000));
  Stop(*later);
}

// The offer of a report about the last run's crash waits for the user: the idle exit
// after a job does not close it, and a start that hands its command over leaves it to
// a start that stays.
TEST_F(ProgramProcess, TheCrashReportOfferOutlivesTheAutoExitAndTheHandOver) {
  const QString note = FUser.Path("data") + QStringLiteral("/Orvane/Steadfile/crash-note");
  auto writeNote = [&] {
    QDir().mkpath(QFileInfo(note).path());
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("signal 11 1797283335\n");
  };
  const QString source = MakeSource("cards");
  auto instance = StartInstance();
  writeNote();
  // Handed over: the command runs in the instance; this start offers nothing.
  QStringList arguments = CopyArguments(source, FUser.Path("home") + QStringLiteral("/handed"), NewFlag());
  arguments.removeAll(QStringLiteral("/Silent"));  // a start with its main window shown
  auto handing = Start(arguments);
  ASSERT_TRUE(handing->waitForFinished(20000));
  EXPECT_EQ(handing->exitCode(), 0);
  EXPECT_TRUE(QFile::exists(note)) << "the hand-over start left the note";
  Stop(*instance);

  // A scripted start (a helper waits, the job is silent) has nobody to answer: no offer,
  // the program ends by itself after its job and the note waits for a start that stays.
  auto scripted = Start(arguments);
  EXPECT_TRUE(scripted->waitForFinished(30000)) << "the scripted start waited on the offer";
  EXPECT_TRUE(QFile::exists(note));

  // Started by a person for one job with its window shown: the offer comes up and the
  // idle exit after the job (about five seconds) waits for it.
  QStringList interactive;
  for (const QString& argument : arguments)
    if (!argument.startsWith(QLatin1String("FlagToNotifyAtEnd=")) && argument != QLatin1String("Silent=1"))
      interactive << argument;
  auto alone = Start(interactive);
  EXPECT_FALSE(alone->waitForFinished(9000)) << "the process waits for the answer";
  EXPECT_TRUE(QFile::exists(note));
  Stop(*alone);
  EXPECT_TRUE(QFile::exists(note)) << "not answered: offered again at the next start";
}

TEST_F(ProgramProcess, RegisterRunsWithoutADisplay) {
  QProcessEnvironment env = FUser.Environment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(kProgram, {QStringLiteral("Register=True")});
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  QFile ini(FUser.Path("common") + QStringLiteral("/Orvane/Steadfile/ExecPath.ini"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("ExecPath=" + QFile::encodeName(kProgram)));
}

}  // namespace
