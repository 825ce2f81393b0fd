/*
 * Builds a panel with both buttons pushed to the right and parents it to the dialog, which thus
 * owns it; the caller still has to place the panel in its own layout and connect Ok.
 */
#include "app/remote/RemoteDialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

TRemoteDialogButtons SFRemoteDialogButtons(QDialog* ADialog, const QString& AOkName, const QString& AOkCaption,
                                           const QString& ACancelName, const QString& ACancelCaption) {
  TRemoteDialogButtons result;
  result.Panel = new QWidget(ADialog);
  result.Panel->setObjectName(QStringLiteral("PanelBottom"));
  auto* row = new QHBoxLayout(result.Panel);
  row->addStretch(1);
  result.Ok = new QPushButton(AOkCaption, result.Panel);
  result.Ok->setObjectName(AOkName);
  result.Ok->setDefault(true);
  result.Ok->setAutoDefault(true);
  result.Cancel = new QPushButton(ACancelCaption, result.Panel);
  result.Cancel->setObjectName(ACancelName);
  // A button in a QDialog is auto-default unless told otherwise, and Cancel would then take Enter
  // whenever it had the focus.
  result.Cancel->setAutoDefault(false);
  row->addWidget(result.Ok);
  row->addWidget(result.Cancel);
  QObject::connect(result.Cancel, &QPushButton::clicked, ADialog, &QDialog::reject);
  return result;
}
