#pragma once
// Test doubles for the copy worker: a window that records what the worker reports,
// a clock that only moves when the worker sleeps, a source whose reads follow a
// script of ranges, and a peer that drives single steps of the worker.

#include "copyengine/worker/CopyFileThread.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "tests/foundation/platform/EnvGuardForTests.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The GUI state queue of the tests: keeps every report.
class TRecordingProgressSink : public ISFProgressSink {
 public:
  void PushProgress(std::unique_ptr<TProgressInfo> AInfo) override {
    std::lock_guard lock(FLock);
    FProgress.push_back(*AInfo);
  }
  void PushBadSectors(std::unique_ptr<TShowBadSectorsInfo> AInfo) override {
    std::lock_guard lock(FLock);
    FBadSectors.push_back(*AInfo);
  }
  std::vector<TProgressInfo> Progress() {
    std::lock_guard lock(FLock);
    return FProgress;
  }
  std::vector<TShowBadSectorsInfo> BadSectors() {
    std::lock_guard lock(FLock);
    return FBadSectors;
  }

 private:
  std::mutex FLock;
  std::vector<TProgressInfo> FProgress;
  std::vector<TShowBadSectorsInfo> FBadSectors;
};

class TTestOwner : public ICopyFileThreadOwner {
 public:
  void ClearSkipCurrent() override { SkipCleared = true; }
  bool IsFixedDrive(const QString&) override { return FixedDrives; }
  std::int64_t BytesCopiedTotal() override { return 0; }
  ISFProgressSink& GUIStateQueue() override { return Sink; }
  ISFPrefetchBlockSource* PrefetchManager() override { return Prefetch; }

  std::atomic<bool> SkipCleared{false};
  bool FixedDrives = true;
  ISFPrefetchBlockSource* Prefetch = nullptr;
  TRecordingProgressSink Sink;
};

// Time moves only when the worker sleeps; every sleep is noted.
class TFakeClock : public ISFWorkerClock {
 public:
  explicit TFakeClock(std::uint32_t AStart = 1000) : FNow(AStart) {}
  std::uint32_t TickCount() override {
    std::lock_guard lock(FLock);
    const std::uint32_t now = FNow;
    FNow += Step;
    return now;
  }
  void Sleep(std::uint32_t AMs) override {
    {
      std::lock_guard lock(FLock);
      FNow += AMs;
      FSleeps.push_back(AMs);
    }
    FSlept.notify_all();
    // Gives the test thread a turn without real waiting.
    std::this_thread::yield();
  }
  std::vector<std::uint32_t> Sleeps() {
    std::lock_guard lock(FLock);
    return FSleeps;
  }
  // Waits (bounded) until the worker has slept at least ACount times.
  bool WaitForSleeps(std::size_t ACount) {
    std::unique_lock lock(FLock);
    return FSlept.wait_for(lock, std::chrono::seconds(10), [&] { return FSleeps.size() >= ACount; });
  }
  // Added to the time at each TickCount (a read's duration).
  std::atomic<std::uint32_t> Step{0};

 private:
  std::mutex FLock;
  std::condition_variable FSlept;
  std::uint32_t FNow;
  std::vector<std::uint32_t> FSleeps;
};

inline std::uint8_t ScriptedByte(std::int64_t AOffset) {
  return std::uint8_t((AOffset * 131 + AOffset / 251 + 7) & 0xFF);
}

// A source that follows a script: content is ScriptedByte(offset); a read reaching a
// rule's range delivers the good bytes before it and then fails there with the
// rule's errno, or with Short >= 0 delivers that many more bytes and ends without
// one. A rule with HealAfter = k fails its first k attempts.
struct TScriptRule {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  int Errno = EIO;
  std::int64_t Short = -1;
  int HealAfter = 0;
  int Attempts = 0;
};

struct TScriptedRead {
  std::int64_t Offset = 0;
  std::size_t Length = 0;
  bool Direct = false;
};

struct TReadScript {
  std::mutex Lock;
  std::int64_t Size = 0;
  std::vector<TScriptRule> Rules;
  std::vector<TScriptedRead> Reads;
  int Opens = 0;
  int OpenErrno = 0;    // the next opens fail with it
  int ReopenErrno = 0;  // reopens fail with it
};

