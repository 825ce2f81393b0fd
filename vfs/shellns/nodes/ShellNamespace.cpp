/*
 * Maps item ID lists to places on this machine and lists what lies below them. Resolve walks a
 * list into a node with a kind and a path, and listing, naming, attributes and renaming start from
 * that node; Parse and SpecialFolder go the other way, from a text or a number to a list. The
 * mount table and user folders are read on first use and kept until Reload, the trash contents for
 * under two seconds. FLock guards these caches and must be recursive, because Resolve holds it
 * while TrashSnapshot and Trashes take it again.
 */
#include "vfs/shellns/nodes/ShellNamespace.h"

#include "foundation/language/LangTools.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/shellns/nodes/ShellFileText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {
// Describes a link itself, not its target, so a dangling link still counts as there.
bool LStatPath(const QString& path, struct stat& st) {
  return ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
}

// Follows links, unlike LStatPath: a link to a folder answers true, a dangling one false.
bool IsDirectoryPath(const QString& path) {
  struct stat st;
  return ::stat(PathCodec::Encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The root already ends in its separator: "/" and "etc" give "/etc", not "//etc".
QString JoinName(const QString& folder, const QString& name) {
  return folder == QLatin1String("/") ? u'/' + name : folder + u'/' + name;
}

QString BaseName(const QString& path) {
  return path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(u'/') + 1);
}


// Guards the shared pointer alone; the namespace it points to has its own lock.
std::mutex gInstanceLock;
TShellNamespacePtr gInstance;
}  // namespace

// "file://" URLs of this machine: the host is empty or "localhost", and the rest is
// percent-decoded to bytes. Nothing for other hosts and broken escapes.
std::optional<QString> FileUrlPath(const QString& url) {
  if (!url.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) return std::nullopt;
  QString rest = url.mid(7);
  const qsizetype slash = rest.indexOf(u'/');
  if (slash < 0) return std::nullopt;
  const QString host = rest.left(slash);
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
  const std::optional<QByteArray> bytes = ShellFileText::StrictPercentDecode(PathCodec::Encode(rest.mid(slash)));
  if (!bytes) return std::nullopt;
  // "%00" decodes to a NUL, which would end the path early in the C calls it is later passed to.
  if (bytes->contains('\0')) return std::nullopt;
  return PathCodec::Decode(*bytes);
}

TShellEnvironment TShellEnvironment::FromProcess() {
  TShellEnvironment env;
  env.Home = HomeFolder();
  env.ConfigHome = XdgConfigHome();
  env.DataHome = XdgDataHome();
  env.RuntimeDir = XdgRuntimeDir();
  env.Uid = ::getuid();
  env.FavoritesFolder = env.DataHome + QLatin1String("/Orvane/Steadfile/Favorites");
  return env;
}

TShellNamespace::TShellNamespace(const TShellEnvironment& environment) : FEnv(environment) {
  // Paths are built by joining names to Home, so it has to be absolute; anything else is replaced
  // by the process's home folder.
  if (FEnv.Home.isEmpty() || !FEnv.Home.startsWith(u'/')) FEnv.Home = HomeFolder();
  // User 1000 gets "/run/user/1000"; the network listing looks for "gvfs" below it.
  if (FEnv.RuntimeDir.isEmpty()) FEnv.RuntimeDir = QStringLiteral("/run/user/%1").arg(FEnv.Uid);
}

// Takes a virtual key, or "/" for the root mount. Any other text comes back as it is,
// untranslated.
QString TShellNamespace::Caption(const QByteArray& key) {
  auto tr = [](const char* id, const char* text) {
    return LocaleData()->TranslateString(QString::fromLatin1(id), QString::fromLatin1(text));
  };
  if (key == ShellIDKeys::kHome) return tr("ShellNamespace_Home", "Home");
  if (key == ShellIDKeys::kComputer) return tr("ShellNamespace_Computer", "Computer");
  if (key == ShellIDKeys::kNetwork) return tr("ShellNamespace_Network", "Network");
  if (key == ShellIDKeys::kTrash) return tr("ShellNamespace_Trash", "Trash");
  if (key == "/") return tr("ShellNamespace_FileSystem", "File System");
  return QString::fromUtf8(key);
}

// Drops both caches and reads the tables again at once, while the trash waits for its next query.
// A snapshot a caller still holds stays valid, since it is shared and never changed after it is
// built.
void TShellNamespace::Reload() {
  std::lock_guard guard(FLock);
  FLoaded = false;
  FTrash.reset();
  LoadTablesLocked();
}

