#pragma once
// Where a local folder really is: the device and inode of what an open reaches, and
// of each folder above it as the disk sees them (".." of the real folder, never the
// text of its path), so a link, a bind mount or another spelling cannot disguise it.

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TMountEntry;

struct TLocalFolderId {
  dev_t Device = 0;
  ino_t Inode = 0;
  // When the folder was made, where the file system keeps it: a folder made after
  // another was deleted may get its number, never its birth time.
  bool HasBirth = false;
  std::int64_t BirthSec = 0;
  std::uint32_t BirthNsec = 0;
  // The mount the folder was reached through (0: not known); where it differs from
  // that of the folder above, the folder is the root of a mount.
  std::uint64_t MountId = 0;

  // The same object: device and inode, and the birth time where both sides know it.
  bool operator==(const TLocalFolderId& other) const {
    return Device == other.Device && Inode == other.Inode &&
           (!HasBirth || !other.HasBirth || (BirthSec == other.BirthSec && BirthNsec == other.BirthNsec));
  }
};

namespace LocalIdentity {
// The folder the path opens (links followed, as an open follows them), then each
// folder above it up to the root; empty when the folder cannot be opened. With reuse,
// as NearestFolderChain below.
std::vector<TLocalFolderId> FolderChain(const QString& folder, bool reuse = false);
// The chain of the folder, or of its nearest ancestor that exists: what a folder not
// yet made will lie in. With reuse, the folders above the one opened are taken from
// this thread's recent looks at that same folder (by identity) when under a second
// old: a job writes folder by folder, and a walk up per file would cost more than the
// file.
std::vector<TLocalFolderId> NearestFolderChain(const QString& folder, bool reuse = false);
// The same, starting at an open folder descriptor (not closed).
std::vector<TLocalFolderId> FolderChainOfFd(int folderFd);
// The path under which the kernel knows an open descriptor; empty when it does not
// (a file deleted since it was opened, a descriptor of another kind).
QString OpenPath(int fd);
// The device of the mount that the path's text lies on, read from the mount table:
// nothing on that mount is asked. The text may run through links: only for paths
// known to have none.
std::optional<dev_t> MountDeviceOfText(const QString& path);
// The identity of an open folder or file; nothing when it cannot be asked.
std::optional<TLocalFolderId> IdOfFd(int fd);
// The identity of what the path reaches, links followed as an open follows them, by
// one look; nothing when it cannot be asked.
std::optional<TLocalFolderId> IdOfPath(const QString& path);

// Where a folder lies within its file system: the root of its mount there (the
// mount table's fourth field; "/" unless bound from a subfolder) followed by its path
// below the mount point. Empty when the mount is not in the table.
QString PathInFileSystem(const std::vector<TMountEntry>& mounts, std::uint64_t mountId,
                         const QString& realPath);
// Whether a mount root in a chain lies inside the folder known by its path within
// the file system: a bind mount of one of its subfolders is inside it.
bool BoundInside(const std::vector<TMountEntry>& mounts, const std::vector<TLocalFolderId>& chain,
                 const TLocalFolderId& folder, const QString& folderInFileSystem);
// The mount table of this process, read again only when it changed.
std::shared_ptr<const std::vector<TMountEntry>> CurrentMounts();
}  // namespace LocalIdentity
