#pragma once
// The face of the read-ahead: the copy window tells it which source files to read
// ahead and whether it is paused, shows its memory use and stops it; the copy worker
// takes blocks of its current file out of it and cancels a file's read-ahead when
// the file is done. It owns the buffer and its worker thread, picks the strategy by
// where source and target lie, and sets the buffer's byte budget from the memory
// available.
//
// Locks, always in this order: the manager's "SFPrefetchManager", the copy-record
// lock "ThreadSafeSFCopyInfoLock" (the buffer's), the worker queue's
// "SFPrefetchWorkerThread".
//
// Nothing here waits for a read in flight: a read stuck on bad media keeps its own
// thread, file and chunk, so Stop, PrefetchFileCancel and the destructor return
// promptly. A reader waiting for a chunk gives up when read-ahead is stopped or
// paused, its file is cancelled, or its own abort check says so.

#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "copyengine/prefetch/SFPrefetchCustomStrategy.h"
#include "copyengine/prefetch/SFPrefetchMemory.h"
#include "foundation/threads/MREWSync.h"
#include "foundation/threads/SyncObjects.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ISFPrefetchManager {
 public:
  virtual ~ISFPrefetchManager() = default;

  // Stopped for good: every wait ends, every file is closed.
  virtual void Stop() = 0;
  // Begins reading ASource ahead in chunks of AChunkSize bytes; ATarget only serves
  // the choice of strategy. A source already read ahead, or one that does not open,
  // is left alone (the copy worker then reads it itself).
  virtual void PrefetchFileBegin(const QString& ASource, const QString& ATarget, int AChunkSize,
                                 TSFOnFilePrefetchComplete AOnPrefetchComplete) = 0;
  // Ends the read-ahead of ASource and frees what it holds.
  virtual void PrefetchFileCancel(const QString& ASource) = 0;
  // Copies up to ABlockSize bytes of ASource from APosition out of the buffer; true
  // when at least one byte was copied, ARetrivedBlockSize the bytes copied. AAborted,
  // when given, is asked while waiting for data: true ends the wait.
  virtual bool ReadBlockOfThePrefetchedFile(const QString& ASource, std::int64_t APosition, int ABlockSize,
                                            void* ABufferToSaveTo, std::uint32_t& ARetrivedBlockSize,
                                            const std::function<bool()>& AAborted = {}) = 0;
  // True when the buffer holds all of [APosition, +ABlockSize) of ASource (waiting for
  // it as a take does); the bytes are then released without being copied. When it
  // does not, what it has of the range is dropped and the file's read-ahead is given
  // up as after a short take.
  virtual bool ReleaseHeldBlock(const QString& ASource, std::int64_t APosition, int ABlockSize,
                                const std::function<bool()>& AAborted = {}) = 0;
  virtual void NoFilesMore() = 0;
  virtual void HaveFilesMore() = 0;
  // Whether this manager takes ASource and ATarget to lie on one local disk.
  virtual bool IsSingleDiskPair(const QString& ASource, const QString& ATarget) = 0;
  virtual std::int64_t GetMemoryUsagePercent() = 0;
  virtual std::int64_t GetMemoryUsage() = 0;
  virtual int GetFileCount() = 0;
  virtual bool GetPaused() = 0;
  virtual void SetPaused(bool AValue) = 0;
  virtual TNamedMREWSync& GetLock() = 0;
};

// True when source and target lie on one local disk: the source and the target's
// nearest existing folder share a device, and that device is not a network file
// system.
bool SFIsSingleDiskPair(const QString& ASource, const QString& ATarget);

// What a manager is built from; empty members take the system's own.
struct TSFPrefetchManagerOptions {
  TSFMemoryReader MemoryReader;
  TSFPrefetchClock Clock;
  std::shared_ptr<ISFOverlappedReader> Reader;
  std::function<bool(const QString& ASource, const QString& ATarget)> IsSingleDisk;
  // Smallest read the machine issues, in bytes; empty: kSFPrefetchMinChunkSize. Small
  // copy blocks are still handed out block by block, but each read, hand-over and
  // strategy question then covers many of them.
  std::optional<int> MinChunkSize;
};

