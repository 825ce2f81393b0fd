/*
 * Tests folder scans and the file helpers against real files in a temporary folder. The scan tests
 * build a small tree, run TFTDirTree over it with limits, masks and callbacks, then read the
 * result through its counts or its saved lists. The rest cover sizes, times, flags and volume
 * data, mostly in pairs: what comes back when a failure is only reported and what is raised when
 * it is asked to raise. File names pass through PathCodec on the way to system calls, so names
 * that aren't UTF-8 work as well.
 */
#include "foundation/system/FileTools.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/WideTools.h"

#include "tests/foundation/platform/EnvGuardForTests.h"
#include "tests/fixtures/FdCount.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

// Readable failure messages for texts.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// Gives every test a fresh folder that QTemporaryDir removes afterwards. The helpers take paths
// relative to it, and P makes them absolute.
class FileToolsFixture : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }

  QString Root() const { return FTemp.path(); }
  QString P(const QString& rel) const { return Root() + "/" + rel; }
  // ASSERT leaves just this helper, not the calling test, which goes on after a failed call with
  // the failure recorded.
  void MkDir(const QString& rel) const { ASSERT_EQ(::mkdir(PathCodec::Encode(P(rel)).constData(), 0755), 0); }
  void Touch(const QString& rel, const QByteArray& data = {}) const {
    const int fd = ::open(PathCodec::Encode(P(rel)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
    ::close(fd);
  }
  void Link(const QString& target, const QString& rel) const {
    // The target is stored as given, without P, so callers pass an absolute path or a name that
    // need not exist.
    ASSERT_EQ(::symlink(PathCodec::Encode(target).constData(), PathCodec::Encode(P(rel)).constData()), 0);
  }

  QTemporaryDir FTemp;
};

// Folder order isn't fixed, so lists are sorted before comparing. The sort goes by character code,
// which puts "B2.XML" ahead of "a.xml".
QStringList Sorted(QStringList l) {
  l.sort();
  return l;
}

QStringList FileList(const TFTDirTree& tree, bool all = true) {
  TStringList list;
  tree.SaveFileList(list, all);
  return Sorted(list.ToQStringList());
}

QStringList FolderList(const TFTDirTree& tree, bool all = true) {
  TStringList list;
  tree.SaveFolderList(list, all);
  // Not sorted, unlike FileList, because the root coming first is part of what the tests check.
  return list.ToQStringList();
}

// Day numbers for a UTC wall time.
double Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  // Days are counted so that 1 January 1970 is 25569; noon on that day gives 25569.5.
  const QDateTime t(QDate(y, m, d), QTime(hh, mm, ss), Qt::UTC);
  return t.toMSecsSinceEpoch() / 86400000.0 + 25569.0;
}


}  // namespace

TEST(FileNameWithDot, Table) {
  // A dot anywhere in the text is enough, even in a folder name, so "/x.y/readme" stays unchanged.
  // An empty text gets no dot.
  const struct {
    QString in, out;
  } cases[] = {{"readme", "readme."}, {"a.b", "a.b"}, {"/x.y/readme", "/x.y/readme"}, {"", ""}, {".", "."}};
  for (const auto& c : cases) EXPECT_EQ(FileNameWithDot(c.in), c.out) << c.in.toStdString();
  // With its dot added, a name without an extension also matches "*.*".
  EXPECT_TRUE(WideMatchesMask(FileNameWithDot("Makefile"), "*.*"));
}

TEST(DirTreeMasks, CommaTextSplitsAtCommasAndBlanks) {
  EXPECT_TRUE(TFTDirTree::IsMatchesMask("a.xml", "*.txt,*.xml"));
  EXPECT_TRUE(TFTDirTree::IsMatchesMask("a.xml", "*.txt *.xml"));
  EXPECT_TRUE(TFTDirTree::IsMatchesMask("my file.doc", "\"my *.doc\",*.txt"));
  // Without quotes the mask falls into "my" and "*.pdf", and the first of them matches. The quoted
  // mask above keeps its blank.
  EXPECT_TRUE(TFTDirTree::IsMatchesMask("my", "my *.pdf"));
  EXPECT_FALSE(TFTDirTree::IsMatchesMask("a.pdf", "*.txt;*.pdf"));  // ';' is no separator here
  // An empty mask list matches nothing here, although ScanDir takes an empty include list to mean
  // every file.
  EXPECT_FALSE(TFTDirTree::IsMatchesMask("a", ""));
}

