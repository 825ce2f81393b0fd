#pragma once
// The items of the online storage: read-only grouping nodes (containers), folders and
// files, made from listing entries and item pages. Names from the server are checked
// where the item is made: an entry whose name could leave a copy's target is skipped.

#include "remotefs/quillmere/QuillmereFileSystem.h"

class IQuillmereFolderFSItem : public virtual IInterface {};

class IQuillmereFileItem : public virtual IQuillmereCommonItem {
 public:
  virtual std::shared_ptr<TQuillmereHost> GetHost() = 0;
};

// The listing and lookup rules shared by containers and folders, over one listing cache.
class TQuillmereListing {
 public:
  TQuillmereListing(TQuillmereHost* AHost, TCustomRemoteContainer* AOwner) : FCache(AHost, AOwner) {}
  ICommonFSItemPtr GetItemByShortName(const QString& AName);
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool ARaiseErrors);
  TRemoteItemCache& Cache() { return FCache; }

  // The same rules over any listing cache (the host's top level).
  static ICommonFSItemPtr Lookup(TRemoteItemCache& ACache, const QString& AName);
  static void Fill(TRemoteItemCache& ACache, const QString& AInclude, const QString& AExclude,
                   bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                   const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors);

 private:
  TRemoteItemCache FCache;
};

// The four listing columns of the remote folder base, for containers that are no folders.
template <class TBase>
class TWithListingColumns : public TBase {
 public:
  using TBase::TBase;
  qint32 GetColumnCount() override { return TRemoteListingColumns::Count(); }
  IColumnDetailsPtr GetColumnByIndex(qint32 i) override { return TRemoteListingColumns::Column(i); }
  QString GetColumnValueByIndex(qint32 i, const ICommonFSItemPtr& item) override {
    return TRemoteListingColumns::Value(i, item);
  }
  qint32 CompareItemsByColumIndex(qint32 i, const ICommonFSItemPtr& a, const ICommonFSItemPtr& b) override {
    return TRemoteListingColumns::Compare(i, a, b);
  }
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override {
    return TRemoteListingColumns::ImageIndex(large, item);
  }
};

// JoinPath(JoinPath(host's full name, parent path), name) with the host's file system.
QString RemoteItemFullName(TCustomRemoteHost& AHost, const QString& AParentPath, const QString& AName);
// The remembered parent, or the host's item at the folder path, remembered (weakly).
ICommonContainerFSItemPtr RememberedRemoteParent(std::weak_ptr<TCustomRemoteContainer>& AParent,
                                                 TCustomRemoteHost& AHost, const QString& AFolderPath);

class TQuillmereContainer : public TWithListingColumns<TCustomRemoteContainer>,
                            public virtual IQuillmereCommonItem,
                            public virtual IQuillmereContainerItem {
 public:
  // ANode is the listing entry (or item-page div); its a element names the container.
  TQuillmereContainer(const std::shared_ptr<TQuillmereHost>& AHost,
                      const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                      const QString& AParentFolderPath, const pugi::xml_node& ANode);
  ~TQuillmereContainer() override;

  ICommonFSItemPtr GetItemByShortName(const QString& AName) override { return FListing->GetItemByShortName(AName); }
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool ARaiseErrors) override {
    FListing->FillItemsByMask(AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
  }
  ICommonContainerFSItemPtr GetParent() override;
  // The host's root: parent links are weak and may have gone.
  ICommonFileSystemPtr GetFileSystem() override;
  QString GetHostRelativePath() override;
  std::shared_ptr<TQuillmereHost> GetHost() override { return FHostInFolder; }
  TRemoteItemCache& ListingCache() { return FListing->Cache(); }

 private:
  std::shared_ptr<TQuillmereHost> FHostInFolder;
  std::unique_ptr<TQuillmereListing> FListing;
};

class TQuillmereFolder : public TCustomRemoteFolder,
                         public virtual IQuillmereCommonItem,
                         public virtual IQuillmereFolderFSItem,
                         public virtual IQuillmereContainerItem {
 public:
  TQuillmereFolder(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer, const QString& AParentFolderPath,
                   const std::shared_ptr<TQuillmereHost>& AHost, const pugi::xml_node& ANode);
  ~TQuillmereFolder() override;

  ICommonFSItemPtr GetItemByShortName(const QString& AName) override { return FListing->GetItemByShortName(AName); }
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool ARaiseErrors) override {
    FListing->FillItemsByMask(AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
  }
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  QString GetHostRelativePath() override;
  std::shared_ptr<TQuillmereHost> GetHost() override { return QHost(); }

  void GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) override;
  TDateTime GetUpdateDateTimeGMT() override { return FUpdateTimeGMT; }
  bool Delete() override;
  bool Rename(const QString& ANewName) override;
  quint32 SetFlags(quint32 AFlagsToSet, quint32 AFlagsToClear) override;
  quint32 GetFlags() override { return FFlags; }
  bool SetLastDateTimeGMTOfItem(const QString& AName, TDateTime ATime) override;
  bool CreateFolderByShortName(const QString& AName) override;
  IStreamPtr CreateFileStreamByShortName(const QString& AName) override;
  TRemoteItemCache& ListingCache() { return FListing->Cache(); }

 private:
  std::shared_ptr<TQuillmereHost> QHost() const;
  QString ChildPath(const QString& AName);
  void DropPagesBelow(const QString& AFullName);
  quint32 FFlags = 0;
  std::unique_ptr<TQuillmereListing> FListing;
};

class TQuillmereFile : public TCustomRemoteFile, public virtual IQuillmereFileItem {
 public:
  TQuillmereFile(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                 const std::shared_ptr<TQuillmereHost>& AHost, const QString& AParentFolderPath,
                 const pugi::xml_node& ANode);

  QString GetFullName() override;
  QString GetHostRelativePath() override;
  std::shared_ptr<TQuillmereHost> GetHost() override;
  ICommonFileSystemPtr GetFileSystem() override;
  ICommonContainerFSItemPtr GetParent() override;
  qint64 GetSize() override;
  void GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) override;
  quint32 GetFlags() override;
  IStreamPtr GetStream(bool AWriteMode) override;
  bool Delete() override;
  bool Rename(const QString& ANewName) override;
  quint32 SetFlags(quint32 AFlagsToSet, quint32 AFlagsToClear) override;

 private:
  void FillProperties(const pugi::xml_node& ANode);
  void CacheHTTPItem();
  void DropParentPages();
  quint32 FFlags = 0;
  QString FParentFolderPath;
  std::weak_ptr<TCustomRemoteContainer> FParentContainer;
};

// "Flags" of a SetFlags answer; shared by folders and files.
quint32 QuillmereSetFlags(TQuillmereHost& AHost, const QString& APath, quint32 AFlagsToSet, quint32 AFlagsToClear);
// Builds an item from a listing entry or item div of that class; nil for other classes
// and for entries with unsafe names.
ICommonFSItemPtr MakeQuillmereItem(const QString& AClass, const std::shared_ptr<TQuillmereHost>& AHost,
                                   const std::shared_ptr<TCustomRemoteContainer>& AParent,
                                   const QString& AParentPath, const pugi::xml_node& ANode);
