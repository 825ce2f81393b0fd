// Jobs with one side on a routed path: the source is walked as a local folder is (the
// same masks take the same files), "replace if older" reads the target items' dates, and
// a move removes only the routed folders it moved.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"

#include <QDirIterator>

#include <sys/stat.h>
#include <utime.h>

namespace {

class RoutedWalkJobTest : public RAMCopyJobTestBase {
 protected:
  // The same file below the RAM folder and below the local one.
  void Both(const QString& ARel, const QByteArray& AData) {
    Write("local/" + ARel, AData);
    const QString full = kRoot + u'/' + ARel;
    const QString folder = full.left(full.lastIndexOf(u'/'));
    FileSystemManager()->CreateFolder(folder);
    const auto parent = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(folder));
    ASSERT_TRUE(parent);
    const IStreamPtr stream = parent->CreateFileStreamByShortName(full.mid(folder.size() + 1));
    ASSERT_TRUE(stream);
    quint32 written = 0;
    ASSERT_EQ(stream->Write(AData.constData(), quint32(AData.size()), &written), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  }
  QStringList Files(const QString& ARoot) const {
    QStringList names;
    QDirIterator it(ARoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) names.append(it.next().mid(ARoot.size()));
    names.sort();
    return names;
  }
};

TEST_F(RoutedWalkJobTest, MasksTakeTheSameFilesAsFromALocalFolder) {
  Both("a.txt", "a");
  Both("b.bin", "b");
  Both("skip/c.txt", "c");
  Both("keep/d.txt", "d");
  Both("keep/e.log", "e");
  const QStringList masks = {"IncludeFilesMask=*.txt", "ExcludeFoldersMask=skip", "Silent=1"};

  RunJob(QStringList{"Source=" + Path("local"), "Target=" + Path("fromLocal")} + masks);
  const TJobOutcome routed = RunJob(QStringList{"Source=" + kRoot, "Target=" + Path("fromRAM")} + masks);
  EXPECT_EQ(routed.Summary.Problems, QStringList());
  EXPECT_EQ(Files(Path("fromLocal/local")), (QStringList{"/a.txt", "/keep/d.txt"}));
  EXPECT_EQ(Files(Path("fromRAM/job")), Files(Path("fromLocal/local")));
  EXPECT_EQ(Read(Path("fromRAM/job/keep/d.txt")), QByteArray("d"));
}

TEST_F(RoutedWalkJobTest, ReplaceIfOlderReadsTheDatesOfRoutedTargets) {
  Write("src/newer.txt", "1");
  Write("src/older.txt", "1");
  RunJob({"Source=" + Path("src"), "Target=" + kRoot, "Silent=1"});
  // The copies carry their sources' times; then one source changes later, one earlier.
  Write("src/newer.txt", "2");
  Write("src/older.txt", "2");
  const auto age = [this](const QString& ARel, int ASeconds) {
    struct stat st {};
    ASSERT_EQ(::stat(PathCodec::Encode(Path(ARel)).constData(), &st), 0);
    const utimbuf times{st.st_mtime + ASeconds, st.st_mtime + ASeconds};
    ASSERT_EQ(::utime(PathCodec::Encode(Path(ARel)).constData(), &times), 0);
  };
  age("src/newer.txt", 100);
  age("src/older.txt", -100);

  const TJobOutcome outcome = RunJob({"Source=" + Path("src"), "Target=" + kRoot, "ReplaceAction=6", "Silent=1"});
  // The older source is skipped; only the newer one is copied.
  EXPECT_EQ(outcome.Summary.Full, 1);
  EXPECT_EQ(RoutedContent(kRoot + "/src/newer.txt"), QByteArray("2"));
  EXPECT_EQ(RoutedContent(kRoot + "/src/older.txt"), QByteArray("1"));
}

TEST_F(RoutedWalkJobTest, AMoveKeepsARoutedFolderWhoseTargetCannotBeMade) {
  Both("top.txt", "top");
  FileSystemManager()->CreateFolder(kRoot + "/empty");
  ASSERT_TRUE(FileSystemManager()->FindItemByFullName(kRoot + "/empty"));
  // A file stands where the empty folder's target would be made.
  Write("dst/job/empty", "not a folder");

  const TJobOutcome outcome =
      RunJob({"Source=" + kRoot, "Target=" + Path("dst"), "ReplaceAction=1", "MoveContents=1", "Silent=1"});
  EXPECT_EQ(Read(Path("dst/job/top.txt")), QByteArray("top"));
  EXPECT_EQ(RoutedContent(kRoot + "/top.txt"), QByteArray("<missing>"));
  EXPECT_TRUE(FileSystemManager()->FindItemByFullName(kRoot + "/empty"))
      << "the folder that was not moved stays";
  EXPECT_EQ(outcome.Summary.ExitCode(), 1) << outcome.Summary.Problems.join('\n').toStdString();
}

}  // namespace
