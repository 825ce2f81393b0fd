// The installation notifier against a plain-HTTP peer on 127.0.0.1: the SOAP body line
// by line with CR LF, the escapes, the SOAPAction header, the console switches, and
// the errors of a failing or missing service.
#include "console/ConsoleActions.h"
#include "console/ServerNotify.h"
#include "tests/app/AppTestSupport.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/fixtures/http/PythonPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kNamespace = QStringLiteral("http://notify.test/");

// The peer for one test, answering with the given status.
class TNotifyPeer {
 public:
  explicit TNotifyPeer(int AStatus = 200, const QString& AAnswer = QStringLiteral("soap")) {
    FPort = SFStartPythonPeer(FProcess, {QStringLiteral(SF_HTTP_FIXTURE_DIR "/notify_peer.py"),
                                         QStringLiteral("--record"), FRecord.path(),
                                         QStringLiteral("--status"), QString::number(AStatus),
                                         QStringLiteral("--answer"), AAnswer});
  }
  ~TNotifyPeer() { SFStopPythonPeer(FProcess); }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  bool Started() const { return FPort > 0; }
  QByteArray Recorded(const char* AName) const {
    QFile file(FRecord.path() + QLatin1Char('/') + QLatin1String(AName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QTemporaryDir FRecord;
  TPeerProcess FProcess;
  int FPort = 0;
};

TEST(ServerNotify, BuildsTheBodyLineByLineWithCrLf) {
  const QByteArray body =
      TServerNotify::BuildBody(kNamespace, QStringLiteral("AppWasInstalled"),
                               {{QStringLiteral("computerName"), QStringLiteral("pc-1")},
                                {QStringLiteral("version"), QStringLiteral("3.13.0.840")}});
  EXPECT_EQ(body, QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                             "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                             "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
                             "  <soap:Body>\r\n"
                             "    <AppWasInstalled xmlns=\"http://notify.test/\">\r\n"
                             "      <computerName>pc-1</computerName>\r\n"
                             "      <version>3.13.0.840</version>\r\n"
                             "    </AppWasInstalled>\r\n"
                             "  </soap:Body>\r\n"
                             "</soap:Envelope>\r\n"));
}

TEST(ServerNotify, PostsTheInstallationWithItsSoapAction) {
  TNotifyPeer peer;
  ASSERT_TRUE(peer.Started());
  TServerNotify(peer.Host(), kNamespace).AppInstalled();
  const QByteArray body = peer.Recorded("notify.body");
  const QString name = TServerNotify::GetComputerNameText();
  EXPECT_FALSE(name.contains(QLatin1Char('.')));
  EXPECT_TRUE(body.contains("    <AppWasInstalled xmlns=\"http://notify.test/\">\r\n")) << body.toStdString();
  EXPECT_TRUE(body.contains("      <version>" + TServerNotify::GetVersionText().toUtf8() + "</version>\r\n"));
  EXPECT_TRUE(body.contains("<computerName>")) << body.toStdString();
  const QByteArray headers = peer.Recorded("notify.headers");
  EXPECT_TRUE(headers.contains("SOAPAction: http://notify.test/AppWasInstalled\n")) << headers.toStdString();
  EXPECT_TRUE(headers.contains("Content-Type: text/xml; charset=utf-8\n")) << headers.toStdString();
  EXPECT_TRUE(headers.contains("Content-Length: " + QByteArray::number(body.size()) + "\n"));
}

TEST(ServerNotify, EscapesEveryTextFieldOfACopyReport) {
  TNotifyPeer peer;
  ASSERT_TRUE(peer.Started());
  TServerNotify(peer.Host(), kNamespace)
      .FilesCopied(QStringLiteral("/media/café"), QStringLiteral("/home/u/a_b-c"), QStringLiteral("<menu>&"),
                   QStringLiteral("Wizard"), 3, 5000000000LL, 1, 4096, 0, 0, 12);
  const QByteArray body = peer.Recorded("notify.body");
  for (const char* line :
       {"      <source>/media/caf&#x00E9;</source>\r\n", "      <target>/home/u/a_b-c</target>\r\n",
        "      <menuWasUsed>&#x003C;menu&#x003E;&#x0026;</menuWasUsed>\r\n",
        "      <methodWasUsed>Wizard</methodWasUsed>\r\n",
        "      <succeessByteCount>5000000000</succeessByteCount>\r\n",
        "      <secondsWasTaken>12</secondsWasTaken>\r\n", "    </DataWasCopied>\r\n"})
    EXPECT_TRUE(body.contains(line)) << line << "\n" << body.toStdString();
  EXPECT_TRUE(peer.Recorded("notify.headers").contains("SOAPAction: http://notify.test/DataWasCopied\n"));
}

TEST(ServerNotify, TheConsoleSwitchesNotifyOrReportTheFailure) {
  TSFPrivateUser user;
  TNotifyPeer peer;
  TNotifyPeer failing(500);
  ASSERT_TRUE(peer.Started() && failing.Started());
  qputenv("STEADFILE_NOTIFY_NAMESPACE", kNamespace.toUtf8());
  struct TCase {
    const char* Switch;
    QString Host;
    int Code;
    const char* Output;
  } cases[] = {
      {"ServerNotifyUnInstall", peer.Host(), 0, ""},
      {"servernotifyinstall", peer.Host(), 0, ""},
      {"ServerNotifyInstall", failing.Host(), 1, "HttpStatusError: "},
      {"ServerNotifyInstall", QString(), 1,
       "No web address is set under \"Services/InstallNotify/NotifyHost\""},
      {"ServerNotifyInstall", QStringLiteral("evil.test/x?"), 1, "is not a host name"},
  };
  for (const TCase& c : cases) {
    qputenv("STEADFILE_NOTIFY_HOST", c.Host.toUtf8());
    int code = -1;
    const QString text =
        Captured([&](std::FILE* AOut) { return SFConsoleMain({QLatin1String(c.Switch)}, AOut); }, code);
    EXPECT_EQ(code, c.Code) << c.Switch << ' ' << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.Output))) << text.toStdString();
  }
  EXPECT_TRUE(peer.Recorded("notify.body").contains("<AppWasInstalled "));
  qunsetenv("STEADFILE_NOTIFY_HOST");
  qunsetenv("STEADFILE_NOTIFY_NAMESPACE");
}