inline constexpr int kSFPrefetchMinChunkSize = 1 << 20;

class TSFPrefetchManager : public TSFPrefetchBufferManagerBase, public ISFPrefetchManager {
 public:
  // Managers are made here: the last reference may be dropped on the read-ahead
  // worker thread (inside a completion callback), and the manager is then freed on a
  // thread of its own, since a thread cannot wait for its own end.
  static std::shared_ptr<TSFPrefetchManager> Create(TSFPrefetchManagerOptions AOptions = {});
  ~TSFPrefetchManager() override;

  void Stop() override;
  void PrefetchFileBegin(const QString& ASource, const QString& ATarget, int AChunkSize,
                         TSFOnFilePrefetchComplete AOnPrefetchComplete) override;
  void PrefetchFileCancel(const QString& ASource) override;
  bool ReadBlockOfThePrefetchedFile(const QString& ASource, std::int64_t APosition, int ABlockSize,
                                    void* ABufferToSaveTo, std::uint32_t& ARetrivedBlockSize,
                                    const std::function<bool()>& AAborted = {}) override;
  bool ReleaseHeldBlock(const QString& ASource, std::int64_t APosition, int ABlockSize,
                        const std::function<bool()>& AAborted = {}) override;
  void NoFilesMore() override;
  void HaveFilesMore() override;
  bool IsSingleDiskPair(const QString& ASource, const QString& ATarget) override {
    return FOptions.IsSingleDisk(ASource, ATarget);
  }
  std::int64_t GetMemoryUsagePercent() override;
  std::int64_t GetMemoryUsage() override;
  int GetFileCount() override;
  bool GetPaused() override;
  void SetPaused(bool AValue) override;
  TNamedMREWSync& GetLock() override { return FLock; }

  bool WaitForAllowLoadNextFileBlock(TSFPrefetchFile& AFile) override;
  bool GetStopped() override { return FStopped.load() > 0; }

  // For the window's display and for tests.
  TSFPrefetchCustomStrategy* Strategy();
  int MaxBufferSize();
  TSFPrefetchBuffer* Buffer() const { return FBuffer.get(); }

 private:
  explicit TSFPrefetchManager(TSFPrefetchManagerOptions AOptions);
  void RefreshMemory();
  // The read size for a copy block of AChunkSize bytes under the buffer's budget.
  int ChunkSizeFor(int AChunkSize);
  // Under the read lock: goes through the chunks holding [APosition, +ABlockSize) of
  // AFile in order, waiting for each as it is read, and hands each piece to AUse
  // (block, offset in it, bytes) before it is released. AAllOrNothing releases only
  // when the whole range is held. Gives the bytes gone through; a range not gone
  // through to its end gives up the file's read-ahead.
  std::int64_t TakeHeld(const std::shared_ptr<TSFPrefetchFile>& AFile, std::int64_t APosition, int ABlockSize,
                        const std::function<bool()>& AAborted, bool AAllOrNothing,
                        const std::function<void(const TSFPrefetchBlock&, std::int64_t, std::int64_t)>& AUse);

  TSFPrefetchManagerOptions FOptions;
  std::atomic<int> FStopped{0};
  std::unique_ptr<TSFPrefetchCustomStrategy> FStrategy;
  std::unique_ptr<TSFPrefetchBuffer> FBuffer;
  TNamedMREWSync FLock{"SFPrefetchManager"};
  TEvent FPaused{true, false};
  // The event's state, asked before every chunk without waiting on the event.
  std::atomic<bool> FPausedFlag{false};
  // Steady-clock time of the last refresh made while waiting to read.
  std::atomic<std::int64_t> FLastWaitRefresh{0};
};
