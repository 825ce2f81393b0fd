#pragma once
// The data side of the read-ahead: the source files being read ahead, the chunks
// each has read and not yet handed out, and the one worker thread that issues the
// reads. Each file is read strictly in order with one read in flight: when a chunk
// arrives, the read of the next one is queued. Reads run on a pool of pread threads
// (SFPrefetchReadPool.h); their completions are posted back so that only the worker
// thread applies them.
//
// The buffer's lists and every file's chunks, flags and positions are guarded by the
// process-wide copy-record lock (SFCopyInfoLock()); the worker's queue by its own
// lock "SFPrefetchWorkerThread", always taken after the copy-record lock. Files and
// chunks live in shared_ptr: a read in flight, a reader copying out of a chunk and
// the list each hold what they use, so nothing is freed or closed under them.

#include "copyengine/prefetch/MemTools.h"
#include "copyengine/prefetch/SFPrefetchReadPool.h"
#include "foundation/threads/MREWSync.h"
#include "foundation/threads/ThreadTools.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TSFPrefetchBuffer;
class TSFPrefetchFile;

// Called with the source file name when a file's read-ahead has ended. It runs on
// the read-ahead worker thread with no lock of the buffer held.
using TSFOnFilePrefetchComplete = std::function<void(const QString& AFileName)>;

// What the buffer asks of its manager.
class TSFPrefetchBufferManagerBase {
 public:
  virtual ~TSFPrefetchBufferManagerBase() = default;
  // Waits until the next chunk of the file may be read; false when read-ahead stopped.
  virtual bool WaitForAllowLoadNextFileBlock(TSFPrefetchFile& AFile) = 0;
  virtual void NoFilesMore() = 0;
  virtual void HaveFilesMore() = 0;
  virtual bool GetStopped() = 0;
  // Paused read-ahead reads no new chunks; readers are not kept waiting for them.
  virtual bool GetPaused() = 0;
  bool Stopped() { return GetStopped(); }

 protected:
  // Bytes; written by the memory refresh while readers of the lock may look at them.
  std::atomic<std::int64_t> FCurrentFreeMemory{0};
  std::atomic<std::int64_t> FPhysicalMemory{0};
};

// Chunk memory given back when its chunk is freed, for the next chunk of that size.
// Fresh heap memory costs a page fault per page on the first read into it, and the
// heap returns freed blocks of chunk size to the system at once; reusing a few
// blocks keeps a streaming copy from paying that for every chunk. Blocks freed after
// the buffer is gone, or beyond the byte cap, go back to the heap.
class TSFPrefetchMemoryPool : public std::enable_shared_from_this<TSFPrefetchMemoryPool> {
 public:
  // A block of ASize bytes, reused when one is kept; EOutOfMemory when the heap has none.
  // Only AReusable blocks come back to the pool: the tail of a file or a small file has
  // a size of its own that the next chunk will hardly ask for.
  std::shared_ptr<TFixedMemoryBlock> Allocate(std::uint32_t ASize, bool AReusable = true);
  // Bytes kept at most; 0 keeps nothing.
  void SetCapacity(std::int64_t ABytes);
  std::int64_t KeptBytes();

 private:
  void GiveBack(TFixedMemoryBlock* ABlock);

  std::mutex FLock;
  std::vector<std::unique_ptr<TFixedMemoryBlock>> FKept;
  std::int64_t FKeptBytes = 0;
  std::int64_t FCapacity = 0;
};

// Read-ahead data of one source range. Chunks cut out of a larger one share its
// memory, so taking a few bytes never copies the rest.
class TSFPrefetchBlock {
 public:
  // A chunk of its own memory; EOutOfMemory when the heap has no room.
  TSFPrefetchBlock(std::int64_t APosition, std::uint32_t ASize);
  // A chunk over memory taken from a pool.
  TSFPrefetchBlock(std::int64_t APosition, std::shared_ptr<TFixedMemoryBlock> AMemory);
  // The part [AOffset, +ASize) of another chunk's memory, at file offset APosition.
  TSFPrefetchBlock(const TSFPrefetchBlock& AFrom, std::uint32_t AOffset, std::uint32_t ASize);

  std::uint8_t* Buffer() const;
  std::uint32_t Size() const { return FSize; }
  std::int64_t Position() const { return FPosition; }
  bool Covers(std::int64_t APosition) const {
    return APosition >= FPosition && APosition < FPosition + FSize;
  }
  // Shrinks a chunk that owns its whole memory block, keeping its leading bytes.
  void Realloc(std::uint32_t ASize, bool AFixed);

 private:
  std::shared_ptr<TFixedMemoryBlock> FBuffer;
  std::uint32_t FOffset = 0;
  std::uint32_t FSize = 0;
  std::int64_t FPosition = 0;
};

class TSFPrefetchFile : public std::enable_shared_from_this<TSFPrefetchFile> {
 public:
  static std::shared_ptr<TSFPrefetchFile> Create(const QString& ASource, int AChunkSize,
                                                 TSFOnFilePrefetchComplete AOnPrefetchComplete);
  ~TSFPrefetchFile();
  TSFPrefetchFile(const TSFPrefetchFile&) = delete;
  TSFPrefetchFile& operator=(const TSFPrefetchFile&) = delete;