// A peer that answers one byte now and then, or far more than a notice needs, must not
// hold an installer step: the request ends at the sum of the two time-outs, and a large
// answer fails with a clear error instead of filling memory.
TEST(ServerNotify, ADrippingOrOversizedAnswerEndsTheRequestWithAnError) {
  TNotifyPeer drip(200, QStringLiteral("drip"));
  TNotifyPeer big(200, QStringLiteral("big"));
  ASSERT_TRUE(drip.Started() && big.Started());

  TServerNotify dripping(drip.Host(), kNamespace);
  dripping.SetTimeout(1);
  QElapsedTimer timer;
  timer.start();
  EXPECT_THROW(dripping.AppInstalled(), EHttpError);
  EXPECT_LT(timer.elapsed(), 15000) << "the peer drips for minutes";

  try {
    TServerNotify(big.Host(), kNamespace).AppInstalled();
    ADD_FAILURE() << "an 8 MiB answer was taken";
  } catch (const EHttpBodyTooLarge& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("larger than"))) << e.Message().toStdString();
  }
}

TEST(ServerNotify, ReadsItsServiceFromTheUsersSettingsUnlessTheEnvironmentSaysOtherwise) {
  TSFPrivateUser user;
  TNotifyPeer peer;
  TNotifyPeer other;
  ASSERT_TRUE(peer.Started() && other.Started());
  qunsetenv("STEADFILE_NOTIFY_HOST");
  qunsetenv("STEADFILE_NOTIFY_NAMESPACE");
  const QString ini = user.Path("config") + QStringLiteral("/Orvane/Steadfile/Steadfile.ini");
  QDir().mkpath(QFileInfo(ini).path());
  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Services/InstallNotify]\nNotifyHost=" + peer.Host().toUtf8() +
             "\nNotifyNamespace=http://ini.test/\n");
  file.close();
  int code = -1;
  QString text = Captured(
      [&](std::FILE* AOut) { return SFConsoleMain({QStringLiteral("ServerNotifyInstall")}, AOut); }, code);
  EXPECT_EQ(code, 0) << text.toStdString();
  EXPECT_TRUE(peer.Recorded("notify.headers").contains("SOAPAction: http://ini.test/AppWasInstalled\n"));
  // The environment takes the setting's place.
  qputenv("STEADFILE_NOTIFY_HOST", other.Host().toUtf8());
  text = Captured(
      [&](std::FILE* AOut) { return SFConsoleMain({QStringLiteral("ServerNotifyUnInstall")}, AOut); }, code);
  EXPECT_EQ(code, 0) << text.toStdString();
  EXPECT_TRUE(other.Recorded("notify.headers").contains("SOAPAction: http://ini.test/AppWasUninstalled\n"));
  qunsetenv("STEADFILE_NOTIFY_HOST");
}

}  // namespace
