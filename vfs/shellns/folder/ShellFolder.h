#pragma once
// One node of the shell namespace as the file system and the shell views hold it:
// its relative and absolute IDs, its parent node, the detail strings a view loaded,
// and the queries and operations on it. TCachedShellFolder keeps the display values
// after the first query. A node holds its parent strongly; the desktop node is
// process-wide. Nodes are not thread-safe: views serialise their shell work with
// GetShellFolderLock().

#include "vfs/shellns/nodes/ShellNamespace.h"

#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Exceptions.h"
#include "vfs/local/LocalFindData.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EInvalidPath : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EInvalidPath"; }
};

// What an enumeration returns.
enum TShellObjectType : quint32 { otFolders = 1, otNonFolders = 2, otHidden = 4 };
using TShellObjectTypes = quint32;
// SHCONTF of a set of object types: folders 0x820, other items 0x40, dot-names 0x80.
quint32 ObjectFlags(TShellObjectTypes types);

// Capabilities and properties carry their attribute bits.
enum TShellFolderCapability : quint32 {
  fcCanCopy = SFGAO::CANCOPY,
  fcCanDelete = SFGAO::CANDELETE,
  fcCanLink = SFGAO::CANLINK,
  fcCanMove = SFGAO::CANMOVE,
  fcCanRename = SFGAO::CANRENAME,
  fcDropTarget = SFGAO::DROPTARGET,
  fcHasPropSheet = SFGAO::HASPROPSHEET,
};
using TShellFolderCapabilities = quint32;
enum TShellFolderProperty : quint32 {
  fpCut = SFGAO::GHOSTED,
  fpIsLink = SFGAO::LINK,
  fpReadOnly = SFGAO::READONLY,
  fpShared = SFGAO::SHARE,
  fpFileSystem = SFGAO::FILESYSTEM,
  fpFileSystemAncestor = SFGAO::FILESYSANCESTOR,
  fpRemovable = SFGAO::REMOVABLE,
  fpValidate = SFGAO::VALIDATE,
};
using TShellFolderProperties = quint32;

// Special folders and their numbers.
enum TRootFolder {
  rfDesktop, rfMyComputer, rfNetwork, rfRecycleBin, rfAppData, rfCommonDesktopDirectory, rfCommonPrograms,
  rfCommonStartMenu, rfCommonStartup, rfControlPanel, rfDesktopDirectory, rfFavorites, rfFonts, rfInternet,
  rfPersonal, rfPrinters, rfPrintHood, rfPrograms, rfRecent, rfSendTo, rfStartMenu, rfStartup, rfTemplates
};
int RootFolderCSIDL(TRootFolder folder);

class TShellFolder;
using TShellFolderPtr = std::shared_ptr<TShellFolder>;

// Attribute queries on a child of a parent node (nil parent: the desktop); failures
// give false or an empty set.
TShellFolderCapabilities GetCaps(const TShellFolderPtr& parent, const TItemIDList& relativeID);
TShellFolderProperties GetProperties(const TShellFolderPtr& parent, const TItemIDList& relativeID);
bool GetIsFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID);
bool GetIsContainer(const TShellFolderPtr& parent, const TItemIDList& relativeID);
bool GetHasSubFolders(const TShellFolderPtr& parent, const TItemIDList& relativeID);
// "parentfolder = nil" without a parent; empty when the child names nothing.
QString GetDisplayName(const TShellFolderPtr& parent, const TItemIDList& relativeID, quint32 shgdn);

// The recursive lock of the views' shell work.
std::recursive_mutex& GetShellFolderLock();

