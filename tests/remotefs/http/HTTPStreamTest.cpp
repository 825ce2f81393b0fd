// The ranged-read stream against the local peer: the size request and its sharing,
// exact ranges, the end of the resource, peers that ignore or bend Range, confirmed
// cached blocks, and writes.
#include <gtest/gtest.h>

#include "foundation/platform/OSError.h"
#include "foundation/text/LiteTools.h"
#include "remotefs/http/HTTPStream.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/support/VfsTestSupport.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <mutex>
#include <sys/stat.h>
#include <utime.h>

namespace {

QByteArray Content(int size) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = char('a' + (i * 7 + i / 26) % 26);
  return data;
}

void WriteFile(const QString& path, const QByteArray& data, time_t mtime = 0) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  f.close();
  if (mtime) {
    const struct utimbuf times{mtime, mtime};
    ::utime(path.toUtf8().constData(), &times);
  }
}

class HTTPStreamTest : public testing::Test {
 protected:
  // One peer for the suite: starting Python costs more than all the requests.
  static void SetUpTestSuite() { gPeer = new TQuillmereTestPeer(); }
  static void TearDownTestSuite() {
    delete gPeer;
    gPeer = nullptr;
  }
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] { TestFileSystemManager(); });
    FOldCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", FCacheHome.path().toUtf8());
    ASSERT_TRUE(FPeer.Started());
    FPeer.Reset();
    FPeer.ClearRequests();
    // A pause an earlier test's server earned does not stand for this one's.
    ForgetRemoteHostPolicy(QUrl(FPeer.Url()).toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::StripTrailingSlash));
    WriteFile(FPeer.StorePath("r.bin"), FData, FFileTime);
  }
  void TearDown() override {
    TFileSystemCache::SetMaxCacheFolderSize(0);
    qputenv("XDG_CACHE_HOME", FOldCacheHome);
  }
  std::shared_ptr<TIHTTPStream> Open(TDateTime cacheUTC = 0) {
    return std::make_shared<TIHTTPStream>(FPeer.Url("/raw/r.bin"), FCache, cacheUTC);
  }
  QStringList Ranges() {
    QStringList result;
    for (const QJsonObject& r : FPeer.RequestsOf("GET"))
      result << r["headers"].toObject()["range"].toString();
    return result;
  }
  QByteArray ReadAt(TIHTTPStream& s, qint64 pos, quint32 count) {
    EXPECT_EQ(s.Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
    QByteArray buf(int(count), '\0');
    quint32 got = 0;
    EXPECT_EQ(s.Read(buf.data(), count, &got), S_OK);
    buf.truncate(int(got));
    return buf;
  }

  QTemporaryDir FCacheHome;
  QByteArray FOldCacheHome;
  static inline TQuillmereTestPeer* gPeer = nullptr;
  TQuillmereTestPeer& FPeer = *gPeer;
  QByteArray FData = Content(1000);
  time_t FFileTime = time(nullptr) - 2 * 86400;
  std::shared_ptr<TFileSystemCache> FCache = std::make_shared<TFileSystemCache>("u", SteadyCacheClock(), false);
};

TEST_F(HTTPStreamTest, SizeComesFromOneByteRequestAndIsSharedByLaterStreams) {
  auto first = Open();
  quint64 end = 0;
  ASSERT_EQ(first->Seek(0, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end, 1000u);
  EXPECT_EQ(Ranges(), QStringList{"bytes=0-0"});
  auto second = Open();
  ASSERT_EQ(second->Seek(0, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end, 1000u);
  EXPECT_EQ(Ranges().size(), 1) << "a second stream within 300 s asks no size";
}

// A peer that names no total leaves the size unknown, never the length of the part:
// the resource is what the peer serves, read to its end.
TEST_F(HTTPStreamTest, PeerWithoutTotalIsReadToTheEndOfWhatItServes) {
  FPeer.SetModes({{"no_total", true}});
  auto s = Open();
  EXPECT_EQ(s->Size(), -1);
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(ReadAt(*s, 0, 4096), FData);
  EXPECT_EQ(ReadAt(*s, 1000, 10), QByteArray());
}

TEST_F(HTTPStreamTest, PeerIgnoringRangeGivesSizeFromWholeAnswerAndRightBytes) {
  FPeer.SetModes({{"ignore_range", true}});
  auto s = Open();
  quint64 end = 0;
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, &end), S_OK);
  EXPECT_EQ(end, 1000u);
  EXPECT_EQ(ReadAt(*s, 500, 10), FData.mid(500, 10));
  EXPECT_EQ(ReadAt(*s, 0, 4096), FData);
}

