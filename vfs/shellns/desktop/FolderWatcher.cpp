/*
 * Turns inotify events into TFolderChange records for the watched folders. Add ties the kernel's
 * watch number to the folder's path in FFolders, and Read uses that map to name the folder of each
 * event. Remove, and the system's own notice that a watch has ended, take entries out again, so
 * later events for them are passed over.
 */
#include "vfs/shellns/desktop/FolderWatcher.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
}

TFolderWatcher::TFolderWatcher() {
  FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FFd < 0) throw ELastWin32Error();
}

TFolderWatcher::~TFolderWatcher() {
  if (FFd >= 0) ::close(FFd);
}

bool TFolderWatcher::Add(const QString& folder) {
  const int wd = ::inotify_add_watch(FFd, PathCodec::Encode(folder).constData(), kMask);
  if (wd < 0) return false;
  FFolders[wd] = folder;
  return true;
}

void TFolderWatcher::Remove(const QString& folder) {
  for (auto it = FFolders.begin(); it != FFolders.end(); ++it)
    if (it->second == folder) {
      ::inotify_rm_watch(FFd, it->first);
      FFolders.erase(it);
      return;
    }
}

std::vector<TFolderChange> TFolderWatcher::Read(int timeoutMs) {
  std::vector<TFolderChange> changes;
  if (timeoutMs > 0) {
    pollfd pfd{FFd, POLLIN, 0};
    int ready;
    do ready = ::poll(&pfd, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return changes;
  }
  alignas(inotify_event) char buffer[16384];
  // Drains the queue: the descriptor is non-blocking, so once nothing is left read fails with
  // EAGAIN and the loop ends.
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Records vary in length, as e->len counts the padded name. Stepping on before the checks
      // below lets them continue without meeting the same record again.
      offset += sizeof(inotify_event) + e->len;
      // An overflow belongs to no watch, so it must be handled before the lookup, which would drop
      // it.
      if (e->mask & IN_Q_OVERFLOW) {
        changes.push_back({TFolderChange::Overflow, QString(), QString(), false});
        continue;
      }
      const auto folder = FFolders.find(e->wd);
      // Events queued before Remove can still arrive; with no entry for their number they are
      // dropped.
      if (folder == FFolders.end()) continue;
      TFolderChange change;
      change.Folder = folder->second;
      change.IsFolder = e->mask & IN_ISDIR;
      if (e->len > 0) change.Name = PathCodec::Decode(e->name, qstrlen(e->name));
      if (e->mask & IN_CREATE) change.Kind = TFolderChange::Created;
      else if (e->mask & IN_DELETE) change.Kind = TFolderChange::Deleted;
      else if (e->mask & IN_MOVED_FROM) change.Kind = TFolderChange::RenamedFrom;
      else if (e->mask & IN_MOVED_TO) change.Kind = TFolderChange::RenamedTo;
      else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) change.Kind = TFolderChange::FolderGone;
      else if (e->mask & IN_IGNORED) {
        FFolders.erase(folder);  // the system dropped the watch
        continue;
      } else change.Kind = TFolderChange::Changed;
      changes.push_back(change);
    }
  }
  return changes;
}
