/*
 * Supplies the FTP part of the remote folder setup: the defaults, the TLS and active-mode options,
 * and the connection test. The shared setup code handles the common host values itself and calls
 * in here for the rest. One client object serves repeated tests, and a failed test leaves as an
 * exception for the shared code to turn into text.
 */
#include "app/remote/setup/FTPFolderSetup.h"

#include "foundation/rtl/TextLookup.h"
#include "remotefs/ftp/client/FtpClient.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"

TFTPFolderKind::TFTPFolderKind() = default;

// Defined here, where TFtpClient is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete the client.
TFTPFolderKind::~TFTPFolderKind() = default;

TRemoteFolderValues TFTPFolderKind::Defaults() const {
  TRemoteFolderValues values;
  values.Title = TranslateText(QStringLiteral("UFTPFolderSetup_LocalHostTitle"), QStringLiteral("Local Computer"));
  values.TimeoutSecs = 30;
  values.Host = QStringLiteral("localhost");
  values.Port = 21;
  return values;
}

bool TFTPFolderKind::ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const {
  // The cast gives null for a null host and for a host of another kind, and AValues then stays
  // untouched.
  const auto own = std::dynamic_pointer_cast<IFTPFSHostOptions>(AHost);
  if (!own) return false;
  AValues.UseSSL = own->GetUseSSL();
  AValues.ActiveFTP = own->GetActiveFTP();
  return true;
}

bool TFTPFolderKind::WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const {
  const auto own = std::dynamic_pointer_cast<IFTPFSHostOptions>(AHost);
  if (!own) return false;
  own->SetUseSSL(AValues.UseSSL);
  own->SetActiveFTP(AValues.ActiveFTP);
  return true;
}

void TFTPFolderKind::CheckConnection(const TRemoteFolderValues& AValues) {
  if (FClient && FClient->Connected()) FClient->Disconnect();
  if (!FClient) FClient = std::make_unique<TFtpClient>();
  TFtpSettings& settings = FClient->Settings();
  settings.Host = AValues.Host;
  settings.Port = static_cast<quint16>(AValues.Port);
  settings.Username = AValues.Username;
  settings.Password = AValues.Password;
  // The form works in seconds and the client in milliseconds, so the default of 30 becomes 30000.
  settings.TimeoutMs = AValues.TimeoutSecs * 1000;
  settings.UseTls = AValues.UseSSL;
  settings.Passive = !AValues.ActiveFTP;
  FClient->Connect();
}

TfmSetupRemoteFolder* NewFTPFolderForm(QWidget* AOwner) {
  return new TfmSetupRemoteFolder(
      AOwner, std::make_unique<TFTPFolderKind>(), QStringLiteral("fmSetupFTPFolder"), QStringLiteral("Setup FTP folder"),
      {{QStringLiteral("cbExplicitTLS"), QStringLiteral("Use secure connection (Explicit TLS)")},
       {QStringLiteral("cbActiveFTP"), QStringLiteral("Active FTP connection")},
       {QStringLiteral("cbUseContextCredentials"), QStringLiteral("Use context credentials")}});
}

IRegisterFormFactoryPtr NewFTPFolderFormFactory() {
  return std::make_shared<TRemoteFolderFormFactory>(QStringLiteral("ftp://"), NewFTPFolderForm);
}
