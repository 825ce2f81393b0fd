#include "foundation/logs/InMemoryLog.h"

#include "foundation/logs/SecretMask.h"

#include "foundation/rtl/Trace.h"
#include "foundation/system/WinTools.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

int64_t UnixMsNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Local date-times of raw times; consecutive lines mostly fall in the same second,
// so the zone is looked up once per second.
class TLocalTimes {
 public:
  TDateTime Of(int64_t AUnixMs) {
    const int64_t ms = ((AUnixMs % 1000) + 1000) % 1000;
    const int64_t secs = (AUnixMs - ms) / 1000;
    if (!FValid || secs != FSecs) {
      FValid = true;
      FSecs = secs;
      FOffsetMs = 0;
      const time_t t = static_cast<time_t>(secs);
      struct tm local;
      if (localtime_r(&t, &local)) FOffsetMs = static_cast<int64_t>(local.tm_gmtoff) * 1000;
    }
    return UnixMSecToDateTime(AUnixMs + FOffsetMs);
  }

 private:
  bool FValid = false;
  int64_t FSecs = 0;
  int64_t FOffsetMs = 0;
};

}  // namespace

void TInMemoryLog::TShortLock::lock() {
  // A holder copying the whole log out takes longer: after a few tries, yield to it.
  for (int spins = 0; FHeld.test_and_set(std::memory_order_acquire);)
    if (spins < 64)
      ++spins;
    else
      std::this_thread::yield();
}

TInMemoryLog::TInMemoryLog() = default;

TInMemoryLog::~TInMemoryLog() = default;

void TInMemoryLog::SetClock(TLogClock AClock) {
  FOwnClock.store(static_cast<bool>(AClock));
  TCustomLog::SetClock(std::move(AClock));
}

void TInMemoryLog::Write(const QString& AMessage) {
  if (Active()) Append(AMessage);
}

bool TInMemoryLog::OnSimpleWriteHandler(const QString& AMessage) {
  Append(AMessage);
  return true;
}

void TInMemoryLog::Append(const QString& AMessage) {
  // Masked as it is kept: the lines are shown, sent in reports and outlive the job.
  TRecord record{true, 0, 0, SFMaskSecrets(AMessage)};
  if (FOwnClock.load(std::memory_order_relaxed)) {
    record.Raw = false;
    record.Local = CurrentTime();
  } else {
    record.UnixMs = UnixMsNow();
  }
  std::lock_guard lock(FLock);
  if (FCount == FRing.size()) {
    // Lines are cut at the bound, so the ring need not grow past it; where the counts
    // allow no cut, it keeps doubling.
    size_t size = std::max<size_t>(FRing.size() * 2, 64);
    if (FMaxLineCount > 0 && static_cast<size_t>(FMaxLineCount) > FCount)
      size = std::min(size, static_cast<size_t>(FMaxLineCount));
    ResizeLocked(size);
  }
  // The slot's old message leaves with the record, after the lock.
  std::swap(FRing[(FFirst + FCount) % FRing.size()], record);
  ++FCount;
  if (static_cast<int64_t>(FCount) >= FMaxLineCount) TruncateLocked();
}

void TInMemoryLog::ResizeLocked(size_t ASize) {
  std::vector<TRecord> ring(std::max(ASize, FCount));
  for (size_t i = 0; i < FCount; ++i) ring[i] = std::move(FRing[(FFirst + i) % FRing.size()]);
  FRing.swap(ring);
  FFirst = 0;
}

void TInMemoryLog::CutLocked() {
  TruncateLocked();
  // A cut asked for frees the texts of the lines it drops, and the room they took.
  ResizeLocked(FCount);
}

void TInMemoryLog::WriteStartLine() {
  Write(QStringLiteral("Log started at ") +
        FormatDateTime(QStringLiteral("c"), CurrentTime(), *LocaleFormatSettings()));
}

void TInMemoryLog::TruncateLog() {
  std::lock_guard lock(FLock);
  CutLocked();
}

void TInMemoryLog::TruncateLocked() {
  const int64_t bound = static_cast<int64_t>(FMaxLineCount) - FDeleteLineCount;
  while (FCount > 0 && static_cast<int64_t>(FCount) >= bound) {
    FFirst = (FFirst + 1) % FRing.size();
    --FCount;
  }
}

int32_t TInMemoryLog::MaxLineCount() {
  std::lock_guard lock(FLock);
  return FMaxLineCount;
}

void TInMemoryLog::SetMaxLineCount(int32_t AValue) {
  std::lock_guard lock(FLock);
  FMaxLineCount = AValue;
  CutLocked();
}

int32_t TInMemoryLog::DeleteLineCount() {
  std::lock_guard lock(FLock);
  return FDeleteLineCount;
}

void TInMemoryLog::SetDeleteLineCount(int32_t AValue) {
  std::lock_guard lock(FLock);
  FDeleteLineCount = AValue;
  CutLocked();
}

template <class TList>
void TInMemoryLog::CopyOut(TList& AList) {
  // The records are taken under the lock (the messages are shared, not copied) and
  // formatted after it, so writers wait only for the snapshot.
  std::vector<TRecord> records;
  {
    std::lock_guard lock(FLock);
    records.reserve(FCount);
    for (size_t i = 0; i < FCount; ++i) records.push_back(FRing[(FFirst + i) % FRing.size()]);
  }
  const TFormatSettingsPtr settings = LocaleFormatSettings();
  const QString pattern = QStringLiteral("HH:nn:ss.zzz");
  TLocalTimes times;
  for (const TRecord& record : records) {
    const TDateTime when = record.Raw ? times.Of(record.UnixMs) : record.Local;
    AList.append(FormatDateTime(pattern, when, *settings) + QStringLiteral(": ") + record.Message);
  }
}

void TInMemoryLog::CopyLines(TStringList& AList) {
  QStringList lines;
  CopyOut(lines);
  AList.BeginUpdate();
  for (const QString& line : lines) AList.Add(line);
  AList.EndUpdate();
}

void TInMemoryLog::CopyLines(QStringList& AList) {
  CopyOut(AList);
}

int TInMemoryLog::LineCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FCount);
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
