#pragma once
// Watches the user's shutdown event, which the console helper's StopAll sets, and asks
// the main thread to close the program once per signal. A shutdown event already set
// when the watch begins belongs to instances that are still going away: the watch
// waits until they have let it go, so it never stops a later start.

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

inline constexpr const char* kSFShutdownEventName = "Global\\SteadfileShutdown06DB7FD7AFBE4330B926AFF63848F017";

// Sets every reachable shutdown event: the caller's own, and as root every user's.
// Returns how many were set.
int SFSignalShutdown();

class TSFStopWatchThread {
 public:
  // AStopApp runs on the watcher thread and must hand the work to the main thread.
  explicit TSFStopWatchThread(std::function<void()> AStopApp);
  // Stops the watch and waits for the thread; prompt, the waits are short slices.
  ~TSFStopWatchThread();
  TSFStopWatchThread(const TSFStopWatchThread&) = delete;
  TSFStopWatchThread& operator=(const TSFStopWatchThread&) = delete;

 private:
  void Execute();
  bool Sleep(int AMs);

  std::function<void()> FStopApp;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};
