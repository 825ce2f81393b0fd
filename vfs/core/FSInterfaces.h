#pragma once
// The interfaces of the one path namespace: local disks, the shell namespace, RAM,
// the null sink and the remote file systems all hand out objects through these.
// Objects are owned by std::shared_ptr; asking whether an object "supports" another
// interface is std::dynamic_pointer_cast, and every interface derives virtually from
// IInterface, so one object answers the same for whichever of its interfaces is asked.
//
// Absence is answered with nil or false; storage failures are exceptions. Date-times
// are day counts since 1899-12-30 (TDateTime); "GMT" means universal time.

#include "foundation/core/SimpleClasses.h"
#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/IStream.h"
#include "foundation/rtl/Interface.h"
#include "foundation/text/HashedStringList.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct stat;
struct TLocalFolderId;

class ICommonContainerFSItem;
class ICommonFileSystem;
class TFileSystemCache;

class ICommonFSItem : public virtual IInterface {
 public:
  static constexpr const char* IID = "{44545BB4-35AB-4E4E-8105-DB024D61DD0B}";
  // The name inside the container: the key of listings and of GetItemByShortName.
  virtual QString GetShortName() = 0;
  // The text shown to users; the short name for plain files and folders.
  virtual QString GetShortCaption() = 0;
  // The name the manager finds the item by again, prefix included.
  virtual QString GetFullName() = 0;
};
using ICommonFSItemPtr = std::shared_ptr<ICommonFSItem>;

class ICommonFSChild : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{167AE7F9-08D0-4A18-85B7-DD37F07B4E05}";
  virtual std::shared_ptr<ICommonContainerFSItem> GetParent() = 0;
  virtual std::shared_ptr<ICommonFileSystem> GetFileSystem() = 0;
};

class ICommonFSElement : public virtual ICommonFSChild {
 public:
  static constexpr const char* IID = "{44D22563-8142-42C5-A67C-A941A6D64547}";
  virtual TDateTime GetUpdateDateTimeLocal() = 0;
  virtual TDateTime GetUpdateDateTimeGMT() = 0;
  virtual void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) = 0;
  // Local items leave errno set when they answer false.
  virtual bool Delete() = 0;
  virtual bool Rename(const QString& newShortName) = 0;
  virtual bool IsSuccessfullyDeleted() = 0;
  // New flags = (current | set) & ~clear; 0 on success, else an error code.
  virtual quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) = 0;
  virtual quint32 GetFlags() = 0;
};

// Told once per child a listing meets. It may stop the listing by raising; the
// listing then releases what it holds and the exception reaches its caller.
class ICommonFSEnumerateItemsProgress : public virtual IInterface {
 public:
  static constexpr const char* IID = "{DAC97688-CB9C-4D1F-9CF1-295407443D66}";
  virtual void OnScanProgress(const QString& text) = 0;
  // A listed entry the file system will not hand out (a name that could leave the
  // folder, or one it cannot address), with the reason; the listing goes on without it.
  virtual void OnItemRefused(const QString& name, const QString& reason) {
    (void)name;
    (void)reason;
  }
};
using ICommonFSEnumerateItemsProgressPtr = std::shared_ptr<ICommonFSEnumerateItemsProgress>;

class ICommonContainerFSItem : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{C8CA630E-39D7-4AAF-9992-435E9DCB8676}";
  // The child of that short name, or nil.
  virtual ICommonFSItemPtr GetItemByShortName(const QString& shortName) = 0;
  // Appends (short name, item) pairs in the container's own order; never clears the
  // target. Masks are ';'-separated pattern lists; an empty include admits all, an
  // empty exclude drops nothing; which children they apply to is each file system's
  // rule. raiseErrors asks containers that can fail to enumerate to raise.
  virtual void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                               TUTF8NamedInterfaceList& target,
                               const ICommonFSEnumerateItemsProgressPtr& progress, bool raiseErrors) = 0;
};
using ICommonContainerFSItemPtr = std::shared_ptr<ICommonContainerFSItem>;

// A container that can make folders in it: every folder, and containers that are no
// folder themselves but hold folders (a remote host's top level).
class ICommonFolderMaker : public virtual ICommonContainerFSItem {
 public:
  virtual bool CreateFolderByShortName(const QString& shortName) = 0;
};
using ICommonFolderMakerPtr = std::shared_ptr<ICommonFolderMaker>;

// Why the last CreateFolderByShortName of this thread answered False, where the file
// system knows (a server's own answer): noted by the file system, taken by whoever
// reports the refusal. Empty when nothing was noted.
void NoteFolderRefusal(const QString& reason);
QString TakeFolderRefusal();