// The caller holds FLock. After the first call this returns at once until Reload clears the flag.
void TShellNamespace::LoadTablesLocked() {
  if (FLoaded) return;
  // Set before reading, so a missing mount table is not tried again on each query.
  FLoaded = true;
  // Cleared first, so that a failed reload leaves no mounts from the earlier read.
  FMounts.clear();
  try {
    FMounts = TVolumeInfo(FEnv.MountTable.isEmpty() ? MountTablePath() : FEnv.MountTable,
                          FEnv.SysfsRoot.isEmpty() ? SysfsRoot() : FEnv.SysfsRoot)
                  .Mounts();
  } catch (const Exception&) {
    // No mount table: "/" stands alone.
  }
  FXdg = XdgUserFolders::Load(FEnv.ConfigHome, FEnv.Home);
}

// The caller holds FLock; the copy returned stays usable after the lock is released.
std::vector<TMountEntry> TShellNamespace::MountsLocked() {
  LoadTablesLocked();
  return FMounts;
}

bool TShellNamespace::IsNetworkMount(const TMountEntry& m) const {
  return IsNetworkFileSystem(m.FsType, m.Source);
}

// Fills two parallel lists: the folder at index t of topDirs is the one relative paths of trash t
// start from. The home trash is at index 0 whether or not it exists on disk; those of other drives
// are added only when found.
void TShellNamespace::Trashes(QList<TTrashFolder>& trashes, QList<QString>& topDirs) {
  std::lock_guard guard(FLock);
  trashes = {TTrashFolder{FEnv.DataHome + QLatin1String("/Trash")}};
  // Relative paths of the home trash start at the folder that holds it.
  topDirs = {FEnv.DataHome};
  const TVolumeInfo classifier(FEnv.MountTable.isEmpty() ? MountTablePath() : FEnv.MountTable,
                               FEnv.SysfsRoot.isEmpty() ? SysfsRoot() : FEnv.SysfsRoot);
  for (const TDriveEntry& drive : TVolumeInfo::DrivesOf(MountsLocked(), classifier)) {
    if (drive.Type == dtRemote || IsNetworkMount(drive.Mount)) continue;  // never touch network mounts
    const QString top = drive.Mount.MountPoint;
    // Empty for the root, so that the names below give "/.Trash" rather than "//.Trash".
    const QString base = top == QLatin1String("/") ? QString() : top;
    struct stat st;
    // $top/.Trash counts only as a sticky folder that is no link.
    if (LStatPath(base + QLatin1String("/.Trash"), st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
      const QString root = base + QStringLiteral("/.Trash/%1").arg(FEnv.Uid);
      if (LStatPath(root, st) && S_ISDIR(st.st_mode)) {
        trashes.append({root});
        topDirs.append(top);
      }
    }
    // The user's own folder beside the shared one, such as "/media/usb/.Trash-1000". It must be a
    // real folder, not a link, and belong to this user. A drive that has both forms adds two
    // trashes with the same top folder.
    const QString root = base + QStringLiteral("/.Trash-%1").arg(FEnv.Uid);
    if (LStatPath(root, st) && S_ISDIR(st.st_mode) && st.st_uid == FEnv.Uid) {
      trashes.append({root});
      topDirs.append(top);
    }
  }
}

// A cheap fingerprint of a trash: inode and modification time of its two folders, which change as
// entries are added or removed directly in them. A folder that cannot be read gives "-;", so a
// trash with neither gives "-;-;" and its later creation is noticed. Changes deeper inside a
// trashed folder do not show.
QByteArray TShellNamespace::TrashStamp(const TTrashFolder& trash) const {
  QByteArray stamp;
  for (const char* part : {"/info", "/files"}) {
    struct stat st {};
    if (!LStatPath(trash.Root + QLatin1String(part), st)) {
      stamp += "-;";
      continue;
    }
    stamp += QByteArray::number(static_cast<qint64>(st.st_ino)) + ',' +
             QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + ',' +
             QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec)) + ';';
  }
  return stamp;
}

