#pragma once
// What a copy job did, handed from the program to the helper that started it and
// waits on its end-of-job event: a small file in the user's private runtime folder,
// named after the event, written before the event is set and taken (read and
// removed) by the waiter.

#include <QString>
#include <QStringList>

#include <optional>

struct TSFJobTotals {
  int Files = 0;
  int Full = 0;
  int Partial = 0;
  int NotCopied = 0;
  int NotMoved = 0;
  bool Cancelled = false;
  // Left alone by instruction (an existing target kept, nothing recorded to repair):
  // neither full nor failed.
  int Skipped = 0;

  // Every file copied (and moved) completely or skipped by instruction, and the job not
  // cancelled.
  bool AllFull() const { return Partial == 0 && NotCopied == 0 && NotMoved == 0 && !Cancelled; }
  // "files 3, full 2, partial 1, not copied 0, not moved 0, skipped 0" (", cancelled"
  // when it was).
  QString Text() const;
};

// False when the folder or the file cannot be written (the reason goes to the trace).
bool SFWriteJobTotals(const QString& AEventName, const TSFJobTotals& ATotals);
// The totals written for the event, removed once read; none when there are none.
std::optional<TSFJobTotals> SFTakeJobTotals(const QString& AEventName);

// Tells the helper waiting on the event that the job failed and why: writes the reason
// beside the totals, then sets the event's companion "<name>Failed" when the helper
// made one. Call it before the event itself is set. Never raises.
void SFReportJobFailure(const QString& AEventName, const QString& AReason);
// The reason written for the event, removed once read; empty when there is none.
QString SFTakeJobFailureReason(const QString& AEventName);

// Sources a task named that do not exist: the helper counts them as not copied. Written
// before the job starts; a second call replaces the first.
void SFReportMissingSources(const QString& AEventName, const QStringList& APaths);
struct TSFMissingSources {
  int Count = 0;
  // The first few of them.
  QStringList Paths;
};
// What was reported for the event, removed once read.
TSFMissingSources SFTakeMissingSources(const QString& AEventName);

// The files a job did not copy completely, one line each ("name: not copied: reason"),
// written before the totals. Lines beyond a few megabytes are only counted.
void SFReportJobProblems(const QString& AEventName, const QStringList& ALines);
struct TSFJobProblems {
  int Count = 0;
  QStringList Lines;
};
// What was reported for the event, removed once read.
TSFJobProblems SFTakeJobProblems(const QString& AEventName);

// Removes the totals and reasons whose event is gone: the helper that waited for them
// was killed, so nobody will ever take them. Returns how many files went.
int SFSweepAbandonedJobTotals();
