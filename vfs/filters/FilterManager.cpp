#include "vfs/filters/FilterManager.h"

#include "foundation/AppInstance.h"
#include "foundation/LiteTools.h"
#include "foundation/rtl/StringList.h"
#include "vfs/core/FSPaths.h"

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

// The path entries in their order: each one's prefix (ending in '/') and section.
// An entry without a prefix claims nothing rather than every path, and is left out.
std::vector<std::pair<QString, QString>> PathEntries(const ICommonOptionsPtr& config) {
  std::vector<std::pair<QString, QString>> result;
  if (!config) return result;
  const std::unique_ptr<TStringList> entries = config->GetAsStrings(QStringLiteral("Filters/List"));
  if (!entries) return result;
  for (int i = 0; i < entries->Count(); ++i) {
    QString entryName = entries->Names(i);
    if (entryName.isEmpty()) entryName = entries->Get(i).trimmed();
    if (entryName.isEmpty()) continue;
    const QString section = QStringLiteral("Filters/Paths/") + entryName;
    const QString prefix = FSPaths::AddSlash(config->GetAsStringDef(section + QStringLiteral("/Path"), QString()));
    if (!prefix.isEmpty()) result.emplace_back(prefix, section);
  }
  return result;
}

}  // namespace

bool TInProcessVirtualFileSystemFilterManager::HasStreamFilterChainAtOrBelow(const QString& folder) {
  const QString folderPath = FSPaths::AddSlash(folder);
  for (const auto& [prefix, section] : PathEntries(FConfig))
    if (folderPath.startsWith(prefix, Qt::CaseSensitive) || prefix.startsWith(folderPath, Qt::CaseSensitive))
      return true;
  return false;
}

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                            const QString& path) {
  IStreamPtr result = stream;
  const ICommonOptionsPtr config = FConfig;
  if (!config) return result;
  // Both sides end with '/', so "/data/Secret" never claims "/data/Secrets/x".
  const QString streamPath = FSPaths::AddSlash(path);
  QString types;
  for (const auto& [prefix, section] : PathEntries(config)) {
    if (!streamPath.startsWith(prefix, Qt::CaseSensitive)) continue;
    types = config->GetAsStringDef(section + QStringLiteral("/Types"), QString());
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
