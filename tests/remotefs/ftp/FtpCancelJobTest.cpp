// A copy job's cancel reaches an FTP transfer in progress: a server that went silent in
// the middle of a file does not keep a cancelled job waiting for its time-out.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

class FtpCancelJobTest : public RoutedCopyJobTestBase {
 protected:
  void TearDown() override {
    RegisteredFtpRoot()->Dispose();
    RoutedCopyJobTestBase::TearDown();
  }
  // The peer's folder, with the client waiting for a silent server as long as given.
  void ConfigureEndpoint(int AConnectTimeoutMs) {
    ConfigureFtpEndpoint(RegisteredFtpRoot(),
                         QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\nConnectTimeout=%2\n")
                             .arg(FPeer->Port())
                             .arg(AConnectTimeoutMs));
  }
  QString Url(const QString& APath) const { return QStringLiteral("ftp://127.0.0.1:%1/").arg(FPeer->Port()) + APath; }
  // Runs the job and cancels it half a second after the server's commands first hold
  // one of AAnyOf; the seconds from the cancel to the job's end, -1 when no cancel came.
  double RunCancelledAfter(const QStringList& AAnyOf, const QStringList& AArgs, TJobOutcome& AOutcome) {
    std::atomic<TSFCopyJob*> job{nullptr};
    FOwner.Configure = [&job](TRecordingView& AView) { job = &AView.Job; };
    std::atomic<bool> done{false};
    QElapsedTimer sinceCancel;
    std::thread canceler([&] {
      const auto shown = [&] {
        const QString commands = FPeer->Commands().join(u'\n');
        for (const QString& text : AAnyOf)
          if (commands.contains(text)) return true;
        return false;
      };
      while (!done && !shown()) QThread::msleep(20);
      QThread::msleep(500);
      if (TSFCopyJob* running = job.load(); running && !done) {
        sinceCancel.start();
        running->CancelCopy();
      }
    });
    QStringList args = AArgs;
    args << "ReplaceAction=1" << "Silent=1";
    AOutcome = RunJob(args);
    const double seconds = sinceCancel.isValid() ? sinceCancel.elapsed() / 1000.0 : -1;
    done = true;
    canceler.join();
    FOwner.Configure = nullptr;
    return seconds;
  }
  std::unique_ptr<TFtpTestPeer> FPeer;
};

