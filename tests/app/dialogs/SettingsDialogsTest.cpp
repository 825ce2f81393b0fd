// The settings hub and its dialogs: the skin preview loop, the language chooser, the about
// box's links and the folder-comparison dialog.
#include "app/dialogs/AboutSteadfileFM.h"
#include "app/dialogs/ChangeInterfaceLanguageFM.h"
#include "app/dialogs/CompareFoldersFM.h"
#include "app/dialogs/DialogParts.h"
#include "app/dialogs/SelectSkinFM.h"
#include "app/dialogs/SettingsFM.h"
#include "foundation/options/IniTools.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/support/ModalScript.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <deque>

namespace {

using TModalScript = TModalDialogScript;

void MakeSkin(const QString& AFolder, const char* ASheet = "QWidget { color: #123456; }") {
  QDir().mkpath(AFolder);
  QFile f(AFolder + QStringLiteral("/look.qss"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ASheet);
}

class SkinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSettings = std::make_unique<TSFProgramSettings>(SteadfileSettings()->GetUserSettings());
    FSettings->SetSkinName(QStringLiteral("Night (internal)"));
    FSettings->SetSkinActive(true);
    FManager = std::make_unique<TSFSkinManager>(*FSettings, [this] { ++FApplied; });
    MakeSkin(FSkins.filePath(QStringLiteral("Blue")));
    MakeSkin(FSkins.filePath(QStringLiteral("deep/Green")));
    QDir().mkpath(FSkins.filePath(QStringLiteral("Empty")));
  }
  TSFPrivateUser FUser;  // the settings are saved into its folders
  QTemporaryDir FSkins;
  std::unique_ptr<TSFProgramSettings> FSettings;
  std::unique_ptr<TSFSkinManager> FManager;
  int FApplied = 0;
};

TEST_F(SkinDialogTest, ListsTheDefaultTheBuiltInsAndEveryFolderWithAStyleSheet) {
  TfmSFSelectSkin dialog(nullptr, *FManager, FSkins.path());
  dialog.Fill();
  EXPECT_EQ(dialog.Items(), (QStringList{QStringLiteral("Default appearance"),
                                         QStringLiteral("Windows 8 (internal)"), QStringLiteral("Night (internal)"),
                                         QStringLiteral("Blue"), QStringLiteral("Green")}));
  EXPECT_EQ(dialog.SelectedIndex(), 2);
  EXPECT_EQ(dialog.Columns(), 1);
  EXPECT_FALSE(SFSkinStyleSheet(QStringLiteral("Night (internal)"), QString()).isEmpty());
  EXPECT_EQ(SFSkinStyleSheet(QStringLiteral("Green"), FSkins.path()), QStringLiteral("QWidget { color: #123456; }"));
  EXPECT_TRUE(SFSkinStyleSheet(QStringLiteral("Empty"), FSkins.path()).isEmpty());
  EXPECT_TRUE(SFSaveScreenshot(&dialog, QStringLiteral("skin-dialog")));
}

TEST_F(SkinDialogTest, ThirtyOneSkinsMakeThreeColumns) {
  for (int i = 0; i < 28; ++i) MakeSkin(FSkins.filePath(QStringLiteral("many/s%1").arg(i, 2, 10, QLatin1Char('0'))));
  TfmSFSelectSkin dialog(nullptr, *FManager, FSkins.filePath(QStringLiteral("many")));
  dialog.Fill();
  EXPECT_EQ(dialog.Items().size(), 31);
  EXPECT_EQ(dialog.Columns(), 3);
}

TEST_F(SkinDialogTest, ClickingTheCurrentSkinChangesNothing) {
  TfmSFSelectSkin dialog(nullptr, *FManager, FSkins.path());
  dialog.Fill();
  dialog.ItemClicked(2);
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(dialog.TempSkinIndex(), -1);
}

