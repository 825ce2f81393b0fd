#pragma once
// What the folder picker shows and answers, apart from its widgets: the roots of
// the tree, the folders of a node, the path a selection stands for and the way down
// to an item. The prompts it needs go through IFolderPickerPrompts.

#include "vfs/core/FSInterfaces.h"

#include <functional>
#include <vector>

// Special folders the picker starts from: the computer's drives and the network.
inline constexpr int kPickerComputer = 0x11;
inline constexpr int kPickerNetwork = 0x12;

// Hooks of file systems the picker knows only by what they do. ShellRoot and UserRoots
// start out as the shell namespace's; when ShellRoot gives no root (another file
// system answers "file://") the children of the "file://" file system are the roots.
// Without a remote test no hosts are shown; the program installs one at start-up.
struct TFolderPickerHooks {
  // The shell namespace's item of a special folder, or nil.
  std::function<ICommonFSItemPtr(int specialFolder)> ShellRoot;
  // The user's own folders shown before the computer: Home and the user folders.
  std::function<std::vector<ICommonFSItemPtr>()> UserRoots;
  // True for remote file systems, whose children are their configured hosts.
  std::function<bool(const ICommonFileSystemPtr&)> IsRemoteFileSystem;
  // Called on a listing's own thread just before it reads a folder; nil in the program.
  // The tests hold a folder's answer here to fix the order of events.
  std::function<void(const QString& fullName)> BeforeListing;
};
TFolderPickerHooks& FolderPickerHooks();

class IFolderPickerPrompts {
 public:
  virtual ~IFolderPickerPrompts() = default;
  // A text from the user; false when cancelled.
  virtual bool InputQuery(const QString& title, const QString& prompt, QString& value) = 0;
  // Yes (true) or No.
  virtual bool Confirm(const QString& title, const QString& text) = 0;
  // A plain message: why an action was not done.
  virtual void Tell(const QString& title, const QString& text) = 0;
};

namespace FolderPicker {
// The roots in order: Home and the user folders, drives, network, then the hosts of
// each remote file system (counted in remoteHostCount).
std::vector<ICommonFSItemPtr> Roots(int& remoteHostCount);
// The containers among the listed items, sorted by name, without dot folders (hidden,
// as the desktop hides them) unless pathToShow is one of them or lies in one.
std::vector<std::pair<QString, ICommonFSItemPtr>> FoldersOf(TUTF8NamedInterfaceList& list,
                                                            const QString& pathToShow = QString());
// The same, listing the item on the calling thread; its listing errors pass.
std::vector<std::pair<QString, ICommonFSItemPtr>> Folders(const ICommonFSItemPtr& item,
                                                          const QString& pathToShow = QString());
// The text of a root node: the user's home folder (found by its identity, whatever its
// spelling) is "Home" as the desktop names it; other items by their caption.
QString RootCaption(const ICommonFSItemPtr& item);
// The full name a selected item stands for: any container when containers may be
// chosen, else only real folders; empty otherwise.
QString PathOf(const ICommonFSItemPtr& item, bool selectContainers);
// From the top-level item down to the item, without the file system; fileSystem
// gets the file system the walk stopped at.
std::vector<ICommonFSItemPtr> Ancestors(const ICommonFSItemPtr& item, ICommonFileSystemPtr& fileSystem);
// Local names compare exactly; other names (schemes, hosts) without case.
bool SameName(const QString& a, const QString& b);
bool StartsWithName(const QString& text, const QString& prefix);
}  // namespace FolderPicker
