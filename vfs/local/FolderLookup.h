#pragma once
// Finds where a folder's path leads on the disk, in a child process: a look-up that
// reaches a mount that does not answer may wait there for as long as the mount does,
// and a thread of ours stuck in such a call would keep the whole program from ending.
// A child stuck there keeps nothing of the program open and is left behind.

#include "vfs/local/LocalIdentity.h"

#include <QString>

#include <functional>
#include <vector>

struct TFolderLookup {
  bool Found = false;
  std::vector<TLocalFolderId> Chain;  // the folder, then those above it
  QString RealPath;                   // its path without links
  // Not found: where it would be, the part that exists spelt without links, the rest
  // as the path names it; empty when the walk failed otherwise.
  QString MissingAt;
};

namespace FolderLookup {
// Looks the folder up, links followed as an open follows them. Before each step that
// may have to wait on a file system, onDevice is told which device that is (the
// mount a name lies on, from the mount table, then what the step reached), so callers
// on other devices need not wait. Runs in this thread when no child can be made.
TFolderLookup LookUp(const QString& folder, const std::function<void(dev_t)>& onDevice);
// The device of the mount the root folder lies on, from the mount table.
dev_t RootDevice();
}  // namespace FolderLookup
