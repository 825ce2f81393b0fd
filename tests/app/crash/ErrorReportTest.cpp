// The error report: its XML, its values, the masking of secrets, its delivery to a real
// HTTPS peer, the dialog's parts, and the note a fatal signal leaves.
#include "app/crash/CrashNote.h"
#include "app/crash/ErrorReport.h"
#include "app/crash/ProgramErrorFM.h"
#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/Trace.h"
#include "remotefs/http/HttpClient.h"
#include "tests/fixtures/http/HttpTestPeer.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ErrorReport, EmptyPartsStillHaveTheirElementsInOrder) {
  TSFErrorReportData data;
  data.ErrorInfo = QStringLiteral("Error: x");
  data.Remarks = QStringLiteral("a\r\n<&");
  int steps = 0;
  const QByteArray xml = SFBuildErrorReport(data, [&] { ++steps; });
  EXPECT_EQ(xml, QByteArray("<ErrorData><ComputerInfo></ComputerInfo><Email></Email><ErrorInfo>Error: x</ErrorInfo>"
                            "<Remarks>a&#x000D;&#x000A;&#x003C;&#x0026;</Remarks><ScreenShots></ScreenShots>"
                            "<TraceInfo></TraceInfo><Username></Username></ErrorData>"));
  EXPECT_EQ(steps, 5);
}

TEST(ErrorReport, TwoScreenShotsAreNumberedFromZeroWithTheirBytesInHex) {
  TSFErrorReportData data;
  data.ScreenShots.push_back({QByteArray("BM\x01", 3), 1024, 768});
  data.ScreenShots.push_back({QByteArray("BM"), 800, 600});
  int steps = 0;
  const QByteArray xml = SFBuildErrorReport(data, [&] { ++steps; });
  EXPECT_TRUE(xml.contains("<ScreenShots><ScreenShot><Data>424D01</Data><Height>768</Height><Id>0</Id>"
                           "<Width>1024</Width></ScreenShot><ScreenShot><Data>424D</Data><Height>600</Height>"
                           "<Id>1</Id><Width>800</Width></ScreenShot></ScreenShots>"));
  EXPECT_EQ(steps, 7);
}

TEST(ErrorReport, EveryTextGivesAValidAsciiDocument) {
  // Characters outside the BMP, a lone surrogate (an undecodable byte of a file name),
  // and control characters would otherwise make the whole report unreadable.
  struct Case {
    QString text;
    QString parsed;
  } cases[] = {
      {QStringLiteral("plain text, ok."), QStringLiteral("plain text, ok.")},
      {QString::fromUtf16(u"\U0001F600 x"), QString::fromUtf16(u"\U0001F600 x")},
      {QString(QChar(0xDCFF)) + QStringLiteral("name"), QString(QChar(0xFFFD)) + QStringLiteral("name")},
      {QStringLiteral("bell\x07" "end\x1B"), QStringLiteral("bell") + QChar(0xFFFD) + QStringLiteral("end") + QChar(0xFFFD)},
      {QStringLiteral("tab\tline\r\n"), QStringLiteral("tab\tline\r\n")},
      {QString(QChar(0xFFFE)), QString(QChar(0xFFFD))},
  };
  for (const Case& c : cases) {
    TSFErrorReportData data;
    data.Remarks = c.text;
    const QByteArray xml = SFBuildErrorReport(data);
    for (char ch : xml) ASSERT_TRUE(static_cast<unsigned char>(ch) < 0x80 && ch >= 0x20) << xml.constData();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.constData(), size_t(xml.size()))) << xml.constData();
    EXPECT_EQ(QString::fromUtf8(doc.child("ErrorData").child("Remarks").text().get()), c.parsed) << xml.constData();
  }
  EXPECT_EQ(SFEncodeReportText(QString::fromUtf16(u"\U0001F600")), QStringLiteral("&#x1F600;"));
}

