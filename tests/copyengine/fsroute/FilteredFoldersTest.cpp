// A job decides the filter of the files of a folder once for the folder: the manager
// is asked once per folder reached, and per file only where a folder's files may differ.
#include "copyengine/fsroute/PathRoute.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

namespace {

struct TQuestions {
  QStringList Folders;  // folders asked, in order
  QStringList Files;    // files asked by themselves
  QSet<QString> Filtered;  // folders whose files are filtered
  QSet<QString> Undecided;  // folders whose files may differ
};

TSFFilteredFolders MakeCache(TQuestions& AQ) {
  return TSFFilteredFolders(
      [&AQ](const QString& AFolder) -> std::optional<bool> {
        AQ.Folders << AFolder;
        if (AQ.Undecided.contains(AFolder)) return std::nullopt;
        return AQ.Filtered.contains(AFolder);
      },
      [&AQ](const QString& APath) {
        AQ.Files << APath;
        return APath.endsWith(QLatin1String("/in.txt"));
      });
}

TEST(FilteredFolders, EachFolderIsAskedOnceAndItsFilesFollow) {
  TQuestions q;
  q.Filtered = {"/enc"};
  TSFFilteredFolders cache = MakeCache(q);
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(cache.FileFiltered(QStringLiteral("/src/a%1").arg(i)));
    EXPECT_TRUE(cache.FileFiltered(QStringLiteral("/enc/a%1").arg(i)));
  }
  EXPECT_FALSE(cache.FileFiltered(QStringLiteral("/top.txt")));
  EXPECT_EQ(q.Folders, QStringList({"/src", "/enc", "/"}));
  EXPECT_TRUE(q.Files.isEmpty());
  // Not local: never filtered, nothing asked.
  EXPECT_FALSE(cache.FileFiltered(QStringLiteral("ftp://host/enc/a")));
  EXPECT_EQ(q.Folders.size(), 3);
}

TEST(FilteredFolders, AFolderWhoseFilesMayDifferIsAskedPerFileEveryTime) {
  TQuestions q;
  q.Undecided = {"/new"};
  TSFFilteredFolders cache = MakeCache(q);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(cache.FileFiltered(QStringLiteral("/new/in.txt")));
    EXPECT_FALSE(cache.FileFiltered(QStringLiteral("/new/out.txt")));
  }
  EXPECT_EQ(q.Folders.size(), 4);
  EXPECT_EQ(q.Files, QStringList({"/new/in.txt", "/new/out.txt", "/new/in.txt", "/new/out.txt"}));
}

TEST(FilteredFolders, FoldersBeyondTheKeptOnesAreAskedAgainAndAnsweredRight) {
  TQuestions q;
  for (int i = 0; i < 40; i += 3) q.Filtered << QStringLiteral("/f%1").arg(i);
  TSFFilteredFolders cache = MakeCache(q);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 40; ++i) {
      const QString folder = QStringLiteral("/f%1").arg(i);
      EXPECT_EQ(cache.FileFiltered(folder + "/a"), i % 3 == 0) << i;
      EXPECT_EQ(cache.FileFiltered(folder + "/b"), i % 3 == 0) << i;
    }
  // Forty folders in turn outrun what is kept: each is asked again each round, once.
  EXPECT_EQ(q.Folders.size(), 3 * 40);
}

}  // namespace
