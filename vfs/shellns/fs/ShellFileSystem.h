#pragma once
// The shell namespace as file-system items: the default file system, answering for
// "file://" and "shell:" names and for '/'-absolute paths. Nodes that are plain,
// existing folders come out as local folders (vfs/local) unless the caller prefers
// the shell namespace; virtual nodes (the desktop, Computer, Network, Trash) are
// containers; trash entries that are files are shell file items, trashed folders
// local folders. Only containers bind: a file's full name is found through its
// folder, so a file path yields a local file.
//
// Listings key their entries by the short name (the in-folder parsing name). Items
// hold their parent container and the file system strongly.

#include "vfs/core/FSInterfaces.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/shellns/folder/ShellFolder.h"

class TPhysicalShellContainer;
class TPhysicalShellFileSystem;
using TPhysicalShellFileSystemPtr = std::shared_ptr<TPhysicalShellFileSystem>;

class IPhysicalShellFileSystem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{78FDF374-6A32-4B30-AB76-E51936BEBB78}";
  // Nil when the ID binds to no container (files are found through their folder).
  virtual ICommonFSItemPtr GetItemByAbsoluteID(const TItemIDList& absoluteID, bool preferShellNameSpace) = 0;
  virtual ICommonFSItemPtr GetShellItemByFullPath(const QString& path, bool preferShellNameSpace) = 0;
};

class IPhysicalShellContainer : public virtual IInterface {
 public:
  static constexpr const char* IID = "{AEFF070F-679F-4A34-923E-C32D92417A90}";
  virtual TShellFolderPtr GetCurrentShellFolder() = 0;
  virtual TPhysicalShellFileSystemPtr GetPhysicalShellFileSystem() = 0;
  // Children that are real folders stay shell folder items; not handed on to children.
  virtual void SetPreferShellNameSpace(bool value) = 0;
};
using IPhysicalShellContainerPtr = std::shared_ptr<IPhysicalShellContainer>;

class IPhysicalShellFSItem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{E5411FA9-1BD8-42DF-B8C4-8F9FEB0EF91A}";
  virtual TItemIDList GetRelativeID() = 0;
};

// Marks the shell namespace's own items.
class IPhysicalShellFSCommonItem : public virtual IWindowsFSCommonItem {
 public:
  static constexpr const char* IID = "{6AA7CB13-5EB6-4438-B9D3-BF7740F0862C}";
};

class TPhysicalShellContainer : public TCountedInterfacedObject,
                                public virtual ICommandMenu,
                                public virtual ICommonFSColumnData,
                                public virtual ICommonFSChild,
                                public virtual ICommonContainerFSItem,
                                public virtual IPhysicalCachedIcon,
                                public virtual IPhysicalShellFSItem,
                                public virtual IPhysicalShellContainer,
                                public virtual IPhysicalShellFSCommonItem {
 public:
  TPhysicalShellContainer(const TPhysicalShellFileSystemPtr& fileSystem,
                          const std::shared_ptr<TPhysicalShellContainer>& parent, const QString& shortName,
                          const TShellFolderPtr& node);

  TShellFolderPtr GetCurrentShellFolder() override { return FCurrentShellFolder; }
  TPhysicalShellFileSystemPtr GetPhysicalShellFileSystem() override;
  void SetPreferShellNameSpace(bool value) override { FPreferShellNameSpace = value; }
  virtual bool IsPhysicalItem() { return false; }

  QString GetShortName() override { return FShortName; }
  // The node's name as users see it; raises when the node names nothing any more.
  QString GetShortCaption() override;
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  TItemIDList GetRelativeID() override { return FCurrentShellFolder->RelativeID(); }
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  // Lists folders, other items and dot-names. Masks apply to the display name of
  // items that are neither folder nor container, and of all with maskContainers.
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  void ShowDefaultPopupMenu(const std::vector<IInterfacePtr>&, const IInterfacePtr&) override {}
  qint32 GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(qint32 value) override { FCachedImageIndex = value; }
  // One column, the name: no node here supplies columns of its own.
  qint32 GetColumnCount() override { return 1; }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32, const ICommonFSItemPtr&, const ICommonFSItemPtr&) override { return 0; }
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // The item of a child of this node (relative ID), by the item kind rule.
  ICommonFSItemPtr GetItemByPidl(const TItemIDList& relativeID);

 protected:
  std::shared_ptr<TPhysicalShellContainer> Self();
  TPhysicalShellFileSystemPtr FFileSystem;  // nil only in the file system itself
  std::shared_ptr<TPhysicalShellContainer> FParentFolder;
  QString FShortName;
  TShellFolderPtr FCurrentShellFolder;
  bool FPreferShellNameSpace = false;
  qint32 FCachedImageIndex = 0;
};