// A part must begin where asked: one that begins before it is another range, refused
// with that reason, and the position stays.
TEST_F(HTTPStreamTest, PartStartingEarlierIsAnotherRangeThanAsked) {
  auto s = Open();
  ReadAt(*s, 10, 5);
  FPeer.SetModes({{"early_range", 7}});
  char buf[16];
  try {
    s->Read(buf, 16, nullptr);
    FAIL() << "an earlier part was taken";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String("another range than asked"))) << e.Message().toStdString();
  }
  EXPECT_EQ(s->Position(), 15);
}

TEST_F(HTTPStreamTest, ReadsExactRangesAndStopsAtTheEnd) {
  auto s = Open();
  EXPECT_EQ(ReadAt(*s, 998, 4096), FData.mid(998, 2));
  EXPECT_EQ(s->Position(), 1000);
  FPeer.ClearRequests();
  EXPECT_EQ(ReadAt(*s, 1000, 10), QByteArray());
  EXPECT_TRUE(FPeer.Requests().isEmpty()) << "a read at the end asks nothing";
  EXPECT_EQ(ReadAt(*s, 100, 50), FData.mid(100, 50));
  EXPECT_EQ(Ranges(), QStringList{"bytes=100-149"});
  // Each request carries the time it was sent.
  EXPECT_FALSE(FPeer.RequestsOf("GET").first()["headers"].toObject()["date"].toString().isEmpty());
}

TEST_F(HTTPStreamTest, SeekFromEndAndBelowZero) {
  auto s = Open();
  quint64 pos = 0;
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 1000u);
  quint32 got = 7;
  char buf[8];
  EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(Failed(s->Seek(-1, STREAM_SEEK_SET, &pos)));
  EXPECT_EQ(s->Position(), 1000);
  EXPECT_THROW(s->Seek(0, 7, &pos), Exception);
  STATSTG st;
  EXPECT_THROW(s->Stat(&st, 0), ENotImplemented);
}

// A busy server is asked again after a pause that grows: a short run of 503s leaves the
// read whole; a long one is left to the copy's re-reads (EIO, not the end of the file).
TEST_F(HTTPStreamTest, BusyAnswersAreAskedAgainAfterAPause) {
  const struct {
    double Seconds;
    bool Whole;
  } cases[] = {{0.3, true}, {30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    FPeer.Reset();
    ForgetRemoteHostPolicy(QUrl(FPeer.Url()).toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::StripTrailingSlash));
    auto s = Open();
    ReadAt(*s, 0, 1);  // the size is known before the server gets busy
    FPeer.SetModes({{"outage", c.Seconds}, {"outage_from", 100}});
    FPeer.ClearRequests();
    if (c.Whole) {
      EXPECT_EQ(ReadAt(*s, 100, 900), FData.mid(100));
      EXPECT_GE(FPeer.RequestsOf("GET").size(), 2);
      continue;
    }
    char buf[16];
    ASSERT_EQ(s->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
    try {
      s->Read(buf, 16, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Errno(), EIO);
      EXPECT_TRUE(e.Message().contains(QLatin1String("HTTP status 503"))) << e.Message().toStdString();
    }
    EXPECT_EQ(FPeer.RequestsOf("GET").size(), 1 + TRemoteHostPolicy::kBriefRetries);
  }
}

// A wrong range or an error status is asked again a few times; then the read fails for
// good (EPROTO) with the reason, and the position stays.
TEST_F(HTTPStreamTest, WrongRangeOrErrorStatusFailsAndKeepsThePosition) {
  auto s = Open();
  ReadAt(*s, 10, 5);
  FPeer.SetModes({{"wrong_range", true}});
  FPeer.ClearRequests();
  char buf[16];
  try {
    s->Read(buf, 16, nullptr);
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Errno(), EPROTO);
    EXPECT_TRUE(e.Message().contains(QLatin1String("another range than asked"))) << e.Message().toStdString();
  }
  EXPECT_EQ(FPeer.RequestsOf("GET").size(), TIHTTPStream::kMaxBarrenAttempts);
  EXPECT_EQ(s->Position(), 15);
  // For a moment that refusal stands at and past its place, for every stream of the
  // address, without a request; before it the server is asked, and meets the status.
  FPeer.SetModes({{"wrong_range", false}, {"status", 500}});
  FPeer.ClearRequests();
  s = Open();
  ReadAt(*s, 20, 0);
  EXPECT_THROW(s->Read(buf, 16, nullptr), EOSError);
  EXPECT_TRUE(FPeer.RequestsOf("GET").isEmpty());
  ReadAt(*s, 5, 0);
  try {
    s->Read(buf, 16, nullptr);
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String("HTTP status 500"))) << e.Message().toStdString();
  }
  EXPECT_EQ(s->Position(), 5);
}

