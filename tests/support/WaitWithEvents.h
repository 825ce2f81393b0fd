#pragma once
// Runs queued main-thread work and Qt's events until the condition holds or the time is up.
#include "foundation/platform/MainThreadDispatcher.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitWithEvents(const std::function<bool()>& ADone, int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    MainThreadDispatcher::instance().pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
