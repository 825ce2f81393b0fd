/*
 * Presents items of a shell namespace as folder objects, each holding an ID list relative to its
 * parent and an absolute one. Queries pass the absolute list to the namespace and reduce the
 * answer to flags, names, paths or icons. FindItems lists a folder and builds its children through
 * MakeChild, which the cached class overrides so that its children remember answers too and can be
 * filled straight from the listing. TShellStorage reads size and times of an item with a path, and
 * CreateRootFromPIDL builds an object from an absolute list alone.
 */
#include "vfs/shellns/folder/ShellFolder.h"

#include "foundation/platform/IconRegistry.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/ShellTools.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/Launcher.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/local/LocalFindData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
TShellNamespacePtr NamespaceOf(const TShellFolderPtr& parent) {
  return parent ? parent->Namespace() : ShellNamespace();
}

// Without a parent the ID is joined to the empty list, so it is taken as relative to the root of
// the namespace.
TItemIDList ChildAbsolute(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  return ConcatPIDLs(parent ? parent->AbsoluteID() : ShellIDListOf({}), relativeID);
}

// A lookup that throws gives 0, so the helpers built on this answer "no" for an item that cannot
// be queried instead of raising.
quint32 AttributesOfChild(const TShellFolderPtr& parent, const TItemIDList& relativeID,
                          bool withSubFolders = false) {
  try {
    return NamespaceOf(parent)->Attributes(ChildAbsolute(parent, relativeID), withSubFolders);
  } catch (const Exception&) {
    return 0;
  }
}

// "/home/a.txt" gives "/home". For "/a.txt" the slash is at 0 and the result is "/", not an empty
// string; text without a slash gives "/" as well.
QString DirectoryPart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
}  // namespace

// otHidden only widens the listing: it adds hidden items to the kinds asked for and selects no
// kind itself.
quint32 ObjectFlags(TShellObjectTypes types) {
  quint32 flags = 0;
  if (types & otFolders) flags |= SHCONTF::FOLDERS | SHCONTF::STORAGE;
  if (types & otNonFolders) flags |= SHCONTF::NONFOLDERS;
  if (types & otHidden) flags |= SHCONTF::INCLUDEHIDDEN;
  return flags;
}

int RootFolderCSIDL(TRootFolder folder) {
  // The enum value is the index, so value 1 yields 17. The order here must follow the enumerators
  // of TRootFolder, and a new one needs its entry at the same position.
  static const int kTable[] = {0, 17, 18, 10, 26, 25, 23, 22, 24, 3, 16, 6, 20, 1, 5, 4, 27, 2, 8, 9, 11, 7, 21};
  return kTable[folder];
}

// Keeps bits 0 to 2, 4 to 6 and 8 of the attributes, the same mask as TShellFolder::Capabilities,
// so both must change together.
TShellFolderCapabilities GetCaps(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  return AttributesOfChild(parent, relativeID) & 0x177;
}

TShellFolderProperties GetProperties(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  return AttributesOfChild(parent, relativeID) &
         (fpCut | fpIsLink | fpReadOnly | fpShared | fpFileSystem | fpFileSystemAncestor | fpRemovable | fpValidate);
}

// STREAM outweighs FOLDER: an item with both bits counts as a file.
bool GetIsFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  const quint32 bits = AttributesOfChild(parent, relativeID);
  return (bits & SFGAO::FOLDER) && !(bits & SFGAO::STREAM);
}

// Wider than GetIsFolder: STORAGE or HASSUBFOLDER is enough without FOLDER, but STREAM still rules
// the item out.
bool GetIsContainer(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  const quint32 bits = AttributesOfChild(parent, relativeID);
  if (bits & SFGAO::STREAM) return false;
  return bits & (SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::HASSUBFOLDER);
}

// Asks with withSubFolders set, which the other attribute helpers leave off.
bool GetHasSubFolders(const TShellFolderPtr& parent, const TItemIDList& relativeID) {
  return AttributesOfChild(parent, relativeID, true) & SFGAO::HASSUBFOLDER;
}

