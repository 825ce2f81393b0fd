#include "app/commands/JobOutcome.h"

#include "app/commands/CommandText.h"
#include "copyengine/console/ConsoleJobPorts.h"
#include "copyengine/console/ConsoleJobRunner.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/logs/SecretMask.h"

bool SFJobOutcomeGoesToStandardError(const TStringList& ACommand) {
  return SFIsUnattendedCommand(ACommand) && SFCommandValue(ACommand, QLatin1String(kSFNotifyFlagKey)).isEmpty();
}

bool SFTellJobOutcome(TSFCopyJob& AJob, std::FILE* AOut) {
  const TSFConsoleJobSummary summary = SFSummarizeJob(AJob);
  TSFJobTotals totals{summary.Files, summary.Full, summary.Partial, summary.NotCopied, summary.NotMoved,
                      summary.Cancelled};
  totals.Skipped = summary.Skipped;
  // Names come from the media: printed as the console runner prints them.
  const auto tell = [AOut](const QString& ALine) {
    std::fprintf(AOut, "steadfile: %s\n", SFPrintable(SFMaskSecrets(ALine)).constData());
  };
  for (const QString& problem : summary.Problems) tell(problem);
  const bool allFull = totals.AllFull();
  if (!allFull) tell(totals.Text());
  std::fflush(AOut);
  return allFull;
}
