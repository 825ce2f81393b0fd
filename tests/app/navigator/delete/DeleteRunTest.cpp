// Deleting and wiping items of the namespace: trees with links (links go, their targets
// stay), the wipe's lengths, buffers and renames, and every failure reported.
#include "app/navigator/delete/DeleteRun.h"
#include "foundation/system/FileTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// Runs TSFDeleteRun over real trees in temporary folders and over an item held in memory, then
// compares what is left with what the run reported. The run tells this view the item names and
// gauge positions and asks it whether to stop; failures gather in Errors and names that were only
// unlinked in Notices, while the view's EAbort passes out to the caller. Errors stay with the run,
// so tests that expect exactly one build a fresh run for each case. LinkTree supplies a tree whose
// links lead outside it, and those outside files must survive each run.
class TRecordingView : public ISFDeleteRunView {
 public:
  void ShowItem(const QString& AFullName) override { Items << AFullName; }
  void SetGauge(int APosition) override { Gauge.push_back(APosition); }
  void CheckStop() override {
    // Checks are counted only when a stop is wanted. With StopAfter at 2 the first two calls pass
    // and the third throws; 0 throws at the first call and -1 never does.
    if (StopAfter >= 0 && ++Checks > StopAfter) throw EAbort(QStringLiteral("stop"));
  }
  QStringList Items;
  std::vector<int> Gauge;
  int StopAfter = -1;
  int Checks = 0;
};

// A failed assertion leaves only this helper, not the calling test. The file is closed on return,
// so the data can be read or linked at once.
void WriteFile(const QString& APath, const QByteArray& AData) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << APath.toStdString();
  f.write(AData);
}

// A file that cannot be opened reads as empty, which is why the contents expected from it in these
// tests are never empty.
QByteArray ReadFile(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks at the name itself without following a link, so a dangling link still exists and a removed
// link does not, whatever became of its target.
bool Exists(const QString& APath) {
  struct stat st;
  return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
}

// tree/ holds files, a sub-tree, links to a file and a folder outside it, a dangling
// link; outside/ holds what the links lead to.
class LinkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree = FDir.filePath(QStringLiteral("tree"));
    Outside = FDir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(Tree + QStringLiteral("/sub/deep")));
    ASSERT_TRUE(QDir().mkpath(Outside + QStringLiteral("/dir")));
    WriteFile(Tree + QStringLiteral("/a.txt"), "alpha");
    WriteFile(Tree + QStringLiteral("/sub/b.txt"), QByteArray(10000, 'b'));
    WriteFile(Tree + QStringLiteral("/sub/deep/c.txt"), "gamma");
    WriteFile(Outside + QStringLiteral("/secret.txt"), "keep me");
    WriteFile(Outside + QStringLiteral("/dir/inner.txt"), "keep me too");
    // Two links lead out of the tree, one to a file at the top level and one to a folder a level
    // down, so both kinds are met while walking.
    ASSERT_EQ(::symlink(PathCodec::Encode(Outside + QStringLiteral("/secret.txt")).constData(),
                        PathCodec::Encode(Tree + QStringLiteral("/file-link")).constData()),
              0);
    ASSERT_EQ(::symlink(PathCodec::Encode(Outside + QStringLiteral("/dir")).constData(),
                        PathCodec::Encode(Tree + QStringLiteral("/sub/dir-link")).constData()),
              0);
    // Made read-only after its content is written. A run that cleared attributes through the link
    // would change this mode, which the check afterwards would notice.
    ASSERT_EQ(::chmod(PathCodec::Encode(Outside + QStringLiteral("/secret.txt")).constData(), 0444), 0);
    FSecretMode = Mode(Outside + QStringLiteral("/secret.txt"));
    // The relative target is looked up in the link's own folder, sub, where nothing has that name.
    ASSERT_EQ(::symlink("nowhere", PathCodec::Encode(Tree + QStringLiteral("/sub/dangling")).constData()), 0);
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadFile(Outside + QStringLiteral("/secret.txt")), QByteArray("keep me"));
    EXPECT_EQ(ReadFile(Outside + QStringLiteral("/dir/inner.txt")), QByteArray("keep me too"));
    // Clearing attributes on a link must not change its target's.
    EXPECT_EQ(Mode(Outside + QStringLiteral("/secret.txt")), FSecretMode);
  }

  // Follows links, unlike Exists, and gives 0 when the path cannot be examined.
  static mode_t Mode(const QString& APath) {
    struct stat st;
    return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 ? st.st_mode : 0;
  }

  TSFPrivateUser FUser;
  QTemporaryDir FDir;
  QString Tree;
  QString Outside;
  mode_t FSecretMode = 0;
};

