/*
 * Tests the store for files shared between users, which loads and saves streams and text lists by
 * name. Relative names are resolved below a common folder and absolute paths are used as given;
 * most tests compare the client's view with the bytes on disk. The fixture points XDG_DATA_HOME
 * into a temporary directory, so the real data folder stays untouched. The last test swaps the
 * file backend for a counting one to show that the client lets calls from several threads through
 * one at a time.
 */
#include "foundation/ipc/CommonUserFolderClient.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// A private data folder for the test; the common users folder lies below it.
class CommonUserFolderTest : public ::testing::Test {
 protected:
  // FClient is constructed before this runs, so the tests depend on the folder being looked up
  // when a file is used and not when the client is made.
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FEnv.Set("XDG_DATA_HOME", FTemp.path() + "/data");
  }
  // Ends in a separator, so that names can be appended directly.
  QString Folder() const { return FTemp.path() + "/data/Orvane/VirtualCommonUsers/"; }
  QString Outside() const { return FTemp.path() + "/outside"; }

  QTemporaryDir FTemp;
  TEnvGuard FEnv;
  TCommonUserFolderClient FClient;
};

// Starts from an empty stream, so the result is exactly what the file holds.
QByteArray Load(TCommonUserFolderClient& client, const QString& name) {
  TMemoryStream stream;
  client.LoadStreamFromFile(stream, name);
  return stream.Bytes();
}

void Save(TCommonUserFolderClient& client, const QString& name, const QByteArray& bytes) {
  TMemoryStream stream(bytes);
  client.SaveStreamToFile(stream, name, true);
}
}  // namespace

