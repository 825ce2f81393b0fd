#pragma once
// Routines the shell views share: resolving a view's root by special-folder name or
// path, turning a path into a node, the ancestors of an ID, comparing IDs, asking
// whether a folder has any item and running one verb on an item. The views also
// let each other take over verbs before the desktop runs them (IShellCommandVerb).

#include "vfs/shellns/folder/ShellFolder.h"

#include <QList>
#include <QString>

// A view's root: a special-folder name such as "rfDesktop", or a path.
using TRoot = QString;

// Verbs of the views' context menus and keys.
namespace ShellVerb {
inline constexpr char kOpen[] = "open";
inline constexpr char kOpenWith[] = "openwith";
inline constexpr char kCut[] = "cut";
inline constexpr char kCopy[] = "copy";
inline constexpr char kPaste[] = "paste";
inline constexpr char kRename[] = "rename";
inline constexpr char kDelete[] = "delete";  // moves to the trash
inline constexpr char kProperties[] = "properties";
inline constexpr char kShowInFolder[] = "showinfolder";
}  // namespace ShellVerb

// A view that takes part in the verbs run on its items: it may handle a verb itself
// before the default runs, and hears how it ended. Verbs compare without case.
class IShellCommandVerb {
 public:
  virtual ~IShellCommandVerb() = default;
  virtual void ExecuteCommand(const TShellFolderPtr& folder, const QString& verb, bool& handled) = 0;
  virtual void CommandCompleted(const TShellFolderPtr& folder, const QString& verb, bool succeeded) = 0;
};

// A new cached node for a path; nil when it does not parse.
TShellFolderPtr CreateFolderFromPath(const QString& path);
// Copies of all ancestors of the ID, the desktop (empty list) first; the ID itself
// is not among them. The desktop's own ID gives none.
QList<TItemIDList> SplitPIDLToList(const TItemIDList& id);
// The desktop node, made on first use.
TShellFolderPtr DesktopRootFolder();
// True when the process's namespace names the same item by both.
bool PIDLsEqual(const TItemIDList& a, const TItemIDList& b);
// The special folder with that name (any case), or -1.
int RootFolderByName(const QString& name);
// The name of a special folder ("rfDesktop", ...).
QString RootFolderName(TRootFolder folder);
// True when listing the folder with the SHCONTF flags gives at least one item.
bool FolderHasAnyItem(const TShellFolderPtr& folder, quint32 shcontf);
// Runs one verb on the item with the desktop (RunShellVerb); nothing without a node.
void InvokeFolderVerb(const TShellFolderPtr& folder, const QString& verb);
// The node of a root name or path. On success the old node in `folder` is let go
// (folder becomes nil) and the new one returned. On failure `root` takes `oldRoot`
// back, `folder` is unchanged and EInvalidPath "Error setting path: "%s"" is raised
// with the refused text.
TShellFolderPtr ResolveRootFolder(TShellFolderPtr& folder, const TRoot& oldRoot, TRoot& root, bool cached);
