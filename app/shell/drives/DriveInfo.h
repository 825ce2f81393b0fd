#pragma once
// Which drive roots exist (the mount points of real volumes) and the volume name,
// file-system name and drive type of each, for the drive menus of the browse panes.
// Asking a volume can block for a long time (a dead network mount for ever), so the
// volume queries run on a worker thread and every wait for them is bounded: what has
// not answered in time stays empty, and the worker writes only into a result it
// shares with nobody else. With the cache on, requests are answered from memory.

#include "foundation/platform/VolumeInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

struct TSFOneDriveDescription {
  QString VolumeName;
  QString VolumeFileSystem;
  quint32 DriveType = dtNoRootDir;
};

class TSFDriveInfo {
 public:
  using TProgress = std::function<void(TSFDriveInfo*)>;
  // Asks one volume its name and file system (blocks as long as the volume does).
  using TVolumeQuery = std::function<void(const QString& root, QString& volumeName, QString& fileSystem)>;

  TSFDriveInfo();
  // The drive list from that volume info; the queries from `query` (nil: the system's).
  explicit TSFDriveInfo(const TVolumeInfo& volumes, TVolumeQuery query = nullptr);

  // Reads the roots and all their descriptions, calling `progress` every 100 ms while
  // it waits; afterwards requests are answered from memory. Volumes that have not
  // answered within the wait limit keep empty names.
  void EnableCache(const TProgress& progress = nullptr);
  // Requests read the system again; the stored data stays unused.
  void DisableCache() { FCacheEnabled = false; }
  bool CacheEnabled() const { return FCacheEnabled; }
  // The drive roots ("/", "/media/usb/"), replacing the target's contents.
  // ELastWin32Error when the mount table cannot be read.
  void LoadLogicalDriveStrings(QStringList& target);
  // The description of a root. With the cache on, a root that is not among the cached
  // ones raises EListError-like Exception "List index out of bounds".
  void LoadDriveDescription(const QString& root, QString& volumeName, QString& volumeFileSystem, quint32& driveType);

  // How long one wait for the volume queries may last (default 5 s).
  void SetWaitLimitMs(int ms) { FWaitLimitMs = ms; }

 private:
  void ReloadDriveLetters(const TProgress& progress);
  void FillDescriptions(const QStringList& roots, const TProgress& progress);

  TVolumeInfo FVolumes;
  TVolumeQuery FQuery;
  QStringList FDriveLetters;
  std::map<QString, TDriveType> FTypes;
  std::map<QString, TSFOneDriveDescription> FDriveDescriptions;
  bool FCacheEnabled = false;
  int FWaitLimitMs = 5000;
};
