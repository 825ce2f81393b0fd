#pragma once
// What the conformance suite needs of one file system. Every file system of the
// project runs the suite by adding a target (see ConformanceTargets.cpp).

#include "vfs/core/FSInterfaces.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TConformanceTarget {
 public:
  virtual ~TConformanceTarget() = default;
  // The file system as registered with the manager.
  virtual ICommonFileSystemPtr FileSystem() = 0;
  // A fresh, empty folder the suite may fill; nil for file systems that store nothing.
  virtual ICommonFolderFSItemPtr ScratchFolder() = 0;
  // Full names the file system claims but that name nothing.
  virtual QStringList MissingClaimedNames() = 0;
  // Full names that belong to other file systems.
  virtual QStringList ForeignNames() = 0;
  // Unusual but legal short names that must list, open, rename and delete.
  virtual QStringList HardNames() { return {}; }
  // A short name over the storage's length limit; empty when there is none.
  virtual QString TooLongName() { return QString(); }
  // Flags a fresh folder reports, and whether times set on a child read back.
  virtual quint32 FolderFlags() { return 0; }
  virtual bool KeepsTimes() { return true; }
  // Whether CreateFileStreamByShortName on an existing file keeps its bytes.
  virtual bool CreateKeepsBytes() { return false; }
  // Memory-backed file systems keep rules of their own; each flag names one.
  // Containers are always tested against the masks and files only on request,
  // instead of the other way round.
  virtual bool MasksContainersAlways() { return false; }
  // Creating a folder that is there answers true; a name with a separator raises
  // where SeparatorNamesRaise says so.
  virtual bool CreateFolderTakesExisting() { return false; }
  virtual bool SeparatorNamesRaise() { return CreateFolderTakesExisting(); }
  // A stream that cannot be created is nil instead of an exception.
  virtual bool CreateStreamFailsNil() { return false; }
  // Deleting a folder takes everything below it along.
  virtual bool DeletesFullFolders() { return false; }
  // Stat answers a failure, and a read that meets the end answers S_OK.
  virtual bool MinimalStreams() { return false; }
  // For storage on the local disk: the scratch folder's path, and the folder item of
  // any local folder as this file system hands it out. Empty and nil elsewhere.
  virtual QString LocalPath() { return QString(); }
  virtual ICommonFolderFSItemPtr LocalFolder(const QString&) { return nullptr; }

  // What the storage offers the safety cases; a case whose need is missing is skipped
  // with the answer's reason.
  // Streams of its files pass the manager's stream filters.
  virtual bool FiltersStreams() { return true; }
  // One stream of a file reads, writes anywhere, seeks past the end and changes the size;
  // otherwise a stream is written from start to end and read by another.
  virtual bool RandomAccessStreams() { return true; }
  // The folder on this machine that holds the scratch folder's contents, where the suite
  // may make symbolic links for the storage to list; empty where the storage has none.
  // Links may lead to its sibling folder named with "-outside" appended.
  virtual QString LinkFolder() { return LocalPath(); }
  // Creating a file at a link's name never follows the link. A server that stores the
  // file decides that on its own side.
  virtual bool CreateRefusesLinks() { return !LocalPath().isEmpty(); }
  // How many files one thread creates while another lists their folder; a peer that
  // takes a request per file takes fewer.
  virtual int ConcurrentFiles() { return 1500; }
};

struct TConformanceParam {
  std::string Name;
  std::function<std::unique_ptr<TConformanceTarget>()> Make;
  // Runs the create / rename / delete / stream part too; its target needs a scratch folder.
  bool StoresData = true;
  // Runs the storage part of the conformance suite; a file system that stores data
  // without what it asks (stream clones, shrinking sizes, renames that never replace)
  // runs the storage safety cases only.
  bool StorageConformance = true;
};

inline void PrintTo(const TConformanceParam& param, std::ostream* os) {
  *os << param.Name;
}

// Targets register themselves at static initialisation:
//   static const int registered = RegisterConformanceTarget({"Local", [] { ... }});
int RegisterConformanceTarget(const TConformanceParam& target);
std::vector<TConformanceParam>& ConformanceTargets();

inline std::string ConformanceParamName(const testing::TestParamInfo<TConformanceParam>& info) {
  return info.param.Name;
}
