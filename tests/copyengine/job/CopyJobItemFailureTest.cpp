// A job never drops an item silently and never lets one bad item stop the rest: folders
// that cannot be read, entries that are not regular files, a folder that cannot be
// made, a record that cannot be read and a target that is its own source each fail
// alone, named with their path and the reason, and the job's own target folder is
// never walked as part of a source.
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include "copyengine/records/SFBadSectorStorage.h"
#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

class CopyJobItemFailureTest : public CopyJobTestBase {
 protected:
  // The "path: reason" line of a problem the summary names for this source, or empty.
  QString ProblemOf(const QString& ASource) const {
    for (const QString& p : FOwner.Outcome.Summary.Problems)
      if (p.startsWith(ASource + QStringLiteral(": "))) return p;
    return QString();
  }
  static bool Exists(const QString& APath) {
    struct stat st {};
    return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
  }
  void ExpectNoJobError() const {
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
  }
};

TEST_F(CopyJobItemFailureTest, UnreadableFoldersAreNamedAndCountedNotCopied) {
  SF_REQUIRE_FUSE();
  // One folder whose listing fails, one that cannot even be opened.
  BadFsMount fs(
      "file good.bin 65536 seed=1\n"
      "dir listing errno=EIO\n"
      "dir closed errno=EACCES opendir=1\n");
  const QString dst = Path("dst");
  ASSERT_TRUE(Run({"Source=" + fs.MountPoint(), "Target=" + dst, "ReplaceAction=1"}));

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
  EXPECT_EQ(Read(dst + "/" + folder + "/good.bin"), BadFsMount::Content(1, 0, 65536));
  EXPECT_EQ(s.NotCopied, 2) << s.Problems.join('\n').toStdString();
  EXPECT_EQ(s.ExitCode(), 1);
  EXPECT_TRUE(ProblemOf(fs.Path("listing")).contains(ErrnoText(EIO)))
      << ProblemOf(fs.Path("listing")).toStdString();
  EXPECT_TRUE(ProblemOf(fs.Path("closed")).contains(ErrnoText(EACCES)))
      << ProblemOf(fs.Path("closed")).toStdString();
}

