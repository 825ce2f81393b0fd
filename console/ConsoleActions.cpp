#include "console/ConsoleActions.h"

#include "console/ServerNotify.h"

#include "copyengine/console/ConsoleJobPorts.h"

#include "app/commands/CommandText.h"
#include "app/commands/JobOutcome.h"
#include "app/instance/SingleInstance.h"
#include "app/instance/StopWatch.h"
#include "app/settings/LocalFiles.h"
#include "app/settings/ProgramSettings.h"
#include "foundation/logs/SecretMask.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/ProcessTools.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// What the helper prints lands in scripts' logs and on terminals: secrets are masked as
// in the trace log, and control characters (from file names of the media or of a task
// file) are made harmless as the console runner does, so no name can drive the terminal.
void Line(std::FILE* AOut, const QString& AText) {
  for (const QString& line : SFMaskSecrets(AText).split(QLatin1Char('\n')))
    std::fprintf(AOut, "%s\n", SFPrintable(line).constData());
  std::fflush(AOut);
}
// One line about one file: a line break in its name is shown like any control character.
void FileLine(std::FILE* AOut, const QString& AText) {
  std::fprintf(AOut, "%s\n", SFPrintable(SFMaskSecrets(AText)).constData());
  std::fflush(AOut);
}

QString HelperFolder() { return QFileInfo(SFProgramFile()).path(); }

// Copies one regular file through a temporary name and puts it in place without
// replacing anything, so no partial or overwritten file is ever left.
QString CopyFileNoReplace(const QString& ASource, const QString& ATarget) {
  const QByteArray source = PathCodec::Encode(ASource);
  const QByteArray target = PathCodec::Encode(ATarget);
  const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return QString::fromLocal8Bit(std::strerror(errno));
  const QByteArray temp = target + ".sf-part";
  const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return QString::fromLocal8Bit(std::strerror(error));
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        error = errno;
        break;
      }
      done += w;
    }
    if (error) break;
  }
  if (!error && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && !error) error = errno;
  if (!error && ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0)
    error = errno;
  if (error) {
    ::unlink(temp.constData());
    return QString::fromLocal8Bit(std::strerror(error));
  }
  return {};
}
bool IsHelpSwitch(const QString& AArgument) {
  return AArgument == QLatin1String("--help") || AArgument == QLatin1String("-h");
}
}  // namespace

QString SFConsoleUsage() {
  return QStringLiteral(
      "Usage: steadfile-cmd <switch> | <command items>\n"
      "\n"
      "Switches (the first argument, any letter case):\n"
      "  RegSvr                 register the file-manager extension\n"
      "  UnRegSvr               unregister it\n"
      "  ServerNotifyInstall    tell the online service about an installation\n"
      "  ServerNotifyUnInstall  tell the online service about a removal\n"
      "  ShellNotifyReload      ask the file manager to reload (does nothing on Linux)\n"
      "  MoveSettings           copy the old shared settings into the new folder\n"
      "  StopAll                close every running Steadfile (as root: of every user)\n"
      "\n"
      "Anything else is a command for steadfile, one item per argument, for example\n"
      "  steadfile-cmd Cmd=DoCopy Source=/media/disk/photos Target=/home/me/rescued\n"
      "The helper starts steadfile with these items and an end-of-job event and waits\n"
      "until the job has ended.\n"
      "\n"
      "After a job it prints the job's totals (files, full, partial, not copied, not\n"
      "moved, skipped). Exit code: 0 when the action was done; after a job, 0 when every\n"
      "file was copied fully or skipped by instruction (an existing target kept, nothing\n"
      "recorded to repair). 1 on any failure: a file copied partially, not copied or not\n"
      "moved, a source that does not exist, a cancelled job, an unknown or malformed\n"
      "command (its reason is printed), the switch failed, steadfile could not be\n"
      "started, or it ended without finishing the job.\n");
}

QString SFCommandLineHelpPage() {
  return SFDataFolder() + QStringLiteral("/help/command-line-arguments.html");
}

QString SFMainProgramFile() {
  const QString folder = HelperFolder();
  const QString main = folder + QStringLiteral("/steadfile");
  if (SFIsFileAt(main)) return main;
  return folder + QStringLiteral("/steadfile-portable");
}

QString SFJoinArguments(const QStringList& AArguments) {
  QStringList parts;
  for (const QString& argument : AArguments) {
    bool quote = argument.isEmpty();
    for (QChar c : argument)
      if (c.unicode() <= 32 || c == QLatin1Char('"')) quote = true;
    if (!quote) {
      parts.append(argument);
      continue;
    }
    QString quoted = argument;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    parts.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
  }
  return parts.join(QLatin1Char(' '));
}

int SFRegisterShellServer(bool ARegister, std::FILE* AOut) {
  Line(AOut, ARegister ? QStringLiteral("Registering libsteadfile-shell.so")
                       : QStringLiteral("Unregistering libsteadfile-shell.so"));
  // The extension library is loaded from the helper's folder only, by full path. It stays
  // mapped until exit, as in the shell host: its never-destroyed statics stay reachable.
  const QByteArray library = PathCodec::Encode(HelperFolder() + QStringLiteral("/libsteadfile-shell.so"));
  void* handle = ::dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    Line(AOut, QStringLiteral("Windows message: ") + QString::fromLocal8Bit(::dlerror()));
    Line(AOut, QStringLiteral("Error: the file-manager extension could not be loaded"));
    return 1;
  }
  using TServerCall = std::int32_t (*)();
  auto call = reinterpret_cast<TServerCall>(::dlsym(handle, ARegister ? "DllRegisterServer" : "DllUnregisterServer"));
  if (!call) {
    Line(AOut, QStringLiteral("Windows message: ") + QString::fromLocal8Bit(::dlerror()));
    Line(AOut, QStringLiteral("Error: the file-manager extension has no registration entry"));
    ::dlclose(handle);
    return 1;
  }
  const std::int32_t result = call();
  ::dlclose(handle);
  // The library itself tells why it failed ("Registration failed: ..." or "Unregistration
  // failed: ..." naming the file and the error) on standard error; its HRESULT says no more.
  return result != 0 ? 1 : 0;
}

