#include "copyengine/prefetch/SFPrefetchManager.h"

#include "copyengine/prefetch/SFPrefetchNetworkStrategy.h"
#include "copyengine/prefetch/SFPrefetchSingleDiskStrategy.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr std::int64_t kWaitRefreshMs = 250;

void Trace(const char* AText) {
  TraceLine(QLatin1String(AText));
}

std::optional<dev_t> DeviceOf(const QString& APath) {
  struct stat st {};
  if (::stat(PathCodec::Encode(APath).constData(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// Leaves the read side for a while and takes it back, whatever happens meanwhile.
class TReadPause {
 public:
  explicit TReadPause(TNamedMREWSync& ALock) : FLock(ALock) { FLock.EndRead(); }
  ~TReadPause() { FLock.BeginRead(); }
  TReadPause(const TReadPause&) = delete;
  TReadPause& operator=(const TReadPause&) = delete;

 private:
  TNamedMREWSync& FLock;
};

}  // namespace

bool SFIsSingleDiskPair(const QString& ASource, const QString& ATarget) {
  const auto sourceDevice = DeviceOf(ASource);
  if (!sourceDevice) return false;
  // The target usually does not exist yet: its nearest existing folder tells the disk.
  QString target = NormalizeAbsolutePath(ATarget);
  std::optional<dev_t> targetDevice;
  for (;;) {
    targetDevice = DeviceOf(target);
    if (targetDevice || target == QLatin1String("/") || target.isEmpty()) break;
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    target = slash <= 0 ? QStringLiteral("/") : target.left(slash);
  }
  if (!targetDevice || *targetDevice != *sourceDevice) return false;
  try {
    const auto mount = TVolumeInfo().FindMountForPath(ASource);
    return !mount || !IsNetworkFileSystem(mount->FsType, mount->Source);
  } catch (const std::exception& e) {
    TraceException(e);
    return false;
  }
}

std::shared_ptr<TSFPrefetchManager> TSFPrefetchManager::Create(TSFPrefetchManagerOptions AOptions) {
  return std::shared_ptr<TSFPrefetchManager>(
      new TSFPrefetchManager(std::move(AOptions)), [](TSFPrefetchManager* AManager) {
        if (!AManager->FBuffer || !AManager->FBuffer->WorkerThread().IsCurrentThread()) {
          delete AManager;
          return;
        }
        // A background task is waited for at shutdown; without a task manager (which
        // belongs to the main thread's start-up) a plain thread does the work.
        const TNotifyEvent freeManager = [AManager](void*) { delete AManager; };
        if (GetOrCreateRunningTasksManager(false))
          TRunBackgroundTask::Create(freeManager, nullptr);
        else
          std::thread(freeManager, nullptr).detach();
      });
}

TSFPrefetchManager::TSFPrefetchManager(TSFPrefetchManagerOptions AOptions) : FOptions(std::move(AOptions)) {
  Trace("TSFPrefetchManager.Create");
  if (!FOptions.MemoryReader) FOptions.MemoryReader = [] { return SFReadMemoryStatus(); };
  if (!FOptions.IsSingleDisk) FOptions.IsSingleDisk = SFIsSingleDiskPair;
  FBuffer = std::make_unique<TSFPrefetchBuffer>(this, FOptions.Reader);
}

TSFPrefetchManager::~TSFPrefetchManager() {
  Trace("TSFPrefetchManager.Destroy");
  try {
    {
      TReadGuard<TNamedMREWSync> guard(FLock);
      FStopped.store(1);
      if (FStrategy) FStrategy->Stop();
      if (FBuffer) FBuffer->CloseAll();
    }
    FLock.NonBlockingBeginWrite();
    FPhysicalMemory.store(0);
    auto buffer = std::move(FBuffer);
    auto strategy = std::move(FStrategy);
    FLock.EndWrite();
    // Freed outside the lock: the worker thread ends here, and a completion callback
    // it still runs may call this manager, which now finds no buffer.
    buffer.reset();
    strategy.reset();
  } catch (const std::exception& e) {
    TraceException(e);
  }
  Trace("TSFPrefetchManager.Destroy normal exit");
}

void TSFPrefetchManager::RefreshMemory() {
  std::optional<TSFMemoryStatus> status;
  try {
    status = FOptions.MemoryReader();
  } catch (const std::exception& e) {
    TraceException(e);
  }
  FCurrentFreeMemory.store(status ? status->Available : 0);
  FPhysicalMemory.store(status ? status->Total : 0);
}

void TSFPrefetchManager::Stop() {
  Trace("TSFPrefetchManager.Stop");
  TReadGuard<TNamedMREWSync> guard(FLock);
  FStopped.store(1);
  if (FStrategy) FStrategy->Stop();
  if (FBuffer) {
    FBuffer->NotifyAllFiles();
    FBuffer->CloseAll();
  }
}

void TSFPrefetchManager::PrefetchFileBegin(const QString& ASource, const QString& ATarget, int AChunkSize,
                                           TSFOnFilePrefetchComplete AOnPrefetchComplete) {
  TraceLine(QStringLiteral("TSFPrefetchManager.PrefetchFileBegin: %1").arg(ASource));
  TReadGuard<TNamedMREWSync> guard(FLock);
  // A stopped manager stays stopped: a late chain callback must not start new reads.
  if (!FBuffer || GetStopped() || AChunkSize <= 0) return;
  if (FBuffer->FindFileByName(ASource)) return;
  if (!FStrategy) {
    int budget = 0;
    {
      TWriteGuard<TNamedMREWSync> write(FLock);
      if (!FStrategy) {
        std::unique_ptr<TSFPrefetchCustomStrategy> strategy;
        if (FOptions.IsSingleDisk(ASource, ATarget))
          strategy = std::make_unique<TSFPrefetchSingleDiskStrategy>(FOptions.Clock);
        else
          strategy = std::make_unique<TSFPrefetchNetworkStrategy>(FOptions.Clock);
        RefreshMemory();
        // Without a budget nothing could ever be read ahead; try again with the next file.
        Assert(FPhysicalMemory.load() > 0, QStringLiteral("TSFPrefetchManager: physical memory unknown"));
        budget = strategy->RecommendMaxBufferSize(FPhysicalMemory.load(), FCurrentFreeMemory.load());
        TraceLine(QStringLiteral("TSFPrefetchManager.PrefetchFileBegin: %1 strategy, budget %2")
                      .arg(QLatin1String(dynamic_cast<TSFPrefetchSingleDiskStrategy*>(strategy.get())
                                             ? "single disk"
                                             : "network"))
                      .arg(budget));
        FBuffer->SetRecommendedMaxBufferSize(budget);
        FStrategy = std::move(strategy);
      }
    }
  }
  auto file = TSFPrefetchFile::Create(ASource, ChunkSizeFor(AChunkSize), std::move(AOnPrefetchComplete));
  if (!file->OpenFileForAsyncRead()) return;
  if (!FBuffer->AddFile(file)) return;  // another thread began it meanwhile
  file->StartRead(0);
}

int TSFPrefetchManager::ChunkSizeFor(int AChunkSize) {
  const int least = FOptions.MinChunkSize.value_or(kSFPrefetchMinChunkSize);
  if (AChunkSize >= least) return AChunkSize;
  // A few reads must fit the budget, or one disk would never alternate in bursts.
  const int budgetShare = FBuffer->MaxBufferSize() / 8;
  return std::max(AChunkSize, std::min(least, budgetShare));
}

void TSFPrefetchManager::PrefetchFileCancel(const QString& ASource) {
  // Once per file copied: joined, not formatted.
  TraceLine(QStringLiteral("TSFPrefetchManager.PrefetchFileCancel: ") + ASource);
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (!FBuffer) return;
  // Most files have left the buffer by now: one look answers for them.
  auto first = FBuffer->FindFileByName(ASource);
  if (!first) return;
  first->CloseFileInitiate();
  first.reset();
  // Looked up again each round: a file may leave the buffer on its own meanwhile.
  while (auto file = FBuffer->FindFileByName(ASource))
    if (file->IsFileCanBeFreed(10000)) file->CloseAndFree();
}

bool TSFPrefetchManager::ReadBlockOfThePrefetchedFile(const QString& ASource, std::int64_t APosition,
                                                      int ABlockSize, void* ABufferToSaveTo,
                                                      std::uint32_t& ARetrivedBlockSize,
                                                      const std::function<bool()>& AAborted) {
  ARetrivedBlockSize = 0;
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (!FBuffer || !FStrategy || ABlockSize <= 0 || !ABufferToSaveTo) return false;
  auto file = FBuffer->FindFileByName(ASource);
  if (!file) return false;
  auto* out = static_cast<std::uint8_t*>(ABufferToSaveTo);
  const std::int64_t copied =
      TakeHeld(file, APosition, ABlockSize, AAborted, false,
               [&](const TSFPrefetchBlock& ABlock, std::int64_t AOffset, std::int64_t ACount) {
                 std::memcpy(out + (ABlock.Position() + AOffset - APosition), ABlock.Buffer() + AOffset,
                             static_cast<std::size_t>(ACount));
               });
  ARetrivedBlockSize = static_cast<std::uint32_t>(copied);
  return copied > 0;
}

bool TSFPrefetchManager::ReleaseHeldBlock(const QString& ASource, std::int64_t APosition, int ABlockSize,
                                          const std::function<bool()>& AAborted) {
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (!FBuffer || !FStrategy || ABlockSize <= 0) return false;
  auto file = FBuffer->FindFileByName(ASource);
  if (!file) return false;
  return TakeHeld(file, APosition, ABlockSize, AAborted, true, {}) == ABlockSize;
}

std::int64_t TSFPrefetchManager::TakeHeld(
    const std::shared_ptr<TSFPrefetchFile>& AFile, std::int64_t APosition, int ABlockSize,
    const std::function<bool()>& AAborted, bool AAllOrNothing,
    const std::function<void(const TSFPrefetchBlock&, std::int64_t, std::int64_t)>& AUse) {
  // A cancel of the file ends the waits as well as the caller's own abort does.
  const std::function<bool()> giveUp = [&] { return AFile->IsClosing() || (AAborted && AAborted()); };
  // Chunks are held by these references, so a concurrent Stop cannot free one under a copy.
  struct TPiece {
    std::shared_ptr<TSFPrefetchBlock> Block;
    std::int64_t Offset, Count;
  };
  std::vector<TPiece> pieces;
  std::int64_t covered = 0;
  const auto release = [&] {
    for (const TPiece& piece : pieces) {
      if (AUse) AUse(*piece.Block, piece.Offset, piece.Count);
      AFile->DisposeBlock(piece.Block->Position() + piece.Offset, static_cast<int>(piece.Count));
    }
    pieces.clear();
  };
  while (covered < ABlockSize) {
    if (!FStrategy->NeedReadNextBlock(*FBuffer, giveUp)) break;
    auto block = AFile->FindBlockByPosition(APosition + covered, giveUp);
    if (!block) break;
    const std::int64_t offset = APosition + covered - block->Position();
    Assert(offset >= 0, QStringLiteral("TSFPrefetchManager: chunk after the position"));
    const std::int64_t n = std::min<std::int64_t>(block->Size() - offset, ABlockSize - covered);
    Assert(n > 0, QStringLiteral("TSFPrefetchManager: empty piece of a chunk"));
    pieces.push_back({std::move(block), offset, n});
    covered += n;
    // Taken piece by piece: the chunk then leaves the budget as soon as it is used.
    if (!AAllOrNothing) release();
  }
  release();
  if (covered < ABlockSize && !AFile->IsComplete()) {
    // The caller reads this block from the source itself. Data read ahead for it
    // later would be left behind and, on one disk, keep the buffer from ever
    // draining; the rest of the file is read without read-ahead.
    TraceLine(QStringLiteral("TSFPrefetchManager: read-ahead of %1 given up at %2")
                  .arg(AFile->FileName())
                  .arg(APosition + covered));
    AFile->CloseAndFree();
  }
  return covered;
}

void TSFPrefetchManager::NoFilesMore() {
  Trace("TSFPrefetchManager.NoFilesMore");
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (FStrategy) FStrategy->SetNoFilesMore(true);
}

void TSFPrefetchManager::HaveFilesMore() {
  Trace("TSFPrefetchManager.HaveFilesMore");
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (FStrategy) FStrategy->SetNoFilesMore(false);
}

std::int64_t TSFPrefetchManager::GetMemoryUsage() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (!FBuffer || FPhysicalMemory.load() == 0) return 0;
  return FBuffer->GetCurrentBufferSize();
}

std::int64_t TSFPrefetchManager::GetMemoryUsagePercent() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  const std::int64_t physical = FPhysicalMemory.load();
  if (!FBuffer || physical == 0) return 0;
  return FBuffer->GetCurrentBufferSize() * 100 / physical;
}

int TSFPrefetchManager::GetFileCount() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  return FBuffer ? FBuffer->GetFileCount() : 0;
}

