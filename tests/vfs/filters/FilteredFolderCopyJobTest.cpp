// Copy jobs into a folder with a stream filter: the copy goes through the filter, so an
// encrypting one stores the file enciphered and it reads back plain through the
// file-system manager; a filtered stream whose commit fails leaves the file not copied.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/copyengine/worker/WorkerTestSupport.h"
#include "tests/support/SmallTempFolder.h"
#include "fixtures/BadFsMount.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/filters/FilterStream.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Passes every byte through and refuses the commit, as a store that lost the data would.
class TFailingCommitFilter : public TFilterStream {
 public:
  using TFilterStream::TFilterStream;
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override { return InnerStream()->Read(pv, cb, pcbRead); }
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override {
    return InnerStream()->Write(pv, cb, pcbWritten);
  }
  HRESULT Seek(qint64 move, quint32 origin, quint64* position) override {
    return InnerStream()->Seek(move, origin, position);
  }
  HRESULT SetSize(quint64 size) override { return InnerStream()->SetSize(size); }
  HRESULT Stat(STATSTG* stat, quint32 flags) override { return InnerStream()->Stat(stat, flags); }
  HRESULT Commit(quint32) override { return STG_E_MEDIUMFULL; }
};

class FilteredFolderCopyJobTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterCryptoFilters();
      FileSystemManager()->RegisterStreamFilter(
          FilterStreamClassOf<TFailingCommitFilter>(QStringLiteral("TFailingCommitFilter")));
    });
  }
  void TearDown() override {
    QFile::remove(TInProcessVirtualFileSystemFilterManager::SettingsFileName());
    FileSystemManager()->Personalize();
    RoutedCopyJobTestBase::TearDown();
  }
  // Stored enciphered: as long as the plain text, none of it readable on the disk, and
  // plain again through the file-system manager.
  static void ExpectEnciphered(const QString& APath, const QByteArray& APlain) {
    const QByteArray stored = Read(APath);
    EXPECT_EQ(stored.size(), APlain.size());
    EXPECT_FALSE(stored.contains(APlain.left(8))) << stored.toStdString();
    const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->FindItemByFullName(APath));
    ASSERT_TRUE(file) << APath.toStdString();
    EXPECT_EQ(ReadAll(file->GetStream(false)), APlain);
  }
  void SetFilter(const QString& AFolder, const QString& AClass, const QString& AListLine = QStringLiteral("F=1")) {
    WriteSettings(TInProcessVirtualFileSystemFilterManager::SettingsFileName(),
                  QStringLiteral("[Filters/List]\n%3\n[Filters/Paths/F]\nPath=%1\nTypes=T\n[Filters/Types/T]\n"
                                 "Type=%2\nPassword=password\n")
                      .arg(AFolder, AClass, AListLine));
    FileSystemManager()->Personalize();
  }
};

QByteArray Pattern(int ALength) {
  QByteArray data(ALength, '\0');
  for (int i = 0; i < ALength; ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return data;
}

TEST_F(FilteredFolderCopyJobTest, AFileCopiedIntoAnEncryptingFolderIsStoredEncipheredAndReadsBackPlain) {
  const QByteArray plain = Pattern(200000);
  Write("plain/f.bin", plain);
  Write("plain/small.txt", "abc");
  QDir().mkpath(Path("secret"));
  SetFilter(Path("secret"), QStringLiteral("TBlowfishCryptoFilterStream"));

  const TJobOutcome outcome = RunJob({"Source=" + Path("plain/f.bin") + "," + Path("plain/small.txt"),
                                      "Target=" + Path("secret/in"), "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 2);

  const QByteArray stored = Read(Path("secret/in/f.bin"));
  EXPECT_EQ(stored.size(), plain.size());
  EXPECT_NE(stored.left(4096), plain.left(4096));
  EXPECT_NE(Read(Path("secret/in/small.txt")), QByteArray("abc"));
  const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(Path("secret/in/f.bin")));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(file->GetStream(false)), plain);

  // Copied back out through the same filter, the file is plain again.
  const TJobOutcome back = RunJob({"Source=" + Path("secret/in/f.bin"), "Target=" + Path("out"), "Silent=1"});
  EXPECT_EQ(back.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("out/f.bin")), plain);
}