  // Opens the source for reading; false when it does not open (the copy worker then
  // reads the file itself).
  bool OpenFileForAsyncRead();

  // Queues the read at APosition, or ends the file at its end.
  void StartRead(std::int64_t APosition);
  // On the worker thread: waits for the manager's leave and issues the read.
  void StartReadInternal(std::int64_t APosition);
  // A read ended with ABytes (0: failed, refused or aborted); appends the chunk and
  // queues the next read, or ends the file.
  void NotifyBlockIsRead(bool ANoIO, int ABytes);
  void StartReadAborted();

  // The chunk holding APosition, waiting while it is being read or still to come.
  // None at the end of the data, when the file is closing, read-ahead is stopped or
  // paused (before a chunk that is not read yet), when AGiveUp says so, when a read
  // in flight over APosition outlasts the buffer's in-flight wait, or when no read
  // over it is issued within the queued wait.
  std::shared_ptr<TSFPrefetchBlock> FindBlockByPosition(std::int64_t APosition,
                                                        const std::function<bool()>& AGiveUp = {});
  // Releases [APosition, +ASize) of the chunk holding APosition; the bytes of that
  // chunk before and after the range stay as chunks of their own.
  void DisposeBlock(std::int64_t APosition, int ASize);

  // Drops the queued read and marks a file with a read in flight to stop when it ends.
  void CloseFileInitiate();
  void CloseFileSynchroniously();
  // Waits up to AWaitTimeout ms until the file may leave the buffer: it has ended,
  // has no read left, or was told to stop (a read still in flight then owns what it
  // uses and cleans up when it returns, however long that takes).
  bool IsFileCanBeFreed(int AWaitTimeout);
  // Closes the file and removes it and its chunks from the buffer.
  void CloseAndFree();

  const QString& FileName() const { return FFileName; }
  std::int64_t FileSize() const { return FFileSize; }
  // Open only while reads are left: a file read to its end keeps its data, not its
  // descriptor, so many held files never exhaust the process's descriptors.
  bool IsHandleValid() const { return FSource && FSource->IsOpen(); }
  TSFPrefetchBuffer* Parent() const { return FParent; }
  bool IsComplete() const { return FPrefetchComplete.load(); }
  // Cancelled or closed: its read-ahead is over whatever is still in flight.
  bool IsClosing() const { return FClosing.load(); }
  int ReadStackSize() const { return FReadStackSize.load(); }
  // Under the buffer's lock: the chunks held, as (position, size), in list order.
  std::vector<std::pair<std::int64_t, std::uint32_t>> BlockRanges() const;

 private:
  friend class TSFPrefetchBuffer;
  friend class TSFPrefetchWorkerThread;
  TSFPrefetchFile(const QString& ASource, int AChunkSize, TSFOnFilePrefetchComplete AOnPrefetchComplete);

  // Under the write lock: drops every chunk held, giving their sizes back.
  void FreeBlocksLocked();
  void EndWithoutRead();
  // Wakes threads waiting on this file; the serial tells a waiter it missed nothing.
  std::uint64_t ChangeSerial();
  void NotifyChanged();
  void WaitForChange(std::uint64_t ASeen, std::uint32_t AMs);

  std::atomic<int> FReadStackSize{0};
  const QString FFileName;
  std::vector<std::shared_ptr<TSFPrefetchBlock>> FBlocks;
  std::shared_ptr<SourceFile> FSource;
  bool FOpened = false;
  const int FChunkSize;
  const TSFOnFilePrefetchComplete FOnPrefetchComplete;
  std::shared_ptr<TSFPrefetchBlock> FCurrentReadBlock;
  TSFPrefetchBuffer* FParent = nullptr;
  bool FStopAndUnRegisterSelf = false;
  std::atomic<bool> FClosing{false};
  std::int64_t FFileSize = 0;
  std::int64_t FCurrentReadPos = 0;
  std::atomic<bool> FPrefetchComplete{false};

  std::mutex FSignalLock;
  std::condition_variable FSignal;
  std::uint64_t FSerial = 0;
};

struct TSFPrefetchWorkerItem {
  std::shared_ptr<TSFPrefetchFile> FFile;
  std::int64_t FPosition = 0;
};

class TSFPrefetchWorkerThread final : public TThread {
 public:
  // Completions and callbacks posted to the thread; shared so a pool thread whose
  // read ends after the worker is gone can still post (and is ignored).
  struct TPort {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Completions;
    bool Signal = false;  // auto reset: a read request was queued or the thread is to end
    bool Closed = false;
    bool Post(std::function<void()> ACompletion);
  };

  explicit TSFPrefetchWorkerThread(TSFPrefetchBuffer* AParent);  // starts at once
  ~TSFPrefetchWorkerThread() override;
  // Ends the thread, ends the files of queued requests and drops what is posted later.
  void Shutdown();

