#pragma once
// The setup form of a Quillmere folder: a connection to an online-storage server.
// Its connection test reads the server's version page, the same page the file
// system's own handshake reads, and wants at least protocol 1.0.

#include "app/remote/setup/RemoteFolderSetupFM.h"

// Where a new connection points first: a user setting (or its environment override);
// the program has no built-in address.
inline constexpr const char* kQuillmereDefaultHostKey = "Services/QuillmereOnline/StorageHost";
inline constexpr const char* kQuillmereDefaultHostEnv = "STEADFILE_QUILLMERE_STORAGE_HOST";

class TQuillmereFolderKind : public TRemoteFolderKind {
 public:
  QString Prefix() const override { return QStringLiteral("quillmere://"); }
  QString TextKeyPrefix() const override { return QStringLiteral("UQuillmereFolderSetup"); }
  TRemoteFolderValues Defaults() const override;
  bool ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const override;
  bool WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const override;
  // GET "<http|https>://<host>:<port>/quillmere/?Version" with the login on challenge;
  // a status outside 200-299, an answer that is not XML or a version below "1.0."
  // raise ("Unsupported protocol" for the version).
  void CheckConnection(const TRemoteFolderValues& AValues) override;
};

TfmSetupRemoteFolder* NewQuillmereFolderForm(QWidget* AOwner);
IRegisterFormFactoryPtr NewQuillmereFolderFormFactory();