TEST_F(HTTPStreamTest, CloneStartsAtZeroWithItsOwnClient) {
  auto s = Open();
  ReadAt(*s, 300, 10);
  IStreamPtr clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  char buf[4];
  quint32 got = 0;
  ASSERT_EQ(clone->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(QByteArray(buf, int(got)), FData.left(4));
  EXPECT_EQ(std::dynamic_pointer_cast<IHTTPStream>(clone)->GetURL(), s->GetURL());
}

TEST_F(HTTPStreamTest, CachedBlockIsConfirmedWith304AndThenTrusted) {
  TFileSystemCache::SetMaxCacheFolderSize(1 << 20);
  ASSERT_GT(TFileSystemCache::GetMaxCacheFolderSize(), 0);
  const TDateTime cacheUTC = GMTNow() - 0.5;  // twelve hours ago
  auto first = Open(cacheUTC);
  ASSERT_EQ(ReadAt(*first, 0, 100), FData.left(100));
  ASSERT_EQ(ReadAt(*first, 200, 100), FData.mid(200, 100));
  // New bytes behind an old time: only a cached block can give the old ones back.
  QByteArray changed = FData;
  changed.fill('Z');
  WriteFile(FPeer.StorePath("r.bin"), changed, FFileTime);
  FPeer.ClearRequests();
  auto second = Open(cacheUTC);
  EXPECT_EQ(ReadAt(*second, 0, 100), FData.left(100));
  const auto asked = FPeer.RequestsOf("GET");
  ASSERT_EQ(asked.size(), 1);
  EXPECT_FALSE(asked[0]["headers"].toObject()["last-modified"].toString().isEmpty());
  // Confirmed once: the next cached block is used without asking.
  EXPECT_EQ(ReadAt(*second, 200, 100), FData.mid(200, 100));
  EXPECT_EQ(FPeer.RequestsOf("GET").size(), 1);
  // A block not in the cache is fetched.
  EXPECT_EQ(ReadAt(*second, 400, 10), changed.mid(400, 10));
}

TEST_F(HTTPStreamTest, NewerServerFileIsFetchedDespiteCachedBlock) {
  TFileSystemCache::SetMaxCacheFolderSize(1 << 20);
  const TDateTime cacheUTC = GMTNow() - 0.5;
  auto first = Open(cacheUTC);
  ASSERT_EQ(ReadAt(*first, 0, 100), FData.left(100));
  QByteArray changed = FData;
  changed.fill('Y');
  WriteFile(FPeer.StorePath("r.bin"), changed);  // modified now
  auto second = Open(cacheUTC);
  EXPECT_EQ(ReadAt(*second, 0, 100), changed.left(100));
}

TEST_F(HTTPStreamTest, WritePostsTheBytesWithTheirRange) {
  auto s = Open();
  ASSERT_EQ(s->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
  quint32 put = 0;
  ASSERT_EQ(s->Write("HELLO", 5, &put), S_OK);
  EXPECT_EQ(put, 5u);
  EXPECT_EQ(s->Position(), 15);
  const auto posts = FPeer.RequestsOf("POST");
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts[0]["headers"].toObject()["range"].toString(), "bytes=10-14");
  QFile f(FPeer.StorePath("r.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().mid(10, 5), QByteArray("HELLO"));
}

TEST_F(HTTPStreamTest, CopyToCopiesFromThePositionToTheEnd) {
  auto s = Open();
  ASSERT_EQ(s->Seek(900, STREAM_SEEK_SET, nullptr), S_OK);
  auto target = std::make_shared<TMemoryIStream>();
  ASSERT_EQ(s->CopyTo(target, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(target->Bytes(), FData.mid(900));
}

}  // namespace
