// An encrypting folder is known by what it is on the disk, and only while it is that
// object: a folder made after it was deleted never takes its filter; a file with other
// hard links is never written in place when one of them may lie in the folder; a bind
// mount of a subfolder is inside it; a configured folder behind a link onto a mount
// that does not answer holds up neither other copies nor the program's end.
#include "copyengine/fsroute/PathRoute.h"
#include "fixtures/BadFsMount.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/local/LocalIdentity.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace {

class FilterIdentityTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterCryptoFilters();
    });
  }
  void TearDown() override {
    QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
    FileSystemManager()->Personalize();
    RoutedCopyJobTestBase::TearDown();
  }
  void SetFilter(const QString& AFolder) {
    WriteSettings(
        TInProcessVirtualFileSystemFilterManager::SettingsFileName(),
        QStringLiteral("[Filters/List]\nF=1\n[Filters/Paths/F]\nPath=%1\nTypes=T\n[Filters/Types/T]\n"
                       "Type=TBlowfishCryptoFilterStream\nPassword=password\n")
            .arg(AFolder));
    FileSystemManager()->Personalize();
  }
  void WriteThroughFileSystem(const QString& AFolder, const QString& AName, const QByteArray& AData) {
    const auto folder = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(AFolder));
    ASSERT_TRUE(folder) << AFolder.toStdString();
    WriteAll(folder->CreateFileStreamByShortName(AName), AData);
  }
  static QByteArray ReadThroughFileSystem(const QString& APath) {
    const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(APath));
    return file ? ReadAll(file->GetStream(false)) : QByteArray("<missing>");
  }
  static ino_t InodeOf(const QString& APath) {
    struct stat st {};
    return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST(FolderIdentity, TheSameNumbersWithAnotherBirthTimeAreAnotherFolder) {
  const TLocalFolderId born{8, 42, true, 1000, 5, 0};
  const struct {
    TLocalFolderId Other;
    bool Same;
  } cases[] = {
      {{8, 42, true, 1000, 5, 0}, true},
      {{8, 42, true, 1000, 6, 0}, false},  // made anew with the old number
      {{8, 42, true, 1001, 5, 0}, false},
      {{8, 42, false, 0, 0, 0}, true},  // a side that cannot tell
      {{8, 43, true, 1000, 5, 0}, false},
      {{9, 42, true, 1000, 5, 0}, false},
      {{8, 42, true, 1000, 5, 77}, true},  // reached through another mount
  };
  for (const auto& c : cases) {
    EXPECT_EQ(born == c.Other, c.Same)
        << c.Other.Device << ":" << c.Other.Inode << " " << c.Other.BirthSec << "." << c.Other.BirthNsec;
  }
}

TEST_F(FilterIdentityTest, AFolderMadeAfterTheEncryptingFolderWasDeletedIsPlainEvenWithItsNumber) {
  QDir().mkpath(Path("ru/Secret"));
  QDir().mkpath(Path("ru/photos"));
  SetFilter(Path("ru/Secret"));
  ASSERT_TRUE(FileSystemManager()->HasStreamFilterChain(Path("ru/Secret/x")));
  const ino_t secretInode = InodeOf(Path("ru/Secret"));
  ASSERT_TRUE(QDir().rmdir(Path("ru/Secret")));
  // New folders until one gets the deleted folder's number (ext4 gives it back soon).
  QString reused;
  for (int i = 0; i < 200 && reused.isEmpty(); ++i) {
    const QString folder = Path(QStringLiteral("ru/photos/new%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(FileSystemManager()->HasStreamFilterChain(folder + "/photo.txt")) << folder.toStdString();
    if (InodeOf(folder) == secretInode) reused = folder;
  }
  if (reused.isEmpty()) {
    std::cout << "no folder got the deleted folder's number here\n";
  } else {
    WriteThroughFileSystem(reused, "photo.txt", "plain photo");
    EXPECT_EQ(Read(reused + "/photo.txt"), QByteArray("plain photo"));
  }
  // Made again where the settings name it, the folder encrypts again.
  ASSERT_TRUE(QDir().mkpath(Path("ru/Secret")));
  EXPECT_TRUE(FileSystemManager()->HasStreamFilterChain(Path("ru/Secret/x")));
  WriteThroughFileSystem(Path("ru/Secret"), "s.txt", "secret again");
  EXPECT_NE(Read(Path("ru/Secret/s.txt")), QByteArray("secret again"));
  EXPECT_EQ(ReadThroughFileSystem(Path("ru/Secret/s.txt")), QByteArray("secret again"));
}

TEST_F(FilterIdentityTest, AnEncryptingFolderMadeAgainIsEncipheredWhenReachedThroughALink) {
  // The folder is deleted and made again while the program runs; files then reach it
  // only through a link, never by the name the settings give it.
  QDir().mkpath(Path("re/Secret"));
  QDir().mkpath(Path("re/out"));
  SetFilter(Path("re/Secret"));
  ASSERT_TRUE(FileSystemManager()->HasStreamFilterChain(Path("re/Secret/x")));
  ASSERT_TRUE(QDir().rmdir(Path("re/Secret")));
  ASSERT_TRUE(QDir().mkpath(Path("re/Secret")));
  ASSERT_TRUE(QFile::link(Path("re/Secret"), Path("re/out/docs")));
  EXPECT_TRUE(FileSystemManager()->HasStreamFilterChain(Path("re/out/docs/x")));
  Write("re/src/a.txt", "plain text that must be enciphered");
  Write("re/src/b.txt", "plain text moved into the folder");
  const struct {
    const char* Name;
    const char* Move;
  } cases[] = {{"a.txt", "0"}, {"b.txt", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray plain = Read(Path("re/src/") + c.Name);
    const TJobOutcome outcome = RunJob({"Source=" + Path("re/src/") + c.Name, "Target=" + Path("re/out/docs"),
                                        "MoveContents=" + QString::fromLatin1(c.Move), "Silent=1"});
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(outcome.Summary.Full, 1);
    const QByteArray stored = Read(Path("re/Secret/") + c.Name);
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_NE(stored, plain);
    EXPECT_EQ(ReadThroughFileSystem(Path("re/Secret/") + c.Name), plain);
  }
  // Gone for good, it passes its filter to nothing reached through the link.
  ASSERT_TRUE(QFile::remove(Path("re/out/docs")));
  ASSERT_TRUE(QDir(Path("re/Secret")).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(Path("re/plain")));
  ASSERT_TRUE(QFile::link(Path("re/plain"), Path("re/out/docs")));
  EXPECT_FALSE(FileSystemManager()->HasStreamFilterChain(Path("re/out/docs/x")));
}

TEST_F(FilterIdentityTest, AnEncryptingFolderMadeAfterTheSettingsIsEncipheredWhenReachedThroughALink) {
  // Configured before it exists; made, then reached only through a link, at once.
  QDir().mkpath(Path("nx/out"));
  SetFilter(Path("nx/Secret/inner"));
  EXPECT_FALSE(FileSystemManager()->HasStreamFilterChain(Path("nx/out/x")));
  ASSERT_TRUE(QDir().mkpath(Path("nx/Secret/inner")));
  ASSERT_TRUE(QFile::link(Path("nx/Secret/inner"), Path("nx/out/docs")));
  EXPECT_TRUE(FileSystemManager()->HasStreamFilterChain(Path("nx/out/docs/x")));
  Write("nx/src/a.txt", "plain text that must be enciphered");
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("nx/src/a.txt"), "Target=" + Path("nx/out/docs"), "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_NE(Read(Path("nx/Secret/inner/a.txt")), QByteArray("plain text that must be enciphered"));
  EXPECT_EQ(ReadThroughFileSystem(Path("nx/Secret/inner/a.txt")),
            QByteArray("plain text that must be enciphered"));
  // A plain folder elsewhere stays plain.
  EXPECT_FALSE(FileSystemManager()->HasStreamFilterChain(Path("nx/out/x")));
}

TEST_F(FilterIdentityTest, AHardLinkIntoTheEncryptingFolderIsNeverWrittenInPlace) {
  QDir().mkpath(Path("Secret"));
  QDir().mkpath(Path("hl"));
  SetFilter(Path("Secret"));
  WriteThroughFileSystem(Path("Secret"), "h.txt", "original secret");
  const QByteArray enciphered = Read(Path("Secret/h.txt"));
  Write("src9/h.txt", "overwrite plain, longer than the secret");
  Write("hl/single.txt", "one name");
  EXPECT_FALSE(FileSystemManager()->HasLinksOnFilteredDisk(Path("hl/single.txt")));
  // Overwrite, repair in place (the shorter target would get its missing tail) and
  // append: the file in the folder keeps its bytes.
  const struct {
    const char* Action;
    bool Written;  // the linked name gets the new content as a file of its own
  } cases[] = {{"1", true}, {"4", true}, {"5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    HardLinkAnew(Path("Secret/h.txt"), Path("hl/h.txt"));
    EXPECT_TRUE(FileSystemManager()->HasLinksOnFilteredDisk(Path("hl/h.txt")));
    const TJobOutcome outcome = RunJob({"Source=" + Path("src9/h.txt"), "Target=" + Path("hl"),
                                        "ReplaceAction=" + QString::fromLatin1(c.Action), "Silent=1"});
    EXPECT_EQ(Read(Path("Secret/h.txt")), enciphered);
    EXPECT_EQ(ReadThroughFileSystem(Path("Secret/h.txt")), QByteArray("original secret"));
    if (c.Written) {
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      EXPECT_EQ(Read(Path("hl/h.txt")), QByteArray("overwrite plain, longer than the secret"));
      EXPECT_NE(InodeOf(Path("hl/h.txt")), InodeOf(Path("Secret/h.txt")));
    } else {
      EXPECT_EQ(outcome.Summary.Full, 0);
      ASSERT_EQ(outcome.Summary.Problems.size(), 1);
      EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("hard links")))
          << outcome.Summary.Problems[0].toStdString();
    }
  }
  // Without an encrypting folder on the disk a linked file is written as ever.
  QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
  FileSystemManager()->Personalize();
  EXPECT_FALSE(FileSystemManager()->HasLinksOnFilteredDisk(Path("hl/h.txt")));
}

TEST(FolderIdentity, ABindMountOfASubfolderLiesInsideTheFolder) {
  // Ann's encrypting folder is /home/ann/Secret on the btrfs subvolume "@home"; its
  // subfolder "sub" is bound at /mnt/bindsub, the subvolume again at /mnt/homeagain.
  const std::vector<TMountEntry> mounts = ParseMountInfo(
      "60 1 0:40 /@ / rw,relatime - btrfs /dev/sda3 rw,subvol=/@\n"
      "61 60 0:40 /@home /home rw,relatime - btrfs /dev/sda3 rw,subvol=/@home\n"
      "62 60 0:40 /@home/ann/Secret/sub /mnt/bind\\040sub rw,relatime - btrfs /dev/sda3 rw,subvol=/@home\n"
      "63 60 0:40 /@home/ann/Secrets /mnt/sibling rw,relatime - btrfs /dev/sda3 rw,subvol=/@home\n"
      "64 60 0:40 /@home /mnt/homeagain rw,relatime - btrfs /dev/sda3 rw,subvol=/@home\n"
      "65 60 0:41 /ann/Secret/sub /mnt/otherdisk rw,relatime - ext4 /dev/sdb1 rw\n");
  const QString secret = LocalIdentity::PathInFileSystem(mounts, 61, QStringLiteral("/home/ann/Secret"));
  EXPECT_EQ(secret, QStringLiteral("/@home/ann/Secret"));
  EXPECT_EQ(LocalIdentity::PathInFileSystem(mounts, 64, QStringLiteral("/mnt/homeagain/ann/Secret")), secret);
  EXPECT_EQ(LocalIdentity::PathInFileSystem(mounts, 60, QStringLiteral("/")), QStringLiteral("/@"));
  EXPECT_EQ(LocalIdentity::PathInFileSystem(mounts, 99, QStringLiteral("/x")), QString());

  const dev_t disk = 40, other = 41;
  const TLocalFolderId folder{disk, 500, false, 0, 0, 61};
  // Chains of a folder below each mount's root: the root, then the folders above its
  // mount point ("/mnt", "/") on the root mount.
  const auto chainBelow = [&](dev_t device, std::uint64_t mountId) {
    return std::vector<TLocalFolderId>{{device, 900, false, 0, 0, mountId},
                                       {device, 800, false, 0, 0, mountId},
                                       {disk, 300, false, 0, 0, 60},
                                       {disk, 256, false, 0, 0, 60}};
  };
  const struct {
    std::uint64_t MountId;
    dev_t Device;
    bool Inside;
  } cases[] = {{62, disk, true}, {63, disk, false}, {64, disk, false}, {65, other, false}, {60, disk, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MountId);
    EXPECT_EQ(LocalIdentity::BoundInside(mounts, chainBelow(c.Device, c.MountId), folder, secret), c.Inside);
  }
}

// The configured folder's path runs through a link onto a mount whose lookups do not
// answer. Run as a program of its own by the test below: it writes a plain file through
// the file systems and ends.
TEST(FilterIdentityChild, WritesAPlainFileAndEnds) {
  const QByteArray target = qgetenv("SF_IDENTITY_CHILD_TARGET");
  if (target.isEmpty()) GTEST_SKIP() << "run by AConfiguredFolderBehindALinkOnAStallingMountHoldsUpNothing";
  TestFileSystemManager();
  TInprocessFileSystemManager::UpdateSettingsPath();
  RegisterCryptoFilters();
  FileSystemManager()->Personalize();
  const QString folder = PathCodec::Decode(target);
  ASSERT_FALSE(FileSystemManager()->HasStreamFilterChain(folder + "/c.txt"));
  const auto item = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(folder));
  ASSERT_TRUE(item);
  WriteAll(item->CreateFileStreamByShortName(QStringLiteral("c.txt")), "plain child");
}

TEST_F(FilterIdentityTest, AConfiguredFolderBehindALinkOnAStallingMountHoldsUpNothing) {
  SF_REQUIRE_FUSE();
  // Every lookup inside "stall" waits a minute, as a network share that is down.
  BadFsMount fs("dir stall stall=60000\n");
  struct TRelease {
    const BadFsMount& Fs;
    ~TRelease() { Fs.Control("dir stall\n"); }
  } release{fs};
  ASSERT_TRUE(QFile::link(fs.MountPoint(), Path("nas")));
  Write("e2e/src2/doc.txt", "sixteen bytes!!\n");
  QDir().mkpath(Path("plainout"));
  SetFilter(Path("nas/stall/Secret"));
  QElapsedTimer clock;
  clock.start();
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("e2e/src2"), "Target=" + Path("plainout"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("plainout/src2/doc.txt")), QByteArray("sixteen bytes!!\n"));
  EXPECT_LT(clock.elapsed(), 40000) << "a copy elsewhere waited on the stalling mount";

  // A program with the same settings writes elsewhere and ends while the look-up waits.
  const QByteArray exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toLocal8Bit();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("SF_IDENTITY_CHILD_TARGET=" + PathCodec::Encode(Path("plainout")).toStdString());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=FilterIdentityChild.WritesAPlainFileAndEnds";
  std::string exePath = exe.toStdString();
  char* argv[] = {exePath.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
       !ended && std::chrono::steady_clock::now() < until;) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      ended = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the program did not end while a look-up waited";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(Path("plainout/c.txt")), QByteArray("plain child"));
}

// The filter of the files of a folder is one answer for them all, and the same answer
// each file would get when asked by itself; a job asks it once per folder and still
// enciphers exactly the files that land in the encrypting folder.
TEST_F(FilterIdentityTest, TheFilesOfAFolderGetTheAnswerEachWouldGetByItself) {
  QDir().mkpath(Path("d/Secret/deep"));
  QDir().mkpath(Path("d/Secrets"));
  QDir().mkpath(Path("d/plain"));
  QDir().mkpath(Path("d/out"));
  ASSERT_TRUE(QFile::link(Path("d/Secret/deep"), Path("d/out/docs")));
  ASSERT_TRUE(QFile::link(Path("d/plain"), Path("d/Secret/away")));
  SetFilter(Path("d/Secret"));
  const struct {
    const char* Folder;
    std::optional<bool> Filtered;
  } cases[] = {
      {"d/Secret", true},
      {"d/Secret/deep", true},
      {"d/out/docs", true},     // a link into the folder
      {"d/Secret/away", false},  // a link inside it that leads out
      {"d/Secrets", false},      // a sibling that merely starts alike
      {"d/plain", false},
      {"d/out", false},
      {"d/Secret/not-made-yet", std::nullopt},  // each file then asks by itself
      {"d", std::nullopt},  // a file of it may be named as the configured folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    const QString folder = Path(QString::fromUtf8(c.Folder));
    EXPECT_EQ(FileSystemManager()->HasStreamFilterChainForFilesIn(folder, nullptr), c.Filtered);
    if (c.Filtered)
      EXPECT_EQ(FileSystemManager()->HasStreamFilterChain(folder + "/f.txt"), *c.Filtered);
  }
  // Without a filter every folder answers at once.
  QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
  FileSystemManager()->Personalize();
  EXPECT_EQ(FileSystemManager()->HasStreamFilterChainForFilesIn(Path("d/Secret"), nullptr), false);
}

// More folders than the job keeps answers for, walked in turn: only the files whose
// folder leads into the encrypting folder are enciphered, new target folders included.
TEST_F(FilterIdentityTest, AJobOverManyFoldersEnciphersExactlyTheFilesInTheEncryptingFolder) {
  constexpr int kFolders = 12;
  for (int i = 0; i < kFolders; ++i)
    for (const char* name : {"x.txt", "y.txt"})
      Write(QStringLiteral("m/src/f%1/%2").arg(i).arg(QLatin1String(name)), QStringLiteral("plain %1").arg(i).toUtf8());
  QDir().mkpath(Path("m/Secret/f5"));
  QDir().mkpath(Path("m/out/src"));
  ASSERT_TRUE(QFile::link(Path("m/Secret/f5"), Path("m/out/src/f5")));
  SetFilter(Path("m/Secret"));
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("m/src"), "Target=" + Path("m/out"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 2 * kFolders);
  for (int i = 0; i < kFolders; ++i) {
    SCOPED_TRACE(i);
    const QByteArray plain = QStringLiteral("plain %1").arg(i).toUtf8();
    for (const char* name : {"x.txt", "y.txt"}) {
      const QString target = QStringLiteral("m/out/src/f%1/%2").arg(i).arg(QLatin1String(name));
      const QByteArray stored = Read(Path(target));
      EXPECT_EQ(stored.size(), plain.size());
      EXPECT_EQ(stored == plain, i != 5);
    }
  }
  const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(Path("m/Secret/f5/x.txt")));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file->GetStream(false)), QByteArray("plain 5"));
}

