// Symbolic links on an FTP server, copied as the server serves them: vsftpd lists a link
// with the length of the text it points by ("only.bin -> ../odd/five.bin" is 15 bytes),
// but a download of it gives the file it leads to. A link to a folder is a folder, and a
// link that leads nowhere is not copied, with the server's reason. Skipped where vsftpd
// cannot run.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "foundation/system/FileTools.h"
#include "tests/fixtures/ftp/VsftpdTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>

#include <unistd.h>

namespace {

class FtpLinkCopyTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    const QString why = TVsftpdTestPeer::Unavailable();
    if (!why.isEmpty()) GTEST_SKIP() << "vsftpd: " << why.toStdString();
    FPeer = std::make_unique<TVsftpdTestPeer>();
    ASSERT_TRUE(FPeer->Started()) << FPeer->StartError().toStdString();
    ConfigureFtpEndpoint(RegisteredFtpRoot(),
                         QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=anonymous\nConnectTimeout=10000\n")
                             .arg(FPeer->Port()));
    FBase = QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer->Port()) + TVsftpdTestPeer::Folder();
  }
  void TearDown() override {
    RegisteredFtpRoot()->Dispose();
    RoutedCopyJobTestBase::TearDown();
  }
  // A file or a link (to the text given) in the served folder.
  void Lay(const QString& ARel, const QByteArray& AData) { WriteTreeFile(FPeer->LocalFolder() + u'/' + ARel, AData); }
  void Link(const QString& ARel, const QByteArray& ATo) {
    QDir().mkpath(QFileInfo(FPeer->LocalFolder() + u'/' + ARel).path());
    ASSERT_EQ(::symlink(ATo.constData(), QFile::encodeName(FPeer->LocalFolder() + u'/' + ARel).constData()), 0);
  }

  std::unique_ptr<TVsftpdTestPeer> FPeer;
  QString FBase;
};

TEST_F(FtpLinkCopyTest, LinksAreCopiedAsTheFilesAndFoldersTheyLeadTo) {
  QByteArray five(5000000, '\0');
  for (int i = 0; i < five.size(); ++i) five[i] = static_cast<char>(i * 131 + (i >> 13));
  Lay("odd/five.bin", five);
  Lay("odd/a deeper folder with a long name/t.txt", "T\n");
  Lay("realdir/a.txt", "alpha");
  Lay("realdir/sub/b.txt", "beta");
  Link("links/only.bin", "../odd/five.bin");  // a short link to a big file
  Link("links/short.txt", "../odd/a deeper folder with a long name/t.txt");  // a long link to a short file
  Link("links/dirlink", "../realdir");
  Link("links/dangling", "../nowhere");
  FPeer->Share();

  const QString target = Path(QStringLiteral("t"));
  const TJobOutcome outcome =
      RunJob({"Source=" + FBase + "/links", "Target=" + target, "ReplaceAction=1", "Silent=1"});
  const QString problems = outcome.Summary.Problems.join(u'\n');
  EXPECT_EQ(outcome.Summary.Full, 4) << problems.toStdString();
  EXPECT_EQ(outcome.Summary.Partial, 0) << problems.toStdString();
  EXPECT_EQ(outcome.Summary.BadBytes, 0);
  EXPECT_EQ(Read(target + "/links/only.bin"), five);
  EXPECT_EQ(Read(target + "/links/short.txt"), QByteArray("T\n"));
  EXPECT_EQ(Read(target + "/links/dirlink/a.txt"), QByteArray("alpha"));
  EXPECT_EQ(Read(target + "/links/dirlink/sub/b.txt"), QByteArray("beta"));
  // Leads nowhere: not copied, with the server's own reply, and nothing made for it.
  EXPECT_EQ(outcome.Summary.NotCopied, 1) << problems.toStdString();
  EXPECT_NE(outcome.Summary.ExitCode(), 0);
  EXPECT_TRUE(problems.contains(QLatin1String("dangling")) && problems.contains(QLatin1String("550")))
      << problems.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target + "/links/dangling"));
}

