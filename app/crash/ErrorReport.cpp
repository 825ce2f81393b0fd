/*
 * Turns an error into report text, gathers facts about the computer, packs everything into one XML
 * string and posts it. The dialog's data passes through SFBuildErrorReport, which runs each text
 * value through SFEncodeReportText, and the finished bytes go to SFSendErrorReport. Masking
 * happens while the computer lines are gathered, not while the XML is built.
 */
#include "app/crash/ErrorReport.h"

#include "foundation/system/WinTools.h"
#include "foundation/text/LiteTools.h"
#include "remotefs/http/HttpClient.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

QString SFEncodeReportText(const QString& AText) {
  static const QChar kReplacement(0xFFFD);
  QString clean;
  clean.reserve(AText.size());
  const qsizetype n = AText.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = AText[i];
    // A proper pair is copied whole, so a surrogate that gets past this test stands alone: D83D
    // followed by DE00 is kept, D83D followed by a letter becomes U+FFFD.
    if (c.isHighSurrogate() && i + 1 < n && AText[i + 1].isLowSurrogate()) {
      clean += c;
      clean += AText[++i];
      continue;
    }
    const char16_t u = c.unicode();
    const bool forbidden = (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || c.isSurrogate() || u == 0xFFFE ||
                           u == 0xFFFF;
    clean += forbidden ? kReplacement : c;
  }
  return EncodeCharReferences(clean);
}

QByteArray SFBuildErrorReport(const TSFErrorReportData& AData, const std::function<void()>& AStep) {
  auto step = [&] {
    if (AStep) AStep();
  };
  auto element = [](const char* AName, const QString& AValue) {
    // Both values go in with one arg call, so a "%1" inside the user's text is not taken for a
    // placeholder.
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(AName), SFEncodeReportText(AValue));
  };
  static const QString kCrLf = QStringLiteral("\r\n");
  // Elements are written even when their part is empty, so a report without screenshots still
  // holds an empty ScreenShots. Two screenshots make seven steps: three before them, one each and
  // two after.
  QString xml = QStringLiteral("<ErrorData>");
  xml += element("ComputerInfo", AData.ComputerInfo.join(kCrLf));
  step();
  xml += element("Email", AData.Email);
  xml += element("ErrorInfo", AData.ErrorInfo);
  step();
  xml += element("Remarks", AData.Remarks);
  step();
  xml += QStringLiteral("<ScreenShots>");
  for (size_t i = 0; i < AData.ScreenShots.size(); ++i) {
    const TSFScreenShot& shot = AData.ScreenShots[i];
    xml += QStringLiteral("<ScreenShot><Data>%1</Data><Height>%2</Height><Id>%3</Id><Width>%4</Width></ScreenShot>")
               .arg(QString::fromLatin1(EncodeMemToStr(shot.Bmp.constData(), shot.Bmp.size())))
               .arg(shot.Height)
               .arg(qulonglong(i))
               .arg(shot.Width);
    step();
  }
  xml += QStringLiteral("</ScreenShots>");
  xml += element("TraceInfo", AData.TraceInfo.join(kCrLf));
  step();
  xml += element("Username", AData.Username);
  xml += QStringLiteral("</ErrorData>");
  step();
  // Every value is escaped, so the text is ASCII and holds no line break of its own.
  return xml.toLatin1();
}

QString SFVersionLine(int AVersionNumber) {
  // Unsigned, so the shift brings no sign bits into the top byte. Version 6.5 arrives as 6 * 65536
  // + 5 = 393221 and is shown as 0.6.0.5.
  const quint32 v = quint32(AVersionNumber);
  return QStringLiteral("System version: %1.%2.%3.%4")
      .arg(v >> 24)
      .arg((v >> 16) & 0xFF)
      .arg((v >> 8) & 0xFF)
      .arg(v & 0xFF);
}

