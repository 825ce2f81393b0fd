// Copy jobs from model "File" items read over HTTP, against the plain HTTP test peer as
// servers answer ranges: honoured, ignored (the resource travels once), answered with
// another range (the file ends with that reason after a few requests, never re-read
// like bad sectors), or cut half way (the first half is kept); a server that names no
// size has its resource read to the end of its answer, once.
#include "remotefs/model/ModelFileSystem.h"
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/http/HttpTestPeer.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace {

// Requests one item may cost: the size request, the first answer, and a few answers in
// a row without bytes at the block where an answer ends and at the next one.
constexpr int kMaxRequests = 12;

constexpr int kSize = 3 * 1024 * 1024 + 777;
// A listed size well past what an item serves: re-read sector by sector, its missing
// part would take a job many minutes.
constexpr int kListedPastServed = 4 * kSize;

class ModelHttpItemJobTest : public RoutedCopyJobTestBase {
 protected:
  void SetUp() override {
    RoutedCopyJobTestBase::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterModelFileSystem();
    });
    FData = QByteArray(kSize, '\0');
    for (int i = 0; i < FData.size(); ++i) FData[i] = static_cast<char>(i * 13 + (i >> 10));
    QDir().mkpath(FFiles.path());
    QFile f(FFiles.path() + "/big.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(FData);
    f.close();
    QFile empty(FFiles.path() + "/empty.bin");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    FPeer = std::make_unique<THttpTestPeer>(FFiles.path(), true);
    ASSERT_TRUE(FPeer->Started());
    QDir().mkpath(Path("models/anna/Docs"));
    QString items;
    for (const char* how : {"ok", "ignore", "early", "cut", "unsized"})
      items += QStringLiteral("<Item FileName=\"%1.bin\" ItemType=\"File\" UpdateDate=\"2012.03.04 05:06:07\">"
                              "<Link>%2</Link></Item>")
                   .arg(QLatin1String(how), FPeer->Url(QStringLiteral("/ranged/%1/big.bin").arg(QLatin1String(how))));
    // Items whose listed size passes what is served: over HTTP, and held in the model.
    for (const char* how : {"ok", "ignore"})
      items += QStringLiteral("<Item FileName=\"long-%1.bin\" FileSize=\"%2\" ItemType=\"File\" "
                              "UpdateDate=\"2012.03.04 05:06:07\"><Link>%3</Link></Item>")
                   .arg(QLatin1String(how))
                   .arg(kListedPastServed)
                   .arg(FPeer->Url(QStringLiteral("/ranged/%1/big.bin").arg(QLatin1String(how))));
    items += QStringLiteral("<Item FileName=\"long-data.txt\" FileSize=\"%1\" ItemType=\"Data\" "
                            "UpdateDate=\"2012.03.04 05:06:07\"><Data>aGVsbG8=</Data></Item>")
                 .arg(kListedPastServed);
    items += QStringLiteral("<Item FileName=\"unsized-empty.bin\" ItemType=\"File\" UpdateDate=\"2012.03.04 05:06:07\">"
                            "<Link>%1</Link></Item>")
                 .arg(FPeer->Url(QStringLiteral("/ranged/unsized/empty.bin")));
    Write("models/anna/Docs/items.xml", ("<m>" + items + "</m>").toUtf8());
    WriteSettings(Root()->GetOptionsFileName(),
                  QStringLiteral("[EndPoints]\nM=M\n[EndPoint/M]\nName=x\nBackStoreURL=%1\n"
                                 "PerUserBackStorePostfix=%s\nUsername=anna\n")
                      .arg(Path("models")));
    Root()->Personalize();
    FBase = Root()->GetHosts()->Hosts.at(0)->GetFullName();
  }
  void TearDown() override {
    Root()->Dispose();
    if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler("model://");
    FPeer.reset();
    RoutedCopyJobTestBase::TearDown();
  }
  static std::shared_ptr<TModelFileSystem> Root() {
    return std::dynamic_pointer_cast<TModelFileSystem>(FileSystemManager()->GetFileSystemByPrefix("model://"));
  }
  int Requests(const char* AHow) const {
    return int(FPeer->Recorded("requests.log").count(QByteArray("GET /ranged/") + AHow + "/big.bin"));
  }

  QTemporaryDir FFiles;
  std::unique_ptr<THttpTestPeer> FPeer;
  QByteArray FData;
  QString FBase;
};