class TShellFolder : public std::enable_shared_from_this<TShellFolder> {
 public:
  // A node for the relative ID below the parent (nil: directly below the desktop).
  TShellFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID,
               const TShellNamespacePtr& shellNamespace = nullptr);
  // A node whose relative and absolute IDs are known to be well formed and to belong
  // together (the children of a listing), at `level`.
  TShellFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID, const TItemIDList& absoluteID,
               const TShellNamespacePtr& shellNamespace, int level);
  virtual ~TShellFolder() = default;

  const TItemIDList& RelativeID() const { return FPIDL; }
  const TItemIDList& AbsoluteID() const { return FFullPIDL; }
  TShellFolderPtr Parent() const { return FParent; }
  int Level() const { return FLevel; }
  const TShellNamespacePtr& Namespace() const { return FNamespace; }
  // True for containers: they can be listed and their children looked up.
  bool HasShellFolder();

  virtual TShellFolderCapabilities Capabilities();
  TShellFolderProperties Properties();
  // The in-folder parsing name: the listing key.
  virtual QString ShortName();
  // The in-folder name shown to users.
  virtual QString DisplayName();
  // The icon index (see IconRegistry); one index serves both sizes.
  virtual int ImageIndex(bool largeIcon);
  virtual bool IsFolder();
  // The folder test of a lookup; without the shell preference a folder needs a
  // storage of its own, which every folder here has.
  bool IsFolder(bool shellNameSpaceUse);
  virtual bool IsContainer();
  // The full parsing name: a path, or "shell:..." for virtual nodes.
  virtual QString PathName();
  // The real path behind the node (a trash entry's data too); empty for virtual nodes.
  QString RealPath();
  virtual bool SubFolders();
  bool IsOnRemovableDisk();
  // A mount point.
  bool IsPhysicalRoot();
  // Renames a real file or folder in place, never replacing; false otherwise.
  virtual bool Rename(const QString& newName);
  // Opens the node with the desktop's handler (the trash by "trash:///"); false
  // without a launcher or when it refuses.
  bool ExecuteDefault();
  // mkdir of one level below this folder; false with errno set (EEXIST when taken).
  bool CreateFolderByShortName(const QString& name);
  // Fills the detail strings of a real file or folder: size (-1 for folders),
  // extension, local update time, attribute bits. Only when fewer are loaded.
  void LoadColumnDetails(const TShellFolderPtr& rootFolder, int columnCount);
  QString GetDetails(int index) const;
  void SetDetails(int index, const QString& value);
  int DetailCount() const { return static_cast<int>(FDetails.size()); }
  // The children of the kinds asked for; onAdd may refuse one. onAdd sees the first
  // `firstBatch` children of a large folder as soon as the folder is read (0: once
  // all are in order); the order is the same either way.
  std::vector<TShellFolderPtr> FindItems(TShellObjectTypes objectTypes,
                                         const std::function<void(const TShellFolderPtr&, bool&)>& onAdd = {},
                                         size_t firstBatch = 0);
  bool OwnsParentFolder() const { return FOwnsParentFolder; }
  void SetOwnsParentFolder(bool value) { FOwnsParentFolder = value; }

 protected:
  virtual TShellFolderPtr MakeChild(const TItemIDList& relativeID, const TItemIDList& absoluteID);
  quint32 AttributesOf() const;

  TShellNamespacePtr FNamespace;
  TItemIDList FPIDL;
  TItemIDList FFullPIDL;
  TShellFolderPtr FParent;
  int FLevel = 0;
  QStringList FDetails;
  bool FOwnsParentFolder = false;
  bool FKnownIsRemovableValue = false;
  bool FIsKnownIsRemovable = false;
};

class TCachedShellFolder : public TShellFolder {
 public:
  using TShellFolder::TShellFolder;
  TShellFolderCapabilities Capabilities() override;
  QString DisplayName() override;
  int ImageIndex(bool largeIcon) override;
  bool IsFolder() override;
  bool IsContainer() override;
  QString PathName() override;
  bool Rename(const QString& newName) override;
  bool SubFolders() override;
  // Takes what the listing of a real folder knew of this item: its name, path and,
  // when known, whether it is a folder.
  void Listed(const QString& name, const QString& path, std::optional<bool> folder);

 protected:
  TShellFolderPtr MakeChild(const TItemIDList& relativeID, const TItemIDList& absoluteID) override;

 private:
  int ListedImageIndex(const QString& path, bool largeIcon);

  std::optional<QString> FDisplayName, FPathName;
  // The path a real folder's listing gave the entry.
  std::optional<QString> FListedPath;
  std::optional<int> FLargeImageIndex, FSmallImageIndex;
  std::optional<bool> FIsFolder, FIsContainer, FSubFolders;
  std::optional<TShellFolderCapabilities> FCapabilities;
};

// The status record of a node with a real path (a file, a folder, a trash entry),
// read on first use and kept: sizes and times show the state at that moment. Times
// are whole even seconds.
class TShellStorage {
 public:
  // ELastWin32Error (ENOENT) for a node without a real path.
  TShellStorage(const TShellNamespacePtr& shellNamespace, const TItemIDList& absoluteID);
  qint64 GetSize();
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite);
  TDateTime GetUpdateDateTimeGMT();
  // The present offset of the local time zone applied.
  TDateTime GetUpdateDateTimeLocal();
  const QString& Path() const { return FPath; }

 private:
  const TLocalFindData& FillStatIfEmpty();
  QString FPath;
  std::optional<TLocalFindData> FStat;
};

// The icon index of a node; large and small share one index.
int GetShellImage(const TShellNamespacePtr& shellNamespace, const TItemIDList& absoluteID, bool large, bool open);
inline bool IsElement(quint32 element, quint32 flags) {
  return (element & flags) != 0;
}

// The process's desktop node.
TShellFolderPtr DesktopShellFolder();
// A node for an absolute ID: below a parent node made for all but its last item,
// or directly below the desktop for lists of fewer than two items.
TShellFolderPtr CreateRootFromPIDL(const TItemIDList& absoluteID, bool cached,
                                   const TShellNamespacePtr& shellNamespace = nullptr);
