#pragma once
// The setup form of an FTP folder: a connection to an FTP server, optionally over
// explicit TLS (the server's certificate is always verified) and in active mode. Its
// connection test logs in with the typed values; the connection stays open until the
// next test or until the form goes.

#include "app/remote/setup/RemoteFolderSetupFM.h"

class TFtpClient;

class TFTPFolderKind : public TRemoteFolderKind {
 public:
  TFTPFolderKind();
  ~TFTPFolderKind() override;
  QString Prefix() const override { return QStringLiteral("ftp://"); }
  QString TextKeyPrefix() const override { return QStringLiteral("UFTPFolderSetup"); }
  TRemoteFolderValues Defaults() const override;
  bool ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const override;
  bool WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const override;
  void CheckConnection(const TRemoteFolderValues& AValues) override;

  // The test connection (tests look at it).
  TFtpClient* TestClient() const { return FClient.get(); }

 private:
  std::unique_ptr<TFtpClient> FClient;
};

TfmSetupRemoteFolder* NewFTPFolderForm(QWidget* AOwner);
IRegisterFormFactoryPtr NewFTPFolderFormFactory();
