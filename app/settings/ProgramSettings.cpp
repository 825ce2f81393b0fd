#include "app/settings/ProgramSettings.h"

#include "app/settings/LocalFiles.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/options/IniTools.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>


namespace {
const QString kSkinName = QStringLiteral("LookAndFeel/SkinName");
const QString kSkinActive = QStringLiteral("LookAndFeel/SkinActive");
const QString kLanguagePath = QStringLiteral("Language/FilePath");
const QString kLanguageSelected = QStringLiteral("Language/LanguageSelected");

// A hand-edited value that is no Boolean counts as missing.
bool StoredBool(const ICommonOptions& AOptions, const QString& APath, bool ADefault) {
  try {
    return SettingToBoolean(AOptions.GetValueDef(APath, ADefault));
  } catch (const Exception&) {
    return ADefault;
  }
}

}  // namespace

QString SFProgramFile() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return PathCodec::Decode(QByteArray(buffer, n));
}

QString SFDataFolderFor(const QString& AProgramFolder) {
#ifndef STEADFILE_DATA_FROM_PROGRAM
#define STEADFILE_DATA_FROM_PROGRAM "../share/steadfile"
#endif
  // Installed, the program's folder is under lib/; in the build tree it is bin/.
  for (const QLatin1String relative :
       {QLatin1String(STEADFILE_DATA_FROM_PROGRAM), QLatin1String("../share/steadfile")}) {
    const QString shared = QDir::cleanPath(AProgramFolder + QLatin1Char('/') + relative);
    if (SFIsFolderAt(shared)) return shared;
  }
  return AProgramFolder;
}

QString SFDataFolder() {
  const QByteArray fromEnv = qgetenv("STEADFILE_DATA_DIR");
  if (!fromEnv.isEmpty()) return PathCodec::Decode(fromEnv);
  return SFDataFolderFor(QFileInfo(SFProgramFile()).path());
}

TSFProgramSettings::TSFProgramSettings(ICommonOptionsPtr AOptions) : FOptions(std::move(AOptions)) {}

bool TSFProgramSettings::SettingsFileExists() { return SFIsFileAt(SteadfileSettingsFileName()); }

void TSFProgramSettings::LoadSettings() {
  if (SettingsFileExists()) FOptions->Load();
  ReadSkinSettings();
}

void TSFProgramSettings::SaveSettings() {
  SFForceFolder(QFileInfo(SteadfileSettingsFileName()).path());
  StoreSkinSettings();
  FOptions->Save();
}

void TSFProgramSettings::ReadSkinSettings() {
  FSkinName = FOptions->GetAsWideStringDef(kSkinName, FSkinName);
  FSkinActive = StoredBool(*FOptions, kSkinActive, FSkinActive);
}

void TSFProgramSettings::StoreSkinSettings() {
  FOptions->SetWideString(kSkinName, FSkinName);
  FOptions->SetValue(kSkinActive, FSkinActive);
}

QString TSFProgramSettings::LanguageFileName() const { return FOptions->GetAsWideStringDef(kLanguagePath, {}); }

void TSFProgramSettings::SetLanguageFileName(const QString& AValue) {
  if (!AValue.isEmpty() && !SFIsFileAt(AValue)) return;
  FOptions->SetWideString(kLanguagePath, AValue);
  FOptions->SetValue(kLanguageSelected, true);
}

QString TSFProgramSettings::ResolvedLanguageFile() const {
  const QString name = LanguageFileName();
  if (name.isEmpty()) return {};
  if (!name.contains(QLatin1Char('/'))) return SFDataFolder() + QLatin1Char('/') + name;
  return name;
}

void TSFProgramSettings::SelectLanguageFile(const QString& AFileName) {
  TraceLine(QStringLiteral("Select Language File action"));
  const bool selected = StoredBool(*FOptions, kLanguageSelected, false);
  if (!AFileName.isEmpty() && selected && SFIsFileAt(ResolvedLanguageFile())) return;
  if (AFileName.isEmpty()) {
    SetLanguageFileName({});
  } else {
    // Only a bare name inside the data folder: the text comes from a command line.
    if (AFileName.contains(QLatin1Char('/')) || AFileName == QLatin1String("..")) {
      TraceLine(QStringLiteral("[Error]: language file name refused: ") + AFileName);
      return;
    }
    SetLanguageFileName(QDir::cleanPath(SFDataFolder() + QLatin1Char('/') + AFileName));
  }
  SaveSettings();
}

QStringList SFFindLanguageFiles(const QString& AFolder) {
  TFTDirTree tree;
  tree.ScanDir(AFolder, {}, -1, -1, -1, QStringLiteral("Steadfile.Language.*.xml"), {}, {});
  TStringList own;
  tree.SaveFileList(own, false);
  TStringList files;
  if (own.Count() > 0)
    files.AddStrings(own);
  else
    tree.SaveFileList(files, true);
  QStringList result = files.ToQStringList();
  result.sort();
  return result;
}

QString SFExecPathIniFile() {
  return CommonAppDataFolder() + QStringLiteral("/Orvane/Steadfile/ExecPath.ini");
}

void SFRegisterApp(const QString& AProgramFile) {
  TraceLine(QStringLiteral("Register App action"));
  const QString file = SFExecPathIniFile();
  SFForceFolder(QFileInfo(file).path());
  TINIOptions ini;
  ini.SetFileName(file);
  ini.Load();
  ini.SetWideString(QStringLiteral("Steadfile/ExecPath"), AProgramFile);
  ini.Save();
}