class TScriptedReader : public ISFSourceReader {
 public:
  explicit TScriptedReader(std::shared_ptr<TReadScript> AScript) : FScript(std::move(AScript)) {}
  void Open(const QString&) override {
    std::lock_guard lock(FScript->Lock);
    if (FScript->OpenErrno) throw EOSError(FScript->OpenErrno, QStringLiteral("scripted open failure"));
    ++FScript->Opens;
    FOpen = true;
  }
  void Reopen() override {
    std::lock_guard lock(FScript->Lock);
    FOpen = false;
    if (FScript->ReopenErrno) throw EOSError(FScript->ReopenErrno, QStringLiteral("scripted reopen failure"));
    ++FScript->Opens;
    FOpen = true;
  }
  void Close() override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  std::int64_t Size() const override {
    std::lock_guard lock(FScript->Lock);
    return FScript->Size;
  }
  std::int64_t Seek(std::int64_t APosition) override { return APosition >= 0 ? APosition : 0; }
  bool Stat(struct stat&) const override { return false; }

  TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) override {
    std::lock_guard lock(FScript->Lock);
    FScript->Reads.push_back({AOffset, ALength, ADirect});
    TReadResult r;
    auto* out = static_cast<std::uint8_t*>(ABuffer);
    std::int64_t end = std::min<std::int64_t>(AOffset + std::int64_t(ALength), FScript->Size);
    TScriptRule* hit = nullptr;
    for (TScriptRule& rule : FScript->Rules) {
      if (rule.Start < end && rule.End > AOffset && (!hit || rule.Start < hit->Start)) {
        if (rule.HealAfter > 0 && rule.Attempts >= rule.HealAfter) continue;
        hit = &rule;
      }
    }
    std::int64_t good = end - AOffset;
    if (hit) {
      ++hit->Attempts;
      good = std::max<std::int64_t>(0, hit->Start - AOffset);
      if (hit->Short >= 0) {
        good = std::min<std::int64_t>(good + hit->Short, end - AOffset);
      } else {
        r.Errno = hit->Errno;
      }
    }
    for (std::int64_t i = 0; i < std::max<std::int64_t>(good, 0); ++i) out[i] = ScriptedByte(AOffset + i);
    r.Bytes = std::size_t(std::max<std::int64_t>(good, 0));
    return r;
  }

 private:
  std::shared_ptr<TReadScript> FScript;
  bool FOpen = false;
};

inline TCopyFileThread::TReaderFactory ScriptedFactory(const std::shared_ptr<TReadScript>& AScript) {
  return [AScript] { return std::unique_ptr<ISFSourceReader>(new TScriptedReader(AScript)); };
}

// Drives single steps of a worker whose thread never runs.
class TCopyFileThreadPeer {
 public:
  explicit TCopyFileThreadPeer(TCopyFileThread& AWorker) : W(AWorker) {}

  // Sets up a worker that is in the middle of a file.
  void Arrange(ICopyFileThreadOwner* AOwner, TThreadSafeSFCopyInfo* AInfo, const QString& ADst,
               std::unique_ptr<ISFSourceReader> AReader, std::int64_t ASize, std::uint32_t AMinimum,
               bool AMultimedia = false) {
    W.FOwner = AOwner;
    W.FInfo = AInfo;
    W.FDst = ADst;
    W.FSrc = QStringLiteral("/scripted/source");
    W.FHSrc = std::move(AReader);
    W.FHSrc->Open(W.FSrc);
    W.FSrcFileSize = ASize;
    W.FMinimumBlockSize = AMinimum;
    W.FCopyMultimedia = AMultimedia;
    W.FBufSize = 1 << 20;
    W.FCopyBlockSize = W.FBufSize;
    W.FBuffer.Resize(W.FBufSize);
    W.FCurrBadBufferIdx = -1;
  }
  void OpenTarget(const QString& APath) { W.FHDst.Open(APath, TargetFile::TOpenMode::CreateOrOpen); }
  void At(std::int64_t ARead, std::int64_t AWrite, std::uint32_t ABlock) {
    W.FReadPos = ARead;
    W.FWritePos = AWrite;
    W.FBlockToRead = ABlock;
  }
  bool ReadSrc() { return W.ReadSrc(); }
  bool WriteDst() { return W.WriteDst(); }
  bool FindNextBadBuffer() { return W.FindNextBadBuffer(); }
  void SetCopyBlockSize(std::uint32_t ASize) { W.FCopyBlockSize = ASize; }
  void SetBadSectorsAtStart(int ACount) { W.FBadSectorsAtStart = ACount; }
  // A new pass over the recorded blocks starts from the first entry.
  void StartPass(int AAtStart) {
    W.FCurrBadBufferIdx = -1;
    W.FBadSectorsAtStart = AAtStart;
  }

