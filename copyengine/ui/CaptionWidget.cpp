/*
 * Keeps a small button at the top right of its form and turns a completed left click into one call
 * of the handler. The constructor takes a fixed place number and filters the form's events, so
 * each resize or show of the form moves the button through UpdatePlace. Mouse and hint events pass
 * through event, which decides on the click itself, and paintEvent draws the frame with either an
 * icon or a glyph.
 */
#include "copyengine/ui/CaptionWidget.h"

#include "foundation/rtl/Exceptions.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>

// The owner is checked while the base class is being initialised, so a wrong owner throws before
// anything is built. The place number is set here only; later changes among the form's children do
// not renumber the button.
TWidget::TWidget(QWidget* AOwner) : QAbstractButton(CheckedOwner(AOwner)), FOwner(AOwner) {
  setObjectName(QStringLiteral("Widget"));
  // Counted with this one already among the owner's children.
  FWidgetNumber = static_cast<int>(FOwner->findChildren<TWidget*>(Qt::FindDirectChildrenOnly).size()) - 1;
  FFont = font();
  setFocusPolicy(Qt::NoFocus);
  // A disabled widget does not pass a click on to the form under it.
  setAttribute(Qt::WA_NoMousePropagation);
  FOwner->installEventFilter(this);
  UpdatePlace();
  raise();
}

TWidget::~TWidget() {
  if (FOwner) FOwner->removeEventFilter(this);
}

QWidget* TWidget::CheckedOwner(QWidget* AOwner) {
  if (!AOwner || !AOwner->isWindow()) throw Exception(QStringLiteral("A Widget must be owned by a form"));
  return AOwner;
}

void TWidget::SetEnabled(bool AValue) {
  setEnabled(AValue);
  update();
}

void TWidget::SetFont(const QFont& AValue) {
  FFont = AValue;
  update();
}

void TWidget::SetGap(int AValue) {
  FGap = AValue;
  UpdatePlace();
}

void TWidget::SetGlyph(QChar AValue) {
  FGlyph = AValue;
  update();
}

void TWidget::SetOffsetLeft(int AValue) {
  FOffsetLeft = AValue;
  update();
}

void TWidget::SetOffsetTop(int AValue) {
  FOffsetTop = AValue;
  update();
}

// The wish is kept apart from Qt's own state, which also says "not visible" while the form itself
// is hidden.
void TWidget::SetVisible(bool AValue) {
  FVisible = AValue;
  setVisible(AValue);
}

void TWidget::SetIcon(const QIcon& AValue) {
  FIcon = AValue;
  update();
}

// Counts places from the right edge. For an owner 400 wide and a gap of 2, number 0 starts at 376
// and ends flush with the edge, and number 1 starts at 350 and ends at 374, 2 pixels before its
// neighbour. Buttons on one form need the same gap to line up.
QRect TWidget::WidgetRectFor(int AOwnerWidth, int AGap, int AWidgetNumber) {
  const int a = kButtonWidth;
  const int left = AOwnerWidth - (AGap + a - 2) * AWidgetNumber - a - AGap + 4;
  return QRect(left, 2, a - 2, kButtonHeight - 4);
}

QRect TWidget::WidgetRect() const {
  return WidgetRectFor(FOwner->width(), FGap, FWidgetNumber);
}

QSize TWidget::sizeHint() const {
  return QSize(kButtonWidth - 2, kButtonHeight - 4);
}

void TWidget::UpdatePlace() {
  setGeometry(WidgetRect());
  update();
}

void TWidget::Clicked() {
  if (isEnabled() && FOnClick) FOnClick();
}

// Only watches: the event still goes on to the form.
bool TWidget::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FOwner && (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Show))
    UpdatePlace();
  return QAbstractButton::eventFilter(AWatched, AEvent);
}

bool TWidget::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ToolTip) {
    if (FShowHint && FVisible && isEnabled() && !FHint.isEmpty()) {
      QToolTip::showText(static_cast<QHelpEvent*>(AEvent)->globalPos(), FHint, this);
    } else {
      QToolTip::hideText();
    }
    // Reported as handled even when no hint is shown, so Qt does not go on to ask the form for its
    // tooltip.
    return true;
  }
  if (AEvent->type() == QEvent::MouseButtonRelease) {
    // The click is fired here, not through the clicked signal, so a widget that was
    // disabled between press and release fires nothing.
    const bool wasDown = isDown();
    const bool result = QAbstractButton::event(AEvent);
    const auto* mouse = static_cast<QMouseEvent*>(AEvent);
    if (wasDown && mouse->button() == Qt::LeftButton && hitButton(mouse->position().toPoint())) Clicked();
    return result;
  }
  return QAbstractButton::event(AEvent);
}

void TWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.rect = rect();
  option.state |= QStyle::State_Raised;
  if (isDown() && isEnabled()) option.state |= QStyle::State_Sunken;
  style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);

  // The offsets and the one-pixel shift of a pressed button move only the content, not the frame.
  QRect content = rect().adjusted(2, 2, -2, -2).translated(FOffsetLeft, FOffsetTop);
  if (isDown() && isEnabled()) content.translate(1, 1);

  if (FUseIcon && !FIcon.isNull()) {
    // The icon is a centred square: in a 24 by 20 button the content is 20 by 16, so the icon is
    // 16 wide with 2 pixels free on each side.
    const int side = std::min(content.width(), content.height());
    const QRect square(content.left() + (content.width() - side) / 2,
                       content.top() + (content.height() - side) / 2, side, side);
    const QPixmap pixmap =
        FIcon.pixmap(QSize(side, side), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (!pixmap.isNull()) {
      painter.drawPixmap(square, pixmap);
    } else {
      // An icon that yields no picture is shown as a blue block with a focus frame. A null icon
      // never gets here and falls through to the glyph.
      painter.fillRect(content, Qt::blue);
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = content;
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    return;
  }
  // A copy, so the size set for drawing does not change the font that Font returns.
  QFont glyphFont = FFont;
  // The glyph fills the content height.
  glyphFont.setPixelSize(std::max(1, content.height() + 1));
  painter.setFont(glyphFont);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(content, Qt::AlignCenter | Qt::TextDontClip, QString(FGlyph));
}