// A missing parent is reported as a fixed text, while a failed lookup gives an empty string, so
// the two cases can be told apart.
QString GetDisplayName(const TShellFolderPtr& parent, const TItemIDList& relativeID, quint32 shgdn) {
  if (!parent) return QStringLiteral("parentfolder = nil");
  try {
    return parent->Namespace()->DisplayName(ChildAbsolute(parent, relativeID), shgdn);
  } catch (const Exception&) {
    return QString();
  }
}

// Recursive, so a thread that already holds the lock can take it again without blocking itself.
std::recursive_mutex& GetShellFolderLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A nil relative ID stands for the empty list. The absolute list is joined from the parent's, so
// the parent must be complete before its children are made.
TShellFolder::TShellFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID,
                           const TShellNamespacePtr& shellNamespace)
    : FNamespace(shellNamespace ? shellNamespace : NamespaceOf(parent)),
      FPIDL(CopyPIDL(relativeID.IsNil() ? ShellIDListOf({}) : relativeID)),
      FParent(parent) {
  FFullPIDL = ConcatPIDLs(parent ? parent->AbsoluteID() : ShellIDListOf({}), FPIDL);
  // Counts only ancestors that have a parent themselves: a parentless root and its direct children
  // are at level 0, grandchildren at level 1. MakeChild works out the same numbers without the
  // walk.
  for (TShellFolderPtr p = parent; p && p->Parent(); p = p->Parent()) ++FLevel;
}

// Takes the lists and the level as given. The caller must see to it that absoluteID is the
// parent's list followed by relativeID, since nothing is joined or checked here.
TShellFolder::TShellFolder(const TShellFolderPtr& parent, const TItemIDList& relativeID,
                           const TItemIDList& absoluteID, const TShellNamespacePtr& shellNamespace, int level)
    : FNamespace(shellNamespace), FPIDL(relativeID), FFullPIDL(absoluteID), FParent(parent), FLevel(level) {}

quint32 TShellFolder::AttributesOf() const {
  try {
    return FNamespace->Attributes(FFullPIDL);
  } catch (const Exception&) {
    return 0;
  }
}

bool TShellFolder::HasShellFolder() {
  try {
    const auto node = FNamespace->Resolve(FFullPIDL);
    return node && node->IsContainer();
  } catch (const Exception&) {
    return false;
  }
}

TShellFolderCapabilities TShellFolder::Capabilities() {
  return AttributesOf() & 0x177;
}

TShellFolderProperties TShellFolder::Properties() {
  return AttributesOf() &
         (fpCut | fpIsLink | fpReadOnly | fpShared | fpFileSystem | fpFileSystemAncestor | fpRemovable | fpValidate);
}

// Unlike the flag queries, the name queries let an exception of the namespace through to the
// caller.
QString TShellFolder::ShortName() {
  return FNamespace->DisplayName(FFullPIDL, SHGDN::FORPARSING | SHGDN::INFOLDER);
}

QString TShellFolder::DisplayName() {
  return FNamespace->DisplayName(FFullPIDL, SHGDN::INFOLDER);
}

// Chooses by node kind, since virtual nodes have a fixed themed icon and the others are looked up
// by path. An item that does not resolve gets index 0, and a virtual node that is neither computer
// nor network gets the trash icon.
int TShellFolder::ImageIndex(bool largeIcon) {
  const auto node = FNamespace->Resolve(FFullPIDL);
  if (!node) return 0;
  switch (node->Kind) {
    case TShellNode::Desktop: return IconRegistry().IndexOf(QStringLiteral("user-desktop"));
    case TShellNode::Virtual:
      if (node->Key == ShellIDKeys::kComputer) return IconRegistry().IndexOf(QStringLiteral("computer"));
      if (node->Key == ShellIDKeys::kNetwork) return IconRegistry().IndexOf(QStringLiteral("network-workgroup"));
      return IconRegistry().IndexOf(QStringLiteral("user-trash"));
    default:
      // Mount roots of network file systems are not looked at: a dead mount blocks.
      if (node->IsMount && node->IsNetwork) return IconRegistry().IndexOf(QStringLiteral("folder-remote"));
      return GetImageIndexForPath(node->Path, false, largeIcon);
  }
}

