// Copy jobs from an online storage whose server stumbles, stops sending or is slow:
// a brief run of busy answers leaves the file whole, a server that stops sending costs
// one deadline for the whole folder, and a cancel ends a transfer in progress.
#include "tests/remotefs/quillmere/QuillmereJobSupport.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

QByteArray Pattern(int ASize) {
  QByteArray data(ASize, '\0');
  for (int i = 0; i < ASize; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return data;
}

class QuillmereHostPolicyJobTest : public QuillmereJobTestBase {
 protected:
  // The endpoint's time-out, which is also how long a server may stay silent.
  void SetTimeoutMs(int AMs) {
    const auto root = Root();
    WriteSettings(root->GetOptionsFileName(),
                  QStringLiteral("[EndPoints]\nQ=Q\n[EndPoint/Q]\nHost=127.0.0.1\nPort=%1\nConnectTimeout=%2\n")
                      .arg(FPeer.Port())
                      .arg(AMs));
    root->Personalize();
  }
  // Runs the job and cancels it once the server has been asked for a file's bytes: the
  // seconds from the cancel to the job's end.
  double RunAndCancel(const QStringList& AParams, TJobOutcome& AOutcome) {
    std::atomic<TSFCopyJob*> job{nullptr};
    FOwner.Configure = [&job](TRecordingView& AView) { job = &AView.Job; };
    std::atomic<bool> done{false};
    QElapsedTimer sinceCancel;
    std::thread canceler([&] {
      while (!done && FPeer.RequestsOf(QStringLiteral("GET"), QStringLiteral("Body=true")).isEmpty())
        QThread::msleep(20);
      QThread::msleep(500);  // the transfer is under way
      if (TSFCopyJob* running = job.load(); running && !done) {
        sinceCancel.start();
        running->CancelCopy();
      }
    });
    AOutcome = RunJob(AParams);
    const double seconds = sinceCancel.isValid() ? sinceCancel.elapsed() / 1000.0 : -1;
    done = true;
    canceler.join();
    FOwner.Configure = nullptr;
    return seconds;
  }
};

TEST_F(QuillmereHostPolicyJobTest, ABriefRunOfBusyAnswersLeavesTheFileWhole) {
  const QByteArray big = Pattern(5 * 1024 * 1024);
  StoreFile("f/big", big);
  // Every body request past the first MiB is answered 503 for 0.3 s.
  FPeer.SetModes({{"outage", 0.3}, {"outage_from", 1048576}});
  const TJobOutcome outcome =
      RunJob({"Source=" + FBase + "/f/big", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 1);
  EXPECT_EQ(outcome.Summary.BadBytes, 0);
  EXPECT_EQ(Read(Path("t/big")), big);
}

TEST_F(QuillmereHostPolicyJobTest, AServerThatStopsSendingCostsOneDeadlineForTheWholeFolder) {
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) StoreFile(QStringLiteral("s/") + name, Pattern(200000));
  SetTimeoutMs(1000);
  // Body answers send their headers and ten bytes, then nothing.
  FPeer.SetModes({{"stall", 20}});
  FPeer.ClearRequests();
  const TJobOutcome outcome = RunJob({"Source=" + FBase + "/s", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Full, 0);
  ASSERT_EQ(outcome.Summary.Problems.size(), 4) << outcome.Summary.Problems.join(u'\n').toStdString();
  for (const QString& problem : outcome.Summary.Problems)
    EXPECT_TRUE(problem.contains(QLatin1String("is tried again later"))) << problem.toStdString();
  // One answer ran into the deadline; the other files, and the second stage's re-reads,
  // ended without asking.
  EXPECT_EQ(FPeer.RequestsOf(QStringLiteral("GET"), QStringLiteral("Body=true")).size(), 1);
}

// The cancel reaches the transfer itself: neither a server that trickles a whole file
// the job is reading on nor one that has gone silent keeps a cancelled job running.
TEST_F(QuillmereHostPolicyJobTest, ACancelEndsATransferInProgress) {
  StoreFile("c/slow.bin", Pattern(40 * 1024 * 1024));
  const struct {
    const char* Name;
    QJsonObject Modes;
  } cases[] = {
      // Range ignored, the whole file sent at about 1.3 MB/s: 30 s for the file.
      {"slow and ignoring Range", {{"ignore_range", true}, {"slow_body", 65536}}},
      // Headers and ten bytes, then silence within the 60 s the endpoint allows.
      {"stalled", {{"stall", 90}}},
  };
  SetTimeoutMs(60000);
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FPeer.Reset();
    FPeer.ClearRequests();
    FPeer.SetModes(c.Modes);
    TJobOutcome outcome;
    const double seconds =
        RunAndCancel({"Source=" + FBase + "/c/slow.bin", "Target=" + Path(QStringLiteral("t%1").arg(run++)),
                      "ReplaceAction=1", "Silent=1"},
                     outcome);
    ASSERT_TRUE(outcome.Ended);
    ASSERT_GE(seconds, 0) << "the transfer never began";
    EXPECT_TRUE(outcome.Summary.Cancelled);
    // Within a second or two; the bound leaves room for a loaded machine.
    EXPECT_LT(seconds, 10.0);
    RecordProperty(std::string("cancel_seconds_") + (run == 1 ? "slow" : "stalled"), std::to_string(seconds));
    std::printf("%s: ended %.2f s after the cancel\n", c.Name, seconds);
  }
}

}  // namespace