TEST_F(FileToolsFixture, ScanDepthZeroListsNothingAndCallsNoEvent) {
  Touch("a.txt");
  MkDir("sub");
  TFTDirTree tree;
  int events = 0;
  tree.SetOnScannigFolder([&](const QString&, TStringList&) { ++events; });
  tree.ScanDir(Root(), nullptr, 0, -1, -1, "", "", [&](TObject*) { ++events; });
  // The root path is recorded even though the folder isn't read.
  EXPECT_EQ(tree.FolderPath(), Root());
  EXPECT_EQ(tree.FileCount(), 0);
  EXPECT_EQ(tree.DirCount(), 0);
  EXPECT_EQ(events, 0);
}

TEST_F(FileToolsFixture, ScanLimitsTable) {
  for (const char* d : {"d1", "d2", "d3"}) MkDir(d);
  Touch("d1/inner.txt");
  for (const char* f : {"f1.txt", "f2.txt", "f3.txt"}) Touch(f);
  // A limit of -1 means none. allFiles counts the files of the whole tree and is left at -1 where
  // it isn't checked: with two of three folders taken, it depends on whether d1 is among them. The
  // last row has 3 files in the root and inner.txt, so 4.
  const struct {
    int depth, maxDirs, maxFiles;
    int dirs, files, allFiles;
  } cases[] = {
      // Depth 1: every sub-folder is an unscanned node; the folder limit counts only scanned ones.
      {1, 2, 2, 3, 2, 2},   {1, 0, -1, 0, 3, 3},  // no folders at all with max folders 0
      {2, 2, -1, 2, 3, -1}, {-1, -1, 1, 3, 1, -1}, {-1, -1, -1, 3, 3, 4},
  };
  for (const auto& c : cases) {
    TFTDirTree tree;
    tree.ScanDir(Root(), nullptr, c.depth, c.maxDirs, c.maxFiles, "", "", nullptr);
    SCOPED_TRACE(testing::Message() << c.depth << "/" << c.maxDirs << "/" << c.maxFiles);
    EXPECT_EQ(tree.DirCount(), c.dirs);
    EXPECT_EQ(tree.FileCount(), c.files);
    if (c.allFiles >= 0) {
      EXPECT_EQ(FileList(tree).size(), c.allFiles);
    }
    for (int i = 0; i < tree.DirCount(); ++i) {
      EXPECT_TRUE(tree.Dir(i).FolderPath().startsWith(Root() + "/d"));
      EXPECT_TRUE(tree.Dir(i).FolderPath().endsWith('/'));
      // At depth 1 the sub-folders are listed but not read, so even d1 shows no files.
      if (c.depth == 1) {
        EXPECT_EQ(tree.Dir(i).FileCount(), 0);
      }
    }
  }
}

TEST_F(FileToolsFixture, IncludeAndExcludeMasks) {
  for (const char* f : {"a.xml", "b.xml", "c.txt", "B2.XML"}) Touch(f);
  // Masks ignore case, as "*.xml" also takes B2.XML, and a file that matches both lists is left
  // out.
  const struct {
    QString include, exclude;
    QStringList taken;
  } cases[] = {
      {"*.xml", "a*.xml", {"B2.XML", "b.xml"}},
      {"", "*.xml", {"c.txt"}},
      {"*.txt,a*", "", {"a.xml", "c.txt"}},
      {"", "", {"B2.XML", "a.xml", "b.xml", "c.txt"}},
  };
  for (const auto& c : cases) {
    TFTDirTree tree;
    tree.ScanDir(Root(), nullptr, 1, -1, -1, c.include, c.exclude, nullptr);
    QStringList taken;
    // Cuts off the root and the slash after it, leaving the bare name.
    for (int i = 0; i < tree.FileCount(); ++i) taken << tree.File(i).FilePath().mid(Root().size() + 1);
    EXPECT_EQ(Sorted(taken), c.taken) << c.include.toStdString() << " / " << c.exclude.toStdString();
  }
}