TEST_F(CommonUserFolderTest, NamesResolveUnderTheFolderUnlessAbsolute) {
  struct Case {
    QString name;
    QString path;
  };
  // Relative names have '\' turned into '/'; the '~' sequences in the second one pass through
  // unchanged.
  const Case cases[] = {
      {"Steadfile\\SteadfileUpdate.ini", Folder() + "Steadfile/SteadfileUpdate.ini"},
      {"C~3A~5CData~5Cx.txt.SFBadData", Folder() + "C~3A~5CData~5Cx.txt.SFBadData"},
      {"plain", Folder() + "plain"},
      // Absolute local paths stay as given: '\' is a name character there, and a
      // doubled separator does not make them relative.
      {"/srv/a\\b", "/srv/a\\b"},
      {"/srv//b", "/srv//b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TCommonUserFolderFileBackend::ResolvePath(c.name), c.path) << c.name.toStdString();
  EXPECT_TRUE(TCommonUserFolderClient::IsFileMode());
  EXPECT_FALSE(TCommonUserFolderClient::IsPortable());
  EXPECT_FALSE(TCommonUserFolderClient::IsWin98Mode());
}

TEST_F(CommonUserFolderTest, SaveCreatesFoldersAndLoadReadsBack) {
  const QString name = "Steadfile\\Sub\\state.bin";
  EXPECT_FALSE(FClient.FileExists(name));
  EXPECT_EQ(FClient.GetFileStamp(name), 0);

  // Only the bytes from the source's position onwards are written.
  TMemoryStream source(QByteArray("skip|payload"));
  // Position 5 is just behind "skip|", so the file receives "payload" alone.
  source.SetPosition(5);
  FClient.SaveStreamToFile(source, name, false);
  EXPECT_EQ(ReadWholeFile(Folder() + "Steadfile/Sub/state.bin"), "payload");
  EXPECT_TRUE(FClient.FileExists(name));
  // The stamp is 1 for an existing file and 0 for a missing one; it says nothing about when or how
  // often the file was saved.
  EXPECT_EQ(FClient.GetFileStamp(name), 1);

  // Loading appends at the target's position.
  TMemoryStream target(QByteArray("head:"));
  // The stream is moved to its end first, as loading writes at the current position and would
  // otherwise overwrite "head:".
  target.Seek(0, soEnd);
  FClient.LoadStreamFromFile(target, name);
  EXPECT_EQ(target.Bytes(), "head:payload");

  // A shorter save leaves nothing of the longer content.
  Save(FClient, name, "ab");
  EXPECT_EQ(Load(FClient, name), "ab");
  Save(FClient, name, QByteArray());
  EXPECT_EQ(Load(FClient, name), QByteArray());
  // The stamp never follows the file's time.
  EXPECT_EQ(FClient.GetFileStamp(name), 1);

  FClient.DeleteFile(name);
  EXPECT_FALSE(FClient.FileExists(name));
  EXPECT_EQ(FClient.GetFileStamp(name), 0);
  // Deleting a file that is already gone is not an error.
  EXPECT_NO_THROW(FClient.DeleteFile(name));
}

TEST_F(CommonUserFolderTest, AbsolutePathsAreUsedAsTheyStand) {
  Save(FClient, Outside() + "/deep/x.bin", "abs");
  EXPECT_EQ(ReadWholeFile(Outside() + "/deep/x.bin"), "abs");
  EXPECT_TRUE(FClient.FileExists(Outside() + "/deep/x.bin"));
  // Saving to an absolute path creates the missing parents there but must not create the common
  // folder as a side effect.
  EXPECT_FALSE(QDir(Folder()).exists());
}

TEST_F(CommonUserFolderTest, MissingFileFailsAndAppendsNothing) {
  TMemoryStream target(QByteArray("kept"));
  target.Seek(0, soEnd);
  EXPECT_THROW(FClient.LoadStreamFromFile(target, "Steadfile\\missing.bin"), EFOpenError);
  // The failure has to come before anything is written to the target, so a caller can go on using
  // its stream.
  EXPECT_EQ(target.Bytes(), "kept");
  TStringList list;
  EXPECT_THROW(FClient.LoadAnsiTextFromFile(list, "missing.txt"), EFOpenError);
}

TEST_F(CommonUserFolderTest, FoldersAreNotFiles) {
  // Creates a real directory under the name, so a bare test for existence would wrongly report a
  // file.
  ASSERT_TRUE(QDir().mkpath(Folder() + "Steadfile"));
  EXPECT_FALSE(FClient.FileExists("Steadfile"));
  EXPECT_EQ(FClient.GetFileStamp("Steadfile"), 0);
}

TEST_F(CommonUserFolderTest, SavesReplaceTheFileAtomically) {
  const QString name = "records\\list.txt";
  Save(FClient, name, "old content");
  const QByteArray path = (Folder() + "records/list.txt").toUtf8();
  // A reader that holds the old file keeps seeing it whole while a new one is saved.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The save must put a new file in place of the old one. Writing into the existing file would
  // change what the open descriptor reads, and the check below would not find "old content".
  Save(FClient, name, "new");
  char buffer[64] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  EXPECT_EQ(QByteArray(buffer, int(n)), "old content");
  EXPECT_EQ(Load(FClient, name), "new");
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(Folder() + "records").entryList(QDir::Files), QStringList{"list.txt"});
}

TEST_F(CommonUserFolderTest, TextListsRoundTrip) {
  TStringList source;
  source.Add("Name=C:\\Data\\x.txt");
  source.Add("Umlaut=Größe");
  FClient.SaveAnsiTextToFile(source, "Steadfile\\Lists\\assoc.txt");
  TStringList target;
  // Loading a list replaces its entries, unlike loading a stream, which adds to it.
  target.Add("replaced");
  FClient.LoadAnsiTextFromFile(target, "Steadfile\\Lists\\assoc.txt");
  EXPECT_EQ(target.Text(), source.Text());
  // The umlauts must be stored as UTF-8. The literal is split before the "e" because the hex
  // escape would otherwise swallow it as another digit.
  EXPECT_TRUE(ReadWholeFile(Folder() + "Steadfile/Lists/assoc.txt")
                  .contains("Gr\xC3\xB6\xC3\x9F"
                            "e"));
}

// With plain files there is no register to keep: registering does nothing visible and
// unregistering reports false.
TEST_F(CommonUserFolderTest, ProgramRegisterIsEmptyInFileMode) {
  EXPECT_NO_THROW(FClient.RegisterProgram("steadfile"));
  EXPECT_FALSE(FClient.UnRegisterProgram("steadfile"));
}

TEST_F(CommonUserFolderTest, ProcessClientFindsTheFolderAndSurvivesClose) {
  Save(CommonUserFolderClient(), "Steadfile\\p.bin", "shared");
  EXPECT_EQ(ReadWholeFile(Folder() + "Steadfile/p.bin"), "shared");
  // Closing drops the process-wide client; the next call to CommonUserFolderClient() must give a
  // working one that finds the file again.
  CloseCommonUserFolderClient();
  EXPECT_EQ(Load(CommonUserFolderClient(), "Steadfile\\p.bin"), "shared");
}

namespace {
// Counts how many calls are inside the backend at once.
class TCountingBackend : public ICommonUserFolderBackend {
 public:
  bool FileExists(const QString&) override {
    Enter();
    return true;
  }
  void DeleteFile(const QString&) override { Enter(); }
  qint64 GetFileStamp(const QString&) override {
    Enter();
    return 7;
  }
  void LoadStreamFromFile(TStream&, const QString&) override { Enter(); }
  void SaveStreamToFile(TStream&, const QString&, bool update) override {
    Enter();
    LastUpdate = update;
  }
  void LoadAnsiTextFromFile(TStringList&, const QString&) override { Enter(); }
  void SaveAnsiTextToFile(const TStringList&, const QString&) override { Enter(); }
  void RegisterProgram(const QByteArray&) override { Enter(); }
  bool UnRegisterProgram(const QByteArray&) override {
    Enter();
    return true;
  }

  std::atomic<int> Inside{0};
  std::atomic<int> MaxInside{0};
  std::atomic<int> Calls{0};
  bool LastUpdate = false;

 private:
  void Enter() {
    const int now = ++Inside;
    if (now > MaxInside) MaxInside = now;
    // Yielding stretches the time spent inside, which gives the other threads a real chance to
    // overlap if the client does not hold them back.
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    ++Calls;
    --Inside;
  }
};
}  // namespace

TEST(CommonUserFolderClient, AnotherBackendTakesEveryCallOneAtATime) {
  auto backend = std::make_shared<TCountingBackend>();
  TCommonUserFolderClient client(backend);
  TMemoryStream stream;
  // Passes true because LastUpdate starts as false, so the flag must really have come through the
  // client.
  client.SaveStreamToFile(stream, "x", true);
  EXPECT_TRUE(backend->LastUpdate);
  EXPECT_EQ(client.GetFileStamp("x"), 7);
  EXPECT_TRUE(client.UnRegisterProgram("p"));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&client] {
      for (int i = 0; i < 200; ++i) client.FileExists("x");
    });
  for (auto& thread : threads) thread.join();
  // Three calls above plus 4 threads with 200 each make 803; a lost or doubled call would change
  // the sum.
  EXPECT_EQ(backend->Calls, 3 + 800);
  EXPECT_EQ(backend->MaxInside, 1);
}
