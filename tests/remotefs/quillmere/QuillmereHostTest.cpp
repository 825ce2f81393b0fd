// The connection side against the local peer: the handshake and its answers, request
// paths below the root folder, login with and without TLS, cookies, and error mapping.
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"

#include "remotefs/http/HttpClient.h"

#include <QJsonArray>

namespace {

// Each test sets the peer's answers with SetModes, drives the host, then checks the error text or
// the requests the peer recorded. EnsureConnected makes the handshake, and GetProperties makes it
// too when there is none yet, so recorded GET lists may begin with version requests. A handshake
// stays in force until it ages out or Instantiate drops it, which is why a test that changes the
// version or key between checks calls Instantiate first. Login tests start a peer of their own,
// since credentials and TLS are fixed when the peer is built.
class QuillmereHostTest : public QuillmereTest {
 protected:
  QString HostUrl() { return Peer().Url(); }
};

// The table fits a plain text comparison with "1.0.": "10.0" passes because '0' sorts after '.' at
// the second character, while "1.0" fails because it is one character short.
TEST_F(QuillmereHostTest, VersionTextsDecideTheHandshake) {
  const struct {
    const char* version;
    bool passes;
  } cases[] = {{"1.0.", true}, {"1.0.3", true}, {"1.1", true}, {"10.0", true}, {"1.0", false}, {"0.9.9", false}};
  for (const auto& c : cases) {
    // Without this the first passing handshake would stay in force and the later versions would
    // not be asked for.
    Host()->Instantiate();
    Peer().SetModes({{"version_new", c.version}});
    const QString message = ErrorMessage([&] { Host()->EnsureConnected(); });
    if (c.passes)
      EXPECT_EQ(message, "<no error>") << c.version;
    else
      EXPECT_EQ(message, "Unsupported protocol at " + HostUrl()) << c.version;
  }
}

TEST_F(QuillmereHostTest, KnownServerKeyIsCheckedWithoutBracesAndCase) {
  // The setting has braces and capitals and the server answers in bare lower case, yet both count
  // as the same key.
  auto host = Connect(Peer(), "KnownServerKey={0F8FAD5B-D9CB-469F-A165-70867728950E}");
  Peer().SetModes({{"server_key", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
  EXPECT_NO_THROW(host->EnsureConnected());
  host->Instantiate();
  Peer().SetModes({{"server_key", "11111111-d9cb-469f-a165-70867728950e"}});
  // The message quotes both keys as they were written, not in the form used for comparing.
  EXPECT_EQ(ErrorMessage([&] { host->EnsureConnected(); }),
            "Bad server key: 11111111-d9cb-469f-a165-70867728950e instead of {0F8FAD5B-D9CB-469F-A165-70867728950E}");
  host->Instantiate();
  // A null value leaves the answer without a key, which is an error of its own once a key is
  // configured.
  Peer().SetModes({{"server_key", QJsonValue()}});
  EXPECT_EQ(ErrorMessage([&] { host->EnsureConnected(); }),
            "Server key \"{0F8FAD5B-D9CB-469F-A165-70867728950E}\" not found");
}

TEST_F(QuillmereHostTest, MissingVersionFallsBackToTheOldPage) {
  Peer().SetModes({{"version_new", QJsonValue()}});
  EXPECT_NO_THROW(Host()->EnsureConnected());
  // The new page is asked first and the old one only after it gave no version; the exact list also
  // rules out a third request.
  EXPECT_EQ(Asked("GET"), (QStringList{"/quillmere/?Version=true", "/quillmere/?Version"}));
  Host()->Instantiate();
  // version_new is still null from above, so now neither page gives a version.
  Peer().SetModes({{"version_old", QJsonValue()}});
  EXPECT_EQ(ErrorMessage([&] { Host()->EnsureConnected(); }), "No version info for " + HostUrl());
}

TEST_F(QuillmereHostTest, HandshakeIsRepeatedOnlyAfterItsAgeOrInstantiate) {
  qint64 now = 1000;
  // The clock reads the local variable by reference, so advancing it ages the handshake without
  // waiting.
  Host()->Clock = [&] { return now; };
  Host()->EnsureConnected();
  // One millisecond short of the limit is still fresh; one more reaches it and asks again. That
  // also shows that a call in between does not renew the age, which would then be just 1 ms.
  now += TQuillmereHost::kHandshakeAgeMs - 1;
  Host()->EnsureConnected();
  EXPECT_EQ(Asked("GET").size(), 1);
  now += 1;
  Host()->EnsureConnected();
  EXPECT_EQ(Asked("GET").size(), 2);
  // The clock has not moved since the last handshake, so the third request comes from Instantiate
  // alone.
  Host()->Instantiate();
  Host()->EnsureConnected();
  EXPECT_EQ(Asked("GET").size(), 3);
}

TEST_F(QuillmereHostTest, RequestPathsLieBelowTheRootFolder) {
  Put("docs/a.txt", "hello");
  Host()->GetProperties("?List=true", true);
  Host()->GetProperties("/docs?List=true", true);
  Host()->GetProperties("/docs/a.txt?Properties=true", true);
  Host()->SendCommand("/docs/a.txt", {{"Command", "SetSize"}, {"Size", "2"}});
  // mid(1) skips the handshake's version request. An empty path gains the slash after the root
  // folder, and "/docs" does not get a second one.
  EXPECT_EQ(Asked("GET").mid(1), (QStringList{"/quillmere/?List=true", "/quillmere/docs?List=true",
                                               "/quillmere/docs/a.txt?Properties=true"}));
  EXPECT_EQ(Asked("POST"), QStringList{"/quillmere/docs/a.txt"});
  // SetSize 2 cuts "hello" to "he", so the command reached the right file.
  EXPECT_EQ(Stored("docs/a.txt"), "he");
}

TEST_F(QuillmereHostTest, ServerNamedRootFolderIsUsed) {
  // Set before the first request, because the host has to know the root's name by the time it asks
  // for the listing.
  Peer().SetModes({{"root_folder", "/storage"}});
  MakeFolder("docs");
  Host()->GetProperties("/docs?List=true", true);
  EXPECT_EQ(Asked("GET").last(), "/storage/docs?List=true");
}

TEST_F(QuillmereHostTest, TopLevelFolderNamedLikeTheRootIsOrdinary) {
  // The name begins with the root folder's own name; a bare prefix test would take the path as
  // already rooted and leave the root out.
  Put("quillmere-notes/n.txt", "n");
  const auto folder = Supports<ICommonContainerFSItem>(Item("/quillmere-notes"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->GetItemByShortName("n.txt"));
  EXPECT_EQ(Asked("GET").last(), "/quillmere/quillmere-notes?List=true");
}

TEST_F(QuillmereHostTest, NonAsciiPathsAreSentAsUtf8PercentEncoding) {
  Put("Grüße/ä.txt", "x");
  ASSERT_TRUE(Item("/Grüße/ä.txt"));
  const auto gets = Peer().RequestsOf("GET", "Properties=true");
  ASSERT_FALSE(gets.isEmpty());
  // ü becomes C3 BC, ß C3 9F and ä C3 A4, while the slashes stay as they are. The first item page
  // asked for is that of the full path, not of the parent folder.
  EXPECT_EQ(gets.first()["rawpath"].toString(), "/quillmere/Gr%C3%BC%C3%9Fe/%C3%A4.txt");
}

TEST_F(QuillmereHostTest, PageFailuresAreTranslatedOrSilent) {
  EXPECT_THROW(Host()->GetProperties("/none?Properties=true", true), EItemNotFound);
  // The same missing page gives null instead of an exception when the last argument is false.
  EXPECT_EQ(Host()->GetProperties("/none?Properties=true", false), nullptr);
  Peer().SetModes({{"status", 403}});
  EXPECT_THROW(Host()->GetProperties("/x?List=true", true), EAccessDenied);
  Peer().SetModes({{"status", 500}});
  EXPECT_THROW(Host()->GetProperties("/x?List=true", true), HttpStatusError);
  // A handshake failure is never silent.
  Host()->Instantiate();
  // Status 0 lifts the forced 500, so the refused version is the one failure left, and it throws
  // although the caller passed false.
  Peer().SetModes({{"status", 0}, {"version_new", "0.1"}});
  EXPECT_THROW(Host()->GetProperties("/x?List=true", false), ECheckError);
}

// Pages and command answers that never end stop at the answer cap with an error that
// says so; nothing of them is kept.
TEST_F(QuillmereHostTest, AnEndlessPageOrAnswerFailsAtTheCap) {
  MakeFolder("docs");
  // Connects before the endless mode is set, so that the cap is met by the page under test and not
  // by the handshake.
  Host()->EnsureConnected();
  Peer().SetModes({{"endless_page", true}});
  for (const char* page : {"/docs?List=true", "/docs?Properties=true"}) {
    const QString message = ErrorMessage([&] { Host()->GetProperties(QString::fromLatin1(page), true); });
    EXPECT_TRUE(message.contains("larger than")) << page << ": " << message.toStdString();
  }
  EXPECT_THROW(Host()->SendCommand("/docs", {{"Command", "SetFlags"}, {"FlagsToSet", "1"}, {"FlagsToClear", "0"}}),
               EHttpBodyTooLarge);
}

TEST_F(QuillmereHostTest, PagesAreCachedAndACommandDropsThemEvenWhenItFails) {
  MakeFolder("docs");
  Host()->GetProperties("/docs?List=true", true);
  Host()->GetProperties("/docs?List=true", true);
  EXPECT_EQ(Peer().RequestsOf("GET", "List=true").size(), 1);
  Peer().SetModes({{"status", 500}});
  EXPECT_THROW(Host()->SendCommand("/docs", {{"Command", "SetFlags"}, {"FlagsToSet", "1"}, {"FlagsToClear", "0"}}),
               HttpStatusError);
  // The failed command has already dropped the cached page; lifting the 500 lets the second
  // listing request succeed and be counted.
  Peer().SetModes({{"status", 0}});
  Host()->GetProperties("/docs?List=true", true);
  EXPECT_EQ(Peer().RequestsOf("GET", "List=true").size(), 2);
}

TEST_F(QuillmereHostTest, CookiesOfTheHandshakeTravelWithLaterRequests) {
  // Set before the first request, so the listing succeeds only if the host sends back the cookie
  // it got during the handshake that GetProperties starts.
  Peer().SetModes({{"require_cookie", true}});
  MakeFolder("docs");
  EXPECT_NO_THROW(Host()->GetProperties("/docs?List=true", true));
  const auto listed = Peer().RequestsOf("GET", "List=true");
  ASSERT_EQ(listed.size(), 1);
  EXPECT_TRUE(listed[0]["headers"].toObject()["cookie"].toString().contains("QuillmereSession="));
  EXPECT_EQ(listed[0]["headers"].toObject()["quillmere-contentcompression"].toString(), "GZip");
}

TEST_F(QuillmereHostTest, PlainHttpSendsCredentialsOnlyAfterAChallenge) {
  TQuillmereTestPeer peer({false, "anna", "s3cret"});
  ASSERT_TRUE(peer.Started());
  auto host = Connect(peer, "Username=anna\nPassword=s3cret");
  host->EnsureConnected();
  const auto gets = peer.RequestsOf("GET");
  // One handshake takes two requests: the first goes out bare and is challenged, the second
  // repeats it with the credentials.
  ASSERT_EQ(gets.size(), 2);
  EXPECT_FALSE(gets[0]["headers"].toObject().contains("authorization"));
  EXPECT_TRUE(gets[1]["headers"].toObject()["authorization"].toString().startsWith("Basic "));
}

TEST_F(QuillmereHostTest, TlsSendsBasicCredentialsFromTheFirstRequest) {
  TQuillmereTestPeer peer({true, "anna", "s3cret"});
  ASSERT_TRUE(peer.Started());
  auto host = Connect(peer, "Username=anna\nPassword=s3cret\nUseSSL=True");
  MakeFolder("unused");
  host->EnsureConnected();
  const auto all = peer.Requests();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(all.isEmpty());
  for (const QJsonObject& r : all)
    EXPECT_TRUE(r["headers"].toObject()["authorization"].toString().startsWith("Basic "))
        << r["method"].toString().toStdString();
}

TEST_F(QuillmereHostTest, WrongPasswordFailsTheHandshake) {
  TQuillmereTestPeer peer({false, "anna", "s3cret"});
  auto host = Connect(peer, "Username=anna\nPassword=wrong");
  // Caught by hand rather than with EXPECT_THROW so that the status can be read: a refused login
  // arrives as a plain 401.
  try {
    host->EnsureConnected();
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.Status(), 401);
  }
}

}  // namespace
