/*
 * Keeps recent log lines in a bounded deque and fills it from the trace sink. The first call of
 * GlobalLog builds the one global log, writes its start line and installs the sink; from then on
 * traced lines arrive through Write, and the GetInMemoryLogLines functions copy them out. One
 * recursive lock guards the lines and both limits.
 */
#include "foundation/InMemoryLog.h"

#include "foundation/WinTools.h"
#include "foundation/rtl/Trace.h"

#include <memory>

TInMemoryLog::TInMemoryLog() = default;

TInMemoryLog::~TInMemoryLog() = default;

bool TInMemoryLog::OnSimpleWriteHandler(const QString& AMessage) {
  const TDateTime now = CurrentTime();
  const TFormatSettingsPtr settings = LocaleFormatSettings();
  std::lock_guard lock(FLock);
  FLog.push_back(Format(QStringLiteral("%s: %s"),
                        {FormatDateTime(QStringLiteral("HH:nn:ss.zzz"), now, *settings), AMessage}));
  // With the default limits the 20000th line triggers the trim, and TruncateLog pops until 19899
  // are left. Dropping about a hundred at a time spares the following lines a trim each.
  if (static_cast<int64_t>(FLog.size()) >= FMaxLineCount) TruncateLog();
  return true;
}

void TInMemoryLog::WriteStartLine() {
  Write(QStringLiteral("Log started at ") +
        FormatDateTime(QStringLiteral("c"), CurrentTime(), *LocaleFormatSettings()));
}

void TInMemoryLog::TruncateLog() {
  // The lock is recursive because the writer and both setters call this while holding it already.
  // A bound of zero or less empties the deque.
  std::lock_guard lock(FLock);
  const int64_t bound = static_cast<int64_t>(FMaxLineCount) - FDeleteLineCount;
  while (!FLog.empty() && static_cast<int64_t>(FLog.size()) >= bound) FLog.pop_front();
}

int32_t TInMemoryLog::MaxLineCount() {
  std::lock_guard lock(FLock);
  return FMaxLineCount;
}

void TInMemoryLog::SetMaxLineCount(int32_t AValue) {
  std::lock_guard lock(FLock);
  FMaxLineCount = AValue;
  TruncateLog();
}

int32_t TInMemoryLog::DeleteLineCount() {
  std::lock_guard lock(FLock);
  return FDeleteLineCount;
}

void TInMemoryLog::SetDeleteLineCount(int32_t AValue) {
  std::lock_guard lock(FLock);
  FDeleteLineCount = AValue;
  TruncateLog();
}

void TInMemoryLog::CopyLines(TStringList& AList) {
  std::lock_guard lock(FLock);
  AList.BeginUpdate();
  for (const QString& line : FLog) AList.Add(line);
  AList.EndUpdate();
}

void TInMemoryLog::CopyLines(QStringList& AList) {
  std::lock_guard lock(FLock);
  AList.reserve(AList.size() + static_cast<qsizetype>(FLog.size()));
  for (const QString& line : FLog) AList.append(line);
}

int TInMemoryLog::LineCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FLog.size());
}

namespace {

// Never destroyed: threads may write while static objects are torn down.
std::shared_ptr<TInMemoryLog>* GLog = nullptr;
std::once_flag GLogOnce;

TInMemoryLog& GlobalLog() {
  std::call_once(GLogOnce, [] {
    auto log = std::make_shared<TInMemoryLog>();
    GLog = new std::shared_ptr<TInMemoryLog>(log);
    log->WriteStartLine();
    TInMemoryLog* raw = log.get();
    // The sink can keep a bare pointer because the shared_ptr behind GLog is never deleted. The
    // start line is written before the sink exists, so it comes ahead of traced lines.
    SetTraceSink([raw](const QString& line) { raw->Write(line); });
  });
  return **GLog;
}

}  // namespace

void InitializeInMemoryLog() {
  GlobalLog();
}

IWriteLogPtr InMemoryLog() {
  GlobalLog();
  return *GLog;
}

void GetInMemoryLogLines(TStringList& AList) {
  GlobalLog().CopyLines(AList);
}

void GetInMemoryLogLines(QStringList& AList) {
  GlobalLog().CopyLines(AList);
}
