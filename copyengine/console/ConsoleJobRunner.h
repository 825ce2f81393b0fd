#pragma once
// One copy job run to its end without a window, as a command-line program runs it:
// existing targets are asked about on the terminal, SIGINT and SIGTERM cancel the job
// as the Cancel button does, and the outcome of every entry is summed up with the
// reason of each file that was not copied completely.

#include "copyengine/job/CopyJob.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>

class TStringList;

struct TSFConsoleJobSummary {
  int Files = 0, Full = 0, Partial = 0, NotCopied = 0;
  // Of the full ones: moves whose source could not be deleted.
  int NotMoved = 0;
  // Not copied by instruction (see SFSkippedByInstruction): counted apart, no failure.
  int Skipped = 0;
  // Bytes the targets hold (zero fill of bad blocks included); a block written again
  // after a re-read counts once. A file moved by renaming adds none: nothing was written.
  std::int64_t Bytes = 0;
  std::int64_t BadBytes = 0;
  // "source: copied partially: reason", "source: not copied: reason" or "source: copied
  // but not moved: reason", in entry order.
  QStringList Problems;
  // "source: skipped: reason" for the skipped files that say why (nothing to repair).
  QStringList Notes;
  bool Cancelled = false;
  // The job ended with an error other than a cancel; its text.
  bool Failed = false;
  QString Error;

  // 0 when every file was copied (and moved) completely, 1 when some were not or the
  // job was cancelled, 2 when it failed.
  int ExitCode() const;
};

// Sums up every entry of a job as it stands, whether its run ended, failed or was
// cancelled: a file the run never reached counts as not copied. Main thread, or any
// thread once the job's run has ended.
TSFConsoleJobSummary SFSummarizeJob(TSFCopyJob& AJob);

// SIGINT and SIGTERM, while the object lives: the first one is noted for the job to be
// cancelled, the next one takes its default action (the program ends). Handlers are
// installed without SA_RESTART, so a question waiting on the terminal is interrupted
// and counts as cancelled. One at a time, on the main thread.
class TSFCancelSignals {
 public:
  TSFCancelSignals();
  ~TSFCancelSignals();
  TSFCancelSignals(const TSFCancelSignals&) = delete;
  TSFCancelSignals& operator=(const TSFCancelSignals&) = delete;

  // The signal that arrived, 0 for none.
  static int Received();
};

// Runs the job of a "DoCopy" command list on a controller thread and pumps the calling
// (main) thread until it has ended. Existing targets are asked about on AQuestionsIn and
// AQuestionsOut (input that is not a terminal cancels the question). With ASignals, a
// signal that arrives cancels the job.
TSFConsoleJobSummary SFRunConsoleJob(const TStringList& AParams, TSFCopyJobOptions AOptions,
                                     const TSFCancelSignals* ASignals, FILE* AQuestionsIn = stdin,
                                     FILE* AQuestionsOut = stderr);