  std::int64_t ReadPos() const { return W.FReadPos; }
  std::uint32_t BlockToRead() const { return W.FBlockToRead; }
  std::uint32_t BlockToWrite() const { return W.FBlockToWrite; }
  int CurrBadBufferIdx() const { return W.FCurrBadBufferIdx; }
  bool DoNotDeleteOnAbort() const { return W.FDoNotDeleteOnAbort; }

 private:
  TCopyFileThread& W;
};

struct TBlock {
  std::int64_t Read, Write;
  std::uint32_t Size;
  bool Flagged;
  int Attempts;
  bool operator==(const TBlock&) const = default;
};

inline void PrintTo(const TBlock& b, std::ostream* os) {
  *os << "{" << b.Read << ", " << b.Write << ", " << b.Size << (b.Flagged ? ", flagged " : ", ") << b.Attempts
      << "}";
}

inline std::vector<TBlock> Blocks(TThreadSafeSFCopyInfo& AInfo) {
  TSFCopyInfoReader r(AInfo);
  std::vector<TBlock> out;
  for (int i = 0; i < r->BadSectorCount(); ++i) {
    const TBadSectorInfo& e = r->BadSectors(i);
    out.push_back({e.ReadPosition(), e.WritePosition(), e.Size(), e.CantBeReaded(), e.AttemptsHave()});
  }
  return out;
}

// Bad blocks ordered by position, for comparisons that do not care about list order.
inline std::vector<TBlock> SortedBlocks(TThreadSafeSFCopyInfo& AInfo) {
  auto b = Blocks(AInfo);
  std::sort(b.begin(), b.end(), [](const TBlock& x, const TBlock& y) { return x.Read < y.Read; });
  return b;
}

// Deterministic file content: the scripted reader's bytes.
inline QByteArray Pattern(std::int64_t ASize) {
  QByteArray out(ASize, Qt::Uninitialized);
  for (std::int64_t i = 0; i < ASize; ++i) out[qsizetype(i)] = char(ScriptedByte(i));
  return out;
}

inline void SetInstruction(TThreadSafeSFCopyInfo& AInfo, TSFInstruction AInstruction) {
  TSFCopyInfoWriter w(AInfo);
  w->SetInstruction(AInstruction);
}

inline QByteArray ReadFileBytes(const QString& APath) {
  QByteArray out;
  const int fd = ::open(PathCodec::Encode(APath).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  ::close(fd);
  return out;
}

inline void WriteFileBytes(const QString& APath, const QByteArray& AData) {
  const int fd = ::open(PathCodec::Encode(APath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, AData.constData(), AData.size()), AData.size());
  ::close(fd);
}

// Keeps the test's records in a data folder of its own and removes it afterwards.
class TWorkerTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FEnv.Set("XDG_DATA_HOME", FDir.path() + QStringLiteral("/records"));
    FStore = std::make_shared<TSFCopyInfoPersistentStorage>();
    SetSFCopyInfoPersistentStorage(FStore);
    SetSFBadSectorReadAttemptCountSource(nullptr);
  }
  void TearDown() override {
    SetSFCopyInfoPersistentStorage(nullptr);
    SetSFBadSectorReadAttemptCountSource(nullptr);
  }
  QString Path(const char* AName) const { return FDir.path() + QLatin1Char('/') + QLatin1String(AName); }

  // Runs one file on the worker's thread and waits (bounded) until it is done.
  static bool RunFile(TCopyFileThread& AWorker, TTestOwner& AOwner, const QString& ASrc, const QString& ADst,
                      TThreadSafeSFCopyInfo& AInfo, bool ALimitSpeed = false, int AKBytes = 0,
                      bool AMultimedia = false) {
    if (!AWorker.InitParams(&AOwner, ASrc, ADst, &AInfo, 1, true, AMultimedia, ALimitSpeed, AKBytes))
      return false;
    AWorker.Wake();
    const bool done = AWorker.Aborted().WaitFor(20000) == TWaitResult::wrSignaled;
    AWorker.GoSleep();
    EXPECT_TRUE(done) << "the worker did not finish the file";
    return done;
  }

  QTemporaryDir FDir;
  TEnvGuard FEnv;
  std::shared_ptr<TSFCopyInfoPersistentStorage> FStore;
};
