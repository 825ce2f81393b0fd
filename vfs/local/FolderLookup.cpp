/*
 * Resolves a folder path in a forked child that walks it name by name, while the calling thread
 * reads the child's records from a pipe and builds the result from them. During the walk the child
 * reports a device before it opens a name there. Then it sends either the folder chain, the
 * link-free path and an end mark, or the place where the path stops existing. Without the end mark
 * the result counts as not found, so a child that exits early leaves no half answer. The mount
 * table and the native path are prepared before the fork. If the pipe or the fork fails, the
 * calling thread does the work itself, without device reports.
 */
#include "vfs/local/FolderLookup.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// What the child tells, one fixed-size record at a time (under the pipe's atomic size).
struct TRecord {
  enum : std::uint32_t { kDevice = 1, kFolder = 2, kRealPath = 3, kEnd = 4, kMissing = 5 };
  // Zero matches none of the kinds, so a record left unset is passed over by the reader.
  std::uint32_t Kind = 0;
  std::uint32_t Length = 0;  // kRealPath: the bytes that follow
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  // Stays 0 when the kernel does not report a mount id.
  std::uint64_t MountId = 0;
  std::int64_t BirthSec = 0;
  std::uint32_t BirthNsec = 0;
  std::uint32_t HasBirth = 0;
};

// Borrows its text: the bytes belong to the array list LookUp fills before the fork, and the child
// reads its own copy of that memory.
struct TMountPoint {
  const char* Point;
  std::size_t Length;
  dev_t Device;
};

// Everything below runs in the child of a threaded program: system calls only, no
// allocation, no locks.

void Send(int out, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // A write may take fewer bytes than asked, so it goes on from where the last one stopped. Any
  // failure but an interruption ends the child, and the reader then meets the end of the pipe.
  while (size > 0) {
    const ssize_t n = ::write(out, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    p += n;
    size -= std::size_t(n);
  }
}

// Sends a device once per run of equal ones; last is shared by all the calls of one walk, so
// staying on the same disk costs no further records.
void SendDevice(int out, dev_t device, dev_t& last) {
  if (device == last) return;
  last = device;
  TRecord record;
  record.Kind = TRecord::kDevice;
  record.Device = device;
  Send(out, &record, sizeof record);
}

// The device of the mount the link-free text lies on: the longest mount point that
// holds it.
dev_t MountDeviceOf(const char* text, std::size_t length, const TMountPoint* mounts, std::size_t count) {
  std::size_t best = 0;
  dev_t device = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TMountPoint& mount = mounts[i];
    if (mount.Length > length || std::memcmp(mount.Point, text, mount.Length) != 0) continue;
    // The match has to end at a name's end: "/mnt" equals the first 4 bytes of "/mnt2/x", but the
    // byte after them is '2', so that mount is passed over. A length of 1 is the root, which holds
    // every path.
    const bool boundary = mount.Length == 1 || mount.Length == length || text[mount.Length] == '/';
    // With equal lengths the later entry of the table wins.
    if (boundary && mount.Length >= best) {
      best = mount.Length;
      device = mount.Device;
    }
  }
  return device;
}

// O_PATH gives a handle on the place without opening it for reading, so read permission on the
// folder is not needed and a FIFO does not block.
int OpenPathAt(int at, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name, O_PATH | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SendFolder(int out, int fd) {
  struct statx sx {};
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so no path is looked up
  // again. The returned mask tells which of the optional fields the file system filled.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID, &sx) != 0)
    return false;
  TRecord record;
  record.Kind = TRecord::kFolder;
  record.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  record.Inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    record.HasBirth = 1;
    record.BirthSec = sx.stx_btime.tv_sec;
    record.BirthNsec = sx.stx_btime.tv_nsec;
  }
  if (sx.stx_mask & STATX_MNT_ID) record.MountId = sx.stx_mnt_id;
  Send(out, &record, sizeof record);
  return true;
}

// The folder is not there (yet): where it would be, for a later look at that place.
void SendMissing(int out, const char* folder, std::size_t folderLength, const char* rest,
                 std::size_t restLength) {
  if (folderLength == 1) folderLength = 0;  // the root: the rest begins with its '/'
  TRecord record;
  record.Kind = TRecord::kMissing;
  // Folder "/a/b" and rest "c/d" give 4 + 1 + 3 = 8 bytes, "/a/b/c/d"; with the root as the folder
  // it is 0 + 1 + 3, "/c/d". The check for a too long text comes before the first byte is sent,
  // because the reader trusts Length to find the next record.
  record.Length = std::uint32_t(folderLength + 1 + restLength);
  if (record.Length > PATH_MAX) return;
  Send(out, &record, sizeof record);
  Send(out, folder, folderLength);
  Send(out, "/", 1);
  Send(out, rest, restLength);
}

