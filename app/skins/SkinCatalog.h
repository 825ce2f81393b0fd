#pragma once
// The looks the program offers: item 0 keeps the desktop's own style (no style sheet),
// then the built-in skins, then every folder below the skin folder that holds a .qss
// file, listed by its own folder name. No widgets.

#include "app/settings/ProgramSettings.h"

#include <QString>
#include <QStringList>

#include <functional>

struct TSFSkinItem {
  QString Name;
  QString StyleSheetFile;  // a resource path for the built-ins
};

// The built-in skins' names, in their order.
QStringList SFBuiltInSkinNames();
// The built-ins and then the folders of ASkinFolder (any depth, links not followed; the
// folder itself is not listed; the first folder of a name wins).
std::vector<TSFSkinItem> SFSkinItems(const QString& ASkinFolder);
// The style sheet of a named skin, or empty when there is none of that name.
QString SFSkinStyleSheet(const QString& AName, const QString& ASkinFolder);
// <data folder>/Skins
QString SFSkinFolder();

// The program's look: the skin's name and whether skinning is on, kept in the settings
// and applied by the callback.
class TSFSkinManager {
 public:
  TSFSkinManager(TSFProgramSettings& ASettings, std::function<void()> AApply)
      : FSettings(ASettings), FApply(std::move(AApply)) {}
  QString SkinName() const { return FSettings.SkinName(); }
  bool Active() const { return FSettings.SkinActive(); }
  void SetSkinName(const QString& AName);
  void SetActive(bool AActive);
  void Save() { FSettings.SaveSettings(); }

 private:
  TSFProgramSettings& FSettings;
  std::function<void()> FApply;
};
