#include "vfs/filters/FilterManager.h"

#include "foundation/core/AppInstance.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/shellns/nodes/ShellNamespace.h"

#include "foundation/platform/VolumeInfo.h"
#include "vfs/local/FolderLookup.h"
#include "vfs/local/LocalIdentity.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

TInProcessVirtualFileSystemFilterManager::TInProcessVirtualFileSystemFilterManager(
    IConfigurationFileManager* configurationManager)
    : FConfigurationManager(configurationManager) {}

QString TInProcessVirtualFileSystemFilterManager::SettingsFileName() {
  return ApplicationInstance().GetFolder(QStringLiteral("QuillmereUserSettings")) +
         QStringLiteral("FileSystemFilters/FileSystemFilters.ini");
}

void TInProcessVirtualFileSystemFilterManager::Personalize() {
  Load(FConfigurationManager->LoadConfig(SettingsFileName()));
}

void TInProcessVirtualFileSystemFilterManager::RegisterStreamFilter(const TFilterStreamClass& streamFilter) {
  FStreamFilters.push_back(streamFilter);
}

namespace {

struct TPathEntry {
  QString Prefix;  // ends in '/'
  QString Section;
};

// The entry names of the list section in file order. A line "Docs=" names an entry
// as well as "Docs=1": the value is not read, and the store keeps no empty values.
QStringList ListedNames(const ICommonOptionsPtr& config) {
  const QString list = QStringLiteral("Filters/List");
  if (const auto ini = std::dynamic_pointer_cast<TINIOptions>(config)) return ini->LineNames(list);
  QStringList names;
  const std::unique_ptr<TStringList> entries = config->GetAsStrings(list);
  if (!entries) return names;
  for (int i = 0; i < entries->Count(); ++i) {
    const QString name = entries->Names(i);
    names.append(name.isEmpty() ? entries->Get(i).trimmed() : name);
  }
  return names;
}

// The path entries in their order. An entry without a prefix claims nothing rather
// than every path, and is left out.
std::vector<TPathEntry> PathEntries(const ICommonOptionsPtr& config) {
  std::vector<TPathEntry> result;
  if (!config) return result;
  for (const QString& entryName : ListedNames(config)) {
    if (entryName.isEmpty()) continue;
    const QString section = QStringLiteral("Filters/Paths/") + entryName;
    const QString prefix =
        FSPaths::AddSlash(config->GetAsStringDef(section + QStringLiteral("/Path"), QString()));
    if (!prefix.isEmpty()) result.push_back({prefix, section});
  }
  return result;
}

// A local path a name spells: itself when '/'-absolute, the decoded path of a
// "file://" URL; empty for other names.
QString LocalPathOf(const QString& name) {
  if (name.startsWith(u'/')) return name;
  if (const std::optional<QString> path = FileUrlPath(name)) return *path;
  return QString();
}

bool HasDevice(const std::vector<TLocalFolderId>& chain, dev_t device) {
  return std::any_of(chain.begin(), chain.end(),
                     [device](const TLocalFolderId& id) { return id.Device == device; });
}

// Whether every mount a link-free path crosses is one the chain's folders already lie
// on: asking that path then waits on no mount the caller is not waiting on anyway.
bool CrossesOnlyMountsOf(const QString& realPath, const std::vector<TLocalFolderId>& chain) {
  const auto mounts = LocalIdentity::CurrentMounts();
  if (mounts->empty()) return false;
  for (const TMountEntry& mount : *mounts) {
    const QString& point = mount.MountPoint;
    const bool crossed = point == QLatin1String("/") ||
                         (realPath.startsWith(point) &&
                          (realPath.size() == point.size() || realPath.at(point.size()) == u'/'));
    if (crossed && !HasDevice(chain, makedev(mount.Major, mount.Minor))) return false;
  }
  return true;
}

// What a link-free path names now, no link followed (a link made there since may
// lead anywhere, a stalled mount too); nothing when it names no folder.
std::optional<TLocalFolderId> FolderAtRealPath(const QString& realPath) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const QByteArray native = PathCodec::Encode(realPath);
  int fd;
  do {
    fd = int(::syscall(SYS_openat2, AT_FDCWD, native.constData(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  const std::optional<TLocalFolderId> id = LocalIdentity::IdOfFd(fd);
  ::close(fd);
  return id;
}

}  // namespace

// Where a configured folder is on the disk. Looked up off the caller's thread (in a
// child process, see FolderLookup), so a folder on a mount that does not answer holds
// up only paths on the mount the look-up waits on, and never the program's end. What
// was found is trusted only while it provably is the same folder: by its birth time,
// or where the disk keeps none, by its path still leading to it.
struct TInProcessVirtualFileSystemFilterManager::TFolderIdentity {
  QString Path;
  std::mutex Lock;
  std::condition_variable Changed;
  bool Resolving = false;
  std::uint64_t Started = 0;     // look-ups begun
  std::uint64_t Finished = 0;    // the last look-up whose answer is in
  std::optional<dev_t> Waiting;  // the device the running look-up is on
  std::chrono::steady_clock::time_point LastDone{};
  // Why a look-up is begun: asked (at most one a second while the folder is not
  // found), a path spelt inside the folder that leads out of it (at most one a second:
  // every file written through such a link asks), or the disk no longer showing the
  // folder found where it was found (at once, unless the last look-up was begun for
  // that too less than a second ago: a look-up that does not settle it must not cost
  // one per file).
  enum class TCause { Asked, LeadsOut, Replaced } LastCause = TCause::Asked;
  std::vector<TLocalFolderId> Chain;  // the folder, then those above it; empty when not found
  QString InFileSystem;               // the folder's path within its file system
  QString RealPath;                   // where it was found, spelt without links
  QString MissingAt;                  // not found: where it would be

  struct TKnown {
    std::vector<TLocalFolderId> Chain;
    QString InFileSystem;
    QString RealPath;
    QString MissingAt;
  };

  // Begins a look-up unless one runs; the number of the look-up whose answer will do.
  // Under Lock.
  static std::uint64_t Request(const std::shared_ptr<TFolderIdentity>& self) {
    if (self->Resolving) return self->Started;
    self->Resolving = true;
    self->Waiting = FolderLookup::RootDevice();
    const std::uint64_t number = ++self->Started;
    try {
      std::thread([self] { Run(self); }).detach();
    } catch (const std::system_error&) {
      self->Resolving = false;
      self->Chain = LocalIdentity::FolderChain(self->Path);
      self->Finished = number;
      self->LastDone = std::chrono::steady_clock::now();
    }
    return number;
  }

  static void Run(const std::shared_ptr<TFolderIdentity>& self) {
    const TFolderLookup found = FolderLookup::LookUp(self->Path, [&self](dev_t device) {
      std::lock_guard lock(self->Lock);
      self->Waiting = device;
      self->Changed.notify_all();
    });
    QString inFileSystem;
    if (found.Found)
      inFileSystem = LocalIdentity::PathInFileSystem(*LocalIdentity::CurrentMounts(),
                                                     found.Chain.front().MountId, found.RealPath);
    std::lock_guard lock(self->Lock);
    self->Chain = found.Chain;
    self->InFileSystem = inFileSystem;
    self->RealPath = found.Found ? found.RealPath : QString();
    self->MissingAt = found.MissingAt;
    self->Finished = self->Started;
    self->LastDone = std::chrono::steady_clock::now();
    self->Resolving = false;
    self->Waiting.reset();
    self->Changed.notify_all();
  }

  // What is known for a path on the given folders. With fresh, a look-up begun now (or
  // running) answers, as far as TCause allows. A path waits for a look-up only while
  // that look-up is on the path's own device: elsewhere the path is decided by what is
  // known.
  static TKnown Obtain(const std::shared_ptr<TFolderIdentity>& self,
                       const std::vector<TLocalFolderId>& folder, bool fresh, TCause cause = TCause::Asked) {
    std::unique_lock lock(self->Lock);
    const bool recent =
        self->Finished > 0 && std::chrono::steady_clock::now() - self->LastDone < std::chrono::seconds(1);
    if (fresh && recent && (cause == TCause::Asked ? self->Chain.empty() : self->LastCause == cause))
      fresh = false;
    if (fresh && !self->Resolving) self->LastCause = cause;
    const std::uint64_t wanted = fresh ? Request(self) : (self->Resolving ? self->Started : self->Finished);
    self->Changed.wait(lock, [&] {
      return self->Finished >= wanted || !self->Waiting || !HasDevice(folder, *self->Waiting);
    });
    return {self->Chain, self->InFileSystem, self->RealPath, self->MissingAt};
  }

  // Where the disk keeps no birth time: whether the configured path still leads to
  // the folder found.
  bool StillAt(const TLocalFolderId& id) const {
    struct stat st;
    return ::stat(PathCodec::Encode(Path).constData(), &st) == 0 && st.st_dev == id.Device &&
           st.st_ino == id.Inode;
  }
};

// One path entry of the loaded settings file.
struct TInProcessVirtualFileSystemFilterManager::TLoadedEntry {
  QString Prefix;  // ends in '/'
  QString Section;
  std::shared_ptr<TFolderIdentity> Identity;  // local entries only
};

struct TInProcessVirtualFileSystemFilterManager::TLoaded {
  ICommonOptionsPtr Config;
  std::vector<TLoadedEntry> Entries;
};

std::shared_ptr<const TInProcessVirtualFileSystemFilterManager::TLoaded>
TInProcessVirtualFileSystemFilterManager::Loaded() const {
  std::lock_guard lock(FLoadedLock);
  return FLoaded;
}

void TInProcessVirtualFileSystemFilterManager::Load(const ICommonOptionsPtr& config) {
  auto loaded = std::make_shared<TLoaded>();
  loaded->Config = config;
  for (const TPathEntry& entry : PathEntries(config)) {
    TLoadedEntry item{entry.Prefix, entry.Section, nullptr};
    const QString local = LocalPathOf(entry.Prefix);
    if (!local.isEmpty()) {
      item.Identity = std::make_shared<TFolderIdentity>();
      item.Identity->Path = FSPaths::ExcludeSlash(local);
      std::lock_guard lock(item.Identity->Lock);
      TFolderIdentity::Request(item.Identity);
    }
    loaded->Entries.push_back(std::move(item));
  }
  std::lock_guard lock(FLoadedLock);
  FLoaded = std::move(loaded);
}

namespace {

using TLoadedEntry = TInProcessVirtualFileSystemFilterManager::TLoadedEntry;
using TFolderIdentity = TInProcessVirtualFileSystemFilterManager::TFolderIdentity;

// The element of the chain that is the same object as the id, if any.
const TLocalFolderId* Find(const std::vector<TLocalFolderId>& chain, const TLocalFolderId& id) {
  const auto it = std::find(chain.begin(), chain.end(), id);
  return it == chain.end() ? nullptr : &*it;
}

enum class TMatch { No, Yes, Unproven };

// Whether a local folder (its chain, folder first) is the configured folder or lies in
// it, a bind mount of one of its subfolders included; with atOrBelow, also whether the
// configured folder lies in the folder. Unproven: the disk keeps no birth times, so
// the same numbers may belong to a folder made since.
TMatch Match(const TFolderIdentity::TKnown& known, const std::vector<TLocalFolderId>& folder,
             bool atOrBelow) {
  if (known.Chain.empty()) return TMatch::No;
  const TLocalFolderId& configured = known.Chain.front();
  const auto proven = [](const TLocalFolderId& a, const TLocalFolderId& b) {
    return a.HasBirth && b.HasBirth;
  };
  if (const TLocalFolderId* found = Find(folder, configured))
    return proven(*found, configured) ? TMatch::Yes : TMatch::Unproven;
  if (atOrBelow) {
    if (const TLocalFolderId* found = Find(known.Chain, folder.front()))
      return proven(*found, folder.front()) ? TMatch::Yes : TMatch::Unproven;
  }
  if (HasDevice(folder, configured.Device) &&
      LocalIdentity::BoundInside(*LocalIdentity::CurrentMounts(), folder, configured, known.InFileSystem))
    return TMatch::Yes;
  return TMatch::No;
}

// Whether the folder found may no longer be where the settings put it: deleted, or
// another folder made in its place, which a path reaching it through a link would
// not tell. Asked only of paths on its disk, and only where asking waits on no mount
// the path is not on.
bool MayBeReplaced(const TFolderIdentity::TKnown& known, const std::vector<TLocalFolderId>& folder) {
  const TLocalFolderId& configured = known.Chain.front();
  if (known.RealPath.isEmpty() || !HasDevice(folder, configured.Device) ||
      !CrossesOnlyMountsOf(known.RealPath, folder))
    return false;
  const std::optional<TLocalFolderId> now = FolderAtRealPath(known.RealPath);
  return !now || !(*now == configured);
}

// The same for a path spelt inside the folder: its open went through where the folder
// was found, so asking there waits on nothing new.
bool Replaced(const TFolderIdentity::TKnown& known) {
  if (known.RealPath.isEmpty()) return true;
  const std::optional<TLocalFolderId> now = FolderAtRealPath(known.RealPath);
  return !now || !(*now == known.Chain.front());
}

// Whether a configured folder not found is there now, where the look-up found it
// missing: a path reaching it through a link would not tell otherwise. Asked as above.
bool MadeSince(const TFolderIdentity::TKnown& known, const std::vector<TLocalFolderId>& folder) {
  const QString& place = known.MissingAt;
  if (place.isEmpty() || place.contains(QLatin1String("/../")) || place.endsWith(QLatin1String("/..")) ||
      !CrossesOnlyMountsOf(place, folder))
    return false;
  return FolderAtRealPath(place).has_value();
}

// The disk decides: a link inside the configured folder that leads out of it is out,
// a link or bind mount elsewhere that leads in is in. A configured folder not found
// is matched by its text.
bool MatchesLocal(const TLoadedEntry& entry, const std::vector<TLocalFolderId>& folder, bool spelledInside,
                  bool atOrBelow) {
  const std::shared_ptr<TFolderIdentity>& identity = entry.Identity;
  using TCause = TFolderIdentity::TCause;
  TFolderIdentity::TKnown known = TFolderIdentity::Obtain(identity, folder, false);
  TCause cause = TCause::Asked;
  if (!known.Chain.empty()) {
    switch (Match(known, folder, atOrBelow)) {
      case TMatch::Yes:
        return true;
      case TMatch::Unproven:
        if (identity->StillAt(known.Chain.front())) return true;
        cause = TCause::Replaced;
        break;
      case TMatch::No:
        // Elsewhere on the disk: through a link out of the folder, or the folder found
        // is gone and may have been made anew (spelt inside, or reached through a link).
        if (spelledInside)
          cause = Replaced(known) ? TCause::Replaced : TCause::LeadsOut;
        else if (MayBeReplaced(known, folder))
          cause = TCause::Replaced;
        else
          return false;
        break;
    }
  } else if (!spelledInside && MadeSince(known, folder)) {
    cause = TCause::Replaced;
  }
  // Not found before, gone, or spelt inside and found elsewhere: look again.
  known = TFolderIdentity::Obtain(identity, folder, true, cause);
  if (known.Chain.empty()) return spelledInside;
  return Match(known, folder, atOrBelow) != TMatch::No;
}

}  // namespace

bool TInProcessVirtualFileSystemFilterManager::HasStreamFilterChainAtOrBelow(const QString& folder) {
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  const QString folderPath = FSPaths::AddSlash(folder);
  const QString local = LocalPathOf(folder);
  std::optional<std::vector<TLocalFolderId>> chain;
  // A folder not made yet holds nothing; where it will lie still counts.
  bool exists = true;
  for (const TLoadedEntry& entry : loaded->Entries) {
    const bool spelled = folderPath.startsWith(entry.Prefix, Qt::CaseSensitive) ||
                         entry.Prefix.startsWith(folderPath, Qt::CaseSensitive);
    if (entry.Identity && !local.isEmpty()) {
      if (!chain) {
        chain = LocalIdentity::FolderChain(FSPaths::ExcludeSlash(local));
        if (chain->empty()) {
          exists = false;
          chain = LocalIdentity::NearestFolderChain(FSPaths::ExcludeSlash(local));
        }
      }
      if (!chain->empty()) {
        if (MatchesLocal(entry, *chain, spelled, exists)) return true;
        continue;
      }
    }
    if (spelled) return true;
  }
  return false;
}

namespace {

// The entry that applies to a stream spelt streamPath (ending in '/'): a local one is
// matched by its folder's chain, asked of chainOf once and only when an entry needs it.
template <class TChainOf>
const TLoadedEntry* EntryMatching(const std::vector<TLoadedEntry>& entries, const QString& streamPath, bool local,
                                  TChainOf chainOf) {
  std::optional<std::vector<TLocalFolderId>> chain;
  for (const TLoadedEntry& entry : entries) {
    const bool spelled = streamPath.startsWith(entry.Prefix, Qt::CaseSensitive);
    if (entry.Identity && local) {
      if (!chain) chain = chainOf();
      if (!chain->empty()) {
        if (MatchesLocal(entry, *chain, spelled, false)) return &entry;
        continue;
      }
    }
    if (spelled) return &entry;
  }
  return nullptr;
}

}  // namespace

const TLoadedEntry* TInProcessVirtualFileSystemFilterManager::EntryFor(const TLoaded& loaded,
                                                                       const QString& path) {
  // Both sides end with '/', so "/data/Secret" never claims "/data/Secrets/x". A local
  // stream is matched by the folder its open reached.
  const QString local = LocalPathOf(path);
  return EntryMatching(loaded.Entries, FSPaths::AddSlash(path), !local.isEmpty(), [&local] {
    return LocalIdentity::NearestFolderChain(FSPaths::Parent(FSPaths::ExcludeSlash(local)), true);
  });
}

bool TInProcessVirtualFileSystemFilterManager::Wraps(const TLoaded& loaded, const TLoadedEntry* entry) {
  return entry &&
         !loaded.Config->GetAsStringDef(entry->Section + QStringLiteral("/Types"), QString()).isEmpty();
}

bool TInProcessVirtualFileSystemFilterManager::HasStreamFilterChain(const QString& path) {
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  return Wraps(*loaded, EntryFor(*loaded, path));
}

std::optional<bool> TInProcessVirtualFileSystemFilterManager::HasStreamFilterChainForFilesIn(
    const QString& folder, TLocalFolderId* reached) {
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  // A file's own name takes part in its question only where a configured path ends at
  // that name; elsewhere "<folder>/<name>/" holds a prefix exactly when "<folder>/" does.
  const QString folderPath = FSPaths::AddSlash(folder);
  for (const TLoadedEntry& entry : loaded->Entries) {
    if (entry.Prefix.size() > folderPath.size() && entry.Prefix.startsWith(folderPath, Qt::CaseSensitive) &&
        entry.Prefix.indexOf(u'/', folderPath.size()) == entry.Prefix.size() - 1)
      return std::nullopt;
  }
  const QString local = LocalPathOf(folder);
  std::vector<TLocalFolderId> chain;
  if (!local.isEmpty()) {
    // A folder not made yet is answered by where it will lie, which its files, once it
    // is made, need not share.
    chain = LocalIdentity::FolderChain(FSPaths::ExcludeSlash(local), true);
    if (chain.empty()) return std::nullopt;
    if (reached) *reached = chain.front();
  }
  return Wraps(*loaded, EntryMatching(loaded->Entries, folderPath, !local.isEmpty(), [&chain] { return chain; }));
}

bool TInProcessVirtualFileSystemFilterManager::HasLinksOnFilteredDisk(const QString& path) {
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  const QString local = LocalPathOf(path);
  if (local.isEmpty()) return false;
  struct stat st;
  return ::lstat(PathCodec::Encode(local).constData(), &st) == 0 && StatusHasLinksOnFilteredDisk(st);
}

bool TInProcessVirtualFileSystemFilterManager::StatusHasLinksOnFilteredDisk(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  // The file's own folder is on the file's device: the same wait as any stream there.
  const std::vector<TLocalFolderId> self{TLocalFolderId{st.st_dev, st.st_ino}};
  for (const TLoadedEntry& entry : loaded->Entries) {
    if (!entry.Identity || !Wraps(*loaded, &entry)) continue;
    const TFolderIdentity::TKnown known = TFolderIdentity::Obtain(entry.Identity, self, false);
    // A folder not found is no folder of that disk now; one found on it may be.
    if (!known.Chain.empty() && known.Chain.front().Device == st.st_dev) return true;
  }
  return false;
}

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                            const QString& path) {
  IStreamPtr result = stream;
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || !loaded->Config) return result;
  const ICommonOptionsPtr& config = loaded->Config;
  QString types;
  if (const TLoadedEntry* entry = EntryFor(*loaded, path))
    types = config->GetAsStringDef(entry->Section + QStringLiteral("/Types"), QString());

  TStringList typeList;
  typeList.SetCommaText(types);
  for (int i = 0; i < typeList.Count(); ++i) {
    const QString typeName = typeList.Get(i);
    if (typeName.isEmpty()) continue;
    const QString sectionPath = QStringLiteral("Filters/Types/") + typeName;
    const QString className = config->GetAsString(sectionPath + QStringLiteral("/Type"));
    const TFilterStreamClass* found = nullptr;
    for (const TFilterStreamClass& registered : FStreamFilters) {
      if (registered.ClassName.compare(className, Qt::CaseInsensitive) == 0) {
        found = &registered;
        break;
      }
    }
    Check(found != nullptr, QStringLiteral("Filter name %s not found"), {typeName});
    result = found->Create(result, config, sectionPath);
  }
  return result;
}