// Answers from the cache only while it is young and the stamps of its trashes still match; fresh
// skips the cache. The snapshot is shared and constant, so a caller may go on reading it after
// another query has replaced it.
std::shared_ptr<const TShellNamespace::TTrashSnapshot> TShellNamespace::TrashSnapshot(bool fresh) {
  std::lock_guard guard(FLock);
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const qint64 nowMs = static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // The age counts from when the snapshot was taken and a hit does not extend it: at 1999 ms it
  // can still serve, at 2000 it is rebuilt. The limit matters because the stamps cover known
  // trashes only, so one on a newly found drive shows up at the next rebuild.
  if (!fresh && FTrash && nowMs - FTrash->TakenMs < 2000) {
    bool same = true;
    for (qsizetype t = 0; t < FTrash->Trashes.size() && same; ++t)
      same = TrashStamp(FTrash->Trashes.at(t)) == FTrash->Stamps.at(t);
    if (same) return FTrash;
  }
  auto snapshot = std::make_shared<TTrashSnapshot>();
  snapshot->TakenMs = nowMs;
  Trashes(snapshot->Trashes, snapshot->Tops);
  for (qsizetype t = 0; t < snapshot->Trashes.size(); ++t) {
    // The stamp first: a change while the trash is read makes the next query read again.
    snapshot->Stamps.append(TrashStamp(snapshot->Trashes.at(t)));
    for (const TTrashEntry& e :
         ShellTrash::Entries(snapshot->Trashes.at(t), static_cast<int>(t), snapshot->Tops.at(t))) {
      // The current size is the index the entry gets from the append below, so both lookups must
      // be filled before it.
      snapshot->ByFilePath.insert(e.FilePath, snapshot->Entries.size());
      snapshot->ByShortName.insert(e.ShortName(), snapshot->Entries.size());
      snapshot->Entries.append(e);
    }
  }
  FTrash = snapshot;
  return FTrash;
}

