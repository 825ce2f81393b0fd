// A job decides the filter of the files of a folder once for the folder: the manager
// is asked once per folder reached, and per file only where a folder's files may differ.
#include "copyengine/fsroute/PathRoute.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

struct TQuestions {
  QStringList Folders;  // folders asked, in order
  QStringList Files;    // files asked by themselves
  QSet<QString> Filtered;  // folders whose files are filtered
  QSet<QString> Undecided;  // folders whose files may differ
  // Folders answered by what they are, and what each name reaches now.
  QHash<QString, TLocalFolderId> Reaches;
  QStringList Looks;  // folders whose identity was looked at
};

struct TCacheQuestions {
  TSFFilteredFolders::TFolderQuestion Folder;
  TSFFilteredFolders::TFileQuestion File;
  TSFFilteredFolders::TIdentityQuestion Identity;
};

TCacheQuestions QuestionsOf(TQuestions& AQ) {
  return {[&AQ](const QString& AFolder, std::optional<TLocalFolderId>& AReached) -> std::optional<bool> {
            AQ.Folders << AFolder;
            if (AQ.Undecided.contains(AFolder)) return std::nullopt;
            if (AQ.Reaches.contains(AFolder)) AReached = AQ.Reaches.value(AFolder);
            return AQ.Filtered.contains(AFolder);
          },
          [&AQ](const QString& APath) {
            AQ.Files << APath;
            return APath.endsWith(QLatin1String("/in.txt"));
          },
          [&AQ](const QString& AFolder) -> std::optional<TLocalFolderId> {
            AQ.Looks << AFolder;
            if (!AQ.Reaches.contains(AFolder)) return std::nullopt;
            return AQ.Reaches.value(AFolder);
          }};
}

TSFFilteredFolders MakeCache(TQuestions& AQ, std::shared_ptr<TSFFolderWatch> AWatch = nullptr) {
  TCacheQuestions questions = QuestionsOf(AQ);
  return TSFFilteredFolders(std::move(questions.Folder), std::move(questions.File), std::move(questions.Identity),
                            std::move(AWatch));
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
  EXPECT_TRUE(q.Looks.isEmpty());  // answers not taken by what a folder is need no look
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

// An answer taken by what the folder is holds while the name reaches that folder: one
// look per file, and the folder asked again when the look finds another folder, the
// same folder through another mount, or nothing.
TEST(FilteredFolders, AnAnswerTakenByTheFolderHoldsWhileTheNameReachesIt) {
  TQuestions q;
  const TLocalFolderId plain{8, 100, true, 5, 0, 30};
  TLocalFolderId secret{8, 200, true, 6, 0, 30};
  q.Reaches.insert("/t/a", plain);
  TSFFilteredFolders cache = MakeCache(q);
  EXPECT_FALSE(cache.FileFiltered("/t/a/1"));
  EXPECT_FALSE(cache.FileFiltered("/t/a/2"));
  EXPECT_EQ(q.Folders.size(), 1);
  EXPECT_EQ(q.Looks, QStringList({"/t/a"}));

  const struct {
    const char* What;
    std::optional<TLocalFolderId> Reached;
    bool Filtered;
  } changes[] = {
      {"a link into the encrypting folder", secret, true},
      {"the same folder bound through another mount", TLocalFolderId{8, 200, true, 6, 0, 31}, false},
      {"a folder made anew with the old number", TLocalFolderId{8, 200, true, 7, 0, 31}, true},
      {"the name gone", std::nullopt, false},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.What);
    q.Folders.clear();
    if (c.Reached)
      q.Reaches.insert("/t/a", *c.Reached);
    else
      q.Reaches.remove("/t/a");
    if (c.Filtered)
      q.Filtered.insert("/t/a");
    else
      q.Filtered.remove("/t/a");
    EXPECT_EQ(cache.FileFiltered("/t/a/x"), c.Filtered);
    EXPECT_EQ(q.Folders, QStringList({"/t/a"}));
  }
}

// Under a watch of the names on its way, a folder's answer needs no look per file:
// one look when it is taken, and the folder is asked again once the watch tells of a
// change. A folder the kernel will not watch is looked at for each file instead.
TEST(FilteredFolders, UnderAWatchAFolderIsLookedAtOnceAndAskedAgainAfterAChange) {
  QTemporaryDir home;
  const QString folder = home.filePath("a");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString missing = home.filePath("not-there");
  TQuestions q;
  q.Reaches.insert(folder, TLocalFolderId{8, 100, true, 5, 0, 30});
  q.Reaches.insert(missing, TLocalFolderId{8, 101, true, 5, 0, 30});
  const auto watch = std::make_shared<TSFFolderWatch>();
  TSFFilteredFolders cache = MakeCache(q, watch);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.FileFiltered(folder + QStringLiteral("/%1").arg(i)));
  EXPECT_EQ(q.Folders, QStringList({folder}));
  EXPECT_EQ(q.Looks, QStringList({folder}));

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.FileFiltered(missing + QStringLiteral("/%1").arg(i)));
  EXPECT_EQ(q.Looks.count(missing), 2);  // each file after the one that asked

  const std::uint64_t before = watch->Changes();
  ASSERT_TRUE(QDir().rename(folder, home.filePath("moved")));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (int i = 0; i < 500 && watch->Changes() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(watch->Changes(), before) << "the watch saw no change";
  q.Folders.clear();
  q.Filtered.insert(folder);
  q.Reaches.insert(folder, TLocalFolderId{8, 102, true, 5, 0, 30});  // the folder made anew
  EXPECT_TRUE(cache.FileFiltered(folder + "/after"));
  EXPECT_EQ(q.Folders, QStringList({folder}));
}

}  // namespace

