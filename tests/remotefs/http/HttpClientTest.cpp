// The shared HTTP client against a real HTTPS peer on 127.0.0.1 with its own test CA.
#include "remotefs/http/HttpClient.h"
#include "tests/fixtures/http/HttpTestPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// Runs the HTTP client against a live TLS peer that is started anew for each test and serves a
// temporary folder holding one small file. The set-up writes that file, starts the peer on the
// folder, then gives the client the peer's CA, so a test can send requests at once. Tests change
// limits on the client and pick the peer's behaviour by URL path. Members are destroyed in reverse
// order, so the client goes before the peer and the peer before its folder.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a proxy configured in the environment from taking the loopback requests.
    qputenv("no_proxy", "127.0.0.1,localhost");
    QFile f(FRoot.path() + QStringLiteral("/feed.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<rss/>");
    // Closing flushes the bytes, so the peer finds the whole file when asked.
    f.close();
    FPeer = std::make_unique<THttpTestPeer>(FRoot.path());
    ASSERT_TRUE(FPeer->Started());
    FClient.SetCaFile(THttpTestPeer::CaFile());
  }

  QTemporaryDir FRoot;
  std::unique_ptr<THttpTestPeer> FPeer;
  THttpClient FClient;
};

TEST_F(HttpClientTest, GetsABodyOverVerifiedTls) {
  const THttpResponse r = FClient.Get(FPeer->Url(QStringLiteral("/files/feed.xml")));
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, QByteArray("<rss/>"));
}

TEST_F(HttpClientTest, RefusesAPeerItsTrustedAuthoritiesDidNotSign) {
  // Replaces the CA chosen in SetUp, so the same URL that succeeds elsewhere now fails on the
  // certificate.
  FClient.SetCaFile(THttpTestPeer::OtherCaFile());
  EXPECT_THROW(FClient.Get(FPeer->Url(QStringLiteral("/files/feed.xml"))), EHttpError);
}

TEST_F(HttpClientTest, StatusesFrom400RaiseWithTheirStatus) {
  struct Case {
    const char* path;
    bool failOnError;
    long status;
    // The expected body depends on failOnError: /status/500 raises either way, but its error has
    // an empty body with true and "status body" with false.
    QByteArray body;
  } cases[] = {
      {"/status/404", true, 404, {}},
      {"/status/500", true, 500, {}},
      {"/status/500", false, 500, "status body"},
      {"/files/missing", false, 404, "not found"},
  };
  for (const Case& c : cases) {
    FClient.SetFailOnError(c.failOnError);
    try {
      FClient.Get(FPeer->Url(QString::fromLatin1(c.path)));
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << c.path << " did not raise";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.Status(), c.status) << c.path;
      EXPECT_EQ(e.Body(), c.body) << c.path;
    }
  }
  // With the flag back on, 204 still returns normally, since it lies below 400.
  FClient.SetFailOnError(true);
  EXPECT_EQ(FClient.Get(FPeer->Url(QStringLiteral("/status/204"))).Status, 204);
}

TEST_F(HttpClientTest, ASilentPeerEndsAfterTheReadTimeOut) {
  FClient.SetReadTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FClient.Get(FPeer->Url(QStringLiteral("/stall"))), EHttpError);
  // The bound is far above the 1 s time-out, to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A peer that keeps sending, fast or one byte at a time, never trips the read time-out:
// only the overall deadline ends it.
TEST_F(HttpClientTest, AnEndlessOrDrippingBodyEndsAtTheDeadline) {
  FClient.SetDeadline(2);
  // 60 s is beyond the 20 s bound below, so a transfer ended by the read time-out instead of the 2
  // s deadline would fail the test.
  FClient.SetReadTimeout(60);
  for (const char* path : {"/endless", "/drip"}) {
    qint64 received = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(FClient.GetTo(FPeer->Url(QString::fromLatin1(path)), [&](const char*, size_t n) { received += qint64(n); }),
                 EHttpError)
        << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << path;
    // Some bytes must have arrived, which rules out an error raised before the body began.
    EXPECT_GT(received, 0) << path;
  }
}

