#pragma once
// Shared pieces of the read-ahead tests: source files with known content, a reader
// whose reads end only when the test says so, and a bounded wait.

#include "copyengine/prefetch/SFPrefetchBuffer.h"
#include "tests/fixtures/BadFsMount.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace prefetchtest {

inline constexpr std::uint64_t kSeed = 11;

inline QByteArray Content(std::int64_t AOffset, std::size_t ALength) {
  return BadFsMount::Content(kSeed, static_cast<std::uint64_t>(AOffset), ALength);
}

// A file of ASize content bytes in the folder.
inline QString MakeSource(const QTemporaryDir& ADir, const QString& AName, std::size_t ASize) {
  const QString path = ADir.path() + QLatin1Char('/') + AName;
  std::ofstream out(path.toStdString(), std::ios::binary);
  const QByteArray data = Content(0, ASize);
  out.write(data.constData(), data.size());
  return path;
}

// Polls until the condition holds; false after AMs.
inline bool WaitUntil(const std::function<bool()>& ACondition, int AMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads wait in a list until the test completes them.
class ManualReader : public ISFOverlappedReader {
 public:
  bool ReadAsync(TSFOverlappedRead ARead) override {
    std::lock_guard lock(FLock);
    if (FClosed) return false;
    FPending.push_back(std::move(ARead));
    ++FIssued;
    return true;
  }
  void Shutdown() override {
    std::lock_guard lock(FLock);
    FClosed = true;
  }
  int Pending() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FPending.size());
  }
  int Issued() {
    std::lock_guard lock(FLock);
    return FIssued;
  }
  std::int64_t OldestOffset() {
    std::lock_guard lock(FLock);
    return FPending.empty() ? -1 : FPending.front().Offset;
  }
  std::int64_t OldestLength() {
    std::lock_guard lock(FLock);
    return FPending.empty() ? -1 : std::int64_t(FPending.front().Length);
  }
  // Ends the oldest read with real file bytes, at most AMaxBytes of them, or with an error.
  void CompleteOldest(std::size_t AMaxBytes = SIZE_MAX, int AErrno = 0) {
    TSFOverlappedRead read;
    {
      std::lock_guard lock(FLock);
      ASSERT_FALSE(FPending.empty());
      read = std::move(FPending.front());
      FPending.pop_front();
    }
    std::size_t bytes = 0;
    if (AErrno == 0) {
      TReadResult r = read.File->Read(read.Offset, read.Buffer, std::min(read.Length, AMaxBytes));
      bytes = r.Bytes;
    }
    read.OnComplete(bytes, AErrno);
  }

 private:
  std::mutex FLock;
  std::deque<TSFOverlappedRead> FPending;
  int FIssued = 0;
  bool FClosed = false;
};

// A manager that lets every read through unless stopped or held.
class OpenManager : public TSFPrefetchBufferManagerBase {
 public:
  bool WaitForAllowLoadNextFileBlock(TSFPrefetchFile&) override {
    while (Hold.load() && !Stop.load()) TSFPrefetchWorkerThread::AlertableSleep(1);
    return !Stop.load();
  }
  void NoFilesMore() override {}
  void HaveFilesMore() override {}
  bool GetStopped() override { return Stop.load(); }
  bool GetPaused() override { return Pause.load(); }

  std::atomic<bool> Stop{false};
  std::atomic<bool> Pause{false};
  std::atomic<bool> Hold{false};
};

// Collects the names of files whose read-ahead ended.
class CompletionLog {
 public:
  TSFOnFilePrefetchComplete Callback() {
    return [this](const QString& AName) {
      std::lock_guard lock(FLock);
      FNames.push_back(AName);
    };
  }
  int Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FNames.size());
  }

 private:
  std::mutex FLock;
  std::vector<QString> FNames;
};

}  // namespace prefetchtest