// Each item refines the node made by those before it: computer, mount "/", "etc", "hosts" goes
// from the virtual node to the folders "/" and "/etc" and ends at the file "/etc/hosts". A
// malformed list raises ECheckError; a well-formed one that names no place gives nothing. An empty
// list leaves the node as constructed, the desktop.
std::optional<TShellNode> TShellNamespace::Resolve(const TItemIDList& absoluteID) {
  const QList<TShellIDItem> items = ShellIDItemsOf(absoluteID);
  TShellNode node;
  std::lock_guard guard(FLock);
  for (qsizetype i = 0; i < items.size(); ++i) {
    const TShellIDItem& item = items.at(i);
    switch (item.Kind) {
      case TShellItemKind::Virtual: {
        // A virtual key can only head a list.
        if (i != 0) return std::nullopt;
        node.Kind = TShellNode::Virtual;
        node.Key = item.Payload;
        if (item.Payload == ShellIDKeys::kHome) {
          // The disk is not asked, so Home resolves even when its folder is missing and then lists
          // as empty. The XDG folders below work the same way.
          node.Path = FEnv.Home;
          node.Kind = TShellNode::Folder;
        } else if (item.Payload.startsWith(ShellIDKeys::kXdgPrefix)) {
          LoadTablesLocked();
          const QByteArray key = item.Payload.mid(4);
          // The key must be in the loaded table: a list built earlier stops resolving once a
          // reload no longer finds that user folder.
          const auto it = std::find_if(FXdg.begin(), FXdg.end(), [&](const TXdgUserFolder& f) { return f.Key == key; });
          if (it == FXdg.end()) return std::nullopt;
          node.Path = it->Path;
          node.Kind = TShellNode::Folder;
        }
        break;
      }
      case TShellItemKind::Mount: {
        // A mount comes second, directly below Computer or Network. Its path is checked neither
        // against the mount table nor on disk, so resolving a dead network mount does not block
        // here.
        if (i != 1 || node.Kind != TShellNode::Virtual ||
            (node.Key != ShellIDKeys::kComputer && node.Key != ShellIDKeys::kNetwork))
          return std::nullopt;
        node.IsNetwork = node.Key == ShellIDKeys::kNetwork;
        node.Kind = TShellNode::Folder;
        node.Path = PayloadText(item);
        node.IsMount = true;
        node.Key.clear();
        break;
      }
      case TShellItemKind::Name: {
        // A name needs a folder before it, so one that follows a file or a virtual container
        // resolves to nothing.
        if (node.Kind != TShellNode::Folder && node.Kind != TShellNode::TrashFolder) return std::nullopt;
        node.Path = JoinName(node.Path, PayloadText(item));
        // Only the mount point itself counts as a mount. Below a trashed folder the kind likewise
        // becomes a plain folder or file, though the node keeps the trash record of the entry
        // above it.
        node.IsMount = false;
        struct stat st;
        // The last item may be anything; the ones before it must be folders.
        if (!LStatPath(node.Path, st)) {
          // An entry the disk cannot describe (EIO, EACCES) is still there: a file as far
          // as anyone can tell, so that opening it reports why instead of it vanishing.
          if (i + 1 != items.size() || errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
            return std::nullopt;
          node.Kind = TShellNode::File;
          break;
        }
        bool folder = S_ISDIR(st.st_mode);
        // A link to a folder can be entered like one; a dangling link stays a file.
        if (S_ISLNK(st.st_mode)) folder = IsDirectoryPath(node.Path);
        node.Kind = folder ? TShellNode::Folder : TShellNode::File;
        break;
      }
      case TShellItemKind::TrashEntry: {
        if (i != 1 || node.Key != ShellIDKeys::kTrash) return std::nullopt;
        const QString path = PayloadText(item);
        std::shared_ptr<const TTrashSnapshot> trash = TrashSnapshot(false);
        // The path has to be an entry of a known trash, so a list cannot name an arbitrary file as
        // trash. -1 marks a miss, since 0 is a valid index.
        qsizetype at = trash->ByFilePath.value(path, -1);
        struct stat st;
        // A change finer than the folders' times can show: read the trash again.
        if (at < 0 || !LStatPath(path, st)) {
          trash = TrashSnapshot(true);
          at = trash->ByFilePath.value(path, -1);
        }
        if (at < 0) return std::nullopt;
        const TTrashEntry& found = trash->Entries.at(at);
        node.Trash = found;
        node.Path = found.FilePath;
        node.Key.clear();
        node.Kind = found.IsFolder ? TShellNode::TrashFolder : TShellNode::TrashFile;
        break;
      }
    }
  }
  return node;
}

// Collects the batches into one list. With listed, the folder flags run parallel to the result for
// a real folder; for a virtual container they stay empty, so their count must not be taken for
// granted.
QList<TShellIDItem> TShellNamespace::Children(const TItemIDList& absoluteID, quint32 shcontf, TListedFolder* listed) {
  QList<TShellIDItem> result;
  if (listed) *listed = {};
  ChildrenInBatches(absoluteID, shcontf, 0, [&](QList<TShellIDItem>& items, TListedFolder& batch) {
    if (result.isEmpty()) result.swap(items);
    else result.append(items);
    if (!listed) return;
    listed->Path = batch.Path;
    listed->IsFolder.insert(listed->IsFolder.end(), batch.IsFolder.begin(), batch.IsFolder.end());
  });
  return result;
}

// Calls take once per batch, at most twice, and not at all when nothing matches or the folder
// cannot be resolved or opened. The items passed are the callee's to empty, as Children does by
// swapping.
void TShellNamespace::ChildrenInBatches(const TItemIDList& absoluteID, quint32 shcontf, size_t firstBatch,
                                        const TChildBatch& take) {
  const std::optional<TShellNode> node = Resolve(absoluteID);
  if (!node || !node->IsContainer()) return;
  const bool folders = shcontf & (SHCONTF::FOLDERS | SHCONTF::STORAGE);
  const bool others = shcontf & SHCONTF::NONFOLDERS;
  if (node->Kind == TShellNode::Desktop || node->Kind == TShellNode::Virtual) {
    QList<TShellIDItem> result = VirtualChildren(*node, folders, others);
    TListedFolder none;
    if (!result.isEmpty()) take(result, none);
    return;
  }
  // A real folder: its entries in byte order of their names. The names are kept in
  // one block rather than one allocation each, and the namespace is not locked while
  // the disk is read.
  const QByteArray path = PathCodec::Encode(node->Path);
  DIR* dir = ::opendir(path.constData());
  if (!dir) return;
  struct TEntry {
    std::string_view Name;
    bool IsFolder;
  };
  std::vector<TEntry> entries;
  std::deque<std::string> blocks;  // chunks: the views stay where they point
  constexpr size_t kBlock = 1 << 16;
  const auto keep = [&](const char* name, size_t size) {
    // A block is never filled beyond its reserved capacity, because growing would move its bytes
    // and leave earlier views dangling. With 5 bytes free, a 10-byte name starts a new block; the
    // deque does not move the older ones.
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < size) {
      blocks.emplace_back();
      blocks.back().reserve(std::max(kBlock, size));
    }
    std::string& block = blocks.back();
    const size_t at = block.size();
    block.append(name, size);
    return std::string_view(block.data() + at, size);
  };
  while (dirent* e = ::readdir(dir)) {
    const size_t size = std::strlen(e->d_name);
    if ((size == 1 && e->d_name[0] == '.') || (size == 2 && e->d_name[0] == '.' && e->d_name[1] == '.')) continue;
    if (e->d_name[0] == '.' && !(shcontf & SHCONTF::INCLUDEHIDDEN)) continue;
    // Longer names cannot be in an item ID.
    if (size > 255) continue;
    // The type from readdir saves a stat per entry. Links, and file systems that report no type,
    // need the call, which follows links and so agrees with Resolve on what a folder is.
    bool isFolder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      isFolder = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder ? folders : others) entries.push_back({keep(e->d_name, size), isFolder});
  }
  ::closedir(dir);
  // Compares bytes as unsigned values: "Z" sorts before "a", and non-ASCII UTF-8 names come after
  // ASCII ones.
  const auto byName = [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; };
  // Copies the names out of the blocks, so the items outlive this call. The flags are pushed in
  // step with the items, and an empty range is not handed out.
  const auto hand = [&](auto from, auto to) {
    if (from == to) return;
    QList<TShellIDItem> items;
    TListedFolder listed;
    listed.Path = node->Path;
    items.reserve(to - from);
    listed.IsFolder.reserve(static_cast<size_t>(to - from));
    for (auto it = from; it != to; ++it) {
      items.append({TShellItemKind::Name, QByteArray(it->Name.data(), static_cast<qsizetype>(it->Name.size()))});
      listed.IsFolder.push_back(it->IsFolder);
    }
    take(items, listed);
  };
  // The first names in order are picked out of the rest (a linear pass) and handed
  // out before the rest is put in order.
  auto split = entries.begin();
  // With a first batch of 50 and 10000 entries, the 50 smallest names are moved to the front,
  // sorted and handed out, then the other 9950 follow. A size of 0, or one that covers all
  // entries, gives a single batch.
  if (firstBatch > 0 && firstBatch < entries.size()) {
    split = entries.begin() + static_cast<std::ptrdiff_t>(firstBatch);
    std::nth_element(entries.begin(), split, entries.end(), byName);
    std::sort(entries.begin(), split, byName);
    hand(entries.begin(), split);
  }
  std::sort(split, entries.end(), byName);
  hand(split, entries.end());
}