TEST_F(LinkTree, DeleteRemovesLinksNotTheirTargets) {
  TRecordingView view;
  TSFDeleteRun run(view);
  run.DeleteItem(FileSystemManager()->GetItemByFullName(Tree), 1000, 0);
  // The text after the expectation is evaluated only when it fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front().Message.toStdString();
  EXPECT_FALSE(Exists(Tree));
  ExpectOutsideUntouched();
  // The linked folder was never entered.
  for (const QString& item : view.Items) EXPECT_FALSE(item.contains(QLatin1String("inner.txt")));
}

TEST_F(LinkTree, WipeRemovesLinksWithoutWritingThroughThem) {
  TRecordingView view;
  // Two passes with both options on, so overwriting and renaming are both exercised around the
  // links.
  TSFDeleteRun run(view, {2, true, true});
  run.WipeItem(FileSystemManager()->GetItemByFullName(Tree), 1000, 0);
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front().Message.toStdString();
  EXPECT_FALSE(Exists(Tree));
  ExpectOutsideUntouched();
  // The gauge only moves forward within the run's share.
  EXPECT_TRUE(std::is_sorted(view.Gauge.begin(), view.Gauge.end()));
  EXPECT_LE(view.Gauge.back(), 1000);
}

TEST_F(LinkTree, WipeOfALinkGivenDirectlyLeavesTheTarget) {
  TRecordingView view;
  TSFDeleteRun run(view);
  // Here the link is the item itself instead of something met during a walk, so it has to be
  // recognised at the entry as well.
  run.WipeItem(FileSystemManager()->GetItemByFullName(Tree + QStringLiteral("/file-link")), 1000, 0);
  EXPECT_TRUE(run.Errors().empty());
  EXPECT_FALSE(Exists(Tree + QStringLiteral("/file-link")));
  ExpectOutsideUntouched();
}

// A hard link is a second name for the same data: a wipe of one name inside the
// selection must not overwrite what the name outside it still shows.
TEST_F(LinkTree, WipeOnlyUnlinksFilesWithOtherHardLinks) {
  // This is 3,145,733 bytes, larger than either buffer size in the vectors below and 5 bytes past
  // a multiple of 4,096, so a wipe of it could not finish in one write.
  const QByteArray big(3 * 1024 * 1024 + 5, 'z');
  WriteFile(Tree + QStringLiteral("/big.bin"), big);
  // Each of the two files now has one name in the tree and one outside. Their data is shared, so
  // any overwrite would show in the outside name.
  ASSERT_EQ(::link(PathCodec::Encode(Tree + QStringLiteral("/sub/b.txt")).constData(),
                   PathCodec::Encode(Outside + QStringLiteral("/b-hardlink.txt")).constData()),
            0);
  ASSERT_EQ(::link(PathCodec::Encode(Tree + QStringLiteral("/big.bin")).constData(),
                   PathCodec::Encode(Outside + QStringLiteral("/big-hardlink.bin")).constData()),
            0);
  TRecordingView view;
  TSFDeleteRun run(view, {2, true, true});
  run.WipeItem(FileSystemManager()->GetItemByFullName(Tree), 1000, 0);
  EXPECT_TRUE(run.Errors().empty()) << run.Errors().front().Message.toStdString();
  EXPECT_FALSE(Exists(Tree));
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadFile(Outside + QStringLiteral("/b-hardlink.txt")), QByteArray(10000, 'b'));
  EXPECT_EQ(ReadFile(Outside + QStringLiteral("/big-hardlink.bin")), big);
  // The result says which names were only unlinked.
  ASSERT_EQ(run.Notices().size(), 2u);
  for (const TSFDeleteError& notice : run.Notices())
    EXPECT_TRUE(notice.Message.contains(QLatin1String("hard link"))) << notice.Message.toStdString();
}

