// Copy jobs from an FTP peer that misbehaves: a listing that fails is a failure by
// name and never an empty folder (nor a reason for a move to delete it); sizes that
// lie never crash or shorten a copy; names the client refuses are reported; folders
// that list alike are all copied; the server's own reasons reach the user.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <unistd.h>

namespace {

class FtpFaultyServerJobTest : public RoutedCopyJobTestBase {
 protected:
  void TearDown() override {
    RegisteredFtpRoot()->Dispose();
    RoutedCopyJobTestBase::TearDown();
  }

  // Starts the peer with its listings going wrong that way; the URL of its root.
  QString Start(const QString& AListing, const QString& APassword = QStringLiteral("pass"),
                int ATimeoutMs = 2000) {
    TFtpTestPeer::TOptions options;
    options.Listing = AListing;
    FPeer = std::make_unique<TFtpTestPeer>(options);
    EXPECT_TRUE(FPeer->Started());
    ConfigureFtpEndpoint(
        RegisteredFtpRoot(),
        QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=user\nPassword=%2\nConnectTimeout=%3\n")
            .arg(FPeer->Port())
            .arg(APassword)
            .arg(ATimeoutMs));
    return QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer->Port());
  }
  void PeerFile(const QString& ARel, const QByteArray& AData) {
    WriteTreeFile(FPeer->Root() + u'/' + ARel, AData);
  }
  static QString Joined(const QStringList& ALines) { return ALines.join(u'\n'); }

  std::unique_ptr<TFtpTestPeer> FPeer;
};

TEST_F(FtpFaultyServerJobTest, AListingThatFailsFailsItsFolderByNameAndAMoveKeepsIt) {
  struct Case {
    const char* listing;
    const char* reason;  // what the problem line must say
  } cases[] = {{"500", "500"},
               {"421", "421|closed the control connection|reset the connection"},
               {"stall", "within 2000 ms"}};
  for (const Case& c : cases) {
    for (const char* move : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.listing) + " move=" + move);
      const QString base = Start(QString::fromLatin1(c.listing));
      PeerFile("keep/a.txt", "alpha");
      PeerFile("keep/sub/b.txt", "beta");
      TJobOutcome outcome =
          RunJob({"Source=" + base + "/keep", "Target=" + Path(QString::fromLatin1(c.listing)),
                  "ReplaceAction=1", QStringLiteral("MoveContents=") + move, "Silent=1"});
      EXPECT_EQ(outcome.Summary.Full, 0);
      EXPECT_GE(outcome.Summary.NotCopied, 1);
      EXPECT_NE(outcome.Summary.ExitCode(), 0);
      EXPECT_TRUE(Joined(outcome.Summary.Problems).contains(base + "/keep"));
      EXPECT_TRUE(
          Joined(outcome.Summary.Problems).contains(QRegularExpression(QString::fromLatin1(c.reason))))
          << Joined(outcome.Summary.Problems).toStdString();
      EXPECT_FALSE(Joined(outcome.Summary.Problems).contains(QLatin1String("File not found")));
      EXPECT_EQ(Read(FPeer->Root() + "/keep/a.txt"), QByteArray("alpha"));
      EXPECT_EQ(Read(FPeer->Root() + "/keep/sub/b.txt"), QByteArray("beta"));
      RegisteredFtpRoot()->Dispose();
    }
  }
}