TEST_F(CopyJobItemFailureTest, LinksPipesSocketsAndDevicesAreReportedNotCopied) {
  Write("src/a.txt", "alpha");
  ASSERT_EQ(::symlink("a.txt", PathCodec::Encode(Path("src/link")).constData()), 0);
  ASSERT_EQ(::mkfifo(PathCodec::Encode(Path("src/pipe")).constData(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray sockPath = PathCodec::Encode(Path("src/sock"));
  ASSERT_LT(static_cast<size_t>(sockPath.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.constData(), static_cast<size_t>(sockPath.size()));
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Only root may make a device node; elsewhere that case is left out.
  const bool device =
      ::mknod(PathCodec::Encode(Path("src/dev")).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=1"}));
  ::close(sock);

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  EXPECT_EQ(Read(Path("dst/src/a.txt")), "alpha");
  EXPECT_EQ(s.Full, 1);
  EXPECT_EQ(s.NotCopied, device ? 4 : 3) << s.Problems.join('\n').toStdString();
  const struct {
    const char* Name;
    const char* Reason;
  } cases[] = {{"link", "A symbolic link, not followed"},
               {"pipe", "A named pipe (FIFO)"},
               {"sock", "A socket"},
               {"dev", "A device"}};
  for (const auto& c : cases) {
    if (!device && QLatin1String(c.Name) == QLatin1String("dev")) continue;
    EXPECT_TRUE(ProblemOf(Path("src/") + c.Name).endsWith(QLatin1String(c.Reason)))
        << c.Name << ": " << ProblemOf(Path("src/") + c.Name).toStdString();
    EXPECT_FALSE(Exists(Path("dst/src/") + c.Name)) << c.Name;
  }
}

TEST_F(CopyJobItemFailureTest, ACopyInsideItsSourceIsNotCopiedIntoItselfOnTheNextRun) {
  // The target inside the source, and the source's own folder as the target (the copy
  // then lands in a sub-folder of the source).
  const struct {
    const char* Name;
    const char* Target;
    const char* Copied;
    const char* Nested;
  } cases[] = {
      {"inside", "src/out", "src/out/src/a.txt", "src/out/src/out"},
      {"itself", "src", "src/src/a.txt", "src/src/src"},
  };
  for (const auto& c : cases) {
    QDir(Path("src")).removeRecursively();
    Write("src/a.txt", "alpha");
    for (int run = 0; run < 2; ++run) {
      FOwner.Ended = false;
      FOwner.Outcome = {};
      ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path(c.Target), "ReplaceAction=1"}));
      ExpectNoJobError();
      EXPECT_EQ(FOwner.Outcome.Summary.Full, 1) << c.Name << " run " << run;
      EXPECT_EQ(FOwner.Outcome.Summary.ExitCode(), 0) << c.Name << " run " << run;
    }
    EXPECT_EQ(Read(Path(c.Copied)), "alpha") << c.Name;
    EXPECT_FALSE(Exists(Path(c.Nested))) << c.Name;
  }
}

TEST_F(CopyJobItemFailureTest, AFolderDeeperThanAPathCanReachFailsAlone) {
  Write("src/top.txt", "top");
  // Made step by step from each folder: no single path may be this long.
  const QByteArray name(200, 'd');
  int fd = ::open(PathCodec::Encode(Path("src")).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
    const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(fd);

  ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=1"}));
  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  EXPECT_EQ(Read(Path("dst/src/top.txt")), "top");
  EXPECT_EQ(s.Full, 1);
  EXPECT_GE(s.NotCopied, 1);
  ASSERT_FALSE(s.Problems.isEmpty());
  EXPECT_TRUE(s.Problems.last().contains(QLatin1String("/deep.txt: not copied: ")))
      << s.Problems.last().toStdString();
  EXPECT_EQ(s.ExitCode(), 1);
}

TEST_F(CopyJobItemFailureTest, AFolderThatCannotBeMadeFailsAloneWithItsFiles) {
  Write("src/sub/f.txt", "in sub");
  Write("src/top.txt", "top");
  // A file stands where the target folder would be made.
  Write("dst/src/sub", "not a folder");
  ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=1"}));

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  EXPECT_EQ(Read(Path("dst/src/top.txt")), "top");
  EXPECT_EQ(Read(Path("dst/src/sub")), "not a folder");
  EXPECT_EQ(s.Full, 1);
  EXPECT_EQ(s.NotCopied, 2) << s.Problems.join('\n').toStdString();
  EXPECT_TRUE(ProblemOf(Path("src/sub/")).contains(Path("dst/src/sub/")))
      << ProblemOf(Path("src/sub/")).toStdString();
  EXPECT_FALSE(ProblemOf(Path("src/sub/f.txt")).isEmpty());
  EXPECT_EQ(s.ExitCode(), 1);
}

TEST_F(CopyJobItemFailureTest, AMoveKeepsTheSourceFoldersWhoseTargetsCannotBeMade) {
  // Empty source folders: nothing inside them would keep them from being removed.
  const struct {
    const char* Name;
    QStringList Kept;
  } cases[] = {
      {"empty folder", {"src/empty"}},
      {"nested empty folders", {"src/empty", "src/empty/inner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QDir(Path("src")).removeRecursively();
    QDir(Path("dst")).removeRecursively();
    FOwner.Ended = false;
    FOwner.Outcome = {};
    Write("src/top.txt", "top");
    for (const QString& folder : c.Kept) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    // A file stands where the first target folder would be made.
    Write("dst/src/empty", "not a folder");
    ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=1", "MoveContents=1"}));

    ExpectNoJobError();
    EXPECT_EQ(Read(Path("dst/src/top.txt")), "top");
    EXPECT_FALSE(Exists(Path("src/top.txt")));
    for (const QString& folder : c.Kept) EXPECT_TRUE(Exists(Path(folder))) << folder.toStdString();
    EXPECT_FALSE(ProblemOf(Path(c.Kept.first()) + u'/').isEmpty())
        << FOwner.Outcome.Summary.Problems.join('\n').toStdString();
    EXPECT_EQ(FOwner.Outcome.Summary.ExitCode(), 1);
  }
}

TEST_F(CopyJobItemFailureTest, ATargetThatIsItsOwnSourceIsRefusedBeforeItsModeChanges) {
  Write("src/f.bin", "precious");
  const QByteArray file = PathCodec::Encode(Path("src/f.bin"));
  ASSERT_EQ(::chmod(file.constData(), 0444), 0);
  // The target folder is the source's own folder: the target is the source file.
  ASSERT_TRUE(Run({"Source=" + Path("src/f.bin"), "Target=" + Path("src"), "ReplaceAction=1"}));

  ExpectNoJobError();
  struct stat st {};
  ASSERT_EQ(::stat(file.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(Read(Path("src/f.bin")), "precious");
  EXPECT_TRUE(ProblemOf(Path("src/f.bin")).contains(QLatin1String("the source file itself")))
      << ProblemOf(Path("src/f.bin")).toStdString();
}

// A target with a record that cannot be read: a full copy does not need the record,
// a repair of the bad blocks cannot trust the target without it.
class CorruptRecordTest : public CopyJobItemFailureTest, public ::testing::WithParamInterface<int> {};

TEST_P(CorruptRecordTest, FailsOnlyWhatNeedsTheRecord) {
  const int action = GetParam();
  const QByteArray data(8192, 'd');
  Write("src/damaged.bin", data);
  Write("src/other.bin", "other");
  Write("dst/src/damaged.bin", QByteArray(8192, '\0'));
  Write("dst/src/other.bin", "other");
  const QString damaged = Path("dst/src/damaged.bin");
  const QString recordFile = FStore->MakeBadInfoFileNameForBadFile(damaged, true);
  TMemoryStream garbage(QByteArray("\x02\0\0\0\xff\xff\xff\x7f", 8));
  CommonUserFolderClient().SaveStreamToFile(garbage, recordFile, false);

  ASSERT_TRUE(Run(
      {"Source=" + Path("src"), "Target=" + Path("dst"), QStringLiteral("ReplaceAction=%1").arg(action)}));

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  if (action == sfiReplaceBad) {
    EXPECT_EQ(Read(damaged), QByteArray(8192, '\0')) << "left as it was";
    EXPECT_TRUE(FStore->InfoForFileExists(damaged)) << "the record is kept for a later look";
    EXPECT_TRUE(ProblemOf(Path("src/damaged.bin")).contains(damaged))
        << ProblemOf(Path("src/damaged.bin")).toStdString();
    EXPECT_EQ(s.Full, 0) << s.Problems.join('\n').toStdString();
    EXPECT_EQ(s.ExitCode(), 1);
  } else {
    EXPECT_EQ(Read(damaged), data);
    EXPECT_EQ(s.NotCopied, 0) << s.Problems.join('\n').toStdString();
    EXPECT_EQ(s.Full, 2);
    EXPECT_EQ(s.ExitCode(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, CorruptRecordTest,
                         ::testing::Values(int(sfiCopy), int(sfiReplaceFull), int(sfiReplaceBad)));

TEST_F(CopyJobItemFailureTest, AMoveWhoseSourceStaysIsCopiedButNotMoved) {
  SF_REQUIRE_FUSE();
  // The medium is read-only: nothing on it can be deleted.
  BadFsMount fs("file good.img 65536 seed=3\n");
  ASSERT_TRUE(
      Run({"Source=" + fs.Path("good.img"), "Target=" + Path("dst"), "ReplaceAction=1", "MoveContents=1"}));

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  EXPECT_EQ(Read(Path("dst/good.img")), BadFsMount::Content(3, 0, 65536));
  EXPECT_TRUE(Exists(fs.Path("good.img")));
  EXPECT_EQ(s.Full, 1);
  EXPECT_EQ(s.NotMoved, 1);
  EXPECT_TRUE(ProblemOf(fs.Path("good.img")).contains(QLatin1String("copied but not moved")))
      << s.Problems.join('\n').toStdString();
  EXPECT_EQ(s.ExitCode(), 1);
}

TEST_F(CopyJobItemFailureTest, ARepairSaysWhatItCouldNotCheck) {
  Write("src/whole.bin", QByteArray(4096, 'w'));
  Write("src/short.bin", QByteArray(4096, 's'));
  Write("src/empty.bin", QByteArray());
  // Targets from elsewhere: as long as their sources, or cut off, and no records.
  Write("dst/src/whole.bin", QByteArray(4096, '\0'));
  Write("dst/src/short.bin", QByteArray(1000, 's'));
  Write("dst/src/empty.bin", QByteArray());
  ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=4"}));

  ExpectNoJobError();
  const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
  // Skipped, not failed, and never called full: nothing was recorded to repair.
  EXPECT_EQ(s.Notes, QStringList{Path("src/whole.bin") + QStringLiteral(": skipped: no bad-block record: not checked")})
      << s.Problems.join('\n').toStdString();
  EXPECT_EQ(Read(Path("dst/src/whole.bin")), QByteArray(4096, '\0')) << "left as it was";
  EXPECT_EQ(Read(Path("dst/src/short.bin")), QByteArray(4096, 's')) << "its missing tail is copied";
  EXPECT_EQ(s.Full, 2) << s.Problems.join('\n').toStdString();
  EXPECT_EQ(s.Skipped, 1);
  EXPECT_EQ(s.NotCopied, 0);
  EXPECT_EQ(s.ExitCode(), 0);
}

}  // namespace
