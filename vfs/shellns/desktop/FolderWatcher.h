#pragma once
// Watches folders for changes (inotify) for the shell change notifier: names created,
// deleted, renamed or changed inside a watched folder, and the folder itself going
// away. Links are not followed. Events are read without blocking, or with a bounded
// wait; a queue overflow asks for a full re-read. Network mounts report only what
// this machine changes, so callers re-read them on their own.

#include <QString>

#include <map>
#include <vector>

struct TFolderChange {
  enum TKind { Created, Deleted, RenamedFrom, RenamedTo, Changed, FolderGone, Overflow } Kind = Changed;
  QString Folder;  // the watched folder
  QString Name;    // the entry inside it; empty for FolderGone and Overflow
  bool IsFolder = false;
};

class TFolderWatcher {
 public:
  // ELastWin32Error when the system has no watch left for the process.
  TFolderWatcher();
  ~TFolderWatcher();
  TFolderWatcher(const TFolderWatcher&) = delete;
  TFolderWatcher& operator=(const TFolderWatcher&) = delete;

  // False with errno set when the folder cannot be watched (missing, no folder, a link).
  bool Add(const QString& folder);
  void Remove(const QString& folder);
  // The descriptor to wait on in an event loop.
  int Handle() const { return FFd; }
  // The changes that arrived, waiting up to timeoutMs (0: not at all) for the first.
  std::vector<TFolderChange> Read(int timeoutMs = 0);

 private:
  int FFd = -1;
  std::map<int, QString> FFolders;
};