TEST_F(FilteredFolderCopyJobTest, ATargetWhoseCommitFailsIsNotCopiedAndAMoveKeepsItsSource) {
  Write("src/a.bin", Pattern(100000));
  QDir().mkpath(Path("lost"));
  SetFilter(Path("lost"), QStringLiteral("TFailingCommitFilter"));

  for (const QString& move : {QStringLiteral("0"), QStringLiteral("1")}) {
    const TJobOutcome outcome =
        RunJob({"Source=" + Path("src/a.bin"), "Target=" + Path("lost"), "MoveContents=" + move, "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0) << move.toStdString();
    EXPECT_EQ(outcome.Summary.NotCopied, 1) << move.toStdString();
    ASSERT_EQ(outcome.Summary.Problems.size(), 1);
    EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("could not be written")))
        << outcome.Summary.Problems[0].toStdString();
    EXPECT_EQ(Read(Path("src/a.bin")), Pattern(100000));
    EXPECT_FALSE(QFileInfo::exists(Path("lost/a.bin")));
  }
}

TEST_F(FilteredFolderCopyJobTest, ACopyThroughALinkToAnEncryptingFolderIsStoredEnciphered) {
  Write("src2/doc.txt", "top secret text");
  QDir().mkpath(Path("Secret"));
  ASSERT_TRUE(QFile::link(Path("Secret"), Path("alias")));
  // The settings file's own form of a list line, without a value, counts as well.
  for (const QString& listLine : {QStringLiteral("F=1"), QStringLiteral("F=")}) {
    SCOPED_TRACE(listLine.toStdString());
    SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"), listLine);
    const TJobOutcome outcome =
        RunJob({"Source=" + Path("src2"), "Target=" + Path("alias"), "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(Read(Path("Secret/src2/doc.txt")).size(), 15);
    EXPECT_NE(Read(Path("Secret/src2/doc.txt")), QByteArray("top secret text"));
    const auto file = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(Path("Secret/src2/doc.txt")));
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadAll(file->GetStream(false)), "top secret text");
    QDir(Path("Secret/src2")).removeRecursively();
  }
}