// Waits, at most five seconds, for the watch to count a change after ABefore.
bool WatchSaw(const TSFFolderWatch& AWatch, std::uint64_t ABefore) {
  for (int i = 0; i < 500 && AWatch.Changes() == ABefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return AWatch.Changes() != ABefore;
}

// A job keeps its answer for a folder only while the folder's name reaches the same
// folder: replaced by a link between two files, the link turned elsewhere, a mount made
// over it or taken away, the encrypting folder moved off and made again, each next file
// gets the answer of the folder it now lands in. The kernel's watch tells each change.
TEST_F(FilterIdentityTest, AJobsAnswerForAFolderFollowsTheFolderItsNameReachesNow) {
  QDir().mkpath(Path("r/Secret/sub"));
  QDir().mkpath(Path("r/out/a"));
  QDir().mkpath(Path("r/out/b/c"));
  QDir().mkpath(Path("r/plain"));
  SetFilter(Path("r/Secret"));
  const auto watch = std::make_shared<TSFFolderWatch>();
  TSFFilteredFolders job(watch);  // as a job asks for each file, source or target
  const QString a = Path("r/out/a");
  const QString sub = Path("r/Secret/sub");
  int n = 0;
  const auto fileIn = [&n](const QString& AFolder) { return AFolder + QStringLiteral("/f%1.txt").arg(n++); };
  EXPECT_FALSE(job.FileFiltered(fileIn(a)));
  EXPECT_FALSE(job.FileFiltered(fileIn(a)));
  EXPECT_TRUE(job.FileFiltered(fileIn(sub)));
  // A change the job waits for: each step below must be seen by the watch.
  const auto change = [&watch](const std::function<void()>& AChange) {
    const std::uint64_t before = watch->Changes();
    AChange();
    return WatchSaw(*watch, before);
  };

  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QDir(a).removeRecursively());
    ASSERT_TRUE(QFile::link(Path("r/Secret"), a));
  }));
  EXPECT_TRUE(job.FileFiltered(fileIn(a))) << "replaced by a link into the encrypting folder";
  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::link(Path("r/plain"), a));
  }));
  EXPECT_FALSE(job.FileFiltered(fileIn(a))) << "the link turned to a plain folder";
  // A folder on the way renamed and another made at its name.
  EXPECT_FALSE(job.FileFiltered(fileIn(Path("r/out/b/c"))));
  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QDir().rename(Path("r/out"), Path("r/out-old")));
    ASSERT_TRUE(QFile::link(Path("r/Secret"), Path("r/out")));
  }));
  QDir().mkpath(Path("r/Secret/b/c"));
  EXPECT_TRUE(job.FileFiltered(fileIn(Path("r/out/b/c")))) << "a folder above replaced by a link";
  ASSERT_TRUE(QFile::remove(Path("r/out")));
  ASSERT_TRUE(QDir().rename(Path("r/out-old"), Path("r/out")));

  // The encrypting folder moved off and made again where it is configured: the job
  // answers each folder as a file of it would be answered by itself.
  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QDir().rename(Path("r/Secret"), Path("r/Secret-old")));
    ASSERT_TRUE(QDir().mkpath(sub));
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::link(Path("r/Secret-old"), a));
  }));
  for (const QString& folder : {a, sub}) {
    const QString file = fileIn(folder);
    EXPECT_EQ(job.FileFiltered(file), SFFilteredLocalFile(file)) << file.toStdString();
  }

  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QDir().mkpath(a));
  }));
  EXPECT_FALSE(job.FileFiltered(fileIn(a))) << "a plain folder again";
  struct TUnmount {
    QByteArray Path;
    bool Done = true;
    void Now() {
      if (!Done) ::umount2(Path.constData(), MNT_DETACH);
      Done = true;
    }
    ~TUnmount() { Now(); }
  } unmount{PathCodec::Encode(a)};
  int mounted = -1;
  ASSERT_TRUE(change([&] {
    mounted = ::mount(PathCodec::Encode(Path("r/Secret")).constData(), unmount.Path.constData(), nullptr, MS_BIND,
                      nullptr);
  }) || mounted != 0);
  if (mounted != 0) GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  unmount.Done = false;
  EXPECT_TRUE(job.FileFiltered(fileIn(a))) << "the encrypting folder bound over it";
  ASSERT_TRUE(change([&] { unmount.Now(); }));
  EXPECT_FALSE(job.FileFiltered(fileIn(a))) << "the mount taken away";
}

