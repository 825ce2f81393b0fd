#include "foundation/threads/MREWSync.h"

#include "foundation/rtl/Exceptions.h"

#include <algorithm>
#include <chrono>

namespace {
// A process-unique key per thread; unlike kernel ids it is never reused.
uint64_t ThreadKey() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t key = next.fetch_add(1, std::memory_order_relaxed);
  return key;
}
}  // namespace

TMREWSync::TReaderSlot* TMREWSync::FindReader(uint64_t AThread) {
  for (auto& slot : FReaders)
    if (slot.Thread == AThread) return &slot;
  return nullptr;
}

void TMREWSync::DropReader(uint64_t AThread) {
  auto it = std::find_if(FReaders.begin(), FReaders.end(),
                         [&](const TReaderSlot& s) { return s.Thread == AThread; });
  if (it != FReaders.end()) {
    *it = FReaders.back();
    FReaders.pop_back();
  }
}

template <class TReady>
void TMREWSync::WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACondition, TReady AReady) {
  constexpr auto kWatch = std::chrono::microseconds(20);
  if (AReady()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + kWatch;
  do {
    ALock.unlock();
    for (int i = 0; i < 64 && !AReady(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    ALock = SFLockBriefly(FMutex);
    if (AReady()) return;
  } while (Clock::now() < until);
  ++FSleepers;
  ACondition.wait(ALock, AReady);
  --FSleepers;
}

bool TMREWSync::WrittenByThisThread() const {
  // Only this thread can make the answer true or take it back.
  return FWriter.load(std::memory_order_relaxed) == ThreadKey();
}

int TMREWSync::WaitingWriters() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWaitingWriters;
}

void TMREWSync::BeginRead() {
  const uint64_t me = ThreadKey();
  std::unique_lock<std::mutex> lock = SFLockBriefly(FMutex);
  if (TReaderSlot* slot = FindReader(me)) {
    // Nested read: never wait, a waiting writer may be waiting for this very thread.
    ++slot->Reads;
    return;
  }
  if (FWriter == me) {
    // Reading inside one's own write section; does not count as an active reader.
    FReaders.push_back({me, 1});
    return;
  }
  WaitUntil(lock, FReadersMayEnter, [this] { return FWriter == 0 && FWaitingWriters == 0; });
  FReaders.push_back({me, 1});
  ++FActiveReaders;
}

void TMREWSync::EndRead() {
  const uint64_t me = ThreadKey();
  std::unique_lock<std::mutex> lock = SFLockBriefly(FMutex);
  TReaderSlot* slot = FindReader(me);
  if (!slot) AssertionFailed(QStringLiteral("EndRead without BeginRead"));
  if (--slot->Reads > 0) return;
  DropReader(me);
  if (FWriter != me && --FActiveReaders == 0 && FSleepers > 0) {
    lock.unlock();
    FWriterMayEnter.notify_all();
  }
}

bool TMREWSync::BeginWrite() {
  const uint64_t me = ThreadKey();
  std::unique_lock<std::mutex> lock = SFLockBriefly(FMutex);
  if (FWriter == me) {
    ++FWriteDepth;
    return true;
  }
  const uint64_t serialAtRequest = FWriteSerial;
  if (FindReader(me)) {
    // Upgrade: stop counting as a reader while waiting, so another upgrader can get in.
    if (--FActiveReaders == 0 && FSleepers > 0) FWriterMayEnter.notify_all();
  }
  ++FWaitingWriters;
  WaitUntil(lock, FWriterMayEnter, [this] { return FWriter == 0 && FActiveReaders == 0; });
  --FWaitingWriters;
  FWriter = me;
  FWriteDepth = 1;
  const bool untouched = serialAtRequest == FWriteSerial;
  ++FWriteSerial;
  return untouched;
}

void TMREWSync::EndWrite() {
  const uint64_t me = ThreadKey();
  std::unique_lock<std::mutex> lock = SFLockBriefly(FMutex);
  if (FWriter != me) AssertionFailed(QStringLiteral("EndWrite without BeginWrite"));
  if (--FWriteDepth > 0) return;
  FWriter = 0;
  // Reads still open from before or during the write count again.
  if (FindReader(me)) ++FActiveReaders;
  const bool sleepers = FSleepers > 0;
  lock.unlock();
  if (!sleepers) return;
  FWriterMayEnter.notify_all();
  FReadersMayEnter.notify_all();
}

void TLoggingMREWSync::BeginRead() {
  TMREWSync::BeginRead();
}
void TLoggingMREWSync::EndRead() {
  TMREWSync::EndRead();
}
bool TLoggingMREWSync::BeginWrite() {
  return TMREWSync::BeginWrite();
}
void TLoggingMREWSync::EndWrite() {
  TMREWSync::EndWrite();
}

TNamedMREWSync::TNamedMREWSync(const QByteArray& AName) : FName(AName) {}

// The counters and events are kept outside the lock: they only tell a waiter that
// every section has ended; exclusion always comes from the lock itself.
// Only the first section that opens and the last that ends touch an event, so
// overlapping sections of two threads cost no event calls.
void TNamedMREWSync::BeginRead() {
  if (FReadCount.fetch_add(1) == 0) FNoRead.ResetEvent();
  TMREWSync::BeginRead();
}

void TNamedMREWSync::EndRead() {
  TMREWSync::EndRead();
  if (FReadCount.fetch_sub(1) == 1) FNoRead.SetEvent();
}

bool TNamedMREWSync::BeginWrite() {
  if (FWriteCount.fetch_add(1) == 0) FNoWrite.ResetEvent();
  return TMREWSync::BeginWrite();
}

void TNamedMREWSync::EndWrite() {
  TMREWSync::EndWrite();
  if (FWriteCount.fetch_sub(1) == 1) FNoWrite.SetEvent();
}

bool TNamedMREWSync::NonBlockingBeginWrite() {
  while (WaitForBoth(FNoRead, FNoWrite, kIdleWaitSliceMs) != TWaitResult::wrSignaled) {
  }
  return BeginWrite();
}

void TLoggingNamedMREWSync::BeginRead() {
  TNamedMREWSync::BeginRead();
}
void TLoggingNamedMREWSync::EndRead() {
  TNamedMREWSync::EndRead();
}
bool TLoggingNamedMREWSync::BeginWrite() {
  return TNamedMREWSync::BeginWrite();
}
void TLoggingNamedMREWSync::EndWrite() {
  TNamedMREWSync::EndWrite();
}
