#pragma once
// Helpers for thread tests: a thread that runs calls on request, and bounded waits.

#include "foundation/platform/MainThreadDispatcher.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

// A thread of its own that runs the calls given to Run, one at a time, in order.
class TCallerThread {
 public:
  TCallerThread() : FThread([this] { Loop(); }) {}
  ~TCallerThread() {
    Post(nullptr);
    FThread.join();
  }
  // Runs the call on this thread and waits for it (the main thread pumps meanwhile).
  void Run(std::function<void()> ACall) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    Post([ACall, done] {
      try {
        ACall();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    MainThreadDispatcher::instance().waitPumping(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    future.get();
  }

 private:
  void Post(std::function<void()> ACall) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FCalls.push_back(std::move(ACall));
    }
    FChanged.notify_one();
  }
  void Loop() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return !FCalls.empty(); });
        call = std::move(FCalls.front());
        FCalls.pop_front();
      }
      if (!call) return;
      call();
    }
  }
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FCalls;
  std::thread FThread;
};

// Waits (pumping on the main thread) until the condition holds; false after 10 s.
inline bool Eventually(const std::function<bool()>& ACondition, int ATimeoutMs = 10000) {
  return MainThreadDispatcher::instance().waitPumping(ACondition, ATimeoutMs);
}