TEST(ErrorReport, SecretsInTheEnvironmentAreMasked) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"HOME=/home/ann", "HOME=/home/ann"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=*******"},
      {"GITHUB_TOKEN=abc", "GITHUB_TOKEN=*******"},
      {"client_secret=abc", "client_secret=*******"},
      {"SSH_KEY_PATH=/k", "SSH_KEY_PATH=*******"},
      {"https_proxy=http://ann:pw@proxy:3128/", "https_proxy=http://*******@proxy:3128/"},
      {"MIRROR=ftp://host/pub user@example", "MIRROR=ftp://host/pub user@example"},
      {"GITHUB_PAT=ghp_1", "GITHUB_PAT=*******"},
      {"AUTH_BEARER=b", "AUTH_BEARER=*******"},
      {"CREDENTIALS=c", "CREDENTIALS=*******"},
      {"SESSION_COOKIE=s", "SESSION_COOKIE=*******"},
      {"MYSQL_PWD=p", "MYSQL_PWD=*******"},
      // PAT counts only as a word of its own.
      {"PATH=/usr/bin", "PATH=/usr/bin"},
      {"PATCH_LEVEL=3", "PATCH_LEVEL=3"},
      // Tokens and webhooks, by their name or by their form.
      {"CI_JOB_JWT=eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln", "CI_JOB_JWT=*******"},
      {"SLACK_WEBHOOK_URL=https://hooks.slack.com/services/T0/B0/XyZ", "SLACK_WEBHOOK_URL=*******"},
      {"CI_ID=eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln", "CI_ID=*******"},
      {"NOTIFY=https://hooks.slack.com/services/T0/B0/XyZ", "NOTIFY=https://hooks.slack.com/services/*******"},
      {"CHAT=https://discord.com/api/webhooks/123/tok", "CHAT=https://discord.com/api/webhooks/*******"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SFMaskEnvironmentLine(QString::fromLatin1(c.line)), QString::fromLatin1(c.shown)) << c.line;
}

TEST(ErrorReport, ComputerInformationLines) {
  EXPECT_EQ(SFVersionLine((6 << 16) + 1), QStringLiteral("System version: 0.6.0.1"));
  qputenv("SF_TEST_API_KEY", "very-secret");
  const QStringList lines = SFComputerInfoLines();
  qunsetenv("SF_TEST_API_KEY");
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], QStringLiteral("Program version: ") + QCoreApplication::applicationVersion());
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("System version: 0.")));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Computer drives: ")));
  EXPECT_EQ(lines[3], QStringLiteral("Environment strings:"));
  EXPECT_TRUE(lines.contains(QStringLiteral("SF_TEST_API_KEY=*******")));
  EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("very-secret")));
}

TEST(ErrorReport, ErrorTextNamesMessageClassVersionAndNestedDetails) {
  std::exception_ptr error;
  try {
    try {
      throw ECheckError(QStringLiteral("inner"));
    } catch (...) {
      std::throw_with_nested(ECheckError(QStringLiteral("outer")));
    }
  } catch (...) {
    error = std::current_exception();
  }
  const QString text = SFErrorTextOf(error, QStringLiteral("Steadfile"), QStringLiteral("1.2.3"));
  EXPECT_TRUE(text.startsWith(QStringLiteral("Error: outer\r\nclass ECheckError at address: ")));
  EXPECT_TRUE(text.contains(QStringLiteral("\r\nSteadfile version: 1.2.3\r\nDetails: outer\r\ninner")));
}

class ErrorReportPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("no_proxy", "127.0.0.1");
    qputenv("STEADFILE_HTTP_CA_FILE", THttpTestPeer::CaFile().toLocal8Bit());
    ASSERT_TRUE(FPeer.Started());
  }
  void TearDown() override { qunsetenv("STEADFILE_HTTP_CA_FILE"); }
  THttpTestPeer FPeer;
};

TEST_F(ErrorReportPeerTest, TheReportArrivesAsXmlAtTheServicePath) {
  TSFErrorReportData data;
  data.Username = QStringLiteral("Ann");
  const QByteArray report = SFBuildErrorReport(data);
  SFSendErrorReport(FPeer.Url(QStringLiteral("/record/")), report);
  EXPECT_EQ(FPeer.Recorded(QStringLiteral("SendErrorReport.body")), report);
  EXPECT_TRUE(FPeer.Recorded(QStringLiteral("requests.log"))
                  .contains("POST /record/ApplicationErrorReportingService.svc/SendErrorReport"));
  EXPECT_TRUE(FPeer.Recorded(QStringLiteral("SendErrorReport.headers")).contains("Content-Type: text/xml; charset=utf-8"));
}


