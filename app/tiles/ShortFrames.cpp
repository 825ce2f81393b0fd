/*
 * Keeps a strip of clickable tiles in step with the open windows. TSFShortFrames maps a window
 * pointer to its tile: an update notice finds or creates the tile, refreshes the selection of the
 * whole list, then hands the new texts to that tile. Tiles watch their panel and labels through an
 * event filter, and a mouse release there leads to Clicked, which brings the remembered window
 * forward. The destroyed signal of a window removes its tile. The top panel grows with the tallest
 * tile and gets its first height back when the list is empty.
 */
#include "app/tiles/ShortFrames.h"

#include "copyengine/records/CopyRecord.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/rtl/Trace.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The attribute that names a tile's window.
constexpr const char* kTileFormAttr = "AttrAECC39BA24DC4C19BD3B325718917182";

TSFTileLabel* TileLabel(QWidget* AParent, const QString& AName, const QString& ACaption) {
  auto* label = new TSFTileLabel(ACaption, AParent);
  label->setObjectName(AName);
  label->setAlignment(Qt::AlignCenter);
  label->setCursor(Qt::PointingHandCursor);
  label->setToolTip(ACaption);
  return label;
}

// " (NN%)" of a progress line stays visible however narrow the tile is.
QString WithPercent(const QString& AText, int APercent, int& AEndingLength) {
  // 45 gives " (45%)" and a length of 6, which the caller passes on to SetTileText. The number is
  // not limited here: 120 reads 120% although SFPaintTileBar stops its bar at 100.
  const QString ending = QStringLiteral(" (%1%)").arg(APercent);
  AEndingLength = int(ending.size());
  return AText + ending;
}

}  // namespace

TSFTileLabel::TSFTileLabel(const QString& AText, QWidget* AParent) : QLabel(AText, AParent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TSFTileLabel::SetTileText(const QString& AText, int AKeptEnding) {
  // ShownText cuts the text at its size minus FKeptEnding, so the count must lie between 0 and the
  // text's length: 6 on a text of 4 characters becomes 4.
  FKeptEnding = std::clamp(AKeptEnding, 0, int(AText.size()));
  setText(AText);
  setToolTip(AText);
  update();
}

QString TSFTileLabel::ShownText() const {
  const QString whole = text();
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  if (metrics.horizontalAdvance(whole) <= width) return whole;
  // With 100 pixels of room and an ending 30 wide, the rest is shortened to 70 and the ending is
  // put back behind it. With FKeptEnding 0 the ending is empty and the whole text is shortened in
  // its middle.
  const QString ending = whole.right(FKeptEnding);
  const int endingWidth = metrics.horizontalAdvance(ending);
  if (endingWidth >= width) return metrics.elidedText(ending, Qt::ElideLeft, width);
  return metrics.elidedText(whole.left(whole.size() - FKeptEnding), Qt::ElideMiddle, width - endingWidth) + ending;
}

QSize TSFTileLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize TSFTileLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void TSFTileLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Replaces QLabel's own painting, which would draw text() uncut. No mnemonic flag is passed, so
  // an & in a folder name is drawn as it stands.
  style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

// The flags are turned into plain colours before the reader goes out of scope, so the caller can
// paint without holding the record. Inaccessible is tested first and wins over bad sectors.
TSFBarColours SFCurrentBarColours(TThreadSafeSFCopyInfo* AInfo) {
  if (!AInfo) return {Qt::white, kTileGreen, 1};
  TSFCopyInfoReader record(*AInfo);
  if (record->Unaccessible()) return {kTileSilver, Qt::black, 1};
  return {Qt::white, record->HaveBadSectors() ? kTileRed : kTileGreen, 3};
}

void SFPaintTileBar(QImage& AImage, int APercent, const QColor& ABackground, const QColor& ABar, int AStrength) {
  const int w = AImage.width();
  const int h = AImage.height();
  if (w < 3 || h < 3) return;
  QPainter painter(&AImage);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, w - 1, h - 1);
  // Integer division rounds down: 356 pixels at 50 % give x = 178, while 100 pixels at 1 % give x
  // = 1, too little for the bar below, so the background fills the whole inside.
  const int x = w * std::clamp(APercent, 0, 100) / 100;
  // The unfilled part keeps the frame around it.
  const int from = std::max(x, 1);
  // A QRect made from two points includes both corners, so w - 2 and h - 2 are the last pixels
  // inside the frame. At 100 % from equals w and no background is left to fill.
  if (from <= w - 2) painter.fillRect(QRect(QPoint(from, 1), QPoint(w - 2, h - 2)), ABackground);
  if (x > 1) PaintGradientRect(1, 1, std::min(x, w - 1), h - 1, painter, ABar, AStrength);
}