// Every road that puts a file into the folder reached through "out/docs", a link into
// the encrypting folder: a copy, a move (renaming would carry the plain bytes in), a
// nested tree (a folder renamed whole would take its files along), the navigator's
// paste and drop (a move of comma-separated sources with their keys) and a task file's
// copy (its keys, the folder's content straight into the target).
TEST_F(FilteredFolderCopyJobTest, AFilePutThroughALinkBelowAPlainTargetIsStoredEnciphered) {
  struct TCase {
    const char* Name;
    QStringList Files;    // below "src/docs"
    QStringList Sources;  // below the case's folder
    QString Target;
    QStringList Keys;
    bool Moves;
  };
  const QStringList one{QStringLiteral("n.txt")};
  const QStringList tree{QStringLiteral("y.txt"), QStringLiteral("deep/z.txt"),
                         QStringLiteral("deep/er/w.txt")};
  const TCase cases[] = {
      {"copy", one, {"src/docs"}, "out", {"ReplaceAction=1"}, false},
      {"copy of a tree", tree, {"src/docs"}, "out", {"ReplaceAction=1"}, false},
      {"move", one, {"src/docs"}, "out", {"ReplaceAction=1", "MoveContents=1"}, true},
      {"move of a tree", tree, {"src/docs"}, "out", {"MoveContents=1"}, true},
      {"navigator paste or drop, a move",
       tree,
       {"src/docs", "src/other.txt"},
       "out",
       {"Cmd=DoCopy", "MoveContents=True", "CopyFolderToSubFolder=True"},
       true},
      {"task file",
       tree,
       {"src"},
       "out",
       {"Cmd=DoCopy", "CopyFolderToSubFolder=false", "ReplaceAction=6", "NoTargetSkip=False",
        "HintCopyMultimedia=False", "HintTargetIsRemote=False", "ExploreTargetAtEnd=False"},
       false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString base = QStringLiteral("c%1/").arg(++n);
    for (const QString& file : c.Files) Write(base + "src/docs/" + file, ("plain " + file).toUtf8());
    Write(base + "src/other.txt", "other");
    QDir().mkpath(Path(base + "Secret"));
    QDir().mkpath(Path(base + "out"));
    ASSERT_TRUE(QFile::link(Path(base + "Secret"), Path(base + "out/docs")));
    SetFilter(Path(base + "Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
    QStringList sources;
    for (const QString& source : c.Sources) sources << Path(base + source);
    QStringList params = c.Keys;
    params << "Source=" + sources.join(u',') << "Target=" + Path(base + c.Target) << "Silent=1";
    const TJobOutcome outcome = RunJob(params);
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(outcome.Summary.NotCopied, 0);
    for (const QString& file : c.Files) {
      SCOPED_TRACE(file.toStdString());
      const QByteArray plain = ("plain " + file).toUtf8();
      ExpectEnciphered(Path(base + "Secret/" + file), plain);
      EXPECT_EQ(QFileInfo::exists(Path(base + "src/docs/" + file)), !c.Moves);
    }
    EXPECT_EQ(QFileInfo::exists(Path(base + "src/docs")), !c.Moves);
    EXPECT_TRUE(QFileInfo(Path(base + "out/docs")).isSymLink()) << "the link stays a link";
  }
}

// Putting an existing file through the link again: replaced, repaired in place and
// appended to, by a copy and by a move; each keeps the file enciphered.
TEST_F(FilteredFolderCopyJobTest, AnExistingEncipheredTargetReachedThroughALinkStaysEnciphered) {
  const QByteArray source = "the new text of the file, long enough to have a tail";
  struct TCase {
    const char* ReplaceAction;
    QByteArray Existing;
    QByteArray Expected;
  };
  const TCase cases[] = {
      {"1", "old text", source},
      {"4", source.left(20), source},  // the missing tail is repaired
      {"5", "old text", "old text" + source},
  };
  int n = 0;
  for (const TCase& c : cases) {
    for (const bool move : {false, true}) {
      SCOPED_TRACE(std::string("ReplaceAction=") + c.ReplaceAction + (move ? ", a move" : ", a copy"));
      const QString base = QStringLiteral("r%1/").arg(++n);
      Write(base + "src/docs/n.txt", source);
      QDir().mkpath(Path(base + "Secret"));
      QDir().mkpath(Path(base + "out"));
      ASSERT_TRUE(QFile::link(Path(base + "Secret"), Path(base + "out/docs")));
      SetFilter(Path(base + "Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
      const auto secret =
          Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(Path(base + "Secret")));
      ASSERT_TRUE(secret);
      WriteAll(secret->CreateFileStreamByShortName(QStringLiteral("n.txt")), c.Existing);
      ASSERT_NE(Read(Path(base + "Secret/n.txt")), c.Existing);
      const TJobOutcome outcome = RunJob({"Source=" + Path(base + "src/docs"), "Target=" + Path(base + "out"),
                                          QStringLiteral("ReplaceAction=") + c.ReplaceAction,
                                          "MoveContents=" + QString::number(move), "Silent=1"});
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      EXPECT_EQ(outcome.Summary.Full, 1);
      ExpectEnciphered(Path(base + "Secret/n.txt"), c.Expected);
      // An append never takes the source away.
      EXPECT_EQ(QFileInfo::exists(Path(base + "src/docs/n.txt")),
                !move || QByteArray(c.ReplaceAction) == "5");
    }
  }
}

TEST_F(FilteredFolderCopyJobTest, ALinkInAnEncryptedSourceToAPlainFolderIsNeverDeciphered) {
  Write("big/tree/f1", "1\n");
  QDir().mkpath(Path("encsrc"));
  SetFilter(Path("encsrc"), QStringLiteral("TBlowfishCryptoFilterStream"));
  const auto folder = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(Path("encsrc")));
  ASSERT_TRUE(folder);
  ASSERT_TRUE(QFile::link(Path("big"), Path("encsrc/outlink")));
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "a move" : "a copy");
    WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("own.txt")), "own secret");
    QDir(Path("plainout")).removeRecursively();
    const TJobOutcome outcome =
        RunJob({"Source=" + Path("encsrc"), "Target=" + Path("plainout"), "ReplaceAction=1",
                "MoveContents=" + QString::number(move), "Silent=1"});
    // The encrypted folder's own file comes out plain; the link is named, not followed.
    EXPECT_EQ(Read(Path("plainout/encsrc/own.txt")), QByteArray("own secret"));
    EXPECT_EQ(outcome.Summary.Full, 1);
    ASSERT_EQ(outcome.Summary.Problems.size(), 1) << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("outlink")));
    EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("symbolic link")));
    EXPECT_FALSE(QFileInfo::exists(Path("plainout/encsrc/outlink/tree/f1")));
    EXPECT_EQ(QFileInfo::exists(Path("encsrc/own.txt")), !move);
    EXPECT_TRUE(QFileInfo(Path("encsrc/outlink")).isSymLink());
    EXPECT_EQ(Read(Path("big/tree/f1")), QByteArray("1\n"));
  }
}

