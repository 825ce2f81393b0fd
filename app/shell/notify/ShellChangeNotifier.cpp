/*
 * Turns folder changes into a single callback on the event loop. The watch is started by the first
 * handler set. From then on, each setter that changes the filters, root or depth tears it down and
 * builds it again. A socket notifier on the watcher's descriptor leads to OnReadable, which
 * filters a batch of changes and calls the handler at most once for it. The sub-tree walk and
 * folders appearing later draw on one shared budget.
 */
#include "app/shell/notify/ShellChangeNotifier.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/shellns/desktop/FolderWatcher.h"

#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOVShellChangeNotifier::TOVShellChangeNotifier(QObject* owner) : QObject(owner) {}

TOVShellChangeNotifier::~TOVShellChangeNotifier() {
  StopWatching();
}

void TOVShellChangeNotifier::SetNotifyFilters(TNotifyFilters filters) {
  FFilters = filters;
  UpdateWatchOptions();
}

void TOVShellChangeNotifier::SetRoot(const QString& root) {
  // Local names are case-sensitive: only the very same path is no change.
  if (root == FRoot) return;
  FRoot = root;
  UpdateWatchOptions();
}

void TOVShellChangeNotifier::SetWatchSubTree(bool value) {
  FWatchSubTree = value;
  UpdateWatchOptions();
}

void TOVShellChangeNotifier::SetOnChange(std::function<void()> handler) {
  FOnChange = std::move(handler);
  if (!FWatcher && FOnChange) StartWatching();
}

// Rebuilds a running watch only, so options set before the first handler are just stored.
void TOVShellChangeNotifier::UpdateWatchOptions() {
  if (FWatcher || FNotifier) {
    StopWatching();
    StartWatching();
  }
}

void TOVShellChangeNotifier::StopWatching() {
  // The notifier goes first because it polls the descriptor that the watcher holds.
  delete FNotifier;
  FNotifier = nullptr;
  FWatcher.reset();
}

void TOVShellChangeNotifier::StartWatching() {
  if (!FOnChange || !FRoot.startsWith(u'/')) return;
  try {
    FWatcher = std::make_unique<TFolderWatcher>();
  } catch (const Exception&) {
    return;  // no watch left for the process: the folder is simply not followed
  }
  if (!FWatcher->Add(FRoot)) {
    FWatcher.reset();
    return;
  }
  if (FWatchSubTree) {
    // Starts afresh with each watch; what the walk leaves over is kept for folders created later.
    FSubTreeBudget = kMaxSubTreeFolders;
    AddTree(FRoot, FSubTreeBudget);
  }
  FNotifier = new QSocketNotifier(FWatcher->Handle(), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TOVShellChangeNotifier::OnReadable);
}

// The folders below `folder`, not through links, as far as the budget reaches.
void TOVShellChangeNotifier::AddTree(const QString& folder, int& budget) {
  const QByteArray path = PathCodec::Encode(folder);
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  if (!dir) {
    ::close(fd);
    return;
  }
  // Names are gathered first and the directory closed before descending, so depth does not pile up
  // open descriptors.
  QStringList subFolders;
  while (dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems leave the type out; the entry is then examined itself, so a link to a
    // folder does not count.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) subFolders.append(folder + (folder.endsWith(u'/') ? QString() : QStringLiteral("/")) + PathCodec::Decode(name));
  }
  ::closedir(dir);
  for (const QString& sub : subFolders) {
    if (budget <= 0) return;
    // Depth first, by reference: with 2 left and folders a, a/x and b, a and a/x use it up and b
    // is skipped.
    --budget;
    if (FWatcher->Add(sub)) AddTree(sub, budget);
  }
}

void TOVShellChangeNotifier::OnReadable() {
  if (!FWatcher) return;
  bool notify = false;
  const bool nameFilters = FFilters & (nfFileNameChange | nfDirNameChange);
  const bool contentFilters = FFilters & (nfAttributeChange | nfSizeChange | nfWriteChange | nfSecurityChange);
  std::vector<TFolderChange> changes = FWatcher->Read(0);
  for (const TFolderChange& change : changes) {
    switch (change.Kind) {
      case TFolderChange::Created:
      case TFolderChange::Deleted:
      case TFolderChange::RenamedFrom:
      case TFolderChange::RenamedTo:
        if (FFilters & (change.IsFolder ? nfDirNameChange : nfFileNameChange)) notify = true;
        // A new or moved-in folder is followed even when the filters give no notice for it.
        if (change.Kind != TFolderChange::Deleted && change.Kind != TFolderChange::RenamedFrom && change.IsFolder &&
            FWatchSubTree && FSubTreeBudget > 0) {
          const QString sub = change.Folder + u'/' + change.Name;
          --FSubTreeBudget;
          if (FWatcher->Add(sub)) AddTree(sub, FSubTreeBudget);
        }
        break;
      case TFolderChange::Changed:
        if (contentFilters) notify = true;
        break;
      case TFolderChange::FolderGone:
      case TFolderChange::Overflow:
        if (nameFilters || contentFilters) notify = true;
        break;
    }
  }
  // The handler may replace this notifier's watch; call it last.
  if (notify && FOnChange) {
    // A copy, so the running function survives a handler that calls SetOnChange.
    const std::function<void()> handler = FOnChange;
    handler();
  }
}