TEST_F(FileToolsFixture, SaveListsRootFirstThenSubFoldersWithSlash) {
  MkDir("x");
  MkDir("x/y");
  Touch("x/y/deep.txt");
  Touch("top.txt");
  TFTDirTree tree;
  tree.ScanDir(Root(), nullptr, -1, -1, -1, "", "", nullptr);
  // The root is listed as it was given, without a slash, while sub-folders end in one.
  EXPECT_EQ(FolderList(tree), (QStringList{Root(), P("x/"), P("x/y/")}));
  // With false the folder list stops at the direct sub-folders, and the file list below holds the
  // root's own files alone.
  EXPECT_EQ(FolderList(tree, false), (QStringList{Root(), P("x/")}));
  EXPECT_EQ(FileList(tree), (QStringList{P("top.txt"), P("x/y/deep.txt")}));
  EXPECT_EQ(FileList(tree, false), QStringList{P("top.txt")});
  // A root given with its slash keeps it.
  tree.ScanDir(Root() + "/", nullptr, 1, -1, -1, "", "", nullptr);
  EXPECT_EQ(tree.FolderPath(), Root() + "/");
  EXPECT_EQ(FileList(tree), QStringList{P("top.txt")});
}

TEST_F(FileToolsFixture, FolderEventsGetTheTakenNames) {
  MkDir("s");
  Touch("s/one.txt");
  Touch("s/two.bin");
  TFTDirTree tree;
  QStringList calls;
  // The handler runs twice per folder: with no names when the folder is opened, then with the
  // files taken from it.
  tree.SetOnScannigFolder([&](const QString& path, TStringList& names) {
    calls << path + ":" + Sorted(names.ToQStringList()).join('|');
  });
  int progress = 0;
  tree.ScanDir(Root(), nullptr, -1, -1, -1, "*.txt", "", [&](TObject* sender) {
    EXPECT_EQ(sender, &tree);  // sub-folders get no progress event
    ++progress;
  });
  // The calls nest: the root opens, "s" opens and closes, then the root closes. The names hold
  // files and not folders, so the root's closing call is empty. The mask dropped two.bin but
  // didn't keep the scan out of "s".
  EXPECT_EQ(calls, (QStringList{P(":"), P("s/:"), P("s/:one.txt"), P(":")}));
  // The start, then once after each entry: ".", "..", "s".
  EXPECT_EQ(progress, 4);
}

TEST_F(FileToolsFixture, MissingFolderReportsTwiceAndListsNothing) {
  TFTDirTree tree;
  int calls = 0;
  tree.SetOnScannigFolder([&](const QString&, TStringList&) { ++calls; });
  tree.ScanDir(P("missing"), nullptr, -1, -1, -1, "", "", nullptr);
  // A folder that can't be opened still gets both its opening and its closing call.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(tree.FileCount(), 0);
}

TEST_F(FileToolsFixture, StopEventEndsTheScan) {
  for (int i = 0; i < 10; ++i) Touch(QString("f%1").arg(i));
  TFTDirTree tree;
  int closing = 0;
  // Opening calls carry no names, so this counts the closing calls of folders with files in them.
  tree.SetOnScannigFolder([&](const QString&, TStringList& names) { closing += names.Count() > 0; });
  // The stop is already set when the first scan begins, so not a single file may be taken.
  bool stop = true;
  tree.ScanDir(
      Root(), [&] { return stop; }, -1, -1, -1, "", "", nullptr);
  EXPECT_EQ(tree.FileCount(), 0);
  int seen = 0;
  stop = false;
  tree.ScanDir(
      Root(), [&] { return stop; }, -1, -1, -1, "", "", [&](TObject*) { stop = ++seen >= 5; });
  // The first event comes at the start and the others after one entry each, so the fifth means
  // four entries are done. At most four of the ten files can have been seen by then.
  EXPECT_LT(tree.FileCount(), 10);
  EXPECT_EQ(closing, 0);  // a stopped folder gets no closing call
}

