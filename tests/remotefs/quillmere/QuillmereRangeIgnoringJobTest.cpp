// Copy jobs from an online storage whose server ignores Range and sends the whole file
// to every body request: the file travels once, whatever the temporary folder holds;
// an answer that is cut or ends early keeps every byte that arrived and ends the file
// with its reason in a bounded number of requests; a file without a listed size is
// fetched in one request; a move out of the storage removes the folders it emptied.
#include "foundation/rtl/PathCodec.h"
#include "remotefs/http/AnswerSpool.h"
#include "tests/remotefs/quillmere/QuillmereJobSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/mount.h>

namespace {

// Body requests a file of this test may cost. The first answer brings the asked block
// and the rest the spool takes; each later answer that brings nothing counts against
// the few attempts in a row a read is allowed (three), once at the block the answer
// ends in and once at the next; the rest are re-reads of the recorded bad range.
constexpr int kMaxBodyRequests = 12;

constexpr int kSize = 5 * 1024 * 1024 + 3003;

QByteArray Content() {
  QByteArray data(kSize, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  return data;
}

// A 1 MiB memory file system as the temporary folder, while it lives. Mounting takes the
// right to mount; without it the cases that need one are skipped.
class SmallTempFolder {
 public:
  explicit SmallTempFolder(const QString& AFolder) : FFolder(PathCodec::Encode(AFolder)) {
    QDir().mkpath(AFolder);
    if (::mount("tmpfs", FFolder.constData(), "tmpfs", 0, "size=1m") == 0)
      FMounted = true;
    else
      FError = std::strerror(errno);
  }
  ~SmallTempFolder() {
    if (FMounted) ::umount2(FFolder.constData(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }

 private:
  QByteArray FFolder;
  bool FMounted = false;
  std::string FError;
};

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
  StoreFile("f/big.bin", data);
  const int half = kSize / 2;
  struct Case {
    const char* name;
    QJsonObject modes;
    bool smallTemp;
    int keptAtLeast;     // bytes from the start that must arrive whole
    const char* reason;  // nullptr: copied in full
  } cases[] = {
      {"whole answers", {{"ignore_range", true}}, false, kSize, nullptr},
      {"whole answers, small temporary folder", {{"ignore_range", true}}, true, kSize, nullptr},
      {"cut answers", {{"ignore_range", true}, {"cut_body", half}}, false, half, "transfer closed"},
      {"cut answers, small temporary folder", {{"ignore_range", true}, {"cut_body", half}}, true, half,
       "transfer closed"},
      {"answers that end early without an error", {{"ignore_range", true}, {"short_body", half}}, false, half,
       "ends the file at byte"},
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
    FPeer.Reset();
    FPeer.SetModes(c.modes);
    FPeer.ClearRequests();
    Root()->Dispose();
    const QString target = Path(QStringLiteral("t%1").arg(run++));
    TJobOutcome outcome = RunJob({"Source=" + FBase + "/f", "Target=" + target, "ReplaceAction=1", "Silent=1"});
    const QByteArray copied = Read(target + "/f/big.bin");
    EXPECT_EQ(copied.left(c.keptAtLeast), data.left(c.keptAtLeast));
    EXPECT_LE(BodyRequests(), kMaxBodyRequests);
    if (!c.reason) {
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      EXPECT_EQ(outcome.Summary.Full, 1);
      EXPECT_EQ(copied, data);
      continue;
    }
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_EQ(outcome.Summary.Partial, 1);
    EXPECT_LE(outcome.Summary.BadBytes, kSize - c.keptAtLeast);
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

// The spool grows only as far as its bound: past it the server is asked again from where
// the spool ends, and the file still arrives whole.
TEST_F(QuillmereRangeIgnoringJobTest, TheSpoolStopsAtItsBoundAndTheRestIsAskedForAgain) {
  const QByteArray data = Content();
  StoreFile("b/big.bin", data);
  TAnswerSpool::SetLimit(1024 * 1024);
  FPeer.SetModes({{"ignore_range", true}});
  FPeer.ClearRequests();
  TJobOutcome outcome = RunJob({"Source=" + FBase + "/b", "Target=" + Path("t"), "ReplaceAction=1", "Silent=1"});
  TAnswerSpool::SetLimit(0);
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(Read(Path("t/b/big.bin")), data);
  // Each answer brings a block and a spool's worth at most.
  EXPECT_GE(BodyRequests(), 2);
  EXPECT_LE(BodyRequests(), 4);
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