TEST_F(FtpCancelJobTest, ACancelEndsATransferFromASilentServer) {
  TFtpTestPeer::TOptions options;
  options.StallRetrAfter = 100000;  // then silence
  FPeer = std::make_unique<TFtpTestPeer>(options);
  ASSERT_TRUE(FPeer->Started());
  QByteArray big(300000, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  WriteTreeFile(FPeer->Root() + "/s/big.bin", big);
  // The server may stay silent for a minute before the client gives up on it.
  ConfigureEndpoint(60000);
  TJobOutcome outcome;
  // Half a second after RETR the server has gone silent.
  const double seconds = RunCancelledAfter({"RETR"}, {"Source=" + Url("s"), "Target=" + Path("t")}, outcome);
  ASSERT_TRUE(outcome.Ended);
  ASSERT_GE(seconds, 0) << "the transfer never began";
  EXPECT_TRUE(outcome.Summary.Cancelled);
  // Within a second or two; the bound leaves room for a loaded machine.
  EXPECT_LT(seconds, 10.0);
  std::printf("ended %.2f s after the cancel\n", seconds);
}

// The walk of the folder waits on the server too: a listing that never comes ends with
// the cancel, not with the server's time-out.
TEST_F(FtpCancelJobTest, ACancelEndsTheWalkOfAServerWhoseListingNeverComes) {
  TFtpTestPeer::TOptions options;
  options.Listing = QStringLiteral("stall");
  FPeer = std::make_unique<TFtpTestPeer>(options);
  ASSERT_TRUE(FPeer->Started());
  WriteTreeFile(FPeer->Root() + "/s/a.txt", "a");
  ConfigureEndpoint(60000);
  TJobOutcome outcome;
  // Half a second after the listing was asked it is overdue.
  const double seconds =
      RunCancelledAfter({"MLSD", "LIST"}, {"Source=" + Url("s"), "Target=" + Path("t")}, outcome);
  ASSERT_TRUE(outcome.Ended);
  ASSERT_GE(seconds, 0) << "the listing was never asked";
  EXPECT_TRUE(outcome.Summary.Cancelled);
  EXPECT_LT(seconds, 10.0);
  std::printf("ended %.2f s after the cancel\n", seconds);
}

// A cancel ends an upload in progress, and the clean-up still runs: a new file the
// server had only begun to take is removed, as a cancelled local copy removes its
// target, and a file the server already had stays.
TEST_F(FtpCancelJobTest, ACancelledUploadLeavesNoCutNewFileAndKeepsAnOverwrittenOne) {
  TFtpTestPeer::TOptions options;
  // Seconds for the file, well past what the sockets' buffers take at once.
  options.StorRate = 8000000;
  FPeer = std::make_unique<TFtpTestPeer>(options);
  ASSERT_TRUE(FPeer->Started());
  QByteArray big(32000000, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  WriteTreeFile(Path("src/new.bin"), big);
  WriteTreeFile(Path("src2/old.bin"), big);
  WriteTreeFile(FPeer->Root() + "/up/old.bin", "what the server had");
  ConfigureEndpoint(10000);
  for (const QString& source : {Path("src/new.bin"), Path("src2/old.bin")}) {
    SCOPED_TRACE(source.toStdString());
    const QString name = QFileInfo(source).fileName();
    TJobOutcome outcome;
    // Half a second after STOR the upload is under way.
    const double seconds =
        RunCancelledAfter({"STOR /up/" + name}, {"Source=" + source, "Target=" + Url("up")}, outcome);
    ASSERT_TRUE(outcome.Ended);
    ASSERT_GE(seconds, 0) << "the upload never began: " << outcome.Summary.Problems.join(u'\n').toStdString()
                          << FPeer->Commands().join(u'\n').toStdString();
    EXPECT_TRUE(outcome.Summary.Cancelled);
    EXPECT_LT(seconds, 10.0);
    std::printf("%s: ended %.2f s after the cancel\n", qPrintable(name), seconds);
    if (name == u"new.bin")
      EXPECT_FALSE(QFileInfo::exists(FPeer->Root() + "/up/new.bin")) << FPeer->Commands().join(u'\n').toStdString();
    else
      EXPECT_TRUE(QFileInfo::exists(FPeer->Root() + "/up/old.bin"));
  }
}

// The clean-up after a cancel has a bound of its own: a server whose answer to the
// removal of the cut file never ends keeps a cancelled job a few seconds more at most,
// not until the exchange's deadline.
TEST_F(FtpCancelJobTest, TheCleanUpOfACancelledUploadEndsOnAServerThatNeverAnswersIt) {
  TFtpTestPeer::TOptions options;
  options.StorRate = 8000000;
  options.DripAt = QStringLiteral("DELE");
  FPeer = std::make_unique<TFtpTestPeer>(options);
  ASSERT_TRUE(FPeer->Started());
  WriteTreeFile(Path("src/new.bin"), QByteArray(32000000, 'n'));
  ConfigureEndpoint(10000);
  TJobOutcome outcome;
  const double seconds = RunCancelledAfter({"STOR /up/new.bin"},
                                           {"Source=" + Path("src/new.bin"), "Target=" + Url("up")}, outcome);
  ASSERT_TRUE(outcome.Ended);
  ASSERT_GE(seconds, 0) << "the upload never began";
  EXPECT_TRUE(outcome.Summary.Cancelled);
  EXPECT_LT(seconds, 15.0);
  std::printf("ended %.2f s after the cancel\n", seconds);
}

}  // namespace
