// Copy jobs with the FTP peer on either side: a folder tree goes from the peer to a
// local folder and back, byte-exact, and an upload the peer refuses is never reported
// as copied, nor does a move then delete its source or a folder it could not make.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include "foundation/logs/InMemoryLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <map>
#include <string>

#include <unistd.h>

namespace {

class FtpCopyJobTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    FPeer = std::make_unique<TFtpTestPeer>(Options());
    ASSERT_TRUE(FPeer->Started());
  }
  void TearDown() override {
    RegisteredFtpRoot()->Dispose();
    RoutedCopyJobTestBase::TearDown();
  }

  // Connects the FTP file system to the peer as that user; the URL of the peer's root.
  QString Connect(const QString& AUser) {
    ConfigureFtpEndpoint(RegisteredFtpRoot(), QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=%2\nPassword=pass\n")
                                                  .arg(FPeer->Port())
                                                  .arg(AUser));
    return QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer->Port());
  }
  void PeerFile(const QString& ARel, const QByteArray& AData) { WriteTreeFile(FPeer->Root() + u'/' + ARel, AData); }

  std::unique_ptr<TFtpTestPeer> FPeer;

 private:
  virtual TFtpTestPeer::TOptions Options() const { return {}; }
};

// The peer drops every download after 100,000 bytes.
class FtpDroppingCopyJobTest : public FtpCopyJobTest {
 private:
  TFtpTestPeer::TOptions Options() const override {
    TFtpTestPeer::TOptions options;
    options.DropAfter = 100000;
    return options;
  }
};

TEST_F(FtpCopyJobTest, AFolderTreeGoesFromThePeerToALocalFolderAndBackByteExact) {
  // A file far larger than the worker's block for remote copies, CR LF and lone LF and
  // CR bytes, an empty file and folder, names with blanks, a dot file.
  LayOutTree(FPeer->Root() + "/tree");
  const QString base = Connect(QStringLiteral("user"));

  TJobOutcome down = RunJob({"Source=" + base + "/tree", "Target=" + Path("local"), "Silent=1"});
  EXPECT_EQ(down.Summary.Problems, QStringList());
  EXPECT_EQ(down.Summary.Full, 6);
  EXPECT_EQ(Snapshot(Path("local/tree")), Snapshot(FPeer->Root() + "/tree"));

  QDir().mkpath(FPeer->Root() + "/back");
  TJobOutcome up = RunJob({"Source=" + Path("local/tree"), "Target=" + base + "/back", "Silent=1"});
  EXPECT_EQ(up.Summary.Problems, QStringList()) << up.Summary.Problems.join(u'\n').toStdString();
  EXPECT_EQ(up.Summary.Full, 6);
  EXPECT_EQ(Snapshot(FPeer->Root() + "/back/tree"), Snapshot(FPeer->Root() + "/tree"));
}

// A password written into a source URL goes through the whole job and stays private:
// the trace log (and so the crash report built from it) and the window's title show the
// URL without it.
TEST_F(FtpCopyJobTest, APasswordInASourceUrlIsInNeitherTheTraceNorTheTitle) {
  PeerFile("p/a.txt", "a");
  const QString base = Connect(QStringLiteral("user"));
  const QString secret = QStringLiteral("hunter2Secret");
  const QString url = base;
  QString withPassword = url;
  withPassword.insert(url.indexOf(QLatin1String("//")) + 2, QStringLiteral("user:") + secret + u'@');
  QStringList captions;
  FOwner.Configure = [&captions](TRecordingView& AView) {
    TRecordingView* view = &AView;
    const auto keep = [&captions, view](TSFCopyJob&) { captions << view->Last.Caption; };
    AView.OnShowWindow = keep;
    AView.OnShowFiles = keep;
  };
  InitializeInMemoryLog();
  const TJobOutcome outcome =
      RunJob({"Source=" + withPassword + "/p/a.txt", "Target=" + Path("local"), "Silent=1"});
  EXPECT_TRUE(outcome.Ended);
  QStringList trace;
  GetInMemoryLogLines(trace);
  const QString traced = trace.join(u'\n');
  EXPECT_TRUE(traced.contains(QLatin1String("*******@127.0.0.1"))) << "the job traced its source";
  EXPECT_FALSE(traced.contains(secret)) << traced.toStdString();
  captions.removeAll(QString());
  ASSERT_FALSE(captions.isEmpty());
  for (const QString& caption : captions) EXPECT_FALSE(caption.contains(secret)) << caption.toStdString();
}

