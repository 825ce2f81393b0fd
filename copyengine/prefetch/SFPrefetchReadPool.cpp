#include "copyengine/prefetch/SFPrefetchReadPool.h"

#include "foundation/rtl/Trace.h"

#include <thread>

TSFPreadPool::TSFPreadPool(int AMaxThreads)
    : FState(std::make_shared<TState>()), FMaxThreads(AMaxThreads < 1 ? 1 : AMaxThreads) {}

TSFPreadPool::~TSFPreadPool() {
  Shutdown();
}

bool TSFPreadPool::ReadAsync(TSFOverlappedRead ARead) {
  std::unique_lock lock(FState->Lock);
  if (FState->Closed) return false;
  FState->Queue.push_back(std::move(ARead));
  if (FState->Idle < static_cast<int>(FState->Queue.size()) && FState->Threads < FMaxThreads) {
    // Threads are detached: one may sit in a stuck read long after the pool is gone,
    // and the state it shares keeps everything it touches alive.
    std::thread(&TSFPreadPool::Run, FState).detach();
    ++FState->Threads;
  }
  lock.unlock();
  FState->Work.notify_one();
  return true;
}

void TSFPreadPool::Shutdown() {
  std::deque<TSFOverlappedRead> dropped;
  {
    std::lock_guard lock(FState->Lock);
    FState->Closed = true;
    dropped.swap(FState->Queue);
  }
  FState->Work.notify_all();
  // `dropped` releases the files and buffers of reads that never started, here.
}

int TSFPreadPool::ThreadCount() const {
  std::lock_guard lock(FState->Lock);
  return FState->Threads;
}

void TSFPreadPool::Run(std::shared_ptr<TState> AState) {
  std::unique_lock lock(AState->Lock);
  for (;;) {
    ++AState->Idle;
    AState->Work.wait(lock, [&] { return AState->Closed || !AState->Queue.empty(); });
    --AState->Idle;
    if (AState->Closed) break;
    TSFOverlappedRead read = std::move(AState->Queue.front());
    AState->Queue.pop_front();
    lock.unlock();
    try {
      const TReadResult result = read.File->Read(read.Offset, read.Buffer, read.Length);
      read.OnComplete(result.Bytes, result.Errno);
    } catch (const std::exception& e) {
      TraceException(e);
    } catch (...) {
      TraceLine(QStringLiteral("TSFPreadPool.Run: unknown exception"));
    }
    read = TSFOverlappedRead();  // drop the file and buffer before waiting again
    lock.lock();
  }
  --AState->Threads;
}