TEST_F(ModelHttpItemJobTest, ItemsAreReadAsTheServerAnswersRanges) {
  const int half = kSize / 2;
  struct Case {
    const char* how;
    int keptAtLeast;     // bytes from the start that must arrive whole
    const char* reason;  // nullptr: copied in full
    int maxRequests;
  } cases[] = {
      {"ok", kSize, nullptr, std::numeric_limits<int>::max()},
      // The size request, then one answer that brings it all.
      {"ignore", kSize, nullptr, 2},
      {"early", 0, "another range than asked", kMaxRequests},
      {"cut", half, "transfer closed", kMaxRequests},
      // No size named: the size request, then one answer read to its end.
      {"unsized", kSize, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const QString name = QStringLiteral("%1.bin").arg(QLatin1String(c.how));
    const QString target = Path(QStringLiteral("t-%1").arg(QLatin1String(c.how)));
    TJobOutcome outcome =
        RunJob({"Source=" + FBase + "/Docs/" + name, "Target=" + target, "ReplaceAction=1", "Silent=1"});
    const QByteArray copied = Read(target + "/" + name);
    EXPECT_EQ(copied.left(c.keptAtLeast), FData.left(c.keptAtLeast));
    EXPECT_LE(Requests(c.how), c.maxRequests);
    if (!c.reason) {
      EXPECT_EQ(outcome.Summary.Problems, QStringList());
      EXPECT_EQ(copied, FData);
      continue;
    }
    EXPECT_EQ(outcome.Summary.Full, 0);
    EXPECT_NE(outcome.Summary.ExitCode(), 0);
    EXPECT_TRUE(outcome.Summary.Problems.join(u'\n').contains(QLatin1String(c.reason)))
        << outcome.Summary.Problems.join(u'\n').toStdString();
  }
}

// An item that serves fewer bytes than its listed size: what it serves is copied, and
// the rest is recorded damaged with the reason at once, not re-read like bad sectors.
TEST_F(ModelHttpItemJobTest, AnItemEndingBeforeItsListedSizeEndsWithTheReason) {
  struct Case {
    const char* name;
    QByteArray served;
  } cases[] = {{"long-ok.bin", FData}, {"long-ignore.bin", FData}, {"long-data.txt", "hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = Path(QStringLiteral("t-%1").arg(QLatin1String(c.name)));
    TJobOutcome outcome =
        RunJob({"Source=" + FBase + "/Docs/" + c.name, "Target=" + target, "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.Partial, 1);
    EXPECT_EQ(outcome.Summary.BadBytes, kListedPastServed - c.served.size());
    EXPECT_EQ(Read(target + "/" + c.name).left(c.served.size()), c.served);
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_TRUE(problems.contains(QStringLiteral("ends at byte %1, before its listed size of %2 bytes")
                                      .arg(c.served.size())
                                      .arg(kListedPastServed)))
        << problems.toStdString();
  }
}

// A server that cannot be reached when the copy or a later repair reads the item: the
// file ends with the connection's reason, not with a source position of -1.
TEST_F(ModelHttpItemJobTest, AnItemWhoseServerCannotBeReachedEndsWithTheConnectionsReason) {
  const auto item = [](const QString& AUrl) {
    return QStringLiteral("<m><Item FileName=\"f.bin\" FileSize=\"%1\" ItemType=\"File\" "
                          "UpdateDate=\"2012.03.04 05:06:07\"><Link>%2</Link></Item></m>")
        .arg(kListedPastServed)
        .arg(AUrl)
        .toUtf8();
  };
  // Nothing listens on port 1: the connection is refused at once.
  const QString gone = QStringLiteral("http://127.0.0.1:1/f.bin");
  const auto expectReason = [](const TJobOutcome& AOutcome) {
    const QString problems = AOutcome.Summary.Problems.join(u'\n');
    EXPECT_EQ(AOutcome.Summary.Full, 0);
    EXPECT_TRUE(problems.contains(QLatin1String("127.0.0.1")) && problems.contains(QLatin1String("connect")))
        << problems.toStdString();
    EXPECT_FALSE(problems.contains(QLatin1String("position"))) << problems.toStdString();
  };
  {
    SCOPED_TRACE("copy");
    Write("models/anna/Gone/items.xml", item(gone));
    expectReason(RunJob({"Source=" + FBase + "/Gone/f.bin", "Target=" + Path("t-gone"), "ReplaceAction=1", "Silent=1"}));
  }
  {
    SCOPED_TRACE("repair");
    Write("models/anna/Later/items.xml", item(FPeer->Url(QStringLiteral("/ranged/ok/big.bin"))));
    TJobOutcome first =
        RunJob({"Source=" + FBase + "/Later/f.bin", "Target=" + Path("t-later"), "ReplaceAction=1", "Silent=1"});
    ASSERT_EQ(first.Summary.Partial, 1);
    Write("models/anna/Later/items.xml", item(gone));
    expectReason(RunJob({"Source=" + FBase + "/Later/f.bin", "Target=" + Path("t-later"), "ReplaceAction=4", "Silent=1"}));
    EXPECT_EQ(Read(Path("t-later/f.bin")).left(kSize), FData);
  }
}

// An empty resource whose server names no size is an empty file, copied in full.
TEST_F(ModelHttpItemJobTest, AnEmptyResourceWithoutASizeIsAnEmptyFile) {
  TJobOutcome outcome = RunJob(
      {"Source=" + FBase + "/Docs/unsized-empty.bin", "Target=" + Path("t-empty"), "ReplaceAction=1", "Silent=1"});
  EXPECT_EQ(outcome.Summary.Problems, QStringList());
  EXPECT_EQ(outcome.Summary.Full, 1);
  EXPECT_TRUE(QFileInfo::exists(Path("t-empty/unsized-empty.bin")));
  EXPECT_EQ(Read(Path("t-empty/unsized-empty.bin")), QByteArray());
}

// A sized item whose server refuses it gives no file at all: it is not copied, with the
// server's answer, rather than counted partial for blocks of a target that was given up.
TEST_F(ModelHttpItemJobTest, ASizedItemTheServerRefusesIsNotCopiedAndSaysWhy) {
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"/files/nothere", "404"}, {"/status/500", "500"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Write("models/anna/Refused/items.xml",
          QStringLiteral("<m><Item FileName=\"f.bin\" FileSize=\"1000\" ItemType=\"File\" "
                         "UpdateDate=\"2012.03.04 05:06:07\"><Link>%1</Link></Item></m>")
              .arg(FPeer->Url(QLatin1String(c.path)))
              .toUtf8());
    const TJobOutcome outcome =
        RunJob({"Source=" + FBase + "/Refused/f.bin", "Target=" + Path("t-refused"), "ReplaceAction=1", "Silent=1"});
    EXPECT_EQ(outcome.Summary.NotCopied, 1);
    EXPECT_EQ(outcome.Summary.Partial, 0);
    EXPECT_EQ(outcome.Summary.BadBytes, 0);
    EXPECT_FALSE(QFileInfo::exists(Path("t-refused/f.bin")));
    const QString problems = outcome.Summary.Problems.join(u'\n');
    EXPECT_TRUE(problems.contains(QStringLiteral("not copied")) && problems.contains(QLatin1String(c.reason)))
        << problems.toStdString();
  }
}

}  // namespace