// ---- Tiles ---------------------------------------------------------------------------

TFrShortFrameBase::TFrShortFrameBase(QWidget* AParent, const char* ASelected, const char* AUnselected)
    : QFrame(AParent), FSelectedSection(ASelected), FUnselectedSection(AUnselected) {
  // The section names are kept as bare pointers and must outlive the tile; the derived tiles pass
  // string literals. PanelClient starts in the selected section until SetSelected settles the real
  // state.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PanelClient = new QFrame(this);
  PanelClient->setObjectName(QStringLiteral("PanelClient"));
  PanelClient->setProperty("skinSection", QString::fromLatin1(ASelected));
  static_cast<QFrame*>(PanelClient)->setFrameShape(QFrame::Panel);
  static_cast<QFrame*>(PanelClient)->setFrameShadow(QFrame::Sunken);
  layout->addWidget(PanelClient);
  setProperty("skinSection", QStringLiteral("GROUPBOX"));
  Watch(PanelClient);
}

QString TFrShortFrameBase::SkinSection() const { return PanelClient->property("skinSection").toString(); }

void TFrShortFrameBase::SetSelected(bool ASelected) {
  const QString section = QString::fromLatin1(ASelected ? FSelectedSection : FUnselectedSection);
  // UpdateShortFrames calls this for the whole list on each notice and panel resize, so an
  // unchanged section leaves before any style work.
  if (SkinSection() == section) return;
  PanelClient->setProperty("skinSection", section);
  // Style sheets may draw the sections differently: let them look again.
  PanelClient->style()->unpolish(PanelClient);
  PanelClient->style()->polish(PanelClient);
  PanelClient->update();
}

// Until an update sets FForm, and again once that window is destroyed and the QPointer turns null,
// releases pass on to QFrame. The button is not looked at, so a right click counts too. Exceptions
// are caught here because they must not travel through Qt's event dispatch; the release still
// counts as handled.
bool TFrShortFrameBase::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::MouseButtonRelease && FForm) {
    try {
      Clicked(AWatched == PanelClient ? nullptr : AWatched);
    } catch (const std::exception& e) {
      TraceLine(QStringLiteral("Tile click failed: ") + QString::fromUtf8(e.what()));
    }
    return true;
  }
  return QFrame::eventFilter(AWatched, AEvent);
}

void TFrShortFrameBase::BringForward(QWidget* AWidget) {
  if (!AWidget) return;
  QWidget* window = AWidget;
  // In an MDI area the form sits inside a QMdiSubWindow, so that frame is shown, restored and
  // raised, while the focus goes to the form itself.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(AWidget->parentWidget())) window = sub;
  window->show();
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
  AWidget->setFocus();
}

TFrNavigatorInline::TFrNavigatorInline(QWidget* AParent) : TFrShortFrameBase(AParent, "PANEL", "ICOLINE") {
  // Ensure reads this height, before the tile enters the panel's layout, to decide how high the
  // panel must be.
  resize(360, 52);
  auto* layout = new QVBoxLayout(PanelClient);
  layout->setContentsMargins(0, 8, 0, 8);
  LabelLeftFolder = TileLabel(PanelClient, QStringLiteral("LabelLeftFolder"), QStringLiteral("Left folder"));
  LabelRightFolder = TileLabel(PanelClient, QStringLiteral("LabelRightFolder"), QStringLiteral("Right Folder"));
  layout->addWidget(LabelLeftFolder, 0, Qt::AlignTop);
  layout->addStretch();
  layout->addWidget(LabelRightFolder, 0, Qt::AlignBottom);
  Watch(LabelLeftFolder);
  Watch(LabelRightFolder);
}