// Moves whose source reaches the encrypting folder through a link: spelt through one
// (its files come out deciphered, as a copy gives them), or holding one (named, not
// followed: the encrypting folder keeps its files as they were).
TEST_F(FilteredFolderCopyJobTest, AMoveWithALinkIntoTheEncryptingFolderInItsSourceNeverMovesCiphertext) {
  QDir().mkpath(Path("Secret"));
  SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  const auto put = [this](const QString& ARel, const QByteArray& AText) {
    QDir().mkpath(QFileInfo(Path(ARel)).path());
    const auto folder =
        Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(QFileInfo(Path(ARel)).path()));
    ASSERT_TRUE(folder);
    WriteAll(folder->CreateFileStreamByShortName(QFileInfo(ARel).fileName()), AText);
  };
  put("Secret/kept.txt", "secret kept");
  ASSERT_TRUE(QFile::link(Path("Secret"), Path("alias")));

  // Spelt through the link: into a new folder, and into one that exists (no folder rename).
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing target folder" : "new target folder");
    const QString out = existing ? QStringLiteral("plainout2") : QStringLiteral("plainout1");
    if (existing) QDir().mkpath(Path(out + "/docs/deep"));
    put("Secret/docs/s.txt", "secret s");
    put("Secret/docs/deep/t.txt", "secret t");
    const TJobOutcome outcome = RunJob({"Source=" + Path("alias/docs"), "Target=" + Path(out),
                                        "MoveContents=1", "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(outcome.Summary.Full, 2);
    EXPECT_EQ(Read(Path(out + "/docs/s.txt")), QByteArray("secret s"));
    EXPECT_EQ(Read(Path(out + "/docs/deep/t.txt")), QByteArray("secret t"));
    EXPECT_FALSE(QFileInfo::exists(Path("Secret/docs/s.txt")));
    EXPECT_FALSE(QFileInfo::exists(Path("Secret/docs/deep/t.txt")));
  }

  // Holding the link: the link is reported and stays; what it leads to is untouched.
  Write("src/docs/plain.txt", "plain");
  ASSERT_TRUE(QFile::link(Path("Secret"), Path("src/docs/sec")));
  QDir().mkpath(Path("out/docs"));
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("src/docs"), "Target=" + Path("out"), "MoveContents=1", "Silent=1"});
  ASSERT_EQ(outcome.Summary.Problems.size(), 1) << outcome.Summary.Problems.join(u'\n').toStdString();
  EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("symbolic link")));
  EXPECT_EQ(Read(Path("out/docs/plain.txt")), QByteArray("plain"));
  EXPECT_TRUE(QFileInfo(Path("src/docs/sec")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Path("out/docs/sec")));
  ExpectEnciphered(Path("Secret/kept.txt"), "secret kept");
}

