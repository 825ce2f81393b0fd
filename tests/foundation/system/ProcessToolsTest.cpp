/*
 * Starts real child processes through RunProcess and StartProcess and checks what reaches them and
 * what comes back: arguments, standard handles, folder, exit code and the reason of a failed
 * start. The fixture's Run covers the common case of starting a command line and waiting for it;
 * tests that need an application path, a user, a kept handle or no waiting call the two functions
 * directly. LastProcessStartError is state shared by all starts, so it has to be read before the
 * next one. Files that the children read or write lie in a temporary folder made for each test.
 */
#include "foundation/system/ProcessTools.h"

#include "foundation/platform/FileIO.h"
#include "foundation/platform/OSError.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
class ProcessToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }
  QString Path(const QString& name) const { return FTemp.path() + "/" + name; }
  bool Exists(const QString& name) const { return ::access(Path(name).toUtf8().constData(), F_OK) == 0; }

  // Runs and waits; the exit code, or -1 when the start failed.
  long long Run(const QStringList& commandLine, const QString& folder = QString(), int in = kNoStdHandle,
                int out = kNoStdHandle) {
    // No child here can end with 12345, since an exit status has 8 bits and a killed child gives
    // 128 plus a small signal number. A code that was not filled in would therefore show.
    quint32 code = 12345;
    // The result is wider than the unsigned 32-bit code, so -1 cannot be mistaken for one.
    if (!RunProcess(QString(), commandLine, folder, in, out, QString(), QString(), true, code)) return -1;
    return code;
  }

  QTemporaryDir FTemp;
};

// A descriptor closed at the end of the scope.
struct Fd {
  // Takes ownership of the descriptor. A copy would close the same number a second time, so pass
  // Value on and not the object.
  explicit Fd(int fd) : Value(fd) {}
  ~Fd() {
    // A failed open leaves -1 here, which must not be closed.
    if (Value >= 0) ::close(Value);
  }
  int Value;
};
}  // namespace

TEST_F(ProcessToolsTest, ExitCodesAndKilledChildren) {
  struct Case {
    const char* script;
    long long code;
  };
  // $$ is the shell's own process id, so the last two scripts kill the shell itself. A killed
  // child has no exit status and is reported as 128 plus the signal: 137 for KILL, 143 for TERM.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const Case& c : cases) EXPECT_EQ(Run({"/bin/sh", "-c", c.script}), c.code) << c.script;
  // Found along PATH when the program holds no '/'.
  EXPECT_EQ(Run({"sh", "-c", "exit 7"}), 7);
  EXPECT_TRUE(LastProcessStartError().isEmpty());
}