TEST_F(LinkTree, ANameOfAReadOnlyFileWithOtherLinksGoesAndTheFileKeepsItsMode) {
  const QString outsideName = Outside + QStringLiteral("/b-hardlink.txt");
  // Deleting and wiping must behave alike here. The previous turn removed shared.txt, so each turn
  // writes it anew.
  for (bool wipe : {false, true}) {
    SCOPED_TRACE(wipe);
    WriteFile(Tree + QStringLiteral("/shared.txt"), "shared");
    // The mode belongs to the file, not to one of its names. Making the file writable in order to
    // remove one name would therefore show through the other.
    ASSERT_EQ(::chmod(PathCodec::Encode(Tree + QStringLiteral("/shared.txt")).constData(), 0444), 0);
    // The outside name survives the first turn, and creating a hard link fails when the new name
    // already exists.
    QFile::remove(outsideName);
    ASSERT_EQ(::link(PathCodec::Encode(Tree + QStringLiteral("/shared.txt")).constData(),
                     PathCodec::Encode(outsideName).constData()),
              0);
    TRecordingView view;
    TSFDeleteRun run(view, {2, true, true});
    const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(Tree + QStringLiteral("/shared.txt"));
    ASSERT_TRUE(item);
    if (wipe)
      run.WipeItem(item, 1000, 0);
    else
      run.DeleteItem(item, 1000, 0);
    EXPECT_TRUE(run.Errors().empty());
    EXPECT_FALSE(Exists(Tree + QStringLiteral("/shared.txt")));
    EXPECT_EQ(ReadFile(outsideName), QByteArray("shared"));
    // The mask drops the file type bits: a regular file's 0100444 becomes 0444.
    EXPECT_EQ(Mode(outsideName) & 07777, mode_t(0444));
  }
}

TEST_F(LinkTree, AStopEndsTheRunAndKeepsTheRest) {
  TRecordingView view;
  // The third check throws, while part of the tree is still there.
  view.StopAfter = 2;
  TSFDeleteRun run(view);
  // A stop is no failure to collect: it leaves DeleteItem as an exception. The top folder can only
  // go once it is empty, so it must still exist.
  EXPECT_THROW(run.DeleteItem(FileSystemManager()->GetItemByFullName(Tree), 1000, 0), EAbort);
  EXPECT_TRUE(Exists(Tree));
  ExpectOutsideUntouched();
}

// Renames never replace: with every other one-character name taken, the wipe's renames
// all fail, the loop ends at its bound and the file is deleted under its own name.
TEST(DeleteRun, WipeRenamesNeverReplaceSiblings) {
  TSFPrivateUser user;
  QTemporaryDir dir;
  // These are the 62 characters the wipe draws new names from. A new name is as long as the old
  // one, so for "x" each candidate is already in use.
  const QString chars = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Each file holds its own name, so a sibling that was replaced by another file would be noticed
  // as well as a missing one.
  for (QChar c : chars) WriteFile(dir.filePath(QString(c)), QByteArray("sibling ") + QString(c).toLatin1());
  TRecordingView view;
  TSFDeleteRun run(view, {4, true, true});
  run.WipeItem(FileSystemManager()->GetItemByFullName(dir.filePath(QStringLiteral("x"))), 1000, 0);
  EXPECT_TRUE(run.Errors().empty());
  EXPECT_FALSE(Exists(dir.filePath(QStringLiteral("x"))));
  for (QChar c : chars) {
    if (c == QLatin1Char('x')) continue;
    EXPECT_EQ(ReadFile(dir.filePath(QString(c))), QByteArray("sibling ") + QString(c).toLatin1()) << c.toLatin1();
  }
}

