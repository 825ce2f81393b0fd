#pragma once
// Logging on to another computer of the network so its shares can be browsed: the
// desktop's mount tool is run as `gio mount smb://host/` from an argument list, and
// the user, domain and password go to its standard input, never onto its command
// line where other users could read them. Behind a port so dialogs can be tested
// without a network.

#include <QString>

#include <memory>

class INetworkLogon {
 public:
  virtual ~INetworkLogon() = default;
  // ARemoteName is "\\host". True once connected, with the local folder the host's
  // shares are reached under in ALocation; false with the system's error text.
  virtual bool Logon(const QString& ARemoteName, const QString& AUser, const QString& APassword, QString& ALocation,
                     QString& AError) = 0;
};
using INetworkLogonPtr = std::shared_ptr<INetworkLogon>;

class TGioNetworkLogon : public INetworkLogon {
 public:
  // AProgram: the mount tool; a test passes its own stand-in. ATimeoutMs bounds a
  // mount that never answers (an unreachable host, a prompt nobody fills in).
  explicit TGioNetworkLogon(const QString& AProgram = QStringLiteral("gio"), int ATimeoutMs = 60000);
  bool Logon(const QString& ARemoteName, const QString& AUser, const QString& APassword, QString& ALocation,
             QString& AError) override;

  // The host of "\\host", "\\host\share" or "host"; empty when it is no plain host name.
  static QString HostOf(const QString& ARemoteName);

 private:
  QString FProgram;
  int FTimeoutMs;
};

// The logon the dialogs use; the gio one unless a test set another.
INetworkLogonPtr NetworkLogon();
void SetNetworkLogon(const INetworkLogonPtr& ALogon);
