/*
 * Starts child programs through posix_spawn and collects their exit codes. StartProcess settles
 * which file to run and with what arguments, has TSpawnSetup prepare signals, descriptors and
 * folder, then wraps the new pid in a shared TProcessHandle. That handle carries the duty to reap
 * the child: WaitFor does it while blocking, otherwise the destructor does it or leaves it to a
 * detached thread. Failed starts go through Fail, whose text stays with the calling thread until
 * its next start replaces or clears it.
 */
#include "foundation/system/ProcessTools.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {
thread_local QString tLastProcessStartError;

// Folds a wait status into one number: exit(3) gives 3, a child killed by SIGKILL (9) gives 128 +
// 9 = 137.
quint32 ExitCodeOf(int status) {
  if (WIFEXITED(status)) return quint32(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return quint32(128 + WTERMSIG(status));
  return 0;
}

// Doubles the buffer from 4096 bytes while getcwd reports ERANGE; any other error, such as a
// removed folder, gives an empty string.
QString CurrentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()))
      return PathCodec::Decode(buffer.data(), qsizetype(std::strlen(buffer.data())));
    if (errno != ERANGE) return QString();
    buffer.resize(buffer.size() * 2);
  }
}

// posix_spawn resolves a relative program after the child changed its folder; the
// caller means its own folder.
QString Absolute(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return name;
  const QString base = CurrentFolder();
  if (base.isEmpty()) return name;
  return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

// False also for a missing file or a folder, so StartProcess spawns those directly and the caller
// gets the system's own error instead of one from the shell.
bool IsNonExecutableFile(const QString& path) {
  const QByteArray native = PathCodec::Encode(path);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(native.constData(), X_OK) != 0;
}

// Owns the spawn attribute and file-action objects for one start.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    FActionsOk = ::posix_spawn_file_actions_init(&FActions) == 0;
    FAttrOk = ::posix_spawnattr_init(&FAttr) == 0;
  }
  ~TSpawnSetup() {
    if (FActionsOk) ::posix_spawn_file_actions_destroy(&FActions);
    if (FAttrOk) ::posix_spawnattr_destroy(&FAttr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  // 0 or the errno of the failing step.
  int Prepare(const QByteArray& folder, int stdInput, int stdOutput, int stdError) {
    // The constructor keeps only whether each init succeeded, not its error number, so one code
    // stands for both.
    if (!FActionsOk || !FAttrOk) return ENOMEM;
    // The child starts with no blocked signal and every signal at its default, so an
    // ignored SIGPIPE or a mask of a worker thread does not leak into it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The handling of SIGKILL and SIGSTOP cannot be changed, so they stay out of the set to be
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int rc = ::posix_spawnattr_setsigmask(&FAttr, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&FAttr, &all);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    if (rc == 0) rc = ::posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0 && stdInput >= 0) rc = ::posix_spawn_file_actions_adddup2(&FActions, stdInput, STDIN_FILENO);
    if (rc == 0 && stdOutput >= 0)
      rc = ::posix_spawn_file_actions_adddup2(&FActions, stdOutput, STDOUT_FILENO);
    if (rc == 0 && stdError >= 0) rc = ::posix_spawn_file_actions_adddup2(&FActions, stdError, STDERR_FILENO);
    if (rc == 0 && !folder.isEmpty())
      rc = ::posix_spawn_file_actions_addchdir_np(&FActions, folder.constData());
    return rc;
  }

  const posix_spawn_file_actions_t* Actions() const { return &FActions; }
  const posix_spawnattr_t* Attr() const { return &FAttr; }

 private:
  posix_spawn_file_actions_t FActions{};
  posix_spawnattr_t FAttr{};
  bool FActionsOk = false;
  bool FAttrOk = false;
};

TProcessStartResult Fail(const QString& text) {
  tLastProcessStartError = text;
  return {};
}
}  // namespace

