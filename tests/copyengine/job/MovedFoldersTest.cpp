// Whether an entry of a move lies in a folder renamed before it: by exact folder
// prefixes, whatever the number of renamed folders.
#include "copyengine/job/MovedFolders.h"

#include <gtest/gtest.h>

namespace {

TEST(MovedFolders, AnEntryIsHeldOnlyByARenamedFolderItLiesIn) {
  TSFMovedFolders moved;
  EXPECT_FALSE(moved.Holds(QStringLiteral("/x/a/f")));
  moved.Add(QStringLiteral("/x/a/"));
  moved.Add(QStringLiteral("/y/deep/er/"));
  moved.Add(QStringLiteral("/x/a/"));
  const struct {
    const char* Path;
    bool Held;
  } cases[] = {
      {"/x/a/f", true},
      {"/x/a/", true},  // the folder itself
      {"/x/a/b/c/", true},
      {"/y/deep/er/z", true},
      {"/x/ab/f", false},  // a sibling that merely starts alike
      {"/x/A/f", false},   // names differ in case
      {"/x/a", false},     // a file of that name
      {"/y/deep/f", false},
      {"/z/x/a/f", false},  // the same names further down
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(moved.Holds(QString::fromUtf8(c.Path)), c.Held) << c.Path;
}

TEST(MovedFolders, TheTextOfARenamedFolderIsKeptWhenTheCallersCopyChanges) {
  TSFMovedFolders moved;
  QString folder = QStringLiteral("/m/one/");
  for (int i = 0; i < 2000; ++i) {
    moved.Add(folder);
    folder = QStringLiteral("/m/n%1/").arg(i);
  }
  EXPECT_TRUE(moved.Holds(QStringLiteral("/m/one/f")));
  EXPECT_TRUE(moved.Holds(QStringLiteral("/m/n1998/f")));
  EXPECT_FALSE(moved.Holds(QStringLiteral("/m/n1999/f")));
}

}  // namespace