TEST_F(FtpFaultyServerJobTest, AListedSizeThatIsMissingOrAbsurdIsReadToTheEndOfTheFile) {
  QByteArray big(300000, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
  for (const char* listing : {"size-missing", "size-negative", "size-huge"}) {
    SCOPED_TRACE(listing);
    const QString base = Start(QString::fromLatin1(listing));
    PeerFile("d/a.txt", "hello world");
    PeerFile("d/big.bin", big);
    PeerFile("d/empty", QByteArray());
    TJobOutcome outcome = RunJob({"Source=" + base + "/d", "Target=" + Path(QString::fromLatin1(listing)),
                                  "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(Joined(outcome.Summary.Problems), QString()) << Joined(outcome.Summary.Problems).toStdString();
    EXPECT_EQ(outcome.Summary.Full, 3);
    EXPECT_EQ(Read(Path(QString::fromLatin1(listing)) + "/d/a.txt"), QByteArray("hello world"));
    EXPECT_EQ(Read(Path(QString::fromLatin1(listing)) + "/d/big.bin"), big);
    EXPECT_EQ(Read(Path(QString::fromLatin1(listing)) + "/d/empty"), QByteArray());
    RegisteredFtpRoot()->Dispose();
  }
}

TEST_F(FtpFaultyServerJobTest, NamesTheClientRefusesAreNotCopiedEachWithItsReason) {
  const QString base = Start(QStringLiteral("names"));
  PeerFile("n/ok.txt", "fine");
  for (const char* move : {"0", "1"}) {
    SCOPED_TRACE(move);
    TJobOutcome outcome = RunJob({"Source=" + base + "/n", "Target=" + Path(QStringLiteral("t") + move),
                                  "ReplaceAction=1", QStringLiteral("MoveContents=") + move, "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 1);
    EXPECT_EQ(outcome.Summary.NotCopied, 3) << Joined(outcome.Summary.Problems).toStdString();
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    EXPECT_EQ(Read(Path(QStringLiteral("t") + move) + "/n/ok.txt"), QByteArray("fine"));
    // The refused names are shown, never made into paths.
    const QString problems = Joined(outcome.Summary.Problems);
    EXPECT_TRUE(problems.contains(base + "/n/\"..\"")) << problems.toStdString();
    EXPECT_TRUE(problems.contains(base + "/n/\\x2fabs.txt")) << problems.toStdString();
    EXPECT_TRUE(problems.contains(base + "/n/nul\\x00x.txt")) << problems.toStdString();
    RegisteredFtpRoot()->Dispose();
  }
  // The move took ok.txt; the folder that still holds what was refused stays.
  EXPECT_TRUE(QFileInfo(FPeer->Root() + "/n").isDir());
  EXPECT_FALSE(QFileInfo::exists(FPeer->Root() + "/n/ok.txt"));
}

TEST_F(FtpFaultyServerJobTest, NestedFoldersThatListAlikeAreAllCopied) {
  // Each level lists "a.txt" of five bytes and "n": alike by names and sizes, different
  // by contents. A remote folder is never refused for looking like the one above it.
  const QString base = Start(QString());
  PeerFile("nest/a.txt", "AAAA\n");
  PeerFile("nest/n/a.txt", "BBBB\n");
  PeerFile("nest/n/n/a.txt", "CCCC\n");
  TJobOutcome outcome =
      RunJob({"Source=" + base + "/nest", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 3);
  EXPECT_EQ(Read(Path("t/nest/a.txt")), QByteArray("AAAA\n"));
  EXPECT_EQ(Read(Path("t/nest/n/a.txt")), QByteArray("BBBB\n"));
  EXPECT_EQ(Read(Path("t/nest/n/n/a.txt")), QByteArray("CCCC\n"));
}

TEST_F(FtpFaultyServerJobTest, TheServersOwnReasonIsShownAndTheSchemeKnowsNoLetterCase) {
  // The peer answers a wrong password after 3 s.
  const QString base = Start(QString(), QStringLiteral("wrong"), 10000);
  PeerFile("r/a.txt", "alpha");
  TJobOutcome refused =
      RunJob({"Source=" + base + "/r", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(refused.Summary.Full, 0);
  EXPECT_TRUE(Joined(refused.Summary.Problems).contains(QLatin1String("530")))
      << Joined(refused.Summary.Problems).toStdString();

  RegisteredFtpRoot()->Dispose();
  const QString good = Start(QString());
  PeerFile("r/a.txt", "alpha");
  TJobOutcome upper =
      RunJob({"Source=FTP" + good.mid(3) + "/r", "Target=" + Path("u"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(upper.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("u/r/a.txt")), QByteArray("alpha"));
}

TEST_F(FtpFaultyServerJobTest, AMissingTopFolderOfTheTargetIsMade) {
  const QString base = Start(QString());
  Write("src/a.txt", "alpha");
  Write("src/sub/b.txt", "beta");
  TJobOutcome outcome =
      RunJob({"Source=" + Path("src"), "Target=" + base + "/newtop/deeper", "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(FPeer->Root() + "/newtop/deeper/src/a.txt"), QByteArray("alpha"));
  EXPECT_EQ(Read(FPeer->Root() + "/newtop/deeper/src/sub/b.txt"), QByteArray("beta"));
}

}  // namespace
