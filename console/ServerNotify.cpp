/*
 * Posts hand-built SOAP messages about an installation, a removal or a finished copy to a host
 * that comes from the arguments or the settings. The constructor settles and checks host and
 * namespace before it makes the HTTP client, so a request never starts from an unchecked address.
 * A notification method escapes its texts into a field list, Send adds the action and the body,
 * and SendSoapRequest posts and traces them. No exception is caught on that path, so a failed
 * request reaches the caller.
 */
#include "console/ServerNotify.h"

#include "app/settings/LocalFiles.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/AccessTools.h"
#include "foundation/text/LiteTools.h"

#include <QRegularExpression>

namespace {
// Used for connecting and for reading; SetTimeout derives the overall deadline from it, here 40
// seconds.
constexpr int kTimeoutSecs = 20;
// The answer is not interpreted: a few KiB are plenty, more is a broken peer or proxy.
constexpr qint64 kAnswerCap = 16 * 1024;
constexpr qsizetype kTracedAnswer = 1024;
const QString kPath = QStringLiteral("/Handlers/NotifyService.asmx");

// The environment variable first, then the user's Steadfile.ini: the helper runs without
// the program, so nothing else has loaded that file.
QString Setting(const QString& AGiven, const TSFServiceAddress& AAddress) {
  // A given value wins without the settings file being touched.
  if (!AGiven.isEmpty()) return AGiven;
  ICommonOptionsPtr options;
  try {
    auto store = std::make_shared<TINIOptions>();
    store->SetFileName(SteadfileSettingsFileName());
    if (SFIsFileAt(store->GetFileName())) store->Load();
    // Handed over only after a successful load: when Load raises, options stays null and the
    // lookup below goes on without the file's values. A file that does not exist is no error and
    // gives an empty store.
    options = std::move(store);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return SFRequiredServiceAddress(options, AAddress);
}
}  // namespace

// Each empty argument makes its own pass through Setting, so with both left out the settings file
// is read twice. Any exception here means that no object exists and nothing was sent.
TServerNotify::TServerNotify(const QString& AHost, const QString& ANamespace)
    : FHost(Setting(AHost, kNotifyHostAddress)), FNamespace(Setting(ANamespace, kNotifyNamespace)) {
  // The host goes into the address and the namespace into a header and the body: either
  // could otherwise lead the request elsewhere or add to it.
  static const QRegularExpression kHost(
      QStringLiteral("\\A(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?\\z"));
  // The \A and \z anchors cover the whole text; a $ would let a trailing line break through.
  // "box.lan:8080" and "[::1]:8080" pass, while "box/path" and "user@box" fail.
  if (!kHost.match(FHost).hasMatch())
    throw ECheckError(QStringLiteral("The notification host \"%1\" is not a host name").arg(FHost));
  static const QRegularExpression kNamespace(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]*:[!#-;=?-~]*\\z"));
  // The pattern leaves out blanks, control characters, the double quote and both angle brackets.
  // The ampersand lies inside its range from # to ; and so needs the separate test. BuildBody
  // relies on this, as it puts the namespace into an attribute unescaped.
  if (!kNamespace.match(FNamespace).hasMatch() || FNamespace.contains(QLatin1Char('&')))
    throw ECheckError(QStringLiteral("The notification namespace \"%1\" is not a URI").arg(FNamespace));
  // The client has to exist before SetTimeout, which uses it unchecked.
  FClient = std::make_unique<THttpClient>();
  FClient->SetBodyCap(kAnswerCap);
  SetTimeout(kTimeoutSecs);
}

// Replaces all three limits at once; a value of 5 gives 5 seconds to connect, 5 to read and 10 for
// the whole request.
void TServerNotify::SetTimeout(int ASeconds) {
  FClient->SetConnectTimeout(ASeconds);
  FClient->SetReadTimeout(ASeconds);
  // An installer step waits for this: a peer dripping a byte now and then must not hold it.
  FClient->SetDeadline(2 * ASeconds);
}

TServerNotify::~TServerNotify() = default;

// "build7.lab.local" gives "build7"; a name without a dot is kept whole.
QString TServerNotify::GetComputerNameText() {
  return GetLocalComputerName().section(QLatin1Char('.'), 0, 0);
}

// STEADFILE_VERSION must be a string literal from the build, since QStringLiteral accepts nothing
// else.
QString TServerNotify::GetVersionText() {
  return QStringLiteral(STEADFILE_VERSION);
}

QString TServerNotify::EndpointUrl() const {
  return QStringLiteral("http://") + FHost + kPath;
}

// Puts the XML together as plain text, with the fields in list order. Nothing is escaped here,
// names and operation included, so callers must pass text that is already fit for XML.
QByteArray TServerNotify::BuildBody(const QString& ANamespace, const QString& AOperation,
                                    const QList<std::pair<QString, QString>>& AFields) {
  QStringList lines;
  lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>")
        << QStringLiteral(
               "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">")
        << QStringLiteral("  <soap:Body>")
        << QStringLiteral("    <%1 xmlns=\"%2\">").arg(AOperation, ANamespace);
  // Both values go into one arg call, which replaces in a single pass: a path such as "/data/%1"
  // stays as it is. Chained calls would fill the %1 inside the value.
  for (const auto& [name, value] : AFields) lines << QStringLiteral("      <%1>%2</%1>").arg(name, value);
  lines << QStringLiteral("    </%1>").arg(AOperation) << QStringLiteral("  </soap:Body>")
        << QStringLiteral("</soap:Envelope>");
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  return text.toUtf8();
}

// When Post raises, the trace below is not reached, so only answered requests are logged here.
void TServerNotify::SendSoapRequest(const QString& ASoapAction, const QByteArray& ABody) {
  const QString url = EndpointUrl();
  const THttpResponse response = FClient->Post(url, ABody, QByteArrayLiteral("text/xml; charset=utf-8"),
                                               {QByteArrayLiteral("SOAPAction: ") + ASoapAction.toUtf8()});
  // The cut counts bytes and may split a character, which fromUtf8 then turns into a replacement
  // character. A body of 3000 bytes is traced as its first 1024 and "... (3000 bytes)".
  QString answer = QString::fromUtf8(response.Body.left(kTracedAnswer));
  if (response.Body.size() > kTracedAnswer) answer += QStringLiteral("... (%1 bytes)").arg(response.Body.size());
  TraceLine(QStringLiteral("Response from %1 for %2 is %3").arg(url, QString::fromUtf8(ABody), answer));
}

// Action and namespace are joined with nothing between, so the namespace must bring its own
// separator: "urn:demo/" gives "urn:demo/AppWasInstalled".
void TServerNotify::Send(const QString& AOperation, const QList<std::pair<QString, QString>>& AFields) {
  SendSoapRequest(FNamespace + AOperation, BuildBody(FNamespace, AOperation, AFields));
}

void TServerNotify::AppInstalled() {
  Send(QStringLiteral("AppWasInstalled"),
       {{QStringLiteral("computerName"), EncodeCharReferences(GetComputerNameText())},
        {QStringLiteral("version"), EncodeCharReferences(GetVersionText())}});
}

// Carries the same two fields as AppInstalled; only the operation name tells the service which
// event it was.
void TServerNotify::AppUninstalled() {
  Send(QStringLiteral("AppWasUninstalled"),
       {{QStringLiteral("computerName"), EncodeCharReferences(GetComputerNameText())},
        {QStringLiteral("version"), EncodeCharReferences(GetVersionText())}});
}

// The element names are part of the message as spelled here, "succeessByteCount" included, so
// renaming one changes what the service receives. The numbers need no escaping: QString::number
// gives only digits and a minus sign, whatever the locale.
void TServerNotify::FilesCopied(const QString& ASource, const QString& ATarget, const QString& AMenuWasUsed,
                                const QString& AMethodWasUsed, std::int32_t ASuccessFileCount,
                                std::int64_t ASucceessByteCount, std::int32_t ABadFileCount,
                                std::int64_t ABadBytesCount, std::int32_t AUnreadableFileCount,
                                std::int64_t AUnreadableBytesCount, std::int32_t ASecondsWasTaken) {
  // Every text is escaped, the two usage fields too: raw, a '<' would break the document.
  Send(QStringLiteral("DataWasCopied"),
       {{QStringLiteral("computerName"), EncodeCharReferences(GetComputerNameText())},
        {QStringLiteral("version"), EncodeCharReferences(GetVersionText())},
        {QStringLiteral("source"), EncodeCharReferences(ASource)},
        {QStringLiteral("target"), EncodeCharReferences(ATarget)},
        {QStringLiteral("menuWasUsed"), EncodeCharReferences(AMenuWasUsed)},
        {QStringLiteral("methodWasUsed"), EncodeCharReferences(AMethodWasUsed)},
        {QStringLiteral("successFileCount"), QString::number(ASuccessFileCount)},
        {QStringLiteral("succeessByteCount"), QString::number(ASucceessByteCount)},
        {QStringLiteral("badFileCount"), QString::number(ABadFileCount)},
        {QStringLiteral("badBytesCount"), QString::number(ABadBytesCount)},
        {QStringLiteral("unreadableFileCount"), QString::number(AUnreadableFileCount)},
        {QStringLiteral("unreadableBytesCount"), QString::number(AUnreadableBytesCount)},
        {QStringLiteral("secondsWasTaken"), QString::number(ASecondsWasTaken)}});
}
