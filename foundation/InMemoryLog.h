#pragma once
// The process-wide trace log kept in memory: every unit writes its trace lines here
// (it is the sink of TraceLine), and the crash report copies them out. Lines read
// "HH:nn:ss.zzz: text", written with the user's locale (its time separator); the
// oldest go once the bound is reached.

#include "foundation/CommonLogs.h"
#include "foundation/rtl/StringList.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <mutex>

class TInMemoryLog : public TCustomLog {
 public:
  TInMemoryLog();
  ~TInMemoryLog() override;

  // Stores one time-stamped line (a message with line breaks stays one line); always true.
  bool OnSimpleWriteHandler(const QString& AMessage) override;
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
  int32_t FMaxLineCount = 20000;
  int32_t FDeleteLineCount = 100;
  std::deque<QString> FLog;
  std::recursive_mutex FLock;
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
