/*
 * Reads source files ahead into memory, chunk by chunk, so that a copy worker finds its bytes
 * already there. StartRead queues a request; the buffer's one worker thread issues it as an
 * asynchronous read, whose completion is posted back to that thread, stores the chunk and queues
 * the next request until the file ends. Readers wait in FindBlockByPosition and give bytes back
 * with DisposeBlock. The copy-record lock guards files, chunks and the size count and is taken
 * before the worker's queue lock. A file must be added to the buffer before it is read.
 */
#include "copyengine/prefetch/SFPrefetchBuffer.h"

#include "copyengine/records/CopyRecord.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Set by Execute for its own thread, null on others. A wait on the worker thread must keep running
// posted completions, since no other thread runs them meanwhile; the waits below choose their way
// by this pointer.
thread_local TSFPrefetchWorkerThread* tAlertableOwner = nullptr;

// Setting the lowest bit keeps the key from being 0: a hash of 0 becomes 1, a hash of 6 becomes 7.
std::uint64_t ThisThreadKey() {
  return static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) | 1u;
}

void Trace(const char* AText) {
  TraceLine(QLatin1String(AText));
}

// Runs a user callback where nothing may escape.
void RunGuarded(const std::function<void()>& AWork, const char* AWhere) {
  try {
    AWork();
  } catch (const std::exception& e) {
    TraceException(e);
  } catch (...) {
    TraceLine(QStringLiteral("%1: unknown exception").arg(QLatin1String(AWhere)));
  }
}

}  // namespace

// ---- TSFPrefetchBlock

TSFPrefetchBlock::TSFPrefetchBlock(std::int64_t APosition, std::uint32_t ASize)
    : FBuffer(FixedMemoryManager().Allocate(ASize, true)), FSize(ASize), FPosition(APosition) {}

TSFPrefetchBlock::TSFPrefetchBlock(std::int64_t APosition, std::shared_ptr<TFixedMemoryBlock> AMemory)
    : FBuffer(std::move(AMemory)), FSize(FBuffer->Size()), FPosition(APosition) {}

// A part shares the memory of its chunk and copies nothing: the part at offset 30 of a chunk at
// position 1000 starts 30 bytes into the same memory and stands for file position 1030. The memory
// is let go when its last holder drops it.
TSFPrefetchBlock::TSFPrefetchBlock(const TSFPrefetchBlock& AFrom, std::uint32_t AOffset, std::uint32_t ASize)
    : FBuffer(AFrom.FBuffer),
      FOffset(AFrom.FOffset + AOffset),
      FSize(ASize),
      FPosition(AFrom.FPosition + AOffset) {}

std::uint8_t* TSFPrefetchBlock::Buffer() const {
  return FBuffer ? FBuffer->Address() + FOffset : nullptr;
}

void TSFPrefetchBlock::Realloc(std::uint32_t ASize, bool AFixed) {
  // Resizing swaps the bytes for new ones, so a part sharing the memory would find its address
  // changed and its range cut. Hence only a sole owner starting at offset 0 may do it, and only to
  // shrink.
  Assert(FOffset == 0 && FBuffer.use_count() == 1, QStringLiteral("Shared prefetch block resized"));
  FBuffer->Realloc(ASize, AFixed);
  FSize = ASize;
}

// ---- TSFPrefetchMemoryPool

std::shared_ptr<TFixedMemoryBlock> TSFPrefetchMemoryPool::Allocate(std::uint32_t ASize, bool AReusable) {
  // Memory not marked reusable bypasses the pool both ways: it comes from the heap and is freed
  // there when dropped.
  if (!AReusable) return FixedMemoryManager().Allocate(ASize, true);
  std::unique_ptr<TFixedMemoryBlock> block;
  {
    std::lock_guard lock(FLock);
    // The size must match exactly; a larger kept block is not cut down for a smaller request.
    auto it = std::find_if(FKept.begin(), FKept.end(), [&](const auto& b) { return b->Size() == ASize; });
    if (it != FKept.end()) {
      block = std::move(*it);
      *it = std::move(FKept.back());
      // The last block has filled the gap, so nothing behind it had to shift.
      FKept.pop_back();
      FKeptBytes -= ASize;
    }
  }
  // Allocated with the lock released, so a slow allocation holds up nobody who fetches or returns
  // memory.
  if (!block) block = FixedMemoryManager().Allocate(ASize, true);
  // The pool is held weakly: memory freed after the buffer is gone goes to the heap.
  return std::shared_ptr<TFixedMemoryBlock>(
      block.release(), [pool = weak_from_this()](TFixedMemoryBlock* ABlock) {
        if (const auto strong = pool.lock())
          strong->GiveBack(ABlock);
        else
          delete ABlock;
      });
}