bool TShellFolder::IsFolder() {
  const quint32 bits = AttributesOf();
  return (bits & SFGAO::FOLDER) && !(bits & SFGAO::STREAM);
}

// With false the item must also carry STORAGE, so a folder that has only the FOLDER bit is
// accepted by the namespace view but not here.
bool TShellFolder::IsFolder(bool shellNameSpaceUse) {
  if (shellNameSpaceUse) return IsFolder();
  const quint32 bits = AttributesOf();
  return (bits & SFGAO::FOLDER) && (bits & SFGAO::STORAGE) && !(bits & SFGAO::STREAM);
}

bool TShellFolder::IsContainer() {
  const quint32 bits = AttributesOf();
  if (bits & SFGAO::STREAM) return false;
  return bits & (SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::HASSUBFOLDER);
}

QString TShellFolder::PathName() {
  // Folder shortcuts are not followed here: a path names the folder itself.
  return FNamespace->DisplayName(FFullPIDL, SHGDN::FORPARSING);
}

// Empty both for a node without a path and for an item that cannot be resolved, whereas PathName
// gives the parsing name the namespace uses.
QString TShellFolder::RealPath() {
  try {
    const auto node = FNamespace->Resolve(FFullPIDL);
    return node ? node->Path : QString();
  } catch (const Exception&) {
    return QString();
  }
}

bool TShellFolder::SubFolders() {
  try {
    return FNamespace->Attributes(FFullPIDL, true) & SFGAO::HASSUBFOLDER;
  } catch (const Exception&) {
    return false;
  }
}

// Finds the mount that holds the path and looks at its drive type. Items whose parsing name is no
// absolute path are not on any mount and give false.
bool TShellFolder::IsOnRemovableDisk() {
  if (FIsKnownIsRemovable) return FKnownIsRemovableValue;
  bool removable = false;
  const QString path = PathName();
  if (path.startsWith(u'/')) {
    try {
      // The environment of the namespace may name its own mount table and sysfs root; an empty
      // entry falls back to the system's.
      const TVolumeInfo info(FNamespace->Environment().MountTable.isEmpty() ? MountTablePath()
                                                                           : FNamespace->Environment().MountTable,
                             FNamespace->Environment().SysfsRoot.isEmpty() ? SysfsRoot()
                                                                          : FNamespace->Environment().SysfsRoot);
      if (const auto mount = TVolumeInfo::FindMountIn(info.Mounts(), path)) {
        const TDriveType type = info.DriveTypeOf(*mount);
        removable = type == dtRemovable || type == dtCDRom;
      }
    } catch (const Exception&) {
    }
  }
  // A failed lookup is remembered as false too, so the mount table is read for the first call
  // only.
  FKnownIsRemovableValue = removable;
  FIsKnownIsRemovable = true;
  return removable;
}

bool TShellFolder::IsPhysicalRoot() {
  try {
    const auto node = FNamespace->Resolve(FFullPIDL);
    return node && node->IsMount;
  } catch (const Exception&) {
    return false;
  }
}

// Refuses without touching anything when the item lacks the rename capability. The ID lists change
// only after the namespace has returned the new item, so a refused rename leaves the object naming
// the old one.
bool TShellFolder::Rename(const QString& newName) {
  if (!(Capabilities() & fcCanRename)) return false;
  const std::optional<TShellIDItem> item = FNamespace->SetName(FFullPIDL, newName);
  if (!item) return false;
  FPIDL = ShellIDListOf({*item});
  // A folder without a parent object takes its parent list from its own old absolute list, which
  // is why that is read before being replaced: [a, b] renamed to c becomes [a] plus [c].
  FFullPIDL = ConcatPIDLs(FParent ? FParent->AbsoluteID() : GetParentPIDL(FFullPIDL), FPIDL);
  return true;
}