// A folder the job already answered, or one above it, moved into the encrypting folder
// while the job writes there, a link left at its old name: the files written after the
// move are enciphered at once. The folders keep their numbers, birth times and mounts
// through a rename, so only where they now lie tells.
TEST_F(FilterIdentityTest, AFolderMovedIntoTheEncryptingFolderWhileTheJobWritesThereIsEncipheredAtOnce) {
  QDir().mkpath(Path("r/Secret"));
  for (const char* folder : {"r/out/rs/d1", "r/out/rs/d2", "r/out/rs/d3"}) QDir().mkpath(Path(folder));
  SetFilter(Path("r/Secret"));
  const auto watch = std::make_shared<TSFFolderWatch>();
  TSFFilteredFolders job(watch);
  const auto fileIn = [this](const char* AFolder) { return Path(AFolder) + QStringLiteral("/f.bin"); };
  EXPECT_FALSE(job.FileFiltered(fileIn("r/out/rs/d1")));
  EXPECT_FALSE(job.FileFiltered(fileIn("r/out/rs/d2")));
  const auto moveIn = [&](const char* AFolder, const char* AInside) {
    const std::uint64_t before = watch->Changes();
    ASSERT_TRUE(QDir().rename(Path(AFolder), Path(AInside)));
    ASSERT_TRUE(QFile::link(Path(AInside), Path(AFolder)));
    ASSERT_TRUE(WatchSaw(*watch, before));
  };
  moveIn("r/out/rs/d1", "r/Secret/d1");
  EXPECT_TRUE(job.FileFiltered(fileIn("r/out/rs/d1"))) << "the folder itself moved in";
  moveIn("r/out/rs", "r/Secret/rs");
  EXPECT_TRUE(job.FileFiltered(fileIn("r/out/rs/d2"))) << "the folder above moved in";
  EXPECT_TRUE(job.FileFiltered(fileIn("r/out/rs/d3"))) << "a sibling first asked after the move";
  EXPECT_TRUE(SFFilteredLocalFile(fileIn("r/out/rs/d3")));
}