QString SFMaskEnvironmentLine(const QString& ALine) {
  const qsizetype eq = ALine.indexOf(QLatin1Char('='));
  if (eq < 0) return SFMaskSecrets(ALine);
  const QString name = ALine.left(eq).toUpper();
  static const char* const kSecretParts[] = {"PASS",   "PWD",    "TOKEN",      "SECRET",  "KEY", "AUTH",
                                             "BEARER", "COOKIE", "CREDENTIAL", "SESSION", "JWT", "WEBHOOK"};
  // Short words that are part of harmless names too (PATH) count only standing alone.
  static const char* const kSecretWords[] = {"PAT"};
  bool secret = false;
  // These parts match anywhere in the name, so KEYBOARD is masked as well as API_KEY.
  for (const char* part : kSecretParts) secret = secret || name.contains(QLatin1String(part));
  static const QRegularExpression kWordSplit(QStringLiteral("[^A-Z0-9]+"));
  // MY_PAT splits into MY and PAT and is masked; PATH stays one word, so its value only goes
  // through SFMaskSecrets.
  const QStringList words = name.split(kWordSplit, Qt::SkipEmptyParts);
  for (const char* word : kSecretWords) secret = secret || words.contains(QLatin1String(word));
  // A fixed run of stars, so the length of the value does not show.
  if (secret) return ALine.left(eq + 1) + QStringLiteral("*******");
  return ALine.left(eq + 1) + SFMaskSecrets(ALine.mid(eq + 1));
}

QStringList SFComputerInfoLines() {
  QStringList lines;
  lines << QStringLiteral("Program version: ") + QCoreApplication::applicationVersion();
  lines << SFVersionLine(GetWindowsVersionNumber());
  lines << QStringLiteral("Computer drives: ") + GetAnsiDriveList().join(QLatin1Char(','));
  lines << QStringLiteral("Environment strings:");
  for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
    lines << SFMaskEnvironmentLine(entry);
  return lines;
}

QString SFErrorText(const QString& AMessage, const QString& AClassName, const QString& ATitle,
                    const QString& AVersion, const QString& ADetails) {
  // There is no code address to show for a C++ exception.
  return QStringLiteral("Error: %1\r\nclass %2 at address: %3\r\n%4 version: %5\r\nDetails: %6")
      .arg(AMessage, AClassName, QStringLiteral("00000000"), ATitle, AVersion, ADetails);
}

namespace {
QString MessageOf(const std::exception& AError) {
  if (auto* e = dynamic_cast<const Exception*>(&AError)) return e->Message();
  return QString::fromUtf8(AError.what());
}

void AppendNested(const std::exception& AError, QString& AText) {
  // Each level of nesting adds one line, outermost first, until an exception carries none or the
  // inner one is not a std::exception.
  try {
    std::rethrow_if_nested(AError);
  } catch (const std::exception& inner) {
    AText += QStringLiteral("\r\n") + MessageOf(inner);
    AppendNested(inner, AText);
  } catch (...) {
  }
}
}  // namespace

QString SFErrorTextOf(const std::exception_ptr& AError, const QString& ATitle, const QString& AVersion) {
  try {
    // Rethrowing gives access to the object behind the pointer, which must not be null. Details
    // start with the message itself: "Copy failed" around "Disk full" gives both, a line each.
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    QString details = MessageOf(e);
    AppendNested(e, details);
    return SFErrorText(MessageOf(e), ExceptionClassName(e), ATitle, AVersion, details);
  } catch (...) {
    return SFErrorText(QStringLiteral("Unknown error"), QStringLiteral("unknown"), ATitle, AVersion,
                       QStringLiteral("Unknown error"));
  }
}

void SFSendErrorReport(const QString& ABaseAddress, const QByteArray& AReport, const std::function<void()>& AProgress) {
  // Trailing slashes go because kErrorReportPath starts with one. An empty address leaves only the
  // path, which has no scheme, so the https check below refuses it.
  QString base = ABaseAddress;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString url = base + QLatin1String(kErrorReportPath);
  // The report holds the environment, screenshots and the user's name: never in clear.
  if (QUrl(url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    throw Exception(QStringLiteral("The error-reporting address must use https: %1").arg(base));
  std::unique_ptr<THttpClient> client = NewConfiguredHttpClient(url);
  client->SetFailOnError(true);
  // The report carries screenshots, so the upload may take a while; the answer is small.
  client->SetDeadline(600);
  client->SetBodyCap(64 * 1024);
  // The byte counts are dropped; the callback only learns that something moved. AProgress is
  // captured by reference, which holds because the client lives no longer than this call.
  if (AProgress) client->SetProgress([&](qint64, qint64) { AProgress(); });
  // The answer is read and not interpreted.
  client->Post(url, AReport, "text/xml; charset=utf-8");
}