QList<TShellIDItem> TShellNamespace::VirtualChildren(const TShellNode& node, bool folders, bool others) {
  QList<TShellIDItem> result;
  std::lock_guard guard(FLock);
  if (node.Kind == TShellNode::Desktop) {
    // Everything on the desktop is a container, so a query for other items alone finds nothing.
    if (!folders) return result;
    result.append(VirtualItem(ShellIDKeys::kHome));
    LoadTablesLocked();
    for (const TXdgUserFolder& f : FXdg) result.append(VirtualItem(ShellIDKeys::kXdgPrefix + f.Key));
    result.append(VirtualItem(ShellIDKeys::kComputer));
    result.append(VirtualItem(ShellIDKeys::kNetwork));
    result.append(VirtualItem(ShellIDKeys::kTrash));
    return result;
  }
  if (node.Key == ShellIDKeys::kTrash) {
    // A listing reads the trash afresh, which also renews the cache that resolving the listed
    // entries then uses. FTrash holds the snapshot while the lock is kept, so the entries outlive
    // the returned pointer during the loop.
    for (const TTrashEntry& e : TrashSnapshot(true)->Entries)
      if (e.IsFolder ? folders : others) result.append(TrashEntryItem(e.FilePath));
    return result;
  }
  if (!folders) return result;
  const bool network = node.Key == ShellIDKeys::kNetwork;
  const TVolumeInfo classifier(FEnv.MountTable.isEmpty() ? MountTablePath() : FEnv.MountTable,
                               FEnv.SysfsRoot.isEmpty() ? SysfsRoot() : FEnv.SysfsRoot);
  QStringList seen;
  // Computer starts with "/" even when the mount table could not be read. Marking it as seen keeps
  // the table's own root entry from listing it twice.
  if (!network) {
    result.append(MountItem(QStringLiteral("/")));
    seen.append(QStringLiteral("/"));
  }
  for (const TDriveEntry& drive : TVolumeInfo::DrivesOf(MountsLocked(), classifier)) {
    // The same test serves both containers with opposite outcomes, so a drive appears under
    // Computer or Network but not under both. A mount point that occurs twice in the table is
    // listed once.
    const bool remote = drive.Type == dtRemote || IsNetworkMount(drive.Mount);
    if (remote != network || seen.contains(drive.Mount.MountPoint)) continue;
    seen.append(drive.Mount.MountPoint);
    result.append(MountItem(drive.Mount.MountPoint));
  }
  if (network) {
    // The desktop's own network mounts: listed by name, never stat'ed.
    const QString gvfs = FEnv.RuntimeDir + QLatin1String("/gvfs");
    if (DIR* dir = ::opendir(PathCodec::Encode(gvfs).constData())) {
      QStringList names;
      while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
          names.append(PathCodec::Decode(e->d_name, qstrlen(e->d_name)));
      ::closedir(dir);
      // readdir gives no useful order, so the names are sorted to keep the listing stable.
      std::sort(names.begin(), names.end());
      for (const QString& n : names) result.append(MountItem(gvfs + u'/' + n));
    }
  }
  return result;
}

