#pragma once
// Which filters wrap the stream of a file: chains configured per path prefix in the
// user's "FileSystemFilters.ini", built from the registered filter classes.
//
//   [Filters/List]            one line per path entry, named by the entry
//   [Filters/Paths/<entry>]   Path=<prefix>   Types=<type>,<type>  (innermost first)
//   [Filters/Types/<type>]    Type=<class name>, then the filter's own options
//
// The first entry whose prefix holds the stream's path wins. Prefixes compare
// exactly and end at a '/': a case-blind match would hand one folder's cipher to a
// sibling that differs in case, so its plain files would read back as garbage. A
// local path also matches an entry whose folder is, by device and inode, the path or
// one of its ancestors: a link, a bind mount or a "file://" URL never bypasses an
// encrypting folder. A list line "Name=" names its entry as well as "Name=1".

#include "vfs/core/FSInterfaces.h"

#include <vector>

class TInProcessVirtualFileSystemFilterManager : public TCountedInterfacedObject,
                                                 public IVirtualFileSystemFilterManager {
 public:
  // The settings file is loaded through the configuration manager, which must
  // outlive this object (the file-system manager owns both).
  explicit TInProcessVirtualFileSystemFilterManager(IConfigurationFileManager* configurationManager);

  // Reloads the filters settings file of the current user.
  void Personalize() override;
  void RegisterStreamFilter(const TFilterStreamClass& streamFilter) override;
  // The stream itself when no entry applies; ECheckError "Filter name %s not found"
  // when a type names a class nobody registered; EIniNotExists for a type without
  // a "Type" value.
  IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) override;
  // True when an entry's folder holds the folder or lies inside it, by name or on the
  // disk: some stream below the folder may then be wrapped. Entries without a prefix
  // claim nothing.
  bool HasStreamFilterChainAtOrBelow(const QString& folder) override;

  // The settings file of the current user.
  static QString SettingsFileName();

 private:
  std::vector<TFilterStreamClass> FStreamFilters;
  ICommonOptionsPtr FConfig;
  IConfigurationFileManager* FConfigurationManager;
};