namespace {

// The job asks a queued file's folders while the worker still copies the files before
// it; the worker then finds the answers ready.
TEST(FilteredFolders, FoldersAskedAheadAreReadyForTheWorker) {
  TQuestions q;
  q.Filtered = {"/enc/a", "/enc/b"};
  q.Reaches = {{"/enc/a", TLocalFolderId{1, 2}}};  // an answer taken by what the folder is
  TCacheQuestions questions = QuestionsOf(q);
  TSFRoutedRoots routes(std::make_shared<TSFFilteredFolders>(std::move(questions.Folder), std::move(questions.File),
                                                             std::move(questions.Identity)));
  routes.Add(QStringLiteral("/routed"));
  // A copy from /src into /enc: each pair of folders is asked once, however many files.
  for (const char* folder : {"a", "b"})
    for (int i = 0; i < 3; ++i) {
      routes.AskAhead(QStringLiteral("/src/%1/f%2").arg(QLatin1String(folder)).arg(i));
      routes.AskAhead(QStringLiteral("/enc/%1/f%2").arg(QLatin1String(folder)).arg(i));
    }
  routes.AskAhead(QStringLiteral("/routed/x/f"));  // routed anyway: nothing to ask
  routes.AskAhead(QStringLiteral("ftp://host/enc/a/f"));
  EXPECT_EQ(q.Folders, QStringList({"/src/a", "/enc/a", "/src/b", "/enc/b"}));
  // The worker, on its own thread, takes the answers as they were given.
  std::thread worker([&] {
    EXPECT_FALSE(routes.RoutesFile(QStringLiteral("/src/b/f9")));
    EXPECT_TRUE(routes.RoutesFile(QStringLiteral("/enc/b/f9")));
    EXPECT_TRUE(routes.RoutesFile(QStringLiteral("/routed/x/f")));
  });
  worker.join();
  EXPECT_EQ(q.Folders.size(), 4);
  // An answer taken by what the folder is still holds only while the name reaches it:
  // the worker's file looks (no watch here), and once the name leads elsewhere the
  // folder is asked again.
  q.Looks.clear();
  EXPECT_TRUE(routes.RoutesFile(QStringLiteral("/enc/a/f9")));
  EXPECT_EQ(q.Looks, QStringList({"/enc/a"}));
  q.Reaches[QStringLiteral("/enc/a")] = TLocalFolderId{1, 3};
  q.Filtered.remove(QStringLiteral("/enc/a"));
  EXPECT_FALSE(routes.RoutesFile(QStringLiteral("/enc/a/f9")));
  EXPECT_EQ(q.Folders.size(), 5);
}

TEST(FilteredFolders, AQuestionThatFailsAheadIsLeftToTheWorker) {
  int asked = 0;
  TSFRoutedRoots routes(std::make_shared<TSFFilteredFolders>(
      [&asked](const QString&, std::optional<TLocalFolderId>&) -> std::optional<bool> {
        if (++asked == 1) throw std::runtime_error("the disk went away");
        return true;
      },
      [](const QString&) { return false; }, [](const QString&) { return std::nullopt; }));
  EXPECT_NO_THROW(routes.AskAhead(QStringLiteral("/enc/f1")));
  EXPECT_TRUE(routes.RoutesFile(QStringLiteral("/enc/f1")));
  EXPECT_EQ(asked, 2);
}

}  // namespace

namespace {

// An answer taken by what the folder is holds a second at most, even where the name
// still reaches the same folder: then the folder is asked again.
TEST(FilteredFolders, AnAnswerTakenByTheFolderIsAskedAgainAfterItsSecond) {
  TQuestions q;
  q.Filtered = {"/enc"};
  q.Reaches = {{"/enc", TLocalFolderId{1, 2}}};
  TSFFilteredFolders cache = MakeCache(q);
  EXPECT_TRUE(cache.FileFiltered(QStringLiteral("/enc/f1")));
  EXPECT_TRUE(cache.FileFiltered(QStringLiteral("/enc/f2")));
  EXPECT_EQ(q.Folders.size(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(cache.FileFiltered(QStringLiteral("/enc/f3")));
  EXPECT_EQ(q.Folders, QStringList({"/enc", "/enc"}));
}

}  // namespace
