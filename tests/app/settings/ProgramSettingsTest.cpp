// ExecPath.ini, the language choice at installation, the language-file scan and the
// data folder the program finds from its own folder.
#include "app/settings/ProgramSettings.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/options/IniTools.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The parent folders are made first because QFile::open creates the file but not its folder. A
// failed ASSERT in here returns from this helper alone, and the calling test goes on.
void Touch(const QString& APath) {
  QDir().mkpath(QFileInfo(APath).path());
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<Language NativeName=\"x\"/>");
}

// Reads through a fresh TINIOptions, so the value comes from the file on disk and not from an
// object that a test still holds. The default "<missing>" tells an absent entry from one stored as
// an empty string.
QString ReadIni(const QString& AFile, const QString& APath) {
  TINIOptions ini;
  ini.SetFileName(AFile);
  ini.Load();
  return ini.GetAsWideStringDef(APath, QStringLiteral("<missing>"));
}

TEST(ProgramSettings, RegisterWritesTheProgramPathIntoExecPathIni) {
  TSFPrivateUser user;
  SFRegisterApp(QStringLiteral("/opt/steadfile/bin/steadfile"));
  const QString file = user.Path("common") + QStringLiteral("/Orvane/Steadfile/ExecPath.ini");
  EXPECT_EQ(SFExecPathIniFile(), file);
  EXPECT_EQ(ReadIni(file, QStringLiteral("Steadfile/ExecPath")), QStringLiteral("/opt/steadfile/bin/steadfile"));
  // Again over an existing file: other entries stay.
  TINIOptions ini;
  ini.SetFileName(file);
  // Loaded before the new key is set, so that Save writes the registered path back together with
  // Other/Key.
  ini.Load();
  ini.SetWideString(QStringLiteral("Other/Key"), QStringLiteral("kept"));
  ini.Save();
  // A different path this time, so the two checks below show both that the old value is replaced
  // and that the foreign key survives the rewrite.
  SFRegisterApp(QStringLiteral("/usr/bin/steadfile"));
  EXPECT_EQ(ReadIni(file, QStringLiteral("Steadfile/ExecPath")), QStringLiteral("/usr/bin/steadfile"));
  EXPECT_EQ(ReadIni(file, QStringLiteral("Other/Key")), QStringLiteral("kept"));
}

TEST(ProgramSettings, TheLanguageWriterIgnoresFilesThatDoNotExist) {
  TSFPrivateUser user;
  TSFProgramSettings settings(SteadfileSettings()->GetUserSettings());
  // Nothing was stored before this call, so an empty name afterwards means that the setter dropped
  // the path.
  settings.SetLanguageFileName(QStringLiteral("/nowhere/Steadfile.Language.RUS.xml"));
  EXPECT_EQ(settings.LanguageFileName(), QString());
  const QString rus = user.Path("share") + QStringLiteral("/Steadfile.Language.RUS.xml");
  Touch(rus);
  settings.SetLanguageFileName(rus);
  EXPECT_EQ(settings.LanguageFileName(), rus);
  // A bare name is looked for in the data folder.
  settings.Options()->SetWideString(QStringLiteral("Language/FilePath"), QStringLiteral("Steadfile.Language.RUS.xml"));
  // The option was written directly, past SetLanguageFileName, so the stored value is still the
  // bare name. Only the resolving step joins it to the data folder and gives the full path.
  EXPECT_EQ(settings.ResolvedLanguageFile(), rus);
}

TEST(ProgramSettings, SelectLanguageFileKeepsAChosenLanguageButAnEmptyNameReturnsToNeutral) {
  TSFPrivateUser user;
  const QString rus = user.Path("share") + QStringLiteral("/Steadfile.Language.RUS.xml");
  const QString arm = user.Path("share") + QStringLiteral("/Steadfile.Language.ARM.xml");
  Touch(rus);
  Touch(arm);
  TSFProgramSettings settings(SteadfileSettings()->GetUserSettings());
  // A bare name goes in and the full path below the data folder comes out. The call also saves,
  // which the settings file check relies on, since this test has no SaveSettings of its own.
  settings.SelectLanguageFile(QStringLiteral("Steadfile.Language.RUS.xml"));
  EXPECT_EQ(settings.LanguageFileName(), rus);
  EXPECT_TRUE(TSFProgramSettings::SettingsFileExists()) << "the choice is saved";
  // Chosen and present: a new installation keeps it.
  settings.SelectLanguageFile(QStringLiteral("Steadfile.Language.ARM.xml"));
  // The ARM file exists too, so it is the presence of the earlier choice that keeps RUS, not a
  // lack of the new file.
  EXPECT_EQ(settings.LanguageFileName(), rus);
  // The chosen file is gone: the new one is taken.
  QFile::remove(rus);
  // The same call as before, now with the other outcome. The removed RUS file is the only thing
  // that changed in between.
  settings.SelectLanguageFile(QStringLiteral("Steadfile.Language.ARM.xml"));
  EXPECT_EQ(settings.LanguageFileName(), arm);
  settings.SelectLanguageFile(QString());
  EXPECT_EQ(settings.LanguageFileName(), QString());
  // A name that leaves the data folder is refused.
  settings.SelectLanguageFile(QStringLiteral("../share/Steadfile.Language.ARM.xml"));
  // The language was already neutral before this call, so the rule that keeps a present choice
  // cannot account for the empty result.
  EXPECT_EQ(settings.LanguageFileName(), QString());
}