void TSFPrefetchMemoryPool::GiveBack(TFixedMemoryBlock* ABlock) {
  // Declared before the lock guard and so destroyed after it: a block that is not kept is freed
  // with the lock already released.
  std::unique_ptr<TFixedMemoryBlock> block(ABlock);
  std::lock_guard lock(FLock);
  // With a capacity of 100 and 80 bytes kept, a block of 30 is refused and one of 20 is kept.
  if (FKeptBytes + block->Size() > FCapacity) return;
  FKeptBytes += block->Size();
  FKept.push_back(std::move(block));
}

void TSFPrefetchMemoryPool::SetCapacity(std::int64_t ABytes) {
  // As in GiveBack, declared before the guard so that the blocks are freed after the lock is
  // released.
  std::vector<std::unique_ptr<TFixedMemoryBlock>> dropped;
  std::lock_guard lock(FLock);
  FCapacity = std::max<std::int64_t>(ABytes, 0);
  while (FKeptBytes > FCapacity) {
    FKeptBytes -= FKept.back()->Size();
    dropped.push_back(std::move(FKept.back()));
    FKept.pop_back();
  }
}

std::int64_t TSFPrefetchMemoryPool::KeptBytes() {
  std::lock_guard lock(FLock);
  return FKeptBytes;
}

// ---- TSFPrefetchFile

std::shared_ptr<TSFPrefetchFile> TSFPrefetchFile::Create(const QString& ASource, int AChunkSize,
                                                         TSFOnFilePrefetchComplete AOnPrefetchComplete) {
  return std::shared_ptr<TSFPrefetchFile>(
      new TSFPrefetchFile(ASource, AChunkSize, std::move(AOnPrefetchComplete)));
}

TSFPrefetchFile::TSFPrefetchFile(const QString& ASource, int AChunkSize,
                                 TSFOnFilePrefetchComplete AOnPrefetchComplete)
    : FFileName(ASource), FChunkSize(AChunkSize), FOnPrefetchComplete(std::move(AOnPrefetchComplete)) {}

TSFPrefetchFile::~TSFPrefetchFile() {
  // A file dies only when no read of it is in flight (the read holds it), so the
  // descriptor is never closed under a read. Its chunks were given back when it left
  // the buffer.
}

bool TSFPrefetchFile::OpenFileForAsyncRead() {
  TraceLine(QStringLiteral("TSFPrefetchFile.OpenFileForAsyncRead: %1").arg(FFileName));
  // The source goes into FSource only once its size is known, so a failure at either step leaves
  // FSource empty.
  try {
    auto source = std::make_shared<SourceFile>(FFileName);
    FFileSize = source->Size();
    FSource = std::move(source);
    FOpened = true;
  } catch (const std::exception& e) {
    TraceException(e);
    FSource.reset();
  }
  return IsHandleValid();
}

void TSFPrefetchFile::StartRead(std::int64_t APosition) {
  TraceLine(QStringLiteral("TSFPrefetchFile.StartRead: %1").arg(APosition));
  bool queued = false;
  bool atEnd = false;
  {
    // AddReadEvent takes the queue lock inside this one. The ending below waits until this guard
    // is gone, because NotifyBlockIsRead takes the same lock for writing.
    TReadGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    if (APosition < FFileSize)
      queued = FParent->WorkerThread().AddReadEvent(shared_from_this(), APosition);
    else
      atEnd = true;
  }
  // A request the worker no longer takes ends the file too: a reader must never wait
  // for a chunk nobody will read.
  if (atEnd || !queued) EndWithoutRead();
}

void TSFPrefetchFile::EndWithoutRead() {
  FReadStackSize.fetch_add(1);  // NotifyBlockIsRead accounts for one request
  NotifyBlockIsRead(true, 0);
}