// Hands the item to the installed launcher. False means that there is none, that the item has no
// local path, or that the launcher raised; true says only that the launcher took it.
bool TShellFolder::ExecuteDefault() {
  const ILauncherPtr launcher = GetLauncher();
  if (!launcher) return false;
  const QString path = PathName();
  try {
    // The trash has no local path, so its parsing name is turned into the URL that the launcher's
    // explore accepts.
    if (path.compare(QLatin1String("shell:trash"), Qt::CaseInsensitive) == 0) {
      launcher->explore(QStringLiteral("trash:///"));
      return true;
    }
    if (!path.startsWith(u'/')) return false;
    const QString dir = DirectoryPart(path);
    struct stat st;
    // stat follows links, so a link to a directory is good as working directory. When the
    // directory is not there, the launcher gets an empty one.
    const bool dirExists = ::stat(PathCodec::Encode(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    launcher->open(path, dirExists ? dir : QString());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Reports failure through errno: EINVAL for a target that is no real folder or a name that makes
// no valid item, else what mkdir left, such as EEXIST for a name already taken.
bool TShellFolder::CreateFolderByShortName(const QString& name) {
  const auto node = FNamespace->Resolve(FFullPIDL);
  if (!node || node->Kind != TShellNode::Folder || !IsValidShellItem(NameItem(name))) {
    errno = EINVAL;
    return false;
  }
  // The root already ends in a slash: "/" and "x" give "/x", "/home" and "x" give "/home/x".
  const QString path = node->Path == QLatin1String("/") ? u'/' + name : node->Path + u'/' + name;
  return ::mkdir(PathCodec::Encode(path).constData(), 0777) == 0;
}

// Returns at once when enough columns are loaded; a larger count rebuilds them all, which also
// drops values put in by SetDetails. Without a file-system root the list stays empty, and
// GetDetails then raises.
void TShellFolder::LoadColumnDetails(const TShellFolderPtr& rootFolder, int columnCount) {
  if (FDetails.size() >= columnCount) return;
  FDetails.clear();
  // No folder here supplies columns of its own: the file-system branch is the only one.
  if (!rootFolder || !(rootFolder->Properties() & fpFileSystem)) return;
  TLocalFindData data;
  if (!LocalFindData::LoadFromPath(PathName(), data, false))
    throw EInvalidPath(QStringLiteral("Unable to retrieve folder details for \"%1\". Error code $%2")
                           .arg(DisplayName())
                           .arg(QString::number(WinCodeFromErrno(errno), 16).toUpper()));
  const bool folder = data.Attributes & 0x10;
  for (int column = 1; column <= columnCount; ++column) {
    switch (column) {
      // Folders have no size of their own and show -1, which keeps them apart from empty files at
      // 0.
      case 1: FDetails.append(QString::number(folder ? -1 : data.Size)); break;
      case 2: {
        // The last dot counts and stays in the text: "a.tar.gz" gives ".gz", "README" gives an
        // empty string.
        const qsizetype dot = data.Name.lastIndexOf(u'.');
        FDetails.append(dot >= 0 ? data.Name.mid(dot) : QString());
        break;
      }
      case 3: {
        // -1.0 marks a missing time, for folders and for a time that cannot be converted.
        TDateTime value = -1.0;
        if (!folder) {
          try {
            value = ExcludeMilliSeconds(GMTToLocal(LocalFindData::TimespecToDateTime(data.LastWriteTime)), true);
          } catch (const Exception&) {
            value = -1.0;
          }
        }
        FDetails.append(FormatDateTime(QStringLiteral("c"), value));
        break;
      }
      case 4: FDetails.append(QString::number(data.Attributes)); break;
      // Columns past 4 are filled with empty strings so that the list reaches columnCount and the
      // size check at the top holds next time.
      default: FDetails.append(QString()); break;
    }
  }
}

QString TShellFolder::GetDetails(int index) const {
  if (FDetails.isEmpty())
    throw Exception(QStringLiteral("%1: Missing call to LoadColumnDetails")
                        .arg(const_cast<TShellFolder*>(this)->DisplayName()));
  // Columns count from 1. An index outside the list gives an empty string, as QList::value returns
  // a default value there.
  return FDetails.value(index - 1);
}

// Replaces a column or appends the one right after the last: with 4 columns loaded, index 5
// appends, while 0 and 6 are ignored.
void TShellFolder::SetDetails(int index, const QString& value) {
  if (index >= 1 && index <= FDetails.size())
    FDetails[index - 1] = value;
  else if (index == FDetails.size() + 1)
    FDetails.append(value);
}

// shared_from_this requires that this object is itself held by a shared pointer.
TShellFolderPtr TShellFolder::MakeChild(const TItemIDList& relativeID, const TItemIDList& absoluteID) {
  return std::make_shared<TShellFolder>(shared_from_this(), relativeID, absoluteID, FNamespace,
                                        FParent ? FLevel + 1 : 0);
}

// Lists the children in batches and hands each to onAdd as it is made, so a caller can show items
// before the listing ends. Setting the bool to false leaves the child out of the result.
std::vector<TShellFolderPtr> TShellFolder::FindItems(TShellObjectTypes objectTypes,
                                                     const std::function<void(const TShellFolderPtr&, bool&)>& onAdd,
                                                     size_t firstBatch) {
  std::vector<TShellFolderPtr> result;
  // Each child's lists are this folder's list with one item more: the bytes are put
  // together here rather than parsed and joined again item by item.
  const QByteArray prefix = FFullPIDL.Bytes().left(GetPIDLSize(FFullPIDL) - 2);
  // The prefix ends before the two zero bytes that close the list, so a child's item can follow
  // directly and bring its own end mark.
  QByteArray relative, absolute;
  std::optional<bool> kindsKnown;
  FNamespace->ChildrenInBatches(
      FFullPIDL, ObjectFlags(objectTypes), firstBatch,
      [&](QList<TShellIDItem>& items, TShellNamespace::TListedFolder& listed) {
        // The kinds can be used only when the listing has a path and exactly one entry for each
        // item, since they are matched by position.
        const bool known = !listed.Path.isEmpty() && listed.IsFolder.size() == static_cast<size_t>(items.size());
        // Entries of a folder that can be read but not searched cannot be looked at:
        // their kind is left to the node's own query, which says so.
        if (known && !kindsKnown) kindsKnown = ::access(PathCodec::Encode(listed.Path).constData(), X_OK) == 0;
        const QString folderPrefix = listed.Path == QLatin1String("/") ? listed.Path : listed.Path + u'/';
        result.reserve(result.size() + static_cast<size_t>(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
          const TShellIDItem& item = items.at(i);
          if (!IsValidShellItem(item)) throw ECheckError(QStringLiteral("Invalid shell item"));
          // Two bytes of size and one of kind precede the payload, and the size counts them: a
          // payload of 5 bytes gives 8. The closing zeros are not counted, hence the size + 2
          // reserved below.
          const qsizetype size = item.Payload.size() + 3;
          // The size is stored in 16 bits; a larger one would be cut and the list would break up
          // at the wrong place.
          if (size > 0xFFFF) throw ECheckError(QStringLiteral("Item ID too large"));
          relative.clear();
          relative.reserve(size + 2);
          // Low byte first: a size of 300 (0x12C) is written as 2C 01.
          relative.append(static_cast<char>(size & 0xFF)).append(static_cast<char>(size >> 8));
          relative.append(static_cast<char>(item.Kind)).append(item.Payload).append(2, '\0');
          absolute = prefix + relative;
          TShellFolderPtr child = MakeChild(TItemIDList::FromBytes(relative), TItemIDList::FromBytes(absolute));
          // What the listing learnt spares each item a walk of its path from the root.
          if (auto* cached = known ? dynamic_cast<TCachedShellFolder*>(child.get()) : nullptr) {
            const QString name = PayloadText(item);
            std::optional<bool> folder;
            if (kindsKnown.value_or(false)) folder = listed.IsFolder[static_cast<size_t>(i)];
            cached->Listed(name, folderPrefix + name, folder);
          }
          bool canAdd = true;
          // Called after the listed values are stored, so a callback that asks a cached child for
          // its name or path causes no lookup.
          if (onAdd) onAdd(child, canAdd);
          if (canAdd) result.push_back(child);
        }
      });
  return result;
}

// The base class turns a failed lookup into 0, and that answer is kept like any other.
TShellFolderCapabilities TCachedShellFolder::Capabilities() {
  if (!FCapabilities) FCapabilities = TShellFolder::Capabilities();
  return *FCapabilities;
}
QString TCachedShellFolder::DisplayName() {
  if (!FDisplayName) FDisplayName = TShellFolder::DisplayName();
  return *FDisplayName;
}
int TCachedShellFolder::ImageIndex(bool largeIcon) {
  std::optional<int>& slot = largeIcon ? FLargeImageIndex : FSmallImageIndex;
  // The two icon sizes are cached apart. The short way by path is open only while FListedPath is
  // set; after a Rename the icon is found through the namespace again.
  if (!slot) slot = FListedPath ? ListedImageIndex(*FListedPath, largeIcon) : TShellFolder::ImageIndex(largeIcon);
  return *slot;
}
int TCachedShellFolder::ListedImageIndex(const QString& path, bool largeIcon) {
  // An entry of a real folder's listing is a file or a folder at a known path, never
  // a mount or a virtual node: its icon needs no walk of its path from the root. Like
  // that walk, an entry gone since gets the generic icon, and one the disk cannot
  // describe counts as a file.
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is missing still counts as present.
  // Other errors, such as EACCES, fall through to the lookup by path.
  if (::lstat(PathCodec::Encode(path).constData(), &st) != 0 &&
      (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG))
    return 0;
  return GetImageIndexForPath(path, false, largeIcon);
}
bool TCachedShellFolder::IsFolder() {
  if (!FIsFolder) FIsFolder = TShellFolder::IsFolder();
  return *FIsFolder;
}
bool TCachedShellFolder::IsContainer() {
  if (!FIsContainer) FIsContainer = TShellFolder::IsContainer();
  return *FIsContainer;
}
// When the namespace raises, nothing has been stored yet, so the next call tries again.
QString TCachedShellFolder::PathName() {
  if (!FPathName) FPathName = TShellFolder::PathName();
  return *FPathName;
}
bool TCachedShellFolder::SubFolders() {
  if (!FSubFolders) FSubFolders = TShellFolder::SubFolders();
  return *FSubFolders;
}
bool TCachedShellFolder::Rename(const QString& newName) {
  if (!TShellFolder::Rename(newName)) return false;
  // Only what follows from the name or path is dropped, the icons included since they are looked
  // up by path. The capabilities and the folder flags are kept.
  FDisplayName.reset();
  FPathName.reset();
  FListedPath.reset();
  FLargeImageIndex.reset();
  FSmallImageIndex.reset();
  return true;
}
// Fills the caches from a directory listing. Without a known kind the two flags stay unset, and
// IsFolder and IsContainer ask the namespace when first called.
void TCachedShellFolder::Listed(const QString& name, const QString& path, std::optional<bool> folder) {
  FDisplayName = name;
  FPathName = path;
  FListedPath = path;
  if (folder) {
    FIsFolder = *folder;
    FIsContainer = *folder;
  }
}
// Makes cached children, which is what lets the cast in FindItems succeed and pass them the listed
// values.
TShellFolderPtr TCachedShellFolder::MakeChild(const TItemIDList& relativeID, const TItemIDList& absoluteID) {
  return std::make_shared<TCachedShellFolder>(shared_from_this(), relativeID, absoluteID, FNamespace,
                                              FParent ? FLevel + 1 : 0);
}

// Accepts only items with a path: a node that does not resolve or is purely virtual raises ENOENT.
// The path is fixed here, so a later rename is not followed.
TShellStorage::TShellStorage(const TShellNamespacePtr& shellNamespace, const TItemIDList& absoluteID) {
  Assert(shellNamespace != nullptr, QStringLiteral("TShellStorage: no namespace"));
  const auto node = shellNamespace->Resolve(absoluteID);
  if (!node || node->Path.isEmpty()) throw ELastWin32Error(ENOENT);
  FPath = node->Path;
}

// Loaded on the first query and then kept, so size and times come from one reading and later
// changes on disk do not show.
const TLocalFindData& TShellStorage::FillStatIfEmpty() {
  if (!FStat) {
    TLocalFindData data;
    LocalFindData::LoadFromPath(FPath, data, true);
    FStat = data;
  }
  return *FStat;
}

qint64 TShellStorage::GetSize() {
  return FillStatIfEmpty().Size;
}

// The three times stay in GMT with milliseconds removed; only GetUpdateDateTimeLocal converts to
// local time.
void TShellStorage::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  const TLocalFindData& data = FillStatIfEmpty();
  creation = ExcludeMilliSeconds(LocalFindData::TimespecToDateTime(data.CreationTime), true);
  lastAccess = ExcludeMilliSeconds(LocalFindData::TimespecToDateTime(data.LastAccessTime), true);
  lastWrite = ExcludeMilliSeconds(LocalFindData::TimespecToDateTime(data.LastWriteTime), true);
}

TDateTime TShellStorage::GetUpdateDateTimeGMT() {
  return ExcludeMilliSeconds(LocalFindData::TimespecToDateTime(FillStatIfEmpty().LastWriteTime), true);
}

TDateTime TShellStorage::GetUpdateDateTimeLocal() {
  return ExcludeMilliSeconds(GMTToLocal(LocalFindData::TimespecToDateTime(FillStatIfEmpty().LastWriteTime)), true);
}

int GetShellImage(const TShellNamespacePtr& shellNamespace, const TItemIDList& absoluteID, bool large, bool) {
  // The open state shows no other icon here.
  return CreateRootFromPIDL(absoluteID, false, shellNamespace)->ImageIndex(large);
}

// One shared desktop object, replaced when ShellNamespace() returns another namespace than the one
// it was built on. The mutex keeps two threads from building it at once, and holders of the
// earlier object keep that one alive.
TShellFolderPtr DesktopShellFolder() {
  static std::mutex lock;
  static TShellFolderPtr desktop;
  static TShellNamespacePtr owner;
  std::lock_guard guard(lock);
  const TShellNamespacePtr current = ShellNamespace();
  if (!desktop || owner != current) {
    desktop = std::make_shared<TShellFolder>(nullptr, ShellIDListOf({}), current);
    owner = current;
  }
  return desktop;
}

// For [a, b, c] the parent is made from [a, b] and the node from [c]. The parent stands alone
// without a parent of its own, so the node's level is 0 however deep it lies. A list of fewer than
// two items gives a parentless object.
TShellFolderPtr CreateRootFromPIDL(const TItemIDList& absoluteID, bool cached,
                                   const TShellNamespacePtr& shellNamespace) {
  const TShellNamespacePtr ns = shellNamespace ? shellNamespace : ShellNamespace();
  auto make = [cached, &ns](const TShellFolderPtr& parent, const TItemIDList& id) -> TShellFolderPtr {
    if (cached) return std::make_shared<TCachedShellFolder>(parent, id, ns);
    return std::make_shared<TShellFolder>(parent, id, ns);
  };
  if (GetPidlItemCount(absoluteID) < 2) return make(nullptr, absoluteID);
  const TShellFolderPtr parent = make(nullptr, GetParentPIDL(absoluteID));
  TShellFolderPtr node = make(parent, RelativeFromAbsolute(absoluteID));
  node->SetOwnsParentFolder(true);
  return node;
}
