/*
 * Pins path arithmetic in which '/' alone separates: a backslash stays part of a name, so
 * "/home/u/a\b" has the parent "/home/u" and the name "a\b".
 */
#include <gtest/gtest.h>

#include "vfs/core/FSPaths.h"

namespace {

TEST(FSPathsTest, SlashOnlyArithmetic) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* added;
    const char* excluded;
  };
  // The root is its own parent and keeps its slash under ExcludeSlash. A trailing slash means an
  // empty name, and the empty path stays empty, with no slash added.
  const Case cases[] = {
      {"/", "/", "", "/", "/"},
      {"/x", "/", "x", "/x/", "/x"},
      {"/home/u/a\\b", "/home/u", "a\\b", "/home/u/a\\b/", "/home/u/a\\b"},
      {"/home/u/", "/home/u", "", "/home/u/", "/home/u"},
      {"", "", "", "", ""},
      {"ram://Local/f", "ram://Local", "f", "ram://Local/f/", "ram://Local/f"},
      {"plain", "", "plain", "plain/", "plain"},
  };
  for (const Case& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    EXPECT_EQ(FSPaths::Parent(path), QString::fromUtf8(c.parent)) << c.path;
    EXPECT_EQ(FSPaths::Name(path), QString::fromUtf8(c.name)) << c.path;
    EXPECT_EQ(FSPaths::AddSlash(path), QString::fromUtf8(c.added)) << c.path;
    EXPECT_EQ(FSPaths::ExcludeSlash(path), QString::fromUtf8(c.excluded)) << c.path;
  }
  EXPECT_EQ(FSPaths::Join(QStringLiteral("/home/u/a\\b"), QStringLiteral("x")), QStringLiteral("/home/u/a\\b/x"));
  EXPECT_EQ(FSPaths::Join(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
}

TEST(FSPathsTest, ShortNamesAFolderCanHold) {
  for (const char* good : {"a", "a\\b", "...", " ", "new\nline"}) EXPECT_TRUE(FSPaths::IsValidShortName(QString::fromUtf8(good))) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(FSPaths::IsValidShortName(QString::fromUtf8(bad))) << bad;
  // The zero character is appended separately because fromUtf8 on a plain C string stops at the
  // first zero byte.
  EXPECT_FALSE(FSPaths::IsValidShortName(QStringLiteral("a") + QChar(0)));
}

}  // namespace