void TSFPrefetchFile::StartReadInternal(std::int64_t APosition) {
  TraceLine(QStringLiteral("TSFPrefetchFile.StartReadInternal: %1").arg(APosition));
  auto self = shared_from_this();
  bool allowed = false;
  try {
    // Asked with no lock held. An exception leaves the answer at false and so counts as a refusal.
    allowed = FParent->Parent()->WaitForAllowLoadNextFileBlock(*this);
  } catch (const std::exception& e) {
    TraceException(e);
  }
  if (!allowed) {
    {
      // A refusal discards the file: with this flag set, NotifyBlockIsRead frees the chunks
      // already held and takes the file off the buffer's list. A file that merely ends keeps its
      // chunks for the reader.
      TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
      FStopAndUnRegisterSelf = true;
    }
    NotifyBlockIsRead(true, 0);
    return;
  }

  bool issued = false;
  try {
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    // The file may have been closed after the worker took this request off the queue, where
    // AbortFileTask no longer finds it. Then nothing is issued and the call at the end of this
    // method ends the file.
    if (!FStopAndUnRegisterSelf && !FClosing) {
      Assert(!FCurrentReadBlock, QStringLiteral("TSFPrefetchFile: a read is already in flight"));
      // No more than the file holds: a small file then costs no big block, and its
      // chunk needs no shrinking. A file that grew is read up to its size when opened.
      const std::int64_t left = std::max<std::int64_t>(FFileSize - APosition, 1);
      // With chunks of 4 bytes and a file of 10, the reads ask for 4, 4 and 2. The full-size ones
      // go through the pool, as a size that is asked for again; the 2 comes straight from the
      // heap. The floor of 1 above keeps the length from reaching 0.
      const auto size = static_cast<std::uint32_t>(std::min<std::int64_t>(FChunkSize, left));
      auto block = std::make_shared<TSFPrefetchBlock>(
          APosition, FParent->MemoryPool().Allocate(size, size == static_cast<std::uint32_t>(FChunkSize)));
      FCurrentReadBlock = block;
      // Counted before the read is issued, so memory under a read is part of the total. Where no
      // read comes about, the same amount has to come off again.
      FParent->ChangeSize(block->Size());
      TSFOverlappedRead read;
      read.File = FSource;
      read.Offset = APosition;
      read.Buffer = block->Buffer();
      read.Length = block->Size();
      // The read holds the memory and, through File, the source: the file may drop both while
      // bytes are still arriving in the buffer.
      read.KeepAlive = block;
      // May run on a thread of the reader, so it changes no file state and only posts. It holds
      // the port, not the worker, because the read can end after the worker is gone; Post then
      // answers false.
      read.OnComplete = [port = FParent->WorkerThread().Port(), self](std::size_t ABytes, int AErrno) {
        if (AErrno != 0)
          TraceLine(QStringLiteral("TSFPrefetchFile read error %1 after %2 bytes: %3")
                        .arg(AErrno)
                        .arg(ABytes)
                        .arg(self->FileName()));
        // Bytes read before an error are kept; the next read starts at the bad place.
        port->Post([self, ABytes] { self->NotifyBlockIsRead(false, static_cast<int>(ABytes)); });
      };
      issued = FParent->Reader().ReadAsync(std::move(read));
      if (!issued) {
        FParent->ChangeSize(-static_cast<std::int64_t>(block->Size()));
        FCurrentReadBlock.reset();
      }
    }
  } catch (const std::exception& e) {
    TraceException(e);
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    // An allocation that failed has stored and counted nothing. A block already stored when the
    // failure came is taken off the count here.
    if (FCurrentReadBlock) {
      FParent->ChangeSize(-static_cast<std::int64_t>(FCurrentReadBlock->Size()));
      FCurrentReadBlock.reset();
    }
    issued = false;
  }
  // A read that cannot be issued ends the file; its reader reads the source itself.
  if (!issued) NotifyBlockIsRead(true, 0);
}

// Accounts for one request, whatever became of it. Bytes add a chunk and ask for the next; 0
// bytes, a stop or a close ends the file. For a file of 10 with chunks of 4, the chunks at 0, 4
// and 8 arrive, then StartRead(10) finds the end and comes back here with 0.
void TSFPrefetchFile::NotifyBlockIsRead(bool ANoIO, int ABytes) {
  TraceLine(QStringLiteral("TSFPrefetchFile.NotifyBlockIsRead (%1): %2").arg(FFileName).arg(ABytes));
  // RemoveFileLocked drops the buffer's reference, possibly the last one; this one keeps the file
  // alive to the end of the call.
  auto self = shared_from_this();
  bool readNext = false;
  bool ended = false;
  std::int64_t next = 0;
  {
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    FReadStackSize.fetch_sub(1);
    if (ABytes > 0 && !FStopAndUnRegisterSelf && !FClosing && FCurrentReadBlock) {
      auto block = std::move(FCurrentReadBlock);
      const auto bytes = static_cast<std::uint32_t>(ABytes);
      // A short read keeps what came: of 4 bytes asked and 3 received, the count falls by 1, the
      // block shrinks to 3 and the next read starts 3 bytes on. This happens before the block
      // joins FBlocks, while no part shares its memory.
      if (block->Size() > bytes) {
        FParent->ChangeSize(static_cast<std::int64_t>(bytes) - block->Size());
        block->Realloc(bytes, true);
      }
      FCurrentReadPos = block->Position() + bytes;
      next = FCurrentReadPos;
      FBlocks.push_back(std::move(block));
      readNext = true;
    } else {
      FPrefetchComplete.store(true);
      // Nothing more is read: the descriptor goes now (a read still in flight holds
      // its own reference, so it is never closed under one).
      FSource.reset();
      // Still set when a read brought nothing or its file was stopped meanwhile; the block is not
      // wanted then and leaves the count.
      if (FCurrentReadBlock) {
        FParent->ChangeSize(-static_cast<std::int64_t>(FCurrentReadBlock->Size()));
        FCurrentReadBlock.reset();
      }
      if (FStopAndUnRegisterSelf) {
        FreeBlocksLocked();
        FParent->RemoveFileLocked(this);
      }
      ended = true;
    }
  }
  NotifyChanged();
  if (readNext) StartRead(next);
  if (ended && FOnPrefetchComplete) {
    // Posted, so it runs on the worker thread with no buffer lock held whoever ended
    // the file (a cancel holds the copy-record lock here).
    auto callback = [callback = FOnPrefetchComplete, name = FFileName] {
      RunGuarded([&] { callback(name); }, "TSFPrefetchFile.OnPrefetchComplete");
    };
    if (!FParent->WorkerThread().Port()->Post(std::move(callback)))
      TraceLine(QStringLiteral("TSFPrefetchFile.NotifyBlockIsRead: completion of %1 dropped").arg(FFileName));
  }
}