TEST_F(SkinDialogTest, EachClickPreviewsAndOkKeepsTheLook) {
  // The look is applied for real, so the screenshot shows the previewed skin.
  TSFSkinManager applying(*FSettings, [this] {
    qApp->setStyleSheet(FSettings->SkinActive() ? SFSkinStyleSheet(FSettings->SkinName(), FSkins.path()) : QString());
  });
  FSettings->SetSkinName(QStringLiteral("Windows 8 (internal)"));
  TModalScript script({[](QDialog* d) { static_cast<TfmSFSelectSkin*>(d)->ItemClicked(2); },
                       [this](QDialog* d) {
                         EXPECT_EQ(FSettings->SkinName(), QStringLiteral("Night (internal)"));
                         EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#202225")));
                         EXPECT_EQ(static_cast<TfmSFSelectSkin*>(d)->SelectedIndex(), 2);
                         SFSaveScreenshot(d, QStringLiteral("skin-preview"));
                         d->accept();
                       }});
  SFProgramLook(nullptr, applying, FSkins.path());
  qApp->setStyleSheet(QString());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(FSettings->SkinName(), QStringLiteral("Night (internal)"));
  EXPECT_TRUE(FSettings->SkinActive());
}

TEST_F(SkinDialogTest, DefaultThenCancelBringsThePreviousSkinBack) {
  TModalScript script({[](QDialog* d) { static_cast<TfmSFSelectSkin*>(d)->ItemClicked(0); },
                       [this](QDialog* d) {
                         EXPECT_FALSE(FSettings->SkinActive());
                         d->reject();
                       }});
  SFProgramLook(nullptr, *FManager, FSkins.path());
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(FSettings->SkinActive());
  EXPECT_EQ(FSettings->SkinName(), QStringLiteral("Night (internal)"));
  EXPECT_GE(FApplied, 2);
}

void WriteLanguage(const QString& AFile, const char* ANative) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><LanguageData NativeName=\"") + ANative + "\"/>");
}

TEST(LanguageDialog, WithoutLanguageFilesOnlyTheNeutralLanguageIsOffered) {
  LocaleManager().PossibleLanguageFiles().Clear();
  QString chosen = QStringLiteral("unchanged");
  TfmSFChangeInterfaceLanguage dialog(nullptr, {[] { return QString(); }, [&](const QString& f) { chosen = f; }});
  dialog.Fill();
  EXPECT_EQ(dialog.Items(), QStringList{QStringLiteral("English (International)")});
  dialog.Apply();
  EXPECT_EQ(chosen, QString());
}

TEST(LanguageDialog, ListsNativeNamesSelectsTheCurrentAndAppliesTheChoice) {
  QTemporaryDir dir;
  const QString de = dir.filePath(QStringLiteral("Steadfile.Language.deu.xml"));
  const QString fr = dir.filePath(QStringLiteral("Steadfile.Language.fra.xml"));
  WriteLanguage(de, "Deutsch");
  WriteLanguage(fr, "Fran\xc3\xa7" "ais");
  auto& files = LocaleManager().PossibleLanguageFiles();
  files.Clear();
  files.Add(de);
  files.Add(fr);
  QString chosen;
  TfmSFChangeInterfaceLanguage dialog(nullptr, {[] { return QStringLiteral("/elsewhere/STEADFILE.LANGUAGE.FRA.XML"); },
                                                [&](const QString& f) { chosen = f; }});
  dialog.Fill();
  EXPECT_EQ(dialog.Items(), (QStringList{QStringLiteral("Deutsch"), QString::fromUtf8("Fran\xc3\xa7" "ais")}));
  EXPECT_EQ(dialog.SelectedIndex(), 1);
  dialog.Select(0);
  dialog.Apply();
  EXPECT_EQ(chosen, de);
  files.Clear();
}

