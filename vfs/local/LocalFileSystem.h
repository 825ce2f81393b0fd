#pragma once
// The local disk as file-system items: the mounts stand where drives stood, with
// folders and files below them. Full names are '/'-absolute and go through the path
// codec, so names that are not valid UTF-8 list, open, rename and delete like any
// other; '\' is an ordinary name character.
//
// Links are listed and flagged (0x400; a link to a folder also carries 0x10) but
// never entered, and deleting one removes the link. A mount root is never stat'ed:
// a dead network mount would block the caller, so its record is made up.
// Renames never replace an existing name.

#include "vfs/core/FSInterfaces.h"
#include "vfs/local/LocalFindData.h"

#include <QStringList>

#include <optional>

class IPhysicalCachedIcon : public virtual IInterface {
 public:
  static constexpr const char* IID = "{9F6AB707-1A22-42F5-82AF-8088DF29A087}";
  virtual qint32 GetCachedImageIndex() = 0;
  virtual void SetCachedImageIndex(qint32 value) = 0;
};

class IWindowsCachedItem : public virtual IPhysicalCachedIcon {
 public:
  static constexpr const char* IID = "{CF087FA0-4ACA-4B1A-B50E-5F7AB8984259}";
  virtual qint64 GetCachedSize() = 0;
  virtual void SetCachedSize(qint64 value) = 0;
  virtual TDateTime GetCachedUpdateDT() = 0;
  virtual void SetCachedUpdateDT(TDateTime value) = 0;
};

// Marks the items of the local disk and its file system.
class IWindowsFSCommonItem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{2FE03911-2EDD-45A7-B82E-6E3BC6BE309F}";
};

// Marks a local folder.
class IWindowsFolderFSItem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{3C4B1B55-5955-460F-9958-2C9239C0FF8D}";
};

// What the list columns remember of an item: 0 image index, -1 size and 0 time mean
// "not computed yet".
class TWindowsCachedItem : public virtual IWindowsCachedItem {
 public:
  qint32 GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(qint32 value) override { FCachedImageIndex = value; }
  qint64 GetCachedSize() override { return FCachedSize; }
  void SetCachedSize(qint64 value) override { FCachedSize = value; }
  TDateTime GetCachedUpdateDT() override { return FCachedUpdateDT; }
  void SetCachedUpdateDT(TDateTime value) override { FCachedUpdateDT = value; }

 private:
  qint32 FCachedImageIndex = 0;
  qint64 FCachedSize = -1;
  TDateTime FCachedUpdateDT = 0;
};

class TWindowsFolder;

class TWindowsFile : public TCountedInterfacedObject,
                     public TWindowsCachedItem,
                     public virtual ICommandDefault,
                     public virtual ICommonFSElement,
                     public virtual ICommonFileFSItem,
                     public virtual IWindowsFSCommonItem {
 public:
  TWindowsFile(const std::shared_ptr<TWindowsFolder>& owner, const QString& shortName,
               const std::optional<TLocalFindData>& findData = std::nullopt);

  virtual bool IsPhysicalItem() { return true; }
  QString GetShortName() override { return FShortName; }
  QString GetShortCaption() override { return FShortName; }
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // Raise ELastWin32Error when the file is gone.
  qint64 GetSize() override;
  // Read-only, or read-write keeping the contents; inside the path's filter chain.
  IStreamPtr GetStream(bool writeMode) override;
  TDateTime GetUpdateDateTimeLocal() override;
  TDateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  bool Delete() override;
  bool Rename(const QString& newShortName) override;
  bool IsSuccessfullyDeleted() override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  // Opens the file with its default program through the installed launcher.
  void Execute() override;

 private:
  const TLocalFindData& FindData();

  QString FShortName;
  std::shared_ptr<TWindowsFolder> FOwner;
  std::optional<TLocalFindData> FSearchRec;
};

