// The block cache on disk, through the real local file system in a private cache
// home: ranges stored and served, outdated and foreign-time blocks, the size limit
// and its trim rule, links below the root, and a root that is not ours.
#include <gtest/gtest.h>

#include "foundation/rtl/PathCodec.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/cache/PermanentBuffer.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores byte ranges of one remote file as block files under a throwaway cache home and checks
// what can be fetched back. Store and Fetch fix the remote name, so a case varies only position,
// bytes and modification time, while BlockFiles looks at the folder itself to tell a block that
// was refused from one that was deleted. The size limit is static to TFileSystemCache: the fixture
// sets it for each case, and a case that lowers it affects the calls that follow at once. An empty
// array from Fetch means a miss.
constexpr const char* kRemote = "ftp://host/dir/file.bin";

QByteArray Pattern(char c, int size) {
  return QByteArray(size, c);
}

class PermanentBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    TestFileSystemManager();
    FOldCache = qgetenv("XDG_CACHE_HOME");
    // FCache is a member and so was built before this line; it must work out its folder when it is
    // used, not when it is constructed.
    qputenv("XDG_CACHE_HOME", FCacheHome.Path().toUtf8());
    // 1 MiB is far more than the cases store, so nothing is trimmed or refused until a case lowers
    // the limit.
    TFileSystemCache::SetMaxCacheFolderSize(1 << 20);
    ASSERT_EQ(TFileSystemCache::GetMaxCacheFolderSize(), 1 << 20);
  }
  void TearDown() override {
    // The limit would otherwise carry over to the next test in the process; zero switches storing
    // off.
    TFileSystemCache::SetMaxCacheFolderSize(0);
    qputenv("XDG_CACHE_HOME", FOldCache);
  }
  void Store(qint64 position, const QByteArray& data, TDateTime time) {
    FCache.SetPermanentBuffer(kRemote, position, data.constData(), static_cast<qint32>(data.size()), time);
  }
  QByteArray Fetch(qint64 position, qint32 size, TDateTime time) {
    return FCache.ReceivePermanentBuffer(kRemote, position, size, time);
  }
  // Lists the blocks of kRemote alone: the mask takes the file's own base name and an underscore,
  // so the folder's index and the blocks of other files are not counted.
  QStringList BlockFiles() {
    const auto item = FCache.GetPermanentBufferItem(kRemote);
    return QDir(item->CacheFolder()).entryList({item->CacheFileName() + "_*"}, QDir::Files, QDir::Name);
  }
  // Writes a file below the cache root with a modification time in seconds.
  void PlantFile(const QString& relative, int size, time_t mtime) {
    // The relative path is appended as it is, which relies on the root ending in a separator.
    const QString path = TFileSystemCache::GetCacheRoot() + relative;
    QDir().mkpath(QFileInfo(path).path());
    WriteLocalFile(path, QByteArray(size, 'x'));
    // Access and modification time are both set, so the age order of planted files does not depend
    // on when the test writes them.
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, PathCodec::Encode(path).constData(), times, 0);
  }

  TTempFolder FCacheHome;
  QByteArray FOldCache;
  TFileSystemCache FCache{QStringLiteral("user@host"), SteadyCacheClock(), false};
  // The 600 ms matter: a time cut to whole seconds when stored would look older than the one asked
  // for, and the fetch would miss.
  const TDateTime FT1 = EncodeDateTime(2020, 1, 2, 3, 4, 5, 600);
  const TDateTime FT2 = EncodeDateTime(2021, 1, 2, 3, 4, 5, 600);
};

