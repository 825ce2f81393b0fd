/*
 * Shows the modal network logon dialog and hands its typed values to the current network logon. A
 * click on the Logon button runs sbOkClick, which relies on EnterIntoRemoteStation; the remote
 * name and the location are stored only when that logon succeeds. After a failure the dialog stays
 * open with the typed values in place, so the user can correct them and try again. SFNetworkLogon
 * runs the dialog by itself and does not look at its result.
 */
#include "app/remote/logon/LogonToRemoteStationFM.h"

#include "app/remote/RemoteDialogParts.h"
#include "app/remote/logon/NetworkLogon.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmLogonToRemoteStation::TfmLogonToRemoteStation(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmLogonToRemoteStation"));
  setWindowTitle(QStringLiteral("Establish network connection with remote station"));
  setFixedSize(364, 222);
  auto* root = new QVBoxLayout(this);
  auto* fields = new QVBoxLayout();
  // Puts a label above its edit and returns the edit for the caller to keep. Both widgets are
  // children of the dialog, so Qt frees them with it.
  auto addField = [&](const QString& ALabelName, const QString& ACaption, const QString& AEditName) {
    auto* label = new QLabel(ACaption, this);
    label->setObjectName(ALabelName);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(AEditName);
    label->setBuddy(edit);
    fields->addWidget(label);
    fields->addWidget(edit);
    return edit;
  };
  edRemoteComputerName = addField(QStringLiteral("LabelRemoteComputerName"),
                                  QStringLiteral("Remote computer name to enter into:"),
                                  QStringLiteral("edRemoteComputerName"));
  edRemoteUserName =
      addField(QStringLiteral("LabelRemoteUserName"), QStringLiteral("Remote user name:"), QStringLiteral("edRemoteUserName"));
  edRemoteUserPassword =
      addField(QStringLiteral("LabelRemoteUserPassword"), QStringLiteral("Password:"), QStringLiteral("edRemoteUserPassword"));
  edRemoteUserPassword->setEchoMode(QLineEdit::Password);
  root->addLayout(fields, 1);
  const TRemoteDialogButtons buttons = SFRemoteDialogButtons(this, QStringLiteral("sbOk"), QStringLiteral("&Logon"),
                                                             QStringLiteral("sbCancel"), QStringLiteral("&Cancel"));
  sbOk = buttons.Ok;
  sbCancel = buttons.Cancel;
  root->addWidget(buttons.Panel);
  connect(sbOk, &QPushButton::clicked, this, &TfmLogonToRemoteStation::sbOkClick);
  TranslateForm(this);
}

bool TfmLogonToRemoteStation::EnterIntoRemoteStation() {
  QString name = edRemoteComputerName->text();
  // "STATION" becomes "\\STATION", while a name that already starts with two backslashes stays as
  // typed. The prefixed name is what the logon gets and what FRemoteName keeps.
  if (!name.startsWith(QStringLiteral("\\\\"))) name.prepend(QStringLiteral("\\\\"));
  QString location;
  QString error;
  // The password goes to the logon only; nothing here keeps or logs it.
  if (NetworkLogon()->Logon(name, edRemoteUserName->text(), edRemoteUserPassword->text(), location, error)) {
    FRemoteName = name;
    FLocation = location;
    return true;
  }
  ShowMessageDlgFM(this, TMsgDlgType::mtError, mbOK, error, name, QString());
  return false;
}

void TfmLogonToRemoteStation::sbOkClick() {
  TraceLine(QStringLiteral("TfmLogonToRemoteStation.sbOkClick"));
  if (!EnterIntoRemoteStation()) return;
  // The result is set before the message appears. The later accept() sets it again and closes the
  // dialog, which happens only after ShowMessageDlgFM has returned.
  setResult(QDialog::Accepted);
  ShowMessageDlgFM(this, TMsgDlgType::mtInformation, mbOK,
                   TranslateText(QStringLiteral("ULogonToRemoteStationFM_EnteredIn"), QStringLiteral("Authorized successfully.")),
                   edRemoteComputerName->text(), QString());
  accept();
}

void SFNetworkLogon(QWidget* AOwner) {
  TraceLine(QStringLiteral("Network logon start"));
  {
    // The inner block destroys the dialog, and the password edit with it, before the end of the
    // logon is traced.
    TfmLogonToRemoteStation dialog(AOwner);
    dialog.exec();
  }
  TraceLine(QStringLiteral("Network logon end"));
}
