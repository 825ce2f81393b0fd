// Every answer belongs to the command that asked for it: helpers run at once each hear
// their own job, a script reading the helper's output is let go when the helper ends,
// each file that was not copied is named with its reason and cannot drive the terminal,
// and a silent start without the helper says what its job left behind.
#include "foundation/rtl/PathCodec.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/HelperRunSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char** environ;

namespace {

const QString kProgram = QStringLiteral(SF_PROGRAM_DIR "/steadfile");
const QString kHelper = QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd");

using TestFiles::Read;
using TestFiles::Write;

// A task file of the first task: its sources (as they stand in the file, markup allowed)
// and its target folder.
QByteArray TaskFile(const char* ACommand, const QList<QByteArray>& ASources, const QString& ATarget) {
  QByteArray paths;
  for (int i = 0; i < ASources.size(); ++i)
    paths += "<Id" + QByteArray::number(i) + '>' + ASources[i] + "</Id" + QByteArray::number(i) + '>';
  return "<Options><Wizard><TFrMainTasksBegin><Command>" + QByteArray(ACommand) +
         "</Command></TFrMainTasksBegin><TFrMainTasksAddFilesToCopy><Path>" + paths +
         "</Path></TFrMainTasksAddFilesToCopy><TFrMainTasksSelectTargetFolder><Path>" +
         PathCodec::Encode(ATarget) +
         "</Path></TFrMainTasksSelectTargetFolder><TFrMainTasksFinishPage><ExploreTargetAtEnd>False"
         "</ExploreTargetAtEnd></TFrMainTasksFinishPage></Wizard></Options>";
}

class CommandAnswersTest : public ::testing::Test {
 protected:
  QString Home(const QString& ARel) const { return FUser.Path("home") + u'/' + ARel; }
  void TearDown() override {
    for (pid_t pid : SteadfileProgramsWith(FUser.Root())) ::kill(pid, SIGKILL);
  }
  TSFPrivateUser FUser;
};

// Eight task files of every outcome run at once: the first helper's program serves the
// others while it reads its own task file. Each helper ends with its own exit code and
// its own reason, and names no other task file.
TEST_F(CommandAnswersTest, TaskFilesRunAtOnceEachHearTheirOwnOutcome) {
  struct TTask {
    const char* Name;
    int ExitCode;
    QStringList Said;  // each must be in the helper's output
  };
  std::vector<TTask> tasks;
  auto task = [&](int AIndex) { return Home(QStringLiteral("task%1.xml").arg(AIndex)); };
  auto good = [&](int AIndex) {
    const QString source = Home(QStringLiteral("src/good%1.txt").arg(AIndex));
    Write(source, "good " + QByteArray::number(AIndex));
    QDir().mkpath(Home(QStringLiteral("dst%1").arg(AIndex)));
    return PathCodec::Encode(source);
  };
  const QByteArray missing = PathCodec::Encode(Home(QStringLiteral("src/missing.txt")));
  for (int i : {0, 1}) {
    Write(task(i), TaskFile("RecoverDamagedDataFiles", {good(i)}, Home(QStringLiteral("dst%1").arg(i))));
    tasks.push_back({"copied in full", 0, {QStringLiteral("files 1, full 1, partial 0, not copied 0")}});
  }
  Write(task(2), TaskFile("RecoverDamagedDataFiles", {missing, good(2)}, Home(QStringLiteral("dst2"))));
  tasks.push_back({"one source missing",
                   1,
                   {Home(QStringLiteral("src/missing.txt: not copied: not found")),
                    QStringLiteral("files 2, full 1, partial 0, not copied 1")}});
  Write(task(3), "<Options><Wizard>");
  tasks.push_back({"malformed", 1, {QStringLiteral("\"%1\"").arg(task(3))}});
  Write(task(4), TaskFile("NoSuchTask", {good(4)}, Home(QStringLiteral("dst4"))));
  tasks.push_back({"no known task", 1, {QStringLiteral("\"%1\" names no known task").arg(task(4))}});
  Write(task(5), TaskFile("RecoverDamagedDataFiles", {good(5)}, Home(QStringLiteral("nowhere"))));
  tasks.push_back(
      {"no target", 1, {QStringLiteral("\"%1\" names no target folder that exists").arg(task(5))}});
  Write(task(6), TaskFile("RecoverDamagedDataFiles", {missing}, Home(QStringLiteral("dst6"))));
  tasks.push_back({"no source", 1, {QStringLiteral("\"%1\" names no source that exists").arg(task(6))}});
  tasks.push_back({"no task file", 1, {QStringLiteral("\"%1\" cannot be opened").arg(task(7))}});

  std::vector<std::unique_ptr<QProcess>> helpers;
  for (int i = 0; i < int(tasks.size()); ++i) {
    auto helper = std::make_unique<QProcess>();
    helper->setProcessEnvironment(FUser.Environment());
    helper->setProcessChannelMode(QProcess::MergedChannels);
    helper->start(kHelper, {QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + task(i)});
    helpers.push_back(std::move(helper));
  }
  for (int i = 0; i < int(tasks.size()); ++i) {
    SCOPED_TRACE(tasks[i].Name);
    QProcess& helper = *helpers[i];
    ASSERT_TRUE(helper.waitForFinished(120000)) << "the helper did not end";
    const QString said = QString::fromLocal8Bit(helper.readAll());
    EXPECT_EQ(helper.exitCode(), tasks[i].ExitCode) << said.toStdString();
    for (const QString& part : tasks[i].Said) EXPECT_TRUE(said.contains(part)) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("ended without"))) << said.toStdString();
    for (int other = 0; other < int(tasks.size()); ++other) {
      if (other == i) continue;
      EXPECT_FALSE(said.contains(QStringLiteral("task%1.xml").arg(other))) << said.toStdString();
    }
  }
  for (int i : {0, 1, 2})
    EXPECT_EQ(Read(Home(QStringLiteral("dst%1/good%1.txt").arg(i))), "good " + QByteArray::number(i));
}