// A link back into a folder the walk is inside is never entered: each file is copied
// once, each such link is told once, skipped, and the copy ends 0. Two links to "."
// would otherwise multiply the tree with every level the server follows.
TEST_F(FtpLinkCopyTest, ALinkBackIntoTheWalkIsToldOnceAndNotEntered) {
  struct TCase {
    const char* top;
    QStringList links;  // "name=text", below top
    QStringList loops;  // the links told, below top
  } cases[] = {
      {"self", {"self=."}, {"self"}},
      {"two", {"a=.", "b=."}, {"a", "b"}},
      {"up", {"sub/up=..", "sub/deeper/home=../.."}, {"sub/up", "sub/deeper/home"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.top);
    const QString top = QString::fromLatin1(c.top);
    Lay(top + "/f.txt", "f");
    Lay(top + "/sub/deeper/g.txt", "g");
    for (const QString& link : c.links) Link(top + '/' + link.section(u'=', 0, 0), link.section(u'=', 1).toUtf8());
    FPeer->Share();
    const QString target = Path(QStringLiteral("t-") + top);
    const TJobOutcome outcome =
        RunJob({"Source=" + FBase + '/' + top, "Target=" + target, "ReplaceAction=1", "Silent=1"});
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_EQ(outcome.Summary.ExitCode(), 0) << problems.toStdString();
    EXPECT_EQ(outcome.Summary.Full, 2) << problems.toStdString();
    EXPECT_EQ(outcome.Summary.Skipped, c.loops.size());
    EXPECT_EQ(Read(target + '/' + top + "/f.txt"), QByteArray("f"));
    EXPECT_EQ(Read(target + '/' + top + "/sub/deeper/g.txt"), QByteArray("g"));
    QStringList told;
    for (const QString& note : outcome.Summary.Notes) {
      EXPECT_TRUE(note.contains(QLatin1String("A link back into a folder being walked, not followed")))
          << note.toStdString();
      told.append(note.section(QLatin1String(": skipped"), 0, 0).section(u'/' + top + u'/', 1));
    }
    told.sort();
    QStringList expected = c.loops;
    expected.sort();
    EXPECT_EQ(told, expected);
  }
}

// A move of such a folder moves every file and ends 0; the links that lead back stay on
// the server with the folder that holds them.
TEST_F(FtpLinkCopyTest, AMoveOfAFolderWithLinksBackIntoItselfEndsWell) {
  Lay("mvloop/f.txt", "f");
  Lay("mvloop/sub/g.txt", "g");
  Link("mvloop/a", ".");
  Link("mvloop/sub/up", "..");
  FPeer->Share();
  const QString target = Path(QStringLiteral("t"));
  const TJobOutcome outcome =
      RunJob({"Source=" + FBase + "/mvloop", "Target=" + target, "MoveContents=1", "Silent=1"});
  const QString problems = outcome.Summary.Problems.join(u'\n');
  EXPECT_EQ(outcome.Summary.ExitCode(), 0) << problems.toStdString();
  EXPECT_EQ(outcome.Summary.Full, 2) << problems.toStdString();
  EXPECT_EQ(outcome.Summary.NotMoved, 0) << problems.toStdString();
  EXPECT_EQ(Read(target + "/mvloop/f.txt"), QByteArray("f"));
  EXPECT_EQ(Read(target + "/mvloop/sub/g.txt"), QByteArray("g"));
  const QString source = FPeer->LocalFolder() + "/mvloop";
  EXPECT_FALSE(QFileInfo::exists(source + "/f.txt"));
  EXPECT_FALSE(QFileInfo::exists(source + "/sub/g.txt"));
  EXPECT_TRUE(QFileInfo(source + "/a").isSymLink());
}

// A move takes the files a link leads to into the target, but they are another
// folder's: the move removes the link itself and keeps what lies behind it, files and
// empty folders alike, whether the link lies in the moved folder or is the moved
// source. A link with a file below it that did not come whole stays.
TEST_F(FtpLinkCopyTest, AMoveRemovesALinkAndKeepsWhatItLeadsTo) {
  struct TCase {
    QString Top;     // a folder of its own for each case, below the served one
    QString Source;  // below Top
    QString Moved;   // where the link's files land, below the target
  };
  for (const TCase& c : {TCase{"m1", "/links", "links/dirlink"}, TCase{"m2", "/links/dirlink", "dirlink"}}) {
    SCOPED_TRACE(c.Source.toStdString());
    const QString top = FPeer->LocalFolder() + '/' + c.Top;
    Lay(c.Top + "/realdir/a.txt", "alpha");
    Lay(c.Top + "/realdir/sub/b.txt", "beta");
    QDir().mkpath(top + "/realdir/empty");
    Lay(c.Top + "/links/own.txt", "own");
    Link(c.Top + "/links/dirlink", "../realdir");
    Link(c.Top + "/links/filelink", "../realdir/a.txt");
    FPeer->Share();

    const QString target = Path(c.Top);
    const TJobOutcome outcome =
        RunJob({"Source=" + FBase + '/' + c.Top + c.Source, "Target=" + target, "MoveContents=1", "Silent=1"});
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_EQ(outcome.Summary.ExitCode(), 0) << problems.toStdString();
    EXPECT_EQ(outcome.Summary.NotMoved, 0) << problems.toStdString();
    EXPECT_EQ(Read(target + '/' + c.Moved + "/a.txt"), QByteArray("alpha"));
    EXPECT_EQ(Read(target + '/' + c.Moved + "/sub/b.txt"), QByteArray("beta"));
    EXPECT_TRUE(QFileInfo(target + '/' + c.Moved + "/empty").isDir());
    // Behind the link: all there still.
    EXPECT_EQ(Read(top + "/realdir/a.txt"), QByteArray("alpha"));
    EXPECT_EQ(Read(top + "/realdir/sub/b.txt"), QByteArray("beta"));
    EXPECT_TRUE(QFileInfo(top + "/realdir/empty").isDir());
    // The link is what was moved; a moved folder goes with its own file and its link to a file.
    EXPECT_FALSE(QFileInfo(top + "/links/dirlink").isSymLink());
    if (c.Source == "/links") {
      EXPECT_EQ(Read(target + "/links/filelink"), QByteArray("alpha"));
      EXPECT_FALSE(QFileInfo(top + "/links").exists());
    } else {
      EXPECT_TRUE(QFileInfo(top + "/links/filelink").isSymLink());
      EXPECT_TRUE(QFileInfo::exists(top + "/links/own.txt"));
    }
  }
}

// A move keeps a link that still leads to something the job did not take whole: a file
// the server would not give, one the masks left, or a folder whose target was not made.
TEST_F(FtpLinkCopyTest, AMoveKeepsALinkWhenNotAllBehindItCameWhole) {
  struct TCase {
    QString Top;
    QString Mask;  // a mask key of the job, or none
    bool Fails;    // the job ends with a failure
  };
  for (const TCase& c : {TCase{"locked", QString(), true}, TCase{"masked", "IncludeFilesMask=*.txt", false},
                         TCase{"unmade", QString(), true}}) {
    SCOPED_TRACE(c.Top.toStdString());
    const QString top = FPeer->LocalFolder() + '/' + c.Top;
    Lay(c.Top + "/realdir/a.txt", "alpha");
    Lay(c.Top + "/realdir/left.bin", "left");
    if (c.Top == "unmade") QDir().mkpath(top + "/realdir/empty");
    Link(c.Top + "/links/dirlink", "../realdir");
    FPeer->Share();
    // The server's account may not read it: 550 to its download.
    if (c.Top == "locked") ASSERT_EQ(::chmod(QFile::encodeName(top + "/realdir/left.bin").constData(), 0), 0);
    const QString target = Path(c.Top);
    // The empty folder's target cannot be made: a file holds its name there.
    if (c.Top == "unmade") Write(c.Top + "/links/dirlink/empty", "in the way");
    QStringList params{"Source=" + FBase + '/' + c.Top + "/links", "Target=" + target, "MoveContents=1", "Silent=1"};
    if (!c.Mask.isEmpty()) params << c.Mask;
    const TJobOutcome outcome = RunJob(params);
    EXPECT_EQ(outcome.Summary.ExitCode() != 0, c.Fails) << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_EQ(Read(target + "/links/dirlink/a.txt"), QByteArray("alpha"));
    EXPECT_TRUE(QFileInfo(top + "/links/dirlink").isSymLink());
    EXPECT_EQ(Read(top + "/realdir/a.txt"), QByteArray("alpha"));
    EXPECT_TRUE(QFileInfo::exists(top + "/realdir/left.bin"));
  }
}

// A move canceled before it reached the files behind a link keeps the link: every folder
// entry comes before the files, and no emptiness tells that a link still leads to them.
TEST_F(FtpLinkCopyTest, ACanceledMoveKeepsALinkWhoseFilesItDidNotReach) {
  QByteArray big(64 * 1024 * 1024, '\0');
  for (int i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  Lay("cancel/links/big.bin", big);  // listed before what the link leads to
  Lay("cancel/realdir/a.txt", "alpha");
  Link("cancel/links/dirlink", "../realdir");
  FPeer->Share();
  const QString top = FPeer->LocalFolder() + "/cancel";
  const QString target = Path("cancel");
  std::atomic<TSFCopyJob*> job{nullptr};
  FOwner.Configure = [&job](TRecordingView& AView) { job = &AView.Job; };
  std::atomic<bool> done{false};
  // Canceled once the big file is under way, the folders made before it.
  std::thread canceler([&] {
    while (!done && !QFileInfo::exists(target + "/links/big.bin")) QThread::msleep(2);
    if (TSFCopyJob* running = job.load(); running && !done) running->CancelCopy();
  });
  const TJobOutcome outcome =
      RunJob({"Source=" + FBase + "/cancel/links", "Target=" + target, "MoveContents=1", "Silent=1"});
  done = true;
  canceler.join();
  FOwner.Configure = nullptr;
  ASSERT_TRUE(QFileInfo(target + "/links/dirlink").isDir()) << "the folders were made before the cancel";
  EXPECT_NE(Read(target + "/links/dirlink/a.txt"), QByteArray("alpha")) << "the cancel came too late to tell";
  EXPECT_TRUE(QFileInfo(top + "/links/dirlink").isSymLink());
  EXPECT_EQ(Read(top + "/realdir/a.txt"), QByteArray("alpha"));
  EXPECT_TRUE(outcome.Ended);
}

// A folder the server serves through a link is known as a link, as a local one is, and
// deleting it (the navigator's delete takes a link as one item) removes only the link.
TEST_F(FtpLinkCopyTest, DeletingALinkToAFolderRemovesOnlyTheLink) {
  Lay("realdir/a.txt", "alpha");
  Link("links/dirlink", "../realdir");
  FPeer->Share();
  const auto item = FileSystemManager()->GetItemByFullName(FBase + "/links/dirlink");
  const auto element = Supports<ICommonFSElement>(item);
  ASSERT_TRUE(element && Supports<ICommonContainerFSItem>(item));
  EXPECT_NE(element->GetFlags() & kFileAttrReparsePoint, 0u);
  EXPECT_TRUE(element->Delete());
  EXPECT_FALSE(QFileInfo(FPeer->LocalFolder() + "/links/dirlink").isSymLink());
  EXPECT_EQ(Read(FPeer->LocalFolder() + "/realdir/a.txt"), QByteArray("alpha"));
  // A folder of its own is no link.
  const auto real = Supports<ICommonFSElement>(FileSystemManager()->GetItemByFullName(FBase + "/realdir"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->GetFlags() & kFileAttrReparsePoint, 0u);
}

}  // namespace