void TSFPrefetchFile::StartReadAborted() {
  Trace("TSFPrefetchFile.StartReadAborted");
  NotifyBlockIsRead(true, 0);
}

// Returns the chunk covering APosition, waiting for it if need be. Null means no chunk will be
// waited for any longer: the file is closing or has ended, the position lies past its end, the
// read-ahead is paused, the caller gave up or a time limit passed. The chunk is shared, so it
// stays readable even when the file drops it.
std::shared_ptr<TSFPrefetchBlock> TSFPrefetchFile::FindBlockByPosition(std::int64_t APosition,
                                                                       const std::function<bool()>& AGiveUp) {
  TraceLine(QStringLiteral("TSFPrefetchFile.FindBlockByPosition: %1").arg(APosition));
  auto* manager = FParent->Parent();
  TClock::time_point inFlightSince{};
  bool waitingInFlight = false;
  TClock::time_point queuedSince{};
  bool waitingQueued = false;
  for (;;) {
    // Taken before the state is looked at: a change landing after the look has then moved the
    // serial on, and WaitForChange returns at once instead of sleeping through it.
    const std::uint64_t seen = ChangeSerial();
    // Read before the list is searched. Read afterwards, a last chunk stored between the search
    // and the test would be missed and the file taken for ended without it.
    const bool completeNoted = FPrefetchComplete.load();
    bool inFlight = false;
    {
      TReadGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
      if (FClosing || manager->Stopped()) return nullptr;
      if (FOpened && APosition >= FFileSize) return nullptr;
      inFlight = FCurrentReadBlock && FCurrentReadBlock->Covers(APosition);
      if (!inFlight)
        for (const auto& block : FBlocks)
          if (block->Covers(APosition)) return block;
    }
    // The caller's own test runs with the lock released, so whatever it does cannot hold up the
    // copy records.
    if (AGiveUp && AGiveUp()) return nullptr;
    if (inFlight) {
      waitingQueued = false;
      // The read over APosition always lands, paused or not; a stuck one is left behind.
      const auto now = TClock::now();
      // The limit runs from when this call first saw the read in flight, not from the start of the
      // read. Changing from one kind of wait to the other starts that clock afresh.
      if (!waitingInFlight) {
        waitingInFlight = true;
        inFlightSince = now;
      } else if (now - inFlightSince >= std::chrono::milliseconds(FParent->InFlightWaitMs())) {
        TraceLine(QStringLiteral("TSFPrefetchFile.FindBlockByPosition: read in flight too slow at %1")
                      .arg(APosition));
        return nullptr;
      }
    } else {
      waitingInFlight = false;
      if (completeNoted && FReadStackSize.load() <= 0) return nullptr;
      // A paused read-ahead holds its next read back: waiting for it could last for ever.
      if (manager->GetPaused()) return nullptr;
      const auto now = TClock::now();
      if (!waitingQueued) {
        waitingQueued = true;
        queuedSince = now;
      } else if (now - queuedSince >= std::chrono::milliseconds(FParent->QueuedWaitMs())) {
        TraceLine(QStringLiteral("TSFPrefetchFile.FindBlockByPosition: no read issued at %1").arg(APosition));
        return nullptr;
      }
    }
    // The cap of 100 ms is for what no change of the file announces: AGiveUp and the two time
    // limits are tested again at about that pace.
    WaitForChange(seen, 100);
  }
}

