// Symbolic links on an FTP server, copied as the server serves them: vsftpd lists a link
// with the length of the text it points by ("only.bin -> ../odd/five.bin" is 15 bytes),
// but a download of it gives the file it leads to. A link to a folder is a folder, and a
// link that leads nowhere is not copied, with the server's reason. Skipped where vsftpd
// cannot run.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/ftp/VsftpdTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include <gtest/gtest.h>

#include <QFile>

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

// A link that leads back up is entered like any folder; the walk still ends, at its
// depth bound or where the server or the target cannot go deeper, and says so.
TEST_F(FtpLinkCopyTest, ALinkThatLeadsBackUpEnds) {
  Lay("round/a.txt", "a");
  Link("round/again", ".");
  FPeer->Share();
  const QString target = Path(QStringLiteral("t"));
  const TJobOutcome outcome = RunJob({"Source=" + FBase + "/round", "Target=" + target, "Silent=1"});
  EXPECT_TRUE(outcome.Ended);
  EXPECT_NE(outcome.Summary.ExitCode(), 0);
  // The server's system follows at most 40 links in a path: the 41st level is no folder
  // there, and is not copied, with the server's reason.
  EXPECT_GE(outcome.Summary.NotCopied, 1) << outcome.Summary.Problems.join(u'\n').toStdString();
  EXPECT_EQ(Read(target + "/round/a.txt"), QByteArray("a"));
  EXPECT_EQ(Read(target + "/round/again/again/a.txt"), QByteArray("a"));
}

}  // namespace
