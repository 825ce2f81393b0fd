/*
 * Wraps nodes of the shell namespace as the container, folder and file items of the common file
 * system. A lookup turns a name or path into an ID list, builds a node for it and tries the item
 * classes in order: folder, container, then file. Unless the shell namespace is preferred, a
 * folder backed by a real directory leaves as a TWindowsFolder, so local code handles it from
 * there. The file system object is itself the container of its root node and rebinds absolute IDs
 * when an item needs its parent. Shell folder and file items keep a storage for sizes and times; a
 * rename drops it, and a successful delete makes those queries answer zero.
 */
#include "vfs/shellns/fs/ShellFileSystem.h"

#include "foundation/language/LangTools.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/Launcher.h"
#include "vfs/local/LocalStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
QString Translate(const char* key, const char* defaultText) {
  return LocaleData()->TranslateString(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}

// The leading slash is tested before stat, so the empty path of a virtual node is refused without
// a system call. stat follows links, so a link to a directory passes; a missing or unreachable
// target counts as no directory.
bool IsExistingDirectory(const QString& path) {
  struct stat st;
  return path.startsWith(u'/') && ::stat(PathCodec::Encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty mask sets no limit. The exclude mask has the last word: a name that matches both masks
// is refused.
bool PassesMasks(const QString& name, const QString& includeMask, const QString& excludeMask) {
  const QString dotted = FileNameWithDot(name);
  if (!includeMask.isEmpty() && !IsMatchesMask(dotted, includeMask)) return false;
  if (!excludeMask.isEmpty() && IsMatchesMask(dotted, excludeMask)) return false;
  return true;
}

// Everything after the last separator, and what stands before it.
void SplitLast(const QString& path, QString& dir, QString& name) {
  // "/home/a" gives "/home" and "a", "/x" gives "/" and "x", and a bare "x" gives an empty dir. A
  // trailing slash leaves the name empty: "/a/" gives "/a" and "", which the caller has to refuse.
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) {
    dir.clear();
    name = path;
    return;
  }
  dir = slash == 0 ? QStringLiteral("/") : path.left(slash);
  if (dir.endsWith(u':')) dir += u'/';  // "file:///x" keeps its root
  name = path.mid(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Containers

// The folder branch of the item kind rule; nil when the node is no folder. The
// folder test takes the preference: without it a folder needs a storage of its own,
// so virtual nodes stay containers. A folder with a real path (a trashed folder
// too) is a local folder unless the shell namespace is preferred; a mount root is
// one without being looked at.
namespace {
ICommonFSItemPtr FolderItem(const TPhysicalShellFileSystemPtr& fileSystem,
                            const std::shared_ptr<TPhysicalShellContainer>& parent, const TShellFolderPtr& node,
                            bool preferShellNameSpace) {
  if (!node->IsFolder(preferShellNameSpace)) return nullptr;
  const bool root = node->IsPhysicalRoot();
  const QString path = node->RealPath();
  // A virtual node has an empty real path and fails the directory test, so it keeps its shell
  // item, as does a folder whose directory has vanished since the node was made.
  if (preferShellNameSpace || (!root && !IsExistingDirectory(path)))
    return std::make_shared<TPhysicalShellFolder>(fileSystem, parent, node->ShortName(), node);
  return std::make_shared<TWindowsFolder>(parent, path, root);
}
}  // namespace

// The file system and the parent may both be nil: the file system passes nil for itself, and items
// bound by absolute ID start without a parent, which GetParent finds later. Only the node is
// required.
TPhysicalShellContainer::TPhysicalShellContainer(const TPhysicalShellFileSystemPtr& fileSystem,
                                                 const std::shared_ptr<TPhysicalShellContainer>& parent,
                                                 const QString& shortName, const TShellFolderPtr& node)
    : FFileSystem(fileSystem), FParentFolder(parent), FShortName(shortName), FCurrentShellFolder(node) {
  Assert(node != nullptr, QStringLiteral("TPhysicalShellContainer: no shell folder"));
}

// Works only once a shared_ptr owns the object, so it must not be called from a constructor.
std::shared_ptr<TPhysicalShellContainer> TPhysicalShellContainer::Self() {
  return std::dynamic_pointer_cast<TPhysicalShellContainer>(shared_from_this());
}

// TPhysicalShellFileSystem has its own version that returns itself, because it hands nil to this
// class's constructor and its FFileSystem is empty.
TPhysicalShellFileSystemPtr TPhysicalShellContainer::GetPhysicalShellFileSystem() {
  return FFileSystem;
}

// An empty display name is taken to mean that the node is gone and raises ENOENT, so callers never
// get an empty caption from here.
QString TPhysicalShellContainer::GetShortCaption() {
  const QString caption =
      FCurrentShellFolder->Namespace()->DisplayName(FCurrentShellFolder->AbsoluteID(), SHGDN::FORADDRESSBAR);
  if (caption.isEmpty()) throw ELastWin32Error(ENOENT);
  return caption;
}

QString TPhysicalShellContainer::GetFullName() {
  return FCurrentShellFolder->PathName();
}

// Finds a missing parent on first use and keeps it. An ID of fewer than two items hangs directly
// below the file system; an ID of three items gets a parent bound from its first two. If that
// parent does not bind, the result is nil and the next call tries again.
ICommonContainerFSItemPtr TPhysicalShellContainer::GetParent() {
  if (!FParentFolder) {
    const TItemIDList& id = FCurrentShellFolder->AbsoluteID();
    const TPhysicalShellFileSystemPtr fileSystem = GetPhysicalShellFileSystem();
    // The parent is bound with the shell namespace preferred. Without that, FolderItem could
    // return a TWindowsFolder for a real directory, and the cast to TPhysicalShellContainer would
    // give nil.
    if (GetPidlItemCount(id) < 2)
      FParentFolder = fileSystem;
    else
      FParentFolder = std::dynamic_pointer_cast<TPhysicalShellContainer>(
          fileSystem->GetItemByAbsoluteID(GetParentPIDL(id), true));
  }
  return FParentFolder;
}

// Climbs from parent to parent until one is a file system, which ends the climb by returning
// itself. A container without a parent trips the assertion.
ICommonFileSystemPtr TPhysicalShellContainer::GetFileSystem() {
  const ICommonContainerFSItemPtr parent = GetParent();
  if (const auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  const auto child = Supports<ICommonFSChild>(parent);
  Assert(child != nullptr, QStringLiteral("TPhysicalShellContainer.GetFileSystem: no parent"));
  return child->GetFileSystem();
}

// Makes the item for an ID relative to this node. The order of the tests decides the class: a node
// that is both folder and container becomes a folder item, and only what is neither becomes a
// file.
ICommonFSItemPtr TPhysicalShellContainer::GetItemByPidl(const TItemIDList& relativeID) {
  const TShellFolderPtr node = std::make_shared<TShellFolder>(FCurrentShellFolder, relativeID);
  const std::shared_ptr<TPhysicalShellContainer> self = Self();
  const TPhysicalShellFileSystemPtr fileSystem = GetPhysicalShellFileSystem();
  if (ICommonFSItemPtr folder = FolderItem(fileSystem, self, node, FPreferShellNameSpace)) return folder;
  if (node->IsContainer()) return std::make_shared<TPhysicalShellContainer>(fileSystem, self, node->ShortName(), node);
  // A leaf must still resolve, so a file removed since it was listed gives nil instead of an item
  // with nothing behind it.
  const auto node_ = node->Namespace()->Resolve(node->AbsoluteID());
  if (!node_) return nullptr;
  return std::make_shared<TPhysicalShellFile>(self, node->ShortName(), relativeID);
}

// Tries the cheap way for the kind of node first: a direct name item in a real or trash folder, a
// parsed path on the desktop. If that finds nothing, the children are searched by name, except in
// a real folder. Nil means not found; an empty name is never looked up.
ICommonFSItemPtr TPhysicalShellContainer::GetItemByShortName(const QString& shortName) {
  if (shortName.isEmpty()) return nullptr;
  const TShellNamespacePtr ns = FCurrentShellFolder->Namespace();
  const std::optional<TShellNode> node = ns->Resolve(FCurrentShellFolder->AbsoluteID());
  if (!node) return nullptr;
  // Parse the name inside this node first.
  TItemIDList relative;
  if (node->Kind == TShellNode::Folder || node->Kind == TShellNode::TrashFolder) {
    const TShellIDItem item = NameItem(shortName);
    if (IsValidShellItem(item)) {
      const TItemIDList candidate = ShellIDListOf({item});
      // The item built from the name proves nothing by itself; it is taken only when the full ID
      // resolves to something.
      if (ns->Resolve(ConcatPIDLs(FCurrentShellFolder->AbsoluteID(), candidate))) relative = candidate;
    }
  } else if (node->Kind == TShellNode::Desktop &&
             (shortName.startsWith(u'/') || shortName.startsWith(QLatin1String("shell:"), Qt::CaseInsensitive) ||
              shortName.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))) {
    relative = ns->Parse(shortName);
    // GetItemByAbsoluteID binds containers only, so a deeper path that names a file gives nil
    // here. GetShellItemByFullPath reaches files by asking their parent folder.
    if (!relative.IsNil() && GetPidlItemCount(relative) > 1) {
      // Deeper names are the file system's business.
      return GetPhysicalShellFileSystem()->GetItemByAbsoluteID(relative, FPreferShellNameSpace);
    }
  }
  if (!relative.IsNil() && GetPidlItemCount(relative) > 0) return GetItemByPidl(relative);
  if (node->Kind == TShellNode::Folder) return nullptr;  // a real folder knows all its names
  // Virtual nodes: look among the children, letter case ignored.
  for (const TShellIDItem& item : ns->Children(FCurrentShellFolder->AbsoluteID(), 0xE0)) {
    const TItemIDList id = ShellIDListOf({item});
    // This is the in-folder parsing name, the same kind of name that ShortName gives and listings
    // use as their key, so a name taken from a listing is found again. The first match wins.
    const QString name = ns->DisplayName(ConcatPIDLs(FCurrentShellFolder->AbsoluteID(), id),
                                         SHGDN::FORPARSING | SHGDN::INFOLDER);
    if (name.compare(shortName, Qt::CaseInsensitive) == 0) return GetItemByPidl(id);
  }
  return nullptr;
}

// Lists the children, testing the masks on the display name but adding each item under its short
// name. Progress is reported before the masks are applied, so it also names children that are then
// left out.
void TPhysicalShellContainer::FillItemsByMask(const QString& includeMask, const QString& excludeMask,
                                              bool maskContainers, TUTF8NamedInterfaceList& target,
                                              const ICommonFSEnumerateItemsProgressPtr& progress, bool raiseErrors) {
  const TShellNamespacePtr ns = FCurrentShellFolder->Namespace();
  // Children returns an empty list both for an empty folder and for a failed read, and only errno
  // tells them apart. Without this reset an error left by an earlier call would make an empty
  // folder look unreadable.
  errno = 0;
  // 0xE0 joins 0x20 for folders, 0x40 for other items and 0x80 for dot-names, so nothing is held
  // back by kind.
  const QList<TShellIDItem> children = ns->Children(FCurrentShellFolder->AbsoluteID(), 0xE0);
  // Only a real folder turns a failed read into an exception. For virtual nodes, or with
  // raiseErrors off, the listing just stays empty.
  if (children.isEmpty() && errno != 0 && raiseErrors) {
    const auto node = ns->Resolve(FCurrentShellFolder->AbsoluteID());
    if (node && node->Kind == TShellNode::Folder) throw ELastWin32Error();
  }
  for (const TShellIDItem& item : children) {
    const TItemIDList id = ShellIDListOf({item});
    const TShellFolderPtr node = std::make_shared<TShellFolder>(FCurrentShellFolder, id);
    const QString displayName = node->DisplayName();
    const QString shortName = node->ShortName();
    if (progress) progress->OnScanProgress(displayName);
    const bool isFolder = node->IsFolder();
    const bool isContainer = node->IsContainer();
    // Folders and containers skip the masks unless maskContainers is set, so a mask meant for
    // files does not hide the folders one needs to walk into.
    if ((maskContainers || (!isFolder && !isContainer)) && !PassesMasks(displayName, includeMask, excludeMask))
      continue;
    // The item is bound anew and may be nil if the child vanished after the listing was read; it
    // is then left out.
    if (ICommonFSItemPtr child = GetItemByPidl(id)) target.Add(shortName, child);
  }
}

// There is a single column, the name, at index 0; nil for other indexes tells the caller there are
// no more.
IColumnDetailsPtr TPhysicalShellContainer::GetColumnByIndex(qint32 index) {
  if (index != 0) return nullptr;
  return std::make_shared<TColumnDetails>(Translate("WindowsFileSystemTools_ColumnFileName", "Name"), 20,
                                          kColumnAlignLeft);
}

QString TPhysicalShellContainer::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  return index == 0 && item ? item->GetShortCaption() : QString();
}

// A cached 0 means "not looked up yet", so an item whose real index is 0 is asked for again on
// each call. The cache keeps one index whichever size was asked for first, which works because one
// index serves both sizes.
qint32 TPhysicalShellContainer::GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  const auto cache = Supports<IPhysicalCachedIcon>(item);
  if (cache && cache->GetCachedImageIndex() != 0) return cache->GetCachedImageIndex();
  qint32 index = 0;
  // Containers take the icon from their node. Shell files are looked up by caption and the rest,
  // such as local items, by full path.
  if (const auto container = Supports<IPhysicalShellContainer>(item))
    index = container->GetCurrentShellFolder()->ImageIndex(large);
  else if (const auto file = Supports<TPhysicalShellFile>(item))
    index = GetImageIndexForPath(file->GetShortCaption(), false, large);
  else if (item)
    index = GetImageIndexForPath(item->GetFullName(), false, large);
  if (cache) cache->SetCachedImageIndex(index);
  return index;
}

// ---------------------------------------------------------------------------
// The file system

TPhysicalShellFileSystem::TPhysicalShellFileSystem(const TShellNamespacePtr& shellNamespace, const QString& protocol,
                                                   QChar separator, bool defaultView, const QString& shortName,
                                                   const TShellFolderPtr& node)
    : TPhysicalShellContainer(nullptr, nullptr, shortName, node),
      FNamespace(shellNamespace),
      FSeparator(separator),
      FProtocol(protocol),
      FDefaultView(defaultView) {}

// The view of the whole namespace: the empty ID list is the desktop, and a nil namespace falls
// back to the shared one. Being the default view, it also claims plain paths and "shell:" names.
TPhysicalShellFileSystemPtr TPhysicalShellFileSystem::Create(const TShellNamespacePtr& shellNamespace) {
  const TShellNamespacePtr ns = shellNamespace ? shellNamespace : ShellNamespace();
  const auto desktop = std::make_shared<TShellFolder>(nullptr, ShellIDListOf({}), ns);
  return TPhysicalShellFileSystemPtr(new TPhysicalShellFileSystem(ns, QStringLiteral("file://"), u'/', true,
                                                                  QStringLiteral("Desktop"), desktop));
}

// A view rooted at one special folder. The protocol doubles as its short name, and only that
// protocol is accepted as a prefix. Throws EInvalidPath when the namespace knows no such folder.
TPhysicalShellFileSystemPtr TPhysicalShellFileSystem::Create(const QString& protocol, QChar delimiter,
                                                             int rootFolderCSIDL,
                                                             const TShellNamespacePtr& shellNamespace) {
  const TShellNamespacePtr ns = shellNamespace ? shellNamespace : ShellNamespace();
  const TItemIDList root = ns->SpecialFolder(rootFolderCSIDL);
  if (root.IsNil()) throw EInvalidPath(QStringLiteral("Special folder %1 not found").arg(rootFolderCSIDL));
  const TShellFolderPtr node = CreateRootFromPIDL(root, false, ns);
  return TPhysicalShellFileSystemPtr(new TPhysicalShellFileSystem(ns, protocol, delimiter, false, protocol, node));
}

TPhysicalShellFileSystemPtr TPhysicalShellFileSystem::GetPhysicalShellFileSystem() {
  return std::dynamic_pointer_cast<TPhysicalShellFileSystem>(shared_from_this());
}

// Unlike the containers below it, the file system returns an empty caption as it is instead of
// throwing.
QString TPhysicalShellFileSystem::GetShortCaption() {
  return FNamespace->DisplayName(FCurrentShellFolder->AbsoluteID(), SHGDN::FORADDRESSBAR);
}

ICommonFileSystemPtr TPhysicalShellFileSystem::GetFileSystem() {
  return GetPhysicalShellFileSystem();
}

QString TPhysicalShellFileSystem::GetDescription() {
  return Translate("ShellFileSystemTools_ShellFileSystemDescription", "Windows Shell namespace");
}

bool TPhysicalShellFileSystem::IsMyPrefix(const QString& prefix) {
  if (prefix.startsWith(FProtocol, Qt::CaseInsensitive)) return true;
  if (!FDefaultView) return false;
  return prefix.startsWith(u'/') || prefix.startsWith(QLatin1String("shell:"), Qt::CaseInsensitive);
}

// Local items belong here too, because lookups hand out TWindowsFolder for real directories.
bool TPhysicalShellFileSystem::IsMyItem(const ICommonFSItemPtr& item) {
  return Supports<IPhysicalShellFSCommonItem>(item) || Supports<IWindowsFSCommonItem>(item);
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByFullName(const QString& fullPath) {
  return GetShellItemByFullPath(fullPath, false);
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByShortName(const QString& shortName) {
  QString name = shortName;
  if (name.startsWith(FProtocol, Qt::CaseInsensitive) && FProtocol != QLatin1String("file://"))
    name = name.mid(FProtocol.size());
  return TPhysicalShellContainer::GetItemByShortName(name);
}

// Binds containers only; files and nodes that cannot be listed give nil. A nil ID is no ID at all
// and gives nil, while an empty list is the root and gives the file system itself.
ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByAbsoluteID(const TItemIDList& absoluteID,
                                                               bool preferShellNameSpace) {
  if (absoluteID.IsNil()) return nullptr;
  const TShellFolderPtr node = CreateRootFromPIDL(absoluteID, false, FNamespace);
  if (!node->HasShellFolder()) return nullptr;  // only containers bind
  if (GetPidlItemCount(absoluteID) == 0) return GetPhysicalShellFileSystem();
  // The item starts with a nil parent; GetParent works it out from the absolute ID when somebody
  // asks.
  const auto self = GetPhysicalShellFileSystem();
  if (ICommonFSItemPtr folder = FolderItem(self, nullptr, node, preferShellNameSpace)) return folder;
  return std::make_shared<TPhysicalShellContainer>(self, nullptr, node->ShortName(), node);
}

// Binds the path as a container first. A file does not bind, so its path is split and the parent
// is asked for the name: "/a/b.txt" becomes "b.txt" looked up in "/a".
ICommonFSItemPtr TPhysicalShellFileSystem::GetShellItemByFullPath(const QString& path, bool preferShellNameSpace) {
  const TItemIDList id = FNamespace->Parse(path);
  if (id.IsNil()) return nullptr;
  if (ICommonFSItemPtr item = GetItemByAbsoluteID(id, preferShellNameSpace)) return item;
  // An ID of one item that did not bind has no folder above it to ask.
  if (GetPidlItemCount(id) <= 1) return nullptr;
  // A file's URL is split as the path it decodes to: its name may hold escapes.
  const QString local = FileUrlPath(path).value_or(path);
  QString dir, name;
  SplitLast(local, dir, name);
  if (dir.isEmpty() || name.isEmpty()) return nullptr;
  // This calls back into the present method with a shorter path and without the shell preference.
  // The parent may therefore be a local folder, and the file it returns a local item.
  if (const auto parent = Supports<ICommonContainerFSItem>(GetItemByFullName(dir)))
    return parent->GetItemByShortName(name);
  return nullptr;
}

// An empty path stays empty, so JoinPath("", "a") gives "a" and not the absolute "/a". "/tmp" and
// "/tmp/" joined with "a" both give "/tmp/a" when the separator is a slash.
QString TPhysicalShellFileSystem::AddSeparator(const QString& source) {
  return source.isEmpty() || source.endsWith(FSeparator) ? source : source + FSeparator;
}

// Takes off one separator at most; a path that is only the separator becomes empty.
QString TPhysicalShellFileSystem::ExcludeSeparator(const QString& source) {
  return source.endsWith(FSeparator) ? source.left(source.size() - 1) : source;
}

QString TPhysicalShellFileSystem::JoinPath(const QString& path1, const QString& path2) {
  return AddSeparator(path1) + path2;
}

// Walks the names from the given folder, or from the root when it is nil, creating what is
// missing. Empty parts are skipped, so "a//b" equals "a/b", but a path without any name fails.
// Levels already created stay when a later one fails.
bool TPhysicalShellFileSystem::CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder,
                                                          const QString& relativePath) {
  ICommonContainerFSItemPtr current = folder;
  if (!current) current = GetPhysicalShellFileSystem();
  bool result = false;
  const QStringList names = relativePath.split(FSeparator, Qt::SkipEmptyParts);
  if (names.isEmpty()) return false;
  for (const QString& name : names) {
    Assert(current != nullptr, QStringLiteral("CreateFolderByRelativePath: no container"));
    const ICommonFSItemPtr existing = current->GetItemByShortName(name);
    // A file in the way ends the walk, since nothing can be created below it.
    if (existing && Supports<ICommonFileFSItem>(existing)) return false;
    if (existing) {
      result = true;
    } else if (const auto asFolder = Supports<ICommonFolderFSItem>(current)) {
      result = asFolder->CreateFolderByShortName(name);
    }
    if (!result) return false;
    // Creating returns no item, so the name is looked up again to step into it. If the current
    // container is no folder and nothing was created, this gives nil and the walk fails.
    current = Supports<ICommonContainerFSItem>(current->GetItemByShortName(name));
    if (!current) return false;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Folder items

QString TPhysicalShellFolder::RealPath() {
  // Resolved anew on each call. An empty result stands for a node without a directory, and the
  // callers here refuse to work on it.
  const auto node = FCurrentShellFolder->Namespace()->Resolve(FCurrentShellFolder->AbsoluteID());
  return node && (node->Kind == TShellNode::Folder || node->Kind == TShellNode::TrashFolder) ? node->Path
                                                                                             : QString();
}

// Made on first use and kept, so times stay as first read until Rename drops the storage. For a
// virtual folder this throws, as there is no path to read.
TShellStorage& TPhysicalShellFolder::AttrStorage() {
  if (!FAttrStorage) FAttrStorage.emplace(FCurrentShellFolder->Namespace(), FCurrentShellFolder->AbsoluteID());
  return *FAttrStorage;
}

// Reads the attributes fresh on each call, not from the kept storage, so a change by SetFlags
// shows at once. All bits set means failure.
quint32 TPhysicalShellFolder::GetFlags() {
  const QString path = RealPath();
  TLocalFindData data;
  if (path.isEmpty() || !LocalFindData::LoadFromPath(path, data, false)) return 0xFFFFFFFF;
  return data.Attributes;
}

// Returns an error code, not the flags. The change is made by a local folder item created just for
// this call.
quint32 TPhysicalShellFolder::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const QString path = RealPath();
  if (path.isEmpty()) return WinCodeFromErrno(ENOENT);
  return std::make_shared<TWindowsFolder>(nullptr, path)->SetFlags(flagsToSet, flagsToClear);
}

void TPhysicalShellFolder::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  if (FDeleted)
    creation = lastAccess = lastWrite = 0;
  else
    AttrStorage().GetGMTTimes(creation, lastAccess, lastWrite);
}

TDateTime TPhysicalShellFolder::GetUpdateDateTimeGMT() {
  return FDeleted ? 0 : AttrStorage().GetUpdateDateTimeGMT();
}

TDateTime TPhysicalShellFolder::GetUpdateDateTimeLocal() {
  return FDeleted ? 0 : AttrStorage().GetUpdateDateTimeLocal();
}

// Removes a real, empty directory. Trash folders, mount points and nodes that carry a Key are
// refused with EINVAL.
bool TPhysicalShellFolder::Delete() {
  if (!Supports<IPhysicalShellContainer>(GetParent())) return false;
  const auto node = FCurrentShellFolder->Namespace()->Resolve(FCurrentShellFolder->AbsoluteID());
  if (!node || node->Kind != TShellNode::Folder || node->IsMount || node->Key.size()) {
    errno = EINVAL;
    return false;
  }
  // Only a real name below its folder: home and the user folders are not removed here.
  const QList<TShellIDItem> items = ShellIDItemsOf(FCurrentShellFolder->AbsoluteID());
  if (items.isEmpty() || items.last().Kind != TShellItemKind::Name) {
    errno = EINVAL;
    return false;
  }
  // rmdir fails on a directory that still has entries, so contents must be deleted first. Its
  // errno is left for the caller, and FDeleted is set only after success.
  if (::rmdir(PathCodec::Encode(node->Path).constData()) != 0) return false;
  FDeleted = true;
  return true;
}

// The node goes first, so a refused rename leaves this item unchanged. The storage was made for
// the old ID and has to go with the old name.
bool TPhysicalShellFolder::Rename(const QString& newShortName) {
  if (!FCurrentShellFolder->Rename(newShortName)) return false;
  FShortName = newShortName;
  FAttrStorage.reset();
  return true;
}

// The name must exist in this folder at the time of the call; a virtual folder gives false.
bool TPhysicalShellFolder::SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) {
  const QString path = RealPath();
  if (path.isEmpty() || !GetItemByShortName(shortName)) return false;
  return std::make_shared<TWindowsFolder>(nullptr, path)->SetLastDateTimeGMTOfItem(shortName, dateTime);
}

bool TPhysicalShellFolder::CreateFolderByShortName(const QString& shortName) {
  if (!GetParent()) return false;
  // The node's own create fails when the name is taken. Looking first makes an existing folder
  // count as success and an existing file as failure.
  if (const ICommonFSItemPtr existing = GetItemByShortName(shortName))
    return Supports<ICommonFolderFSItem>(existing) != nullptr;
  return FCurrentShellFolder->CreateFolderByShortName(shortName);
}

// An existing file is opened through its item with write access and not created anew; an existing
// folder gives nil. Only a free, valid name in a folder with a real path leads to a new file.
IStreamPtr TPhysicalShellFolder::CreateFileStreamByShortName(const QString& shortName) {
  if (!GetParent()) return nullptr;
  if (const ICommonFSItemPtr existing = GetItemByShortName(shortName)) {
    if (const auto file = Supports<ICommonFileFSItem>(existing)) return file->GetStream(true);
    return nullptr;
  }
  const QString path = RealPath();
  if (path.isEmpty() || !IsValidShellItem(NameItem(shortName))) return nullptr;
  const QString fullName = FSPaths::Join(path, shortName);
  try {
    // Through the folder's filters: a folder configured to encrypt never gets plain text.
    return FileSystemManager()->BuildStreamFilterChain(std::make_shared<TWindowsStream>(fullName, fmCreate), fullName);
  } catch (const Exception&) {
    // A failed create or filter chain is reported as nil, like the refusals above. Opening an
    // existing file happens outside this try block, so its exceptions reach the caller.
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// File items

TPhysicalShellFile::TPhysicalShellFile(const std::shared_ptr<TPhysicalShellContainer>& parent,
                                       const QString& shortName, const TItemIDList& relativeID)
    : FShortName(shortName), FParent(parent), FRelativeId(CopyPIDL(relativeID)) {
  Assert(parent != nullptr, QStringLiteral("TPhysicalShellFile: no parent"));
}

// Built on each call from the parent's ID and the file's own, so it follows a rename as soon as
// FRelativeId is replaced.
TItemIDList TPhysicalShellFile::AbsoluteID() {
  return ConcatPIDLs(FParent->GetCurrentShellFolder()->AbsoluteID(), FRelativeId);
}

// Asks the namespace anew each time; an empty result means that the file is gone, and each caller
// decides whether to throw or return a failure.
std::optional<TShellNode> TPhysicalShellFile::Node() {
  return FParent->GetCurrentShellFolder()->Namespace()->Resolve(AbsoluteID());
}

// Kept after first use like the folder's storage: the size and times come from one reading until a
// rename.
TShellStorage& TPhysicalShellFile::AttrStream() {
  if (!FAttrStream) FAttrStream.emplace(FParent->GetCurrentShellFolder()->Namespace(), AbsoluteID());
  return *FAttrStream;
}

QString TPhysicalShellFile::GetShortCaption() {
  const QString caption =
      FParent->GetCurrentShellFolder()->Namespace()->DisplayName(AbsoluteID(), SHGDN::FORADDRESSBAR);
  if (caption.isEmpty()) throw ELastWin32Error(ENOENT);
  return caption;
}

QString TPhysicalShellFile::GetFullName() {
  const QString parent = FParent->GetFullName();
  // The check keeps a parent that already ends in a slash from doubling it: "/" and "a" give "/a".
  return (parent.endsWith(u'/') ? parent : parent + u'/') + FShortName;
}

qint64 TPhysicalShellFile::GetSize() {
  return FDeleted ? 0 : AttrStream().GetSize();
}

// A file deleted through this item gives nil, while one that vanished by other means raises
// ENOENT.
IStreamPtr TPhysicalShellFile::GetStream(bool writeMode) {
  if (FDeleted) return nullptr;
  const auto node = Node();
  if (!node) throw ELastWin32Error(ENOENT);
  const IStreamPtr stream = std::make_shared<TWindowsStream>(node->Path, writeMode ? fmOpenReadWrite : fmOpenRead);
  // Trash entries are read as they are stored; files at their place pass their folder's filters.
  if (node->Kind != TShellNode::File) return stream;
  return FileSystemManager()->BuildStreamFilterChain(stream, node->Path);
}

void TPhysicalShellFile::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  if (FDeleted)
    creation = lastAccess = lastWrite = 0;
  else
    AttrStream().GetGMTTimes(creation, lastAccess, lastWrite);
}

TDateTime TPhysicalShellFile::GetUpdateDateTimeGMT() {
  return FDeleted ? 0 : AttrStream().GetUpdateDateTimeGMT();
}

TDateTime TPhysicalShellFile::GetUpdateDateTimeLocal() {
  return FDeleted ? 0 : AttrStream().GetUpdateDateTimeLocal();
}

// A trash entry is removed through ShellTrash, other files by unlink, which takes away a link and
// not its target. FDeleted is set only on success, so a failed delete leaves the item usable.
bool TPhysicalShellFile::Delete() {
  const auto node = Node();
  if (!node) {
    errno = ENOENT;
    return false;
  }
  bool done = false;
  if (node->Trash)
    done = ShellTrash::DeleteEntry(*node->Trash);
  else
    done = ::unlink(PathCodec::Encode(node->Path).constData()) == 0;
  if (done) FDeleted = true;
  return done;
}

bool TPhysicalShellFile::Rename(const QString& newShortName) {
  const TShellNamespacePtr ns = FParent->GetCurrentShellFolder()->Namespace();
  const auto node = Node();
  if (!node || node->Trash) return false;
  // SetName returns the item for the new name. FRelativeId must take it over, or AbsoluteID would
  // go on naming the old file and Node would find nothing.
  const std::optional<TShellIDItem> item = ns->SetName(AbsoluteID(), newShortName);
  if (!item) return false;
  FRelativeId = ShellIDListOf({*item});
  FShortName = newShortName;
  FAttrStream.reset();
  return true;
}

quint32 TPhysicalShellFile::GetFlags() {
  const auto node = Node();
  TLocalFindData data;
  if (!node || !LocalFindData::LoadFromPath(node->Path, data, false)) return 0xFFFFFFFF;
  return data.Attributes;
}

quint32 TPhysicalShellFile::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const auto node = Node();
  if (!node) return WinCodeFromErrno(ENOENT);
  // The local file item needs an owner folder, so the path is split: the parent directory makes
  // the folder and the last name the file.
  const auto owner = std::make_shared<TWindowsFolder>(nullptr, FSPaths::Parent(node->Path));
  return std::make_shared<TWindowsFile>(owner, FSPaths::Name(node->Path))->SetFlags(flagsToSet, flagsToClear);
}

// Failures are told apart by the exception's code: ENOENT when the file is gone, ENOSYS when no
// launcher is available.
void TPhysicalShellFile::Execute() {
  const auto node = Node();
  if (!node) throw ELastWin32Error(ENOENT);
  const ILauncherPtr launcher = GetLauncher();
  if (!launcher) throw ELastWin32Error(ENOSYS);
  launcher->open(node->Path, FSPaths::Parent(node->Path));
}

std::vector<ICommonFSItemPtr> ShellUserFolderItems() {
  std::vector<ICommonFSItemPtr> result;
  const auto shell = std::dynamic_pointer_cast<TPhysicalShellFileSystem>(
      FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://")));
  if (!shell) return result;
  const TShellNamespacePtr ns = shell->Namespace();
  for (const TShellIDItem& item : ns->Children(ShellIDListOf({}), SHCONTF::FOLDERS)) {
    if (item.Kind != TShellItemKind::Virtual) continue;
    if (item.Payload != ShellIDKeys::kHome && !item.Payload.startsWith(ShellIDKeys::kXdgPrefix)) continue;
    // Bound without the shell preference, so a user folder whose directory exists comes back as a
    // local folder item.
    if (ICommonFSItemPtr folder = shell->GetItemByAbsoluteID(ShellIDListOf({item}), false)) result.push_back(folder);
  }
  return result;
}

ICommonFSItemPtr ShellSpecialFolderItem(int csidl) {
  const auto shell = std::dynamic_pointer_cast<TPhysicalShellFileSystem>(
      FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://")));
  if (!shell) return nullptr;
  // An unknown number gives a nil ID, which GetItemByAbsoluteID answers with nil, so no check is
  // needed here.
  return shell->GetItemByAbsoluteID(shell->Namespace()->SpecialFolder(csidl), false);
}