// The wipe opens what it examined or nothing: a name swapped for a link, for another
// file, or given a second hard link after the examination is refused unwritten.
TEST(DeleteRun, TheWipesOpenRefusesAnythingButTheExaminedFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("victim"));
  const QString outside = dir.filePath(QStringLiteral("outside"));
  const QByteArray enc = PathCodec::Encode(file);
  struct TCase {
    const char* Name;
    // Runs between the examination and the open, to change what the name stands for in that gap.
    std::function<void()> Swap;
    bool Opens;
  };
  const TCase cases[] = {
      {"unchanged", [] {}, true},
      {"swapped for a link",
       [&] {
         // The link leads to a file that exists and can be opened, so only an open that refuses
         // links can fail here.
         ASSERT_EQ(::unlink(enc.constData()), 0);
         ASSERT_EQ(::symlink(PathCodec::Encode(outside).constData(), enc.constData()), 0);
       },
       false},
      {"swapped for another file",
       [&] {
         // The replacement is created while the first file still exists, so the two cannot share
         // an inode number. The rename then puts it under the examined name.
         WriteFile(file + QStringLiteral(".new"), "other");
         ASSERT_EQ(::rename(PathCodec::Encode(file + QStringLiteral(".new")).constData(), enc.constData()), 0);
       },
       false},
      {"given a hard link",
       [&] { ASSERT_EQ(::link(enc.constData(), PathCodec::Encode(file + QStringLiteral(".2")).constData()), 0); },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(enc.constData());
    ::unlink(PathCodec::Encode(file + QStringLiteral(".2")).constData());
    // The names left by the previous case are removed first. Writing while "victim" was still a
    // link would put this text into the outside file.
    WriteFile(file, "examined");
    WriteFile(outside, "keep me");
    struct stat examined;
    // The snapshot has to be taken before the swap; the open compares against it.
    ASSERT_EQ(::lstat(enc.constData(), &examined), 0);
    c.Swap();
    int fd = -1;
    if (c.Opens) {
      // The descriptor belongs to the caller, who closes it. The variable starts at -1, so a throw
      // leaves nothing to close.
      EXPECT_NO_THROW(fd = SFOpenForWipe(file, examined));
      EXPECT_GE(fd, 0);
      if (fd >= 0) ::close(fd);
    } else {
      EXPECT_THROW(SFOpenForWipe(file, examined), Exception);
    }
    // Checked for each case: a refusal that came after truncating the target would be caught here.
    EXPECT_EQ(ReadFile(outside), QByteArray("keep me"));
  }
}

