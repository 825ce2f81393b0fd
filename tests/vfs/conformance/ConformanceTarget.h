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
};

struct TConformanceParam {
  std::string Name;
  std::function<std::unique_ptr<TConformanceTarget>()> Make;
  // Runs the create / rename / delete / stream part too; its target needs a scratch folder.
  bool StoresData = true;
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
