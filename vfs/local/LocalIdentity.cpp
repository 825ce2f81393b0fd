#include "vfs/local/LocalIdentity.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace {

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The kernel's name for what a descriptor holds; empty when it gives none. The usual
// name fits on the stack: a folder's is asked once per folder a copy reaches.
QByteArray KernelName(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char first[PATH_MAX];
  ssize_t n = ::readlink(link, first, sizeof first);
  if (n < 0) return {};
  if (n < ssize_t(sizeof first)) return QByteArray(first, n);
  QByteArray buffer(2 * qsizetype(sizeof first), '\0');
  for (;;) {
    n = ::readlink(link, buffer.data(), size_t(buffer.size()));
    if (n < 0) return {};
    if (n < buffer.size()) return buffer.left(n);
    if (buffer.size() >= (1 << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

namespace LocalIdentity {

namespace {

constexpr unsigned kIdMask = STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID;

TLocalFolderId IdOfStatus(const struct statx& sx) {
  TLocalFolderId id;
  id.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.Inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id.HasBirth = true;
    id.BirthSec = sx.stx_btime.tv_sec;
    id.BirthNsec = sx.stx_btime.tv_nsec;
  }
  if (sx.stx_mask & STATX_MNT_ID) id.MountId = sx.stx_mnt_id;
  return id;
}

std::optional<TLocalFolderId> IdOf(int at, const char* name, int flags) {
  struct statx sx {};
  if (::statx(at, name, flags, kIdMask, &sx) != 0) return std::nullopt;
  return IdOfStatus(sx);
}

}  // namespace

std::optional<TLocalFolderId> IdOfFd(int fd) {
  if (fd < 0) return std::nullopt;
  return IdOf(fd, "", AT_EMPTY_PATH);
}

std::optional<TLocalFolderId> IdOfPath(const QString& path) {
  if (!path.startsWith(u'/')) return std::nullopt;
  return IdOf(AT_FDCWD, PathCodec::Encode(path).constData(), 0);
}

namespace {

// The chain of an open folder, walked up by "..". Where knownAbove gives the chain of a
// folder reached on the way, the walk ends there with it.
using TKnownAbove = std::function<const std::vector<TLocalFolderId>*(const TLocalFolderId&)>;

// The status of the folder itself may come from the caller's own look at it (asked with
// kIdMask).
std::vector<TLocalFolderId> WalkUp(int folderFd, const TKnownAbove& knownAbove,
                                   const struct statx* selfStatus = nullptr) {
  std::vector<TLocalFolderId> chain;
  struct statx own {};
  if (folderFd < 0) return chain;
  if (!selfStatus) {
    if (::statx(folderFd, "", AT_EMPTY_PATH, kIdMask, &own) != 0) return chain;
    selfStatus = &own;
  }
  if (!(selfStatus->stx_mask & STATX_TYPE) || !S_ISDIR(selfStatus->stx_mode)) return chain;
  chain.push_back(IdOfStatus(*selfStatus));
  // The caller's descriptor is the first step and stays open; each one above is ours.
  int current = folderFd;
  // The root's ".." is the root itself; the bound only guards against a file system
  // that answers ".." with something new for ever.
  for (int guard = 0; current >= 0 && guard < 4096; ++guard) {
    const int up = OpenFolderAt(current, "..");
    if (current != folderFd) ::close(current);
    current = up;
    const std::optional<TLocalFolderId> id = up < 0 ? std::nullopt : IdOfFd(up);
    if (!id) break;
    if (id->Device == chain.back().Device && id->Inode == chain.back().Inode) break;
    if (const std::vector<TLocalFolderId>* above = knownAbove ? knownAbove(*id) : nullptr) {
      chain.insert(chain.end(), above->begin(), above->end());
      break;
    }
    chain.push_back(*id);
  }
  if (current >= 0 && current != folderFd) ::close(current);
  return chain;
}

// Where an open folder lies now, as the kernel names it; empty where it cannot tell
// (a folder deleted since, a name the kernel cannot give).
QByteArray WhereIs(int fd) {
  const QByteArray text = KernelName(fd);
  return !text.startsWith('/') || text.endsWith(" (deleted)") ? QByteArray() : text;
}

// The folder a place lies in, by its text: "/a/b" lies in "/a", "/a" in "/".
QByteArray TextAbove(const QByteArray& AWhere) {
  const qsizetype slash = AWhere.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : AWhere.left(slash);
}

std::vector<TLocalFolderId> ChainOf(const QString& folder, bool reuse) {
  if (!folder.startsWith(u'/')) return {};
  const int fd = OpenFolderAt(AT_FDCWD, PathCodec::Encode(folder).constData());
  if (fd < 0) return {};
  // A few recent folders per thread: a copy alternates between a source and a target
  // folder, and goes on to their siblings, whose walk up ends at the folder above. A
  // folder is known again by its identity and its birth time, since a folder made anew
  // may get the number of one just deleted, by its mount, since the folders above a
  // folder bound elsewhere are another mount's, and by where it lies now, since a folder
  // renamed (into an encrypting folder, say) keeps all the rest; without a birth time
  // nothing is reused.
  struct TRecent {
    std::vector<TLocalFolderId> Chain;
    QByteArray Where;
    std::chrono::steady_clock::time_point Time;
  };
  thread_local std::array<TRecent, 8> recent;
  thread_local std::size_t next = 0;
  const auto now = std::chrono::steady_clock::now();
  const auto fresh = [now](const TRecent& entry) {
    return !entry.Chain.empty() && entry.Chain.front().HasBirth && now - entry.Time < std::chrono::seconds(1);
  };
  struct statx sx {};
  const bool looked = reuse && ::statx(fd, "", AT_EMPTY_PATH, kIdMask, &sx) == 0;
  const QByteArray where = looked && (sx.stx_mask & STATX_BTIME) && (sx.stx_mask & STATX_MNT_ID) ? WhereIs(fd)
                                                                                                 : QByteArray();
  const bool known = !where.isEmpty();
  if (known) {
    for (const TRecent& entry : recent) {
      if (!fresh(entry) || entry.Where != where) continue;
      const TLocalFolderId& id = entry.Chain.front();
      if (id.Device == makedev(sx.stx_dev_major, sx.stx_dev_minor) && id.Inode == sx.stx_ino &&
          id.BirthSec == sx.stx_btime.tv_sec && id.BirthNsec == sx.stx_btime.tv_nsec &&
          id.MountId == sx.stx_mnt_id) {
        ::close(fd);
        return entry.Chain;
      }
    }
  }
  bool aboveKnown = false;
  TKnownAbove knownAbove;
  // The walk asks for each folder above in turn, and each lies where the text one
  // step shorter says.
  QByteArray above = where;
  if (known) {
    knownAbove = [&](const TLocalFolderId& id) -> const std::vector<TLocalFolderId>* {
      above = TextAbove(above);
      if (!id.HasBirth) return nullptr;
      for (const TRecent& entry : recent) {
        if (fresh(entry) && entry.Where == above && entry.Chain.front() == id &&
            entry.Chain.front().MountId == id.MountId) {
          aboveKnown = true;
          return &entry.Chain;
        }
      }
      return nullptr;
    };
  }
  std::vector<TLocalFolderId> chain = WalkUp(fd, knownAbove, looked ? &sx : nullptr);
  // Kept only where the folder lay at the same place before and after the walk: one
  // moved meanwhile may have walked up from elsewhere than its place said.
  const bool stayed = known && !chain.empty() && WhereIs(fd) == where;
  ::close(fd);
  if (stayed) {
    recent[next] = {chain, where, now};
    next = (next + 1) % recent.size();
    // The folder above, for the siblings that come next.
    if (!aboveKnown && chain.size() > 1 && chain[1].HasBirth) {
      recent[next] = {std::vector<TLocalFolderId>(chain.begin() + 1, chain.end()), TextAbove(where), now};
      next = (next + 1) % recent.size();
    }
  }
  return chain;
}

}  // namespace

std::vector<TLocalFolderId> FolderChainOfFd(int folderFd) {
  return WalkUp(folderFd, nullptr);
}

std::vector<TLocalFolderId> FolderChain(const QString& folder, bool reuse) {
  return ChainOf(folder, reuse);
}

std::vector<TLocalFolderId> NearestFolderChain(const QString& folder, bool reuse) {
  QString path = folder;
  for (int guard = 0; guard < 4096 && path.startsWith(u'/'); ++guard) {
    std::vector<TLocalFolderId> chain = ChainOf(path, reuse);
    if (!chain.empty() || (errno != ENOENT && errno != ENOTDIR)) return chain;
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0) {
      if (path == QLatin1String("/")) break;
      path = QStringLiteral("/");
    } else {
      path.truncate(slash);
    }
  }
  return {};
}

QString OpenPath(int fd) {
  if (fd < 0) return QString();
  const QByteArray buffer = KernelName(fd);
  // Not a path: a pipe, a socket, an anonymous file.
  if (!buffer.startsWith('/')) return QString();
  // A name that went away since the open is no place to look up.
  struct stat byFd, byName;
  if (::fstat(fd, &byFd) != 0 || ::stat(buffer.constData(), &byName) != 0 || byFd.st_dev != byName.st_dev ||
      byFd.st_ino != byName.st_ino)
    return QString();
  return PathCodec::Decode(buffer);
}

std::optional<dev_t> MountDeviceOfText(const QString& path) {
  try {
    if (const auto mount = TVolumeInfo().FindMountForPath(path)) return makedev(mount->Major, mount->Minor);
  } catch (const Exception&) {
  }
  return std::nullopt;
}

QString PathInFileSystem(const std::vector<TMountEntry>& mounts, std::uint64_t mountId,
                         const QString& realPath) {
  for (const TMountEntry& mount : mounts) {
    if (std::uint64_t(mount.MountId) != mountId) continue;
    const QString& point = mount.MountPoint;
    if (realPath != point && !realPath.startsWith(point == QLatin1String("/") ? point : point + u'/'))
      return QString();
    QString below = realPath.mid(point.size());
    if (below.startsWith(u'/')) below.remove(0, 1);
    QString root = mount.Root;
    if (root.isEmpty()) root = QStringLiteral("/");
    if (below.isEmpty()) return root;
    return root.endsWith(u'/') ? root + below : root + u'/' + below;
  }
  return QString();
}

bool BoundInside(const std::vector<TMountEntry>& mounts, const std::vector<TLocalFolderId>& chain,
                 const TLocalFolderId& folder, const QString& folderInFileSystem) {
  if (folderInFileSystem.isEmpty()) return false;
  const QString inside = folderInFileSystem.endsWith(u'/') ? folderInFileSystem : folderInFileSystem + u'/';
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const TLocalFolderId& id = chain[i];
    if (id.MountId == 0 || id.Device != folder.Device) continue;
    if (i + 1 < chain.size() && chain[i + 1].MountId == id.MountId) continue;
    // The root of a mount on the folder's file system: where in it that root lies.
    for (const TMountEntry& mount : mounts) {
      if (std::uint64_t(mount.MountId) != id.MountId) continue;
      const QString root = mount.Root.endsWith(u'/') ? mount.Root : mount.Root + u'/';
      if (root.startsWith(inside)) return true;
      break;
    }
  }
  return false;
}

std::shared_ptr<const std::vector<TMountEntry>> CurrentMounts() {
  // The table is read once and again only when the kernel says it changed: it
  // reports a change to a reader of the open file as a priority event. The state is
  // never destroyed: a look-up left running on a mount that does not answer may ask
  // for it while the process ends.
  struct TState {
    std::mutex Lock;
    int Fd = -1;
    bool Read = false;
    std::shared_ptr<const std::vector<TMountEntry>> Mounts = std::make_shared<std::vector<TMountEntry>>();
  };
  static TState* const state = new TState;
  std::lock_guard guard(state->Lock);
  int& fd = state->Fd;
  bool& read = state->Read;
  std::shared_ptr<const std::vector<TMountEntry>>& mounts = state->Mounts;
  if (fd < 0) {
    do {
      fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return mounts;
  }
  bool changed = !read;
  if (read) {
    struct pollfd event = {};
    event.fd = fd;
    event.events = POLLPRI;
    changed = ::poll(&event, 1, 0) > 0 && (event.revents & (POLLPRI | POLLERR));
  }
  if (changed) {
    QByteArray text;
    char buffer[16384];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, n);
    }
    mounts = std::make_shared<const std::vector<TMountEntry>>(ParseMountInfo(text));
    read = true;
  }
  return mounts;
}

}  // namespace LocalIdentity
