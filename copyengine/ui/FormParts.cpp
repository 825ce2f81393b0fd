/*
 * Builds labels and link-like buttons that belong to the parent widget, which deletes them.
 */
#include "copyengine/ui/FormParts.h"

#include <QLabel>
#include <QPushButton>

QLabel* SFNewLabel(QWidget* AParent, const QByteArray& AName, const QString& AText) {
  auto* label = new QLabel(AText, AParent);
  label->setObjectName(QString::fromLatin1(AName));
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* SFNewLink(QWidget* AParent, const char* AName, const QString& AText, const QString& AHint) {
  auto* link = new QPushButton(AText, AParent);
  link->setObjectName(QString::fromLatin1(AName));
  link->setFlat(true);
  // Push buttons in a dialog are auto-default unless told otherwise, and a focused link would then
  // take Enter from the dialog's default button.
  link->setAutoDefault(false);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(
      QStringLiteral("QPushButton { color: palette(link); text-decoration: underline; "
                     "border: none; text-align: left; padding: 2px; }"));
  if (!AHint.isEmpty()) link->setToolTip(AHint);
  return link;
}