TProcessHandle::~TProcessHandle() {
  std::lock_guard lock(FLock);
  if (FReaped) return;
  int status = 0;
  // Ended already (or collected elsewhere): nothing left to reap.
  if (::waitpid(FPid, &status, WNOHANG) != 0) return;
  // Still running: someone has to collect it when it ends.
  const pid_t pid = FPid;
  // The thread gets a copy of the pid, since this object is gone by the time the child ends.
  try {
    std::thread([pid] {
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

// The lock is held through the whole wait, so a second caller blocks here too and then gets the
// stored code. The pid must not be waited for twice: once reaped, the system may give it to
// another process.
quint32 TProcessHandle::WaitFor() {
  std::lock_guard lock(FLock);
  if (FReaped) return FExitCode;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(FPid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set after a failed wait as well, for example when the child was collected elsewhere; the code
  // is then 0.
  FReaped = true;
  FExitCode = r == FPid ? ExitCodeOf(status) : 0;
  return FExitCode;
}

TProcessStartResult StartProcess(const QString& applicationName, const QStringList& commandLine,
                                 const QString& currentFolder, int stdInput, int stdOutput,
                                 const QString& userName, const QString& /*password*/, int stdError) {
  if (!userName.isEmpty()) return Fail(ENotSupported().Message());
  if (applicationName.isEmpty() && commandLine.isEmpty()) return Fail(SystemErrorText(EINVAL));

  QString program;
  QStringList arguments = commandLine;
  bool searchPath = false;
  if (!applicationName.isEmpty()) {
    program = Absolute(applicationName);
    if (arguments.isEmpty()) {
      // The file goes to the shell as a separate argument, never inside a command text.
      if (IsNonExecutableFile(program)) {
        // The shell starts in the child's folder, so it needs the absolute path to find the file.
        arguments = QStringList{QStringLiteral("/bin/sh"), program};
        program = QStringLiteral("/bin/sh");
      } else {
        arguments = QStringList{applicationName};
      }
    }
  } else {
    program = arguments.first();
    // "tools/run" is tied to the caller's folder, while a plain "ls" is left to the PATH search of
    // posix_spawnp.
    if (program.contains(QLatin1Char('/')))
      program = Absolute(program);
    else
      searchPath = true;
  }

  QString folder = currentFolder;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);

  TSpawnSetup setup;
  int rc = setup.Prepare(PathCodec::Encode(folder), stdInput, stdOutput, stdError);
  if (rc != 0) return Fail(SystemErrorText(rc));

  // Owns the encoded bytes that argv points into, so it has to live until the spawn call returns.
  std::vector<QByteArray> storage;
  storage.reserve(arguments.size());
  std::vector<char*> argv;
  for (const QString& argument : arguments) {
    storage.push_back(PathCodec::Encode(argument));
    argv.push_back(storage.back().data());
  }
  argv.push_back(nullptr);
  const QByteArray file = PathCodec::Encode(program);

  pid_t pid = 0;
  // Both calls return the error number itself, so errno is not consulted.
  rc = searchPath
           ? ::posix_spawnp(&pid, file.constData(), setup.Actions(), setup.Attr(), argv.data(), environ)
           : ::posix_spawn(&pid, file.constData(), setup.Actions(), setup.Attr(), argv.data(), environ);
  if (rc != 0) return Fail(SystemErrorText(rc));

  tLastProcessStartError.clear();
  TProcessStartResult result;
  result.ProcessHandle = std::make_shared<TProcessHandle>(pid);
  result.ProcessId = pid;
  return result;
}

// Without `wait` the only handle is dropped on return, and its destructor arranges the reaping.
// The child's error output stays the caller's, as no descriptor for it is passed on.
bool RunProcess(const QString& applicationName, const QStringList& commandLine, const QString& currentFolder,
                int stdInput, int stdOutput, const QString& userName, const QString& password, bool wait,
                quint32& exitCode) {
  exitCode = 0;
  const TProcessStartResult started =
      StartProcess(applicationName, commandLine, currentFolder, stdInput, stdOutput, userName, password);
  if (!started.ProcessHandle) return false;
  if (wait) exitCode = started.ProcessHandle->WaitFor();
  return true;
}

QString LastProcessStartError() {
  return tLastProcessStartError;
}
