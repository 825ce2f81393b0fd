/*
 * Asks for a path and closes with success only when the file-system manager finds an item there
 * that can act as a container. A failed lookup leaves the dialog open with the reason in the hint
 * line. The link opens the logon dialog as a second way to a path: its location goes into the edit
 * box, and the user still has to press Connect to have it checked.
 */
#include "app/remote/logon/ConnectCustomFolderFM.h"

#include "app/dialogs/DialogParts.h"
#include "app/remote/RemoteDialogParts.h"
#include "app/remote/logon/LogonToRemoteStationFM.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FileSystemManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfmConnectCustomFolder::TfmConnectCustomFolder(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmConnectCustomFolder"));
  setWindowTitle(QStringLiteral("Connect to custom folder"));
  setFixedSize(428, 164);
  auto* root = new QVBoxLayout(this);
  LabelCaption = new QLabel(QStringLiteral("Type in edit box path of folder to connect"), this);
  LabelCaption->setObjectName(QStringLiteral("LabelCaption"));
  edPathName = new QLineEdit(this);
  edPathName->setObjectName(QStringLiteral("edPathName"));
  LabelHint = new QLabel(this);
  LabelHint->setObjectName(QStringLiteral("LabelHint"));
  LabelConnectToServer = SFLinkLabel(this, QStringLiteral("LabelConnectToServer"), QStringLiteral("&Connect to server"));
  root->addWidget(LabelCaption);
  root->addWidget(edPathName);
  root->addWidget(LabelHint);
  root->addWidget(LabelConnectToServer);
  root->addStretch(1);
  const TRemoteDialogButtons buttons = SFRemoteDialogButtons(
      this, QStringLiteral("bbConnect"), QStringLiteral("&Connect"), QStringLiteral("bbCancel"), QStringLiteral("Cancel"));
  bbConnect = buttons.Ok;
  bbCancel = buttons.Cancel;
  root->addWidget(buttons.Panel);
  connect(bbConnect, &QPushButton::clicked, this, &TfmConnectCustomFolder::bbConnectClick);
  // textEdited is emitted for the user's typing but not for setText, so a message goes away once
  // the user starts to correct the path.
  connect(edPathName, &QLineEdit::textEdited, LabelHint, &QLabel::clear);
  connect(LabelConnectToServer, &QLabel::linkActivated, this, &TfmConnectCustomFolder::LabelConnectToServerClick);
  TranslateForm(this);
}

// Both the lookup and callers get the trimmed text: " /data/in " becomes "/data/in".
QString TfmConnectCustomFolder::Path() const { return edPathName->text().trimmed(); }

void TfmConnectCustomFolder::bbConnectClick() {
  TraceLine(QStringLiteral("TfmConnectCustomFolder.bbConnectClick"));
  bbConnect->setEnabled(false);
  // Its destructor enables the button again on each way out, including an exception from the
  // lookup.
  struct TEnableAgain {
    QPushButton* Button;
    ~TEnableAgain() { Button->setEnabled(true); }
  } enableAgain{bbConnect};
  const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(Path());
  // Null is reported as a missing folder, while an item that is no container gets its own message
  // below.
  if (!item) {
    LabelHint->setText(TranslateText(QStringLiteral("UConnectCustomFolderFM_NotExists"), QStringLiteral("Folder not exists")));
  } else if (Supports<ICommonContainerFSItem>(item)) {
    accept();
  } else {
    LabelHint->setText(
        TranslateText(QStringLiteral("UConnectCustomFolderFM_NotFolder"), QStringLiteral("Path not points to folder")));
  }
}

void TfmConnectCustomFolder::LabelConnectToServerClick() {
  TfmLogonToRemoteStation logon(this);
  // A path already in the box is kept, even after a successful logon.
  if (logon.exec() != QDialog::Accepted || !edPathName->text().isEmpty()) return;
  // The shares of the computer are reached under the folder its mount shows.
  edPathName->setText(logon.Location());
}