// Walks the path name by name, as the kernel would, but knowing before each name which
// mount it lies on: the text walked so far has no links, so the mount table tells.
[[noreturn]] void Walk(const char* path, const TMountPoint* mounts, std::size_t count, int out) {
  // Static, so these large buffers neither burden the stack nor need allocation. Throughout the
  // loop, current is the link-free path of the open descriptor folder, and rest from position on
  // is what is still to be walked.
  static char rest[2 * PATH_MAX + 2];
  static char current[PATH_MAX + 1];
  static char next[PATH_MAX + 1];
  static char target[PATH_MAX + 1];
  std::size_t restLength = std::strlen(path);
  if (restLength >= sizeof rest) ::_exit(1);
  std::memcpy(rest, path, restLength);
  current[0] = '/';
  std::size_t currentLength = 1;
  // A value no mount is expected to have, so the first device is sent.
  dev_t last = dev_t(-1);
  SendDevice(out, MountDeviceOf("/", 1, mounts, count), last);
  int folder = OpenPathAt(AT_FDCWD, "/", O_DIRECTORY);
  if (folder < 0) ::_exit(1);
  std::size_t position = 0;
  int links = 0;
  while (position < restLength) {
    while (position < restLength && rest[position] == '/') ++position;
    if (position >= restLength) break;
    const std::size_t start = position;
    while (position < restLength && rest[position] != '/') ++position;
    const std::size_t nameLength = position - start;
    char name[NAME_MAX + 1];
    if (nameLength > NAME_MAX) ::_exit(1);
    std::memcpy(name, rest + start, nameLength);
    name[nameLength] = '\0';
    if (nameLength == 1 && name[0] == '.') continue;
    std::size_t nextLength;
    if (nameLength == 2 && name[0] == '.' && name[1] == '.') {
      // Cutting the text is right for ".." because current holds no links: "/a/b" shrinks to "/a/"
      // and then "/a", while "/a" stops at length 1 and stays "/".
      nextLength = currentLength;
      while (nextLength > 1 && current[nextLength - 1] != '/') --nextLength;
      if (nextLength > 1) --nextLength;
      std::memcpy(next, current, nextLength);
    } else {
      // The root counts as empty here, otherwise the '/' added below would be doubled.
      nextLength = currentLength == 1 ? 0 : currentLength;
      if (nextLength + 1 + nameLength > PATH_MAX) ::_exit(1);
      std::memcpy(next, current, nextLength);
      next[nextLength++] = '/';
      std::memcpy(next + nextLength, name, nameLength);
      nextLength += nameLength;
    }
    next[nextLength] = '\0';
    // Sent before the open, which is the step that may wait on that mount.
    SendDevice(out, MountDeviceOf(next, nextLength, mounts, count), last);
    // Together with O_PATH, O_NOFOLLOW opens a link itself instead of failing, so its text can be
    // read below.
    const int fd = OpenPathAt(folder, name, O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) SendMissing(out, current, currentLength, rest + start, restLength - start);
      ::_exit(1);
    }
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) ::_exit(1);
    // What was reached can lie on another device than the table gave for the name.
    SendDevice(out, makedev(sx.stx_dev_major, sx.stx_dev_minor), last);
    if (S_ISLNK(sx.stx_mode)) {
      // The same limit as the kernel's; without it two links pointing at each other would keep the
      // walk going for ever.
      if (++links > 40) ::_exit(1);
      const ssize_t n = ::readlinkat(fd, "", target, PATH_MAX);
      ::close(fd);
      if (n <= 0) ::_exit(1);
      // The link's text takes the place of its name.
      const std::size_t tail = restLength - position;
      if (std::size_t(n) + 1 + tail >= sizeof rest) ::_exit(1);
      // The tail moves first, since the link's text may be longer than the part already walked and
      // would overwrite it. With "/a/l/x" and l leading to "t", the tail "/x" is kept and rest
      // becomes "t//x"; the doubled slash is skipped by the loop.
      std::memmove(rest + n + 1, rest + position, tail);
      std::memcpy(rest, target, std::size_t(n));
      rest[n] = '/';
      restLength = std::size_t(n) + 1 + tail;
      position = 0;
      // An absolute link starts again from the root. A relative one goes on from folder and
      // current, which still stand at the link's own folder.
      if (target[0] == '/') {
        ::close(folder);
        folder = OpenPathAt(AT_FDCWD, "/", O_DIRECTORY);
        if (folder < 0) ::_exit(1);
        current[0] = '/';
        currentLength = 1;
      }
      continue;
    }
    if (!S_ISDIR(sx.stx_mode)) ::_exit(1);
    ::close(folder);
    folder = fd;
    if (nextLength == 0) {
      next[0] = '/';
      nextLength = 1;
    }
    std::memcpy(current, next, nextLength);
    currentLength = nextLength;
  }
  // The folder, then each one above it, by ".." of the real folder.
  if (!SendFolder(out, folder)) ::_exit(1);
  // Climbs until ".." leads to the same folder, which is the root. A parent that cannot be opened
  // or described ends the chain there, and the answer still counts as complete.
  for (int guard = 0; guard < 4096; ++guard) {
    const int up = OpenPathAt(folder, "..", O_DIRECTORY);
    if (up < 0) break;
    struct stat a, b;
    const bool same =
        ::fstat(up, &a) == 0 && ::fstat(folder, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    ::close(folder);
    folder = up;
    if (same || !SendFolder(out, folder)) break;
  }
  TRecord real;
  real.Kind = TRecord::kRealPath;
  real.Length = std::uint32_t(currentLength);
  Send(out, &real, sizeof real);
  Send(out, current, currentLength);
  TRecord end;
  // Sent last: the reader sets Found on this record and on no other.
  end.Kind = TRecord::kEnd;
  Send(out, &end, sizeof end);
  ::_exit(0);
}