TEST_F(FileToolsFixture, ObjectProgressIsCalled) {
  Touch("a");
  TFTDirTree tree;
  int calls = 0;
  tree.ScanDirWithObjectProgress(Root(), -1, -1, -1, "", "", [&] { ++calls; });
  // Counted as in the test above: the start, then ".", ".." and "a".
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(tree.FileCount(), 1);
}

// Sub-folders get no progress event of their own, yet a scan with object progress can be
// stopped inside a large one: the event also runs every few hundred entries, and a throw
// from it leaves the scan there with no folder left open.
TEST_F(FileToolsFixture, ObjectProgressStopsTheScanInsideALargeSubFolder) {
  MkDir("sub");
  // Has to exceed the number of entries between two events, or the scan would leave the folder
  // before one came.
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) Touch(QStringLiteral("sub/f%1").arg(i));
  // Whether the scan holds "sub" open right now.
  const auto subOpen = [sub = PathCodec::Encode(P("sub")).toStdString()] { return HoldsOpen(sub); };
  TFTDirTree tree;
  bool stoppedInside = false;
  EXPECT_THROW(tree.ScanDirWithObjectProgress(Root(), -1, -1, -1, "", "", [&] {
    // Events also come while the root is read. Throwing just while "sub" is open makes sure the
    // scan is interrupted inside it.
    if (subOpen()) {
      stoppedInside = true;
      throw EAbort(QStringLiteral("cancelled"));
    }
  }),
               EAbort);
  EXPECT_TRUE(stoppedInside);
  int listed = 0;
  for (const QString& file : FileList(tree)) listed += file.startsWith(P("sub/"));
  // Fewer than 600 files shows that the scan really broke off, not that the exception came after
  // the last one.
  EXPECT_LT(listed, kFiles);
  EXPECT_FALSE(subOpen());
}

TEST_F(FileToolsFixture, TakesRegularFilesAndRealFoldersOnly) {
  MkDir("real");
  Touch("real/in.txt");
  Touch("plain.txt");
  // A scan that followed this link would come back to the root and go round again.
  Link(Root(), "real/loop");  // a link back to the root
  Link(P("plain.txt"), "filelink");
  Link(P("nowhere"), "dangling");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P("fifo")).constData(), 0644), 0);
  TFTDirTree tree;
  tree.ScanDir(Root(), nullptr, -1, -1, -1, "", "", nullptr);
  EXPECT_EQ(FolderList(tree), (QStringList{Root(), P("real/")}));
  EXPECT_EQ(FileList(tree), (QStringList{P("plain.txt"), P("real/in.txt")}));
}

TEST_F(FileToolsFixture, UndecodableNamesSurviveTheScan) {
  const QString name = PathCodec::Decode(QByteArray("bad\xff\xfe.bin"));
  Touch(name, "12345");
  // The mask "*.bin" applies to files, so this folder is still listed although its name doesn't
  // match.
  MkDir(PathCodec::Decode(QByteArray("dir\x80")));
  TFTDirTree tree;
  tree.ScanDir(Root(), nullptr, -1, -1, -1, "*.bin", "", nullptr);
  ASSERT_EQ(tree.FileCount(), 1);
  EXPECT_EQ(tree.File(0).FilePath(), P(name));
  // Getting 5 back proves that the path from the scan still leads to the real file, raw bytes
  // included.
  EXPECT_EQ(GetFileSizeByPath(tree.File(0).FilePath()), 5);
  ASSERT_EQ(tree.DirCount(), 1);
  EXPECT_EQ(PathCodec::Encode(tree.Dir(0).FolderPath()), PathCodec::Encode(Root()) + "/dir\x80/");
}

