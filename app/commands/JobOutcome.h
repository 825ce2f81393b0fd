#pragma once
// What one command did goes to the caller that gave it, and only there. A caller that
// waits for its command (the console helper, or a start nobody watches, whether it hands
// its command to the running instance or runs it itself) makes an end-of-job event of
// its own and names it in the command. Whichever process runs the command writes the
// outcome beside that event (failure reason, sources not found, files not copied,
// totals) and sets it; the caller takes the outcome, tells it and ends with its code.

#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/StringList.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>

// A start straight from a script: nobody watches (SFIsUnattendedCommand), it names a
// command to run and no end-of-job event, so no helper waits for it. Such a start
// waits for its own command's end as the helper does.
bool SFStartWaitsForItsOwnEnd(const TStringList& ACommand);
// The command runs a copy job (directly or through a task file), which reports totals.
bool SFCommandRunsAJob(const TStringList& ACommand);

class TSFCommandWait {
 public:
  // How the outcome is told: each line on Out after Prefix. Totals only when something
  // was left behind unless TotalsAlways.
  struct TTelling {
    std::FILE* Out = stdout;
    QString Prefix;
    bool TotalsAlways = true;
    // A job's end without totals is a failure.
    bool Job = false;
  };

  // Makes the end-of-job event and its failure companion under a new name, after
  // sweeping what killed callers left behind. Until it is gone, a signal that ends the
  // process also removes both.
  TSFCommandWait();
  ~TSFCommandWait();
  TSFCommandWait(const TSFCommandWait&) = delete;
  TSFCommandWait& operator=(const TSFCommandWait&) = delete;

  const QString& Name() const { return FName; }
  // The arguments naming this event (an item naming another one is replaced).
  QStringList Named(const QStringList& AArguments) const;

  // Waits for the end in slices of ASliceMs; between slices AServed says whether a
  // process is still there to end the command, and when none is, the wait ends with a
  // failure. Then tells the outcome and returns the exit code: 0 when the command was
  // done and, for a job, every file was copied fully or skipped by instruction.
  int WaitAndTell(const TTelling& ATelling, const std::function<bool()>& AServed, int ASliceMs);

 private:
  int Tell(const TTelling& ATelling);

  QString FName;
  TNamedEvent FEvent;
  TNamedEvent FFailed;
  struct TCleanup;
  std::unique_ptr<TCleanup> FCleanup;
};