void TFrNavigatorInline::OnNavigatorWindowUpdated(QObject* AForm) {
  FForm = AForm;
  if (auto* source = dynamic_cast<ISFNavigatorTileSource*>(AForm)) {
    LabelLeftFolder->SetTileText(source->GetLeftFolder());
    LabelRightFolder->SetTileText(source->GetRightFolder());
  }
}

void TFrNavigatorInline::Clicked(QObject* ALabel) {
  // BringForward ends with setFocus on the window, so the pane is chosen after it and keeps the
  // focus. A click on the panel arrives as null and picks the left pane, as the left label does.
  BringForward(qobject_cast<QWidget*>(FForm.data()));
  if (auto* source = dynamic_cast<ISFNavigatorTileSource*>(FForm.data())) source->FocusPane(ALabel != LabelRightFolder);
}

TFrWizardInline::TFrWizardInline(QWidget* AParent) : TFrShortFrameBase(AParent, "PANEL", "ICOLINE") {
  resize(360, 52);
  auto* layout = new QVBoxLayout(PanelClient);
  LabelWizard = TileLabel(PanelClient, QStringLiteral("LabelWizard"), QStringLiteral("Wizard"));
  layout->addWidget(LabelWizard);
  Watch(LabelWizard);
}

void TFrWizardInline::OnWizardWindowUpdated(QObject* AForm) {
  FForm = AForm;
  if (auto* widget = qobject_cast<QWidget*>(AForm)) {
    LabelWizard->SetTileText(widget->windowTitle());
  }
}

void TFrWizardInline::Clicked(QObject*) { BringForward(qobject_cast<QWidget*>(FForm.data())); }

