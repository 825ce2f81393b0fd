#pragma once
// The root of the path namespace: file systems register with the manager, which
// routes full names to the first one that claims them, owns the stream-filter
// manager, and loads and saves the settings files of the file-system library.
// Shown in a list, the manager is a container whose children are its file systems.
//
// Registration happens at start-up before other threads run; lookups afterwards walk
// the list without a lock from any thread.

#include "vfs/core/FSInterfaces.h"

#include <mutex>
#include <vector>

class TInProcessVirtualFileSystemFilterManager;

// Keeps the per-user caches, one per user key. The manager forwards to it; without
// one it hands out no cache.
class IFileSystemCacheManager : public virtual IInterface {
 public:
  virtual std::shared_ptr<TFileSystemCache> GetCache(const QString& userKey) = 0;
  virtual void Empty() = 0;
};
using IFileSystemCacheManagerPtr = std::shared_ptr<IFileSystemCacheManager>;

class TInprocessFileSystemManager : public TCountedInterfacedObject,
                                    public ICommonFSColumnData,
                                    public IFileSystemManager,
                                    public IConfigurationFileManager {
 public:
  // The user key of the caches while no user context tells a login.
  static const QString kAnonymousUserKey;
  // The short and full name of the manager.
  static const QString kManagerName;

  explicit TInprocessFileSystemManager(const IFileSystemCacheManagerPtr& cacheManager = nullptr);
  ~TInprocessFileSystemManager() override;

  // ICommonFSItem
  QString GetShortName() override;
  QString GetShortCaption() override;
  QString GetFullName() override;
  // ICommonContainerFSItem: the registered file systems
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  // ICommonFSColumnData: caption and description of each file system
  qint32 GetColumnCount() override;
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override;
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;
  // IFileSystemManager
  ICommonFSItemPtr GetItemByFullName(const QString& fullName) override;
  ICommonFSItemPtr FindItemByFullName(const QString& fullName) override;
  ICommonFileSystemPtr GetFileSystemByURL(const QString& fullName) override;
  ICommonFileSystemPtr GetFileSystemByPrefix(const QString& fullName) override;
  ICommonFileSystemPtr GetFileSystemByItem(const ICommonFSItemPtr& item) override;
  void RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) override;
  void Personalize() override;
  void DisposeFileSystems() override;
  void SetConfigurationFileManager(const IConfigurationFileManagerPtr& manager) override;
  void RegisterStreamFilter(const TFilterStreamClass& streamFilter) override;
  IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& fullName) override;
  bool HasStreamFilterChainAtOrBelow(const QString& folder) override;
  bool HasStreamFilterChain(const QString& path) override;
  bool HasLinksOnFilteredDisk(const QString& path) override;
  bool StatusHasLinksOnFilteredDisk(const struct stat& status) override;
  std::optional<bool> HasStreamFilterChainForFilesIn(const QString& folder, TLocalFolderId* reached) override;
  // Creates every missing folder of the path. Raises "Not folder: %s" when a name on
  // the way is no folder and "Can't create folder: %s" when a level cannot be made.
  void CreateFolder(const QString& fullName) override;
  void SetAuthenticationContextManager(const IAuthenticationContextManagerPtr& manager) override;
  IAuthenticationContextManagerPtr GetAuthenticationContextManager() override;
  std::shared_ptr<TFileSystemCache> GetContextedCache() override;
  // IConfigurationFileManager: an INI store unless a delegate is installed
  ICommonOptionsPtr LoadConfig(const QString& fileName) override;
  void SaveConfig(const ICommonOptionsPtr& options) override;

  // The cache key of the current user context.
  QString ContextCacheKey();
  // Registers the settings folder template of the file-system library for the
  // current user and application instance.
  static void UpdateSettingsPath();

 private:
  ICommonFolderMakerPtr ResolveFolder(const QString& path);

  std::vector<ICommonFileSystemPtr> FFileSystems;
  std::shared_ptr<TInProcessVirtualFileSystemFilterManager> FStreamFilterManager;
  IConfigurationFileManagerPtr FConfigurationFileManager;
  IAuthenticationContextManagerPtr FAuthenticationContextManager;
  IFileSystemCacheManagerPtr FContextedCacheManager;
};

// The process's one manager. Made on first use; after EndWork it raises
// "File System Manager is finalized" instead of making a new one.
class TFileSystemManagerHolder {
 public:
  IFileSystemManagerPtr Get();
  // Disposes the file systems, drops the manager and refuses any later Get.
  void EndWork();

 private:
  std::mutex FLock;
  IFileSystemManagerPtr FManager;
  bool FFinalized = false;
};

IFileSystemManagerPtr FileSystemManager();
void EndWorkWithFileSystemManager();