// What a report sent from the dialog with every part checked holds: the trace lines
// written before the fault (the log runs from the start), and no secret of the environment.
TEST_F(ErrorReportPeerTest, ASentReportCarriesTheTraceAndMasksSecrets) {
  InitializeInMemoryLog();
  TraceLine(QStringLiteral("TSFCopyController.Execute before the fault"));
  // A command line with a password in its source URL, traced as the program does.
  TraceLine(QStringLiteral("Cmd=DoCopy,Source=ftp://alice:hunter2@127.0.0.1:20150/x,Target=/t"));
  const char* secrets[] = {"GITHUB_PAT", "AUTH_BEARER", "CREDENTIALS", "SESSION_COOKIE", "MYSQL_PWD", "API_TOKEN"};
  for (const char* name : secrets) qputenv(name, "sf-secret-value");
  TfmProgramError dialog;
  dialog.FillComputerInfo();
  for (const char* name : secrets) qunsetenv(name);
  ASSERT_TRUE(dialog.cbComputerInformation->isChecked());
  ASSERT_TRUE(dialog.cbTraceLog->isChecked());
  dialog.cbScreenshot->setChecked(false);
  dialog.SetServiceAddress(FPeer.Url(QStringLiteral("/record")));
  dialog.bbSendClick();
  EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
  const QByteArray body = FPeer.Recorded(QStringLiteral("SendErrorReport.body"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(body.constData(), size_t(body.size())));
  const QString trace = QString::fromUtf8(doc.child("ErrorData").child("TraceInfo").text().get());
  EXPECT_TRUE(trace.contains(QLatin1String("TSFCopyController.Execute before the fault"))) << trace.toStdString();
  EXPECT_TRUE(trace.contains(QLatin1String("Source=ftp://*******@127.0.0.1:20150/x"))) << trace.toStdString();
  EXPECT_FALSE(body.contains("hunter2"));
  const QString info = QString::fromUtf8(doc.child("ErrorData").child("ComputerInfo").text().get());
  EXPECT_FALSE(info.contains(QLatin1String("sf-secret-value")));
  for (const char* name : secrets)
    EXPECT_TRUE(info.contains(QLatin1String(name) + QStringLiteral("=*******"))) << name;
}

TEST_F(ErrorReportPeerTest, AnErrorStatusIsAFailure) {
  EXPECT_THROW(SFSendErrorReport(FPeer.Url(QStringLiteral("/status/500")), "<ErrorData/>"), HttpStatusError);
}

TEST_F(ErrorReportPeerTest, TheDialogSendsTheCheckedPartsOnlyAndClosesWithOk) {
  TfmProgramError dialog;
  dialog.FillComputerInfo();
  dialog.FillUserInfo(QString(), QStringLiteral("ann@example.org"));
  EXPECT_FALSE(dialog.leContactName->text().isEmpty());  // the login name stands in
  dialog.SetErrorText(QStringLiteral("Error: boom"));
  dialog.cbScreenshot->setChecked(false);
  dialog.cbComputerInformation->setChecked(false);
  dialog.cbTraceLog->setChecked(false);
  dialog.MemoRemarks->setPlainText(QStringLiteral("it broke"));
  dialog.SetServiceAddress(FPeer.Url(QStringLiteral("/record")));
  dialog.bbSendClick();
  EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
  const QByteArray body = FPeer.Recorded(QStringLiteral("SendErrorReport.body"));
  EXPECT_TRUE(body.contains("<ComputerInfo></ComputerInfo><Email>ann&#x0040;example.org</Email><ErrorInfo>Error: boom"))
      << body.constData();
  EXPECT_TRUE(body.contains("<ScreenShots></ScreenShots><TraceInfo></TraceInfo>"));
  EXPECT_TRUE(body.contains("<Remarks>it broke</Remarks>"));
}

TEST_F(ErrorReportPeerTest, AFailedSendClosesTheDialogWithAbort) {
  TfmProgramError dialog;
  dialog.SetServiceAddress(FPeer.Url(QStringLiteral("/status/503")));
  // The failure is shown in a message box; close it as soon as it is up.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != &dialog && w->inherits("QMessageBox")) w->close();
  });
  closer.start(20);
  dialog.bbSendClick();
  EXPECT_EQ(dialog.result(), TfmProgramError::mrAbort);
  EXPECT_TRUE(dialog.bbSend->isEnabled());
}

