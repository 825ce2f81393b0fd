#include "copyengine/fsroute/FolderWatch.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/local/LocalIdentity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Names watched at once before the watch starts over: the kernel's own limit of
// watches is shared by every program of the user.
constexpr qsizetype kMaxWatched = 4096;

// Only what changes where a name leads: a watched name moved, deleted or unmounted, and
// a name renamed into a watched folder over one of the watched names (a folder renamed
// over while something holds it open is deleted only when let go). A folder's own
// entries coming and going (the files a job writes) must not count.
constexpr std::uint32_t kSelfEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_MOVED_TO | IN_DONT_FOLLOW;

// Links followed on one way before it counts as a loop, as the kernel allows.
constexpr int kMaxLinks = 40;

void AddPrefixes(const QByteArray& APath, QList<QByteArray>& ANames) {
  for (qsizetype at = APath.indexOf('/', 1); at > 0; at = APath.indexOf('/', at + 1))
    ANames << APath.left(at);
  if (APath.size() > 1) ANames << (APath.endsWith('/') ? APath.chopped(1) : APath);
}

// Every name the kernel passes on the way to APath: each folder, each link, and the
// names a link's target passes in turn, so a link further down a chain is watched as
// well. False when a name on the way cannot be looked at or the links loop.
bool AddNamesOnTheWay(const QByteArray& APath, QList<QByteArray>& ANames) {
  QList<QByteArray> rest = APath.split('/');
  QByteArray reached;  // the way so far, without links
  int links = 0;
  while (!rest.isEmpty()) {
    const QByteArray part = rest.takeFirst();
    if (part.isEmpty() || part == ".") continue;
    if (part == "..") {
      reached.truncate(std::max<qsizetype>(reached.lastIndexOf('/'), 0));
      continue;
    }
    const QByteArray name = reached + '/' + part;
    ANames << name;
    struct stat status;
    if (::lstat(name.constData(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) {
      reached = name;
      continue;
    }
    if (++links > kMaxLinks) return false;
    char target[PATH_MAX];
    const ssize_t size = ::readlink(name.constData(), target, sizeof target);
    if (size <= 0 || size == static_cast<ssize_t>(sizeof target)) return false;
    const QByteArray to(target, size);
    if (to.startsWith('/')) reached.clear();
    rest = to.split('/') + rest;
  }
  return true;
}

bool ChangedOnlyElsewhere(int AFolderFd) {
  struct statfs fs {};
  if (::fstatfs(AFolderFd, &fs) != 0) return true;
  const QString type = FileSystemTypeOfMagic(static_cast<unsigned long>(fs.f_type));
  return type == QLatin1String("fuse") || IsNetworkFileSystem(type);
}

}  // namespace

TSFFolderWatch::~TSFFolderWatch() {
  if (FThread.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FStop, &one, sizeof one);
    FThread.join();
  }
  for (const int fd : {FNotify, FMounts, FStop})
    if (fd >= 0) ::close(fd);
}

bool TSFFolderWatch::StartLocked() {
  if (FStarted) return !FBroken;
  FStarted = true;
  FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The mount table of this process reports a mount made or taken away as a priority
  // event from the moment it is opened.
  FMounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FNotify < 0 || FMounts < 0 || FStop < 0) {
    FBroken = true;
    return false;
  }
  FThread = std::thread([this] { Run(); });
  return true;
}

bool TSFFolderWatch::AddLocked(const QByteArray& AName) {
  if (FWatched.contains(AName)) return true;
  const int wd = ::inotify_add_watch(FNotify, AName.constData(), kSelfEvents);
  if (wd < 0) return false;
  FWatched.insert(AName);
  FWatches[wd].insert(AName);
  FNamed.insert(AName);
  return true;
}

bool TSFFolderWatch::Watch(const QString& AFolder) {
  if (!AFolder.startsWith(u'/')) return false;
  const QByteArray spelt = PathCodec::Encode(AFolder);
  QList<QByteArray> names;
  AddPrefixes(spelt, names);
  // Where the name really leads, as the kernel names the folder it opens: one look,
  // however many links the way passes.
  const int fd = ::open(spelt.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const QString real = LocalIdentity::OpenPath(fd);
  // On a share or a FUSE file system the kernel reports only what this machine
  // changes; what the server or the daemon changes would go unseen.
  const bool elsewhere = real.isEmpty() || ChangedOnlyElsewhere(fd);
  if (fd >= 0) ::close(fd);
  if (elsewhere) return false;
  const QByteArray reached = PathCodec::Encode(real);
  // A way through links: every link on it, down each chain, may be turned elsewhere.
  if (reached != spelt && !AddNamesOnTheWay(spelt, names)) return false;
  AddPrefixes(reached, names);
  std::lock_guard lock(FLock);
  if (!StartLocked()) return false;
  if (FWatches.size() + names.size() > kMaxWatched) {
    // Starting over drops every watch, so every decision taken so far is taken again.
    for (auto it = FWatches.cbegin(); it != FWatches.cend(); ++it) ::inotify_rm_watch(FNotify, it.key());
    FWatches.clear();
    FWatched.clear();
    FNamed.clear();
    FChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  if (const std::uint64_t now = Changes(); now != FWatchedAt) {
    FWatched.clear();
    FWatchedAt = now;
  }
  for (const QByteArray& name : std::as_const(names))
    if (!AddLocked(name)) return false;
  return true;
}

void TSFFolderWatch::Run() {
  struct pollfd fds[3] = {{FNotify, POLLIN, 0}, {FMounts, POLLPRI, 0}, {FStop, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) return;
    bool changed = (fds[1].revents & (POLLPRI | POLLERR)) != 0;
    if ((fds[0].revents & POLLIN) != 0) {
      alignas(struct inotify_event) char events[4096];
      ssize_t size;
      while ((size = ::read(FNotify, events, sizeof events)) > 0)
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= size;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
          at += ssize_t(sizeof(struct inotify_event)) + event->len;
          if (event->len == 0) {
            changed = true;
            continue;
          }
          // An entry renamed into a watched folder counts only over a watched name.
          const QByteArray entry(event->name);
          std::lock_guard lock(FLock);
          for (const QByteArray& folder : FWatches.value(event->wd))
            if (FNamed.contains(folder + '/' + entry)) changed = true;
        }
    }
    if (changed) FChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  // Unable to wait any more: nothing decided under the watch may be trusted again.
  std::lock_guard lock(FLock);
  FBroken = true;
  FChanges.fetch_add(1, std::memory_order_acq_rel);
}