TEST_F(FileToolsFixture, BindMountLoopIsNotWalkedForever) {
  MkDir("a");
  MkDir("a/b");
  MkDir("a/b/loop");
  Touch("a/f.txt");
  // A private mount namespace keeps the loop away from the rest of the system.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace";
  // From here on this thread stays in its own mount namespace, also after the test has ended.
  const QByteArray target = PathCodec::Encode(P("a/b/loop"));
  if (::mount(PathCodec::Encode(P("a")).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mounts";
  // Detaches the mount on every way out of the test. As a local it goes before the fixture's
  // folder is removed, so that the removal doesn't run into the mounted copy of "a".
  struct Unmount {
    QByteArray t;
    ~Unmount() { ::umount2(t.constData(), MNT_DETACH); }
  } unmount{target};
  TFTDirTree tree;
  tree.ScanDir(P("a"), nullptr, -1, -1, -1, "", "", nullptr);
  // The loop folder is "a" once more, so an unlimited scan neither lists nor enters it, and f.txt
  // appears once.
  EXPECT_EQ(FolderList(tree), (QStringList{P("a"), P("a/b/")}));
  EXPECT_EQ(FileList(tree), QStringList{P("a/f.txt")});
  // A bounded depth walks into the loop as far as it is told.
  tree.ScanDir(P("a"), nullptr, 4, -1, -1, "", "", nullptr);
  // Four levels reach a, a/b, a/b/loop and a/b/loop/b, so f.txt is found a second time through the
  // mount.
  EXPECT_EQ(FileList(tree), (QStringList{P("a/b/loop/f.txt"), P("a/f.txt")}));
}

TEST_F(FileToolsFixture, FileSizes) {
  Touch("five", "12345");
  Touch("empty");
  MkDir("dir");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P("fifo")).constData(), 0644), 0);
  EXPECT_EQ(GetFileSizeByPath(P("five")), 5);
  EXPECT_EQ(GetFileSizeByPath(P("empty")), 0);
  // A missing file, a folder and a pipe all give 0, the same as an empty file, so a caller can't
  // tell them apart by the size.
  EXPECT_EQ(GetFileSizeByPath(P("missing")), 0);
  EXPECT_EQ(GetFileSizeByPath(P("dir")), 0);
  EXPECT_EQ(GetFileSizeByPath(P("fifo")), 0);  // must not block
}

TEST_F(FileToolsFixture, TimesRoundTripInUtc) {
  Touch("f");
  // The extra 0.123 seconds show that fractions of a second are kept.
  const double when = Day(2020, 2, 29, 13, 14, 15) + 0.123 / 86400;
  ASSERT_TRUE(SetDateTimeOfFile(P("f"), when, fttUpdate, true, true));
  // The tolerance is half a millisecond in days, which leaves room for rounding in the double but
  // not for a lost fraction.
  EXPECT_NEAR(GetDateTimeOfFile(P("f"), fttUpdate, true, true), when, 0.5 / 86400000);
  ASSERT_TRUE(SetDateTimeOfFile(P("f"), Day(1999, 12, 31), fttLastAccess, true, true));
  EXPECT_DOUBLE_EQ(GetDateTimeOfFile(P("f"), fttLastAccess, true, true), Day(1999, 12, 31));
  // The write time was left alone.
  EXPECT_NEAR(GetDateTimeOfFile(P("f"), fttUpdate, true, true), when, 0.5 / 86400000);
  // Before 1970 (within what any file system keeps).
  ASSERT_TRUE(SetDateTimeOfFile(P("f"), Day(1960, 6, 1, 6, 30), fttUpdate, true, true));
  EXPECT_DOUBLE_EQ(GetDateTimeOfFile(P("f"), fttUpdate, true, true), Day(1960, 6, 1, 6, 30));
  struct stat st;
  ASSERT_EQ(::stat(PathCodec::Encode(P("f")).constData(), &st), 0);
  // 1 June 1960 at 06:30 is 3501 days less 6.5 hours before 1970: 302486400 - 23400 = 302463000
  // seconds, with a minus sign.
  EXPECT_EQ(st.st_mtime, -302463000);
}

