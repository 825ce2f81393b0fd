/*
 * Checks a small button that a form carries at its right edge, with further ones lining up to its
 * left. Mouse events are sent straight to the widget, and two counters tell the outcome: clicks
 * the widget fired, and presses that got through to the form behind it. The remaining tests cover
 * the owner check, the placement, the hint and the drawing paths.
 */
#include "copyengine/ui/CaptionWidget.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

#include <memory>

namespace {

// A form that counts the presses that reach it.
class CountingForm : public QWidget {
 public:
  int Presses = 0;

 protected:
  // Qt passes a press that a widget ignores on to its parent, so a count above zero means that the
  // widget let it through.
  void mousePressEvent(QMouseEvent* AEvent) override {
    ++Presses;
    AEvent->accept();
  }
};

// sendEvent delivers before it returns, so a test can check the result on the next line. The event
// reaches this widget even when the position lies outside it, as it does while a real button is
// held down.
void SendMouse(QWidget* AWidget, QEvent::Type AType, QPoint APos, Qt::MouseButtons AButtons) {
  QMouseEvent event(AType, QPointF(APos), QPointF(AWidget->mapToGlobal(APos)), Qt::LeftButton, AButtons,
                    Qt::NoModifier);
  QApplication::sendEvent(AWidget, &event);
}

void Press(QWidget* AWidget, QPoint APos) {
  SendMouse(AWidget, QEvent::MouseButtonPress, APos, Qt::LeftButton);
}
void Move(QWidget* AWidget, QPoint APos) {
  SendMouse(AWidget, QEvent::MouseMove, APos, Qt::LeftButton);
}
// Qt leaves the released button out of the held buttons, hence NoButton here.
void Release(QWidget* AWidget, QPoint APos) {
  SendMouse(AWidget, QEvent::MouseButtonRelease, APos, Qt::NoButton);
}

class CaptionWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Form.resize(400, 200);
    Widget = new TWidget(&Form);
    Widget->SetOnClick([this] { ++Clicks; });
    Form.show();
  }

  QPoint Centre() const { return Widget->rect().center(); }

  CountingForm Form;
  TWidget* Widget = nullptr;
  int Clicks = 0;
};

TEST(CaptionWidgetOwner, MustBeAForm) {
  QWidget form;
  auto* child = new QWidget(&form);
  // Neither a missing owner nor a widget inside another one counts as a form, and both must give
  // the same message.
  for (QWidget* owner : {static_cast<QWidget*>(nullptr), child}) {
    try {
      TWidget widget(owner);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("A Widget must be owned by a form"));
    }
  }
}

TEST(CaptionWidgetOwner, WidgetsLineUpFromRightToLeftAndFollowTheOwnersWidth) {
  QWidget form;
  form.resize(500, 300);
  auto* first = new TWidget(&form);
  auto* second = new TWidget(&form);
  first->SetGap(16);
  second->SetGap(16);
  EXPECT_EQ(first->WidgetNumber(), 0);
  EXPECT_EQ(second->WidgetNumber(), 1);
  // The first widget made is the rightmost. Neighbours are one button width plus the gap of 16
  // apart, less 2 pixels.
  EXPECT_EQ(first->geometry().left() - second->geometry().left(), 16 + TWidget::kButtonWidth - 2);
  EXPECT_EQ(first->geometry(), TWidget::WidgetRectFor(500, 16, 0));
  // QRect::right() is the last column inside the rectangle, so the limit is the width minus 1.
  EXPECT_LE(first->geometry().right(), form.width() - 1);

  // Qt holds back resize events for a hidden widget, so the form is shown before its width
  // changes.
  form.show();
  form.resize(700, 300);
  EXPECT_EQ(first->geometry(), TWidget::WidgetRectFor(700, 16, 0));
  EXPECT_EQ(second->geometry(), TWidget::WidgetRectFor(700, 16, 1));
}

TEST_F(CaptionWidgetTest, ACompletedClickFires) {
  Press(Widget, Centre());
  EXPECT_TRUE(Widget->isDown());
  Release(Widget, Centre());
  EXPECT_EQ(Clicks, 1);
  EXPECT_FALSE(Widget->isDown());
  EXPECT_EQ(Form.Presses, 0);
}

// The pressed look follows the pointer while the button is held, and the place of the release
// decides whether the click counts.
TEST_F(CaptionWidgetTest, PressMoveOffAndReleaseFiresNothing) {
  const QPoint outside(Widget->width() + 20, Widget->height() + 20);
  Press(Widget, Centre());
  Move(Widget, outside);
  EXPECT_FALSE(Widget->isDown());
  Release(Widget, outside);
  EXPECT_EQ(Clicks, 0);

  // Coming back before the release still counts.
  Press(Widget, Centre());
  Move(Widget, outside);
  Move(Widget, Centre());
  EXPECT_TRUE(Widget->isDown());
  Release(Widget, Centre());
  EXPECT_EQ(Clicks, 1);
}

TEST_F(CaptionWidgetTest, ADisabledWidgetSwallowsTheClick) {
  Widget->SetEnabled(false);
  Press(Widget, Centre());
  Release(Widget, Centre());
  EXPECT_EQ(Clicks, 0);
  // The press must not fall through to the form either, although the widget does nothing with it.
  EXPECT_EQ(Form.Presses, 0);

  Widget->SetEnabled(true);
  Press(Widget, Centre());
  Release(Widget, Centre());
  EXPECT_EQ(Clicks, 1);
}

// The enabled state is looked at again on release, so a press made in time is not enough.
TEST_F(CaptionWidgetTest, DisabledBetweenPressAndReleaseFiresNothing) {
  Press(Widget, Centre());
  Widget->SetEnabled(false);
  Release(Widget, Centre());
  EXPECT_EQ(Clicks, 0);
}

// Setting a hint text does not by itself turn hints on; a tooltip request then shows nothing.
TEST_F(CaptionWidgetTest, NoHintUnlessAsked) {
  Widget->SetHint(QStringLiteral("Speed"));
  QHelpEvent help(QEvent::ToolTip, Centre(), Widget->mapToGlobal(Centre()));
  QApplication::sendEvent(Widget, &help);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(CaptionWidgetTest, PaintsGlyphIconAndDisabledStates) {
  // Every drawing path runs without a failure, a missing icon included.
  for (bool useIcon : {false, true})
    for (bool enabled : {true, false}) {
      Widget->SetUseIcon(useIcon);
      Widget->SetIcon(useIcon ? Widget->style()->standardIcon(QStyle::SP_MediaSeekForward) : QIcon());
      Widget->SetEnabled(enabled);
      // grab() paints the widget into a pixmap at once. The pixels are not compared, just that
      // painting succeeds.
      const QImage image = Widget->grab().toImage();
      EXPECT_FALSE(image.isNull());
    }
}

}  // namespace
