#pragma once
// A read-ahead strategy decides when the next chunk may be read ahead, when the copy
// worker may take data, and how many bytes the buffer may hold.

#include "foundation/threads/SafeValues.h"
#include "foundation/threads/SyncObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TSFPrefetchBuffer;

using TSFPrefetchClock = std::function<std::chrono::steady_clock::time_point()>;

class TSFPrefetchCustomStrategy {
 public:
  static constexpr std::uint32_t kWaitSliceMs = 100;
  static constexpr std::int64_t kLowMemory = 134217728;      // 128 MiB
  static constexpr std::int64_t kMaxBufferSize = 268435456;  // 256 MiB

  // AClock gives the time; the steady clock when empty.
  explicit TSFPrefetchCustomStrategy(TSFPrefetchClock AClock = {});
  virtual ~TSFPrefetchCustomStrategy() = default;
  TSFPrefetchCustomStrategy(const TSFPrefetchCustomStrategy&) = delete;
  TSFPrefetchCustomStrategy& operator=(const TSFPrefetchCustomStrategy&) = delete;

  // On the read-ahead worker thread, before every read; false once stopped.
  virtual bool NeedPrefetchNextBlock(TSFPrefetchBuffer& ABuffer) = 0;
  // On the copy worker's thread, before every take; false once stopped or when AGiveUp
  // says so.
  virtual bool NeedReadNextBlock(TSFPrefetchBuffer& ABuffer, const std::function<bool()>& AGiveUp = {}) = 0;
  virtual int RecommendMaxBufferSize(std::int64_t APhysicalMemory, std::int64_t AFreeMemory) = 0;

  // Ends every wait of the strategy for good.
  void Stop() {
    FStopped.store(true);
    FStopEvent.SetEvent();
    Changed();
  }
  // Asked before every chunk and every take: a flag, not a wait on the event.
  bool IsStopped() const { return FStopped.load(); }
  bool NoFilesMore() const { return FNoFilesMore.GetValue(); }
  void SetNoFilesMore(bool AValue) {
    FNoFilesMore.SetValue(AValue);
    Changed();
  }

 protected:
  // One wait slice on the stop event; false when stopped. A wait off the read-ahead
  // worker thread also ends when the state changed since ASeen was taken
  // (ChangeSerial), so the copy worker does not sit out a whole slice after a burst.
  bool WaitSlice(std::uint64_t ASeen);
  bool WaitSlice() { return WaitSlice(ChangeSerial()); }
  std::uint64_t ChangeSerial();
  // Wakes the waits of the copy worker: a burst ended, no files follow, or stopped.
  void Changed();
  std::chrono::steady_clock::time_point Now() const;
  // The free memory divided by ADivisor (16 when memory is low), capped at 256 MiB.
  static int BudgetOf(std::int64_t AFreeMemory, int ADivisor);

 private:
  TEvent FStopEvent{true, false};
  std::atomic<bool> FStopped{false};
  std::mutex FChangeLock;
  std::condition_variable FChange;
  std::uint64_t FChangeSerial = 0;
  TSafeBoolean FNoFilesMore;
  TSFPrefetchClock FClock;
};