// Gives back ASize bytes from APosition. Of a chunk at 1000 with 100 bytes, giving back 20 at 1030
// leaves a head of 30 at 1000 and a tail of 50 at 1050; the count goes up by 80 and down by 100.
// Only the first chunk covering APosition is touched: a range reaching past its end is cut there.
void TSFPrefetchFile::DisposeBlock(std::int64_t APosition, int ASize) {
  TraceLine(QStringLiteral("TSFPrefetchFile.DisposeBlock: %1 %2").arg(APosition).arg(ASize));
  {
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    auto it =
        std::find_if(FBlocks.begin(), FBlocks.end(), [&](const auto& b) { return b->Covers(APosition); });
    if (it == FBlocks.end()) return;
    // A reference of its own, because the list entry is overwritten below while the old chunk's
    // size is still needed.
    const std::shared_ptr<TSFPrefetchBlock> block = *it;
    const std::int64_t end = block->Position() + block->Size();
    const std::int64_t takenEnd = std::min<std::int64_t>(end, APosition + std::max(ASize, 0));
    // What is left of the chunk takes its place in the list: a reader going through
    // the file in order then finds its next bytes at the front instead of scanning
    // every chunk held.
    std::shared_ptr<TSFPrefetchBlock> head;
    std::shared_ptr<TSFPrefetchBlock> tail;
    if (block->Position() < APosition) {
      head = std::make_shared<TSFPrefetchBlock>(*block, 0,
                                                static_cast<std::uint32_t>(APosition - block->Position()));
      FParent->ChangeSize(head->Size());
    }
    if (takenEnd < end) {
      tail =
          std::make_shared<TSFPrefetchBlock>(*block, static_cast<std::uint32_t>(takenEnd - block->Position()),
                                             static_cast<std::uint32_t>(end - takenEnd));
      FParent->ChangeSize(tail->Size());
    }
    if (head && tail) {
      *it = std::move(head);
      FBlocks.insert(it + 1, std::move(tail));
    } else if (head || tail) {
      *it = head ? std::move(head) : std::move(tail);
    } else {
      FBlocks.erase(it);
    }
    FParent->ChangeSize(-static_cast<std::int64_t>(block->Size()));
  }
  NotifyChanged();
}

void TSFPrefetchFile::CloseFileInitiate() {
  TraceLine(QStringLiteral("TSFPrefetchFile.CloseFileInitiate: %1").arg(FFileName));
  auto self = shared_from_this();
  {
    // AbortFileTask ends a queued request on the spot, and NotifyBlockIsRead then takes this lock
    // again on the same thread, so the lock has to let its writer in a second time.
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    FClosing.store(true);
    FParent->WorkerThread().AbortFileTask(*this);
    // A read in flight cannot be cancelled: it ends the file when it returns.
    if (!FPrefetchComplete.load() && FReadStackSize.load() > 0) FStopAndUnRegisterSelf = true;
  }
  // Wakes readers in FindBlockByPosition, which see FClosing and return null.
  NotifyChanged();
}

bool TSFPrefetchFile::IsFileCanBeFreed(int AWaitTimeout) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(AWaitTimeout, 0));
  for (;;) {
    const std::uint64_t seen = ChangeSerial();
    {
      TReadGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
      // The stop flag is enough even with a read in flight: the read owns its memory and source,
      // and its completion takes the file off the list.
      if (FPrefetchComplete.load() || FReadStackSize.load() <= 0 || FStopAndUnRegisterSelf) return true;
    }
    const auto now = TClock::now();
    if (now >= deadline) return false;
    // Whole milliseconds are rounded down, hence the added 1: with 0.4 ms left this waits 1 ms
    // instead of spinning on 0.
    WaitForChange(seen,
                  static_cast<std::uint32_t>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
  }
}

void TSFPrefetchFile::CloseFileSynchroniously() {
  TraceLine(QStringLiteral("TSFPrefetchFile.CloseFileSynchroniously: %1").arg(FFileName));
  // This mostly leaves a state that passes the test below at once. A file caught between two reads
  // can still queue one more request; StartReadInternal then sees FClosing and ends it, and the
  // loop may have to wait for that.
  CloseFileInitiate();
  while (!IsFileCanBeFreed(10000)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSFPrefetchFile::CloseAndFree() {
  TraceLine(QStringLiteral("TSFPrefetchFile.CloseAndFree: %1").arg(FFileName));
  auto self = shared_from_this();
  CloseFileSynchroniously();
  {
    // If a returning read has already unregistered the file, the list is empty and
    // RemoveFileLocked finds no match, so a second round changes nothing. A block still under a
    // read stays counted until its completion is run.
    TWriteGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
    FreeBlocksLocked();
    FParent->RemoveFileLocked(this);
  }
  NotifyChanged();
}

// The caller holds the copy-record lock for writing. Chunks a reader still holds live on but no
// longer count.
void TSFPrefetchFile::FreeBlocksLocked() {
  for (const auto& block : FBlocks) FParent->ChangeSize(-static_cast<std::int64_t>(block->Size()));
  FBlocks.clear();
}

std::vector<std::pair<std::int64_t, std::uint32_t>> TSFPrefetchFile::BlockRanges() const {
  TReadGuard<TLoggingNamedMREWSync> guard(FParent->Lock());
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranges;
  for (const auto& block : FBlocks) ranges.emplace_back(block->Position(), block->Size());
  return ranges;
}

std::uint64_t TSFPrefetchFile::ChangeSerial() {
  std::lock_guard lock(FSignalLock);
  return FSerial;
}

void TSFPrefetchFile::NotifyChanged() {
  {
    // The serial moves under the lock its waiters test it under, so no step is lost between a
    // waiter's test and its sleep.
    std::lock_guard lock(FSignalLock);
    ++FSerial;
  }
  FSignal.notify_all();
}

void TSFPrefetchFile::WaitForChange(std::uint64_t ASeen, std::uint32_t AMs) {
  // On the worker thread a wait must still apply completions, or it waits for itself.
  if (tAlertableOwner) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(AMs);
    while (ChangeSerial() == ASeen && TClock::now() < deadline) TSFPrefetchWorkerThread::AlertableSleep(5);
    return;
  }
  std::unique_lock lock(FSignalLock);
  FSignal.wait_for(lock, std::chrono::milliseconds(AMs), [&] { return FSerial != ASeen; });
}

// ---- TSFPrefetchWorkerThread

bool TSFPrefetchWorkerThread::TPort::Post(std::function<void()> ACompletion) {
  {
    std::lock_guard lock(Lock);
    // On a closed port the completion is dropped without being run, along with whatever it keeps
    // alive.
    if (Closed) return false;
    Completions.push_back(std::move(ACompletion));
  }
  Wake.notify_all();
  return true;
}

TSFPrefetchWorkerThread::TSFPrefetchWorkerThread(TSFPrefetchBuffer* AParent) : FParent(AParent) {
  // Started in the body, when the fields the thread uses have been built.
  Start();
}

TSFPrefetchWorkerThread::~TSFPrefetchWorkerThread() {
  Trace("TSFPrefetchWorkerThread.Destroy");
  Shutdown();
}

// The signal cuts the worker's wait short, and leftover requests are ended only once the thread is
// gone. Ending them can post callbacks, so the port is closed last and those are dropped. The
// buffer calls this before the destructor does, so a second call has to find nothing left to do.
void TSFPrefetchWorkerThread::Shutdown() {
  Terminate();
  SetSignal();
  WaitFor();
  AbortTasks();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(FPort->Lock);
    FPort->Closed = true;
    dropped.swap(FPort->Completions);
  }
  // `dropped` releases the files of reads that ended after the worker stopped.
}