TEST_F(FtpCopyJobTest, AMoveFromThePeerDeletesEachSourceOnlyOnceItsTargetIsWhole) {
  PeerFile("out/a.bin", QByteArray(100000, 'a'));
  PeerFile("out/sub/b.txt", "b\r\n");
  const QString base = Connect(QStringLiteral("user"));

  TJobOutcome moved = RunJob({"Source=" + base + "/out", "Target=" + Path("in"), "MoveContents=1", "Silent=1"});
  EXPECT_EQ(moved.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("in/out/a.bin")), QByteArray(100000, 'a'));
  EXPECT_EQ(Read(Path("in/out/sub/b.txt")), QByteArray("b\r\n"));
  EXPECT_FALSE(QFileInfo::exists(FPeer->Root() + "/out"));
}

TEST_F(FtpCopyJobTest, AnUploadThePeerRefusesIsNotCopiedAndAMoveKeepsItsSource) {
  // The folder is there: what the peer refuses is the upload itself.
  QDir().mkpath(FPeer->Root() + "/locked/src");
  Write("src/a.bin", QByteArray(100000, 'z'));
  Write("src/b.txt", "bee");
  const QString base = Connect(QStringLiteral("reader"));

  for (const QString& move : {QStringLiteral("0"), QStringLiteral("1")}) {
    TJobOutcome outcome =
        RunJob({"Source=" + Path("src"), "Target=" + base + "/locked", "MoveContents=" + move, "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0) << move.toStdString();
    EXPECT_EQ(outcome.Summary.NotCopied + outcome.Summary.Partial, 2) << move.toStdString();
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    EXPECT_EQ(Read(Path("src/a.bin")), QByteArray(100000, 'z'));
    EXPECT_EQ(Read(Path("src/b.txt")), QByteArray("bee"));
    EXPECT_FALSE(QFileInfo::exists(FPeer->Root() + "/locked/src/a.bin"));
  }
}

// A folder the peer refuses to make, at its top level or below, says the peer's reply.
TEST_F(FtpCopyJobTest, AFolderThePeerRefusesToMakeSaysItsReply) {
  QDir().mkpath(FPeer->Root() + "/locked");
  Write("src/a.txt", "a");
  const QString base = Connect(QStringLiteral("reader"));
  for (const char* target : {"/missing", "/locked"}) {
    SCOPED_TRACE(target);
    TJobOutcome outcome = RunJob({"Source=" + Path("src"), "Target=" + base + target, "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0);
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_TRUE(problems.contains(QLatin1String("Can't create folder")) && problems.contains(QLatin1String("550")))
        << problems.toStdString();
  }
}

// A move whose folders the peer refuses to make keeps them, empty ones included.
TEST_F(FtpCopyJobTest, AMoveKeepsTheFoldersThePeerRefusedToMake) {
  QDir().mkpath(FPeer->Root() + "/locked");
  Write("src/a.txt", "a");
  ASSERT_TRUE(QDir().mkpath(Path("src/empty")));
  const QString base = Connect(QStringLiteral("reader"));
  TJobOutcome outcome =
      RunJob({"Source=" + Path("src"), "Target=" + base + "/locked", "MoveContents=1", "Silent=1"});
  EXPECT_NE(outcome.Summary.ExitCode(), 0);
  EXPECT_EQ(Read(Path("src/a.txt")), QByteArray("a"));
  EXPECT_TRUE(QFileInfo(Path("src/empty")).isDir()) << outcome.Summary.Problems.join(u'\n').toStdString();
}

// Many small files cost a few commands each, not a folder listing or a login check per
// file: per file at most 3 commands, one MDTM and one data connection down; 5 commands,
// one STOR and one data connection up. The cost per file is what 40 files cost over 20,
// so the job's fixed part drops out.
TEST_F(FtpCopyJobTest, EachOfManySmallFilesCostsAFewCommands) {
  const QString base = Connect(QStringLiteral("user"));
  struct TCost {
    qsizetype Commands = 0, DataConnections = 0, Stor = 0, Mdtm = 0;
    std::string Log;
  };
  const auto run = [&](const QStringList& job) {
    const qsizetype before = FPeer->Commands().size();
    TJobOutcome outcome = RunJob(job);
    EXPECT_EQ(outcome.Summary.Problems.join(u'\n').toStdString(), "");
    TCost cost;
    const QStringList commands = FPeer->Commands().mid(before);
    cost.Commands = commands.size();
    for (const QString& line : commands) {
      const QString verb = line.section(u' ', 0, 0).toUpper();
      if (QStringList{"PASV", "EPSV", "PORT", "EPRT"}.contains(verb)) ++cost.DataConnections;
      cost.Stor += verb == u"STOR";
      cost.Mdtm += verb == u"MDTM";
    }
    cost.Log = commands.join(u'\n').toStdString();
    return cost;
  };
  std::map<int, TCost> down, up;
  QDir().mkpath(FPeer->Root() + "/up");
  for (int files : {20, 40}) {
    const QString folder = QStringLiteral("many%1").arg(files);
    for (int i = 0; i < files; ++i) PeerFile(folder + QStringLiteral("/f%1.bin").arg(i), QByteArray(100 + i, 'm'));
    down[files] = run({"Source=" + base + "/" + folder, "Target=" + Path("local"), "Silent=1"});
    up[files] = run({"Source=" + Path("local/" + folder), "Target=" + base + "/up", "Silent=1"});
    EXPECT_TRUE(Snapshot(FPeer->Root() + "/up/" + folder) == Snapshot(FPeer->Root() + "/" + folder)) << files;
  }
  EXPECT_LE((down[40].Commands - down[20].Commands) / 20.0, 3.0) << down[40].Log;
  EXPECT_LE((down[40].DataConnections - down[20].DataConnections) / 20.0, 1.0) << down[40].Log;
  EXPECT_LE((down[40].Mdtm - down[20].Mdtm) / 20.0, 1.0) << down[40].Log;
  EXPECT_LE((up[40].Commands - up[20].Commands) / 20.0, 5.0) << up[40].Log;
  EXPECT_EQ(up[40].Stor - up[20].Stor, 20) << up[40].Log;
  EXPECT_EQ(up[40].DataConnections - up[20].DataConnections, 20) << up[40].Log;
}

TEST_F(FtpDroppingCopyJobTest, ADroppedDownloadIsResumedWhereItDropped) {
  QByteArray data(300000, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 11));
  PeerFile("d.bin", data);
  const QString base = Connect(QStringLiteral("user"));

  TJobOutcome outcome = RunJob({"Source=" + base + "/d.bin", "Target=" + Path("in"), "Silent=1"});
  // Each attempt brought bytes: resumed (REST) where it broke, never a bad block.
  EXPECT_TRUE(outcome.BadShown.isEmpty());
  EXPECT_EQ(Read(Path("in/d.bin")), data);
  EXPECT_GE(FPeer->Commands().filter(QStringLiteral("REST ")).size(), 2);
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
}

// A server that dies or goes silent during a download, answers 421, refuses the
// login, or ends a file before its listed size.
class FtpHostileCopyJobTest : public RoutedCopyJobTestBase {
 protected:
  void TearDown() override {
    RegisteredFtpRoot()->Dispose();
    RoutedCopyJobTestBase::TearDown();
  }
  // A peer of those options, with the file d.bin of 300,000 bytes; the URL of its root.
  QString Start(const TFtpTestPeer::TOptions& AOptions, const QString& APassword = QStringLiteral("pass"),
                const QString& AMoreSettings = QString()) {
    FPeer = std::make_unique<TFtpTestPeer>(AOptions);
    EXPECT_TRUE(FPeer->Started());
    FData = QByteArray(300000, '\0');
    for (int i = 0; i < FData.size(); ++i) FData[i] = static_cast<char>(i * 7 + (i >> 9));
    WriteTreeFile(FPeer->Root() + "/d.bin", FData);
    ConfigureFtpEndpoint(
        RegisteredFtpRoot(),
        QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=user\nPassword=%2\nConnectTimeout=2000\n%3")
            .arg(FPeer->Port())
            .arg(APassword, AMoreSettings));
    return QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer->Port());
  }
  int CountOf(const QString& ACommand) const {
    int n = 0;
    for (const QString& line : FPeer->Commands())
      if (line.startsWith(ACommand)) ++n;
    return n;
  }

  std::unique_ptr<TFtpTestPeer> FPeer;
  QByteArray FData;
};

// Progress decides: a server that ends each data connection early (cleanly, by dying or
// by going silent) but brings new bytes each time is resumed until the file is whole.
TEST_F(FtpHostileCopyJobTest, ATransferThatEndsEarlyButAdvancesIsResumedToAByteExactCopy) {
  struct Case {
    const char* name;
    qint64 cut226, dropClose, stall;
  } cases[] = {{"ends each transfer early", 30000, -1, -1},
               {"dies", -1, 100000, -1},
               // Nine times, more than the failures in a row a server may have: each
               // drop followed new bytes, so none counts against the server.
               {"dies again and again", -1, 30000, -1},
               {"stalls", -1, -1, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.Cut226After = c.cut226;
    options.DropCloseAfter = c.dropClose;
    options.StallRetrAfter = c.stall;
    const QString base = Start(options);
    TJobOutcome outcome = RunJob({"Source=" + base + "/d.bin", "Target=" + Path(c.name), "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 1) << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_EQ(outcome.Summary.BadBytes, 0);
    EXPECT_EQ(Read(Path(QString::fromLatin1(c.name) + "/d.bin")), FData);
    RegisteredFtpRoot()->Dispose();
  }
}

TEST_F(FtpHostileCopyJobTest, AServerThatAnswers421OrRefusesTheLoginIsNotHammered) {
  struct Case {
    const char* name;
    const char* fail421At;
    const char* password;
  } cases[] = {{"421 at RETR", "RETR", "pass"}, {"login refused", "", "wrong"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.Fail421At = QString::fromLatin1(c.fail421At);
    const QString base = Start(options, QString::fromLatin1(c.password));
    WriteTreeFile(FPeer->Root() + "/dir/a.txt", "a");
    WriteTreeFile(FPeer->Root() + "/dir/b.txt", "b");
    TJobOutcome outcome = RunJob({"Source=" + base + "/dir", "Target=" + Path("t"), "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    // A handful of logins with growing pauses, then none: not thousands.
    EXPECT_LE(CountOf("PASS"), TFTPFSHost::kMaxFailuresInRow + 3);
    RegisteredFtpRoot()->Dispose();
  }
}

TEST_F(FtpHostileCopyJobTest, AFileShorterThanItsListedSizeIsDamagedAfterAFewBarrenAttempts) {
  TFtpTestPeer::TOptions options;
  options.ShortAfter = 100000;
  const QString base = Start(options);
  TJobOutcome outcome = RunJob({"Source=" + base + "/d.bin", "Target=" + Path("t"), "Silent=1"});
  EXPECT_EQ(outcome.Summary.Partial, 1) << outcome.Summary.Problems.join(u'\n').toStdString();
  EXPECT_EQ(outcome.Summary.BadBytes, 200000) << CountOf("RETR");
  // The re-reads of the missing part write it again: the target still holds the file's size.
  EXPECT_EQ(outcome.Summary.Bytes, 300000);
  EXPECT_EQ(Read(Path("t/d.bin")).left(100000), FData.left(100000));
  EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String("before its listed size")))
      << outcome.Summary.Problems.join(u'\n').toStdString();
  // Only attempts without a new byte count; once they are spent, the re-reads of the
  // missing part ask the server nothing more: a bounded number of commands.
  EXPECT_LE(CountOf("RETR"), TFTPFSHost::kMaxBarrenAttempts + 2);
  EXPECT_LE(CountOf("MDTM"), 4) << FPeer->Commands().join(u'\n').toStdString();
  EXPECT_LE(FPeer->Commands().size(), 60) << FPeer->Commands().join(u'\n').toStdString();
}

TEST_F(FtpHostileCopyJobTest, AServerThatTakesListOptionsForANameNeverEmptiesAFolder) {
  // 421: the server answers the option as if it were going away, though it keeps the connection.
  for (const char* dashA : {"empty", "450", "421"}) {
    SCOPED_TRACE(dashA);
    TFtpTestPeer::TOptions options;
    options.NoMlst = true;
    options.DashA = QString::fromLatin1(dashA);
    const QString base = Start(options);
    WriteTreeFile(FPeer->Root() + "/dir/a.txt", "a");
    WriteTreeFile(FPeer->Root() + "/dir/.dot", "dot");
    for (const QString& source : {base + "/dir", base}) {
      SCOPED_TRACE(source.toStdString());
      const QString target = Path(QStringLiteral("t%1").arg(source.size()) + dashA);
      TJobOutcome outcome = RunJob({"Source=" + source, "Target=" + target, "Silent=1"});
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      // The server's top folder too: d.bin besides the folder's two files.
      EXPECT_EQ(outcome.Summary.Full, source == base ? 3 : 2);
      if (source == base) continue;
      EXPECT_EQ(Read(target + "/dir/a.txt"), QByteArray("a"));
      EXPECT_EQ(Read(target + "/dir/.dot"), QByteArray("dot"));
    }
    // The refusal is the host's for the session: asked once, not with a new login for
    // every folder listed after it.
    EXPECT_EQ(CountOf("LIST -a"), 1) << FPeer->Commands().join(u'\n').toStdString();
    EXPECT_LE(CountOf("USER"), 3) << FPeer->Commands().join(u'\n').toStdString();
    RegisteredFtpRoot()->Dispose();
  }
}

// A LIST server that tells where a link leads only by its text (PWD answers with the
// way there): a link back into the walk is still told once and not entered, and the
// listings asked stay as few as the real folders.
TEST_F(FtpHostileCopyJobTest, ALinkBackIntoTheWalkIsKnownByItsTextOnAListServer) {
  TFtpTestPeer::TOptions options;
  options.NoMlst = true;
  const QString base = Start(options);
  WriteTreeFile(FPeer->Root() + "/loop/f.txt", "f");
  WriteTreeFile(FPeer->Root() + "/loop/sub/g.txt", "g");
  for (const auto& [link, text] : {std::pair{"/loop/a", "."}, {"/loop/b", "."}, {"/loop/sub/up", ".."}})
    ASSERT_EQ(::symlink(text, QFile::encodeName(FPeer->Root() + link).constData()), 0);
  const int listingsBefore = CountOf("LIST");
  TJobOutcome outcome = RunJob({"Source=" + base + "/loop", "Target=" + Path("t"), "Silent=1"});
  EXPECT_EQ(outcome.Summary.ExitCode(), 0) << outcome.Summary.Problems.join(u'\n').toStdString();
  EXPECT_EQ(outcome.Summary.Full, 2);
  EXPECT_EQ(outcome.Summary.Skipped, 3) << outcome.Summary.Notes.join(u'\n').toStdString();
  EXPECT_EQ(Read(Path("t/loop/f.txt")), QByteArray("f"));
  EXPECT_EQ(Read(Path("t/loop/sub/g.txt")), QByteArray("g"));
  // Two folders: each listed, once with the "-a" probe at most.
  EXPECT_LE(CountOf("LIST") - listingsBefore, 4) << FPeer->Commands().join(u'\n').toStdString();
}

// Links back into the walk on the servers that tell least: pyftpdlib lists a link as a
// plain folder in MLSD (only its unique fact says which folder it is) and, over LIST,
// its PWD names the way there, so a link is known only by its text: a relative one
// leads from where its folder really is (x/toy -> ../y holds y/tox -> ../x), an
// absolute one names the server's own disk. Each walk ends at once and copies each
// file a bounded number of times.
TEST_F(FtpHostileCopyJobTest, LinksBackIntoTheWalkEndOnServersThatDoNotSayWhereTheyLead) {
  struct TCase {
    const char* name;
    bool noMlst;
    bool absolute;
    int full;
    int exitCode;
  };
  const TCase cases[] = {
      // f.txt, sub/g.txt, x/x.txt, y/y.txt, and y.txt and x.txt through the two links
      // to each other's folder; each loop told, no failure.
      {"MLSD, relative links", false, false, 8, 0},
      {"MLSD, absolute links", false, true, 8, 0},
      {"LIST, relative links", true, false, 8, 0},
      // Nothing tells where an absolute link leads: the first such link on a way is
      // entered (the four files again through a, b and sub/up, y.txt or x.txt through
      // each of the four cross links), the next is told as not followed.
      {"LIST, absolute links", true, true, 20, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.NoMlst = c.noMlst;
    const QString base = Start(options);
    const QString loop = FPeer->Root() + "/loop";
    WriteTreeFile(loop + "/f.txt", "f");
    WriteTreeFile(loop + "/sub/g.txt", "g");
    WriteTreeFile(loop + "/x/x.txt", "x");
    WriteTreeFile(loop + "/y/y.txt", "y");
    for (const auto& [link, text] : {std::pair{"/a", "."}, {"/b", "."}, {"/sub/up", ".."}, {"/x/toy1", "../y"},
                                     {"/x/toy2", "../y/"}, {"/y/tox1", "../x"}, {"/y/tox2", "./../x"}}) {
      const QString to = c.absolute ? QDir::cleanPath(QFileInfo(loop + link).path() + u'/' + text) : QString(text);
      ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(loop + link).constData()), 0);
    }
    QElapsedTimer timer;
    timer.start();
    const QString target = Path(QStringLiteral("t%1").arg(&c - cases));
    TJobOutcome outcome = RunJob({"Source=" + base + "/loop", "Target=" + target, "Silent=1"});
    EXPECT_LT(timer.elapsed(), 30000);
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_EQ(outcome.Summary.ExitCode(), c.exitCode) << problems.toStdString();
    EXPECT_EQ(outcome.Summary.Full, c.full) << outcome.Summary.Notes.join(u'\n').toStdString();
    EXPECT_EQ(Read(target + "/loop/f.txt"), QByteArray("f"));
    EXPECT_EQ(Read(target + "/loop/sub/g.txt"), QByteArray("g"));
    EXPECT_EQ(Read(target + "/loop/x/toy1/y.txt"), QByteArray("y"));
    EXPECT_EQ(Read(target + "/loop/y/tox2/x.txt"), QByteArray("x"));
    if (c.exitCode != 0)
      EXPECT_TRUE(problems.contains(QLatin1String("does not tell where it leads"))) << problems.toStdString();
    RegisteredFtpRoot()->Dispose();
  }
}

TEST_F(FtpHostileCopyJobTest, AServerThatDripsOrListsBeyondTheCapIsNotCopiedWithTheReason) {
  struct Case {
    const char* name;
    double dripList;
    bool endless;
    const char* reason;
  } cases[] = {{"drips", 0.2, false, "did not complete the listing within 1500 ms"},
               {"over the cap", -1, true, "bytes had come, and it went on"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.DripListS = c.dripList;
    options.EndlessListing = c.endless;
    const QString base =
        Start(options, QStringLiteral("pass"), QStringLiteral("ExchangeDeadline=1500\nMaxListingBytes=100000\n"));
    const auto started = std::chrono::steady_clock::now();
    TJobOutcome outcome = RunJob({"Source=" + base + "/d.bin", "Target=" + Path("t"), "Silent=1"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String(c.reason)))
        << outcome.Summary.Problems.join(u'\n').toStdString();
    if (c.endless) {
      EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String("100000 bytes")));
    }
    RegisteredFtpRoot()->Dispose();
  }
}

// The deadline, set here through the endpoint's setting as the default is, ends each
// exchange however the server trickles; and a server that let it pass is not given it
// again at once by the next reconnect or file: the job ends, saying why.
TEST_F(FtpHostileCopyJobTest, AServerThatTricklesAnyExchangeEndsTheJobOnceWithTheReason) {
  struct Case {
    const char* name;
    double dripReply, dripList;
    const char* dripAt;
    bool upload;
    const char* asked;  // what the peer logs once per attempt at the slow exchange
    const char* reason;
  } cases[] = {{"greeting", 0.2, -1, "", false, "CONNECTED", "did not complete the login within 1500 ms"},
               {"login", -1, -1, "PASS", false, "PASS", "did not complete the login within 1500 ms"},
               {"listing", -1, 0.2, "", false, "MLSD", "did not complete the listing within 1500 ms"},
               {"download reply", -1, -1, "RETR", false, "RETR", "did not complete its reply within 1500 ms"},
               {"upload reply", -1, -1, "STOR", true, "STOR", "did not complete its reply within 1500 ms"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.DripReplyS = c.dripReply;
    options.DripListS = c.dripList;
    options.DripAt = QString::fromLatin1(c.dripAt);
    const QString base = Start(options, QStringLiteral("pass"), QStringLiteral("ExchangeDeadline=1500\n"));
    QDir().mkpath(FPeer->Root() + "/up");
    WriteTreeFile(FPeer->Root() + "/dir/a.bin", FData);
    WriteTreeFile(FPeer->Root() + "/dir/b.bin", FData);
    Write("src/a.bin", FData);
    Write("src/b.bin", FData);
    const auto started = std::chrono::steady_clock::now();
    TJobOutcome outcome = c.upload ? RunJob({"Source=" + Path("src"), "Target=" + base + "/up", "Silent=1"})
                                   : RunJob({"Source=" + base + "/dir", "Target=" + Path("t"), "Silent=1"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_TRUE(problems.contains(QLatin1String(c.reason))) << problems.toStdString();
    EXPECT_EQ(CountOf(QString::fromLatin1(c.asked)), 1) << FPeer->Commands().join(u'\n').toStdString();
    if (!c.upload) {
      // The file never asked for is not copied, and nothing stands in for it.
      EXPECT_GE(outcome.Summary.NotCopied, 1) << problems.toStdString();
      EXPECT_FALSE(QFileInfo::exists(Path("t/dir/b.bin"))) << problems.toStdString();
    }
    RegisteredFtpRoot()->Dispose();
  }
}

// A failed upload removes what it made, and only that: a file the server already had
// (an overwrite) stays, whatever the failure left of it, whether the server cut the
// upload (421) or refused it at its end (552).
TEST_F(FtpHostileCopyJobTest, AFailedUploadSaysTheServersReplyAndRemovesOnlyAFileItMade) {
  struct TCase {
    const char* name;
    qint64 cutAfter;
    const char* storReply;
    const char* reason;
  } cases[] = {{"cut by 421", 20000, "", "421 Upload cut on purpose"},
               {"refused by 552", -1, "552", "552 Upload refused on purpose"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.CutStorAfter = c.cutAfter;
    options.StorReply = QString::fromLatin1(c.storReply);
    const QString base = Start(options);
    Write("src/a.bin", FData);
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(existed);
      const QString folder = existed ? QStringLiteral("/over") : QStringLiteral("/up");
      QDir().mkpath(FPeer->Root() + folder);
      if (existed) WriteTreeFile(FPeer->Root() + folder + "/src/a.bin", "the server's own");
      TJobOutcome outcome =
          RunJob({"Source=" + Path("src"), "Target=" + base + folder, "ReplaceAction=1", "Silent=1"});
      EXPECT_EQ(outcome.Summary.Full, 0);
      EXPECT_NE(outcome.Summary.ExitCode(), 0);
      EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String(c.reason)))
          << outcome.Summary.Problems.join(u'\n').toStdString();
      EXPECT_EQ(QFileInfo::exists(FPeer->Root() + folder + "/src/a.bin"), existed);
      EXPECT_EQ(CountOf(QStringLiteral("DELE ") + folder + "/src/a.bin"), existed ? 0 : 1)
          << FPeer->Commands().join(u'\n').toStdString();
      RegisteredFtpRoot()->Dispose();
      RegisteredFtpRoot()->Personalize();
    }
  }
}

// Links the server lists by LIST: one whose own name holds " -> " is copied by the name
// the server gives it; those that lead nowhere are told from the listing with the
// server's reply, each without a transfer or a connection of its own.
TEST_F(FtpHostileCopyJobTest, LinksAreToldByTheServersOwnNamesAndAnswers) {
  TFtpTestPeer::TOptions options;
  options.NoMlst = true;
  const QString base = Start(options);
  WriteTreeFile(FPeer->Root() + "/links/target.txt", "T");
  for (const auto& [link, text] : {std::pair{"/links/p -> q", "target.txt"}, {"/links/gone1", "nowhere"},
                                   {"/links/gone2", "nowhere"}, {"/links/gone3", "nowhere"}})
    ASSERT_EQ(::symlink(text, QFile::encodeName(FPeer->Root() + link).constData()), 0);
  const int loginsBefore = CountOf("USER");
  TJobOutcome outcome = RunJob({"Source=" + base + "/links", "Target=" + Path("t"), "Silent=1"});
  const QString problems = outcome.Summary.Problems.join(u'\n');
  EXPECT_EQ(outcome.Summary.Full, 2) << problems.toStdString();
  EXPECT_EQ(Read(Path("t/links/p -> q")), QByteArray("T"));
  EXPECT_EQ(outcome.Summary.NotCopied, 3) << problems.toStdString();
  EXPECT_EQ(outcome.Summary.Problems.filter(QLatin1String("The link leads to nothing the server serves (550")).size(), 3)
      << problems.toStdString();
  for (const QString& command : FPeer->Commands())
    EXPECT_FALSE(command.contains(QLatin1String("gone")) &&
                 (command.startsWith(QLatin1String("RETR")) || command.startsWith(QLatin1String("MDTM"))))
        << command.toStdString();
  EXPECT_LE(CountOf("USER") - loginsBefore, 2) << FPeer->Commands().join(u'\n').toStdString();
}

// A repair of a target without a bad-block record has nothing to tell its holes from good
// data: whatever the source's road, the target is left as it is and said to be not
// checked, never counted full.
TEST_F(FtpHostileCopyJobTest, ARepairOfATargetWithoutARecordIsNotCheckedFromAnySource) {
  const QString base = Start(TFtpTestPeer::TOptions());
  Write("local/d.bin", FData);
  for (const bool remote : {true, false}) {
    SCOPED_TRACE(remote);
    const QString target = Path(remote ? QStringLiteral("from-server") : QStringLiteral("from-disk"));
    const QByteArray damaged(FData.size(), '\0');
    WriteTreeFile(target + "/d.bin", damaged);
    const int retrBefore = CountOf("RETR");
    const QString source = remote ? base + "/d.bin" : Path("local/d.bin");
    TJobOutcome outcome = RunJob({"Source=" + source, "Target=" + target, "ReplaceAction=4", "Silent=1"});
    EXPECT_EQ(outcome.Summary.ExitCode(), 0) << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_EQ(outcome.Summary.Skipped, 1);
    ASSERT_EQ(outcome.Summary.Notes.size(), 1);
    EXPECT_TRUE(outcome.Summary.Notes[0].endsWith(QLatin1String("skipped: no bad-block record: not checked")))
        << outcome.Summary.Notes[0].toStdString();
    EXPECT_EQ(Read(target + "/d.bin"), damaged);
    EXPECT_EQ(CountOf("RETR"), retrBefore);
  }
}

// A repair asks the server for each damaged range once: from its start (REST) to its
// end in one transfer, not one transfer per piece the range was recorded in.
TEST_F(FtpHostileCopyJobTest, ARepairFetchesEachDamagedRangeInOneTransfer) {
  const QString flag = Path("misbehave");
  Write("misbehave", "on");
  TFtpTestPeer::TOptions options;
  options.ShortAfter = 100000;
  options.MisbehaveWhile = flag;
  const QString base = Start(options);
  TJobOutcome damaged = RunJob({"Source=" + base + "/d.bin", "Target=" + Path("t"), "Silent=1"});
  ASSERT_EQ(damaged.Summary.BadBytes, 200000) << damaged.Summary.Problems.join(u'\n').toStdString();

  // The server is sane again; a new session forgets where it ended the file.
  ASSERT_TRUE(QFile::remove(flag));
  RegisteredFtpRoot()->Dispose();
  RegisteredFtpRoot()->Personalize();
  const int before = CountOf("RETR");
  TJobOutcome repaired =
      RunJob({"Source=" + base + "/d.bin", "Target=" + Path("t"), "ReplaceAction=4", "Silent=1"});
  EXPECT_EQ(repaired.Summary.Problems, QStringList());
  EXPECT_EQ(repaired.Summary.BadBytes, 0);
  EXPECT_EQ(Read(Path("t/d.bin")), FData);
  EXPECT_LE(CountOf("RETR") - before, 2) << FPeer->Commands().join(u'\n').toStdString();
  EXPECT_TRUE(FPeer->Commands().contains(QStringLiteral("REST 100000")));
}

}  // namespace
