#pragma once
// What a copy job did, handed from the program to the helper that started it and
// waits on its end-of-job event: a small file in the user's private runtime folder,
// named after the event, written before the event is set and taken (read and
// removed) by the waiter.

#include <QString>

#include <optional>

struct TSFJobTotals {
  int Files = 0;
  int Full = 0;
  int Partial = 0;
  int NotCopied = 0;
  int NotMoved = 0;
  bool Cancelled = false;

  // Every file copied (and moved) completely, and the job not cancelled.
  bool AllFull() const { return Partial == 0 && NotCopied == 0 && NotMoved == 0 && !Cancelled; }
  // "files 3, full 2, partial 1, not copied 0, not moved 0" (", cancelled" when it was).
  QString Text() const;
};

// False when the folder or the file cannot be written (the reason goes to the trace).
bool SFWriteJobTotals(const QString& AEventName, const TSFJobTotals& ATotals);
// The totals written for the event, removed once read; none when there are none.
std::optional<TSFJobTotals> SFTakeJobTotals(const QString& AEventName);
