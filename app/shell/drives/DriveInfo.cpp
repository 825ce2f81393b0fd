/*
 * Lists the drive roots from the volume info and gathers each root's names on a detached worker
 * thread, waiting for it only up to a limit. Worker and waiting call share one heap-allocated
 * result under its own lock, so a late answer lands in data that outlives the call and touches no
 * member. EnableCache fills the member tables once; with the cache off, a request for the list
 * reads the drives again, and a request for a description queries that one root before looking it
 * up.
 */
#include "app/shell/drives/DriveInfo.h"

#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/system/FileTools.h"

#include <QElapsedTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What one worker fills; shared only between the worker and whoever waits for it.
struct TQueryResult {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::map<QString, std::pair<QString, QString>> Names;
};

void SystemVolumeQuery(const QString& root, QString& volumeName, QString& fileSystem) {
  GetVolumeNameAndFileSystem(root, false, volumeName, fileSystem);
}

}  // namespace

TSFDriveInfo::TSFDriveInfo() : TSFDriveInfo(TVolumeInfo()) {}

TSFDriveInfo::TSFDriveInfo(const TVolumeInfo& volumes, TVolumeQuery query)
    : FVolumes(volumes), FQuery(query ? std::move(query) : TVolumeQuery(SystemVolumeQuery)) {}

void TSFDriveInfo::ReloadDriveLetters(const TProgress& progress) {
  FDriveLetters.clear();
  FTypes.clear();
  for (const TDriveEntry& drive : FVolumes.Drives()) {
    // When a root path turns up twice the first entry wins, so FDriveLetters keeps the order of
    // Drives() without duplicates.
    if (FTypes.count(drive.RootPath)) continue;
    FDriveLetters.append(drive.RootPath);
    FTypes[drive.RootPath] = drive.Type;
  }
  if (progress) progress(this);
}

void TSFDriveInfo::FillDescriptions(const QStringList& roots, const TProgress& progress) {
  auto result = std::make_shared<TQueryResult>();
  // Captures copies and a shared_ptr, not `this`: the detached thread may still be running when
  // this object is gone.
  std::thread([result, roots, query = FQuery] {
    for (const QString& root : roots) {
      QString volume, fileSystem;
      try {
        query(root, volume, fileSystem);
      } catch (const std::exception& e) {
        InMemoryLog()->Write(e);
      }
      // Locked only after the query returned, so a blocked volume does not lock out the waiter.
      // Roots are asked in turn: one that hangs also leaves those after it without names.
      std::lock_guard guard(result->Lock);
      result->Names[root] = {volume, fileSystem};
    }
    std::lock_guard guard(result->Lock);
    result->Finished = true;
    result->Done.notify_all();
  }).detach();

  QElapsedTimer waited;
  waited.start();
  std::unique_lock lock(result->Lock);
  while (!result->Finished && waited.elapsed() < FWaitLimitMs) {
    if (result->Done.wait_for(lock, std::chrono::milliseconds(100), [&] { return result->Finished; })) break;
    if (progress) {
      // Unlocked during the callback, so the worker can store names meanwhile; the loop then tests
      // Finished again.
      lock.unlock();
      progress(this);
      lock.lock();
    }
  }
  if (!result->Finished)
    InMemoryLog()->Write(QStringLiteral("TSFDriveInfo: volumes that did not answer in time are left without names"));
  // The lock is still held, because a late worker may be adding names. A root without an answer
  // gets an entry too, which LoadDriveDescription relies on when the cache is off.
  for (const QString& root : roots) {
    TSFOneDriveDescription description;
    const auto names = result->Names.find(root);
    if (names != result->Names.end()) {
      description.VolumeName = names->second.first;
      description.VolumeFileSystem = names->second.second;
    }
    const auto type = FTypes.find(root);
    description.DriveType = type != FTypes.end() ? type->second : dtNoRootDir;
    FDriveDescriptions[root] = description;
  }
}

void TSFDriveInfo::EnableCache(const TProgress& progress) {
  ReloadDriveLetters(progress);
  FDriveDescriptions.clear();
  FillDescriptions(FDriveLetters, progress);
  FCacheEnabled = true;
}

void TSFDriveInfo::LoadLogicalDriveStrings(QStringList& target) {
  if (!FCacheEnabled) ReloadDriveLetters(nullptr);
  target = FDriveLetters;
}

void TSFDriveInfo::LoadDriveDescription(const QString& root, QString& volumeName, QString& volumeFileSystem,
                                        quint32& driveType) {
  volumeName.clear();
  volumeFileSystem.clear();
  if (!FCacheEnabled) {
    if (!FTypes.count(root)) {
      try {
        ReloadDriveLetters(nullptr);
      } catch (const Exception&) {
        // No mount table: the root is described as unknown.
      }
    }
    FillDescriptions({root}, nullptr);
  }
  const auto found = FDriveDescriptions.find(root);
  if (found == FDriveDescriptions.end())
    throw Exception(QStringLiteral("List index out of bounds (%1)").arg(root));
  volumeName = found->second.VolumeName;
  volumeFileSystem = found->second.VolumeFileSystem;
  driveType = found->second.DriveType;
}