class TWindowsFolder : public TCountedInterfacedObject,
                       public TWindowsCachedItem,
                       public virtual ICommandMenu,
                       public virtual ICommonFSColumnData,
                       public virtual ICommonFolderFSItem,
                       public virtual ICommonFSElement,
                       public virtual IWindowsFolderFSItem,
                       public virtual IWindowsFSCommonItem {
 public:
  // The owner may be nil: the parent is then looked up by name when asked. A mount
  // root (disk) keeps a made-up record and is never stat'ed.
  TWindowsFolder(const ICommonContainerFSItemPtr& owner, const QString& fullName, bool disk = false,
                 const std::optional<TLocalFindData>& findData = std::nullopt);

  virtual bool IsPhysicalItem() { return true; }
  bool IsDisk() const { return FDisk; }
  QString GetShortName() override { return FShortName; }
  QString GetShortCaption() override { return FShortName; }
  QString GetFullName() override { return FFullName; }
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  // Files always pass the masks, folders only with maskContainers. The sink hears the
  // full path of each folder and the bare name of each file before the masks. A
  // folder reached through a link lists nothing; one that cannot be read raises
  // ELastWin32Error, also half-way.
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  bool SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) override;
  // mkdir of one level; false with errno set when the name is taken or refused.
  bool CreateFolderByShortName(const QString& shortName) override;
  // Creates the file or empties an existing one, inside the path's filter chain.
  IStreamPtr CreateFileStreamByShortName(const QString& shortName) override;
  TDateTime GetUpdateDateTimeLocal() override;
  TDateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  // Removes an empty folder, or the link when the folder is reached through one.
  bool Delete() override;
  bool Rename(const QString& newShortName) override;
  bool IsSuccessfullyDeleted() override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  void ShowDefaultPopupMenu(const std::vector<IInterfacePtr>&, const IInterfacePtr&) override {}
  qint32 GetColumnCount() override;
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override;
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;

 protected:
  const TLocalFindData& FindData();
  QString ChildPath(const QString& shortName) const;

 private:
  ICommonContainerFSItemPtr FOwner;
  QString FFullName;
  QString FShortName;
  std::optional<TLocalFindData> FSearchRec;
  bool FDisk;
};

// A mount root as the computer lists it: its times are fixed, never read from disk.
class TWindowsDrive : public TWindowsFolder {
 public:
  TWindowsDrive(const ICommonContainerFSItemPtr& owner, const QString& fullName);
  // 1 January 100, the earliest date-time.
  static constexpr TDateTime kMinDateTime = -657434.0;
  TDateTime GetUpdateDateTimeLocal() override { return kMinDateTime; }
  TDateTime GetUpdateDateTimeGMT() override { return kMinDateTime; }
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
};

class TWindowsFileSystem : public TCountedInterfacedObject,
                           public virtual IWindowsFSCommonItem,
                           public virtual ICommonFSColumnData,
                           public virtual ICommonFileSystem {
 public:
  static const QString kName;  // "Computer"

  QString GetShortName() override { return kName; }
  QString GetShortCaption() override { return kName; }
  QString GetFullName() override { return kName; }
  QString GetDescription() override;
  // '/'-absolute names and "file://" (letter case counts).
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  // A mount by its root path with the trailing '/' ("/" or "/media/usb/").
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  // The mounts, named by their path; no progress is reported.
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  void Personalize() override {}
  void Dispose() override {}
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QChar GetSeparator() override { return u'/'; }
  QString JoinPath(const QString& path1, const QString& path2) override;
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) override;
  qint32 GetColumnCount() override { return ClassGetColumnCount(); }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override { return ClassGetColumnByIndex(index); }
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override {
    return ClassGetColumnValueByIndex(index, item);
  }
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override {
    return ClassCompareItemsByColumIndex(index, item1, item2);
  }
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override {
    return ClassGetColumnImageIndex(large, item);
  }

  // Name, size, type and update time, shared by every local container.
  static qint32 ClassGetColumnCount() { return 4; }
  static IColumnDetailsPtr ClassGetColumnByIndex(qint32 index);
  static QString ClassGetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item);
  static qint32 ClassCompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                              const ICommonFSItemPtr& item2);
  static qint32 ClassGetColumnImageIndex(bool large, const ICommonFSItemPtr& item);
  // Root paths (with '/') of the removable, fixed, remote, optical and RAM mounts,
  // in descending order.
  static QStringList EnumerateAllDiskDrives();
};

namespace LocalFileOps {
// Renames without ever replacing: renameat2 with RENAME_NOREPLACE; where the file
// system lacks it, files take link + unlink and folders a rename after lstat found
// the name free. False with errno set (EEXIST for a taken name).
bool RenameNoReplace(const QString& oldPath, const QString& newPath, bool isFolder);
// Creates every missing folder of the path with the mode (less the umask); true when
// the path is a folder afterwards.
bool ForceFolders(const QString& path, unsigned mode);
// True when the path is the mount point of some mount.
bool IsMountPoint(const QString& path);
}  // namespace LocalFileOps