TEST_F(FileToolsFixture, DatesBefore1601DoNotConvert) {
  Touch("f");
  try {
    // Raising is switched off here, yet a date that can't be converted raises all the same. The
    // NaN below behaves likewise.
    SetDateTimeOfFile(P("f"), Day(1600, 12, 31), fttUpdate, false, true);
    FAIL();
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), "Failed to convert file time");
  }
  EXPECT_THROW(SetDateTimeOfFile(P("f"), std::nan(""), fttUpdate, false, true), ECheckError);
}

TEST_F(FileToolsFixture, LocalTimesUseTheZoneRulesOfTheirDate) {
  // Fixing the zone keeps the expected offsets independent of the machine that runs the test.
  TTimeZoneGuard zone("Europe/Berlin");
  Touch("f");
  // Summer is UTC+2, winter UTC+1, whatever the season today.
  const struct {
    double local, utc;
  } cases[] = {
      {Day(2021, 7, 1, 12), Day(2021, 7, 1, 10)},
      {Day(2021, 1, 15, 12), Day(2021, 1, 15, 11)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetDateTimeOfFile(P("f"), c.local, fttUpdate, true, false));
    // Written as local time and read as UTC, so a mistake made the same way in both directions
    // can't cancel out: noon in July has to come back as 10:00.
    EXPECT_DOUBLE_EQ(GetDateTimeOfFile(P("f"), fttUpdate, true, true), c.utc);
    EXPECT_DOUBLE_EQ(GetDateTimeOfFile(P("f"), fttUpdate, true, false), c.local);
  }
}

TEST_F(FileToolsFixture, TimeErrors) {
  // Without raising, a failed set returns false and a failed get returns 0. With raising, both
  // give EFOpenError for a missing file.
  EXPECT_FALSE(SetDateTimeOfFile(P("missing"), Day(2020, 1, 1), fttUpdate, false, true));
  EXPECT_EQ(GetDateTimeOfFile(P("missing"), fttUpdate, false, true), 0);
  try {
    SetDateTimeOfFile(P("missing"), Day(2020, 1, 1), fttUpdate, true, true);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Failed to open file name " + P("missing"));
  }
  EXPECT_THROW(GetDateTimeOfFile(P("missing"), fttUpdate, true, true), EFOpenError);

  Touch("f");
  // The file exists now, so the failure comes from the time type alone. With raising on it is an
  // ECheckError, not the open error above.
  EXPECT_FALSE(SetDateTimeOfFile(P("f"), Day(2020, 1, 1), TFileTimeType(7), false, true));
  EXPECT_THROW(SetDateTimeOfFile(P("f"), Day(2020, 1, 1), TFileTimeType(7), true, true), ECheckError);
  EXPECT_EQ(GetDateTimeOfFile(P("f"), TFileTimeType(7), false, true), 0);
  EXPECT_THROW(GetDateTimeOfFile(P("f"), TFileTimeType(7), true, true), ECheckError);
}

TEST_F(FileToolsFixture, CreationTimeCanBeReadButNeverReportedSet) {
  Touch("f");
  const double created = GetDateTimeOfFile(P("f"), fttCreation, true, true);
  // Zero where the file system keeps no birth time, else about now.
  if (created != 0) {
    // Seconds since 1970 are turned into a day number to compare with the present, give or take an
    // hour.
    EXPECT_NEAR(created, Day(1970, 1, 1) + std::time(nullptr) / 86400.0, 1.0 / 24);
  }
  // Both settings have to raise. Unlike a missing file, a creation time isn't reported by a quiet
  // false.
  for (bool raise : {false, true}) {
    try {
      SetDateTimeOfFile(P("f"), Day(2020, 1, 1), fttCreation, raise, true);
      FAIL() << "a creation time was reported as set";
    } catch (const ECheckError& e) {
      EXPECT_TRUE(e.Message().startsWith("Failed to set date/time of file. "));
    }
  }
}

TEST_F(FileToolsFixture, FoldersNeedBackupSemantics) {
  MkDir("d");
  // The File calls treat a folder as a failure. The Path calls below accept it when their last
  // argument is true.
  EXPECT_FALSE(SetDateTimeOfFile(P("d"), Day(2010, 5, 5), fttUpdate, false, true));
  EXPECT_EQ(GetDateTimeOfFile(P("d"), fttUpdate, false, true), 0);
  EXPECT_TRUE(SetDateTimeOfPath(P("d"), Day(2010, 5, 5), fttUpdate, false, true, true));
  EXPECT_DOUBLE_EQ(GetDateTimeOfPath(P("d"), fttUpdate, false, true, true), Day(2010, 5, 5));
}