class TPhysicalShellFileSystem : public TPhysicalShellContainer, public virtual ICommonFileSystem,
                                 public virtual IPhysicalShellFileSystem {
 public:
  // The default file system: "file://", '/', the desktop as its node. Never fails:
  // without HOME the password database names the home, without a mount table "/"
  // stands alone.
  static TPhysicalShellFileSystemPtr Create(const TShellNamespacePtr& shellNamespace = nullptr);
  // A file system answering only for its own protocol, rooted at the desktop or at
  // a special folder; EInvalidPath when this system has no such folder.
  static TPhysicalShellFileSystemPtr Create(const QString& protocol, QChar delimiter, int rootFolderCSIDL = 0,
                                            const TShellNamespacePtr& shellNamespace = nullptr);

  TPhysicalShellFileSystemPtr GetPhysicalShellFileSystem() override;
  const TShellNamespacePtr& Namespace() const { return FNamespace; }

  QString GetShortName() override { return FShortName; }
  QString GetFullName() override { return FShortName; }
  QString GetShortCaption() override;
  ICommonContainerFSItemPtr GetParent() override { return nullptr; }
  ICommonFileSystemPtr GetFileSystem() override;
  QString GetDescription() override;
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  ICommonFSItemPtr GetItemByAbsoluteID(const TItemIDList& absoluteID, bool preferShellNameSpace) override;
  ICommonFSItemPtr GetShellItemByFullPath(const QString& path, bool preferShellNameSpace) override;
  void Personalize() override {}
  void Dispose() override {}
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QChar GetSeparator() override { return FSeparator; }
  QString JoinPath(const QString& path1, const QString& path2) override;
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) override;

 private:
  TPhysicalShellFileSystem(const TShellNamespacePtr& shellNamespace, const QString& protocol, QChar separator,
                           bool defaultView, const QString& shortName, const TShellFolderPtr& node);
  TShellNamespacePtr FNamespace;
  QChar FSeparator;
  QString FProtocol;
  bool FDefaultView;
};

class TPhysicalShellFolder : public TPhysicalShellContainer,
                             public virtual ICommonFSElement,
                             public virtual ICommonFolderFSItem {
 public:
  using TPhysicalShellContainer::TPhysicalShellContainer;
  bool IsPhysicalItem() override { return true; }
  // Attributes of the real folder; 0xFFFFFFFF for a virtual node.
  quint32 GetFlags() override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  // Read once, rounded to even seconds; 0 once deleted. Raise for virtual nodes.
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  TDateTime GetUpdateDateTimeGMT() override;
  TDateTime GetUpdateDateTimeLocal() override;
  // Removes an empty real folder; virtual nodes answer false.
  bool Delete() override;
  bool IsSuccessfullyDeleted() override { return FDeleted; }
  bool Rename(const QString& newShortName) override;
  bool SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) override;
  // True for a folder that is already there, false for a file of that name.
  bool CreateFolderByShortName(const QString& shortName) override;
  // Opens an existing file as it is, or creates it; no stream filter.
  IStreamPtr CreateFileStreamByShortName(const QString& shortName) override;

 private:
  TShellStorage& AttrStorage();
  QString RealPath();
  bool FDeleted = false;
  std::optional<TShellStorage> FAttrStorage;
};

class TPhysicalShellFile : public TCountedInterfacedObject,
                           public virtual ICommandDefault,
                           public virtual ICommonFSElement,
                           public virtual IPhysicalCachedIcon,
                           public virtual IPhysicalShellFSItem,
                           public virtual ICommonFileFSItem,
                           public virtual IPhysicalShellFSCommonItem {
 public:
  TPhysicalShellFile(const std::shared_ptr<TPhysicalShellContainer>& parent, const QString& shortName,
                     const TItemIDList& relativeID);
  virtual bool IsPhysicalItem() { return true; }
  QString GetShortName() override { return FShortName; }
  QString GetShortCaption() override;
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override { return FParent; }
  ICommonFileSystemPtr GetFileSystem() override { return FParent->GetFileSystem(); }
  TItemIDList GetRelativeID() override { return FRelativeId; }
  // Read once; 0 once deleted.
  qint64 GetSize() override;
  // Nil once deleted; the stream is the file's own, without a filter.
  IStreamPtr GetStream(bool writeMode) override;
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  TDateTime GetUpdateDateTimeGMT() override;
  TDateTime GetUpdateDateTimeLocal() override;
  // A trash entry goes with its info file; nothing outside the trash is touched.
  bool Delete() override;
  bool IsSuccessfullyDeleted() override { return FDeleted; }
  // Trash entries keep their names.
  bool Rename(const QString& newShortName) override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  void Execute() override;
  qint32 GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(qint32 value) override { FCachedImageIndex = value; }

 private:
  std::optional<TShellNode> Node();
  TItemIDList AbsoluteID();
  TShellStorage& AttrStream();

  qint32 FCachedImageIndex = 0;
  QString FShortName;
  std::shared_ptr<TPhysicalShellContainer> FParent;
  TItemIDList FRelativeId;
  bool FDeleted = false;
  std::optional<TShellStorage> FAttrStream;
};

// The item of a special folder in the shell namespace that answers "file://"; nil
// when another file system answers it or the folder does not exist here.
ICommonFSItemPtr ShellSpecialFolderItem(int csidl);
// The user's own folders as the desktop shows them: Home, then the XDG user folders.
std::vector<ICommonFSItemPtr> ShellUserFolderItems();
