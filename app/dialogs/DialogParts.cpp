/*
 * Supplies the link label, the OK and Cancel row and the radio group that the dialogs are built
 * from. A link label carries a small event filter that swaps its text between anchor and plain
 * caption as the label is enabled or disabled. The radio group uses the item's position as its
 * button id, and its methods for reading and selecting rely on that.
 */
#include "app/dialogs/DialogParts.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QGridLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>

namespace {
// The "#" target is only there to make the label emit linkActivated. Escaping keeps a caption such
// as "A < B" from being read as markup.
QString LinkText(const QString& ACaption) {
  return QStringLiteral("<a href=\"#\">%1</a>").arg(ACaption.toHtmlEscaped());
}

// A link's colour and underline come from the anchor, which a disabled label would
// still draw: a disabled link shows its caption as plain, greyed text instead.
class TLinkLook : public QObject {
 public:
  // The label is the parent, so the filter is deleted with it and needs no other owner.
  TLinkLook(QLabel* ALabel, const QString& ACaption) : QObject(ALabel), FLabel(ALabel), FCaption(ACaption) {
    ALabel->installEventFilter(this);
  }
  // Returning false lets the label go on to handle the event itself.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AWatched == FLabel && AEvent->type() == QEvent::EnabledChange) Apply();
    return false;
  }

 private:
  void Apply() {
    // A translated caption comes in with the anchor; keep what the label holds now.
    const QString current = FLabel->text();
    // Turning the anchor back into plain text also undoes the escaping: "A &amp; B" inside the
    // link becomes "A & B". An empty label keeps the earlier caption.
    if (current.startsWith(QLatin1String("<a "))) {
      QTextDocument document;
      document.setHtml(current);
      FCaption = document.toPlainText();
    } else if (!current.isEmpty()) {
      FCaption = current;
    }
    const bool enabled = FLabel->isEnabled();
    FLabel->setTextFormat(enabled ? Qt::RichText : Qt::PlainText);
    FLabel->setText(enabled ? LinkText(FCaption) : FCaption);
    FLabel->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  QLabel* FLabel;
  QString FCaption;
};
}  // namespace

QLabel* SFLinkLabel(QWidget* AParent, const QString& AName, const QString& ACaption) {
  // A link's text is rich text, where "&" is no mnemonic but a plain character; "&&"
  // stands for one "&".
  QString caption = ACaption;
  // A control character holds the place of "&&" while single ampersands are removed: "Save &&
  // &close" ends as "Save & close".
  caption.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
  auto* label = new QLabel(LinkText(caption), AParent);
  label->setObjectName(AName);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setCursor(Qt::PointingHandCursor);
  new TLinkLook(label, caption);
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
  // SetItems casts the layout to a grid, so it must stay one.
  new QGridLayout(this);
}

void TSFRadioGroup::SetItems(const QStringList& AItems, int AColumns) {
  // The loop runs over a copy of the button list, so buttons can be removed and deleted on the
  // way.
  for (QAbstractButton* b : FButtons->buttons()) {
    FButtons->removeButton(b);
    delete b;
  }
  const int columns = std::max(AColumns, 1);
  // Rounds up: 7 items in 3 columns need (7 + 2) / 3 = 3 rows, and item 4 then lands in row 1,
  // column 1.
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
  // Ids run from 0 without gaps, so the first missing id ends the list.
  for (int i = 0; QAbstractButton* b = FButtons->button(i); ++i) items << b->text();
  return items;
}

int TSFRadioGroup::ItemIndex() const { return FButtons->checkedId(); }

void TSFRadioGroup::SetItemIndex(int AIndex) {
  // An index without a button leaves the selection as it was.
  if (QAbstractButton* b = FButtons->button(AIndex)) {
    const QSignalBlocker block(FButtons);
    b->setChecked(true);
  }
}