TEST_F(FileToolsFixture, UpdateFileFlags) {
  Touch("f");
  Touch(".hidden");
  // lstat looks at the name itself and doesn't follow a link, and the mask drops the file type.
  // EXPECT is used because ASSERT can't stand in a lambda that returns a value.
  auto mode = [&](const QString& rel) {
    struct stat st;
    EXPECT_EQ(::lstat(PathCodec::Encode(P(rel)).constData(), &st), 0);
    return st.st_mode & 07777;
  };
  ::chmod(PathCodec::Encode(P("f")).constData(), 0664);
  // The second argument lists the flags to set and the third those to clear. The result is 0 on
  // success and an error number otherwise; nothing is raised.
  EXPECT_EQ(UpdateFileFlags(P("missing"), kFileAttrReadOnly, 0), 2u);  // file not found
  EXPECT_EQ(UpdateFileFlags(P("missing/x"), 0, 0), 2u);
  EXPECT_EQ(UpdateFileFlags(P("f"), kFileAttrReadOnly, 0), 0u);
  // Read-only takes away the write bits of owner and group alike, so 0664 becomes 0444.
  EXPECT_EQ(mode("f"), 0444u);
  EXPECT_EQ(UpdateFileFlags(P("f"), 0, kFileAttrReadOnly), 0u);
  // Clearing read-only gives write access back to the owner alone. The group's bit from 0664 is
  // not restored.
  EXPECT_EQ(mode("f"), 0644u);
  // Archive and the like have no counterpart and are taken as done.
  EXPECT_EQ(UpdateFileFlags(P("f"), 0x20, 0), 0u);
  // Clearing a flag that the file doesn't have counts as done, while setting hidden or system on
  // "f" is refused with 50.
  EXPECT_EQ(UpdateFileFlags(P("f"), 0, kFileAttrHidden | kFileAttrSystem), 0u);
  EXPECT_EQ(UpdateFileFlags(P("f"), kFileAttrHidden, 0), 50u);
  EXPECT_EQ(UpdateFileFlags(P("f"), kFileAttrSystem, 0), 50u);
  // A name that begins with a dot already counts as hidden, so there is nothing to do and the
  // result is 0.
  EXPECT_EQ(UpdateFileFlags(P(".hidden"), kFileAttrHidden, 0), 0u);
  EXPECT_EQ(UpdateFileFlags(P(".hidden"), 0, kFileAttrHidden), 0u);
  // The refused flags must not have touched the permissions on the way.
  EXPECT_EQ(mode("f"), 0644u);

  // A link is never changed through.
  Link(P("f"), "link");
  // The call on the link has to report an error, and the file behind it has to keep its mode.
  EXPECT_NE(UpdateFileFlags(P("link"), kFileAttrReadOnly, 0), 0u);
  EXPECT_EQ(mode("f"), 0644u);
}

TEST_F(FileToolsFixture, VolumeOfAPath) {
  QString volume = "x";
  QString fs = "x";
  GetVolumeNameAndFileSystem(Root(), true, volume, fs);
  EXPECT_FALSE(fs.isEmpty());
  // The call before left a file system name in fs, so an old value that wasn't cleared would show
  // up here.
  GetVolumeNameAndFileSystem(P("missing"), false, volume, fs);
  EXPECT_TRUE(volume.isEmpty());
  EXPECT_TRUE(fs.isEmpty());
  try {
    GetVolumeNameAndFileSystem(P("missing"), true, volume, fs);
    FAIL();
  } catch (const EOSError& e) {
    // Errno holds the system's own number, and Code the same 2 that UpdateFileFlags returns for a
    // missing file.
    EXPECT_EQ(e.Errno(), ENOENT);
    EXPECT_EQ(e.Code(), 2);
  }
}

