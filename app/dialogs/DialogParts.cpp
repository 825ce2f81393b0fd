#include "app/dialogs/DialogParts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

QLabel* SFLinkLabel(QWidget* AParent, const QString& AName, const QString& ACaption) {
  auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(ACaption.toHtmlEscaped()), AParent);
  label->setObjectName(AName);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

QDialogButtonBox* SFOkCancelButtons(QDialog* ADialog) {
  auto* buttons = new QDialogButtonBox(ADialog);
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("bbOK"));
  ok->setDefault(true);
  buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("bbCancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, ADialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, ADialog, &QDialog::reject);
  return buttons;
}