// Empty when the list resolves to nothing. For computer, "/", "etc" the full parsing name is
// "/etc" and the other forms give "etc".
QString TShellNamespace::DisplayName(const TItemIDList& absoluteID, quint32 shgdn) {
  const std::optional<TShellNode> node = Resolve(absoluteID);
  if (!node) return QString();
  const bool parsing = shgdn & SHGDN::FORPARSING;
  const bool inFolder = shgdn & SHGDN::INFOLDER;
  const bool fullParsing = parsing && !inFolder;
  switch (node->Kind) {
    case TShellNode::Desktop:
      return fullParsing ? QStringLiteral("shell:desktop") : QStringLiteral("Desktop");
    case TShellNode::Virtual:
      return fullParsing ? QLatin1String("shell:") + QString::fromLatin1(node->Key) : Caption(node->Key);
    case TShellNode::TrashFile:
    case TShellNode::TrashFolder:
      // Parse takes this form back, looking the short name up in the trash.
      if (fullParsing) return QLatin1String("shell:trash/") + node->Trash->ShortName();
      return parsing ? node->Trash->ShortName() : node->Trash->Caption();
    default:
      break;
  }
  if (fullParsing) return node->Path;
  const QList<TShellIDItem> items = ShellIDItemsOf(absoluteID);
  // The desktop returned above, so at least one item is left.
  const TShellIDItem& last = items.last();
  if (last.Kind == TShellItemKind::Virtual && last.Payload == ShellIDKeys::kHome)
    return Caption(ShellIDKeys::kHome);
  // A mount keeps its whole path even inside its folder: "/media/a/disk" and "/mnt/disk" would
  // both be "disk" otherwise. Only the root has a caption, and only when no parsing name is asked
  // for.
  if (node->IsMount) return !parsing && node->Path == QLatin1String("/") ? Caption("/") : node->Path;
  return BaseName(node->Path);
}

// 0 means the item does not resolve or its entry can no longer be described. withSubFolders
// matters for ordinary folders alone, where it costs a read of the whole folder.
quint32 TShellNamespace::Attributes(const TItemIDList& absoluteID, bool withSubFolders) {
  const std::optional<TShellNode> node = Resolve(absoluteID);
  if (!node) return 0;
  if (node->Kind == TShellNode::Desktop || node->Kind == TShellNode::Virtual)
    return SFGAO::FOLDER | SFGAO::HASSUBFOLDER;
  quint32 bits = 0;
  const QString name = BaseName(node->Path);
  // Trash entries offer copying and deleting but neither moving nor renaming.
  if (node->Kind == TShellNode::TrashFile || node->Kind == TShellNode::TrashFolder) {
    bits = node->Kind == TShellNode::TrashFile ? SFGAO::STREAM | SFGAO::FILESYSTEM
                                               : SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::FILESYSTEM |
                                                     SFGAO::FILESYSANCESTOR | SFGAO::HASSUBFOLDER;
    return bits | SFGAO::CANCOPY | SFGAO::CANDELETE;
  }
  if (node->IsMount) {
    // Never stat'ed: a dead network mount would block.
    bits = SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::FILESYSTEM | SFGAO::FILESYSANCESTOR | SFGAO::HASSUBFOLDER;
    std::lock_guard guard(FLock);
    // The mount found may be one further up: once "/media/usb" is unmounted the lookup can answer
    // "/". Comparing the mount point keeps the item from taking over that mount's removable bit.
    if (const auto m = TVolumeInfo::FindMountIn(MountsLocked(), node->Path);
        m && m->MountPoint == node->Path &&
        TVolumeInfo(FEnv.MountTable.isEmpty() ? MountTablePath() : FEnv.MountTable,
                    FEnv.SysfsRoot.isEmpty() ? SysfsRoot() : FEnv.SysfsRoot)
            .IsRemovable(*m))
      bits |= SFGAO::REMOVABLE;
    return bits;
  }
  struct stat st;
  if (!LStatPath(node->Path, st)) return 0;
  if (S_ISLNK(st.st_mode)) bits |= SFGAO::LINK;
  if (node->Kind == TShellNode::Folder) {
    bits |= SFGAO::FOLDER | SFGAO::STORAGE | SFGAO::FILESYSTEM | SFGAO::FILESYSANCESTOR;
    if (withSubFolders && !Children(absoluteID, SHCONTF::FOLDERS | SHCONTF::INCLUDEHIDDEN).isEmpty())
      bits |= SFGAO::HASSUBFOLDER;
  } else {
    bits |= SFGAO::STREAM | SFGAO::FILESYSTEM;
  }
  // Reads the owner's write bit, not whether this process may write. A link's own mode bits say
  // nothing about its target, so links are left out.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) bits |= SFGAO::READONLY;
  if (name.startsWith(u'.')) bits |= SFGAO::GHOSTED;
  // "/etc/hosts" has its last slash at 4 and gives "/etc"; "/etc" has it at 0, and the minimum of
  // 1 keeps the "/".
  const QString parent = node->Path.left(std::max<qsizetype>(1, node->Path.lastIndexOf(u'/')));
  // Renaming or deleting an entry changes the folder that holds it, so write access is asked of
  // the parent, not of the item.
  if (::access(PathCodec::Encode(parent).constData(), W_OK) == 0) {
    bits |= SFGAO::CANCOPY | SFGAO::CANMOVE | SFGAO::CANLINK | SFGAO::CANRENAME | SFGAO::CANDELETE |
            SFGAO::HASPROPSHEET;
    if (node->Kind == TShellNode::Folder) bits |= SFGAO::DROPTARGET;
  }
  return bits;
}

