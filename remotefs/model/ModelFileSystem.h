/*
 * Presents a foreign folder tree as a file system of its own, in which a folder, a container or an
 * XML file of the back store becomes something that can be browsed. The file system creates hosts,
 * and a host joins its back-store URL and the per-user postfix into the root from which it
 * resolves relative names. Host, container and folder each answer listings and lookups from their
 * back-store counterpart and keep item caches. Model files come from BuildModel, which reads them
 * out of one back-store file. The URL and postfix must be set on the host before paths are
 * resolved, since they decide where those paths lead.
 */
#pragma once
// The read-only file system "model://": each host mirrors a back-store folder of any
// registered file system, per user. Back-store folders show as model folders, other
// back-store containers as model containers, and every back-store file is an XML model
// whose Item elements show as files: internet shortcuts ("URL"), files read over HTTP
// ("File") or bytes carried in the model ("Data").
//
// Model file:  <anything><Item FileName="n" ItemType="URL|File|Data" UpdateDate="..."
//              [FileSize="n"]><Link>...</Link> or <Data>base64</Data></Item>...</anything>

#include "remotefs/core/RemoteFileSystem.h"
#include "remotefs/core/RemoteItemCache.h"
#include "remotefs/quillmere/QuillmereItems.h"

#include <pugixml.hpp>

#include <exception>

// Forward declaration: the interface below returns a shared_ptr to the host before the class is
// defined, which an incomplete type allows.
class TModelHost;

// Inherits IInterface virtually, as do the other interfaces here, so a class that combines several
// of them has one IInterface base and conversions to it stay unambiguous.
class IModelCommonItem : public virtual IInterface {
 public:
  virtual QString GetHostRelativePath() = 0;
};

// Host, container and folder all implement this, so code holding a parent can reach the host and
// the raw back-store items without knowing which of the three it has.
class IModelContainerItem : public virtual IInterface {
 public:
  virtual std::shared_ptr<TModelHost> GetHost() = 0;
  virtual ICommonFSItemPtr GetBackStoreItemByShortName(const QString& AName) = 0;
};

// These three interfaces add no methods. They serve as type marks: a cast to one succeeds only on
// the class that inherits it.
class IModelFileSystem : public virtual IInterface {};
class IModelFolderFSItem : public virtual IInterface {};
class IModelFileItem : public virtual IInterface {};

class IModelHostOptions : public virtual IInterface {
 public:
  virtual bool GetReadOnly() = 0;
  virtual void SetReadOnly(bool AValue) = 0;
  virtual QString GetBackStoreURL() = 0;
  virtual void SetBackStoreURL(const QString& AValue) = 0;
  virtual QString GetPerUserBackStorePostfix() = 0;
  virtual void SetPerUserBackStorePostfix(const QString& AValue) = 0;
  virtual QString GetUserRoot() = 0;
};

SF_DECLARE_EXCEPTION(EModelError, ECustomRemoteException);

// A back-store file larger than this is no model: models list items and carry small data.
inline constexpr qint64 kMaxModelFileSize = 64 * 1024 * 1024;

class TModelFileSystem : public TCustomRemoteFileSystem,
                         public virtual IModelCommonItem,
                         public virtual IModelFileSystem {
 public:
  TModelFileSystem();
  bool IsMyPrefix(const QString& APath) override;
  bool IsMyItem(const ICommonFSItemPtr& AItem) override;
  ICustomRemoteHostPtr CreateEmptyHost() override;
  QString ExcludeProtocolPrefix(const QString& APath) override;
  ICommonContainerFSItemPtr GetParent() override;
  // The file system sits above its hosts, so no host-relative path exists for it. Code that walks
  // items through IModelCommonItem must stop at the host or expect this exception.
  QString GetHostRelativePath() override { throw ENotSupported(); }
};

