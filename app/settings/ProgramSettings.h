#pragma once
// The program's own entries of the user settings (look and language) and the files
// it finds in its data folder (language files, skins). No widgets: package scripts use
// it without a display.

#include "foundation/options/CommonOptions.h"

#include <QString>
#include <QStringList>

// The folder that holds language files, Skins/, help/, icons/ and FirstSteps/:
// $STEADFILE_DATA_DIR, else the one SFDataFolderFor finds for the running program.
QString SFDataFolder();
// <prefix>/share/steadfile for a program installed in its folder under <prefix>/lib/
// (or in <prefix>/bin/, as in the build tree) when it exists, else the program's folder.
QString SFDataFolderFor(const QString& AProgramFolder);
// The running program file (resolved /proc/self/exe).
QString SFProgramFile();

class TSFProgramSettings {
 public:
  static constexpr const char* kDefaultSkin = "Windows 8 (internal)";

  explicit TSFProgramSettings(ICommonOptionsPtr AOptions);

  // The settings file does not exist yet: the first run shows the skinned look.
  static bool SettingsFileExists();

  // Reloads the file when it exists, then the skin entries.
  void LoadSettings();
  // Creates the file's folder, stores the skin entries and saves; raises on failure.
  void SaveSettings();
  void ReadSkinSettings();
  void StoreSkinSettings();

  QString SkinName() const { return FSkinName; }
  void SetSkinName(const QString& AName) { FSkinName = AName; }
  bool SkinActive() const { return FSkinActive; }
  void SetSkinActive(bool AActive) { FSkinActive = AActive; }

  // The chosen language file (full path, or a bare name looked for in the data folder).
  QString LanguageFileName() const;
  // Ignores a name whose file does not exist; an empty name selects the neutral language.
  void SetLanguageFileName(const QString& AValue);
  // The file to load: a bare name is taken from the data folder.
  QString ResolvedLanguageFile() const;
  // Chooses the interface language at installation: an empty name, no choice made
  // yet, or a chosen file that is gone take the given file (empty: neutral); then saves.
  void SelectLanguageFile(const QString& AFileName);

  const ICommonOptionsPtr& Options() const { return FOptions; }

 private:
  ICommonOptionsPtr FOptions;
  QString FSkinName = QLatin1String(kDefaultSkin);
  bool FSkinActive = false;
};

// Language files "Steadfile.Language.*.xml" of the folder itself, or, only when it has
// none, of all its sub-folders (links not followed). Full paths, sorted.
QStringList SFFindLanguageFiles(const QString& AFolder);

// ExecPath.ini in <common app data>/Orvane/Steadfile/: [Steadfile] ExecPath=<program>.
QString SFExecPathIniFile();
void SFRegisterApp(const QString& AProgramFile);