TItemIDList TShellNamespace::Parse(const QString& name) {
  static const QString kShell = QStringLiteral("shell:");
  if (name.startsWith(kShell, Qt::CaseInsensitive)) {
    const QString rest = name.mid(kShell.size());
    const QString lower = rest.toLower();
    if (lower == QLatin1String("desktop")) return ShellIDListOf({});
    for (const char* key : {ShellIDKeys::kComputer, ShellIDKeys::kNetwork, ShellIDKeys::kTrash, ShellIDKeys::kHome})
      if (lower == QLatin1String(key)) return ShellIDListOf({VirtualItem(key)});
    if (lower.startsWith(QLatin1String("trash/"))) {
      std::shared_ptr<const TTrashSnapshot> trash = TrashSnapshot(false);
      // Taken from rest, not from lower, because names in the trash are case-sensitive; "trash/"
      // has 6 characters. A miss in the cache leads to one fresh read, which finds an entry
      // trashed a moment ago.
      qsizetype at = trash->ByShortName.value(rest.mid(6), -1);
      if (at < 0) at = (trash = TrashSnapshot(true))->ByShortName.value(rest.mid(6), -1);
      if (at >= 0)
        return ShellIDListOf({VirtualItem(ShellIDKeys::kTrash), TrashEntryItem(trash->Entries.at(at).FilePath)});
    }
    return TItemIDList();
  }
  QString path = name;
  if (name.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
    const std::optional<QString> decoded = FileUrlPath(name);
    if (!decoded) return TItemIDList();
    path = *decoded;
  }
  if (!path.startsWith(u'/')) return TItemIDList();
  // Comes before the mount lookup and the split, so that "." and ".." do not reach the list, where
  // they are invalid names.
  path = NormalizeAbsolutePath(path);
  struct stat st;
  // A name the disk cannot describe (EIO, EACCES) is still a name: its item reports why.
  if (!LStatPath(path, st) && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)) return TItemIDList();
  std::lock_guard guard(FLock);
  const std::optional<TMountEntry> mount = TVolumeInfo::FindMountIn(MountsLocked(), path);
  const QString mountPoint = mount ? mount->MountPoint : QStringLiteral("/");
  const bool network = mount && IsNetworkMount(*mount);
  QList<TShellIDItem> items{VirtualItem(network ? ShellIDKeys::kNetwork : ShellIDKeys::kComputer),
                            MountItem(mountPoint)};
  // Skips the mount point and its slash: "/media/usb/a/b" on "/media/usb" drops 11 characters and
  // leaves "a/b". The mount point itself leaves nothing, and the list ends at the mount item.
  const QString rest = path.mid(mountPoint == QLatin1String("/") ? 1 : mountPoint.size() + 1);
  for (const QString& part : rest.split(u'/', Qt::SkipEmptyParts)) {
    TShellIDItem item = NameItem(part);
    if (!IsValidShellItem(item)) return TItemIDList();
    items.append(item);
  }
  return ShellIDListOf(items);
}

