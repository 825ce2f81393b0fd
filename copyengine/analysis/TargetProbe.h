#pragma once
// What the analysis of a job asks of every target: does it exist, how large is it, is
// there a stored bad-block record for it. Asked of the disk as seldom as still gives
// the answers a look per file would: a target whose folder does not exist (or is not
// a folder) cannot exist itself, so each target folder is looked at once and its
// files are not looked at at all; the record store is listed once.
//
// For one analysis only: the answers are those of the moment they were taken, which
// holds because nothing makes target folders or records while the analysis runs.

#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/records/CopyRecord.h"

#include <QHash>
#include <QString>

#include <sys/types.h>

#include <memory>
#include <optional>

class TSFTargetProbe {
 public:
  struct TFacts {
    bool Exists = false;  // lstat finds the name (a dangling link counts)
    TSFTargetFacts Record;
  };

  // Targets under ARoutes (may be null) go through the file-system manager and are
  // looked at one by one.
  explicit TSFTargetProbe(const TSFRoutedRoots* ARoutes);
  ~TSFTargetProbe();

  TFacts Probe(const QString& ATarget);
  // The source (not followed) and the target, or when stat does not find it its
  // nearest ancestor that stat finds, are on one device. Each folder on the way up is
  // looked at once.
  bool SameDevice(const QString& ASource, const QString& ATarget);

 private:
  enum class TFolder { Missing, Present, Unknown };
  struct TFolderInfo {
    TFolder State = TFolder::Unknown;
    // The folder's last target looked at existed. Its next one is then opened first,
    // which tells existence and size in one go; otherwise lstat comes first, which
    // settles a missing target in one call.
    bool LastExisted = false;
  };
  // The folder holding the target, looked at on first use.
  TFolderInfo& FolderOf(const QString& ATarget);
  TFolderInfo& Remember(const QString& AFolder, TFolderInfo& AInfo);
  // The device of the path, or of its nearest ancestor that stat finds.
  std::optional<dev_t> NearestDevice(const QString& APath);

  const TSFRoutedRoots* FRoutes;
  bool FPresenceTried = false;
  std::unique_ptr<TSFInfoPresence> FPresence;
  QHash<QString, TFolderInfo> FFolders;
  // The folder FolderOf answered for last, and its entry in FFolders.
  QString FLastFolderName;
  TFolderInfo* FLastFolder = nullptr;
  QHash<QString, std::optional<dev_t>> FDevices;
};