// The run itself refuses what is never the user's to delete, whatever the dialog did:
// the root, a mount point, the home folder, the trash, names without a name.
TEST(DeleteRun, TheRunRefusesVolumesAndSystemFolders) {
  TSFPrivateUser user;
  const QString home = user.Path("home");
  const QString trash = user.Path("data") + QStringLiteral("/Trash");
  ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/files")));
  ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Documents")));
  // The link lies beside the home folder, so removing it would take away one name and leave the
  // folder alone.
  ASSERT_EQ(::symlink(PathCodec::Encode(home).constData(), PathCodec::Encode(user.Path("home-link")).constData()), 0);
  TRecordingView view;
  TSFDeleteRun run(view);
  struct TCase {
    QString Path;
    bool Refused;
  };
  // The refused rows cover different spellings of one place: a trailing slash or a last part of
  // ".." must not hide the home folder.
  const TCase cases[] = {
      {QStringLiteral("/"), true},
      {QString(), true},
      {QStringLiteral("//"), true},
      {home + QStringLiteral("/Documents/.."), true},
      {home, true},
      {home + QLatin1Char('/'), true},
      {trash, true},
      {trash + QStringLiteral("/files"), true},
      {QStringLiteral("/proc"), true},
      {home + QStringLiteral("/Documents"), false},
      // A link to the home folder is only a name.
      {user.Path("home-link"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    // Refusals returns the refused paths of the list it is given. With one path per call, the size
    // is 1 or 0.
    const auto refused = run.Refusals({c.Path});
    EXPECT_EQ(refused.size(), c.Refused ? 1u : 0u);
  }
  // Given to the run directly, the home folder is reported and left whole.
  run.DeleteItem(FileSystemManager()->GetItemByFullName(home), 1000, 0);
  // Exactly one error, although nine of the paths above were refused: asking for refusals adds
  // nothing to Errors.
  ASSERT_EQ(run.Errors().size(), 1u);
  EXPECT_EQ(run.Errors()[0].FullName, home);
  EXPECT_TRUE(Exists(home + QStringLiteral("/Documents")));
}

// Deletes or wipes the item, which the run must refuse as a mount point.
static void ExpectRefusedAsMountPoint(TSFDeleteRun& ARun, const ICommonFSItemPtr& AItem, bool AWipe) {
  // A failed assertion in this helper ends only the helper, so the caller's later expectations
  // still run.
  ASSERT_TRUE(AItem);
  if (AWipe)
    ARun.WipeItem(AItem, 1000, 0);
  else
    ARun.DeleteItem(AItem, 1000, 0);
  // Counts on a run that has reported nothing before, so each caller builds a new one per turn.
  ASSERT_EQ(ARun.Errors().size(), 1u);
  EXPECT_TRUE(ARun.Errors()[0].Message.contains(QLatin1String("mount point")))
      << ARun.Errors()[0].Message.toStdString();
}

// A mounted volume is refused as the item and below a selected folder alike.
TEST(DeleteRun, AMountedVolumeIsNeverEntered) {
  SF_REQUIRE_FUSE();
  TSFPrivateUser user;
  BadFsMount fs("file keep.img 1000 seed=3\n");
  for (bool wipe : {false, true}) {
    SCOPED_TRACE(wipe);
    TRecordingView view;
    TSFDeleteRun run(view);
    // The same mount point is listed with and without a trailing slash, and both spellings must be
    // refused.
    EXPECT_EQ(run.Refusals({fs.MountPoint(), fs.MountPoint() + QLatin1Char('/')}).size(), 2u);
    const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(fs.MountPoint());
    ExpectRefusedAsMountPoint(run, item, wipe);
    // Nothing inside was even looked at.
    EXPECT_EQ(view.Items, QStringList{item->GetFullName()});
    // The view shows only the mount point's name, and the file inside must not have been read.
    EXPECT_EQ(fs.Reads("keep.img"), 0u);
  }
}

// A bind mount of the same file system has the device of its parent, and reached
// through a linked folder its path is in no mount table: the mount itself says so.
TEST(DeleteRun, ABindMountReachedThroughALinkedFolderIsRefused) {
  // Skipping returns from the test before anything is created.
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  TSFPrivateUser user;
  QTemporaryDir dir;
  const QString src = dir.filePath(QStringLiteral("src2"));
  const QString bound = dir.filePath(QStringLiteral("real/bindpt"));
  ASSERT_TRUE(QDir().mkpath(src));
  ASSERT_TRUE(QDir().mkpath(bound));
  WriteFile(src + QStringLiteral("/f1.txt"), "one");
  // Even an administrator can be denied the mount, for instance inside a container, so this skips
  // too and gives the system's reason.
  if (::mount(PathCodec::Encode(src).constData(), PathCodec::Encode(bound).constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  // Built only once the mount exists and declared after the temporary folder, so it is destroyed
  // first. Otherwise removing the temporary folder would walk into the live mount. MNT_DETACH
  // takes the mount away even while it is in use.
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{PathCodec::Encode(bound)};
  // The link stands above the mount point, so the last part of the path is a real folder and not a
  // link.
  ASSERT_EQ(::symlink(PathCodec::Encode(dir.filePath(QStringLiteral("real"))).constData(),
                      PathCodec::Encode(dir.filePath(QStringLiteral("linkdir"))).constData()),
            0);
  const QString throughLink = dir.filePath(QStringLiteral("linkdir/bindpt"));
  for (bool wipe : {false, true}) {
    SCOPED_TRACE(wipe);
    TRecordingView view;
    TSFDeleteRun run(view);
    // Three spellings of one mount: through the link, directly, and with a "." part in the middle.
    EXPECT_EQ(run.Refusals({throughLink, bound, dir.filePath(QStringLiteral("real/./bindpt"))}).size(), 3u);
    ExpectRefusedAsMountPoint(run, FileSystemManager()->GetItemByFullName(throughLink), wipe);
    // The mount shows the source folder itself, so a file deleted or wiped through it would be
    // missing or changed here.
    EXPECT_EQ(ReadFile(src + QStringLiteral("/f1.txt")), QByteArray("one"));
  }
}

TEST(DeleteRun, WipeBufferAndLengthVectors) {
  struct TCase {
    qint64 Size;
    bool AfterEnd;
    qint64 Length;
    int Buffer;
  };
  // With AfterEnd the length is rounded up to a multiple of 4,096: 10,000 becomes 3 x 4,096 =
  // 12,288, while 8,192 and 0 stay as they are. The buffer goes by the file's own size, not the
  // rounded length: 1,048,575 rounds up to 1,048,576 but still gets the 64 KiB buffer.
  const TCase cases[] = {
      {10000, true, 12288, 64 * 1024},   {8192, true, 8192, 64 * 1024},
      {10000, false, 10000, 64 * 1024},  {0, true, 0, 64 * 1024},
      {1048575, true, 1048576, 64 * 1024}, {1048576, true, 1048576, 256 * 1024},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    EXPECT_EQ(TSFDeleteRun::WipeLength(c.Size, c.AfterEnd), c.Length);
    EXPECT_EQ(TSFDeleteRun::WipeBufferSize(c.Size), c.Buffer);
  }
}

// A file of the namespace held in memory: what the wipe writes, renames and deletes.
class TFakeFile : public ICommonFileFSItem, public ICommonFSElement {
 public:
  // Reports to the file it came from through a reference, so that file has to outlive the stream.
  class TStream : public TMemoryIStream {
   public:
    explicit TStream(TFakeFile& AOwner) : FOwner(AOwner) {}
    HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override {
      // Fails before counting, so a refused write adds no bytes to Written.
      if (FOwner.FailWrites) return E_FAIL;
      // Adds to the last entry, which is the pass now being written, however many writes the pass
      // is split into.
      FOwner.Written.back() += cb;
      return TMemoryIStream::Write(pv, cb, pcbWritten);
    }
    // Closes one pass and opens the next: after 12,288 bytes, {12288} becomes {12288, 0}. Written
    // therefore has one entry more than there were commits.
    HRESULT Commit(quint32) override {
      ++FOwner.Commits;
      FOwner.Written.push_back(0);
      return S_OK;
    }

   private:
    TFakeFile& FOwner;
  };

  TFakeFile(QString AName, qint64 ASize) : Name(std::move(AName)), Size(ASize) {}
  QString GetShortName() override { return Name; }
  QString GetShortCaption() override { return Name; }
  QString GetFullName() override { return QStringLiteral("ram://fake/") + Name; }
  // The item has neither a parent nor a file system, so the run has to work through the item's own
  // methods.
  std::shared_ptr<ICommonContainerFSItem> GetParent() override { return nullptr; }
  std::shared_ptr<ICommonFileSystem> GetFileSystem() override { return nullptr; }
  qint64 GetSize() override { return Size; }
  // Each call makes a new stream, but the counts live in the file and so add up across streams.
  IStreamPtr GetStream(bool) override { return NoStream ? nullptr : std::make_shared<TStream>(*this); }
  TDateTime GetUpdateDateTimeLocal() override { return 0; }
  TDateTime GetUpdateDateTimeGMT() override { return 0; }
  void GetGMTTimes(TDateTime&, TDateTime&, TDateTime&) override {}
  // Only marks the file, so its records can still be read after the run.
  bool Delete() override {
    Deleted = true;
    return true;
  }
  // The name is recorded before the refusal, so Renames counts attempts and not successes.
  bool Rename(const QString& ANewName) override {
    Renames << ANewName;
    if (RefuseRenames) return false;
    Name = ANewName;
    return true;
  }
  bool IsSuccessfullyDeleted() override { return Deleted; }
  quint32 SetFlags(quint32, quint32) override { return 0; }
  quint32 GetFlags() override { return 0; }

  QString Name;
  qint64 Size;
  bool NoStream = false;
  bool FailWrites = false;
  bool RefuseRenames = false;
  bool Deleted = false;
  int Commits = 0;
  // Starts with one empty pass so that the first write has an entry to add to.
  std::vector<qint64> Written{0};
  QStringList Renames;
};

TEST(DeleteRun, WipeWritesEveryPassCommitsAndRenamesToPlainNames) {
  auto file = std::make_shared<TFakeFile>(QStringLiteral("report.txt"), 10000);
  TRecordingView view;
  TSFDeleteRun run(view, {4, true, true});
  run.WipeItem(file, 1000, 0);
  EXPECT_TRUE(run.Errors().empty());
  // Four passes of 12,288 bytes, each committed, and one commit more at the end.
  EXPECT_EQ(file->Commits, 5);
  // Only the first four entries are compared; those after them belong to the closing commit and
  // hold no full pass.
  EXPECT_EQ(std::vector<qint64>(file->Written.begin(), file->Written.begin() + 4),
            (std::vector<qint64>{12288, 12288, 12288, 12288}));
  // One rename per pass. The ten characters of "report.txt" become ten letters or digits, so the
  // dot and the extension are gone and only the length is left.
  ASSERT_EQ(file->Renames.size(), 4);
  for (const QString& name : file->Renames)
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-Za-z]{10}$")).match(name).hasMatch()) << name.toStdString();
  EXPECT_TRUE(file->Deleted);
  EXPECT_EQ(view.Gauge.back(), 1000);
}

TEST(DeleteRun, AFileThatCannotBeWrittenIsReportedAndLeft) {
  struct TCase {
    const char* Name;
    bool NoStream;
    bool FailWrites;
  };
  for (const TCase& c : {TCase{"no stream", true, false}, TCase{"failing writes", false, true}}) {
    SCOPED_TRACE(c.Name);
    // The name holds an equals sign, which must come back unchanged in the error's FullName.
    auto file = std::make_shared<TFakeFile>(QStringLiteral("a=b.txt"), 100);
    file->NoStream = c.NoStream;
    file->FailWrites = c.FailWrites;
    TRecordingView view;
    TSFDeleteRun run(view);
    run.WipeItem(file, 1000, 0);
    ASSERT_EQ(run.Errors().size(), 1u);
    EXPECT_EQ(run.Errors()[0].FullName, QStringLiteral("ram://fake/a=b.txt"));
    EXPECT_FALSE(run.Errors()[0].Message.isEmpty());
    // A file that could not be overwritten keeps its name and stays, because removing it would
    // leave its data unwiped.
    EXPECT_FALSE(file->Deleted);
    EXPECT_TRUE(file->Renames.isEmpty());
  }
}

TEST(DeleteRun, RefusedRenamesEndAtTheirBound) {
  auto file = std::make_shared<TFakeFile>(QStringLiteral("x"), 1);
  file->RefuseRenames = true;
  TRecordingView view;
  // All renames are refused here, so a loop waiting for 100 successes would never end. It has to
  // give up after kMaxFailedRenames attempts.
  TSFDeleteRun run(view, {100, true, false});
  run.WipeItem(file, 1000, 0);
  EXPECT_EQ(file->Renames.size(), TSFDeleteRun::kMaxFailedRenames);
  // A refused rename is neither an obstacle to deleting nor a reason to keep the file.
  EXPECT_TRUE(file->Deleted);
  // With the last option off, the single byte is written as one byte and not rounded up to 4,096.
  EXPECT_EQ(file->Written[0], 1);
}

// The match is case-sensitive, and an unknown or empty name falls back to 0, the index of
// "Recycle". A misspelt setting therefore never selects deleting or wiping.
TEST(DeleteRun, DeletionModeNames) {
  EXPECT_EQ(SFDeletionMethodIndex(QStringLiteral("Recycle")), 0);
  EXPECT_EQ(SFDeletionMethodIndex(QStringLiteral("Delete")), 1);
  EXPECT_EQ(SFDeletionMethodIndex(QStringLiteral("Wipe")), 2);
  EXPECT_EQ(SFDeletionMethodIndex(QStringLiteral("wipe")), 0);
  EXPECT_EQ(SFDeletionMethodIndex(QString()), 0);
}

// Matching folders are found level by level, never searched inside, and files and
// links to folders never count.
TEST(DeleteRun, FoldersFoundByMask) {
  TSFPrivateUser user;
  QTemporaryDir dir;
  const QString root = dir.path();
  // Temp3 lies inside Temp1, which already matches and is not searched further, so Temp3 must not
  // be listed.
  for (const char* sub : {"Temp1/Temp3", "other/Temp2", "other/deeper/Temp4", "keep"})
    ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)));
  WriteFile(root + QStringLiteral("/Temp.txt"), "file");
  // The link's name fits the mask and it leads to a folder, so only its being a link keeps it out.
  ASSERT_EQ(::symlink(PathCodec::Encode(root + QStringLiteral("/keep")).constData(),
                      PathCodec::Encode(root + QStringLiteral("/TempLink")).constData()),
            0);
  QStringList recursive = SFFindFoldersByMask(root, QStringLiteral("Temp*"), true, nullptr);
  // Sorted so that this comparison does not depend on the order found. Capitals sort before small
  // letters, which puts Temp1 before other, and other/Temp2 before other/deeper.
  recursive.sort();
  EXPECT_EQ(recursive, (QStringList{root + QStringLiteral("/Temp1"), root + QStringLiteral("/other/Temp2"),
                                    root + QStringLiteral("/other/deeper/Temp4")}));
  // The second level is listed whole before the third is searched.
  EXPECT_EQ(SFFindFoldersByMask(root, QStringLiteral("Temp*"), true, nullptr).last(),
            root + QStringLiteral("/other/deeper/Temp4"));
  // Without recursion only the folder's direct children are compared with the mask, so Temp2 and
  // Temp4 drop out.
  EXPECT_EQ(SFFindFoldersByMask(root, QStringLiteral("Temp*"), false, nullptr),
            QStringList{root + QStringLiteral("/Temp1")});
}

}  // namespace
