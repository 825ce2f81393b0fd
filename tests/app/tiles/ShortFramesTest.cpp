// The tiles of open windows: one per window, sharing the panel's width, the selection,
// the bars' colours, and the clicks that bring a window back.
#include "app/tiles/ShortFrames.h"
#include "copyengine/records/CopyRecord.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Samples the middle row, away from the frame's top and bottom lines; for a height of 15 that is
// row 7.
QColor Pixel(const QImage& AImage, int AX) { return AImage.pixelColor(AX, AImage.height() / 2); }

TEST(TileBars, ColoursFollowTheCopyRecord) {
  // With no record at all the bar is still green, but its strength is 1, against 3 for an empty
  // record below.
  TSFBarColours none = SFCurrentBarColours(nullptr);
  EXPECT_EQ(none.Bar, kTileGreen);
  EXPECT_EQ(none.Background, QColor(Qt::white));
  EXPECT_EQ(none.Strength, 1);

  TThreadSafeSFCopyInfo info;
  EXPECT_EQ(SFCurrentBarColours(&info).Bar, kTileGreen);
  EXPECT_EQ(SFCurrentBarColours(&info).Strength, 3);
  {
    // The braces end the writer's life before the colours are read again.
    TSFCopyInfoWriter record(info);
    record->AddBadSector(0, 0, 512, true, 0);
  }
  EXPECT_EQ(SFCurrentBarColours(&info).Bar, kTileRed);
  {
    TSFCopyInfoWriter record(info);
    // The bad sector added above is still in the record, so this also shows that black for an
    // inaccessible source wins over red.
    record->SetUnaccessible(true);
  }
  const TSFBarColours inaccessible = SFCurrentBarColours(&info);
  EXPECT_EQ(inaccessible.Bar, QColor(Qt::black));
  EXPECT_EQ(inaccessible.Background, kTileSilver);
  EXPECT_EQ(inaccessible.Strength, 1);
}

TEST(TileBars, ABarFillsItsShareInsideTheFrame) {
  QImage image(100, 15, QImage::Format_ARGB32);
  // At 0 percent the whole inside keeps the background, from column 1 on, and only the frame is
  // black.
  SFPaintTileBar(image, 0, Qt::white, kTileGreen, 3);
  EXPECT_EQ(Pixel(image, 0), QColor(Qt::black));  // the frame stays
  EXPECT_EQ(Pixel(image, 1), QColor(Qt::white));
  EXPECT_EQ(Pixel(image, 50), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(50, 0), QColor(Qt::black));

  // Half of a 100 pixel image: column 25 lies in the bar and column 70 beyond it.
  SFPaintTileBar(image, 50, kTileSilver, QColor(Qt::black), 1);
  EXPECT_EQ(Pixel(image, 70), kTileSilver);
  const QColor bar = Pixel(image, 25);
  // Compared by lightness and not by exact colour, which leaves room for shading on the bar.
  EXPECT_LT(bar.lightness(), 100);

  // Even at 100 percent the bar must stop before column 99, which belongs to the frame.
  SFPaintTileBar(image, 100, Qt::white, kTileRed, 3);
  const QColor red = Pixel(image, 50);
  EXPECT_GT(red.red(), red.green() + 100);
  EXPECT_EQ(Pixel(image, 99), QColor(Qt::black));
}

class ShortFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed size gives the round numbers that the tests expect: a width of 900 to divide, and
    // a height of 33 to come back to.
    FPanel.setFixedSize(900, 33);
    FPanel.show();
    // The callback reads FActive each time it is called, so a test can choose the active window
    // after SetUp.
    FFrames = new TSFShortFrames(&FPanel, [this] { return FActive.data(); });
  }
  QWidget FPanel;
  TSFShortFrames* FFrames = nullptr;
  // A QPointer turns null when its window is destroyed, so the callback never hands out a dangling
  // pointer.
  QPointer<QObject> FActive;
};

