// The create-folder and add-favourite dialogs: the name check while typing, creating
// the folder or the link, and failures shown inside the dialog.
#include "app/navigator/favourites/FavoritesModel.h"
#include "app/navigator/folders/AddFavoriteItemFM.h"
#include "app/navigator/folders/CreateNewFolderFM.h"
#include "app/navigator/folders/NewNameCheck.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the name rule over a table, then drives both dialogs through their widgets in a temporary
// folder. Setters give a dialog its folder and name, a text change or CheckForErrors runs the
// check, and the outcome is read from the hint label and the create button. A click must then
// leave a folder or link on disk, or keep the dialog open with a hint. These texts differ from the
// dialogs' own wording, and "%s" stands where the checked name is put in.
const TSFNameCheckTexts kTexts{QStringLiteral("UTest_"),      QStringLiteral("* starts with space"),
                               QStringLiteral("* ends with space"), QStringLiteral("* \"%s\" illegal"),
                               QStringLiteral("* folder \"%s\""),   QStringLiteral("* file \"%s\"")};

// Message and button are compared separately because a warning can show while creating stays
// allowed.
TEST(NewNameCheck, Table) {
  struct TCase {
    const char* Text;
    TSFNameTaken Taken;
    const char* Message;
    bool Enabled;
  };
  // The rows also fix which rule wins: three blanks both start and end with a space but get the
  // "starts" text, and " taken" gets the file text instead of the blank warning. An empty name is
  // refused without a message.
  const TCase cases[] = {
      {"plain", TSFNameTaken::Nothing, "", true},
      // Blanks at the ends warn only.
      {" lead", TSFNameTaken::Nothing, "* starts with space", true},
      {"trail\t", TSFNameTaken::Nothing, "* ends with space", true},
      {"   ", TSFNameTaken::Nothing, "* starts with space", false},
      {"", TSFNameTaken::Nothing, "", false},
      {"a/b", TSFNameTaken::Nothing, "* \"a/b\" illegal", false},
      {"a:b", TSFNameTaken::Nothing, "* \"a:b\" illegal", false},
      {"a\\b", TSFNameTaken::Nothing, "* \"a\\b\" illegal", false},
      {"<a>", TSFNameTaken::Nothing, "* \"<a>\" illegal", false},
      {"what?*", TSFNameTaken::Nothing, "", true},
      {"taken", TSFNameTaken::Folder, "* folder \"taken\"", false},
      {"taken", TSFNameTaken::File, "* file \"taken\"", false},
      {" taken", TSFNameTaken::File, "* file \" taken\"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The lookup ignores the name and returns the row's answer, so the table needs no files.
    const TSFNameCheckResult r =
        SFCheckNewName(QString::fromUtf8(c.Text), kTexts, [&c] { return c.Taken; });
    EXPECT_EQ(r.Message, QString::fromUtf8(c.Message));
    EXPECT_EQ(r.CreateEnabled, c.Enabled);
  }
}

class NameDialogsTest : public ::testing::Test {
 protected:
  QString Path(const char* AName) const { return FDir.filePath(QLatin1String(AName)); }
  TSFPrivateUser FUser;
  QTemporaryDir FDir;
};

TEST_F(NameDialogsTest, CreateFolderChecksWhileTypingAndCreates) {
  ASSERT_TRUE(QDir().mkpath(Path("exists")));
  // The temporary QFile closes at the end of the statement and leaves an empty file behind.
  QFile(Path("file")).open(QIODevice::WriteOnly);
  TfmCreateNewFolder dialog(nullptr);
  dialog.SetParentFolderPath(FDir.path());
  // No name has been typed yet, so nothing can be created.
  EXPECT_FALSE(dialog.bbCreateDir->isEnabled());
  EXPECT_EQ(dialog.LabelParentFolder->text(), FDir.path());

  // Only the text changes here; the test never calls CheckForErrors, so the edit itself must
  // trigger the check.
  dialog.edNewFolderName->setText(QStringLiteral("exists"));
  EXPECT_FALSE(dialog.bbCreateDir->isEnabled());
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* Folder name \"exists\" already exists"));
  EXPECT_FALSE(dialog.LabelHint->isHidden());
  dialog.edNewFolderName->setText(QStringLiteral("file"));
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* File name \"file\" already exists"));

  dialog.edNewFolderName->setText(QStringLiteral(" new one"));
  EXPECT_TRUE(dialog.bbCreateDir->isEnabled());
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* Folder name starts with space character"));
  SFSaveScreenshot(&dialog, QStringLiteral("create-folder-dialog"));
  // The leading blank is kept, not trimmed, so the path and the folder made below really contain
  // it.
  EXPECT_EQ(dialog.NewFolderPath(), FDir.path() + QStringLiteral("/ new one"));
  // A click on a disabled button does nothing, so this step depends on the warning having left the
  // button on.
  dialog.bbCreateDir->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(QFileInfo(Path(" new one")).isDir());
}