bool TSFPrefetchWorkerThread::IsCurrentThread() const {
  return FThreadKey.load() == ThisThreadKey();
}

void TSFPrefetchWorkerThread::SetSignal() {
  {
    std::lock_guard lock(FPort->Lock);
    FPort->Signal = true;
  }
  FPort->Wake.notify_all();
}

bool TSFPrefetchWorkerThread::AddReadEvent(const std::shared_ptr<TSFPrefetchFile>& AFile,
                                           std::int64_t APosition) {
  {
    TWriteGuard<TNamedMREWSync> guard(FLock);
    if (!FCanAddNewTasks) return false;
    auto item = std::make_unique<TSFPrefetchWorkerItem>();
    item->FFile = AFile;
    item->FPosition = APosition;
    FReadStack.push_back(std::move(item));
    // Raised before the queue lock is released, so the worker cannot serve the request and lower
    // the count first.
    AFile->FReadStackSize.fetch_add(1);
  }
  SetSignal();
  return true;
}

void TSFPrefetchWorkerThread::EndItems(std::vector<std::unique_ptr<TSFPrefetchWorkerItem>>& AItems) {
  for (auto& item : AItems) item->FFile->StartReadAborted();
  AItems.clear();
}

void TSFPrefetchWorkerThread::AbortFileTask(TSFPrefetchFile& AFile) {
  Trace("TSFPrefetchWorkerThread.AbortFileTask");
  std::vector<std::unique_ptr<TSFPrefetchWorkerItem>> aborted;
  {
    TWriteGuard<TNamedMREWSync> guard(FLock);
    std::deque<std::unique_ptr<TSFPrefetchWorkerItem>> kept;
    for (auto& item : FReadStack)
      (item->FFile.get() == &AFile ? aborted.emplace_back(std::move(item))
                                   : kept.emplace_back(std::move(item)));
    FReadStack.swap(kept);
  }
  // Ended after the queue lock is released: ending takes the copy-record lock, which
  // comes before the queue lock.
  EndItems(aborted);
}

void TSFPrefetchWorkerThread::AbortTasks() {
  Trace("TSFPrefetchWorkerThread.AbortTasks");
  std::vector<std::unique_ptr<TSFPrefetchWorkerItem>> aborted;
  {
    TWriteGuard<TNamedMREWSync> guard(FLock);
    // Changed under the lock that empties the queue, so no request slips in afterwards: StartRead
    // gets false and ends its file.
    FCanAddNewTasks = false;
    for (auto& item : FReadStack) aborted.push_back(std::move(item));
    FReadStack.clear();
  }
  EndItems(aborted);
}

int TSFPrefetchWorkerThread::GetReadQueueLength() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  return static_cast<int>(FReadStack.size());
}