// The changes a watch of the names on the folder's way alone would miss: a link further
// down a chain of links turned into the encrypting folder, and the encrypting folder
// renamed over an empty folder of the job while a shell stands in it (the folder goes
// only when let go). Each is seen at once, not after the answer's second is over: in
// that second a job writes thousands of small files.
TEST_F(FilterIdentityTest, AJobsAnswerFollowsALinkDownAChainAndAFolderRenamedOverWhileHeld) {
  QDir().mkpath(Path("w/Secret"));
  QDir().mkpath(Path("w/plain"));
  QDir().mkpath(Path("w/out/held"));
  SetFilter(Path("w/Secret"));
  ASSERT_TRUE(QFile::link(QStringLiteral("second"), Path("w/out/first")));
  ASSERT_TRUE(QFile::link(QStringLiteral("../plain"), Path("w/out/second")));
  const auto watch = std::make_shared<TSFFolderWatch>();
  TSFFilteredFolders job(watch);
  int n = 0;
  const auto fileIn = [&n](const QString& AFolder) { return AFolder + QStringLiteral("/f%1.txt").arg(n++); };
  const auto change = [&watch](const std::function<void()>& AChange) {
    const std::uint64_t before = watch->Changes();
    AChange();
    return WatchSaw(*watch, before);
  };

  const QString first = Path("w/out/first");
  EXPECT_FALSE(job.FileFiltered(fileIn(first)));
  ASSERT_TRUE(change([&] {
    ASSERT_TRUE(QFile::link(QStringLiteral("../Secret"), Path("w/out/second.new")));
    ASSERT_EQ(::rename(PathCodec::Encode(Path("w/out/second.new")).constData(),
                       PathCodec::Encode(Path("w/out/second")).constData()),
              0);
  })) << "the second link of the chain turned";
  EXPECT_TRUE(job.FileFiltered(fileIn(first))) << "through the chain into the encrypting folder";

  const QString held = Path("w/out/held");
  EXPECT_FALSE(job.FileFiltered(fileIn(held)));
  const int standing = ::open(PathCodec::Encode(held).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(standing, 0);
  const bool seen = change([&] {
    ASSERT_EQ(::rename(PathCodec::Encode(Path("w/Secret")).constData(), PathCodec::Encode(held).constData()), 0)
        << std::strerror(errno);
  });
  ::close(standing);
  ASSERT_TRUE(seen) << "the folder renamed over while held";
  const QString file = fileIn(held);
  EXPECT_TRUE(SFFilteredLocalFile(file));
  EXPECT_TRUE(job.FileFiltered(file)) << "the encrypting folder now at the folder's name";
}

}  // namespace
