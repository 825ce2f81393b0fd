/*
 * Moves connection values between a stored host and the setup form, leaving to TRemoteFolderKind
 * what differs from kind to kind. Load remembers the item's full name, and Save uses that name to
 * choose between changing the existing host and creating a new one, so an existing host has to be
 * loaded before it is saved. CheckConnection works on the values it is given and stores nothing.
 */
#include "app/remote/setup/RemoteFolderSetup.h"

#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FileSystemManager.h"

TRemoteFolderValues TRemoteFolderSetup::Load(const QString& AFullItemPath) {
  FFullItemPath = AFullItemPath;
  const ICommonFSItemPtr item =
      AFullItemPath.isEmpty() ? nullptr : FileSystemManager()->GetItemByFullName(AFullItemPath);
  const auto host = Supports<ICustomRemoteHostOptions>(item);
  TRemoteFolderValues values;
  // ReadOwn also serves as the test of the host's kind, so it runs before the common values are
  // read.
  if (!host || !FKind->ReadOwn(host, values)) return FKind->Defaults();
  values.Title = host->GetTitle();
  // Whole seconds only: 30000 ms gives 30, and 1500 ms gives 1.
  values.TimeoutSecs = host->GetConnectionTimeout() / 1000;
  values.Host = host->GetHostName();
  values.Port = host->GetPort();
  values.ContextCredentials = host->GetContextBasedAuthentication();
  if (!values.ContextCredentials) {
    values.Username = host->GetUsername();
    values.Password = host->GetPassword();
  }
  return values;
}

void TRemoteFolderSetup::Save(const TRemoteFolderValues& AValues) {
  TraceLine(QStringLiteral("TRemoteFolderSetup.Save"));
  // Both ranges are checked before a host is looked up or created, so a refused value changes
  // nothing.
  Check(AValues.Port >= kMinPort && AValues.Port <= kMaxPort,
        Format(QStringLiteral("The port must lie from %d to %d"), {kMinPort, kMaxPort}));
  Check(AValues.TimeoutSecs >= kMinTimeoutSecs && AValues.TimeoutSecs <= kMaxTimeoutSecs,
        Format(QStringLiteral("The connection timeout must lie from %d to %d seconds"), {kMinTimeoutSecs, kMaxTimeoutSecs}));
  const ICommonFileSystemPtr fileSystem = FileSystemManager()->GetFileSystemByPrefix(FKind->Prefix());
  const ICommonFSItemPtr item =
      FFullItemPath.isEmpty() ? nullptr : FileSystemManager()->GetItemByFullName(FFullItemPath);
  ICustomRemoteHostOptionsPtr host;
  if (item) {
    host = Supports<ICustomRemoteHostOptions>(item);
    // WriteOwn both tests the kind and writes its options, so a host of the wrong kind is refused
    // before the common values are set.
    Check(host && FKind->WriteOwn(host, AValues), QStringLiteral("Not a host"));
  } else {
    const auto remote = Supports<ICustomRemoteFileSystem>(fileSystem);
    Check(remote != nullptr, QStringLiteral("Not a host"));
    host = Supports<ICustomRemoteHostOptions>(remote->CreateEmptyHost());
    Check(host != nullptr, QStringLiteral("Not a host"));
    host->PrepareEmpty();
    Check(FKind->WriteOwn(host, AValues), QStringLiteral("Not a host"));
  }
  host->SetTitle(AValues.Title);
  host->SetConnectionTimeout(AValues.TimeoutSecs * 1000);
  host->SetHostName(AValues.Host);
  host->SetPort(AValues.Port);
  // With context credentials the host's own user name and password are emptied, so typed ones are
  // not kept beside them.
  host->SetUsername(AValues.ContextCredentials ? QString() : AValues.Username);
  host->SetPassword(AValues.ContextCredentials ? QString() : AValues.Password);
  host->SetContextBasedAuthentication(AValues.ContextCredentials);
  // Saving comes after all the setters; a check that fails above raises before this point.
  host->SaveSettings();
}

QString TRemoteFolderSetup::CheckConnection(const TRemoteFolderValues& AValues) {
  TraceLine(QStringLiteral("TRemoteFolderSetup.CheckConnection"));
  // Works on a copy, so credentials fetched from the context do not reach the caller's values.
  TRemoteFolderValues values = AValues;
  if (values.ContextCredentials) {
    if (const IAuthenticationContextManagerPtr manager = FileSystemManager()->GetAuthenticationContextManager())
      manager->ReturnCredentials(values.Username, values.Password);
  }
  const QString unit = FKind->TextKeyPrefix();
  const QString againFormat = TranslateText(unit + QStringLiteral("_CheckAgain"), QStringLiteral("%s Check again."));
  QString outcome;
  try {
    FKind->CheckConnection(values);
    outcome = TranslateText(unit + QStringLiteral("_ConnectionOk"), QStringLiteral("Connection established successfully."));
  } catch (const Exception& e) {
    outcome = e.Message();
  } catch (const std::exception& e) {
    outcome = QString::fromLocal8Bit(e.what());
  }
  // The outcome replaces %s, which by default gives "Connection established successfully. Check
  // again."
  return Format(againFormat, {outcome});
}
