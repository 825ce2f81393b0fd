// Copy jobs from an online storage that misbehaves: a listing that fails is never an
// empty folder, and a move never deletes a folder it did not copy; sizes that lie
// never crash the job nor pass a short file for a full one; a missing top folder of
// the target is made.
#include "tests/remotefs/quillmere/QuillmereJobSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

class QuillmereFaultyServerJobTest : public QuillmereJobTestBase {};

TEST_F(QuillmereFaultyServerJobTest, AListingThatFailsIsNoEmptyFolderAndAMoveDeletesNothing) {
  StoreFile("keep/h/a.txt", "alpha");
  StoreFile("keep/h/b.txt", "beta");
  const QJsonObject faults[] = {{{"list_status", 500}}, {{"list_bad_xml", true}}};
  int run = 0;
  for (const QJsonObject& fault : faults) {
    for (const char* move : {"0", "1"}) {
      SCOPED_TRACE(QJsonDocument(fault).toJson().toStdString() + " move=" + move);
      FPeer.Reset();
      FPeer.ClearRequests();
      FPeer.SetModes(fault);
      Root()->Dispose();
      const QString target = Path(QStringLiteral("t%1").arg(run++));
      TJobOutcome outcome = RunJob({"Source=" + FBase + "/keep/h", "Target=" + target, "ReplaceAction=1",
                                    QStringLiteral("MoveContents=") + move, "Silent=1"});
      EXPECT_EQ(outcome.Summary.Full, 0);
      EXPECT_GE(outcome.Summary.NotCopied, 1);
      EXPECT_NE(outcome.Summary.ExitCode(), 0);
      EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(FBase + "/keep/h"));
      EXPECT_EQ(Read(FPeer.StorePath("keep/h/a.txt")), QByteArray("alpha"));
      EXPECT_EQ(Read(FPeer.StorePath("keep/h/b.txt")), QByteArray("beta"));
      EXPECT_TRUE(FPeer.RequestsOf(QStringLiteral("POST")).isEmpty()) << "no command, no delete";
    }
  }
}

TEST_F(QuillmereFaultyServerJobTest, ASizeThatIsMissingOrAbsurdNeitherCrashesNorShortensTheCopy) {
  QByteArray big(200000, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 8));
  StoreFile("s/a.txt", "hello world");
  StoreFile("s/big.bin", big);
  const QJsonValue sizes[] = {QJsonValue(QStringLiteral("-1")), QJsonValue(QJsonValue::Null),
                              QJsonValue(QStringLiteral("99999999999999999999")),
                              QJsonValue(QStringLiteral("x"))};
  int run = 0;
  for (const QJsonValue& size : sizes) {
    SCOPED_TRACE(run);
    FPeer.Reset();
    FPeer.SetModes({{"size_text", size}});
    Root()->Dispose();
    const QString target = Path(QStringLiteral("t%1").arg(run++));
    TJobOutcome outcome =
        RunJob({"Source=" + FBase + "/s", "Target=" + target, "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(outcome.Summary.Full, 2);
    EXPECT_EQ(Read(target + "/s/a.txt"), QByteArray("hello world"));
    EXPECT_EQ(Read(target + "/s/big.bin"), big);
  }
}

TEST_F(QuillmereFaultyServerJobTest, AMissingTopFolderOfTheTargetIsMade) {
  Write("src/a.txt", "alpha");
  Write("src/sub/b.txt", "beta");
  TJobOutcome outcome =
      RunJob({"Source=" + Path("src"), "Target=" + FBase + "/brandnew", "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(FPeer.StorePath("brandnew/src/a.txt")), QByteArray("alpha"));
  EXPECT_EQ(Read(FPeer.StorePath("brandnew/src/sub/b.txt")), QByteArray("beta"));
}

// A folder the server refuses to make, at its top level or below, is not copied with
// the server's own answer, not only "Can't create folder".
TEST_F(QuillmereFaultyServerJobTest, AFolderTheServerRefusesToMakeSaysTheServersAnswer) {
  QDir().mkpath(FPeer.StorePath("up"));
  Write("src/a.txt", "alpha");
  FPeer.SetModes({{"fail_commands", true}});
  for (const char* target : {"/refused", "/up"}) {
    SCOPED_TRACE(target);
    TJobOutcome outcome =
        RunJob({"Source=" + Path("src"), "Target=" + FBase + target, "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_TRUE(problems.contains(QLatin1String("The server answered Quillmere.Failed")))
        << problems.toStdString();
  }
}

TEST_F(QuillmereFaultyServerJobTest, AnUploadTheServerBreaksOffLeavesNoFileAndIsNotCopied) {
  QDir().mkpath(FPeer.StorePath("up"));
  Write("src/a.bin", QByteArray(100000, 'a'));
  // The file is made, then the server takes no byte of any block.
  FPeer.SetModes({{"partial_upload", 0}});
  for (const char* move : {"0", "1"}) {
    SCOPED_TRACE(move);
    TJobOutcome outcome = RunJob({"Source=" + Path("src"), "Target=" + FBase + "/up", "ReplaceAction=1",
                                  QStringLiteral("MoveContents=") + move, "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_EQ(outcome.Summary.Partial, 0);
    EXPECT_EQ(outcome.Summary.NotCopied, 1) << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(FPeer.StorePath("up/src/a.bin")));
    EXPECT_EQ(Read(Path("src/a.bin")), QByteArray(100000, 'a'));
  }
}

// Answers the client refuses on principle end the file with their reason after a few
// requests, never re-read like bad sectors; a range that ends before the asked start
// never passes for the end of a file of unknown size.
TEST_F(QuillmereFaultyServerJobTest, RefusedAnswersEndTheFileWithTheirReasonAndNeverPassForItsEnd) {
  QByteArray big(1500000, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 8));
  StoreFile("g/big.bin", big);
  struct Case {
    const char* name;
    QJsonObject modes;
    const char* reason;
  } cases[] = {{"garbled blocks", {{"garble", true}}, "A compressed block is damaged"},
               {"range ending before the start", {{"early_short_range", 300}}, "another range than asked"},
               {"the same, size unknown", {{"early_short_range", 300}, {"size_text", QJsonValue::Null}},
                "another range than asked"}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FPeer.Reset();
    FPeer.ClearRequests();
    FPeer.SetModes(c.modes);
    Root()->Dispose();
    const QString target = Path(QStringLiteral("r%1").arg(run++));
    TJobOutcome outcome = RunJob({"Source=" + FBase + "/g", "Target=" + target, "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String(c.reason)))
        << outcome.Summary.Problems.join(u'\n').toStdString();
    EXPECT_LE(FPeer.RequestsOf(QStringLiteral("GET"), QStringLiteral("Body=true")).size(), 12);
  }
}

TEST_F(QuillmereFaultyServerJobTest, NamesTheClientRefusesAreReported) {
  StoreFile("n/ok.txt", "fine");
  FPeer.SetModes({{"hostile_names", true}});
  TJobOutcome outcome =
      RunJob({"Source=" + FBase + "/n", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Full, 1);
  EXPECT_GT(outcome.Summary.NotCopied, 0);
  EXPECT_NE(outcome.Summary.ExitCode(), 0);
  EXPECT_EQ(Read(Path("t/n/ok.txt")), QByteArray("fine"));
}

}  // namespace
