// The favourites: link files read and written, the folder tree the menu shows, when a
// rebuild is skipped, and the menu's commands.
#include "app/navigator/favourites/FavoritesMenu.h"
#include "app/navigator/favourites/FavoritesModel.h"
#include "app/navigator/folders/AddFavoriteItemFM.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

namespace {

// Replaces whatever the file held. As in any helper that returns void, a failed ASSERT leaves this
// function but not the test that called it.
void WriteText(const QString& APath, const QByteArray& AText) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AText);
}

TEST(FavoriteLinks, ParseTable) {
  struct TCase {
    const char* Text;
    const char* Target;  // null: not a folder link
  };
  // Percent codes are decoded and a closing slash is dropped, except for the root, which stays
  // "/". Refused are another type, a web address, a host other than localhost, a section other
  // than Desktop Entry, and a path with an encoded zero byte, which no file name can hold.
  const TCase cases[] = {
      {"[Desktop Entry]\nType=Link\nURL=file:///data/a%20b/\n", "/data/a b"},
      {"[Desktop Entry]\nType=Link\nURL=file://localhost/srv\n", "/srv"},
      {"[Desktop Entry]\nType=Link\nURL=file:///\n", "/"},
      {"# c\n[Desktop Entry]\nName=x\nType=Link\nURL=file:///caf%C3%A9\n", "/caf\xC3\xA9"},
      {"[Desktop Entry]\nType=Application\nExec=rm -rf ~\nURL=file:///x\n", nullptr},
      {"[Desktop Entry]\nType=Link\nURL=https://example.org/\n", nullptr},
      {"[Desktop Entry]\nType=Link\nURL=file://host/share\n", nullptr},
      {"[Other]\nType=Link\nURL=file:///x\n", nullptr},
      {"[Desktop Entry]\nType=Link\nURL=file:///a%00b\n", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // "%00" is three plain characters here, not a zero byte, so the text isn't cut short when it
    // is copied.
    const std::optional<QString> target = SFParseFavoriteLink(QByteArray(c.Text));
    if (!c.Target)
      EXPECT_FALSE(target.has_value());
    else
      EXPECT_EQ(target, std::optional<QString>(QString::fromUtf8(c.Target)));
  }
  // Names that are no UTF-8 travel unchanged.
  const QString odd = PathCodec::Decode(QByteArray("/data/bad\xff name"));
  // A full round trip: the text written for a link must parse back to the same target, including
  // the byte 0xff, which is not valid UTF-8.
  EXPECT_EQ(SFParseFavoriteLink(SFFavoriteLinkText(QStringLiteral("odd"), odd)), std::optional<QString>(odd));
}

// The name is the last part of the folder, " on ", and the last part of the mount point, so
// /media/usb/photos/ on /media/usb gives "photos on usb". A closing slash is ignored, and the
// root, which has no last part, gets a fixed wording instead.
TEST(FavoriteLinks, ProposedNames) {
  EXPECT_EQ(SFProposedFavoriteName(QStringLiteral("/home/u/Docs"), QStringLiteral("/")),
            QStringLiteral("Docs on the my computer"));
  EXPECT_EQ(SFProposedFavoriteName(QStringLiteral("/media/usb/photos/"), QStringLiteral("/media/usb")),
            QStringLiteral("photos on usb"));
}

class FavoritesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root ends in a slash, so names are appended to it directly.
    Root = FDir.path() + QStringLiteral("/");
    ASSERT_TRUE(QDir().mkpath(Root + QStringLiteral("Work/Projects")));
    ASSERT_TRUE(QDir().mkpath(Root + QStringLiteral("Empty")));
    WriteText(Root + QStringLiteral("home.desktop"), SFFavoriteLinkText(QStringLiteral("home"), QStringLiteral("/home")));
    WriteText(Root + QStringLiteral("Work/Projects/src.desktop"),
              SFFavoriteLinkText(QStringLiteral("src"), QStringLiteral("/srv/src")));
    // This file and the next are deliberately no folder links. They leave Work without links of
    // its own, while Work/Projects below it has one.
    WriteText(Root + QStringLiteral("Work/notes.txt"), "not a link");
    WriteText(Root + QStringLiteral("Work/app.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    ASSERT_EQ(::symlink("/etc", PathCodec::Encode(Root + QStringLiteral("linked-folder")).constData()), 0);
  }
  TSFPrivateUser FUser;
  QTemporaryDir FDir;
  QString Root;
};

// The fixed indexes rely on the folders being sorted by caption: Empty is 0 and Work is 1.
TEST_F(FavoritesTree, ScanBuildsTheFolderTree) {
  TSFFavoritesModel model(Root);
  ASSERT_TRUE(model.Rebuild(false));
  const TSFFavoriteFolder& top = model.Root();
  ASSERT_EQ(top.Links.size(), 1);
  EXPECT_EQ(top.Links[0].Caption, QStringLiteral("home"));
  EXPECT_EQ(top.Links[0].Target, QStringLiteral("/home"));
  // Links to folders are not favourites folders.
  ASSERT_EQ(top.Folders.size(), 2);
  EXPECT_EQ(top.Folders[0].Caption, QStringLiteral("Empty"));
  // HoldsLinks looks at the whole branch below a folder. Empty has none anywhere, while Work
  // counts as holding links because of src in Work/Projects, though its own list is empty.
  EXPECT_FALSE(top.Folders[0].HoldsLinks);
  EXPECT_TRUE(top.Folders[0].Links.isEmpty());
  const TSFFavoriteFolder& work = top.Folders[1];
  EXPECT_EQ(work.Path, Root + QStringLiteral("Work/"));
  EXPECT_TRUE(work.HoldsLinks);
  EXPECT_TRUE(work.Links.isEmpty());
  ASSERT_EQ(work.Folders.size(), 1);
  ASSERT_EQ(work.Folders[0].Links.size(), 1);
  EXPECT_EQ(work.Folders[0].Links[0].Target, QStringLiteral("/srv/src"));
}

// The return value tells whether the tree was read again. The first call always has work to do,
// the second finds nothing changed, and force overrides that check.
TEST_F(FavoritesTree, UnforcedRebuildOnlyAfterAChange) {
  TSFFavoritesModel model(Root);
  EXPECT_TRUE(model.Rebuild(false));
  EXPECT_FALSE(model.Rebuild(false));
  EXPECT_TRUE(model.Rebuild(true));
  // A new folder is enough to count as a change, even with no link in it.
  ASSERT_TRUE(QDir().mkpath(Root + QStringLiteral("New")));
  EXPECT_TRUE(model.Rebuild(false));
}

// Notes what the menu asks of its host, so navigation and change notices can be checked without a
// main window.
class TMenuHost : public ISFFavoritesMenuHost {
 public:
  QString CurrentFolder() override { return Current; }
  void NavigateTo(const QString& AFolder) override { Navigated << AFolder; }
  QWidget* DialogOwner() override { return nullptr; }
  void FavoritesChanged() override { ++Changed; }
  QString Current;
  QStringList Navigated;
  int Changed = 0;
};

// Finds the first entry with exactly this text on one level, without looking into submenus, and
// gives null if there is none.
QAction* FindAction(QMenu* AMenu, const QString& AText) {
  for (QAction* a : AMenu->actions())
    if (a->text() == AText) return a;
  return nullptr;
}

TEST_F(FavoritesTree, MenuLevelsEndWithTheirCommands) {
  TMenuHost host;
  TSFFavoritesMenu favourites(host, nullptr, Root);
  ASSERT_TRUE(favourites.Build(true));
  QMenu* menu = favourites.Menu();
  const QStringList commands{QStringLiteral("Add link to the currently selected folder"),
                             QStringLiteral("Create new subfolder here"), QStringLiteral("Open this folder")};
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  // The order is folders, then links, then the commands. The empty string is the separator, an
  // action without text.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Empty"), QStringLiteral("Work"), QStringLiteral("home"), QString()} +
                    commands));
  // An empty folder holds only the commands; a link goes to its target.
  QMenu* empty = FindAction(menu, QStringLiteral("Empty"))->menu();
  ASSERT_NE(empty, nullptr);
  // The separator and the three commands make four.
  EXPECT_EQ(empty->actions().size(), 4);
  FindAction(empty, QStringLiteral("Open this folder"))->trigger();
  FindAction(menu, QStringLiteral("home"))->trigger();
  // The host receives folders with a closing slash, so the link target /home arrives as "/home/".
  EXPECT_EQ(host.Navigated, (QStringList{Root + QStringLiteral("Empty/"), QStringLiteral("/home/")}));
  EXPECT_FALSE(favourites.Build(false));
}

TEST_F(FavoritesTree, AddLinkProposesANameAndAnnouncesTheChange) {
  TMenuHost host;
  host.Current = FDir.path();
  TSFFavoritesMenu favourites(host, nullptr, Root);
  favourites.Build(true);
  QString proposed;
  // Queued before AddLink, which blocks in a modal dialog. The lambda runs inside it, reads the
  // proposed name and confirms it unchanged.
  QTimer::singleShot(0, [&proposed] {
    auto* dialog = qobject_cast<TfmAddFavoriteItem*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    proposed = dialog->edNewItemName->text();
    dialog->bbCreateDir->click();
  });
  favourites.AddLink(Root + QStringLiteral("Work"));
  // Only the start is compared, as the part after " on " depends on where the machine mounts its
  // temporary folder.
  EXPECT_TRUE(proposed.startsWith(QDir(FDir.path()).dirName() + QStringLiteral(" on "))) << proposed.toStdString();
  EXPECT_EQ(host.Changed, 1);
  // The link was written as a new file, so even a build without force must notice it.
  EXPECT_TRUE(favourites.Build(false));
  // Index 1 is Work, which had no link of its own until now.
  EXPECT_EQ(favourites.Model().Root().Folders[1].Links.size(), 1);
}

}  // namespace