class TModelHost : public TCustomRemoteHost,
                   public virtual IModelHostOptions,
                   public virtual IModelCommonItem,
                   public virtual IModelContainerItem {
 public:
  explicit TModelHost(const TCustomRemoteFileSystemPtr& ARoot);
  ~TModelHost() override;

  QString GetFullName() override;
  ICommonFSItemPtr GetItemByShortName(const QString& AName) override;
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool ARaiseErrors) override;
  std::shared_ptr<TCustomRemoteContainer> CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& ATarget) override;

  void Personalize(const ICommonOptionsPtr& AOptions, const QString& ASectionName) override;
  void SaveSettings() override;
  ICommonFSItemPtr GetItemByRelativeName(const QString& AName) override;
  QString GetRelativePath(const QString& AFullPath) override;
  QString ExtractShortName(const QString& APath) override;
  // The host has no connection of its own to open, as its content is reached through back-store
  // items.
  void EnsureConnected() override {}
  // Closes nothing. The guard takes FLock for writing and drops it on return, so the call waits
  // until other threads holding the lock have left.
  void EnsureDisconnected() override { TWriteGuard guard(FLock); }
  void Dispose() override;
  void ReleaseCaches() override { FItemCaches.Empty(); }
  void FillFolderItemsByMask(const QString& APath, const QString& AInclude, const QString& AExclude,
                             bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                             const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors,
                             const std::shared_ptr<TCustomRemoteContainer>& AParentContainer) override;

  bool GetReadOnly() override { return FReadOnly; }
  void SetReadOnly(bool AValue) override { FReadOnly = AValue; }
  QString GetBackStoreURL() override { return FBackStoreURL; }
  // Only stores the string: the URL is not checked here, and FItemCaches keeps what it holds until
  // ReleaseCaches is called.
  void SetBackStoreURL(const QString& AValue) override { FBackStoreURL = AValue; }
  QString GetPerUserBackStorePostfix() override { return FPerUserBackStorePostfix; }
  void SetPerUserBackStorePostfix(const QString& AValue) override { FPerUserBackStorePostfix = AValue; }
  // The back-store URL with a trailing separator and the user's postfix. The postfix
  // is a pattern with exactly one "%s"; a user name that could leave the back store
  // ("." "..", or one holding '/') is refused.
  QString GetUserRoot() override;

  // The host is the origin of the relative paths, hence the bare separator.
  QString GetHostRelativePath() override { return QStringLiteral("/"); }
  // Returns an owning pointer instead of a raw one, so the receiver can keep the host alive.
  std::shared_ptr<TModelHost> GetHost() override { return Self(); }
  ICommonFSItemPtr GetBackStoreItemByShortName(const QString& AName) override;

  void Instantiate() {}
  // Adds a model file per Item element of the back-store file.
  void BuildModel(const ICommonFileFSItemPtr& AFile, const std::shared_ptr<TCustomRemoteContainer>& AParent,
                  TUTF8NamedInterfaceList& ATarget);
  // The back-store full name of a host-relative path.
  QString BackStorePath(const QString& ARelative);
  std::shared_ptr<TModelHost> Self();

 private:
  // Returned as a shared_ptr, so a caller still working with the cache keeps it alive even if
  // ReleaseCaches empties the list meanwhile.
  std::shared_ptr<TRemoteItemCache> TopCache();
  // A stored option only: the changing methods of folders and files throw whatever its value is.
  bool FReadOnly = false;
  QString FBackStoreURL;
  QString FPerUserBackStorePostfix;
  // Gets the host's own pointer before the constructor body has run, when only the bases and the
  // fields above are ready. Being the last field, it is destroyed before those strings.
  TRemoteItemCacheList FItemCaches{this, this};
};

class TModelContainer : public TWithListingColumns<TCustomRemoteContainer>,
                        public virtual IModelCommonItem,
                        public virtual IModelContainerItem {
 public:
  TModelContainer(const std::shared_ptr<TModelHost>& AHost, const std::shared_ptr<TCustomRemoteContainer>& AParent,
                  const QString& AParentFolderPath, const ICommonContainerFSItemPtr& ABackStoreContainer);
  ~TModelContainer() override;

  ICommonFSItemPtr GetItemByShortName(const QString& AName) override;
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool) override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  QString GetHostRelativePath() override;
  std::shared_ptr<TModelHost> GetHost() override { return FHostInFolder; }
  // Goes straight to the back store, past FItemCache, so the result is the raw item and not its
  // model counterpart. FBackStoreContainer must not be null.
  ICommonFSItemPtr GetBackStoreItemByShortName(const QString& AName) override {
    return FBackStoreContainer->GetItemByShortName(AName);
  }

 private:
  // A strong reference: the host cannot be destroyed while a container still points to it.
  std::shared_ptr<TModelHost> FHostInFolder;
  ICommonContainerFSItemPtr FBackStoreContainer;
  // Owned by this container alone and declared last, so the cache is destroyed while the
  // back-store container and the host are still held.
  std::unique_ptr<TRemoteItemCache> FItemCache;
};

