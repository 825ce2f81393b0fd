#pragma once
// Tells a job, without a look at the disk per file, that a folder it has decided about
// may no longer be what its name reaches: the kernel reports a watched name moved,
// deleted or unmounted, and the mount table changed, to a thread of the watch's own,
// which counts each report. A decision taken at one count holds while the count stays.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class TSFFolderWatch {
 public:
  TSFFolderWatch() = default;
  ~TSFFolderWatch();
  TSFFolderWatch(const TSFFolderWatch&) = delete;
  TSFFolderWatch& operator=(const TSFFolderWatch&) = delete;

  // Watches what the folder's name passes on its way: every folder and link its
  // spelling names, every link further down a chain, and every folder of the path it
  // really reaches. False when the
  // kernel refuses a watch (the limit of watches, a name gone meanwhile): the caller
  // then cannot rely on the count for this folder.
  bool Watch(const QString& AFolder);
  // Changes seen so far; read it before the decision it is meant to guard.
  std::uint64_t Changes() const { return FChanges.load(std::memory_order_acquire); }

 private:
  bool StartLocked();
  bool AddLocked(const QByteArray& AName);
  void Run();

  std::mutex FLock;
  bool FStarted = false;
  bool FBroken = false;
  int FNotify = -1;
  int FMounts = -1;
  int FStop = -1;
  std::thread FThread;
  // The names watched since the last change seen: after a change a name may reach
  // another object, which needs a watch of its own.
  QSet<QByteArray> FWatched;
  std::uint64_t FWatchedAt = 0;
  // Every watch this watch holds in the kernel, with the names it was taken for.
  QHash<int, QSet<QByteArray>> FWatches;
  QSet<QByteArray> FNamed;  // every name those watches were taken for
  std::atomic<std::uint64_t> FChanges{0};
};
