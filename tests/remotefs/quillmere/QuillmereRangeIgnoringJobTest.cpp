// Copy jobs from an online storage whose server ignores Range and sends the whole file
// to every body request: the file travels once, whatever the temporary folder holds;
// an answer that is cut or ends early keeps every byte that arrived and ends the file
// with its reason in a bounded number of requests; a file without a listed size is
// fetched in one request; a move out of the storage removes the folders it emptied.
#include "foundation/rtl/PathCodec.h"
#include "remotefs/http/AnswerSpool.h"
#include "tests/remotefs/quillmere/QuillmereJobSupport.h"
#include "tests/support/SmallTempFolder.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Body requests a file of this test may cost: the answers that bring bytes (one, or with
// a 1 MiB temporary folder one per mebibyte the spool takes), then three in a row that
// bring none before the file ends with their reason. Later reads of the file at or past
// that place, the second stage's too, are not asked for a while.
constexpr int kAttemptsWithoutBytes = 3;
constexpr int kMiB = 1024 * 1024;

constexpr int kSize = 5 * 1024 * 1024 + 3003;

// Bytes that do not compress: the peer sends them as they are, and cuts them where told.
QByteArray Content() {
  QByteArray data(kSize, '\0');
  quint32 x = 2463534242u;
  for (int i = 0; i < data.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

class QuillmereRangeIgnoringJobTest : public QuillmereJobTestBase {
 protected:
  void SetUp() override {
    QuillmereJobTestBase::SetUp();
    FOldTmp = qgetenv("TMPDIR");
  }
  void TearDown() override {
    qputenv("TMPDIR", FOldTmp);
    QuillmereJobTestBase::TearDown();
  }
  void StoreFile(const QString& ARel, const QByteArray& AData) {
    QDir().mkpath(QFileInfo(FPeer.StorePath(ARel)).path());
    QFile f(FPeer.StorePath(ARel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
  }
  int BodyRequests() const { return int(FPeer.RequestsOf(QStringLiteral("GET"), QStringLiteral("Body=true")).size()); }

  QByteArray FOldTmp;
};

TEST_F(QuillmereRangeIgnoringJobTest, ACutOrShortWholeFileAnswerKeepsWhatArrivedAndEndsInBoundedRequests) {
  const QByteArray data = Content();
  const int half = kSize / 2;
  struct Case {
    const char* name;
    QJsonObject modes;
    bool smallTemp;
    int kept;            // bytes from the start that arrive whole; the rest is recorded bad
    const char* reason;  // nullptr: copied in full
    int maxRequests;
  } cases[] = {
      {"whole answers", {{"ignore_range", true}}, false, kSize, nullptr, 1},
      {"whole answers, small temporary folder", {{"ignore_range", true}}, true, kSize, nullptr, kSize / kMiB + 1},
      {"cut answers", {{"ignore_range", true}, {"cut_body", half}}, false, half, "transfer closed",
       1 + kAttemptsWithoutBytes},
      {"cut answers, small temporary folder", {{"ignore_range", true}, {"cut_body", half}}, true, half,
       "transfer closed", half / kMiB + 1 + kAttemptsWithoutBytes},
      {"answers that end early without an error", {{"ignore_range", true}, {"short_body", half}}, false, half,
       "ends the file at byte", 1 + kAttemptsWithoutBytes},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SmallTempFolder> small;
    if (c.smallTemp) {
      small = std::make_unique<SmallTempFolder>(Path(QStringLiteral("tmp%1").arg(run)));
      if (!small->Mounted()) {
        std::cout << "[  SKIPPED ] " << c.name << ": " << small->Error() << "\n";
        continue;
      }
      qputenv("TMPDIR", Path(QStringLiteral("tmp%1").arg(run)).toUtf8());
    } else {
      qputenv("TMPDIR", FOldTmp);
    }
    // A folder of its own: no block of another case comes from a cache.
    const QString folder = QStringLiteral("f%1").arg(run);
    StoreFile(folder + "/big.bin", data);
    FPeer.Reset();
    FPeer.SetModes(c.modes);
    FPeer.ClearRequests();
    Root()->Dispose();
    const QString target = Path(QStringLiteral("t%1").arg(run++));
    TJobOutcome outcome =
        RunJob({"Source=" + FBase + "/" + folder, "Target=" + target, "ReplaceAction=1", "Silent=1"});
    const QByteArray copied = Read(target + "/" + folder + "/big.bin");
    EXPECT_EQ(copied.left(c.kept), data.left(c.kept));
    EXPECT_LE(BodyRequests(), c.maxRequests);
    if (!c.reason) {
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      EXPECT_EQ(outcome.Summary.Full, 1);
      EXPECT_EQ(copied, data);
      continue;
    }
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_EQ(outcome.Summary.Partial, 1);
    EXPECT_EQ(outcome.Summary.BadBytes, kSize - c.kept);
    EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String(c.reason)))
        << outcome.Summary.Problems.join(u'\n').toStdString();
  }
}

// Without a listed size the file is read on to the end of the server's answer, once.
TEST_F(QuillmereRangeIgnoringJobTest, AFileWithoutAListedSizeIsFetchedInOneRequest) {
  const QByteArray data = Content();
  StoreFile("u/big.bin", data);
  FPeer.SetModes({{"ignore_range", true}, {"size_text", QJsonValue::Null}});
  FPeer.ClearRequests();
  TJobOutcome outcome = RunJob({"Source=" + FBase + "/u", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 1);
  EXPECT_EQ(Read(Path("t/u/big.bin")), data);
  EXPECT_EQ(BodyRequests(), 1);
}

// A file without a listed size is held whole in the temporary folder before it is
// copied: one that does not fit is not copied, and the reason names the folder.
TEST_F(QuillmereRangeIgnoringJobTest, AFileWithoutASizeThatTheTemporaryFolderCannotHoldSaysWhichFolder) {
  SmallTempFolder small(Path("smalltmp"));
  if (!small.Mounted()) GTEST_SKIP() << "no memory file system could be mounted: " << small.Error();
  qputenv("TMPDIR", Path("smalltmp").toUtf8());
  StoreFile("n/big.bin", Content());
  FPeer.SetModes({{"ignore_range", true}, {"size_text", QJsonValue::Null}});
  TJobOutcome outcome = RunJob({"Source=" + FBase + "/n", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Full, 0);
  EXPECT_NE(outcome.Summary.ExitCode(), 0);
  const QString problems = outcome.Summary.Problems.join(u'\n');
  EXPECT_TRUE(problems.contains(QLatin1String("The temporary folder ") + Path("smalltmp"))) << problems.toStdString();
}

// The spool grows only as far as its bound: past it the server is asked again from where
// the spool ends, and the file still arrives whole.
TEST_F(QuillmereRangeIgnoringJobTest, TheSpoolStopsAtItsBoundAndTheRestIsAskedForAgain) {
  const QByteArray data = Content();
  StoreFile("b/big.bin", data);
  TAnswerSpool::SetLimit(kMiB);
  FPeer.SetModes({{"ignore_range", true}});
  FPeer.ClearRequests();
  TJobOutcome outcome = RunJob({"Source=" + FBase + "/b", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  TAnswerSpool::SetLimit(0);
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("t/b/big.bin")), data);
  // Each answer brings a block and a spool's worth.
  EXPECT_GE(BodyRequests(), 2);
  EXPECT_LE(BodyRequests(), kSize / kMiB + 1);
}

// A move out of the storage removes the source folders it emptied, to a local folder
// and within the storage alike.
TEST_F(QuillmereRangeIgnoringJobTest, AMoveOutOfTheStorageRemovesTheFoldersItEmptied) {
  const QString targets[] = {Path("local"), FBase + "/dst"};
  int run = 0;
  for (const QString& target : targets) {
    SCOPED_TRACE(target.toStdString());
    const QString top = QStringLiteral("mv%1").arg(run++);
    StoreFile(top + "/a.txt", "alpha");
    StoreFile(top + "/sub/x.txt", "ex");
    StoreFile(top + "/sub/deeper/y.txt", "why");
    QDir().mkpath(FPeer.StorePath("dst"));
    TJobOutcome outcome = RunJob({"Source=" + FBase + "/" + top, "Target=" + target, "ReplaceAction=1",
                                  "MoveContents=True", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Problems, QStringList());
    EXPECT_EQ(outcome.Summary.Full, 3);
    EXPECT_FALSE(QFileInfo::exists(FPeer.StorePath(top))) << "the emptied folders stay on the server";
  }
}

}  // namespace
