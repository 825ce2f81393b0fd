// A start straight from a script with nobody watching answers its own caller, wherever
// its command runs: handed to the running instance, it waits for that command's own end
// and ends with that command's code and reasons; the instance that ran it says nothing
// about it on its own standard error and keeps its own exit code.
#include "app/commands/CommandText.h"
#include "app/instance/SingleInstance.h"
#include "app/instance/StopWatch.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/HelperRunSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <memory>
#include <thread>

namespace {

const QString kProgram = QStringLiteral(SF_PROGRAM_DIR "/steadfile");

using TestFiles::Read;
using TestFiles::Write;

QByteArray TaskFile(const QStringList& ASources, const QString& ATarget) {
  QByteArray paths;
  for (int i = 0; i < ASources.size(); ++i)
    paths += "<Id" + QByteArray::number(i) + '>' + PathCodec::Encode(ASources[i]) + "</Id" + QByteArray::number(i) +
             '>';
  return "<Options><Wizard><TFrMainTasksBegin><Command>RecoverDamagedDataFiles</Command></TFrMainTasksBegin>"
         "<TFrMainTasksAddFilesToCopy><Path>" +
         paths + "</Path></TFrMainTasksAddFilesToCopy><TFrMainTasksSelectTargetFolder><Path>" +
         PathCodec::Encode(ATarget) +
         "</Path></TFrMainTasksSelectTargetFolder><TFrMainTasksFinishPage><ExploreTargetAtEnd>False"
         "</ExploreTargetAtEnd></TFrMainTasksFinishPage></Wizard></Options>";
}

// Waits, serving this process's events, until the condition holds or the time is up.
bool WaitServing(const std::function<bool()>& ADone, int AMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ADone()) {
    if (timer.elapsed() > AMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool InstanceListens() {
  return SFInstanceRunning() && QFile::exists(QString::fromLocal8Bit(TRuntimeFolder::OwnPath()) + u'/' +
                                              QLatin1String(kSFInstanceTitle) + QStringLiteral(".sock"));
}

class DirectStartAnswers : public ::testing::Test {
 protected:
  QString Home(const QString& ARel) const { return FUser.Path("home") + u'/' + ARel; }
  std::unique_ptr<QProcess> Start(const QStringList& AArguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(FUser.Environment());
    process->start(kProgram, AArguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }
  // Ends within the time or is ended here: a start that hangs is a failure, not a hang.
  static bool Ended(QProcess& AProcess, int AMs) {
    if (AProcess.waitForFinished(AMs)) return true;
    AProcess.kill();
    AProcess.waitForFinished(5000);
    return false;
  }
  void TearDown() override {
    for (pid_t pid : SteadfileProgramsWith(FUser.Root())) ::kill(pid, SIGKILL);
  }
  TSFPrivateUser FUser;
};

// A person's program is open; scripts start a full copy and, at the same time, a job that
// leaves a file behind, each straight with nobody watching. Both are handed to the
// person's program. Each script hears its own job; the person's program neither prints
// their failures nor ends with them.
TEST_F(DirectStartAnswers, AHandedOverStartHearsItsOwnJobAndTheInstanceKeepsItsOwn) {
  QByteArray big(8 * 1024 * 1024, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
  Write(Home(QStringLiteral("src/big.bin")), big);
  Write(Home(QStringLiteral("src/one.txt")), "one");
  const QString missing = Home(QStringLiteral("src/gone.txt"));
  const QString task = Home(QStringLiteral("task.xml"));
  QDir().mkpath(Home(QStringLiteral("dst-task")));
  Write(task, TaskFile({Home(QStringLiteral("src/one.txt")), missing}, Home(QStringLiteral("dst-task"))));

  auto person = Start({QStringLiteral("Navigator=True")});
  ASSERT_TRUE(WaitServing(InstanceListens, 60000)) << "the person's program never became the instance";

  const struct {
    const char* Name;
    QStringList Arguments;
    QStringList Said;  // each after "steadfile: " on the start's standard error
  } cases[] = {
      {"/Silent copy",
       {QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + missing,
        QStringLiteral("Target=") + Home(QStringLiteral("dst1"))},
       {missing + QStringLiteral(": not copied: "), QStringLiteral("files 1, full 0, partial 0, not copied 1")}},
      {"Silent=True copy",
       {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + missing,
        QStringLiteral("Target=") + Home(QStringLiteral("dst2")), QStringLiteral("Silent=True")},
       {missing + QStringLiteral(": not copied: "), QStringLiteral("files 1, full 0, partial 0, not copied 1")}},
      {"/Silent task file with a source missing",
       {QStringLiteral("/Silent"), QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + task},
       {missing + QStringLiteral(": not copied: not found"),
        QStringLiteral("files 2, full 1, partial 0, not copied 1")}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString fullTarget = Home(QStringLiteral("full%1").arg(++round));
    auto full = Start({QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"),
                       QStringLiteral("Source=") + Home(QStringLiteral("src/big.bin")),
                       QStringLiteral("Target=") + fullTarget});
    auto failing = Start(c.Arguments);
    ASSERT_TRUE(Ended(*failing, 120000)) << "the start never heard its job's end";
    ASSERT_TRUE(Ended(*full, 120000)) << "the start never heard its job's end";
    ASSERT_TRUE(SFInstanceRunning()) << "the person's program went away: nothing was handed over to it";

    const QString said = QString::fromLocal8Bit(failing->readAllStandardError());
    EXPECT_EQ(failing->exitCode(), 1) << said.toStdString();
    for (const QString& part : c.Said)
      EXPECT_TRUE(said.contains(QStringLiteral("steadfile: ") + part)) << said.toStdString();

    const QString fullSaid = QString::fromLocal8Bit(full->readAllStandardError());
    EXPECT_EQ(full->exitCode(), 0) << fullSaid.toStdString();
    EXPECT_FALSE(fullSaid.contains(missing)) << fullSaid.toStdString();
    EXPECT_EQ(Read(fullTarget + QStringLiteral("/big.bin")), big);
  }
  EXPECT_EQ(Read(Home(QStringLiteral("dst-task/one.txt"))), QByteArray("one"));

  ASSERT_GT(SFSignalShutdown(), 0);
  ASSERT_TRUE(Ended(*person, 60000)) << "the person's program did not close";
  const QString personSaid = QString::fromLocal8Bit(person->readAllStandardError());
  EXPECT_EQ(person->exitCode(), 0) << personSaid.toStdString();
  EXPECT_FALSE(personSaid.contains(QLatin1String("gone.txt"))) << personSaid.toStdString();
  EXPECT_FALSE(personSaid.contains(QLatin1String("not copied"))) << personSaid.toStdString();
}

// Two scripts start at once with no program running: one of them becomes the instance
// and runs both jobs. The one with the full copy ends with 0 whichever it is, the other
// with its own failure; neither prints the other's.
TEST_F(DirectStartAnswers, TwoStartsAtOnceEachEndWithTheirOwnJob) {
  QByteArray data(4 * 1024 * 1024, 'd');
  Write(Home(QStringLiteral("src/data.bin")), data);
  const QString missing = Home(QStringLiteral("src/gone.txt"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the full copy starts first" : "the failing copy starts first");
    ASSERT_TRUE(WaitServing([] { return !SFInstanceRunning(); }, 60000)) << "the last round's instance stayed";
    const QString fullTarget = Home(QStringLiteral("full%1").arg(round));
    const QStringList fullArguments{QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"),
                                    QStringLiteral("Source=") + Home(QStringLiteral("src/data.bin")),
                                    QStringLiteral("Target=") + fullTarget};
    const QStringList failingArguments{QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"),
                                       QStringLiteral("Source=") + missing,
                                       QStringLiteral("Target=") + Home(QStringLiteral("none%1").arg(round))};
    std::unique_ptr<QProcess> full, failing;
    if (round == 0) {
      full = Start(fullArguments);
      failing = Start(failingArguments);
    } else {
      failing = Start(failingArguments);
      full = Start(fullArguments);
    }
    ASSERT_TRUE(Ended(*full, 120000));
    ASSERT_TRUE(Ended(*failing, 120000));
    const QString fullSaid = QString::fromLocal8Bit(full->readAllStandardError());
    const QString failingSaid = QString::fromLocal8Bit(failing->readAllStandardError());
    EXPECT_EQ(full->exitCode(), 0) << fullSaid.toStdString();
    EXPECT_FALSE(fullSaid.contains(missing)) << fullSaid.toStdString();
    EXPECT_EQ(failing->exitCode(), 1) << failingSaid.toStdString();
    EXPECT_TRUE(failingSaid.contains(QStringLiteral("steadfile: ") + missing + QStringLiteral(": not copied: ")))
        << failingSaid.toStdString();
    EXPECT_EQ(Read(fullTarget + QStringLiteral("/data.bin")), data);
  }
}

// The instance is played here, so what reaches the waiting start is exactly what was
// written for its event: the start hears only that, and when the instance goes away
// without ending the command, the wait ends with a failure instead of lasting forever.
TEST_F(DirectStartAnswers, AHandedOverStartTellsWhatItsEventCarriesOrThatNobodyEndedIt) {
  const struct {
    const char* Name;
    // What the instance does with the command that names the event.
    std::function<void(const QString& AEvent)> Serve;
    int ExitCode;
    QStringList Said;
  } cases[] = {
      {"ended in full",
       [](const QString& AEvent) {
         TSFJobTotals totals;
         totals.Files = totals.Full = 2;
         SFWriteJobTotals(AEvent, totals);
         SFNotifyFlagAtEnd(AEvent);
       },
       0,
       {}},
      {"ended with a file left",
       [](const QString& AEvent) {
         SFReportJobProblems(AEvent, {QStringLiteral("/m/x.bin: not copied: Input/output error")});
         TSFJobTotals totals;
         totals.Files = 2;
         totals.Full = totals.NotCopied = 1;
         SFWriteJobTotals(AEvent, totals);
         SFNotifyFlagAtEnd(AEvent);
       },
       1,
       {QStringLiteral("steadfile: /m/x.bin: not copied: Input/output error"),
        QStringLiteral("steadfile: files 2, full 1, partial 0, not copied 1")}},
      {"refused",
       [](const QString& AEvent) {
         SFNotifyFlagFailed(AEvent, QStringLiteral("The copy command names no Source"));
         SFNotifyFlagAtEnd(AEvent);
       },
       1,
       {QStringLiteral("steadfile: The copy command names no Source")}},
      {"the instance went away", [](const QString&) {}, 1,
       {QStringLiteral("steadfile: Steadfile ended without finishing the job")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QStringList received;
    auto instance = std::make_unique<TSFInstanceServer>([&](const QString& ACommand) { received.append(ACommand); });
    ASSERT_TRUE(instance->Start());
    auto start = Start({QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=/m"),
                        QStringLiteral("Target=") + Home(QStringLiteral("dst"))});
    ASSERT_TRUE(WaitServing([&] { return !received.isEmpty(); }, 60000)) << "nothing was handed over";
    TStringList command;
    command.SetCommaText(received.first());
    const QString event = SFCommandValue(command, QLatin1String(kSFNotifyFlagKey));
    EXPECT_TRUE(SFIsNotifyFlagName(event)) << received.first().toStdString();
    EXPECT_EQ(SFCommandValue(command, QStringLiteral("Source")), QStringLiteral("/m"));
    // Handed over, the start waits for its command's end.
    EXPECT_FALSE(start->waitForFinished(1500));
    c.Serve(event);
    instance.reset();
    ASSERT_TRUE(Ended(*start, 60000)) << "the start waited on after its command's end or its instance's";
    const QString said = QString::fromLocal8Bit(start->readAllStandardError());
    EXPECT_EQ(start->exitCode(), c.ExitCode) << said.toStdString();
    for (const QString& part : c.Said) EXPECT_TRUE(said.contains(part)) << said.toStdString();
    if (c.Said.isEmpty()) {
      EXPECT_FALSE(said.contains(QLatin1String("steadfile: "))) << said.toStdString();
    }
  }
}

}  // namespace