  bool AddReadEvent(const std::shared_ptr<TSFPrefetchFile>& AFile, std::int64_t APosition);
  void AbortFileTask(TSFPrefetchFile& AFile);
  void AbortTasks();
  int GetReadQueueLength();
  const std::shared_ptr<TPort>& Port() const { return FPort; }
  bool IsCurrentThread() const;

  // Waits on the event up to AMs; on the worker thread, posted completions run
  // meanwhile (as in an alertable wait). True when the event was signalled.
  static bool AlertableWait(TEvent& AEvent, std::uint32_t AMs);
  // The same for a condition looked at every few milliseconds; true once it holds.
  static bool AlertableWaitFor(const std::function<bool()>& ADone, std::uint32_t AMs);
  // True on a read-ahead worker thread, whose waits must run posted completions.
  static bool OnWorkerThread();
  static void AlertableSleep(std::uint32_t AMs);

 protected:
  void Execute() override;

 private:
  void SetSignal();
  // Runs what was posted; false when nothing was.
  bool RunCompletions();
  // Waits for the signal (consumed) or completions (run); true on the signal.
  bool WaitSignal(std::uint32_t AMs);
  void WaitForCompletions(std::uint32_t AMs);
  static void EndItems(std::vector<std::unique_ptr<TSFPrefetchWorkerItem>>& AItems);

  std::deque<std::unique_ptr<TSFPrefetchWorkerItem>> FReadStack;
  TNamedMREWSync FLock{"SFPrefetchWorkerThread"};
  TSFPrefetchBuffer* const FParent;
  bool FCanAddNewTasks = true;
  std::shared_ptr<TPort> FPort = std::make_shared<TPort>();
  std::atomic<std::uint64_t> FThreadKey{0};
};

class TSFPrefetchBuffer {
 public:
  // AReader performs the reads; a pread pool when none is given.
  explicit TSFPrefetchBuffer(TSFPrefetchBufferManagerBase* AParent,
                             std::shared_ptr<ISFOverlappedReader> AReader = nullptr);
  ~TSFPrefetchBuffer();
  TSFPrefetchBuffer(const TSFPrefetchBuffer&) = delete;
  TSFPrefetchBuffer& operator=(const TSFPrefetchBuffer&) = delete;

  // False (and nothing added) when a file of that name is already read ahead.
  bool AddFile(const std::shared_ptr<TSFPrefetchFile>& AFileBuffer);
  std::shared_ptr<TSFPrefetchFile> FindFileByName(const QString& AFileName);
  int GetFileCount();
  std::int64_t GetCurrentBufferSize() const { return FCurrentSize.load(); }
  void SetRecommendedMaxBufferSize(int ASize);
  int MaxBufferSize();
  void CloseAll();
  void RemoveFinished();
  // Wakes every thread waiting on a file, after pause or stop changed.
  void NotifyAllFiles();

  // Size accounting of chunks held or in flight.
  void ChangeSize(std::int64_t ADelta) { FCurrentSize.fetch_add(ADelta); }
  TLoggingNamedMREWSync& Lock() const;
  TSFPrefetchBufferManagerBase* Parent() const { return FParent; }
  TSFPrefetchWorkerThread& WorkerThread() const { return *FWorkerThread; }
  ISFOverlappedReader& Reader() const { return *FReader; }
  TSFPrefetchMemoryPool& MemoryPool() const { return *FMemoryPool; }
  // How long a reader waits for a read in flight before it reads the source itself.
  std::uint32_t InFlightWaitMs() const { return FInFlightWaitMs.load(); }
  void SetInFlightWaitMs(std::uint32_t AMs) { FInFlightWaitMs.store(AMs); }
  // How long a reader waits for a read not yet issued (the strategy may hold it back
  // until the buffer drains, which the reader's own file can keep from happening).
  std::uint32_t QueuedWaitMs() const { return FQueuedWaitMs.load(); }
  void SetQueuedWaitMs(std::uint32_t AMs) { FQueuedWaitMs.store(AMs); }

 private:
  friend class TSFPrefetchFile;
  // Under the write lock.
  void RemoveFileLocked(const TSFPrefetchFile* AFile);
  std::vector<std::shared_ptr<TSFPrefetchFile>> Files();

  int FMaxBufferSize = 0;
  // By source name: a job holds thousands of small files, and every take looks one up.
  QHash<QString, std::shared_ptr<TSFPrefetchFile>> FFiles;
  TSFPrefetchBufferManagerBase* const FParent;
  std::atomic<std::int64_t> FCurrentSize{0};
  std::atomic<std::uint32_t> FInFlightWaitMs{10000};
  std::atomic<std::uint32_t> FQueuedWaitMs{2000};
  std::shared_ptr<ISFOverlappedReader> FReader;
  std::shared_ptr<TSFPrefetchMemoryPool> FMemoryPool = std::make_shared<TSFPrefetchMemoryPool>();
  std::unique_ptr<TSFPrefetchWorkerThread> FWorkerThread;
};