TFrProgressInline::TFrProgressInline(QWidget* AParent) : TFrShortFrameBase(AParent, "PANEL_LOW", "PANEL") {
  resize(360, 66);
  auto* layout = new QVBoxLayout(PanelClient);
  layout->setContentsMargins(1, 0, 1, 0);
  layout->setSpacing(2);
  LabelGlobalCopy = TileLabel(PanelClient, QStringLiteral("LabelGlobalCopy"), QStringLiteral("Folders copying"));
  ImageProgressTotal = new QLabel(PanelClient);
  ImageProgressTotal->setObjectName(QStringLiteral("ImageProgressTotal"));
  LabelCurrent = TileLabel(PanelClient, QStringLiteral("LabelCurrent"), QStringLiteral("Current file copying"));
  ImageProgressCurrent = new QLabel(PanelClient);
  ImageProgressCurrent->setObjectName(QStringLiteral("ImageProgressCurrent"));
  for (QLabel* image : {ImageProgressTotal, ImageProgressCurrent}) {
    image->setFixedHeight(15);
    image->setMinimumWidth(10);
    image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  layout->addWidget(LabelGlobalCopy);
  layout->addWidget(ImageProgressTotal);
  layout->addWidget(LabelCurrent);
  layout->addWidget(ImageProgressCurrent);
  for (QWidget* w : {static_cast<QWidget*>(LabelGlobalCopy), static_cast<QWidget*>(LabelCurrent)}) Watch(w);
  FTotal = QImage(356, 15, QImage::Format_ARGB32);
  FCurrent = QImage(356, 15, QImage::Format_ARGB32);
}

void TFrProgressInline::OnCopyWindowUpdated(QObject* AForm, const QObjectList& AChildForms,
                                            TThreadSafeSFCopyInfo* ACopyInfo, const QString& ATotalText,
                                            int ATotalPercent, const QString& ACurrentText, int ACurrentPercent) {
  // Both lines share this variable: the second WithPercent call overwrites it, so the first value
  // must reach its label before that.
  int kept = 0;
  const QString total = WithPercent(ATotalText, ATotalPercent, kept);
  LabelGlobalCopy->SetTileText(total, kept);
  const QString current = WithPercent(ACurrentText, ACurrentPercent, kept);
  LabelCurrent->SetTileText(current, kept);
  FForm = AForm;
  FChildForms.clear();
  for (QObject* child : AChildForms) FChildForms << child;
  // The record's flags are read under its lock; painting happens after it is released.
  const TSFBarColours colours = SFCurrentBarColours(ACopyInfo);
  // At least 3, the smallest size SFPaintTileBar draws. Both images take the width of the total
  // bar's label, since both labels fill the same column.
  const int width = std::max(ImageProgressTotal->width(), 3);
  if (FTotal.width() != width) {
    FTotal = QImage(width, 15, QImage::Format_ARGB32);
    FCurrent = QImage(width, 15, QImage::Format_ARGB32);
  }
  SFPaintTileBar(FTotal, ATotalPercent, Qt::white, kTileGreen, 3);
  SFPaintTileBar(FCurrent, ACurrentPercent, colours.Background, colours.Bar, colours.Strength);
  ImageProgressTotal->setPixmap(QPixmap::fromImage(FTotal));
  ImageProgressCurrent->setPixmap(QPixmap::fromImage(FCurrent));
}

// Opens a group of windows: the children are shown and raised first, then the copy window is
// raised and activated last. Children destroyed meanwhile are null in the list and skipped.
void TFrProgressInline::Clicked(QObject*) {
  auto* window = qobject_cast<QWidget*>(FForm.data());
  if (!window) return;
  window->show();
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  for (const QPointer<QObject>& child : FChildForms)
    if (auto* w = qobject_cast<QWidget*>(child.data())) {
      w->show();
      w->raise();
    }
  window->raise();
  window->activateWindow();
}

// ---- The list -------------------------------------------------------------------------

TSFShortFrames::TSFShortFrames(QWidget* ATopPanel, std::function<QObject*()> AActiveForm)
    : QObject(ATopPanel), TopPanel(ATopPanel), FActiveForm(std::move(AActiveForm)),
      FInitialTopPanelHeight(ATopPanel->height()) {
  // Ensure casts this layout to QHBoxLayout and inserts before its last item, so a panel that
  // brings its own layout must have a horizontal one ending in a stretch.
  if (!TopPanel->layout()) {
    auto* layout = new QHBoxLayout(TopPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
  }
  TopPanel->installEventFilter(this);
}

TSFShortFrames::~TSFShortFrames() {
  if (TopPanel) TopPanel->removeEventFilter(this);
}

template <class T>
T* TSFShortFrames::Ensure(QObject* AForm, const char* ATrace, const char* ANamePrefix) {
  TraceLine(QString::fromLatin1(ATrace));
  auto it = FShortFrameList.find(AForm);
  // A window must keep to one kind of tile: the cast gives null for another kind, and the update
  // methods use the result at once.
  if (it != FShortFrameList.end()) return qobject_cast<T*>(it->second);
  auto* tile = new T(TopPanel);
  tile->setObjectName(QString::fromLatin1(ANamePrefix) + QString::number(quintptr(AForm)));
  FShortFrameList[AForm] = tile;
  // The panel grows here but does not shrink: from a height of 40, a navigator tile makes it 52
  // and a copy tile 66, and it stays at 66 until the list is empty.
  if (TopPanel->height() < tile->height()) TopPanel->setFixedHeight(tile->height());
  // Tiles share the panel's width equally and ask for none of their own, so they never
  // hold the main window wider than the user makes it.
  tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  tile->setMinimumWidth(0);
  auto* layout = static_cast<QHBoxLayout*>(TopPanel->layout());
  // The last item is the closing stretch: with two tiles count() is 3 and the new tile goes in at
  // index 2. Equal stretch factors of 1 divide the width evenly.
  layout->insertWidget(layout->count() - 1, tile, 1);
  tile->show();
  // A window that goes takes its tile with it, also when no removal notice comes.
  connect(AForm, &QObject::destroyed, this, [this, AForm] { RemoveFromShortFrameList(AForm); });
  return tile;
}

TFrNavigatorInline* TSFShortFrames::EnsureInNavigatorFrameList(QObject* AForm) {
  return Ensure<TFrNavigatorInline>(AForm, "Ensure In Navigator Frame List action", "NewFrame");
}

TFrWizardInline* TSFShortFrames::EnsureInWizardFrameList(QObject* AForm) {
  return Ensure<TFrWizardInline>(AForm, "Ensure In Wizard Frame List action", "NewWizardFrame");
}

TFrProgressInline* TSFShortFrames::EnsureInCopyFrameList(QObject* AForm) {
  return Ensure<TFrProgressInline>(AForm, "Ensure In Copy Frame List action", "NewFrame");
}

QWidget* TSFShortFrames::Tile(QObject* AForm) const {
  auto it = FShortFrameList.find(AForm);
  return it == FShortFrameList.end() ? nullptr : it->second;
}

// Can run twice for one window, by a direct call and by its destroyed signal; the second run finds
// nothing. The object may already be half destroyed, so AForm serves as a key and is not
// dereferenced.
void TSFShortFrames::RemoveFromShortFrameList(QObject* AForm) {
  auto it = FShortFrameList.find(AForm);
  if (it == FShortFrameList.end()) return;
  TraceLine(QStringLiteral("Remove From Short Frame List action"));
  delete it->second;
  FShortFrameList.erase(it);
  UpdateShortFrames();
  if (FShortFrameList.empty()) TopPanel->setFixedHeight(FInitialTopPanelHeight);
}

void TSFShortFrames::UpdateShortFrames() {
  TraceLine(QStringLiteral("Update Short Frames action"));
  // The layout gives each tile an equal share of the panel (the same stretch, no minimum).
  QObject* active = FActiveForm ? FActiveForm() : nullptr;
  // With no active window, or one that has no tile, all tiles become unselected. The map holds
  // QWidget pointers, so the dynamic_cast crosses over to the interface.
  for (auto& [form, tile] : FShortFrameList)
    if (auto* frame = dynamic_cast<ISFShortFrame*>(tile)) frame->SetSelected(form == active);
  if (QLayout* layout = TopPanel->layout()) layout->activate();
  TopPanel->update();
}

bool TSFShortFrames::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == TopPanel && AEvent->type() == QEvent::Resize) UpdateShortFrames();
  return QObject::eventFilter(AWatched, AEvent);
}