// Nil for a number not handled here or a folder that does not exist. Entries that go through Parse
// need their path on disk; XDG ones need only their key in the table.
TItemIDList TShellNamespace::SpecialFolder(int csidl) {
  auto xdg = [this](const QByteArray& key) {
    std::lock_guard guard(FLock);
    LoadTablesLocked();
    for (const TXdgUserFolder& f : FXdg)
      if (f.Key == key) return ShellIDListOf({VirtualItem(ShellIDKeys::kXdgPrefix + key)});
    return TItemIDList();
  };
  switch (csidl) {
    case 0x00: return ShellIDListOf({});
    case 0x11: return ShellIDListOf({VirtualItem(ShellIDKeys::kComputer)});
    case 0x12:
    case 0x13: return ShellIDListOf({VirtualItem(ShellIDKeys::kNetwork)});
    case 0x0A: return ShellIDListOf({VirtualItem(ShellIDKeys::kTrash)});
    case 0x1A: return Parse(FEnv.ConfigHome);
    case 0x10: return xdg("DESKTOP");
    case 0x05: {
      TItemIDList documents = xdg("DOCUMENTS");
      // Without a documents folder the home folder stands in, so this number does not give nil.
      return documents.IsNil() ? ShellIDListOf({VirtualItem(ShellIDKeys::kHome)}) : documents;
    }
    case 0x15: return xdg("TEMPLATES");
    case 0x14: return Parse(FEnv.DataHome + QLatin1String("/fonts"));
    case 0x06: return Parse(FEnv.FavoritesFolder);
    default: return TItemIDList();
  }
}

// Renames only what ends in a name item, so Home, mounts and direct trash entries are refused with
// EINVAL. The result is the new last item; the caller puts it in place of the old one, as the
// items before it stay the same.
std::optional<TShellIDItem> TShellNamespace::SetName(const TItemIDList& absoluteID, const QString& newName) {
  const std::optional<TShellNode> node = Resolve(absoluteID);
  const QList<TShellIDItem> items = ShellIDItemsOf(absoluteID);
  if (!node || items.isEmpty() || items.last().Kind != TShellItemKind::Name ||
      (node->Kind != TShellNode::Folder && node->Kind != TShellNode::File)) {
    errno = EINVAL;
    return std::nullopt;
  }
  TShellIDItem item = NameItem(newName);
  if (!IsValidShellItem(item)) {
    errno = EINVAL;
    return std::nullopt;
  }
  // The new name stays in the same folder: "/tmp/a" renamed to "b" becomes "/tmp/b". The validity
  // check above has already refused a slash, so the name cannot lead elsewhere.
  const QString parent = node->Path.left(std::max<qsizetype>(1, node->Path.lastIndexOf(u'/')));
  if (!LocalFileOps::RenameNoReplace(node->Path, JoinName(parent, newName), node->Kind == TShellNode::Folder))
    return std::nullopt;
  return item;
}

// Built on first use under the lock, so threads that arrive together share one namespace and its
// caches.
TShellNamespacePtr ShellNamespace() {
  std::lock_guard guard(gInstanceLock);
  if (!gInstance) gInstance = std::make_shared<TShellNamespace>(TShellEnvironment::FromProcess());
  return gInstance;
}

// A null pointer makes the next ShellNamespace call build a new one from the process environment.
// Callers that hold the previous namespace keep using it.
void SetShellNamespace(const TShellNamespacePtr& shellNamespace) {
  std::lock_guard guard(gInstanceLock);
  gInstance = shellNamespace;
}

// One folder can have several lists, such as the Home item and the path below Computer that leads
// there, so resolved paths are compared before bytes. Virtual containers have no path and
// unresolved lists no node; both fall back to their bytes. Links are not followed, so a link and
// its target differ. A malformed list raises ECheckError.
bool PIDLsEqual(TShellNamespace& shellNamespace, const TItemIDList& a, const TItemIDList& b) {
  const std::optional<TShellNode> na = shellNamespace.Resolve(a);
  const std::optional<TShellNode> nb = shellNamespace.Resolve(b);
  if (na && nb && !na->Path.isEmpty() && !nb->Path.isEmpty()) return na->Path == nb->Path;
  return a.Bytes() == b.Bytes();
}