TEST(ProgramSettings, OffersTheDataFoldersOwnLanguageFilesElseThoseOfItsSubFolders) {
  TSFPrivateUser user;
  const QString share = user.Path("share");
  Touch(share + QStringLiteral("/lang/Steadfile.Language.RUS.xml"));
  Touch(share + QStringLiteral("/more/deep/Steadfile.Language.ARM.xml"));
  // Lies beside a real language file but does not have the language-file name, so it must stay out
  // of the list.
  Touch(share + QStringLiteral("/lang/Other.xml"));
  // One file lies one level down and the other two levels down, so the scan has to descend more
  // than once. The list is compared in order, with lang before more.
  EXPECT_EQ(SFFindLanguageFiles(share), (QStringList{share + "/lang/Steadfile.Language.RUS.xml",
                                                     share + "/more/deep/Steadfile.Language.ARM.xml"}));
  // A single file in the folder itself is enough to leave out both files found below it a moment
  // ago.
  Touch(share + QStringLiteral("/Steadfile.Language.GER.xml"));
  EXPECT_EQ(SFFindLanguageFiles(share), QStringList{share + "/Steadfile.Language.GER.xml"});
}

TEST(ProgramSettings, TheFirstRunIsSkinnedAndAfterwardsTheStoredStateDecides) {
  TSFPrivateUser user;
  EXPECT_FALSE(TSFProgramSettings::SettingsFileExists());
  TSFProgramSettings settings(SteadfileSettings()->GetUserSettings());
  settings.SetSkinActive(true);
  settings.SaveSettings();
  // Puts False over the True just saved, so the file now disagrees with the state held in
  // settings.
  settings.Options()->SetValue(QStringLiteral("LookAndFeel/SkinActive"), QStringLiteral("False"));
  settings.Options()->Save();
  TSFProgramSettings again(SteadfileSettings()->GetUserSettings());
  // Set to true first, so that the false seen after LoadSettings can only have come from the
  // stored value.
  again.SetSkinActive(true);
  again.LoadSettings();
  EXPECT_FALSE(again.SkinActive());
  settings.Options()->SetValue(QStringLiteral("LookAndFeel/SkinActive"), QStringLiteral("garbage"));
  // The state is false from the load above. A reader that fell back to true on text it cannot read
  // would show here.
  again.ReadSkinSettings();
  EXPECT_FALSE(again.SkinActive()) << "an unreadable value keeps the current state";
}

TEST(ProgramSettings, TheDataFolderIsFoundFromTheProgramsFolderInstalledOrInTheBuildTree) {
  struct TCase {
    const char* Name;
    QString ProgramFolder;  // below the temporary root
    QString DataFolder;     // made below the root; empty: none
    QString Expected;       // below the root
  };
  const QString installedProgram = QStringLiteral(SF_INSTALL_PROGRAM_DIR);
  const QString installedData = QStringLiteral(SF_INSTALL_DATA_DIR);
  const TCase cases[] = {
      {"installed", installedProgram, installedData, installedData},
      {"build tree", QStringLiteral("bin"), QStringLiteral("share/steadfile"),
       QStringLiteral("share/steadfile")},
      {"a lone program", QStringLiteral("opt/tool"), QString(), QStringLiteral("opt/tool")},
  };
  for (const TCase& c : cases) {
    // A new root for every case, so that a data folder made for one case cannot be found by the
    // next.
    QTemporaryDir root;
    QDir().mkpath(root.filePath(c.ProgramFolder));
    if (!c.DataFolder.isEmpty()) QDir().mkpath(root.filePath(c.DataFolder));
    // The paths are compared as text: for the build tree, root/bin must give root/share/steadfile,
    // with no ".." left in it. For the lone program no data folder is made, and the answer is the
    // program's own folder.
    EXPECT_EQ(SFDataFolderFor(root.filePath(c.ProgramFolder)), root.filePath(c.Expected)) << c.Name;
  }
}

}  // namespace
