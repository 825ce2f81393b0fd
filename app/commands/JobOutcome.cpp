#include "app/commands/JobOutcome.h"

#include "app/commands/CommandText.h"
#include "copyengine/console/ConsoleJobPorts.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/logs/SecretMask.h"
#include "foundation/platform/RuntimeFolder.h"
#include "foundation/text/LiteTools.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

#include <unistd.h>

namespace {
// The event's files (the end event and its failure companion), removed by a signal that
// ends the caller: a killed caller leaves nothing behind in the runtime folder.
char gWaitEventFile[4096];
char gWaitFailedFile[4096];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnEndingSignal(int ASignal) {
  const int saved = errno;
  if (gWaitEventFile[0]) ::unlink(gWaitEventFile);
  if (gWaitFailedFile[0]) ::unlink(gWaitFailedFile);
  errno = saved;
  // The handler was reset on entry: the signal now ends the process as usual.
  ::raise(ASignal);
}

QString NewWaitName() {
  // Events of callers that were killed while they waited; no one can set or wait on them.
  TNamedEvent::SweepAbandoned(QStringLiteral("SFWait"));
  SFSweepAbandonedJobTotals();
  return QStringLiteral("SFWait") + NewGuidDigits().toUpper();
}
}  // namespace

// Holds the handlers while the caller waits, and puts the earlier ones back.
struct TSFCommandWait::TCleanup {
  explicit TCleanup(const QString& AEventName) {
    const QByteArray path = TRuntimeFolder::OwnPath() + '/' + NamedObjectFileName("ev", AEventName);
    const QByteArray failed =
        TRuntimeFolder::OwnPath() + '/' + NamedObjectFileName("ev", AEventName + QStringLiteral("Failed"));
    if (failed.size() >= qsizetype(sizeof gWaitFailedFile)) return;
    std::memcpy(gWaitEventFile, path.constData(), size_t(path.size()) + 1);
    std::memcpy(gWaitFailedFile, failed.constData(), size_t(failed.size()) + 1);
    struct sigaction action {};
    action.sa_handler = &OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &Old[i]);
    Installed = true;
  }
  ~TCleanup() {
    if (!Installed) return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &Old[i], nullptr);
    gWaitEventFile[0] = 0;
    gWaitFailedFile[0] = 0;
  }
  struct sigaction Old[std::size(kEndingSignals)] {};
  bool Installed = false;
};

bool SFStartWaitsForItsOwnEnd(const TStringList& ACommand) {
  return SFIsUnattendedCommand(ACommand) && SFCommandValue(ACommand, QLatin1String(kSFNotifyFlagKey)).isEmpty() &&
         !SFCommandValue(ACommand, QStringLiteral("Cmd")).isEmpty();
}

bool SFCommandRunsAJob(const TStringList& ACommand) {
  const QString cmd = SFCommandValue(ACommand, QStringLiteral("Cmd"));
  return cmd.compare(QLatin1String("DoCopy"), Qt::CaseInsensitive) == 0 ||
         cmd.compare(QLatin1String("ExecuteXml"), Qt::CaseInsensitive) == 0;
}

TSFCommandWait::TSFCommandWait()
    : FName(NewWaitName()),
      // Made before the command is handed on, so its end cannot come before the wait.
      FEvent(TNamedEvent::Create(FName, true, false)),
      // Set by the program before the end event when the command failed.
      FFailed(TNamedEvent::Create(FName + QStringLiteral("Failed"), true, false)),
      FCleanup(std::make_unique<TCleanup>(FName)) {}

TSFCommandWait::~TSFCommandWait() = default;

QStringList TSFCommandWait::Named(const QStringList& AArguments) const {
  QStringList arguments = AArguments;
  bool replaced = false;
  const QString key = QLatin1String(kSFNotifyFlagKey);
  for (QString& argument : arguments) {
    const int eq = argument.indexOf(QLatin1Char('='));
    if (eq >= 0 && QStringView(argument).left(eq).compare(key, Qt::CaseInsensitive) == 0) {
      argument = argument.left(eq + 1) + FName;
      replaced = true;
    }
  }
  if (!replaced) arguments.append(key + QLatin1Char('=') + FName);
  return arguments;
}

int TSFCommandWait::WaitAndTell(const TTelling& ATelling, const std::function<bool()>& AServed, int ASliceMs) {
  for (;;) {
    if (FEvent.IsSet()) return Tell(ATelling);
    if (!AServed()) {
      // The last process that could end it may have done so just now.
      if (FEvent.IsSet()) return Tell(ATelling);
      std::fprintf(ATelling.Out, "%sSteadfile ended without finishing the job\n",
                   ATelling.Prefix.toLocal8Bit().constData());
      std::fflush(ATelling.Out);
      return 1;
    }
    FEvent.WaitFor(static_cast<std::uint32_t>(ASliceMs));
  }
}

int TSFCommandWait::Tell(const TTelling& ATelling) {
  // What is printed lands in scripts' logs and on terminals: secrets are masked as in the
  // trace log, and control characters (from names on the media or in a task file) are
  // made harmless, so no name can drive the terminal.
  const QByteArray prefix = ATelling.Prefix.toLocal8Bit();
  const auto line = [&](const QString& AText) {
    for (const QString& part : SFMaskSecrets(AText).split(QLatin1Char('\n')))
      std::fprintf(ATelling.Out, "%s%s\n", prefix.constData(), SFPrintable(part).constData());
  };
  // One line about one file: a line break in its name is shown like any control character.
  const auto fileLine = [&](const QString& AText) {
    std::fprintf(ATelling.Out, "%s%s\n", prefix.constData(), SFPrintable(SFMaskSecrets(AText)).constData());
  };
  struct TFlush {
    std::FILE* Out;
    ~TFlush() { std::fflush(Out); }
  } flush{ATelling.Out};

  std::optional<TSFJobTotals> totals = SFTakeJobTotals(FName);
  // Named sources that were not there: not copied, whatever the job did with the rest.
  const TSFMissingSources missing = SFTakeMissingSources(FName);
  for (const QString& path : missing.Paths) fileLine(path + QStringLiteral(": not copied: not found"));
  if (missing.Count > missing.Paths.size())
    line(QStringLiteral("... and %1 more not found").arg(missing.Count - missing.Paths.size()));
  // Each file the job did not copy completely, with its reason, as the console runner
  // tells them.
  const TSFJobProblems problems = SFTakeJobProblems(FName);
  for (const QString& problem : problems.Lines) fileLine(problem);
  if (problems.Count > problems.Lines.size())
    line(QStringLiteral("... and %1 more").arg(problems.Count - problems.Lines.size()));
  if (missing.Count > 0) {
    if (!totals) totals = TSFJobTotals{};
    totals->Files += missing.Count;
    totals->NotCopied += missing.Count;
  }
  if (FFailed.IsSet()) {
    // The program's own words say best what went wrong.
    const QString reason = SFTakeJobFailureReason(FName);
    line(reason.isEmpty() ? QStringLiteral("Steadfile could not run the job") : reason);
    if (totals) line(totals->Text());
    return 1;
  }
  if (!totals) {
    if (!ATelling.Job) return 0;
    line(QStringLiteral("Steadfile ended without reporting what the job copied"));
    return 1;
  }
  const bool allFull = totals->AllFull();
  if (ATelling.TotalsAlways || !allFull) line(totals->Text());
  return allFull ? 0 : 1;
}
