/*
 * Supplies the Quillmere part of the remote folder setup: the defaults, the secure-connection
 * option and a connection test over HTTP. The test asks the server for its version page with a
 * client made for that one call, then checks the status, the document and the protocol version in
 * turn. The first step that fails raises, and the shared setup code shows the message.
 */
#include "app/remote/setup/QuillmereFolderSetup.h"

#include "app/services/ServiceAddress.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/text/LiteTools.h"
#include "remotefs/http/HttpClient.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "remotefs/quillmere/QuillmereProtocol.h"

TRemoteFolderValues TQuillmereFolderKind::Defaults() const {
  TRemoteFolderValues values;
  values.Title = TranslateText(QStringLiteral("UQuillmereFolderSetup_OnlineHostTitle"), QStringLiteral("Internet Services"));
  values.TimeoutSecs = 30;
  values.Host = SFServiceAddress(SteadfileSettings()->GetUserSettings(),
                                 TSFServiceAddress{kQuillmereDefaultHostKey, kQuillmereDefaultHostEnv});
  values.Port = 15580;
  // A new connection takes its login from the context, so the user name and password stay empty
  // here.
  values.ContextCredentials = true;
  return values;
}

bool TQuillmereFolderKind::ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const {
  const auto own = std::dynamic_pointer_cast<IQuillmereHostOptions>(AHost);
  if (!own) return false;
  AValues.UseSSL = own->GetUseSSL();
  return true;
}

bool TQuillmereFolderKind::WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const {
  // The known server key stays as the host has it.
  const auto own = std::dynamic_pointer_cast<IQuillmereHostOptions>(AHost);
  if (!own) return false;
  own->SetUseSSL(AValues.UseSSL);
  return true;
}

void TQuillmereFolderKind::CheckConnection(const TRemoteFolderValues& AValues) {
  // The first arg call fills the scheme and the host together; the port then takes the one marker
  // left, %3.
  const QString url = QStringLiteral("%1://%2:%3/quillmere/?Version")
                          .arg(AValues.UseSSL ? QStringLiteral("https") : QStringLiteral("http"), AValues.Host)
                          .arg(AValues.Port);
  const std::unique_ptr<THttpClient> client = NewConfiguredHttpClient(url);
  // Both limits are passed in seconds as typed, without the conversion to milliseconds that the
  // FTP test makes.
  client->SetConnectTimeout(AValues.TimeoutSecs);
  client->SetReadTimeout(AValues.TimeoutSecs);
  client->SetCookiesEnabled(true);
  client->SetLogin(THttpAuth::OnChallenge, AValues.Username, AValues.Password);
  const THttpResponse answer = client->Get(url, {QByteArrayLiteral("Accept: text/html, */*")});
  // Checked before the body is parsed, so an error page is reported as "HTTP status 404", for
  // example, and not as a bad document.
  Check(answer.Status >= 200 && answer.Status <= 299, QStringLiteral("HTTP status %1").arg(answer.Status));
  const TQuillmereDocument document = QuillmereProtocol::ParseAnswer(answer.Body, url);
  Check(QuillmereProtocol::IsSupportedVersion(QuillmereProtocol::AnswerText(*document, "Version")),
        QStringLiteral("Unsupported protocol"));
}

// The form gets no cbActiveFTP box, so that member stays null and the form's values report
// ActiveFTP as false.
TfmSetupRemoteFolder* NewQuillmereFolderForm(QWidget* AOwner) {
  auto* form = new TfmSetupRemoteFolder(
      AOwner, std::make_unique<TQuillmereFolderKind>(), QStringLiteral("fmSetupQuillmereFolder"),
      QStringLiteral("Setup Quillmere Folder"),
      {{QStringLiteral("cbExplicitTLS"), QStringLiteral("Use secure connection")},
       {QStringLiteral("cbUseContextCredentials"), QStringLiteral("Use context credentials")}});
  form->resize(428, 321);
  return form;
}

IRegisterFormFactoryPtr NewQuillmereFolderFormFactory() {
  return std::make_shared<TRemoteFolderFormFactory>(QStringLiteral("quillmere://"), NewQuillmereFolderForm);
}