TEST_F(NameDialogsTest, ALanguageChangeShowsTheHintAgainInTheNewLanguage) {
  TfmCreateNewFolder dialog(nullptr);
  dialog.SetParentFolderPath(FDir.path());
  dialog.edNewFolderName->setText(QStringLiteral(" x"));
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* Folder name starts with space character"));
  // The lookup is not tied to one dialog, so it is emptied again before the last expectation; the
  // label must hold the new text by then.
  SetTextLookup([](const QString& AKey, const QString& ADefault) {
    return AKey == QLatin1String("USFCreateNewFolderFM_ContainSpacesLeft") ? QStringLiteral("* Leerzeichen am Anfang")
                                                                          : ADefault;
  });
  // Nothing is typed between the two calls, so the hint has to be worked out again from the name
  // still in the edit.
  dialog.BeforeTranslation();
  dialog.AfterTranslation();
  SetTextLookup({});
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* Leerzeichen am Anfang"));
}

TEST_F(NameDialogsTest, CreateFolderFailureShowsTheSystemText) {
  // A parent that is no folder fails whoever runs the test (root included).
  QFile(Path("plain-file")).open(QIODevice::WriteOnly);
  TfmCreateNewFolder dialog(nullptr);
  dialog.SetParentFolderPath(Path("plain-file"));
  dialog.edNewFolderName->setText(QStringLiteral("x"));
  // The check finds nothing called "x" below the plain file, so the failure comes only from the
  // click.
  ASSERT_TRUE(dialog.bbCreateDir->isEnabled());
  dialog.bbCreateDir->click();
  // The result keeps its starting value 0 because the dialog was never accepted.
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_FALSE(dialog.bbCreateDir->isEnabled());
  EXPECT_FALSE(dialog.LabelHint->text().isEmpty());
  EXPECT_FALSE(dialog.LabelHint->isHidden());
}

TEST_F(NameDialogsTest, AddFavouriteWritesALinkTheModelReadsBack) {
  const QString favourites = Path("Favorites");
  ASSERT_TRUE(QDir().mkpath(favourites));
  // The blank, comma and percent sign test that writing and parsing the link undo each other. The
  // target folder is never created, so a link to a missing folder must be accepted.
  const QString target = FDir.filePath(QStringLiteral("my docs,100%"));
  TfmAddFavoriteItem dialog(nullptr);
  dialog.SetParentFolderPath(favourites);
  dialog.SetTargetFolderPath(target);
  dialog.SetItemName(QStringLiteral("docs"));
  // The setters are followed by an explicit check, and the label and button are read only after
  // it.
  dialog.CheckForErrors();
  EXPECT_EQ(dialog.LabelFolderName->text(), target);
  ASSERT_TRUE(dialog.bbCreateDir->isEnabled());
  EXPECT_EQ(dialog.NewItemPath(), favourites + QStringLiteral("/docs.desktop"));
  dialog.bbCreateDir->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const QByteArray text = ReadWholeFile(favourites + QStringLiteral("/docs.desktop"));
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Link\n")) << text.toStdString();
  EXPECT_EQ(SFParseFavoriteLink(text), std::optional<QString>(target));

  // The same name again is taken now.
  TfmAddFavoriteItem again(nullptr);
  // No target is set here: the taken name alone must switch the button off.
  again.SetParentFolderPath(favourites);
  again.SetItemName(QStringLiteral("docs"));
  again.CheckForErrors();
  EXPECT_FALSE(again.bbCreateDir->isEnabled());
  EXPECT_EQ(again.LabelHint->text(), QStringLiteral("* Item name \"docs\" already exists"));
}

TEST_F(NameDialogsTest, AddFavouriteNamedLikeAFolderOrALink) {
  const QString favourites = Path("Favorites");
  // The folder carries the link suffix while the name typed is "music". The check must therefore
  // look for "music.desktop", yet show the name without the suffix.
  ASSERT_TRUE(QDir().mkpath(favourites + QStringLiteral("/music.desktop")));
  // A check that follows links would find nothing at the missing target and call the name free;
  // the link itself has to count as taken.
  ASSERT_EQ(::symlink("/nowhere", PathCodec::Encode(favourites + QStringLiteral("/dangling.desktop")).constData()),
            0);
  TfmAddFavoriteItem dialog(nullptr);
  dialog.SetParentFolderPath(favourites);
  dialog.SetItemName(QStringLiteral("music"));
  dialog.CheckForErrors();
  EXPECT_EQ(dialog.LabelHint->text(), QStringLiteral("* Folder name \"music\" already exists"));
  EXPECT_FALSE(dialog.bbCreateDir->isEnabled());
  dialog.SetItemName(QStringLiteral("dangling"));
  dialog.CheckForErrors();
  EXPECT_FALSE(dialog.bbCreateDir->isEnabled());
  // A link that appeared after the check is never written through.
  EXPECT_THROW(SFWriteFolderLink(favourites + QStringLiteral("/dangling.desktop"), QStringLiteral("d"),
                                 QStringLiteral("/tmp")),
               Exception);
  // An open for writing that followed the link could have created its target.
  EXPECT_FALSE(QFile::exists(QStringLiteral("/nowhere")));
}

}  // namespace
