#pragma once
// The process-wide trace log kept in memory: every unit writes its trace lines here
// (it is the sink of TraceLine), and the crash report copies them out. Lines read
// "HH:nn:ss.zzz: text", written with the user's locale (its time separator); the
// oldest go once the bound is reached.
//
// The copy threads write several lines per file, so a write only keeps the raw time
// and the message (which shares the caller's text); the time stamp is formatted when
// the lines are copied out. The lines sit in a ring that grows to the bound and is then
// reused, so a write allocates nothing of its own; a line cut at the bound is freed when
// its slot is written again.

#include "foundation/logs/CommonLogs.h"
#include "foundation/rtl/StringList.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TInMemoryLog : public TCustomLog {
 public:
  TInMemoryLog();
  ~TInMemoryLog() override;

  // Stores one time-stamped line (a message with line breaks stays one line); always true.
  bool OnSimpleWriteHandler(const QString& AMessage) override;
  // The one-string form without the generic interpreter in between: the trace path.
  void Write(const QString& AMessage) override;
  using TCustomLog::Write;
  // A clock of the log's own is asked at every write. Without one the system time is
  // kept raw and turned into the local time when the lines are copied out.
  void SetClock(TLogClock AClock);
  // "Log started at " and the date and time as the locale writes them by default.
  void WriteStartLine();
  // Drops the oldest lines while at least MaxLineCount - DeleteLineCount remain.
  void TruncateLog();

  int32_t MaxLineCount();
  void SetMaxLineCount(int32_t AValue);
  int32_t DeleteLineCount();
  void SetDeleteLineCount(int32_t AValue);

  // Appends every stored line, oldest first, after what the list already holds.
  void CopyLines(TStringList& AList);
  void CopyLines(QStringList& AList);
  int LineCount();

 private:
  struct TRecord {
    bool Raw;        // UnixMs holds the time, else Local (from the log's own clock)
    int64_t UnixMs;  // milliseconds since the Unix epoch, system clock
    TDateTime Local;
    QString Message;
  };

  void Append(const QString& AMessage);
  void TruncateLocked();
  // Moves the lines to a ring of this many slots (at least the lines); under the lock.
  void ResizeLocked(size_t ASize);
  // The cut of TruncateLog and of a changed bound; it gives back what the cut lines held.
  void CutLocked();
  template <class TList>
  void CopyOut(TList& AList);

  int32_t FMaxLineCount = 20000;
  int32_t FDeleteLineCount = 100;
  // The lines, oldest first from FFirst, FCount of them, wrapping at the ring's end.
  std::vector<TRecord> FRing;
  size_t FFirst = 0;
  size_t FCount = 0;
  // Held for a few moves: writers spin for it briefly rather than sleep in the kernel,
  // which two copy threads tracing at once did for nearly every line.
  class TShortLock {
   public:
    void lock();
    void unlock() { FHeld.clear(std::memory_order_release); }
   private:
    std::atomic_flag FHeld;
  };
  TShortLock FLock;
  std::atomic<bool> FOwnClock{false};
};

// Creates the global log (once; later calls do nothing), writes its start line and
// makes it the trace sink. Start-up calls it; InMemoryLog() does on first use.
void InitializeInMemoryLog();
// The global log's IWriteLog. The log is never destroyed: threads still trace
// while the process exits.
IWriteLogPtr InMemoryLog();
// Appends every line of the global log to the list, which is not cleared first.
void GetInMemoryLogLines(TStringList& AList);
void GetInMemoryLogLines(QStringList& AList);