TEST_F(PermanentBufferTest, TheRootIsPrivateToTheUserAndProgramInstance) {
  const QString root = TFileSystemCache::GetCacheRoot();
  EXPECT_TRUE(root.startsWith(FCacheHome.Path() + "/Quillmere/Cache/")) << root.toStdString();
  EXPECT_TRUE(FCache.GetCacheFolder().startsWith(root));
  // Storing a block makes sure the root exists before its mode and owner are read.
  Store(0, "data", FT1);
  struct stat st {};
  ASSERT_EQ(::stat(PathCodec::Encode(root).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(PermanentBufferTest, WithTheLimitZeroNothingIsStoredOrServed) {
  Store(0, "data", FT1);
  TFileSystemCache::SetMaxCacheFolderSize(0);
  Store(10, "more", FT1);
  EXPECT_EQ(Fetch(0, 4, FT1), QByteArray());
  EXPECT_EQ(FCache.ReceivePermanentStream(kRemote, 0, 4, FT1), nullptr);
  // The block from before the limit changed is still there: a refused store adds nothing and a
  // refused fetch deletes nothing.
  EXPECT_EQ(BlockFiles().size(), 1);
  // A cache thread starting with the limit 0 empties the whole root.
  { TFileSystemCache starting(QStringLiteral("other")); }
  // The other cache belongs to a different user key, so the block's disappearance shows that the
  // pass covers the whole root and not just its own folder.
  EXPECT_TRUE(BlockFiles().isEmpty());
}

TEST_F(PermanentBufferTest, RangesAreServedWholeAcrossBlocksOrNotAtAll) {
  const QByteArray first = Pattern('a', 100), second = Pattern('b', 100);
  Store(0, first, FT1);
  Store(100, second, FT1);
  EXPECT_EQ(BlockFiles().size(), 2);
  EXPECT_EQ(Fetch(0, 200, FT1), first + second);
  // Bytes 50 to 149 take the second half of one block and the first half of the next.
  EXPECT_EQ(Fetch(50, 100, FT1), first.mid(50) + second.left(50));
  EXPECT_TRUE(FCache.IsPermanentBufferExists(kRemote, 0, 200, FT1));
  EXPECT_EQ(Fetch(0, 201, FT1), QByteArray());  // one byte missing
  EXPECT_EQ(Fetch(0, 0, FT1), QByteArray());
  const IStreamPtr stream = FCache.ReceivePermanentStream(kRemote, 150, 50, FT1);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(stream), second.mid(50));
  // An earlier modification time is still served; a later one deletes the blocks.
  EXPECT_EQ(Fetch(0, 10, FT1 - 1), first.left(10));
  EXPECT_EQ(Fetch(0, 10, FT2), QByteArray());
  EXPECT_TRUE(BlockFiles().isEmpty());
}

TEST_F(PermanentBufferTest, AStreamIsStoredWholeAndLeftAtItsStart) {
  const auto stream = std::make_shared<TMemoryIStream>(QByteArray("0123456789"));
  // The stream is moved off its start on purpose. Copied from position 4 it would give six bytes,
  // and the fetch of ten below would miss.
  ASSERT_EQ(stream->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
  FCache.SetPermanentStream(kRemote, 20, stream, FT1);
  EXPECT_EQ(stream->Position(), 0u);
  EXPECT_EQ(Fetch(20, 10, FT1), QByteArray("0123456789"));
}

TEST_F(PermanentBufferTest, TimesCountInWholeMilliseconds) {
  // A TDateTime counts days, hence the division by the milliseconds of a day. Compared unrounded,
  // the time asked for could come out later than the one stored, and the block would be deleted as
  // outdated.
  const TDateTime fine = FT1 + 0.4 / 86400000.0;  // 0.4 ms after FT1
  Store(0, "data", fine);
  EXPECT_EQ(Fetch(0, 4, fine), QByteArray("data"));
  EXPECT_EQ(Fetch(0, 4, FT1), QByteArray("data"));
}

TEST_F(PermanentBufferTest, BytesOfAnotherTimeNeverPassAsBytesOfANewOne) {
  Store(0, Pattern('o', 100), FT1);
  // The newer range lies inside the old block 0 to 99. The old block has to go whole, or the bytes
  // around the new ones would pass as current.
  Store(50, Pattern('n', 10), FT2);
  EXPECT_EQ(Fetch(50, 10, FT2), Pattern('n', 10));
  // Only bytes 50 to 59 exist for the newer time, so the wider range misses.
  EXPECT_EQ(Fetch(0, 100, FT2), QByteArray());
  EXPECT_EQ(BlockFiles().size(), 1);
}

TEST_F(PermanentBufferTest, AWriteAroundAStoredBlockKeepsEveryByte) {
  Store(10, Pattern('m', 10), FT1);
  QByteArray whole = Pattern('w', 30);
  // The marks at both ends would show an outer part stored at the wrong offset.
  whole[0] = 's';
  whole[29] = 'e';
  Store(0, whole, FT1);
  EXPECT_EQ(Fetch(0, 30, FT1), whole);
  // The names carry position and length. The 30 bytes are split around the block already at 10,
  // whose contents are replaced, since the fetch above returns w there and not m.
  EXPECT_EQ(BlockFiles(), (QStringList{FCache.GetPermanentBufferItem(kRemote)->CacheFileName() + "_0-10.tmp",
                                       FCache.GetPermanentBufferItem(kRemote)->CacheFileName() + "_10-10.tmp",
                                       FCache.GetPermanentBufferItem(kRemote)->CacheFileName() + "_20-10.tmp"}));
  // Two files of one folder share its index but not their keys.
  FCache.SetPermanentBuffer("ftp://host/dir/other.bin", 0, "zz", 2, FT1);
  EXPECT_EQ(FCache.ReceivePermanentBuffer("ftp://host/dir/other.bin", 0, 2, FT1), QByteArray("zz"));
  EXPECT_EQ(Fetch(0, 30, FT1), whole);
}

TEST_F(PermanentBufferTest, TrimmingDeletesTheOldestWhileHalfTheSizeTimesThreeExceedsTheLimit) {
  TFileSystemCache::SetMaxCacheFolderSize(300);
  PlantFile("u/a", 100, 1000);
  PlantFile("u/b", 101, 2000);
  FCache.CorrectAndCalculateCurrentFolderSize();
  EXPECT_EQ(FCache.CacheFolderSize(), 201);  // 100 * 3 is not above 300
  PlantFile("u/sub/c", 1, 3000);
  // One more byte makes 202: half is 101, and 303 is above 300, so the oldest file goes. The 102
  // left give 51 * 3 = 153, and trimming stops.
  FCache.CorrectAndCalculateCurrentFolderSize();
  EXPECT_EQ(FCache.CacheFolderSize(), 102);
  EXPECT_FALSE(LocalExists(TFileSystemCache::GetCacheRoot() + "u/a"));
  EXPECT_TRUE(LocalExists(TFileSystemCache::GetCacheRoot() + "u/b"));
  EXPECT_TRUE(LocalExists(TFileSystemCache::GetCacheRoot() + "u/sub/c"));
}

TEST_F(PermanentBufferTest, AStoreThatCannotFitIsRefused) {
  // The measurement counts the blocks and the index and trims nothing (below two
  // thirds of the limit), yet the new range does not fit beside them.
  TFileSystemCache::SetMaxCacheFolderSize(2000);
  Store(0, Pattern('a', 1000), FT1);
  // 1000 bytes are there already, so 1200 more would make at least 2200 against a limit of 2000.
  Store(1000, Pattern('b', 1200), FT1);
  // The block alone is 1000 bytes; the index comes on top, and its exact size is left open.
  EXPECT_GT(FCache.CacheFolderSize(), 1000);
  EXPECT_EQ(Fetch(0, 1000, FT1), Pattern('a', 1000));
  EXPECT_EQ(Fetch(1000, 1200, FT1), QByteArray());
}

TEST_F(PermanentBufferTest, TheWalkNeitherEntersNorDeletesThroughLinks) {
  TTempFolder outside;
  WriteLocalFile(outside.Child("precious"), "keep me");
  // Planting the file also creates the folder u that the link is put into.
  PlantFile("u/own", 10, 1000);
  const QString link = TFileSystemCache::GetCacheRoot() + "u/link";
  ASSERT_EQ(::symlink(PathCodec::Encode(outside.Path()).constData(), PathCodec::Encode(link).constData()), 0);
  // With the limit at zero the pass deletes whatever it reaches, so a walk that followed the link
  // would destroy the outside file.
  TFileSystemCache::SetMaxCacheFolderSize(0);
  FCache.CorrectAndCalculateCurrentFolderSize();
  EXPECT_EQ(FCache.CacheFolderSize(), 0);
  // Shows that the walk did run; otherwise the surviving outside file would prove nothing.
  EXPECT_FALSE(LocalExists(TFileSystemCache::GetCacheRoot() + "u/own"));
  EXPECT_EQ(ReadLocalFile(outside.Child("precious")), "keep me");
}

TEST_F(PermanentBufferTest, ARootOwnedBySomeoneElseIsNeverUsed) {
  // Stored while the root is still ours, so there is a block that a careless fetch could serve.
  Store(0, "data", FT1);
  const QByteArray root = PathCodec::Encode(TFileSystemCache::GetCacheRoot());
  if (::geteuid() != 0 || ::chown(root.constData(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to chown";
  EXPECT_EQ(Fetch(0, 4, FT1), QByteArray());
  Store(10, "more", FT1);
  FCache.CorrectAndCalculateCurrentFolderSize();
  // An unusable root reports the largest size there is; zero would look like an empty cache with
  // room to spare.
  EXPECT_EQ(FCache.CacheFolderSize(), std::numeric_limits<qint64>::max());
  ::chown(root.constData(), 0, 0);
  // Only the first block is found: the second store wrote nothing, and the first block was not
  // deleted meanwhile.
  EXPECT_EQ(BlockFiles().size(), 1);
}

}  // namespace