// `out=$(steadfile-cmd …)` and `steadfile-cmd … | tee log` end when the helper ends, also
// when the program it started stays on (here: with a navigator for the user). The
// program holds none of the caller's standard files.
TEST_F(CommandAnswersTest, AScriptReadingTheHelperIsLetGoWhenTheHelperEnds) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  std::vector<QByteArray> storage;
  for (const QString& entry : FUser.Environment().toStringList()) storage.push_back(PathCodec::Encode(entry));
  std::vector<char*> envp;
  for (QByteArray& entry : storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The marker lets the test find the program it started; the switch ignores it.
  const QByteArray helperPath = PathCodec::Encode(kHelper);
  QByteArray navigator = "Navigator=True";
  QByteArray marker = "Path=" + PathCodec::Encode(FUser.Root());
  char* argv[] = {const_cast<char*>(helperPath.constData()), navigator.data(), marker.data(), nullptr};
  pid_t helper = 0;
  ASSERT_EQ(::posix_spawn(&helper, helperPath.constData(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);

  // Read to the end, as $(…) does; a minute is far more than the helper needs.
  QByteArray said;
  bool endOfOutput = false;
  QElapsedTimer timer;
  timer.start();
  while (!endOfOutput && timer.elapsed() < 60000) {
    pollfd readable{pipe[0], POLLIN, 0};
    if (::poll(&readable, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n > 0) said.append(buffer, n);
    endOfOutput = n == 0;
  }
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(endOfOutput) << "the output stayed open after the helper ended: " << said.constData();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.constData();

  const QList<pid_t> programs = SteadfileProgramsWith(FUser.Root());
  ASSERT_FALSE(programs.isEmpty()) << "the program stays for the navigator";
  for (pid_t program : programs)
    for (int fd : {0, 1, 2})
      EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(program).arg(fd)),
                QStringLiteral("/dev/null"))
          << "descriptor " << fd;
}

// Each file not copied is named with its reason, from the job and from the task file; a
// name that holds a terminal's control sequence is printed with those characters made
// harmless, never as they are.
TEST_F(CommandAnswersTest, EachFileNotCopiedIsNamedHarmlesslyWithItsReason) {
  const QString good = Home(QStringLiteral("src/good.txt"));
  Write(good, "good");
  const QString dangle = Home(QStringLiteral("src/dangle\x1b]0;PWNED\x07\x1b[31mRED"));
  ASSERT_EQ(::symlink(PathCodec::Encode(Home(QStringLiteral("nowhere"))).constData(),
                      PathCodec::Encode(dangle).constData()),
            0);
  QDir().mkpath(Home(QStringLiteral("dst")));
  const QString task = Home(QStringLiteral("task.xml"));
  Write(task,
        TaskFile("RecoverDamagedDataFiles",
                 {PathCodec::Encode(Home(QStringLiteral("src/miss"))) + "&#27;]0;PWNED&#7;&#27;[31mRED.txt",
                  PathCodec::Encode(dangle), PathCodec::Encode(good)},
                 Home(QStringLiteral("dst"))));
  const struct {
    const char* Name;
    QStringList Arguments;
    QStringList Said;
  } cases[] = {
      {"task file",
       {QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + task},
       {Home(QStringLiteral("src/miss?]0;PWNED??[31mRED.txt: not copied: not found")),
        Home(QStringLiteral("src/dangle?]0;PWNED??[31mRED: not copied: ")),
        QStringLiteral("files 3, full 1, partial 0, not copied 2")}},
      {"copy command",
       // Control characters end an item of a source list unless it is quoted.
       {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=\"") + dangle + QStringLiteral("\",") + good,
        QStringLiteral("Target=") + Home(QStringLiteral("dst2")), QStringLiteral("Silent=True")},
       {Home(QStringLiteral("src/dangle?]0;PWNED??[31mRED: not copied: ")),
        QStringLiteral("files 2, full 1, partial 0, not copied 1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcess helper;
    helper.setProcessEnvironment(FUser.Environment());
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(kHelper, c.Arguments);
    ASSERT_TRUE(helper.waitForFinished(120000));
    const QByteArray raw = helper.readAll();
    const QString said = QString::fromUtf8(raw);
    EXPECT_EQ(helper.exitCode(), 1) << said.toStdString();
    for (const QString& part : c.Said) EXPECT_TRUE(said.contains(part)) << said.toStdString();
    EXPECT_FALSE(raw.contains('\x1b')) << said.toStdString();
    EXPECT_FALSE(raw.contains('\x07')) << said.toStdString();
  }
}

// Started straight from a script with nobody watching, a job that left a file behind, or a
// task file naming a source that is not there, ends the program with 1 and says which
// file and why on standard error.
TEST_F(CommandAnswersTest, ASilentStartWithoutTheHelperSaysWhatItsJobLeft) {
  const QString missing = Home(QStringLiteral("nowhere"));
  Write(Home(QStringLiteral("src/a.txt")), "alpha");
  const QString task = Home(QStringLiteral("task.xml"));
  QDir().mkpath(Home(QStringLiteral("dst4")));
  Write(task, TaskFile("RecoverDamagedDataFiles",
                       {PathCodec::Encode(Home(QStringLiteral("src/a.txt"))), PathCodec::Encode(missing)},
                       Home(QStringLiteral("dst4"))));
  const struct {
    const char* Name;
    QStringList Arguments;
    int ExitCode;
    const char* Said;
  } cases[] = {
      {"/Silent, source missing",
       {QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + missing,
        QStringLiteral("Target=") + Home(QStringLiteral("dst1"))},
       1,
       "files 1, full 0, partial 0, not copied 1"},
      {"Silent=True, source missing",
       {QStringLiteral("Cmd=DoCopy"), QStringLiteral("Source=") + missing,
        QStringLiteral("Target=") + Home(QStringLiteral("dst2")), QStringLiteral("Silent=True")},
       1,
       "files 1, full 0, partial 0, not copied 1"},
      {"/Silent task file, one source missing",
       {QStringLiteral("/Silent"), QStringLiteral("Cmd=ExecuteXml"), QStringLiteral("Path=") + task},
       1,
       "files 2, full 1, partial 0, not copied 1"},
      {"/Silent, all copied",
       {QStringLiteral("/Silent"), QStringLiteral("Cmd=DoCopy"),
        QStringLiteral("Source=") + Home(QStringLiteral("src")),
        QStringLiteral("Target=") + Home(QStringLiteral("dst3"))},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QProcess program;
    program.setProcessEnvironment(FUser.Environment());
    program.start(kProgram, c.Arguments);
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(90000);
    if (!ended) {
      program.kill();
      program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the silent start waited for a person";
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitCode(), c.ExitCode) << said.toStdString();
    if (c.ExitCode != 0) {
      EXPECT_TRUE(said.contains(QStringLiteral("steadfile: ") + missing + QStringLiteral(": not copied: ")))
          << said.toStdString();
      EXPECT_TRUE(said.contains(QLatin1String(c.Said))) << said.toStdString();
    } else {
      EXPECT_EQ(Read(Home(QStringLiteral("dst3/src/a.txt"))), QByteArray("alpha"));
    }
  }
}

}  // namespace
