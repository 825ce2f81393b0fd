#pragma once
// The include and exclude masks of a copy command as a filter for the walk of a source
// folder. File masks test the names of the files found below a source folder; folder
// masks test the names of the folders below it, so an excluded folder is not entered
// and, with an include folder mask, only matching folders are. Sources named in the
// command are taken as they are.
//
// Each mask text is a ';'-separated list of masks, each trimmed of blanks and control
// characters. A name without a '.' is tested as it is and with one appended, so "*.*"
// takes every name and "README" still takes README. With an include list a name must match it and not match
// the exclude list; without one it is taken unless the exclude list matches it. A list with no mask in it
// filters nothing.

#include "foundation/system/FileTools.h"
#include "foundation/text/WideTools.h"

#include <QString>

#include <memory>
#include <vector>

class TSFWalkMasks {
 public:
  TSFWalkMasks() = default;
  // Compiles every mask at once, so a bad one stops the job before anything is copied:
  // raises EMaskException "'%s' is an invalid mask at (%d)".
  TSFWalkMasks(const QString& AIncludeFiles, const QString& AExcludeFiles, const QString& AIncludeFolders,
               const QString& AExcludeFolders);

  bool Empty() const;
  bool TakesFile(const QString& AName) const;
  bool EntersFolder(const QString& AName) const;
  // For the directory scanner; empty when nothing is filtered. It refers to this object.
  TFTEntryFilter EntryFilter() const;

 private:
  using TMasks = std::vector<std::shared_ptr<const TWideMask>>;
  static TMasks Compile(const QString& AList);
  static bool AnyMatches(const TMasks& AMasks, const QString& AName);
  static bool Matches(const TMasks& AMasks, const QString& AName);
  static bool Takes(const TMasks& AInclude, const TMasks& AExclude, const QString& AName);

  TMasks FIncludeFiles;
  TMasks FExcludeFiles;
  TMasks FIncludeFolders;
  TMasks FExcludeFolders;
};
