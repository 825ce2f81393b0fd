#include "vfs/local/LocalIdentity.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace {

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

namespace LocalIdentity {

std::vector<TLocalFolderId> FolderChainOfFd(int folderFd) {
  std::vector<TLocalFolderId> chain;
  struct stat st;
  if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode)) return chain;
  chain.push_back({st.st_dev, st.st_ino});
  int current = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  // The root's ".." is the root itself; the bound only guards against a file system
  // that answers ".." with something new for ever.
  for (int guard = 0; current >= 0 && guard < 4096; ++guard) {
    const int up = OpenFolderAt(current, "..");
    ::close(current);
    current = up;
    if (up < 0 || ::fstat(up, &st) != 0) break;
    const TLocalFolderId id{st.st_dev, st.st_ino};
    if (id == chain.back()) break;
    chain.push_back(id);
  }
  if (current >= 0) ::close(current);
  return chain;
}

namespace {

std::vector<TLocalFolderId> ChainOf(const QString& folder, bool reuse) {
  if (!folder.startsWith(u'/')) return {};
  const int fd = OpenFolderAt(AT_FDCWD, PathCodec::Encode(folder).constData());
  if (fd < 0) return {};
  // A few recent folders per thread: a copy alternates between a source and a target
  // folder. A folder is known again by its identity and its birth time, since a folder
  // made anew may get the number of one just deleted; without a birth time nothing is
  // reused.
  struct TRecent {
    std::vector<TLocalFolderId> Chain;
    struct statx_timestamp Birth {};
    std::chrono::steady_clock::time_point Time;
  };
  thread_local std::array<TRecent, 4> recent;
  thread_local std::size_t next = 0;
  const auto now = std::chrono::steady_clock::now();
  struct statx sx {};
  const bool known = reuse && ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) == 0 &&
                     (sx.stx_mask & STATX_BTIME);
  if (known) {
    const TLocalFolderId id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    for (const TRecent& entry : recent) {
      if (!entry.Chain.empty() && entry.Chain.front() == id && entry.Birth.tv_sec == sx.stx_btime.tv_sec &&
          entry.Birth.tv_nsec == sx.stx_btime.tv_nsec && now - entry.Time < std::chrono::seconds(1)) {
        ::close(fd);
        return entry.Chain;
      }
    }
  }
  std::vector<TLocalFolderId> chain = FolderChainOfFd(fd);
  ::close(fd);
  if (known && !chain.empty()) {
    recent[next] = {chain, sx.stx_btime, now};
    next = (next + 1) % recent.size();
  }
  return chain;
}

}  // namespace

std::vector<TLocalFolderId> FolderChain(const QString& folder) {
  return ChainOf(folder, false);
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
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  QByteArray buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0) return QString();
    if (n < buffer.size()) {
      buffer.truncate(n);
      break;
    }
    if (buffer.size() >= (1 << 20)) return QString();
    buffer.resize(buffer.size() * 2);
  }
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

}  // namespace LocalIdentity
