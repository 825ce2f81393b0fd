// The online-services client: the security header, the request, faults, and a real call
// to an HTTPS peer on 127.0.0.1.
#include "app/soap/QuillmereServiceTools.h"
#include "remotefs/http/HttpClient.h"
#include "tests/fixtures/http/HttpTestPeer.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

class TCapturingLog : public IWriteLog {
 public:
  void Write(const QString& AMessage) override { Lines << AMessage; }
  // Keeps the format string unexpanded and drops the arguments, so a test can look only for text
  // in the format itself.
  void Write(const QString& AFormat, std::span<const TVarRec>) override { Lines << AFormat; }
  void Write(const std::exception& e) override { Lines << QString::fromUtf8(e.what()); }
  void Write(TLogStdMessageType) override {}
  QStringList Lines;
};

// Only the opening tag; each test adds the content and the closing tag. pugixml does not resolve
// namespaces, so the tests look elements up by their literal prefixed names.
const char kEnvelope[] = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";

// A parse error is recorded but does not stop the test, which goes on with what was parsed. Nodes
// are only handles into the document, so callers that keep a node must keep the returned document
// in a variable.
pugi::xml_document Parse(const QByteArray& AText) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(AText.constData(), size_t(AText.size()))) << AText.constData();
  return doc;
}

TEST(SoapSecurityHeader, AMissingHeaderBecomesTheFirstChildWithTheToken) {
  TBeforeSoapSendHandler handler;
  handler.Username = QStringLiteral("ann");
  // The "<" would break the XML if it were inserted raw; reading back the same text after parsing
  // shows that it was escaped.
  handler.Password = QStringLiteral("p<w");
  QByteArray request = QByteArray(kEnvelope) + "<SOAP-ENV:Body><x/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The request is changed in place: the handler takes the buffer and inserts the header into it.
  handler.OnBeforeSOAPSendHandler(QStringLiteral("x"), request);
  pugi::xml_document doc = Parse(request);
  pugi::xml_node envelope = doc.child("SOAP-ENV:Envelope");
  // SOAP 1.1 requires the header, when present, to come before the body, so being present
  // somewhere is not enough.
  EXPECT_STREQ(envelope.first_child().name(), "SOAP-ENV:Header");
  pugi::xml_node security = envelope.child("SOAP-ENV:Header").child("wsse:Security");
  EXPECT_STREQ(security.attribute("xmlns:wsse").value(), kWsseNamespace);
  pugi::xml_node token = security.child("wsse:UsernameToken");
  EXPECT_STREQ(token.child("wsse:Username").text().get(), "ann");
  EXPECT_STREQ(token.child("wsse:Password").text().get(), "p<w");
  EXPECT_STREQ(token.child("wsse:Password").attribute("Type").value(), kPasswordTextType);
}

// Covers three starting points: a header without security, a header that already has it, and an
// envelope with no children at all.
TEST(SoapSecurityHeader, AnExistingHeaderGetsTheSecurityAppendedAndAnExistingSecurityStays) {
  TBeforeSoapSendHandler handler;
  handler.Username = QStringLiteral("ann");
  handler.Password = QStringLiteral("pw");
  QByteArray request = QByteArray(kEnvelope) +
                       "<SOAP-ENV:Header><Other/></SOAP-ENV:Header><SOAP-ENV:Body/></SOAP-ENV:Envelope>";
  handler.OnBeforeSOAPSendHandler(QString(), request);
  const pugi::xml_document requestDoc = Parse(request);
  pugi::xml_node header = requestDoc.child("SOAP-ENV:Envelope").child("SOAP-ENV:Header");
  EXPECT_STREQ(header.first_child().name(), "Other");
  EXPECT_STREQ(header.last_child().name(), "wsse:Security");

  // The element here is bound to another namespace, urn:x, and is still taken as the security
  // header: its content stays and no token is added.
  QByteArray secured = QByteArray(kEnvelope) +
                       "<SOAP-ENV:Header><wsse:Security xmlns:wsse=\"urn:x\"><mine/></wsse:Security></SOAP-ENV:Header>"
                       "</SOAP-ENV:Envelope>";
  handler.OnBeforeSOAPSendHandler(QString(), secured);
  const pugi::xml_document securedDoc = Parse(secured);
  pugi::xml_node security = securedDoc.child("SOAP-ENV:Envelope").child("SOAP-ENV:Header").child("wsse:Security");
  EXPECT_TRUE(security.child("mine"));
  EXPECT_FALSE(security.child("wsse:UsernameToken"));

  // Without even a body, the handler still has to create both the header and the security element.
  QByteArray empty = QByteArray(kEnvelope) + "</SOAP-ENV:Envelope>";
  handler.OnBeforeSOAPSendHandler(QString(), empty);
  EXPECT_TRUE(Parse(empty).child("SOAP-ENV:Envelope").child("SOAP-ENV:Header").child("wsse:Security"));
}