// The report holds the environment, screenshots and names: a plain http address is
// refused before anything is sent.
TEST(ErrorReport, OnlyHttpsCarriesAReport) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QString plain = QStringLiteral("http://127.0.0.1:%1/record").arg(ntohs(address.sin_port));
  EXPECT_THROW(SFSendErrorReport(plain, "<ErrorData/>"), Exception);
  const int connection = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(connection, 0) << "nothing reached the plain address";
  if (connection >= 0) ::close(connection);
  ::close(listener);
}

TEST(ProgramErrorDialog, WhatIsInsideShowsThePartAndOnlyNoLeavesItOut) {
  TfmProgramError dialog;
  dialog.FillComputerInfo();
  auto* link = dialog.findChild<QLabel*>(QStringLiteral("LabelCheckComputerInformation"));
  ASSERT_NE(link, nullptr);
  for (const auto& [answer, checked] : {std::pair{QDialogButtonBox::No, false}, std::pair{QDialogButtonBox::Yes, true}}) {
    dialog.cbComputerInformation->setChecked(true);  // as the dialog starts
    QString shown;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&, answer = answer] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box || box == &dialog) return;
      if (auto* memo = box->findChild<QPlainTextEdit*>()) shown = memo->toPlainText();
      box->findChild<QDialogButtonBox*>()->button(answer)->click();
    });
    answerer.start(10);
    emit link->linkActivated(QStringLiteral("#"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Environment strings:")));
    EXPECT_EQ(dialog.cbComputerInformation->isChecked(), checked);
  }
}

// The offer of a crash note ends only when the report is sent or the user closes it: a
// program that ends under the dialog (the idle auto-exit, a start that hands its command
// over) and a send that fails keep the note for the next start.
TEST_F(ErrorReportPeerTest, TheCrashNoteStaysUntilSentOrClosed) {
  QTemporaryDir dir;
  const QString note = dir.filePath(QStringLiteral("crash-note"));
  enum TAnswer { kEndsUnderIt, kSendFails, kSent, kClosed };
  const struct {
    const char* Name;
    TAnswer Answer;
    bool Kept;
  } cases[] = {{"ended under the dialog", kEndsUnderIt, true},
               {"the send failed", kSendFails, true},
               {"sent", kSent, false},
               {"closed", kClosed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      QFile file(note);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("signal 11 1797283335\n");
    }
    qputenv("STEADFILE_ERROR_REPORTING_URL",
            FPeer.Url(QLatin1String(c.Answer == kSendFails ? "/status/503" : "/record")).toUtf8());
    bool offered = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      // The failure of a send is shown in a box of its own.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMessageBox")) w->close();
      auto* form = qobject_cast<TfmProgramError*>(QApplication::activeModalWidget());
      if (!form || offered) return;
      offered = true;
      switch (c.Answer) {
        case kEndsUnderIt:
          form->hide();  // its loop ends without an answer, as when the program quits
          break;
        case kSendFails:
        case kSent:
          form->cbScreenshot->setChecked(false);
          // Later, not inside this timer: a failed send opens a box this timer must close.
          QMetaObject::invokeMethod(form->bbSend, &QPushButton::click, Qt::QueuedConnection);
          break;
        case kClosed:
          form->bbClose->click();
          break;
      }
    });
    answerer.start(20);
    SFOfferPendingCrashReport(note);
    qunsetenv("STEADFILE_ERROR_REPORTING_URL");
    EXPECT_TRUE(offered);
    EXPECT_EQ(QFile::exists(note), c.Kept);
  }
  EXPECT_FALSE(FPeer.Recorded(QStringLiteral("SendErrorReport.body")).isEmpty()) << "the report was sent once";
}

TEST(CrashNote, AFatalSignalLeavesANoteTheNextStartTakesOnce) {
  QTemporaryDir dir;
  const QString note = dir.filePath(QStringLiteral("sub/crash-note"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SFInstallCrashNoteHandlers(note);
    raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::optional<QString> text = SFTakeCrashNote(note);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->startsWith(QStringLiteral("The program ended on signal 11 (")));
  EXPECT_FALSE(SFTakeCrashNote(note).has_value());
}

}  // namespace
