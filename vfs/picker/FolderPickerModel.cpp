/*
 * Builds the data behind a folder tree: its top-level items, the folders below a node, and the
 * steps between an item, its path and its parents. Roots asks the installed hooks first and falls
 * back on the file system manager, while Folders lists one node and hands the list to FoldersOf
 * for sorting and filtering. The hooks are process-wide state, so IsRemoteFileSystem has to be set
 * before Roots is called if hosts are to appear. SameName and StartsWithName hold the comparison
 * rule the dot-folder filter relies on.
 */
#include "vfs/picker/FolderPickerModel.h"

#include "foundation/rtl/Exceptions.h"
#include "vfs/core/FileSystemManager.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/shellns/fs/ShellFileSystem.h"
#include "vfs/shellns/nodes/ShellNamespace.h"

#include <sys/stat.h>

TFolderPickerHooks& FolderPickerHooks() {
  // Created on the first call; callers get a reference, so an assignment changes the hooks for the
  // whole process.
  static TFolderPickerHooks hooks{ShellSpecialFolderItem, ShellUserFolderItems, {}};
  return hooks;
}

namespace FolderPicker {

namespace {
bool IsLocal(const QString& name) {
  return name.startsWith(u'/');
}

std::vector<std::pair<QString, ICommonFSItemPtr>> Children(const ICommonContainerFSItemPtr& container) {
  std::vector<std::pair<QString, ICommonFSItemPtr>> result;
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(QStringLiteral("*.*"), QString(), false, list, nullptr, false);
  for (int i = 0; i < list.GetCount(); ++i)
    if (auto item = std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i))) result.emplace_back(list.GetItem(i), item);
  return result;
}
}  // namespace

std::vector<ICommonFSItemPtr> Roots(int& remoteHostCount) {
  const IFileSystemManagerPtr manager = FileSystemManager();
  std::vector<ICommonFSItemPtr> roots;
  const TFolderPickerHooks& hooks = FolderPickerHooks();
  if (hooks.ShellRoot) {
    for (const int special : {kPickerComputer, kPickerNetwork})
      if (ICommonFSItemPtr item = hooks.ShellRoot(special)) roots.push_back(item);
  }
  // User folders go in front, but only when the shell gave a root; otherwise the list must stay
  // empty so that the fallback below runs.
  if (!roots.empty() && hooks.UserRoots) {
    std::vector<ICommonFSItemPtr> user = hooks.UserRoots();
    roots.insert(roots.begin(), user.begin(), user.end());
  }
  if (roots.empty()) {
    if (const ICommonFileSystemPtr local = manager->GetFileSystemByPrefix(QStringLiteral("file://"))) {
      // No shell namespace: the file system of "file://" gives its own top level.
      for (const auto& [name, item] : Children(local))
        if (Supports<ICommonContainerFSItem>(item)) roots.push_back(item);
    }
  }
  remoteHostCount = 0;
  if (hooks.IsRemoteFileSystem) {
    for (const auto& [name, item] : Children(manager)) {
      const auto fileSystem = Supports<ICommonFileSystem>(item);
      if (!fileSystem || !hooks.IsRemoteFileSystem(fileSystem)) continue;
      for (const auto& [hostName, host] : Children(fileSystem)) {
        // Hosts are appended last, so they are the final remoteHostCount entries of the result.
        roots.push_back(host);
        ++remoteHostCount;
      }
    }
  }
  return roots;
}

std::vector<std::pair<QString, ICommonFSItemPtr>> FoldersOf(TUTF8NamedInterfaceList& list, const QString& pathToShow) {
  list.Sort();
  std::vector<std::pair<QString, ICommonFSItemPtr>> result;
  for (int i = 0; i < list.GetCount(); ++i) {
    const auto child = std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i));
    if (!Supports<ICommonContainerFSItem>(child)) continue;
    if (list.GetItem(i).startsWith(u'.')) {
      const QString full = child->GetFullName();
      // A dot folder on the way to pathToShow stays: "/home/u/.config" is kept for
      // "/home/u/.config/app". The added slash keeps it from matching "/home/u/.config2".
      if (pathToShow.isEmpty() || !(SameName(pathToShow, full) || StartsWithName(pathToShow, full + u'/'))) continue;
    }
    result.emplace_back(list.GetItem(i), child);
  }
  return result;
}

std::vector<std::pair<QString, ICommonFSItemPtr>> Folders(const ICommonFSItemPtr& item, const QString& pathToShow) {
  const auto container = Supports<ICommonContainerFSItem>(item);
  if (!container) return {};
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(QStringLiteral("*.*"), QString(), false, list, nullptr, false);
  return FoldersOf(list, pathToShow);
}

QString RootCaption(const ICommonFSItemPtr& item) {
  const QString full = item->GetFullName();
  struct stat home, self;
  // Device and inode are compared instead of text, so a link to the home folder matches too. If
  // either stat fails, the item's own caption is used.
  if (IsLocal(full) && ::stat(PathCodec::Encode(HomeFolder()).constData(), &home) == 0 &&
      ::stat(PathCodec::Encode(full).constData(), &self) == 0 && home.st_dev == self.st_dev &&
      home.st_ino == self.st_ino)
    return TShellNamespace::Caption(ShellIDKeys::kHome);
  return item->GetShortCaption();
}

QString PathOf(const ICommonFSItemPtr& item, bool selectContainers) {
  if (!item) return QString();
  if (selectContainers) return Supports<ICommonContainerFSItem>(item) ? item->GetFullName() : QString();
  return Supports<ICommonFolderFSItem>(item) && Supports<ICommonFSElement>(item) ? item->GetFullName() : QString();
}

// Climbs through GetParent and inserts each item at the front, which gives top-down order.
// Starting on a file system gives an empty chain; running out of parents leaves fileSystem null.
std::vector<ICommonFSItemPtr> Ancestors(const ICommonFSItemPtr& item, ICommonFileSystemPtr& fileSystem) {
  std::vector<ICommonFSItemPtr> chain;
  fileSystem = nullptr;
  ICommonFSItemPtr current = item;
  while (current) {
    if (auto asFileSystem = Supports<ICommonFileSystem>(current)) {
      fileSystem = asFileSystem;
      break;
    }
    chain.insert(chain.begin(), current);
    const auto child = Supports<ICommonFSChild>(current);
    current = child ? child->GetParent() : nullptr;
  }
  return chain;
}

bool SameName(const QString& a, const QString& b) {
  return IsLocal(a) ? a == b : a.compare(b, Qt::CaseInsensitive) == 0;
}

bool StartsWithName(const QString& text, const QString& prefix) {
  return text.startsWith(prefix, IsLocal(text) ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

}  // namespace FolderPicker