TEST(SoapSecurityHeader, ARequestWithoutEnvelopeIsRefused) {
  TBeforeSoapSendHandler handler;
  // Well-formed, but the name lacks the SOAP-ENV prefix, so it does not count as an envelope. The
  // text below is not XML at all, and both end in the same exception.
  QByteArray request = "<Envelope/>";
  EXPECT_THROW(handler.OnBeforeSOAPSendHandler(QString(), request), EAssertionFailed);
  QByteArray notXml = "<a";
  EXPECT_THROW(handler.OnBeforeSOAPSendHandler(QString(), notXml), EAssertionFailed);
}

TEST(SoapSecurityHeader, TheDebugLogSeesTheRequestWithThePasswordMasked) {
  auto log = std::make_shared<TCapturingLog>();
  TBeforeSoapSendHandler handler;
  handler.Username = QStringLiteral("ann");
  handler.Password = QStringLiteral("secret-pw");
  handler.DebugLog = log;
  QByteArray request = QByteArray(kEnvelope) + "<SOAP-ENV:Body/></SOAP-ENV:Envelope>";
  handler.OnBeforeSOAPSendHandler(QString(), request);
  // Masking must apply to the logged copy only; the request that will be sent keeps the real
  // password.
  EXPECT_TRUE(request.contains("secret-pw"));
  // A fatal check, because the lines below index the first entry.
  ASSERT_EQ(log->Lines.size(), 1);
  EXPECT_FALSE(log->Lines[0].contains(QStringLiteral("secret-pw")));
  // The mask has seven asterisks while the password has nine characters, so the log does not show
  // its length. The Type attribute is kept as it was.
  EXPECT_TRUE(log->Lines[0].contains(QStringLiteral("<wsse:Password Type=\"%1\">*******</wsse:Password>")
                                         .arg(QLatin1String(kPasswordTextType))));
}

// Checks both directions without a network: the built request is parsed again, and canned replies
// are fed to the result reader.
TEST(SoapMessages, RequestAndResult) {
  const QByteArray request =
      SFSoapRequest(QStringLiteral("http://ns/"), QStringLiteral("GetPortalPassword"), {{QStringLiteral("username"), QStringLiteral("a&b")}});
  const pugi::xml_document requestDoc = Parse(request);
  pugi::xml_node op = requestDoc.child("SOAP-ENV:Envelope").child("SOAP-ENV:Body").child("GetPortalPassword");
  EXPECT_STREQ(op.attribute("xmlns").value(), "http://ns/");
  // The "&" in the value must be escaped in the request for this to read back unchanged.
  EXPECT_STREQ(op.child("username").text().get(), "a&b");

  // The value is found under the method name plus "Result"; the element around it is called R
  // here, so its name does not matter.
  EXPECT_EQ(SFSoapResult("<s:Envelope xmlns:s=\"e\"><s:Body><R xmlns=\"n\"><GetPortalPasswordResult>x</GetPortalPasswordResult>"
                         "</R></s:Body></s:Envelope>",
                         QStringLiteral("GetPortalPassword")),
            QStringLiteral("x"));
  // Caught by hand instead of with EXPECT_THROW, because the fault's code and text are checked
  // too. The code keeps its prefix, "s:Server".
  try {
    SFSoapResult("<s:Envelope xmlns:s=\"e\"><s:Body><s:Fault><faultcode>s:Server</faultcode><faultstring>down</faultstring>"
                 "</s:Fault></s:Body></s:Envelope>",
                 QStringLiteral("GetPortalPassword"));
    // Reached only if no exception was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const ESOAPFault& e) {
    EXPECT_EQ(e.FaultCode(), QStringLiteral("s:Server"));
    EXPECT_EQ(e.Message(), QStringLiteral("down"));
  }
  // A well-formed reply with neither result nor fault is an error, just like text that is not XML;
  // neither may come back as an empty string.
  EXPECT_THROW(SFSoapResult("<a/>", QStringLiteral("GetPortalPassword")), Exception);
  EXPECT_THROW(SFSoapResult("not xml", QStringLiteral("GetPortalPassword")), Exception);
}

