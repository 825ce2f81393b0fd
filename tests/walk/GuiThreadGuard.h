#pragma once
// Watches the GUI thread from a thread of its own and notes each time it stood still
// waiting: a timer on the GUI thread beats every 20 ms; while the beats stay away, the
// watcher counts the time the GUI thread spent blocked since the last beat, that is
// neither running nor waiting for a core (the kernel's per-thread figures). A thread
// that waits on a folder, a lock or a worker is blocked; one that computes, or that a
// busy machine keeps from a core, is not, so a loaded machine does not make stalls.
// Once the blocked time reaches the limit, the thread is asked for its stack where it
// stands (a signal; the stack shows once the call it is in returns to it).
//
// One guard per process; it lives on the GUI thread.

#include <QString>
#include <QStringList>
#include <QTimer>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class TGuiThreadGuard {
 public:
  struct TStall {
    QString During;  // what the GUI thread was doing, as the walk said
    std::int64_t BlockedMs = 0;
    std::int64_t WallMs = 0;
    QString Stack;
  };

  explicit TGuiThreadGuard(std::chrono::milliseconds ALimit) : FLimitNs(ALimit.count() * 1000000) {
    FTid = static_cast<pid_t>(::syscall(SYS_gettid));
    FThread = ::pthread_self();
    ::pthread_getcpuclockid(FThread, &FCpuClock);
    // The first backtrace loads the unwinder: never inside the signal handler.
    void* warm[4];
    ::backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = &TakeStack;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(kStackSignal, &action, &FOldAction);
    QObject::connect(&FBeat, &QTimer::timeout, [this] { FBeats.fetch_add(1, std::memory_order_relaxed); });
    FBeat.start(20);
    FWatcher = std::thread([this] { Watch(); });
  }
  ~TGuiThreadGuard() {
    Finish();
    ::sigaction(kStackSignal, &FOldAction, nullptr);
  }
  TGuiThreadGuard(const TGuiThreadGuard&) = delete;
  TGuiThreadGuard& operator=(const TGuiThreadGuard&) = delete;

  // Names what the GUI thread does from now on (the window's opening, an item).
  void SetDuring(const QString& AWhat) {
    std::lock_guard<std::mutex> lock(FLock);
    FDuring = AWhat;
  }
  // Stops watching (a stall still open is closed as it stands) and gives every stall.
  std::vector<TStall> Finish() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FWatcher.joinable()) FWatcher.join();
    FBeat.stop();
    std::lock_guard<std::mutex> lock(FLock);
    return FStalls;
  }

 private:
  static constexpr int kStackSignal = SIGURG;
  static constexpr int kMaxFrames = 64;

  struct TSample {
    std::int64_t WallNs = 0;
    std::int64_t CpuNs = 0;
    std::int64_t QueuedNs = 0;  // waiting for a core
  };

  static std::int64_t Ns(clockid_t AClock) {
    timespec ts{};
    ::clock_gettime(AClock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  TSample Sample() const {
    TSample s;
    s.WallNs = Ns(CLOCK_MONOTONIC);
    // "on-cpu-ns run-queue-wait-ns slices"; without it, the thread's CPU clock alone.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(FTid));
    if (FILE* f = std::fopen(path, "re")) {
      long long cpu = 0, queued = 0;
      const bool read = std::fscanf(f, "%lld %lld", &cpu, &queued) == 2;
      std::fclose(f);
      if (read) {
        s.CpuNs = cpu;
        s.QueuedNs = queued;
        return s;
      }
    }
    s.CpuNs = Ns(FCpuClock);
    return s;
  }

  static void TakeStack(int) {
    const int saved = errno;
    if (!gStackReady.load()) {
      gFrameCount = ::backtrace(gFrames, kMaxFrames);
      gStackReady.store(true);
    }
    errno = saved;
  }

  static QString StackText() {
    QStringList lines;
    char** symbols = ::backtrace_symbols(gFrames, gFrameCount);
    // Frame 0 is the handler, frame 1 the signal's return: the thread's own frames follow.
    for (int i = 2; symbols && i < gFrameCount; ++i) {
      QString line = QString::fromLocal8Bit(symbols[i]);
      const char* open = std::strchr(symbols[i], '(');
      const char* plus = open ? std::strchr(open, '+') : nullptr;
      if (open && plus && plus > open + 1) {
        const std::string mangled(open + 1, plus);
        int status = 0;
        char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && name) line = QString::fromLocal8Bit(name);
        std::free(name);
      }
      lines << QStringLiteral("    ") + line;
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
  }

  void Watch() {
    std::unique_lock<std::mutex> lock(FLock);
    std::uint64_t beats = FBeats.load();
    TSample anchor = Sample();
    bool stalled = false;
    TStall stall;
    const auto close = [&] {
      if (!stalled) return;
      stalled = false;
      if (gStackReady.load()) stall.Stack = StackText();
      FStalls.push_back(stall);
    };
    while (!FStop) {
      FWake.wait_for(lock, std::chrono::milliseconds(50));
      const TSample now = Sample();
      const std::uint64_t seen = FBeats.load();
      if (seen != beats) {
        beats = seen;
        anchor = now;
        close();
        continue;
      }
      const std::int64_t blocked =
          (now.WallNs - anchor.WallNs) - (now.CpuNs - anchor.CpuNs) - (now.QueuedNs - anchor.QueuedNs);
      if (!stalled && blocked >= FLimitNs) {
        stalled = true;
        stall = TStall{FDuring, 0, 0, {}};
        gStackReady.store(false);
        ::pthread_kill(FThread, kStackSignal);
      }
      if (stalled) {
        stall.BlockedMs = blocked / 1000000;
        stall.WallMs = (now.WallNs - anchor.WallNs) / 1000000;
      }
    }
    close();
  }

  static inline void* gFrames[kMaxFrames];
  static inline int gFrameCount = 0;
  static inline std::atomic<bool> gStackReady{false};

  const std::int64_t FLimitNs;
  pid_t FTid = 0;
  pthread_t FThread{};
  clockid_t FCpuClock{};
  struct sigaction FOldAction {};
  QTimer FBeat;
  std::atomic<std::uint64_t> FBeats{0};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  QString FDuring;
  std::vector<TStall> FStalls;
  std::thread FWatcher;
};