// Bodies read into memory stop at the caller's cap with an error that says so; the
// deadline is not what ends an endless one.
TEST_F(HttpClientTest, ABodyLargerThanTheCapFailsClearly) {
  FClient.SetBodyCap(1000);
  struct TCase {
    const char* Path;
    // The cap is inclusive: with 1000 set, a body of 1000 bytes is returned whole and one of 1001
    // raises.
    bool Fits;
  } cases[] = {{"/sized/1000", true}, {"/sized/1001", false}, {"/endless", false}};
  for (const TCase& c : cases) {
    try {
      const THttpResponse r = FClient.Get(FPeer->Url(QString::fromLatin1(c.Path)));
      EXPECT_TRUE(c.Fits) << c.Path;
      EXPECT_EQ(r.Body.size(), 1000) << c.Path;
    } catch (const EHttpBodyTooLarge& e) {
      EXPECT_FALSE(c.Fits) << c.Path;
      EXPECT_TRUE(e.Message().contains(QStringLiteral("larger than 1000 bytes"))) << e.Message().toStdString();
    }
  }
  // The cap holds for Post as well, whose answer is the peer's to choose.
  FClient.SetBodyCap(1);
  EXPECT_THROW(FClient.Post(FPeer->Url(QStringLiteral("/record/post")), "x", "text/plain"), EHttpBodyTooLarge);
}

TEST_F(HttpClientTest, ATruncatedBodyIsAnError) {
  EXPECT_THROW(FClient.Get(FPeer->Url(QStringLiteral("/truncated"))), EHttpError);
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsTheTransfer) {
  // Atomic because the sink adds to it while the canceller thread polls it.
  std::atomic<qint64> received{0};
  std::thread canceller([&] {
    while (received.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Called only once a byte has arrived, so the cancel meets a running transfer and not one yet
    // to start.
    FClient.Cancel();
  });
  EXPECT_THROW(FClient.GetTo(FPeer->Url(QStringLiteral("/slow")),
                             [&](const char*, size_t n) { received += qint64(n); }),
               EUserAbort);
  // A joinable thread must be joined before its destructor runs, or the program terminates.
  canceller.join();
  EXPECT_LT(received.load(), 64 * 1024);
  // A cancelled client stays cancelled until it is reset.
  EXPECT_THROW(FClient.Get(FPeer->Url(QStringLiteral("/files/feed.xml"))), EUserAbort);
  FClient.ResetCancel();
  EXPECT_EQ(FClient.Get(FPeer->Url(QStringLiteral("/files/feed.xml"))).Body, QByteArray("<rss/>"));
}

TEST_F(HttpClientTest, PostsTheBodyWithItsContentType) {
  // The entity in the body shows that the bytes are sent as given, neither decoded nor escaped
  // again.
  const THttpResponse r = FClient.Post(FPeer->Url(QStringLiteral("/record/post")), "<a>&#x0026;</a>",
                                       "text/xml; charset=utf-8");
  EXPECT_EQ(r.Body, QByteArray("OK"));
  EXPECT_EQ(FPeer->Recorded(QStringLiteral("post.body")), QByteArray("<a>&#x0026;</a>"));
  EXPECT_TRUE(FPeer->Recorded(QStringLiteral("post.headers")).contains("Content-Type: text/xml; charset=utf-8"));
}

TEST_F(HttpClientTest, ASinkThatRaisesEndsTheTransferWithItsError) {
  // The sink's own exception type must come out of GetTo, not an EHttpError in its place.
  EXPECT_THROW(FClient.GetTo(FPeer->Url(QStringLiteral("/files/feed.xml")),
                             [](const char*, size_t) { throw ECheckError(QStringLiteral("disk full")); }),
               ECheckError);
}

TEST(HttpClientHolder, OwnsItsClientAndIsItsOwnIdentity) {
  auto holder = std::make_shared<TIIdHTTPClient>();
  IIdHTTPClientPtr asInterface = holder;
  EXPECT_EQ(asInterface->AsObject(), holder.get());
  EXPECT_NE(asInterface->Client().Handle(), nullptr);
  auto given = std::make_unique<THttpClient>();
  // Taken before the move, which leaves the unique_ptr null; the equal address below proves the
  // holder adopted this very client.
  THttpClient* raw = given.get();
  TIIdHTTPClient taking(std::move(given));
  EXPECT_EQ(&taking.Client(), raw);
}

TEST(InternetProxyConfigurator, TheDefaultIsInstalledAndChangesNothing) {
  auto first = GetInternetProxyConfigurator();
  ASSERT_TRUE(first);
  // Installing the default again puts a new object in place, hence the two differ.
  SetDefaultInternetProxyConfigurator();
  auto second = GetInternetProxyConfigurator();
  EXPECT_NE(first, second);
  EXPECT_NE(NewConfiguredHttpClient(QStringLiteral("https://127.0.0.1/")), nullptr);
}

}  // namespace