// Starts a peer for each test and points the client at it through environment variables, so these
// must be set before a test asks for a service.
class SoapPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a proxy configured on the machine from taking the calls to the loopback address.
    qputenv("no_proxy", "127.0.0.1");
    // Gives the client the peer's own certificate authority, without which verification of the
    // HTTPS connection would have nothing to rely on.
    qputenv("STEADFILE_HTTP_CA_FILE", THttpTestPeer::CaFile().toLocal8Bit());
    qputenv("STEADFILE_QUILLMERE_SERVICE_NAMESPACE", "http://services.test/");
    // The address below is asked of a running peer. If this fails, GoogleTest skips the test body
    // but still calls TearDown.
    ASSERT_TRUE(FPeer.Started());
    qputenv("STEADFILE_QUILLMERE_SERVICE_URL", FPeer.Url(QStringLiteral("/soap")).toUtf8());
  }
  void TearDown() override {
    for (const char* name : {"STEADFILE_HTTP_CA_FILE", "STEADFILE_QUILLMERE_SERVICE_NAMESPACE", "STEADFILE_QUILLMERE_SERVICE_URL"})
      qunsetenv(name);
  }
  THttpTestPeer FPeer;
};

TEST_F(SoapPeerTest, GetPortalPasswordWithTheRightCredentials) {
  TQuillmereOnlineServicesConnect connect;
  auto service = connect.ConnectToProfileService(QStringLiteral("ann"), QStringLiteral("right-password"));
  EXPECT_EQ(service->GetPortalPassword(QStringLiteral("ann")), QStringLiteral("portal-of-ann"));
  // Taken from what the peer received, so this checks the headers as sent and not as the client
  // meant them.
  const QByteArray headers = FPeer.Recorded(QStringLiteral("soap.headers"));
  // The action joins the namespace from SetUp, the interface name and the method; the slash after
  // the host is the namespace's own.
  EXPECT_TRUE(headers.contains("SOAPAction: \"http://services.test/ITarnwellSocialFrontService/GetPortalPassword\""));
  EXPECT_TRUE(headers.contains("Content-Type: text/xml; charset=utf-8"));
}

// SOAP 1.1 sends faults over HTTP with status 500, so the client has to look for a fault in the
// body before it treats the status as the error.
TEST_F(SoapPeerTest, AFaultWithStatus500RaisesItsText) {
  TQuillmereOnlineServicesConnect connect;
  auto service = connect.ConnectToProfileService(QStringLiteral("ann"), QStringLiteral("wrong"));
  try {
    service->GetPortalPassword(QStringLiteral("ann"));
    ADD_FAILURE();
  } catch (const ESOAPFault& e) {
    // The angle brackets must arrive as plain characters, not as markup or entities.
    EXPECT_EQ(e.Message(), QStringLiteral("Access denied for <user>"));
  }
}

TEST_F(SoapPeerTest, AnErrorStatusWithoutAFaultStaysAnHttpError) {
  // The counterpart of the fault test: 500 appears here too, but with no fault to report the HTTP
  // error has to come through.
  for (const char* path : {"/status/503", "/status/500"}) {
    qputenv("STEADFILE_QUILLMERE_SERVICE_URL", FPeer.Url(QString::fromLatin1(path)).toUtf8());
    // The connect object is a temporary that is gone after this statement, so the service must
    // work without it.
    auto service = TQuillmereOnlineServicesConnect().ConnectToProfileService(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_THROW(service->GetPortalPassword(QStringLiteral("a")), HttpStatusError) << path;
  }
}

TEST_F(SoapPeerTest, OnlyAConfiguredHttpsAddressIsUsed) {
  // An address with only a host gets the standard service path appended, while one that names a
  // path is used as it stands. Plain http is refused even for the loopback address.
  struct Case {
    const char* address;
    const char* url;  // null: refused
  } cases[] = {
      {"", nullptr},
      {"http://127.0.0.1/soap", nullptr},
      {"https://services.example", "https://services.example/Quillmere/CorvelleBusinessFrontService/TarnwellSocialFrontService.svc"},
      {"https://services.example/custom.svc", "https://services.example/custom.svc"},
  };
  for (const Case& c : cases) {
    // The empty address stands for a variable that is not set, so it is removed and not set to an
    // empty value.
    if (*c.address)
      qputenv("STEADFILE_QUILLMERE_SERVICE_URL", c.address);
    else
      qunsetenv("STEADFILE_QUILLMERE_SERVICE_URL");
    // Created inside the loop, after the variable has changed, so no case depends on what an
    // earlier object read.
    TQuillmereOnlineServicesConnect connect;
    if (c.url)
      EXPECT_EQ(connect.GetQuillmereServiceURL(), QString::fromLatin1(c.url)) << c.address;
    else
      EXPECT_THROW(connect.GetQuillmereServiceURL(), Exception) << c.address;
  }
}

}  // namespace
