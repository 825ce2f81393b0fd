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

IStreamPtr TInProcessVirtualFileSystemFilterManager::BuildStreamFilterChain(const IStreamPtr& stream,
                                                                            const QString& path) {
  IStreamPtr result = stream;
  const ICommonOptionsPtr config = FConfig;
  if (!config) return result;
  const std::unique_ptr<TStringList> entries = config->GetAsStrings(QStringLiteral("Filters/List"));
  if (!entries) return result;

  // Both sides end with '/', so "/data/Secret" never claims "/data/Secrets/x".
  const QString streamPath = FSPaths::AddSlash(path);
  QString types;
  for (int i = 0; i < entries->Count(); ++i) {
    QString entryName = entries->Names(i);
    if (entryName.isEmpty()) entryName = entries->Get(i).trimmed();
    if (entryName.isEmpty()) continue;
    const QString section = QStringLiteral("Filters/Paths/") + entryName;
    // An entry without a prefix claims nothing rather than every path.
    const QString prefix = FSPaths::AddSlash(config->GetAsStringDef(section + QStringLiteral("/Path"), QString()));
    if (prefix.isEmpty() || !streamPath.startsWith(prefix, Qt::CaseSensitive)) continue;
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
