#pragma once
// Where a local folder really is: the device and inode of what an open reaches, and
// of each folder above it as the disk sees them (".." of the real folder, never the
// text of its path), so a link, a bind mount or another spelling cannot disguise it.

#include <QString>

#include <sys/types.h>

#include <optional>
#include <vector>

struct TLocalFolderId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TLocalFolderId& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};

namespace LocalIdentity {
// The folder the path opens (links followed, as an open follows them), then each
// folder above it up to the root; empty when the folder cannot be opened.
std::vector<TLocalFolderId> FolderChain(const QString& folder);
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
// nothing on that mount is asked, so a mount that does not answer costs no wait.
std::optional<dev_t> MountDeviceOfText(const QString& path);
}  // namespace LocalIdentity