TEST_F(ShortFramesTest, ThreeWindowsShareThePanelAndClosingThemRestoresItsHeight) {
  QWidget wizard, copyA, copyB;
  wizard.setWindowTitle(QStringLiteral("Copy my photos"));
  // Set before the updates, so that the tiles can take the look of an active or inactive window.
  FActive = &copyB;
  FFrames->OnWizardWindowUpdated(&wizard);
  FFrames->OnCopyWindowUpdated(&copyA, {}, nullptr, QStringLiteral("Folders"), 10, QStringLiteral("a.jpg"), 0);
  FFrames->OnCopyWindowUpdated(&copyB, {}, nullptr, QStringLiteral("Folders"), 40, QStringLiteral("b.jpg"), 75);
  ASSERT_EQ(FFrames->Count(), 3);
  // Three tiles double the panel's height from 33 to 66 and get 900 / 3 = 300 pixels each.
  EXPECT_EQ(FPanel.height(), 66);
  for (QObject* form : {static_cast<QObject*>(&wizard), static_cast<QObject*>(&copyA), static_cast<QObject*>(&copyB)})
    EXPECT_EQ(FFrames->Tile(form)->width(), 300);
  // The name contains the window's address, which keeps the tiles of different windows apart.
  EXPECT_EQ(FFrames->Tile(&wizard)->objectName(), QStringLiteral("NewWizardFrame%1").arg(quintptr(&wizard)));
  EXPECT_EQ(FFrames->Tile(&wizard)->findChild<QLabel*>(QStringLiteral("LabelWizard"))->text(),
            QStringLiteral("Copy my photos"));
  auto* tileB = static_cast<TFrProgressInline*>(FFrames->Tile(&copyB));
  // The first text carries the progress of the whole copy, 40, and the second that of the current
  // file, 75.
  EXPECT_EQ(tileB->LabelGlobalCopy->text(), QStringLiteral("Folders (40%)"));
  EXPECT_EQ(tileB->LabelCurrent->toolTip(), QStringLiteral("b.jpg (75%)"));
  EXPECT_EQ(tileB->SkinSection(), QStringLiteral("PANEL_LOW"));  // the active window's tile
  EXPECT_EQ(static_cast<TFrProgressInline*>(FFrames->Tile(&copyA))->SkinSection(), QStringLiteral("PANEL"));
  EXPECT_EQ(static_cast<TFrWizardInline*>(FFrames->Tile(&wizard))->SkinSection(), QStringLiteral("ICOLINE"));

  FFrames->RemoveFromShortFrameList(&copyA);
  // Two tiles remain, so each grows to 900 / 2 = 450.
  EXPECT_EQ(FFrames->Tile(&wizard)->width(), 450);
  FFrames->RemoveFromShortFrameList(&copyB);
  FFrames->RemoveFromShortFrameList(&wizard);
  EXPECT_EQ(FFrames->Count(), 0);
  EXPECT_EQ(FPanel.height(), 33);
}

// Long paths lose their middle, never the start, the name or the percentage; and tiles
// with long texts do not hold the window they sit in wider than the user makes it.
TEST(ShortFramesLayout, LongTextsAreShortenedInTheMiddleAndNeverWidenTheWindow) {
  // A real window with a layout is needed here, because a fixed-size panel would hide any width
  // that the tiles demand.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* panel = new QWidget(&window);
  layout->addWidget(panel);
  layout->addStretch();
  window.resize(1200, 200);
  window.show();
  TSFShortFrames frames(panel, [] { return nullptr; });
  // The path has 12 + 150 + 10 = 172 characters, too many for a tile a third of the window wide.
  const QString path = QStringLiteral("/media/disk/") + QString(150, QLatin1Char('x')) + QStringLiteral("/photo.jpg");
  QWidget a, b, c;
  for (QWidget* form : {&a, &b, &c})
    frames.OnCopyWindowUpdated(form, {}, nullptr, path, 40, path, 7);
  // Layout changes are handled through posted events, so they must be processed before sizes are
  // read.
  QApplication::processEvents();
  EXPECT_LT(window.minimumSizeHint().width(), 300) << "the tiles ask for no width of their own";
  window.resize(600, 200);
  QApplication::processEvents();
  EXPECT_EQ(window.width(), 600) << "the window shrinks again";
  auto* tile = static_cast<TFrProgressInline*>(frames.Tile(&a));
  // Three tiles share 600 pixels, at most 200 each.
  EXPECT_LE(tile->width(), 200);
  // ShownText gives the shortened text as displayed, while the tooltip checked at the end keeps
  // the full one.
  const QString shown = tile->LabelGlobalCopy->ShownText();
  EXPECT_TRUE(shown.startsWith(QLatin1String("/media/"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QLatin1String(" (40%)"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the middle is left out";
  EXPECT_TRUE(tile->LabelCurrent->ShownText().endsWith(QLatin1String(" (7%)")));
  EXPECT_EQ(tile->LabelGlobalCopy->toolTip(), path + QStringLiteral(" (40%)")) << "the whole text stays at hand";
}

TEST_F(ShortFramesTest, AWindowThatGoesTakesItsTile) {
  // Created on the heap so that the test can destroy it without calling RemoveFromShortFrameList;
  // the tile has to go by itself.
  auto* wizard = new QWidget;
  FFrames->OnWizardWindowUpdated(wizard);
  EXPECT_EQ(FFrames->Count(), 1);
  delete wizard;
  EXPECT_EQ(FFrames->Count(), 0);
}

TEST_F(ShortFramesTest, ClickingACopyTileRestoresItsWindowAndRaisesItsOwnWindows) {
  QWidget copyWindow, badSectors;
  copyWindow.showMinimized();
  // The second window is passed as belonging to the copy window. The test never shows it, so only
  // the click can make it visible.
  FFrames->OnCopyWindowUpdated(&copyWindow, {&badSectors}, nullptr, QStringLiteral("t"), 1, QStringLiteral("c"), 2);
  auto* tile = static_cast<TFrProgressInline*>(FFrames->Tile(&copyWindow));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // Sent to a label inside the tile, since a click on a child has to count for the whole tile. The
  // release alone is enough; no press comes first.
  QApplication::sendEvent(tile->LabelCurrent, &release);
  EXPECT_FALSE(copyWindow.isMinimized());
  EXPECT_TRUE(copyWindow.isVisible());
  EXPECT_TRUE(badSectors.isVisible());
}

}  // namespace
