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
// local stream is matched by the folder its open reached, by device and inode: a
// link, a bind mount or a "file://" URL never bypasses an encrypting folder, and a
// link inside one that leads out of it is not enciphered, and a bind mount of one
// of its subfolders is inside it. Where the configured folders are is found when the
// settings are loaded, off the caller's thread, and again when a folder was not
// found or is no longer the one found (a folder made anew may get a deleted one's
// number, never its birth time); a configured folder on a mount that does not answer
// holds up only streams on that mount. A file with other hard links on the disk of
// a configured folder may have a name inside it: it is replaced by a new file when
// overwritten, never written in place. A list line "Name=" names its entry as well
// as "Name=1".

#include "vfs/core/FSInterfaces.h"

#include <memory>
#include <mutex>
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
  // True when a stream opened at the path would be wrapped; builds nothing.
  bool HasStreamFilterChain(const QString& path) override;
  // True when the regular file at the path (not followed when a link) has other hard
  // links and a configured local folder lies on its device.
  bool HasLinksOnFilteredDisk(const QString& path) override;
  bool StatusHasLinksOnFilteredDisk(const struct stat& status) override;
  // One answer for every file in the folder, taken by the folder the name reaches as
  // each file's own question would; nothing when the folder is not there or a
  // configured path names an entry of it.
  std::optional<bool> HasStreamFilterChainForFilesIn(const QString& folder, TLocalFolderId* reached) override;

  // The settings file of the current user.
  static QString SettingsFileName();

  // Internals, opaque here.
  struct TFolderIdentity;
  struct TLoadedEntry;
  struct TLoaded;

 private:
  void Load(const ICommonOptionsPtr& config);
  std::shared_ptr<const TLoaded> Loaded() const;
  static const TLoadedEntry* EntryFor(const TLoaded& loaded, const QString& path);
  static bool Wraps(const TLoaded& loaded, const TLoadedEntry* entry);

  std::vector<TFilterStreamClass> FStreamFilters;
  IConfigurationFileManager* FConfigurationManager;
  mutable std::mutex FLoadedLock;
  std::shared_ptr<const TLoaded> FLoaded;
};