int SFShellNotifyReload(std::FILE*) {
  // File managers watch their folders themselves; there is nothing to broadcast.
  return 0;
}

int SFMoveSettings(const QString& AOldFolder, const QString& ANewFolder, std::FILE* AOut) {
  if (!SFIsFolderAt(AOldFolder) || SFIsFolderAt(ANewFolder)) return 0;
  try {
    SFForceFolder(QFileInfo(ANewFolder).path());
  } catch (const Exception& e) {
    Line(AOut, e.Message());
    return 1;
  }
  TFTDirTree tree;
  tree.ScanDir(AOldFolder, {}, -1, -1, -1, {}, {}, {});
  TStringList files;
  tree.SaveFileList(files, true);
  int exitCode = 0;
  for (int i = 0; i < files.Count(); ++i) {
    const QString source = files[i];
    const QString target = ANewFolder + source.mid(AOldFolder.size());
    QString error;
    try {
      SFForceFolder(QFileInfo(target).path());
      error = CopyFileNoReplace(source, target);
    } catch (const Exception& e) {
      error = e.Message();
    }
    if (!error.isEmpty()) {
      FileLine(AOut, QStringLiteral("%1 -> %2: %3").arg(source, target, error));
      exitCode = 1;
    }
  }
  return exitCode;
}

int SFStopAll(std::FILE* AOut) {
  if (SFSignalShutdown() > 0) return 0;
  Line(AOut, QStringLiteral("The shutdown event could not be set"));
  return 1;
}

int SFRunMainProgramAndWait(const QStringList& AArguments, std::FILE* AOut, const QString& AProgram,
                            int ASliceMs) {
  TSFCommandWait wait;
  const QStringList arguments = wait.Named(AArguments);
  const QString program = AProgram.isEmpty() ? SFMainProgramFile() : AProgram;
  QStringList commandLine = arguments;
  commandLine.prepend(program);
  // The program may stay after the job (to serve other commands, or for a person in a
  // window it opened): it gets none of the caller's terminal, pipes or files, so a
  // script reading the helper's output sees its end when the helper ends. Whatever the
  // job has to say comes back through the files beside the end-of-job event.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    Line(AOut, QStringLiteral("Can't start the %1 with %2").arg(program, SFJoinArguments(arguments)));
    Line(AOut, QStringLiteral("/dev/null: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return 1;
  }
  TProcessStartResult started =
      StartProcess(program, commandLine, QFileInfo(program).path(), devNull, devNull, {}, {}, devNull);
  ::close(devNull);
  if (!started.ProcessHandle) {
    Line(AOut, QStringLiteral("Can't start the %1 with %2").arg(program, SFJoinArguments(arguments)));
    const QString reason = LastProcessStartError();
    if (!reason.isEmpty()) Line(AOut, reason);
    return 1;
  }
  TStringList command;
  SFCommandFromArguments(arguments, command);
  bool childGone = false;
  // A program that handed the job to the running instance ends at once; the job is
  // lost only when no instance is left to end it.
  const auto served = [&] {
    if (!childGone) {
      int status = 0;
      const pid_t reaped = ::waitpid(started.ProcessId, &status, WNOHANG);
      childGone = reaped == started.ProcessId || (reaped < 0 && errno == ECHILD);
    }
    return !childGone || SFInstanceRunning();
  };
  return wait.WaitAndTell({AOut, {}, true, SFCommandRunsAJob(command)}, served, ASliceMs);
}

int SFConsoleMain(const QStringList& AArguments, std::FILE* AOut) {
  if (AArguments.isEmpty() || IsHelpSwitch(AArguments.first())) {
    std::fputs(SFConsoleUsage().toLocal8Bit().constData(), AOut);
    // A console has no help window: the page is named for the user to open.
    const QString page = SFCommandLineHelpPage();
    if (SFIsFileAt(page)) {
      std::fputs("\n", AOut);
      Line(AOut, QStringLiteral("More in the help page: ") + page);
    }
    return 0;
  }
  try {
    const QString first = AArguments.first();
    auto is = [&](const char* AName) { return first.compare(QLatin1String(AName), Qt::CaseInsensitive) == 0; };
    if (is("RegSvr")) return SFRegisterShellServer(true, AOut);
    if (is("UnRegSvr")) return SFRegisterShellServer(false, AOut);
    if (is("ServerNotifyInstall")) {
      TServerNotify().AppInstalled();
      return 0;
    }
    if (is("ServerNotifyUnInstall")) {
      TServerNotify().AppUninstalled();
      return 0;
    }
    if (is("ShellNotifyReload")) return SFShellNotifyReload(AOut);
    if (is("MoveSettings"))
      return SFMoveSettings(CommonAppDataFolder() + QStringLiteral("/Orvane/Steadfile"),
                            XdgDataHome() + QStringLiteral("/Orvane/VirtualCommonUsers/Steadfile"), AOut);
    if (is("StopAll")) return SFStopAll(AOut);
    return SFRunMainProgramAndWait(AArguments, AOut);
  } catch (const Exception& e) {
    Line(AOut, QString::fromLatin1(e.ClassName()) + QStringLiteral(": ") + e.Message());
  } catch (const std::exception& e) {
    Line(AOut, QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
  }
  return 1;
}
