#pragma once
// The network logon dialog: connects to another computer of the network with a user
// name and password, so its shares can be used as sources and targets.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmLogonToRemoteStation : public QDialog {
  Q_OBJECT

 public:
  explicit TfmLogonToRemoteStation(QWidget* AOwner = nullptr);

  // Logs on with the typed values; on failure shows the system's message captioned
  // with the remote name.
  bool EnterIntoRemoteStation();
  // The Logon button: closes with OK after a successful logon.
  void sbOkClick();
  // "\\" and the computer name as typed, after a logon.
  QString RemoteName() const { return FRemoteName; }
  // The local folder the computer's shares are reached under, after a logon.
  QString Location() const { return FLocation; }

  QLineEdit* edRemoteComputerName = nullptr;
  QLineEdit* edRemoteUserName = nullptr;
  QLineEdit* edRemoteUserPassword = nullptr;
  QPushButton* sbOk = nullptr;
  QPushButton* sbCancel = nullptr;

 private:
  QString FRemoteName;
  QString FLocation;
};

// The main window's action "Establish network connection with remote station".
void SFNetworkLogon(QWidget* AOwner);
