#include "vfs/filters/FilterManager.h"

#include "foundation/core/AppInstance.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/shellns/nodes/ShellNamespace.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

TInProcessVirtualFileSystemFilterManager::TInProcessVirtualFileSystemFilterManager(
    IConfigurationFileManager* configurationManager)
    : FConfigurationManager(configurationManager) {}

QString TInProcessVirtualFileSystemFilterManager::SettingsFileName() {
  return ApplicationInstance().GetFolder(QStringLiteral("QuillmereUserSettings")) +
         QStringLiteral("FileSystemFilters/FileSystemFilters.ini");
}

void TInProcessVirtualFileSystemFilterManager::Personalize() {
  FConfig = FConfigurationManager->LoadConfig(SettingsFileName());
}

void TInProcessVirtualFileSystemFilterManager::RegisterStreamFilter(const TFilterStreamClass& streamFilter) {
  FStreamFilters.push_back(streamFilter);
}

namespace {

struct TPathEntry {
  QString Prefix;   // ends in '/'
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
    const QString prefix = FSPaths::AddSlash(config->GetAsStringDef(section + QStringLiteral("/Path"), QString()));
    if (!prefix.isEmpty()) result.push_back({prefix, section});
  }
  return result;
}

// A local folder as the disk knows it, whatever its spelling.
struct TFolderId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TFolderId& other) const { return Device == other.Device && Inode == other.Inode; }
};

// The local path a name spells: itself when '/'-absolute, the decoded path of a
// "file://" URL; empty for other names.
QString LocalPathOf(const QString& name) {
  if (name.startsWith(u'/')) return name;
  if (const std::optional<QString> path = FileUrlPath(name)) return *path;
  return QString();
}

std::optional<TFolderId> FolderIdOf(const QString& path) {
  struct stat st;
  if (path.isEmpty() || ::stat(PathCodec::Encode(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return TFolderId{st.st_dev, st.st_ino};
}

// The folders that hold a local path: the path itself when it is a folder and each
// ancestor up to "/", links and bind mounts resolved by the disk.
std::vector<TFolderId> HoldersOf(const QString& localPath) {
  std::vector<TFolderId> result;
  QString path = FSPaths::ExcludeSlash(localPath);
  for (int guard = 0; guard < 4096 && !path.isEmpty(); ++guard) {
    if (const auto id = FolderIdOf(path)) result.push_back(*id);
    const QString parent = FSPaths::Parent(path);
    if (parent == path) break;
    path = parent;
  }
  return result;
}

bool Holds(const std::vector<TFolderId>& holders, const std::optional<TFolderId>& id) {
  return id && std::find(holders.begin(), holders.end(), *id) != holders.end();
}

}  // namespace

bool TInProcessVirtualFileSystemFilterManager::HasStreamFilterChainAtOrBelow(const QString& folder) {
  const QString folderPath = FSPaths::AddSlash(folder);
  const std::vector<TPathEntry> entries = PathEntries(FConfig);
  for (const TPathEntry& entry : entries)
    if (folderPath.startsWith(entry.Prefix, Qt::CaseSensitive) ||
        entry.Prefix.startsWith(folderPath, Qt::CaseSensitive))
      return true;
  // Another spelling of a configured folder, or of a folder that holds one.
  const QString local = LocalPathOf(folder);
  if (entries.empty() || local.isEmpty()) return false;
  const std::vector<TFolderId> holders = HoldersOf(local);
  const std::optional<TFolderId> self = FolderIdOf(local);
  for (const TPathEntry& entry : entries) {
    const QString prefix = LocalPathOf(entry.Prefix);
    if (prefix.isEmpty()) continue;
    if (Holds(holders, FolderIdOf(prefix))) return true;
    if (self && Holds(HoldersOf(prefix), self)) return true;
  }
  return false;
}

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                            const QString& path) {
  IStreamPtr result = stream;
  const ICommonOptionsPtr config = FConfig;
  if (!config) return result;
  // Both sides end with '/', so "/data/Secret" never claims "/data/Secrets/x". A
  // local path that spells a configured folder another way (a link, a bind mount, a
  // "file://" URL) is matched by the folders that hold it.
  const QString streamPath = FSPaths::AddSlash(path);
  const QString local = LocalPathOf(path);
  std::optional<std::vector<TFolderId>> holders;
  QString types;
  for (const TPathEntry& entry : PathEntries(config)) {
    bool matches = streamPath.startsWith(entry.Prefix, Qt::CaseSensitive);
    if (!matches && !local.isEmpty()) {
      const QString prefix = LocalPathOf(entry.Prefix);
      if (!prefix.isEmpty()) {
        if (!holders) holders = HoldersOf(local);
        matches = Holds(*holders, FolderIdOf(prefix));
      }
    }
    if (!matches) continue;
    types = config->GetAsStringDef(entry.Section + QStringLiteral("/Types"), QString());
    break;
  }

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
