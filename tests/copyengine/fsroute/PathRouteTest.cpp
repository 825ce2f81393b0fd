// Which paths a copy job sends through the file-system manager, and which copy
// commands name paths it can reach at all.
#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/job/CopySources.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/StringList.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"

#include <gtest/gtest.h>

namespace {

// The manager with the RAM file system ("ram://") and one filter entry on /data/secret.
class PathRouteTest : public RoutedCopyJobTestBase {
 protected:
  // The settings file is written before Personalize, which is what makes the filter on
  // /data/secret take effect for the manager.
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    RegisterRAMFileSystemOnce();
    WriteSettings(TInProcessVirtualFileSystemFilterManager::SettingsFileName(),
                  QStringLiteral("[Filters/List]\nSecret=1\n[Filters/Paths/Secret]\nPath=/data/secret\nTypes=Crypt\n"));
    FileSystemManager()->Personalize();
  }
  // Removes the file first and personalizes again, so the filter entry does not stay in force for
  // later tests in the same process. The base class, set up first, is torn down last.
  void TearDown() override {
    QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
    FileSystemManager()->Personalize();
    RoutedCopyJobTestBase::TearDown();
  }
};

TEST_F(PathRouteTest, EachKindOfPathTakesItsWay) {
  struct Case {
    const char* Path;
    TSFPathRoute Route;
  };
  // With /data/secret as the one filtered folder, a path is routed when it is that folder, lies
  // below it or contains it. Refused covers unknown schemes, file URLs even for a local path,
  // relative names and the empty string.
  const Case cases[] = {
      {"/data/plain/a.bin", TSFPathRoute::Local},
      {"/data/secrets", TSFPathRoute::Local},          // a sibling that merely starts alike
      {"/data/secret", TSFPathRoute::Routed},          // the filtered folder itself
      {"/data/secret/deeper/a.bin", TSFPathRoute::Routed},
      {"/data", TSFPathRoute::Routed},                 // a filtered folder lies below it
      {"ram://Local/x", TSFPathRoute::Routed},
      {"RAM://Local/x", TSFPathRoute::Routed},         // schemes ignore case
      {"zzz://host/x", TSFPathRoute::Refused},         // no file system claims it
      {"file:///data/plain/a.bin", TSFPathRoute::Refused},
      {"data/plain", TSFPathRoute::Refused},
      {"", TSFPathRoute::Refused},
  };
  for (const Case& c : cases) EXPECT_EQ(SFPathRoute(QString::fromUtf8(c.Path)), c.Route) << c.Path;
}

TEST_F(PathRouteTest, CopyCommandsKeepURLsAsGivenAndRefuseWhatNoOneReaches) {
  const auto read = [](const QString& ASource, const QString& ATarget) {
    TStringList params;
    params.Add(QStringLiteral("Source=") + ASource);
    params.Add(QStringLiteral("Target=") + ATarget);
    return ReadCopyCommand(params);
  };
  // Trailing slashes go, even two of them, while scheme and host stay as written. A local path is
  // also normalized: /a/./b becomes /a/b.
  const TSFCopyCommand c = read(QStringLiteral("ram://Local/src/"), QStringLiteral("ram://Local/dst//"));
  EXPECT_EQ(c.Source, QStringList{QStringLiteral("ram://Local/src")});
  EXPECT_EQ(c.Target, QStringLiteral("ram://Local/dst"));
  EXPECT_EQ(read(QStringLiteral("/a/./b"), QStringLiteral("/t")).Source.first(), QStringLiteral("/a/b"));

  struct Refused {
    const char* Source;
    const char* Target;
    const char* Message;
  };
  const Refused refused[] = {
      {"/a", "ram://Local/x/../../etc", "climbs"},
      {"ram://Local/..", "/t", "climbs"},
      {"/a", "zzz://host/x", "names no known file system"},
      {"/a", "file:///t", "is not absolute"},
      {"/a", "rel/t", "The copy command's Target path is not absolute: rel/t"},
      {"/a", "", "empty Target"},
  };
  for (const Refused& r : refused) {
    try {
      read(QString::fromUtf8(r.Source), QString::fromUtf8(r.Target));
      // Reached only when the command was accepted. The failure is recorded and the loop goes on
      // to the remaining rows.
      ADD_FAILURE() << r.Source << " -> " << r.Target;
    } catch (const ECheckError& e) {
      // Message is a fragment to be found in the full text, so a row may give a few words or the
      // whole sentence.
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8(r.Message))) << e.Message().toStdString();
    }
  }
}

// Matching stops at a path separator, for URLs as for local paths: f.bin does not hold f.bin2.
// Unlike SFPathRoute, which routes /data because a filtered folder lies below it, Contains is
// false for the parent of a root.
TEST(RoutedRootsTest, ARootHoldsItselfAndWhatLiesBelowOnly) {
  TSFRoutedRoots roots;
  EXPECT_FALSE(roots.Contains(QStringLiteral("/a/secret")));
  roots.Add(QStringLiteral("/a/secret"));
  roots.Add(QStringLiteral("ram://Local/f.bin"));
  EXPECT_TRUE(roots.Contains(QStringLiteral("/a/secret")));
  EXPECT_TRUE(roots.Contains(QStringLiteral("/a/secret/")));
  EXPECT_TRUE(roots.Contains(QStringLiteral("/a/secret/x/y")));
  EXPECT_FALSE(roots.Contains(QStringLiteral("/a/secrets")));
  EXPECT_FALSE(roots.Contains(QStringLiteral("/a")));
  EXPECT_TRUE(roots.Contains(QStringLiteral("ram://Local/f.bin")));
  EXPECT_FALSE(roots.Contains(QStringLiteral("ram://Local/f.bin2")));
}

}  // namespace
