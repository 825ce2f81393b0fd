#pragma once
// Reads issued without waiting for them. A small pool of threads runs each read with
// pread and reports its end through a completion handler; the handler runs on a pool
// thread, so callers only post the result to the thread that owns the data.
//
// A pread cannot be cancelled: a read stuck on bad media keeps its thread until the
// medium answers. Everything a read touches (the open file, the buffer) is held by
// the request, so nothing it uses is closed or freed under it, and shutting the pool
// down never waits for such a read.

#include "copyengine/platform/SourceFile.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The result of one read: the bytes delivered and the errno that ended it (0: none).
using TSFReadCompletion = std::function<void(std::size_t ABytes, int AErrno)>;

struct TSFOverlappedRead {
  std::shared_ptr<SourceFile> File;
  std::int64_t Offset = 0;
  void* Buffer = nullptr;
  std::size_t Length = 0;
  std::shared_ptr<void> KeepAlive;  // owns Buffer until the read has ended
  TSFReadCompletion OnComplete;     // called exactly once for an accepted read
};

class ISFOverlappedReader {
 public:
  virtual ~ISFOverlappedReader() = default;
  // Accepts the read and returns at once; false when the reader is shut down (the
  // completion is then never called).
  virtual bool ReadAsync(TSFOverlappedRead ARead) = 0;
  // Refuses further reads; drops queued ones without calling them and leaves reads in
  // progress to end on their own threads.
  virtual void Shutdown() = 0;
};

class TSFPreadPool : public ISFOverlappedReader {
 public:
  static constexpr int kDefaultMaxThreads = 4;

  explicit TSFPreadPool(int AMaxThreads = kDefaultMaxThreads);
  ~TSFPreadPool() override;
  TSFPreadPool(const TSFPreadPool&) = delete;
  TSFPreadPool& operator=(const TSFPreadPool&) = delete;

  bool ReadAsync(TSFOverlappedRead ARead) override;
  void Shutdown() override;

  // Threads started so far (they grow with reads in progress, up to the maximum).
  int ThreadCount() const;

 private:
  // Shared with the threads, so a thread still inside a stuck read outlives the pool.
  struct TState {
    std::mutex Lock;
    std::condition_variable Work;
    std::deque<TSFOverlappedRead> Queue;
    int Threads = 0;
    int Idle = 0;
    bool Closed = false;
  };
  static void Run(std::shared_ptr<TState> AState);

  std::shared_ptr<TState> FState;
  const int FMaxThreads;
};