// A child that stays stuck must not hold the program's files open. Where close_range is refused,
// plain closes up to 4095 stand in. keep must be at least 1, as the lower range ends at keep - 1.
void CloseAllBut(int keep) {
  if (::syscall(SYS_close_range, 0u, unsigned(keep - 1), 0u) != 0)
    for (int fd = 0; fd < keep; ++fd) ::close(fd);
  if (::syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) != 0)
    for (int fd = keep + 1; fd < 4096; ++fd) ::close(fd);
}

// False also when the pipe ends in the middle of a record.
bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

// The fallback when no child can be made: it may wait as long as the disk does, and it leaves
// MissingAt empty.
TFolderLookup InThisThread(const QString& folder) {
  TFolderLookup result;
  result.Chain = LocalIdentity::FolderChain(folder);
  result.Found = !result.Chain.empty();
  if (result.Found) {
    const int fd = ::open(PathCodec::Encode(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    result.RealPath = LocalIdentity::OpenPath(fd);
    if (fd >= 0) ::close(fd);
  }
  return result;
}

}  // namespace

namespace FolderLookup {

dev_t RootDevice() {
  const auto mounts = LocalIdentity::CurrentMounts();
  if (const auto root = TVolumeInfo::FindMountIn(*mounts, QStringLiteral("/")))
    return makedev(root->Major, root->Minor);
  return 0;
}

TFolderLookup LookUp(const QString& folder, const std::function<void(dev_t)>& onDevice) {
  TFolderLookup result;
  if (!folder.startsWith(u'/')) return result;
  const QByteArray native = PathCodec::Encode(folder);
  // Prepared here: the child may not allocate.
  const auto mounts = LocalIdentity::CurrentMounts();
  // Owns the bytes that table points into, so it has to live until the child has its copy.
  std::vector<QByteArray> points;
  points.reserve(mounts->size());
  std::vector<TMountPoint> table;
  table.reserve(mounts->size());
  for (const TMountEntry& mount : *mounts) {
    points.push_back(PathCodec::Encode(mount.MountPoint));
    table.push_back(
        {points.back().constData(), std::size_t(points.back().size()), makedev(mount.Major, mount.Minor)});
  }
  int pipeFds[2];
  // Close-on-exec keeps the write end out of programs started meanwhile by other threads; one
  // holding it would keep the reader from seeing the end of the pipe.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return InThisThread(folder);
  const pid_t child = ::fork();
  if (child == 0) {
    int out = pipeFds[1];
    if (out != 3) {
      if (::dup2(out, 3) < 0) ::_exit(1);
      out = 3;
    }
    CloseAllBut(out);
    Walk(native.constData(), table.data(), table.size(), out);
  }
  ::close(pipeFds[1]);
  if (child < 0) {
    ::close(pipeFds[0]);
    return InThisThread(folder);
  }
  // The parent's own write end is already closed at this point; left open, it would make the loop
  // below wait for ever after the child is gone.
  const int in = pipeFds[0];
  TRecord record;
  while (ReadAll(in, &record, sizeof record)) {
    if (record.Kind == TRecord::kDevice) {
      // Called in the looking-up thread, between two reads of the pipe.
      if (onDevice) onDevice(dev_t(record.Device));
    } else if (record.Kind == TRecord::kFolder) {
      TLocalFolderId id;
      id.Device = dev_t(record.Device);
      id.Inode = ino_t(record.Inode);
      id.HasBirth = record.HasBirth != 0;
      id.BirthSec = record.BirthSec;
      id.BirthNsec = record.BirthNsec;
      id.MountId = record.MountId;
      result.Chain.push_back(id);
    } else if (record.Kind == TRecord::kRealPath) {
      QByteArray text(qsizetype(record.Length), '\0');
      if (record.Length > PATH_MAX || !ReadAll(in, text.data(), record.Length)) break;
      result.RealPath = PathCodec::Decode(text);
    } else if (record.Kind == TRecord::kMissing) {
      QByteArray text(qsizetype(record.Length), '\0');
      if (record.Length > PATH_MAX || !ReadAll(in, text.data(), record.Length)) break;
      result.MissingAt = PathCodec::Decode(text);
    } else if (record.Kind == TRecord::kEnd) {
      result.Found = !result.Chain.empty();
      break;
    }
  }
  ::close(in);
  int status;
  // Collects the child so that it does not remain as a zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Folders received before a break are dropped, so callers see either a whole chain or an empty
  // one.
  if (!result.Found) {
    result.Chain.clear();
    result.RealPath.clear();
  } else {
    result.MissingAt.clear();
  }
  return result;
}

}  // namespace FolderLookup
