#include "app/dialogs/DialogParts.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>

QLabel* SFLinkLabel(QWidget* AParent, const QString& AName, const QString& ACaption) {
  // A link's text is rich text, where "&" is no mnemonic but a plain character; "&&"
  // stands for one "&".
  QString caption = ACaption;
  caption.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
  auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption.toHtmlEscaped()), AParent);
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

TSFRadioGroup::TSFRadioGroup(const QString& AName, const QString& ACaption, QWidget* AParent)
    : QGroupBox(ACaption, AParent), FButtons(new QButtonGroup(this)) {
  setObjectName(AName);
  new QGridLayout(this);
}

void TSFRadioGroup::SetItems(const QStringList& AItems, int AColumns) {
  for (QAbstractButton* b : FButtons->buttons()) {
    FButtons->removeButton(b);
    delete b;
  }
  const int columns = std::max(AColumns, 1);
  const int rows = std::max((int(AItems.size()) + columns - 1) / columns, 1);
  auto* grid = static_cast<QGridLayout*>(layout());
  for (int i = 0; i < AItems.size(); ++i) {
    auto* radio = new QRadioButton(AItems[i], this);
    FButtons->addButton(radio, i);
    grid->addWidget(radio, i % rows, i / rows);
  }
}

QStringList TSFRadioGroup::Items() const {
  QStringList items;
  for (int i = 0; QAbstractButton* b = FButtons->button(i); ++i) items << b->text();
  return items;
}

int TSFRadioGroup::ItemIndex() const { return FButtons->checkedId(); }

void TSFRadioGroup::SetItemIndex(int AIndex) {
  if (QAbstractButton* b = FButtons->button(AIndex)) {
    const QSignalBlocker block(FButtons);
    b->setChecked(true);
  }
}