TEST_F(FilteredFolderCopyJobTest, AnEncryptedFolderBoundBelowAPlainSourceIsReadDeciphered) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  QDir().mkpath(Path("Secret"));
  QDir().mkpath(Path("src4/bound"));
  Write("src4/plain.txt", "plain");
  SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  const auto secret = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(Path("Secret")));
  ASSERT_TRUE(secret);
  WriteAll(secret->CreateFileStreamByShortName(QStringLiteral("s.txt")), "bound secret");
  if (::mount(PathCodec::Encode(Path("Secret")).constData(), PathCodec::Encode(Path("src4/bound")).constData(),
              nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{PathCodec::Encode(Path("src4/bound"))};
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("src4"), "Target=" + Path("out4"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("out4/src4/plain.txt")), QByteArray("plain"));
  EXPECT_EQ(Read(Path("out4/src4/bound/s.txt")), QByteArray("bound secret"));
}

TEST_F(FilteredFolderCopyJobTest, AnEncryptingFolderOnAStallingMountHoldsUpNoOtherCopy) {
  SF_REQUIRE_FUSE();
  // Every lookup inside "stall" waits two minutes, as a network share that is down.
  BadFsMount fs("dir stall stall=120000\n");
  Write("e2e/src2/doc.txt", "sixteen bytes!!\n");
  SetFilter(fs.Path(QStringLiteral("stall/Secret")), QStringLiteral("TBlowfishCryptoFilterStream"));
  // The job is given a minute, half the stall: a wait on the configured folder fails it.
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("e2e/src2"), "Target=" + Path("e2e/plainout"), "ReplaceAction=1", "Silent=1"});
  fs.Control("dir stall\n");
  ASSERT_TRUE(outcome.Ended) << "a copy elsewhere waited on the stalling mount";
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("e2e/plainout/src2/doc.txt")), QByteArray("sixteen bytes!!\n"));
}

// The worker's route for a file is decided before it makes the file's folder. A folder
// missing then may lie in an encrypting folder once made (a link to one put in the
// job's way meanwhile): its file is enciphered. Here the window routes nothing, as a
// job whose answer came before the link did.
TEST_F(FilteredFolderCopyJobTest, AFolderTheWorkerMakesInsideAnEncryptingFolderGetsItsFileEnciphered) {
  QDir().mkpath(Path("Secret"));
  QDir().mkpath(Path("out"));
  ASSERT_TRUE(QFile::link(Path("Secret"), Path("out/docs")));
  SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  const QByteArray plain = "written by the worker, more than one cipher unit long";
  Write("src/f.txt", plain);
  // A new copy finds the folder missing at its first open; a full replace at its only one.
  const struct {
    const char* Target;
    const char* Stored;  // where the file lands
    bool Enciphered;
    TSFInstruction Instruction;
  } cases[] = {{"out/docs/new/f.txt", "Secret/new/f.txt", true, sfiCopy},
               {"out/docs/again/f.txt", "Secret/again/f.txt", true, sfiReplaceFull},
               {"out/plain/new/f.txt", "out/plain/new/f.txt", false, sfiCopy}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    TTestOwner owner;
    TThreadSafeSFCopyInfo info;
    SetInstruction(info, c.Instruction);
    TCopyFileThread worker(nullptr);
    ASSERT_TRUE(worker.InitParams(&owner, Path("src/f.txt"), Path(c.Target), &info, 1, true, false, false, 0));
    worker.Wake();
    ASSERT_EQ(worker.Aborted().WaitFor(20000), TWaitResult::wrSignaled) << "the worker did not finish the file";
    worker.GoSleep();
    EXPECT_TRUE(worker.CopiedSuccessfully());
    if (c.Enciphered)
      ExpectEnciphered(Path(c.Stored), plain);
    else
      EXPECT_EQ(Read(Path(c.Stored)), plain);
  }
}