// A completion runs with the port unlocked, since it may post again or take the copy-record lock.
// Those posted meanwhile are served in the same call, oldest first.
bool TSFPrefetchWorkerThread::RunCompletions() {
  bool ran = false;
  for (;;) {
    std::function<void()> completion;
    {
      std::lock_guard lock(FPort->Lock);
      if (FPort->Completions.empty()) return ran;
      completion = std::move(FPort->Completions.front());
      FPort->Completions.pop_front();
    }
    RunGuarded(completion, "TSFPrefetchWorkerThread.Completion");
    ran = true;
  }
}

// Waits for the signal and runs completions as they come. Taking the signal resets it, and several
// SetSignal calls before that count as one. When both are pending the completions go first; the
// signal stays set for the next round.
bool TSFPrefetchWorkerThread::WaitSignal(std::uint32_t AMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(AMs);
  for (;;) {
    RunCompletions();
    std::unique_lock lock(FPort->Lock);
    FPort->Wake.wait_until(lock, deadline, [&] { return FPort->Signal || !FPort->Completions.empty(); });
    if (!FPort->Completions.empty()) continue;
    const bool signalled = std::exchange(FPort->Signal, false);
    if (signalled || TClock::now() >= deadline) return signalled;
  }
}

void TSFPrefetchWorkerThread::WaitForCompletions(std::uint32_t AMs) {
  std::unique_lock lock(FPort->Lock);
  FPort->Wake.wait_for(lock, std::chrono::milliseconds(AMs), [&] { return !FPort->Completions.empty(); });
}

bool TSFPrefetchWorkerThread::AlertableWait(TEvent& AEvent, std::uint32_t AMs) {
  if (!tAlertableOwner) return AEvent.WaitFor(AMs) == TWaitResult::wrSignaled;
  // The event is tried without waiting, and the first success ends the wait, so an event that
  // resets when taken is not lost.
  return AlertableWaitFor([&] { return AEvent.WaitFor(0) == TWaitResult::wrSignaled; }, AMs);
}

