/*
 * Keeps one process-wide launcher behind a mutex; a caller's shared pointer keeps a replaced
 * launcher alive.
 */
#include "vfs/core/Launcher.h"

#include <mutex>

namespace {
std::mutex gLauncherLock;
ILauncherPtr gLauncher;
}  // namespace

void SetLauncher(const ILauncherPtr& launcher) {
  std::lock_guard guard(gLauncherLock);
  gLauncher = launcher;
}

ILauncherPtr GetLauncher() {
  std::lock_guard guard(gLauncherLock);
  return gLauncher;
}
