/*
 * Builds the hint label and the Create and Cancel buttons shared by the name dialogs, and shows or
 * hides the hint. The caller owns the layouts and connects Create itself; only Cancel is wired
 * here.
 */
#include "app/navigator/folders/NameDialogParts.h"

#include "copyengine/ui/FormParts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

TSFNameDialogParts SFAddNameDialogParts(QDialog* ADialog, QBoxLayout* AClient, QBoxLayout* ARoot) {
  TSFNameDialogParts parts{};
  parts.Hint = SFNewLabel(ADialog, "LabelHint", QString());
  parts.Hint->setWordWrap(true);
  QPalette palette = parts.Hint->palette();
  palette.setColor(QPalette::WindowText, Qt::darkRed);
  parts.Hint->setPalette(palette);
  parts.Hint->hide();
  AClient->addWidget(parts.Hint);
  AClient->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  parts.Create = new QPushButton(QStringLiteral("&Create"), ADialog);
  parts.Create->setObjectName(QStringLiteral("bbCreateDir"));
  parts.Create->setDefault(true);
  // Stays off until the dialog's own name check enables it.
  parts.Create->setEnabled(false);
  parts.Cancel = new QPushButton(QStringLiteral("Cancel"), ADialog);
  parts.Cancel->setObjectName(QStringLiteral("bbCancel"));
  buttons->addWidget(parts.Create);
  buttons->addWidget(parts.Cancel);
  ARoot->addLayout(buttons);
  QObject::connect(parts.Cancel, &QPushButton::clicked, ADialog, &QDialog::reject);
  return parts;
}

void SFShowNameHint(QLabel* AHint, const QString& AText) {
  AHint->setText(AText);
  // An empty hint is hidden, so it takes no room in the layout.
  AHint->setVisible(!AText.isEmpty());
}