bool TSFPrefetchManager::GetPaused() {
  return FPausedFlag.load();
}

void TSFPrefetchManager::SetPaused(bool AValue) {
  TraceLine(QStringLiteral("TSFPrefetchManager.SetPaused: %1").arg(AValue));
  FPausedFlag.store(AValue);
  if (AValue)
    FPaused.SetEvent();
  else
    FPaused.ResetEvent();
  // Readers waiting for a chunk that pause now holds back must learn of it.
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (FBuffer) FBuffer->NotifyAllFiles();
}

TSFPrefetchCustomStrategy* TSFPrefetchManager::Strategy() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  return FStrategy.get();
}

int TSFPrefetchManager::MaxBufferSize() {
  TReadGuard<TNamedMREWSync> guard(FLock);
  return FBuffer ? FBuffer->MaxBufferSize() : 0;
}

bool TSFPrefetchManager::WaitForAllowLoadNextFileBlock(TSFPrefetchFile& AFile) {
  Trace("TSFPrefetchManager.WaitForAllowLoadNextFileBlock");
  TReadGuard<TNamedMREWSync> guard(FLock);
  if (!FBuffer) return false;  // the manager is going
  Assert(FStrategy != nullptr, QStringLiteral("TSFPrefetchManager: no strategy"));
  // A cancelled file waits no longer: its end lets the chain go on.
  while (!GetStopped() && !FStrategy->IsStopped() && !AFile.IsClosing()) {
    // The figures only feed the display: reading them for every chunk cost more
    // than the read itself with small chunks.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = FLastWaitRefresh.load();
    if (now - last >= kWaitRefreshMs && FLastWaitRefresh.compare_exchange_strong(last, now)) {
      TReadPause pause(FLock);
      RefreshMemory();
    }
    if (!GetPaused() && FBuffer && FStrategy->NeedPrefetchNextBlock(*FBuffer)) return true;
    TSFPrefetchWorkerThread::AlertableSleep(100);
  }
  return false;
}