class ICommonFolderFSItem : public virtual ICommonFolderMaker {
 public:
  static constexpr const char* IID = "{F4391C38-4956-4DBE-9BA3-149BA5C6A005}";
  virtual bool SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) = 0;
  // A writable stream on the child, created when missing, inside the stream filters
  // of its full name where the file system applies them.
  virtual IStreamPtr CreateFileStreamByShortName(const QString& shortName) = 0;
};
using ICommonFolderFSItemPtr = std::shared_ptr<ICommonFolderFSItem>;

// A folder that can tell where it really lies, in the form of its file system's full
// names: one reached through a link names the folder the link leads to. A walk compares
// it with the folders it is inside, so that it never enters one of them again.
class ICommonFolderLocation : public virtual IInterface {
 public:
  static constexpr const char* IID = "{6C1F7E52-3B0A-4E8D-9A41-2F5D8C7B9E13}";
  // Empty when the file system cannot tell.
  virtual QString GetLocation() = 0;
};
using ICommonFolderLocationPtr = std::shared_ptr<ICommonFolderLocation>;

class ICommonFileFSItem : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{F2092CCA-6007-43B8-AE7A-24BE4FB753FB}";
  virtual qint64 GetSize() = 0;
  // Reading (false) or writing (true); may be nil when the storage refuses.
  virtual IStreamPtr GetStream(bool writeMode) = 0;
};
using ICommonFileFSItemPtr = std::shared_ptr<ICommonFileFSItem>;

class ICommonFileSystem : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{9CA0E385-5062-42DD-8249-462DE3D5C5EE}";
  virtual QString GetDescription() = 0;
  virtual bool IsMyPrefix(const QString& prefix) = 0;
  virtual bool IsMyItem(const ICommonFSItemPtr& item) = 0;
  // Nil when there is no such item; a file system may raise instead.
  virtual ICommonFSItemPtr GetItemByFullName(const QString& fullPath) = 0;
  virtual void Personalize() = 0;
  virtual void Dispose() = 0;
  virtual QString AddSeparator(const QString& source) = 0;
  virtual QString ExcludeSeparator(const QString& source) = 0;
  virtual QChar GetSeparator() = 0;
  virtual QString JoinPath(const QString& path1, const QString& path2) = 0;
  virtual bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) = 0;
};
using ICommonFileSystemPtr = std::shared_ptr<ICommonFileSystem>;

// Alignment codes of a column.
inline constexpr qint32 kColumnAlignLeft = 0;
inline constexpr qint32 kColumnAlignRight = 1;
inline constexpr qint32 kColumnAlignCenter = 2;

class IColumnDetails : public virtual IInterface {
 public:
  static constexpr const char* IID = "{90B9139F-546D-4F6E-B46B-C89CFEE0494E}";
  virtual QString GetTitle() = 0;
  virtual qint32 GetSize() = 0;
  virtual qint32 GetAlign() = 0;
};
using IColumnDetailsPtr = std::shared_ptr<IColumnDetails>;

class ICommonFSColumnData : public virtual IInterface {
 public:
  static constexpr const char* IID = "{373A7707-14BC-4910-A2B0-3BAD42C55E5A}";
  virtual qint32 GetColumnCount() = 0;
  virtual IColumnDetailsPtr GetColumnByIndex(qint32 index) = 0;
  virtual QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) = 0;
  virtual qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                          const ICommonFSItemPtr& item2) = 0;
  virtual qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) = 0;
};

class ICommandDefault : public virtual IInterface {
 public:
  static constexpr const char* IID = "{CF3DD104-E4EC-458F-98B5-7C0D787F3DD4}";
  virtual void Execute() = 0;
};

class ICommandMenu : public virtual IInterface {
 public:
  static constexpr const char* IID = "{55068E22-CE7A-4DD8-8692-5EAF5797B2C9}";
  // The context menu of the given children; the second argument is the caller's menu
  // handler, passed through untouched.
  virtual void ShowDefaultPopupMenu(const std::vector<IInterfacePtr>& items, const IInterfacePtr& contextMenu) = 0;
};

class IConfigurationFileManager : public virtual IInterface {
 public:
  static constexpr const char* IID = "{32EF8DA1-C1FB-49E9-B228-06B321D2009D}";
  virtual ICommonOptionsPtr LoadConfig(const QString& fileName) = 0;
  virtual void SaveConfig(const ICommonOptionsPtr& options) = 0;
};
using IConfigurationFileManagerPtr = std::shared_ptr<IConfigurationFileManager>;