TEST_F(FilteredFolderCopyJobTest, AnEntryOfARoutedSourceThatCannotBeStatedIsReportedNotCopied) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file good.txt 10\nfile bad.txt 10 stat=EIO\n");
  // A filter on the source folder takes its copy through the file systems.
  SetFilter(fs.MountPoint(), QStringLiteral("TFailingCommitFilter"));
  const TJobOutcome outcome = RunJob({"Source=" + fs.MountPoint(), "Target=" + Path("out"), "Silent=1"});
  EXPECT_EQ(outcome.Summary.NotCopied, 1);
  EXPECT_EQ(Read(Path("out/") + QFileInfo(fs.MountPoint()).fileName() + "/good.txt").size(), 10);
  ASSERT_EQ(outcome.Summary.Problems.size(), 1);
  EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("bad.txt")))
      << outcome.Summary.Problems[0].toStdString();
}

// sfcopy's one-file form takes the route a job's file takes: into an encrypting folder,
// directly or through a link, the file is stored enciphered; out of one it is read
// plain; a hard link of an enciphered file is replaced, never written or appended to.
TEST_F(FilteredFolderCopyJobTest, SfcopysOneFileFormTakesTheRouteOfAJobsFile) {
  if (!QFileInfo(SfcopyProgram()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  QDir().mkpath(Path("Secret"));
  QDir().mkpath(Path("out"));
  QDir().mkpath(Path("hl"));
  ASSERT_TRUE(QFile::link(Path("Secret"), Path("out/docs")));
  SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  const QByteArray plain = "direct plain text, more than one cipher unit long";
  Write("src9/d.txt", plain);
  const auto one = [this](const QString& ASource, const QString& ATarget, const char* AAction,
                          QByteArray* AErr = nullptr) {
    return RunSfcopyProgram({"Source=" + ASource, "Target=" + ATarget, QStringLiteral("ReplaceAction=") + AAction},
                     nullptr, false, AErr);
  };

  EXPECT_EQ(one(Path("src9/d.txt"), Path("Secret/d.txt"), "1"), 0);
  ExpectEnciphered(Path("Secret/d.txt"), plain);
  EXPECT_EQ(one(Path("src9/d.txt"), Path("out/docs/v.txt"), "1"), 0);
  ExpectEnciphered(Path("Secret/v.txt"), plain);
  EXPECT_EQ(one(Path("Secret/d.txt"), Path("plainout/d.txt"), "1"), 0);
  EXPECT_EQ(Read(Path("plainout/d.txt")), plain);

  const auto secret = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(Path("Secret")));
  ASSERT_TRUE(secret);
  WriteAll(secret->CreateFileStreamByShortName(QStringLiteral("h.txt")), "original secret");
  const QByteArray enciphered = Read(Path("Secret/h.txt"));
  const auto inode = [](const QString& APath) {
    struct stat st {};
    return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 ? st.st_ino : 0;
  };
  const struct {
    const char* Action;
    bool Written;  // the linked name gets the new content as a file of its own
  } cases[] = {{"1", true}, {"5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    HardLinkAnew(Path("Secret/h.txt"), Path("hl/h.txt"));
    QByteArray err;
    const int code = one(Path("src9/d.txt"), Path("hl/h.txt"), c.Action, &err);
    EXPECT_EQ(Read(Path("Secret/h.txt")), enciphered);
    ExpectEnciphered(Path("Secret/h.txt"), "original secret");
    if (c.Written) {
      EXPECT_EQ(code, 0) << err.toStdString();
      EXPECT_EQ(Read(Path("hl/h.txt")), plain);
      EXPECT_NE(inode(Path("hl/h.txt")), inode(Path("Secret/h.txt")));
    } else {
      EXPECT_NE(code, 0);
      EXPECT_TRUE(err.contains("hard links")) << err.toStdString();
    }
  }
}

// An append through a hard link of an enciphered file is refused at once: no wait mends
// it, so it costs no network pause (set long here: the job would not end in time).
TEST_F(FilteredFolderCopyJobTest, AnAppendRefusedThroughAHardLinkCostsNoPause) {
  QDir().mkpath(Path("Secret"));
  QDir().mkpath(Path("hl"));
  SetFilter(Path("Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  Write("src/h.txt", "appended text");
  const auto secret = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(Path("Secret")));
  ASSERT_TRUE(secret);
  WriteAll(secret->CreateFileStreamByShortName(QStringLiteral("h.txt")), "original secret");
  HardLinkAnew(Path("Secret/h.txt"), Path("hl/h.txt"));
  TSFBehaviour::SetNetworkFailureWaitSeconds(600);
  const TJobOutcome outcome =
      RunJob({"Source=" + Path("src/h.txt"), "Target=" + Path("hl"), "ReplaceAction=5", "Silent=1"});
  ASSERT_TRUE(outcome.Ended) << "the refused file waited the network pause";
  EXPECT_EQ(outcome.Summary.NotCopied, 1);
  ASSERT_EQ(outcome.Summary.Problems.size(), 1);
  EXPECT_TRUE(outcome.Summary.Problems[0].contains(QLatin1String("hard links")))
      << outcome.Summary.Problems[0].toStdString();
  ExpectEnciphered(Path("Secret/h.txt"), "original secret");
}

// A full disk under an encrypting folder is told as a full disk; the move keeps its
// source and leaves nothing of the file behind in the folder.
TEST_F(FilteredFolderCopyJobTest, AFullDiskUnderAnEncryptingFolderIsToldAsSuch) {
  SmallTempFolder small(Path("small"), "256k");
  if (!small.Mounted()) GTEST_SKIP() << "no memory file system could be mounted: " << small.Error();
  QDir().mkpath(Path("small/Secret"));
  SetFilter(Path("small/Secret"), QStringLiteral("TBlowfishCryptoFilterStream"));
  Write("m/big.bin", Pattern(600000));
  Write("m/a.txt", "fits");
  const TJobOutcome outcome = RunJob({"Source=" + Path("m/big.bin") + "," + Path("m/a.txt"),
                                      "Target=" + Path("small/Secret"), "MoveContents=1", "ReplaceAction=1",
                                      "Silent=1"});
  EXPECT_EQ(outcome.Summary.Full, 1);
  ASSERT_EQ(outcome.Summary.Problems.size(), 1) << outcome.Summary.Problems.join(u'\n').toStdString();
  EXPECT_TRUE(outcome.Summary.Problems[0].contains(QStringLiteral("No space left on device")))
      << outcome.Summary.Problems[0].toStdString();
  EXPECT_EQ(Read(Path("m/big.bin")), Pattern(600000));
  EXPECT_FALSE(QFileInfo::exists(Path("small/Secret/big.bin")));
  ExpectEnciphered(Path("small/Secret/a.txt"), "fits");

  // The one-file form: nothing is kept, so nothing was copied, and the reason is told once.
  if (!QFileInfo(SfcopyProgram()).isExecutable()) return;
  QByteArray err;
  EXPECT_EQ(RunSfcopyProgram({"Source=" + Path("m/big.bin"), "Target=" + Path("small/Secret/big.bin"),
                              QStringLiteral("ReplaceAction=1")},
                             nullptr, false, &err),
            2)
      << err.toStdString();
  EXPECT_EQ(err.count("No space left on device"), 1) << err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path("small/Secret/big.bin")));
}

}  // namespace
