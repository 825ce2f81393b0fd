// The user-dirs.dirs reader: values are read, never run.
#include <gtest/gtest.h>

#include "vfs/shellns/nodes/XdgUserFolders.h"
#include "vfs/shellns/ShellFixture.h"

namespace {

TEST(XdgUserFoldersTest, OnlyHomeRelativeAndAbsoluteValuesCount) {
  struct Case {
    const char* line;
    const char* path;  // nullptr: skipped
  };
  // The value must be in double quotes with nothing but spaces around the assignment, and it must
  // start with "/" or with $HOME followed by "/" or the end. Any other use of "$" or a backquote
  // drops the line, wherever it stands in the value. An escaped quote loses its backslash and ".."
  // is resolved in the text: "$HOME/a/../b/" with home "/h" gives "/h/b". Keys count in capitals
  // only.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/h/Docs"},
      {"XDG_DOCUMENTS_DIR=\"/srv/music\"", "/srv/music"},
      {"  XDG_DOCUMENTS_DIR=\"$HOME/with \\\"quote\\\"\"  ", "/h/with \"quote\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a/../b/\"", "/h/b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/h"},
      {"XDG_DOCUMENTS_DIR=\"$(rm -rf ~)\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"`id`\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"/x/`id`\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"/x/$USER\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"${HOME}/x\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/y\"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"", nullptr},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted", nullptr},
      {"XDG_DOCUMENTS_DIR=\"/a\"; rm -rf /", nullptr},
      {"XDG_DOCUMENTS_DIR=\"/a\" \"/b\"", nullptr},
      {"# XDG_DOCUMENTS_DIR=\"/commented\"", nullptr},
      {"xdg_documents_dir=\"/lower\"", nullptr},
      {"XDG_DOC-S_DIR=\"/odd\"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Parse gets the text and the home path as arguments, so "/h" need not exist.
    const QList<TXdgUserFolder> folders = XdgUserFolders::Parse(QByteArray(c.line), QStringLiteral("/h"));
    if (!c.path) {
      EXPECT_TRUE(folders.isEmpty());
      continue;
    }
    ASSERT_EQ(folders.size(), 1);
    // The key is what remains between "XDG_" and "_DIR".
    EXPECT_EQ(folders.at(0).Key, "DOCUMENTS");
    EXPECT_EQ(folders.at(0).Path, QString::fromUtf8(c.path));
  }
  // A later line for the same key wins in the earlier one's place.
  const auto folders = XdgUserFolders::Parse("XDG_A_DIR=\"/1\"\nXDG_B_DIR=\"/2\"\nXDG_A_DIR=\"/3\"\n", "/h");
  // A stays first although its value "/3" was read last.
  EXPECT_EQ(folders, (QList<TXdgUserFolder>{{"A", "/3"}, {"B", "/2"}}));
}

TEST(XdgUserFoldersTest, LoadKeepsExistingFoldersOtherThanHome) {
  TShellFixture fixture;
  const QList<TXdgUserFolder> folders = XdgUserFolders::Load(fixture.Path("config"), fixture.Path("home"));
  // Load checks the disk as well, which Parse does not: entries without a folder and those that
  // point at home itself are left out.
  EXPECT_EQ(folders, (QList<TXdgUserFolder>{{"DOCUMENTS", fixture.Path("home/Documents")},
                                            {"PICTURES", fixture.Path("home/Pictures")}}));
  // This file would show that a value had been run as a command while loading.
  EXPECT_FALSE(LocalExists(fixture.Path("pwned")));
  // A missing user-dirs.dirs means an empty list, not an error.
  EXPECT_TRUE(XdgUserFolders::Load(fixture.Path("nowhere"), fixture.Path("home")).isEmpty());
}

}  // namespace
