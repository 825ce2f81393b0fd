/*
 * Holds the process's mount table open for the life of the object and turns each exception event
 * on it into MountsChanged, reading the table to its end before each wait.
 */
#include "app/navigator/window/MountWatcher.h"

#include "foundation/rtl/Trace.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

TSFMountWatcher::TSFMountWatcher(QObject* AParent) : QObject(AParent) {
  FHandle = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) {
    TraceLine(QStringLiteral("The mount table cannot be watched"));
    return;
  }
  Rearm();
  FNotifier = new QSocketNotifier(FHandle, QSocketNotifier::Exception, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TSFMountWatcher::OnChange);
}

TSFMountWatcher::~TSFMountWatcher() {
  // The notifier must go before its descriptor is closed; left to the QObject parent, it would
  // still be watching a closed handle.
  delete FNotifier;
  if (FHandle >= 0) ::close(FHandle);
}

void TSFMountWatcher::Rearm() {
  // The event stays raised until the table has been read to its end once more.
  char buffer[4096];
  if (::lseek(FHandle, 0, SEEK_SET) < 0) return;
  for (int reads = 0; reads < 4096; ++reads) {
    const ssize_t got = ::read(FHandle, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
}

void TSFMountWatcher::OnChange() {
  // Rearming comes before the signal, so a mount made while the slots run raises a new event.
  Rearm();
  emit MountsChanged();
}