class IAuthenticationContextManager : public virtual IInterface {
 public:
  static constexpr const char* IID = "{D9650409-D467-4E22-A486-73CB8B193582}";
  virtual void ReturnCredentials(QString& login, QString& password) = 0;
  // The credentials known now, never asking anyone: what names the current context for
  // lists and caches that every remote access passes through.
  virtual void KnownCredentials(QString& login, QString& password) { ReturnCredentials(login, password); }
};
using IAuthenticationContextManagerPtr = std::shared_ptr<IAuthenticationContextManager>;

// A kind of stream filter: its class name (the settings name it by) and how to make
// one around an inner stream with the filters' settings and its own section path.
struct TFilterStreamClass {
  QString ClassName;
  std::function<IStreamPtr(const IStreamPtr& innerStream, const ICommonOptionsPtr& config,
                           const QString& sectionPath)>
      Create;
};

class IVirtualFileSystemFilterManager : public virtual IInterface {
 public:
  virtual void Personalize() = 0;
  virtual void RegisterStreamFilter(const TFilterStreamClass& streamFilter) = 0;
  virtual IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) = 0;
  // Whether a configured chain wraps the folder itself or anything below it; builds nothing.
  virtual bool HasStreamFilterChainAtOrBelow(const QString& folder) = 0;
  // Whether a stream opened at the path would be wrapped; builds nothing.
  virtual bool HasStreamFilterChain(const QString& path) = 0;
  // Whether the local file at the path has other hard links and a filtered folder lies
  // on its disk: another of its names may be in that folder, so a writer takes the
  // file systems' road, which never writes such a file in place.
  virtual bool HasLinksOnFilteredDisk(const QString& path) { return false; }
  // The same for a file whose status (not followed when a link) the caller has.
  virtual bool StatusHasLinksOnFilteredDisk(const struct stat& status) { return false; }
  // Whether streams of the files in a folder would be wrapped, one answer for them
  // all; nothing when their answers may differ (the folder is not there, or a
  // configured path names one of its entries): each file is then asked by itself.
  // Where the answer was taken by what the folder is, reached is set to that folder:
  // the answer holds only while the name still reaches it.
  virtual std::optional<bool> HasStreamFilterChainForFilesIn(const QString& folder, TLocalFolderId* reached) {
    return std::nullopt;
  }
};
using IVirtualFileSystemFilterManagerPtr = std::shared_ptr<IVirtualFileSystemFilterManager>;

class IFileSystemManager : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{A54C6B30-B932-4DF3-AE59-C80D745D921E}";
  // Nil when no file system claims the name; the claiming file system may raise.
  virtual ICommonFSItemPtr GetItemByFullName(const QString& fullName) = 0;
  // The same, with our exceptions turned into nil.
  virtual ICommonFSItemPtr FindItemByFullName(const QString& fullName) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByURL(const QString& fullName) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByPrefix(const QString& fullName) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByItem(const ICommonFSItemPtr& item) = 0;
  virtual void RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) = 0;
  virtual void Personalize() = 0;
  virtual void DisposeFileSystems() = 0;
  virtual void SetConfigurationFileManager(const IConfigurationFileManagerPtr& manager) = 0;
  virtual void RegisterStreamFilter(const TFilterStreamClass& streamFilter) = 0;
  virtual IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& fullName) = 0;
  virtual bool HasStreamFilterChainAtOrBelow(const QString& folder) = 0;
  virtual bool HasStreamFilterChain(const QString& path) = 0;
  virtual bool HasLinksOnFilteredDisk(const QString& path) { return false; }
  virtual bool StatusHasLinksOnFilteredDisk(const struct stat& status) { return false; }
  virtual std::optional<bool> HasStreamFilterChainForFilesIn(const QString& folder, TLocalFolderId* reached) {
    return std::nullopt;
  }
  virtual void CreateFolder(const QString& fullName) = 0;
  virtual void SetAuthenticationContextManager(const IAuthenticationContextManagerPtr& manager) = 0;
  virtual IAuthenticationContextManagerPtr GetAuthenticationContextManager() = 0;
  virtual std::shared_ptr<TFileSystemCache> GetContextedCache() = 0;
};
using IFileSystemManagerPtr = std::shared_ptr<IFileSystemManager>;

// A column description as every container hands it out.
class TColumnDetails : public TCountedInterfacedObject, public IColumnDetails {
 public:
  TColumnDetails(const QString& title, qint32 size, qint32 align) : FAlign(align), FTitle(title), FSize(size) {}
  QString GetTitle() override { return FTitle; }
  qint32 GetSize() override { return FSize; }
  qint32 GetAlign() override { return FAlign; }

 private:
  qint32 FAlign;
  QString FTitle;
  qint32 FSize;
};

// Asks an object for another of its interfaces; nil when it has none.
template <class T, class U>
std::shared_ptr<T> Supports(const std::shared_ptr<U>& object) {
  return std::dynamic_pointer_cast<T>(object);
}