TEST(SettingsHub, TheLanguageLinkShowsOnlyForLanguageFilesInTheFolderItself) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath(QStringLiteral("sub")));
  WriteLanguage(dir.filePath(QStringLiteral("sub/Steadfile.Language.deu.xml")), "Deutsch");
  WriteLanguage(dir.filePath(QStringLiteral("Steadfile.Language.german.xml")), "Deutsch");  // not three letters
  LocaleManager().PossibleLanguageFiles().Add(dir.filePath(QStringLiteral("sub/Steadfile.Language.deu.xml")));
  int looks = 0;
  TfmSFSettings hub(nullptr, {{}, [&] { ++looks; }, {}}, dir.path());
  hub.show();
  EXPECT_FALSE(hub.LanguageLinkVisible());
  EXPECT_EQ(LocaleManager().PossibleLanguageFiles().Count(), 0);
  const int shortHeight = hub.height();

  WriteLanguage(dir.filePath(QStringLiteral("Steadfile.Language.deu.xml")), "Deutsch");
  hub.RefreshLanguageList();
  EXPECT_TRUE(hub.LanguageLinkVisible());
  EXPECT_EQ(LocaleManager().PossibleLanguageFiles().Count(), 1);
  EXPECT_GT(hub.height(), shortHeight);
  EXPECT_TRUE(SFSaveScreenshot(&hub, QStringLiteral("settings-hub")));
  emit hub.LinkLook->linkActivated(QStringLiteral("#"));
  EXPECT_EQ(looks, 1);
  emit hub.LinkClose->linkActivated(QStringLiteral("#"));
  EXPECT_EQ(hub.result(), int(QDialog::Accepted));
  LocaleManager().PossibleLanguageFiles().Clear();
}

TEST(AboutBox, OpensWebAddressesOnly) {
  auto options = std::make_shared<TINIOptions>();
  options->SetValue(QStringLiteral("Links/SiteURL"), QStringLiteral("https://steadfile.example/"));
  options->SetValue(QStringLiteral("Links/MakerURL"), QStringLiteral("file:///etc/passwd"));
  options->SetValue(QStringLiteral("Links/DownloadsURL"), QStringLiteral("javascript:alert(1)"));
  QList<QUrl> opened;
  TfmSteadfileAboutBox box(nullptr, options, [&](const QUrl& AUrl) { opened << AUrl; });
  EXPECT_FALSE(box.LabelVersionNumber->text().isEmpty());
  EXPECT_TRUE(box.OpenLink(QStringLiteral("ProductName")));
  EXPECT_FALSE(box.OpenLink(QStringLiteral("LabelCompany")));
  EXPECT_FALSE(box.OpenLink(QStringLiteral("LabelRelativeSoftware")));
  EXPECT_FALSE(box.OpenLink(QStringLiteral("LabelOtherProduct1")));  // nothing configured
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://steadfile.example/"))});
}

TEST(AboutBox, TheSiteAddressOfTheEnvironmentComesFirst) {
  auto options = std::make_shared<TINIOptions>();
  options->SetValue(QStringLiteral("Links/SiteURL"), QStringLiteral("https://from-settings.example/"));
  QList<QUrl> opened;
  TfmSteadfileAboutBox box(nullptr, options, [&](const QUrl& AUrl) { opened << AUrl; });
  qputenv("STEADFILE_SITE_URL", "https://from-environment.example/");
  EXPECT_TRUE(box.OpenLink(QStringLiteral("ProductName")));
  qunsetenv("STEADFILE_SITE_URL");
  EXPECT_TRUE(box.OpenLink(QStringLiteral("ProductName")));
  EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://from-environment.example/")),
                                 QUrl(QStringLiteral("https://from-settings.example/"))}));
}

TEST(LinkLabel, ADisabledLinkShowsPlainTextAndComesBackAsALink) {
  QWidget parent;
  QLabel* link = SFLinkLabel(&parent, QStringLiteral("labVisitSite"), QStringLiteral("Navigate to the site"));
  EXPECT_TRUE(link->text().startsWith(QLatin1String("<a ")));
  link->setEnabled(false);
  EXPECT_EQ(link->text(), QStringLiteral("Navigate to the site")) << "no link colour, no underline";
  EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
  link->setEnabled(true);
  EXPECT_EQ(link->text(), QStringLiteral("<a href=\"#\">Navigate to the site</a>"));
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
}

TEST(CompareFolders, TheCommandShowsItsSettingsDialog) {
  bool shown = false;
  TModalScript script({[&](QDialog* d) {
    auto* dialog = qobject_cast<TfmCompareFoldersSettings*>(d);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->EditLeftFolder->text(), QStringLiteral("/a"));
    EXPECT_EQ(dialog->EditRightFolder->text(), QStringLiteral("/b"));
    shown = true;
    d->reject();
  }});
  TCompareFoldersCommand().CompareFolders(QStringLiteral("/a"), QStringLiteral("/b"));
  EXPECT_TRUE(shown);
}

}  // namespace