void TSFShortFrames::OnNavigatorWindowUpdated(QObject* AForm) {
  TFrNavigatorInline* tile = EnsureInNavigatorFrameList(AForm);
  tile->setProperty(kTileFormAttr, QVariant::fromValue(AForm));
  UpdateShortFrames();
  tile->OnNavigatorWindowUpdated(AForm);
}

void TSFShortFrames::OnWizardWindowUpdated(QObject* AForm) {
  TFrWizardInline* tile = EnsureInWizardFrameList(AForm);
  tile->setProperty(kTileFormAttr, QVariant::fromValue(AForm));
  UpdateShortFrames();
  tile->OnWizardWindowUpdated(AForm);
}

void TSFShortFrames::OnCopyWindowUpdated(QObject* AForm, const QObjectList& AChildForms,
                                         TThreadSafeSFCopyInfo* ACopyInfo, const QString& ATotalText,
                                         int ATotalPercent, const QString& ACurrentText, int ACurrentPercent) {
  TFrProgressInline* tile = EnsureInCopyFrameList(AForm);
  tile->setProperty(kTileFormAttr, QVariant::fromValue(AForm));
  // The layout must run first: the tile's update reads the width of its progress label to size the
  // bar images.
  UpdateShortFrames();
  tile->OnCopyWindowUpdated(AForm, AChildForms, ACopyInfo, ATotalText, ATotalPercent, ACurrentText, ACurrentPercent);
}
