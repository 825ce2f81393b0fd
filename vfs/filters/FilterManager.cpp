#include "vfs/filters/FilterManager.h"

#include "foundation/core/AppInstance.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/shellns/nodes/ShellNamespace.h"

#include "vfs/local/LocalIdentity.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

bool Contains(const std::vector<TLocalFolderId>& chain, const TLocalFolderId& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

}  // namespace

// Where a configured folder is on the disk. Found off the caller's thread, so a folder
// on a mount that does not answer holds up only those who need it: paths spelt inside
// it, and folders on the device of the mount its text lies on.
struct TInProcessVirtualFileSystemFilterManager::TFolderIdentity {
  QString Path;
  std::optional<dev_t> MountDevice;
  std::mutex Lock;
  std::condition_variable Done;
  bool Resolving = false;
  std::chrono::steady_clock::time_point LastTry{};
  std::vector<TLocalFolderId> Chain;  // the folder, then those above it; empty when not found

  void Store(std::vector<TLocalFolderId> chain) {
    std::lock_guard lock(Lock);
    Chain = std::move(chain);
    Resolving = false;
    Done.notify_all();
  }

  // Looks again in the background, at most once a second for a folder not found.
  static void StartResolve(const std::shared_ptr<TFolderIdentity>& self) {
    {
      std::lock_guard lock(self->Lock);
      const auto now = std::chrono::steady_clock::now();
      if (self->Resolving || now - self->LastTry < std::chrono::seconds(1)) return;
      self->Resolving = true;
      self->LastTry = now;
    }
    try {
      std::thread([self] { self->Store(LocalIdentity::FolderChain(self->Path)); }).detach();
    } catch (const std::system_error&) {
      self->Store({});
    }
  }

  // Looks now (waiting for a look in progress), as a copy into the folder may.
  std::vector<TLocalFolderId> ResolveNow() {
    {
      std::unique_lock lock(Lock);
      Done.wait(lock, [this] { return !Resolving; });
      Resolving = true;
      LastTry = std::chrono::steady_clock::now();
    }
    std::vector<TLocalFolderId> chain = LocalIdentity::FolderChain(Path);
    Store(chain);
    return chain;
  }

  // What is known; waits for a look in progress only when asked to.
  std::vector<TLocalFolderId> Known(bool wait) {
    std::unique_lock lock(Lock);
    if (wait) Done.wait(lock, [this] { return !Resolving; });
    return Chain;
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
      item.Identity->MountDevice = LocalIdentity::MountDeviceOfText(item.Identity->Path);
      TFolderIdentity::StartResolve(item.Identity);
    }
    loaded->Entries.push_back(std::move(item));
  }
  std::lock_guard lock(FLoadedLock);
  FLoaded = std::move(loaded);
}

namespace {

using TLoadedEntry = TInProcessVirtualFileSystemFilterManager::TLoadedEntry;

// Whether a local folder (its chain, folder first) is the configured folder or lies in
// it; with atOrBelow, also whether the configured folder lies in the folder. The disk
// decides: a link inside the configured folder that leads out of it is out, a link
// or bind mount elsewhere that leads in is in. Only a configured folder whose identity
// is not known is matched by its text.
bool MatchesLocal(const TLoadedEntry& entry, const std::vector<TLocalFolderId>& folder, bool spelledInside,
                  bool atOrBelow) {
  auto& identity = *entry.Identity;
  const bool related = spelledInside || (identity.MountDevice && HasDevice(folder, *identity.MountDevice));
  const auto matches = [&](const std::vector<TLocalFolderId>& configured) {
    return Contains(folder, configured.front()) || (atOrBelow && Contains(configured, folder.front()));
  };
  std::vector<TLocalFolderId> configured = identity.Known(related);
  if (!configured.empty()) {
    if (matches(configured)) return true;
    if (!spelledInside) return false;
    // Spelt inside but elsewhere on the disk: the folder may have been made anew.
    configured = identity.ResolveNow();
  } else if (related) {
    // Not found before; it may be there now.
    configured = identity.ResolveNow();
  } else {
    TInProcessVirtualFileSystemFilterManager::TFolderIdentity::StartResolve(entry.Identity);
    return false;
  }
  if (configured.empty()) return spelledInside;
  return matches(configured);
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

const TLoadedEntry* TInProcessVirtualFileSystemFilterManager::EntryFor(const TLoaded& loaded,
                                                                       const QString& path) {
  // Both sides end with '/', so "/data/Secret" never claims "/data/Secrets/x". A local
  // stream is matched by the folder its open reached.
  const QString streamPath = FSPaths::AddSlash(path);
  const QString local = LocalPathOf(path);
  std::optional<std::vector<TLocalFolderId>> chain;
  for (const TLoadedEntry& entry : loaded.Entries) {
    const bool spelled = streamPath.startsWith(entry.Prefix, Qt::CaseSensitive);
    if (entry.Identity && !local.isEmpty()) {
      if (!chain)
        chain = LocalIdentity::NearestFolderChain(FSPaths::Parent(FSPaths::ExcludeSlash(local)), true);
      if (!chain->empty()) {
        if (MatchesLocal(entry, *chain, spelled, false)) return &entry;
        continue;
      }
    }
    if (spelled) return &entry;
  }
  return nullptr;
}

bool TInProcessVirtualFileSystemFilterManager::HasStreamFilterChain(const QString& path) {
  const std::shared_ptr<const TLoaded> loaded = Loaded();
  if (!loaded || loaded->Entries.empty()) return false;
  const TLoadedEntry* entry = EntryFor(*loaded, path);
  return entry &&
         !loaded->Config->GetAsStringDef(entry->Section + QStringLiteral("/Types"), QString()).isEmpty();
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
