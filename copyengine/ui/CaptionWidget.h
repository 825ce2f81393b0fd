#pragma once
// A small push button that a form keeps at the top right of its client area, beside
// what the window manager draws: the window manager owns the title bar, so the
// button lives in the form itself. Several on one form line up from right to left,
// each Gap pixels from its neighbour. It paints a glyph or an icon, shows its hint
// only when asked to, and fires OnClick on a completed click: pressing, moving off
// and releasing fires nothing, and a disabled button swallows the click so the form
// under it never sees it. Main thread only.

#include <QAbstractButton>
#include <QChar>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

#include <functional>

class TWidget : public QAbstractButton {
  Q_OBJECT

 public:
  // Button size before the frame is taken off: the widget is 2 narrower and 4 lower.
  static constexpr int kButtonWidth = 26;
  static constexpr int kButtonHeight = 24;

  // AOwner must be a window: else "A Widget must be owned by a form".
  explicit TWidget(QWidget* AOwner);
  ~TWidget() override;

  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool AValue);
  const QFont& Font() const { return FFont; }
  void SetFont(const QFont& AValue);
  int Gap() const { return FGap; }
  void SetGap(int AValue);
  QChar Glyph() const { return FGlyph; }
  void SetGlyph(QChar AValue);
  const QString& Hint() const { return FHint; }
  void SetHint(const QString& AValue) { FHint = AValue; }
  int OffsetLeft() const { return FOffsetLeft; }
  void SetOffsetLeft(int AValue);
  int OffsetTop() const { return FOffsetTop; }
  void SetOffsetTop(int AValue);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool AValue) { FShowHint = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  bool UseIcon() const { return FUseIcon; }
  void SetUseIcon(bool AValue) { FUseIcon = AValue; }
  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& AValue);
  void SetOnClick(std::function<void()> AValue) { FOnClick = std::move(AValue); }

  // How many widgets the owner had when this one was made: 0 for the first.
  int WidgetNumber() const { return FWidgetNumber; }
  // Where the widget sits in the owner's client area for the owner's current width.
  QRect WidgetRect() const;
  // The rectangle for an owner of that width.
  static QRect WidgetRectFor(int AOwnerWidth, int AGap, int AWidgetNumber);

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  static QWidget* CheckedOwner(QWidget* AOwner);
  void UpdatePlace();
  void Clicked();

  QWidget* FOwner;
  QFont FFont;
  int FGap = 2;
  QChar FGlyph = QLatin1Char('v');
  QString FHint;
  int FOffsetLeft = 0;
  int FOffsetTop = 0;
  bool FShowHint = false;
  bool FVisible = true;
  bool FUseIcon = false;
  QIcon FIcon;
  std::function<void()> FOnClick;
  int FWidgetNumber = 0;
};