class TModelFolder : public TCustomRemoteFolder,
                     public virtual IModelCommonItem,
                     public virtual IModelFolderFSItem,
                     public virtual IModelContainerItem {
 public:
  TModelFolder(const std::shared_ptr<TCustomRemoteContainer>& AParent, const QString& AParentFolderPath,
               const std::shared_ptr<TModelHost>& AHost, const ICommonFolderFSItemPtr& ABackStoreFolder);
  ~TModelFolder() override;

  ICommonFSItemPtr GetItemByShortName(const QString& AName) override;
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool) override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  QString GetHostRelativePath() override;
  std::shared_ptr<TModelHost> GetHost() override;
  // Returns the raw back-store item, as in TModelContainer, and needs a non-null FBackStoreFolder.
  ICommonFSItemPtr GetBackStoreItemByShortName(const QString& AName) override {
    return FBackStoreFolder->GetItemByShortName(AName);
  }

  void GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) override;
  // Answers from the stored time without asking the back store again.
  TDateTime GetUpdateDateTimeGMT() override { return FUpdateTimeGMT; }
  // Delete throws, so no folder can reach a deleted state.
  bool IsSuccessfullyDeleted() override { return false; }
  quint32 GetFlags() override { return FFlags; }
  // The tree is read-only: every change is "Not implemented yet".
  bool Delete() override { throw ENotImplemented(); }
  bool Rename(const QString&) override { throw ENotImplemented(); }
  quint32 SetFlags(quint32, quint32) override { throw ENotImplemented(); }
  bool SetLastDateTimeGMTOfItem(const QString&, TDateTime) override { throw ENotImplemented(); }
  bool CreateFolderByShortName(const QString&) override { throw ENotImplemented(); }
  IStreamPtr CreateFileStreamByShortName(const QString&) override { throw ENotImplemented(); }

 private:
  ICommonFolderFSItemPtr FBackStoreFolder;
  quint32 FFlags = 0;
  std::unique_ptr<TRemoteItemCache> FItemCache;
};

// Copies what it needs into strings and keeps no pugi node. A node is only a handle into its
// document, so the file stays usable after the parsed XML is freed.
class TModelFile : public TCustomRemoteFile, public virtual IModelCommonItem, public virtual IModelFileItem {
 public:
  // EModelError when the Item element lacks what its type needs.
  TModelFile(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer, const std::shared_ptr<TModelHost>& AHost,
             const QString& AParentFolderPath, const QString& AShortFileName, const pugi::xml_node& AItem);

  QString GetFullName() override;
  QString GetHostRelativePath() override;
  ICommonFileSystemPtr GetFileSystem() override;
  ICommonContainerFSItemPtr GetParent() override;
  qint64 GetSize() override;
  void GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) override;
  quint32 GetFlags() override { return 0; }
  IStreamPtr GetStream(bool AWriteMode) override;
  bool Delete() override { throw ENotImplemented(); }
  bool Rename(const QString&) override { throw ENotImplemented(); }
  quint32 SetFlags(quint32, quint32) override { throw ENotImplemented(); }

  // Returns a reference to the field, valid only as long as this file lives; copy it to keep it
  // longer.
  const QString& ModelType() const { return FModelType; }

 private:
  std::shared_ptr<TModelHost> Host() const;
  QString FParentFolderPath;
  QString FModelType;
  QString FModelData;
  // Weak, so a file does not keep its parent alive and a parent that caches its files forms no
  // ownership cycle. Lock it before use and allow for null once the parent is gone.
  std::weak_ptr<TCustomRemoteContainer> FParentContainer;
  // Why measuring the item failed; opening it raises this again.
  std::exception_ptr FOpenError;
};

// The shortcut text of a "URL" item.
QByteArray BuildURLStream(const QString& ALink);

// Registers the file system with the manager once.
void RegisterModelFileSystem();