TEST_F(ProcessToolsTest, ArgumentsArePassedLiterally) {
  // Every text that a command interpreter would act on reaches the program unchanged.
  const QString tricky = QStringLiteral("a\"b\" & touch pwned; `touch pwned2` $(touch pwned3) '|");
  Fd out(::open(Path("out.txt").toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out.Value, 0);
  EXPECT_EQ(Run({"printf", "%s|%s", tricky, ""}, FTemp.path(), kNoStdHandle, out.Value), 0);
  EXPECT_EQ(ReadWholeFile(Path("out.txt")), (tricky + "|").toUtf8());
  // The child runs in the temporary folder, so a touch carried out by an interpreter would leave
  // its file there.
  EXPECT_FALSE(Exists("pwned"));
  EXPECT_FALSE(Exists("pwned2"));
  EXPECT_FALSE(Exists("pwned3"));
}

TEST_F(ProcessToolsTest, StandardHandlesAndFolderAreTheChilds) {
  WriteFileAtomically(Path("in.txt"), "line one\nline two\n");
  // O_CLOEXEC closes the test's own descriptors when the child's program starts; the child has the
  // files as its standard input and output alone.
  Fd in(::open(Path("in.txt").toUtf8().constData(), O_RDONLY | O_CLOEXEC));
  Fd out(::open(Path("out.txt").toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(in.Value, 0);
  ASSERT_GE(out.Value, 0);
  // cat reads its input to the end before pwd runs, which fixes the order of the output. The
  // folder is passed with a closing '/', yet pwd prints it without one.
  EXPECT_EQ(Run({"/bin/sh", "-c", "cat; pwd"}, FTemp.path() + "/", in.Value, out.Value), 0);
  EXPECT_EQ(ReadWholeFile(Path("out.txt")), "line one\nline two\n" + FTemp.path().toUtf8() + "\n");
}

TEST_F(ProcessToolsTest, ScriptWithoutExecuteBitRunsThroughTheShell) {
  // A name full of characters a command text would trip over.
  const QString script = Path("run \"me\" & echo bad.sh");
  // The marker's name is relative, so finding it in the temporary folder also proves the child's
  // working folder.
  WriteFileAtomically(script, "echo ran > marker\nexit 4\n");
  ASSERT_EQ(::chmod(script.toUtf8().constData(), 0644), 0);
  quint32 code = 0;
  ASSERT_TRUE(
      RunProcess(script, {}, FTemp.path(), kNoStdHandle, kNoStdHandle, QString(), QString(), true, code));
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(ReadWholeFile(Path("marker")), "ran\n");

  // With the execute bit it runs itself, from a name relative to the caller's folder.
  WriteFileAtomically(Path("exec.sh"), "#!/bin/sh\nexit 6\n");
  ASSERT_EQ(::chmod(Path("exec.sh").toUtf8().constData(), 0755), 0);
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  ASSERT_EQ(::chdir(FTemp.path().toUtf8().constData()), 0);
  const bool started =
      RunProcess("exec.sh", {}, "/", kNoStdHandle, kNoStdHandle, QString(), QString(), true, code);
  // Goes back before the start is checked: a failed ASSERT leaves the test, and the process would
  // otherwise stay in a folder that is about to be removed.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(started) << LastProcessStartError().toStdString();
  EXPECT_EQ(code, 6u);
}

TEST_F(ProcessToolsTest, FailedStartsGiveAnEmptyResultAndTheReason) {
  struct Case {
    QString application;
    QStringList commandLine;
    QString folder;
    QString user;
    QString error;
  };
  const Case cases[] = {
      {Path("missing"), {}, QString(), QString(), SystemErrorText(ENOENT)},
      {QString(), {"no-such-program-here"}, QString(), QString(), SystemErrorText(ENOENT)},
      {QString(), {"/bin/true"}, Path("no-folder"), QString(), SystemErrorText(ENOENT)},
      {QString(), {"/bin/true"}, QString(), "someone", "Not supported"},
      {QString(), {}, QString(), QString(), SystemErrorText(EINVAL)},
  };
  for (const Case& c : cases) {
    const TProcessStartResult result =
        StartProcess(c.application, c.commandLine, c.folder, kNoStdHandle, kNoStdHandle, c.user, "secret");
    EXPECT_FALSE(result.ProcessHandle) << c.error.toStdString();
    EXPECT_EQ(result.ProcessId, 0);
    EXPECT_EQ(LastProcessStartError(), c.error);
    // Starts at 99 to prove that a failed start sets the code to 0 instead of leaving it alone.
    quint32 code = 99;
    EXPECT_FALSE(RunProcess(c.application, c.commandLine, c.folder, kNoStdHandle, kNoStdHandle, c.user, "",
                            true, code));
    EXPECT_EQ(code, 0u);
  }
  // A successful start clears the reason.
  EXPECT_EQ(Run({"/bin/true"}), 0);
  EXPECT_TRUE(LastProcessStartError().isEmpty());
}

TEST_F(ProcessToolsTest, NotWaitingReturnsAtOnceWithCodeZero) {
  // The child ends only once the test lets it, so a wait would never return.
  ASSERT_EQ(::mkfifo(Path("gate").toUtf8().constData(), 0600), 0);
  quint32 code = 99;
  ASSERT_TRUE(RunProcess(QString(), {"/bin/sh", "-c", "read x < gate; exit 9"}, FTemp.path(), kNoStdHandle,
                         kNoStdHandle, QString(), QString(), false, code));
  EXPECT_EQ(code, 0u);
  {
    // Opening a FIFO for writing blocks until a reader has opened it, so this line also waits for
    // the child to get there. The line written then ends its read and lets it exit.
    Fd gate(::open(Path("gate").toUtf8().constData(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(gate.Value, 0);
    ASSERT_EQ(::write(gate.Value, "go\n", 3), 3);
  }

  // A kept handle reports the code, as often as asked.
  const TProcessStartResult started =
      StartProcess(QString(), {"/bin/sh", "-c", "exit 9"}, QString(), kNoStdHandle, kNoStdHandle, "", "");
  ASSERT_TRUE(started.ProcessHandle);
  EXPECT_EQ(started.ProcessHandle->Pid(), started.ProcessId);
  EXPECT_EQ(started.ProcessHandle->WaitFor(), 9u);
  // The system hands out a child's exit status once, so the second answer has to come from what
  // the handle kept.
  EXPECT_EQ(started.ProcessHandle->WaitFor(), 9u);
}
