#include "console/ConsoleActions.h"

#include "console/ServerNotify.h"

#include "copyengine/console/ConsoleJobPorts.h"

#include "app/commands/CommandText.h"
#include "app/instance/SingleInstance.h"
#include "app/instance/StopWatch.h"
#include "app/settings/LocalFiles.h"
#include "app/settings/ProgramSettings.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/logs/SecretMask.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/platform/RuntimeFolder.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/ProcessTools.h"
#include "foundation/text/LiteTools.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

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
// The wait event's files (the end event and its failure companion), removed by a signal
// that ends the helper: a killed helper leaves nothing behind in the runtime folder.
char gWaitEventFile[4096];
char gWaitFailedFile[4096];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnEndingSignal(int ASignal) {
  const int saved = errno;
  if (gWaitEventFile[0]) ::unlink(gWaitEventFile);
  if (gWaitFailedFile[0]) ::unlink(gWaitFailedFile);
  errno = saved;
  // The handler was reset on entry: the signal now ends the helper as usual.
  ::raise(ASignal);
}

// Holds the handlers while the helper waits, and puts the earlier ones back.
class TWaitEventCleanup {
 public:
  explicit TWaitEventCleanup(const QString& AEventName) {
    const QByteArray path =
        TRuntimeFolder::OwnPath() + '/' + NamedObjectFileName("ev", AEventName);
    const QByteArray failed =
        TRuntimeFolder::OwnPath() + '/' + NamedObjectFileName("ev", AEventName + QStringLiteral("Failed"));
    if (failed.size() >= qsizetype(sizeof gWaitFailedFile)) return;
    std::memcpy(gWaitEventFile, path.constData(), size_t(path.size()) + 1);
    std::memcpy(gWaitFailedFile, failed.constData(), size_t(failed.size()) + 1);
    struct sigaction action {};
    action.sa_handler = &OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &FOld[i]);
    FInstalled = true;
  }
  ~TWaitEventCleanup() {
    if (!FInstalled) return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &FOld[i], nullptr);
    gWaitEventFile[0] = 0;
    gWaitFailedFile[0] = 0;
  }
  TWaitEventCleanup(const TWaitEventCleanup&) = delete;
  TWaitEventCleanup& operator=(const TWaitEventCleanup&) = delete;

 private:
  struct sigaction FOld[std::size(kEndingSignals)] {};
  bool FInstalled = false;
};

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
  // The extension library is loaded from the helper's folder only, by full path.
  const QByteArray library = PathCodec::Encode(HelperFolder() + QStringLiteral("/libsteadfile-shell.so"));
  void* handle = ::dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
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
  // Events of helpers that were killed while they waited; no one can set or wait on them.
  TNamedEvent::SweepAbandoned(QStringLiteral("SFWait"));
  SFSweepAbandonedJobTotals();
  const QString eventName = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
  // Made before the program starts, so its end cannot come before the wait.
  TNamedEvent event = TNamedEvent::Create(eventName, true, false);
  const TWaitEventCleanup cleanup(eventName);
  // Set by the program before the end event when the job failed.
  TNamedEvent failed = TNamedEvent::Create(eventName + QStringLiteral("Failed"), true, false);

  QStringList arguments = AArguments;
  bool replaced = false;
  const QString key = QLatin1String(kSFNotifyFlagKey);
  for (QString& argument : arguments) {
    const int eq = argument.indexOf(QLatin1Char('='));
    if (eq >= 0 && QStringView(argument).left(eq).compare(key, Qt::CaseInsensitive) == 0) {
      argument = argument.left(eq + 1) + eventName;
      replaced = true;
    }
  }
  if (!replaced) arguments.append(key + QLatin1Char('=') + eventName);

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
  // Only a copy job has totals; other commands end with the event alone.
  bool job = false;
  for (const QString& argument : arguments) {
    const int eq = argument.indexOf(QLatin1Char('='));
    if (eq >= 0 && QStringView(argument).left(eq).compare(QLatin1String("Cmd"), Qt::CaseInsensitive) == 0) {
      const QStringView cmd = QStringView(argument).mid(eq + 1);
      job = cmd.compare(QLatin1String("DoCopy"), Qt::CaseInsensitive) == 0 ||
            cmd.compare(QLatin1String("ExecuteXml"), Qt::CaseInsensitive) == 0;
    }
  }
  // Exit 0 only when every file was copied fully or skipped by instruction.
  const auto ended = [&]() {
    std::optional<TSFJobTotals> totals = SFTakeJobTotals(eventName);
    // Named sources that were not there: not copied, whatever the job did with the rest.
    const TSFMissingSources missing = SFTakeMissingSources(eventName);
    for (const QString& path : missing.Paths) FileLine(AOut, path + QStringLiteral(": not copied: not found"));
    if (missing.Count > missing.Paths.size())
      Line(AOut, QStringLiteral("... and %1 more not found").arg(missing.Count - missing.Paths.size()));
    // Each file the job did not copy completely, with its reason, as the console runner
    // tells them.
    const TSFJobProblems problems = SFTakeJobProblems(eventName);
    for (const QString& problem : problems.Lines) FileLine(AOut, problem);
    if (problems.Count > problems.Lines.size())
      Line(AOut, QStringLiteral("... and %1 more").arg(problems.Count - problems.Lines.size()));
    if (missing.Count > 0) {
      if (!totals) totals = TSFJobTotals{};
      totals->Files += missing.Count;
      totals->NotCopied += missing.Count;
    }
    if (failed.IsSet()) {
      // The program's own words say best what went wrong.
      const QString reason = SFTakeJobFailureReason(eventName);
      Line(AOut, reason.isEmpty() ? QStringLiteral("Steadfile could not run the job") : reason);
      if (totals) Line(AOut, totals->Text());
      return 1;
    }
    if (!totals) {
      if (!job) return 0;
      Line(AOut, QStringLiteral("Steadfile ended without reporting what the job copied"));
      return 1;
    }
    Line(AOut, totals->Text());
    return totals->AllFull() ? 0 : 1;
  };
  bool childGone = false;
  for (;;) {
    if (event.WaitFor(static_cast<std::uint32_t>(ASliceMs))) return ended();
    if (!childGone) {
      int status = 0;
      const pid_t reaped = ::waitpid(started.ProcessId, &status, WNOHANG);
      childGone = reaped == started.ProcessId || (reaped < 0 && errno == ECHILD);
    }
    // A program that handed the job to the running instance ends at once; the job is
    // lost only when no instance is left to end it.
    if (childGone && !SFInstanceRunning()) {
      if (event.IsSet()) return ended();
      Line(AOut, QStringLiteral("Steadfile ended without finishing the job"));
      return 1;
    }
  }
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
