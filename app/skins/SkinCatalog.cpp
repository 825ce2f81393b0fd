/*
 * Builds the list of skins from a fixed table and from the folders below a skin folder, and finds
 * a skin's style sheet text by its name. SFSkinStyleSheet goes through SFSkinItems, so each lookup
 * scans the folders again and no list is kept between calls. The manager's setters change the
 * settings object before they run the callback, which can therefore read the new value.
 */
#include "app/skins/SkinCatalog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
struct TBuiltIn {
  const char* Name;
  const char* Resource;
};
constexpr TBuiltIn kBuiltIns[] = {
    {TSFProgramSettings::kDefaultSkin, ":/skins/builtin/windows8.qss"},
    {"Night (internal)", ":/skins/builtin/night.qss"},
};

// The folder's style sheet: skin.qss when present, else its first .qss by name.
QString FolderStyleSheet(const QString& AFolder) {
  const QDir dir(AFolder);
  if (QFileInfo(dir.filePath(QStringLiteral("skin.qss"))).isFile()) return dir.filePath(QStringLiteral("skin.qss"));
  const QStringList sheets = dir.entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
  return sheets.isEmpty() ? QString() : dir.filePath(sheets.first());
}
}  // namespace

QStringList SFBuiltInSkinNames() {
  QStringList names;
  for (const TBuiltIn& b : kBuiltIns) names << QString::fromLatin1(b.Name);
  return names;
}

std::vector<TSFSkinItem> SFSkinItems(const QString& ASkinFolder) {
  std::vector<TSFSkinItem> items;
  QStringList seen;
  for (const TBuiltIn& b : kBuiltIns) {
    items.push_back({QString::fromLatin1(b.Name), QString::fromLatin1(b.Resource)});
    seen << items.back().Name;
  }
  if (ASkinFolder.isEmpty()) return items;
  QStringList folders;
  QDirIterator it(ASkinFolder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) folders << it.next();
  // QDirIterator promises no order, so sorting the full paths fixes which duplicate wins: of
  // A/Dark and B/Dark, each with a sheet, A/Dark is listed.
  folders.sort();
  for (const QString& folder : folders) {
    const QString sheet = FolderStyleSheet(folder);
    const QString name = QFileInfo(folder).fileName();
    // A folder without a sheet is passed over before its name is recorded, so a later folder of
    // that name still counts. Built-in names are in seen already and cannot be replaced.
    if (sheet.isEmpty() || seen.contains(name)) continue;
    seen << name;
    items.push_back({name, sheet});
  }
  return items;
}

QString SFSkinStyleSheet(const QString& AName, const QString& ASkinFolder) {
  for (const TSFSkinItem& item : SFSkinItems(ASkinFolder)) {
    if (item.Name != AName) continue;
    QFile file(item.StyleSheetFile);
    // A file that cannot be opened gives the same empty string as an unknown name.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  return {};
}

QString SFSkinFolder() { return SFDataFolder() + QStringLiteral("/Skins"); }

void TSFSkinManager::SetSkinName(const QString& AName) {
  FSettings.SetSkinName(AName);
  if (FApply) FApply();
}

void TSFSkinManager::SetActive(bool AActive) {
  FSettings.SetSkinActive(AActive);
  if (FApply) FApply();
}
