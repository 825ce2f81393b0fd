#include "app/instance/StopWatch.h"

#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace {
// The named event can only be waited on by itself, so the stop request is looked at
// between short waits: prompt to close, and no busy loop.
constexpr int kSliceMs = 200;
}  // namespace

int SFSignalShutdown() {
  int count = 0;
  const QString name = QLatin1String(kSFShutdownEventName);
  try {
    TNamedEvent event = TNamedEvent::Create(name, true, false);
    event.SetEvent();
    ++count;
  } catch (const Exception& e) {
    TraceException(e);
  }
  if (::geteuid() != 0) return count;
  // Root reaches every user's live event; nobody else can stop another user's program.
  if (DIR* dir = ::opendir("/run/user")) {
    while (dirent* entry = ::readdir(dir)) {
      bool ok = false;
      const uint uid = QString::fromLatin1(entry->d_name).toUInt(&ok);
      if (!ok || uid == 0) continue;
      try {
        TNamedEvent::OpenOfUser(static_cast<uid_t>(uid), name).SetEvent();
        ++count;
      } catch (const Exception&) {
        // No program of that user is running.
      }
    }
    ::closedir(dir);
  }
  return count;
}

TSFStopWatchThread::TSFStopWatchThread(std::function<void()> AStopApp)
    : FStopApp(std::move(AStopApp)), FThread([this] { Execute(); }) {}

TSFStopWatchThread::~TSFStopWatchThread() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

bool TSFStopWatchThread::Sleep(int AMs) {
  for (int waited = 0; waited < AMs && !FStop; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !FStop;
}

void TSFStopWatchThread::Execute() {
  pthread_setname_np(pthread_self(), "SFStopWatch");
  try {
    std::optional<TNamedEvent> shutdown;
    while (!FStop) {
      try {
        shutdown.emplace(TNamedEvent::Create(QLatin1String(kSFShutdownEventName), true, false));
      } catch (const Exception& e) {
        // No runtime folder: nothing can be watched; look again later, slowly.
        TraceException(e);
        if (!Sleep(10000)) return;
        continue;
      }
      if (!shutdown->IsSet()) break;
      // Still set for instances that are closing; ours is the next event.
      shutdown.reset();
      if (!Sleep(500)) return;
    }
    while (!FStop) {
      if (shutdown->WaitFor(kSliceMs)) {
        TraceLine(QStringLiteral("Shutdown event: closing the program"));
        FStopApp();
        return;
      }
    }
  } catch (const std::exception& e) {
    TraceException(e);
  }
}