bool TSFPrefetchWorkerThread::AlertableWaitFor(const std::function<bool()>& ADone, std::uint32_t AMs) {
  TSFPrefetchWorkerThread* owner = tAlertableOwner;
  const auto deadline = TClock::now() + std::chrono::milliseconds(AMs);
  if (!owner) {
    while (!ADone()) {
      // Tested after ADone, so a limit of 0 still asks once.
      if (TClock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  for (;;) {
    owner->RunCompletions();
    if (ADone()) return true;
    const auto now = TClock::now();
    if (now >= deadline) return false;
    // The event has no hook into this wait: look at it every few milliseconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // With 500 ms left this waits 10 ms, with 0.3 ms left 1 ms; a new completion ends it sooner.
    owner->WaitForCompletions(static_cast<std::uint32_t>(std::clamp<long long>(left, 1, 10)));
  }
}

bool TSFPrefetchWorkerThread::OnWorkerThread() {
  return tAlertableOwner != nullptr;
}

// On the worker thread the time is spent running completions, and a long one can stretch the sleep
// past AMs.
void TSFPrefetchWorkerThread::AlertableSleep(std::uint32_t AMs) {
  TSFPrefetchWorkerThread* owner = tAlertableOwner;
  if (!owner) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
    return;
  }
  const auto deadline = TClock::now() + std::chrono::milliseconds(AMs);
  for (;;) {
    owner->RunCompletions();
    const auto now = TClock::now();
    if (now >= deadline) return;
    owner->WaitForCompletions(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
  }
}

void TSFPrefetchWorkerThread::Execute() {
  Trace("TSFPrefetchWorkerThread.Execute");
  FThreadKey.store(ThisThreadKey());
  tAlertableOwner = this;
  while (!Terminated()) {
    // The answer is not needed: after a timeout the queue is looked at all the same.
    WaitSignal(10000);
    std::unique_ptr<TSFPrefetchWorkerItem> item;
    bool more = false;
    {
      TWriteGuard<TNamedMREWSync> guard(FLock);
      // Requests still queued here are left to AbortTasks in Shutdown, which ends their files.
      if (Terminated()) break;
      if (!FReadStack.empty()) {
        item = std::move(FReadStack.front());
        FReadStack.pop_front();
      }
      more = !FReadStack.empty();
    }
    // Requests that came in while one was served must not wait for the next wake-up.
    if (more) SetSignal();
    if (item)
      RunGuarded([&] { item->FFile->StartReadInternal(item->FPosition); }, "TSFPrefetchWorkerThread.Execute");
  }
  // Runs what was posted up to now while this thread still counts as the worker; what comes later
  // is dropped by Shutdown.
  RunCompletions();
  tAlertableOwner = nullptr;
  Trace("TSFPrefetchWorkerThread.Execute normal exit");
}

// ---- TSFPrefetchBuffer

TSFPrefetchBuffer::TSFPrefetchBuffer(TSFPrefetchBufferManagerBase* AParent,
                                     std::shared_ptr<ISFOverlappedReader> AReader)
    : FParent(AParent), FReader(AReader ? std::move(AReader) : std::make_shared<TSFPreadPool>()) {
  FWorkerThread = std::make_unique<TSFPrefetchWorkerThread>(this);
}

TSFPrefetchBuffer::~TSFPrefetchBuffer() {
  Trace("TSFPrefetchBuffer.Destroy");
  // The files go first, while the worker still runs and takes their completions. Each step is
  // guarded so that a failing one does not keep the next from running.
  RunGuarded([this] { CloseAll(); }, "TSFPrefetchBuffer.Destroy");
  RunGuarded([this] { RemoveFinished(); }, "TSFPrefetchBuffer.Destroy");
  // Stopped while it is still reachable: ending the last files posts to it.
  FWorkerThread->Shutdown();
  FWorkerThread.reset();
  // Reads still in flight end on the pool's threads and find nobody to tell.
  FReader->Shutdown();
}

TLoggingNamedMREWSync& TSFPrefetchBuffer::Lock() const {
  return SFCopyInfoLock();
}

bool TSFPrefetchBuffer::AddFile(const std::shared_ptr<TSFPrefetchFile>& AFileBuffer) {
  TraceLine(QStringLiteral("TSFPrefetchBuffer.AddFile: %1").arg(AFileBuffer->FileName()));
  TWriteGuard<TLoggingNamedMREWSync> guard(Lock());
  // A name is held once: a second file of that name is refused and gets no parent from this call.
  // The parent has to be set before StartRead, which begins with the parent's lock.
  if (FFiles.contains(AFileBuffer->FileName())) return false;
  AFileBuffer->FParent = this;
  FFiles.insert(AFileBuffer->FileName(), AFileBuffer);
  return true;
}

std::shared_ptr<TSFPrefetchFile> TSFPrefetchBuffer::FindFileByName(const QString& AFileName) {
  TReadGuard<TLoggingNamedMREWSync> guard(Lock());
  // An empty pointer when the name is not held.
  return FFiles.value(AFileName);
}

int TSFPrefetchBuffer::GetFileCount() {
  TReadGuard<TLoggingNamedMREWSync> guard(Lock());
  return static_cast<int>(FFiles.size());
}

void TSFPrefetchBuffer::SetRecommendedMaxBufferSize(int ASize) {
  {
    TWriteGuard<TLoggingNamedMREWSync> guard(Lock());
    FMaxBufferSize = ASize;
  }
  // A chunk is only kept while no chunk of its size is wanted, so chunks held and kept
  // together stay within the budget; one disk's bursts then refill from the memory
  // the last burst left.
  FMemoryPool->SetCapacity(ASize);
}

int TSFPrefetchBuffer::MaxBufferSize() {
  TReadGuard<TLoggingNamedMREWSync> guard(Lock());
  return FMaxBufferSize;
}

std::vector<std::shared_ptr<TSFPrefetchFile>> TSFPrefetchBuffer::Files() {
  TReadGuard<TLoggingNamedMREWSync> guard(Lock());
  // A copy of the list, so that callers can close files, which removes them from FFiles, without
  // holding the lock or losing their place.
  return {FFiles.cbegin(), FFiles.cend()};
}

void TSFPrefetchBuffer::CloseAll() {
  Trace("TSFPrefetchBuffer.CloseAll");
  // This also closes the queue: a read landing from now on cannot ask for its next chunk, and
  // StartRead ends its file instead.
  FWorkerThread->AbortTasks();
  auto files = Files();
  for (auto it = files.rbegin(); it != files.rend(); ++it) (*it)->CloseFileInitiate();
  // Closing never waits for a read in flight: the read owns what it uses. Files
  // added meanwhile are closed by the next round.
  for (files = Files(); !files.empty(); files = Files())
    for (auto it = files.rbegin(); it != files.rend(); ++it) (*it)->CloseAndFree();
}

void TSFPrefetchBuffer::RemoveFinished() {
  TWriteGuard<TLoggingNamedMREWSync> guard(Lock());
  for (auto it = FFiles.begin(); it != FFiles.end();) {
    // A complete file leaves together with the chunks nobody has taken yet.
    if ((*it)->IsComplete()) {
      TraceLine(QStringLiteral("TSFPrefetchBuffer.RemoveFinished. Exclude: %1").arg((*it)->FileName()));
      (*it)->FreeBlocksLocked();
      it = FFiles.erase(it);
    } else {
      ++it;
    }
  }
}

// Makes waiting readers look again at what lies outside their file, such as the manager being
// paused or stopped.
void TSFPrefetchBuffer::NotifyAllFiles() {
  for (const auto& file : Files()) file->NotifyChanged();
}

void TSFPrefetchBuffer::RemoveFileLocked(const TSFPrefetchFile* AFile) {
  const auto it = FFiles.constFind(AFile->FileName());
  // The name alone is not enough. A closed file may be off the list and a new one of the same name
  // on it when the old file's last read returns and comes here; the new one must stay.
  if (it != FFiles.cend() && it->get() == AFile) FFiles.erase(it);
}
