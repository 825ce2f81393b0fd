#pragma once
// Starting another program, optionally waiting for it and collecting its exit code.
// Programs are started with posix_spawn and an argument list: no text is ever handed
// to a shell to split, so quotes, '&' or ';' in a name or an argument stay data.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <mutex>

// A started child process. Dropping the last reference without waiting does not leave
// a zombie: the child is reaped in the background when it ends.
class TProcessHandle {
 public:
  explicit TProcessHandle(pid_t pid) : FPid(pid) {}
  ~TProcessHandle();
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;

  pid_t Pid() const { return FPid; }
  // Waits without a time limit for the child to end. Its exit status, or 128 + the
  // signal that killed it. Later calls give the same code.
  quint32 WaitFor();

 private:
  const pid_t FPid;
  std::mutex FLock;
  bool FReaped = false;
  quint32 FExitCode = 0;
};

// Both empty (null handle, id 0) when the start failed.
struct TProcessStartResult {
  std::shared_ptr<TProcessHandle> ProcessHandle;
  pid_t ProcessId = 0;
};

// No standard handle given: the child shares the caller's.
inline constexpr int kNoStdHandle = -1;

// Starts a program.
// - `applicationName`: the program file; a relative name is taken from the caller's
//   current folder. Empty: the first item of `commandLine` is the program, searched
//   along PATH when it holds no '/'.
// - `commandLine`: the whole argument list, the program's own name first. Empty: the
//   application name alone; a file that is not executable then runs through
//   "/bin/sh" with the file as its one argument (a script without the execute bit).
// - `currentFolder`: the child's folder (a trailing '/' is dropped); empty: the caller's.
// - `stdInput`, `stdOutput`, `stdError`: descriptors that become the child's 0, 1 and 2,
//   or kNoStdHandle.
// - `userName`, `password`: starting under another account is not supported; a user
//   name fails the start with "Not supported". The password is never kept.
// Failure gives the empty result and sets LastProcessStartError; it never raises.
// Success clears LastProcessStartError.
TProcessStartResult StartProcess(const QString& applicationName, const QStringList& commandLine,
                                 const QString& currentFolder, int stdInput, int stdOutput,
                                 const QString& userName, const QString& password, int stdError = kNoStdHandle);

// Sets exitCode to 0 and starts the program; false when it could not be started. With
// `wait`, waits without a time limit and stores the exit code (128 + signal for a
// killed child). True once started.
bool RunProcess(const QString& applicationName, const QStringList& commandLine, const QString& currentFolder,
                int stdInput, int stdOutput, const QString& userName, const QString& password, bool wait,
                quint32& exitCode);

// The system's text of this thread's last failed start; empty after a successful one.
QString LastProcessStartError();

// There is no service manager to release; kept for the shut-down sequence.
inline void CloseDefaultNTServiceControlManager() {}
