/*
 * Lays out and paints the view of one damaged file. Prepare binds a record and fits the map to the
 * room it has; ShowBadSectors then reads the record under its lock, paints the strips and writes
 * the computed sizes back. Marking the frame active or inactive changes its border, caption font
 * and buttons. A change of width, border or button panel goes through ArrangeControls, which
 * places the children and repaints a map whose size changed. The two buttons only set flags in the
 * record.
 */
#include "copyengine/ui/BadSectorsMapFrame.h"

#include "copyengine/records/BadSectorsMap.h"
#include "copyengine/records/CopyRecord.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Format.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

namespace {

constexpr int kButtonGap = 2;

void SetEnabledWhenChanged(QWidget* AControl, bool AEnabled) {
  if (AControl->isEnabled() != AEnabled) AControl->setEnabled(AEnabled);
}

}  // namespace

TFrBadSectorsInFile::TFrBadSectorsInFile(QWidget* AOwner) : QFrame(AOwner) {
  setObjectName(QStringLiteral("FrBadSectorsInFile"));

  lblCaption = new QLabel(this);
  lblCaption->setObjectName(QStringLiteral("lblCaption"));
  // File names are shown as they are, never as markup.
  lblCaption->setTextFormat(Qt::PlainText);
  lblCaption->setAlignment(Qt::AlignCenter);

  pnlInfo = new QFrame(this);
  pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
  pnlInfo->setFrameShape(QFrame::Panel);
  pnlInfo->setFrameShadow(QFrame::Sunken);

  imgMap = new QLabel(pnlInfo);
  imgMap->setObjectName(QStringLiteral("imgMap"));
  imgMap->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  pnlButtons = new QWidget(pnlInfo);
  pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
  btnCopyLater = new QPushButton(QStringLiteral("Copy later"), pnlButtons);
  btnCopyLater->setObjectName(QStringLiteral("btnCopyLater"));
  btnDontCopyFile = new QPushButton(QStringLiteral("Don't copy file"), pnlButtons);
  btnDontCopyFile->setObjectName(QStringLiteral("btnDontCopyFile"));
  connect(btnCopyLater, &QPushButton::clicked, this, [this] { CopyLaterClick(); });
  connect(btnDontCopyFile, &QPushButton::clicked, this, [this] { DontCopyFileClick(); });

  lblError = new QLabel(this);
  lblError->setObjectName(QStringLiteral("lblError"));
  lblError->setTextFormat(Qt::PlainText);
  lblError->setAlignment(Qt::AlignCenter);
  lblError->setWordWrap(true);
  lblError->setVisible(false);

  // Fixed sizes from the font: the window stacks frames by their height.
  const QFontMetrics metrics(font());
  // Two text lines, the file name and the three sizes, plus 4 pixels of air.
  FCaptionHeight = 2 * metrics.lineSpacing() + 4;
  const int buttonHeight = std::max(btnCopyLater->sizeHint().height(), btnDontCopyFile->sizeHint().height());
  FButtonPanelWidth =
      std::max(btnCopyLater->sizeHint().width(), btnDontCopyFile->sizeHint().width()) + 2 * kButtonGap;
  // Room for the thicker border of the active frame, so activity never changes the height.
  FInfoHeight = 2 * buttonHeight + 3 * kButtonGap + 2 * pnlInfo->frameWidth() + 2 * 2;
  const int errorHeight = 2 * metrics.lineSpacing() + 2;
  setFixedHeight(FCaptionHeight + FInfoHeight + errorHeight);
  resize(400, height());
  // Called directly because Qt holds back the resize event of a hidden widget until it is shown,
  // and the children need their places before that.
  ArrangeControls();

  TranslateForm(this);
}

TFrBadSectorsInFile::~TFrBadSectorsInFile() = default;

// Places the children from the current width, the border and the button panel's state. The border
// is only an inset here, so the inner height varies while the frame's height stays. With buttons
// 24 high the active border of 2 leaves exactly 24 for each button, and a border of 0 leaves 26.
void TFrBadSectorsInFile::ArrangeControls() {
  const int W = width();
  lblCaption->setGeometry(0, 0, W, FCaptionHeight);
  pnlInfo->setGeometry(0, FCaptionHeight, W, FInfoHeight);
  lblError->setGeometry(0, FCaptionHeight + FInfoHeight, W, height() - FCaptionHeight - FInfoHeight);

  const QRect client = pnlInfo->contentsRect().adjusted(FInfoBorderWidth, FInfoBorderWidth, -FInfoBorderWidth,
                                                        -FInfoBorderWidth);
  // isVisibleTo asks whether the panel would show along with its parent. isVisible would be false
  // until the window is on screen, and the map would then take the buttons' room.
  const int buttons = pnlButtons->isVisibleTo(pnlInfo) ? FButtonPanelWidth : 0;
  pnlButtons->setGeometry(client.right() + 1 - FButtonPanelWidth, client.top(), FButtonPanelWidth,
                          client.height());
  const int buttonHeight = (client.height() - 3 * kButtonGap) / 2;
  btnCopyLater->setGeometry(kButtonGap, kButtonGap, FButtonPanelWidth - 2 * kButtonGap, buttonHeight);
  btnDontCopyFile->setGeometry(kButtonGap, 2 * kButtonGap + buttonHeight, FButtonPanelWidth - 2 * kButtonGap,
                               buttonHeight);

  const QSize before = imgMap->size();
  imgMap->setGeometry(client.left(), client.top(), std::max(0, client.width() - buttons), client.height());
  // Repeats the last drawing only if there was one and the size really changed. It passes false,
  // so a mere layout change never writes to the record.
  if (FShown && imgMap->size() != before) DrawMap(FShownPos, FShownFileSize, false);
}

void TFrBadSectorsInFile::resizeEvent(QResizeEvent* AEvent) {
  QFrame::resizeEvent(AEvent);
  ArrangeControls();
}

void TFrBadSectorsInFile::Prepare(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo) {
  lblCaption->setText(AFileName);
  FFileName = AFileName;
  // The layout comes first, so that the new image gets the map's current size.
  ArrangeControls();
  FMapImage = QImage(imgMap->size(), QImage::Format_RGB16);
  FInfo = AInfo;
  btnCopyLater->setEnabled(true);
}

void TFrBadSectorsInFile::ShowBadSectors(std::int64_t APos, std::int64_t AFileSize) {
  if (FInfo == nullptr) return;
  // The arguments are kept before drawing, so that ArrangeControls can repeat the picture at
  // another width. This is the only path that stores the sizes.
  FShown = true;
  FShownPos = APos;
  FShownFileSize = AFileSize;
  DrawMap(APos, AFileSize, true);
}

// Works in three steps: copy what is needed from the record, paint without holding its lock, then
// lock it again for writing if the sizes are to be stored. The map is calculated for the width in
// pixels, so another width needs a new calculation and not a scaled picture.
void TFrBadSectorsInFile::DrawMap(std::int64_t APos, std::int64_t AFileSize, bool AStoreSizes) {
  const QSize size = imgMap->size();
  TSFBadSectorsMap map;
  QString error;
  {
    // One snapshot of the record: the worker changes it meanwhile.
    TSFCopyInfoReader record(*FInfo);
    map = SFCalculateBadSectorsMap(*record, APos, AFileSize, size.width());
    error = record->ErrorMessage();
  }

  QImage image(size, QImage::Format_RGB16);
  // A map with no width or height gives a null image, on which QPainter cannot paint. The caption,
  // sizes and error are still updated in that case.
  if (!image.isNull()) {
    // Whatever no strip covers stays black.
    image.fill(Qt::black);
    QPainter canvas(&image);
    for (const TSFMapStrip& strip : map.Strips)
      PaintGradientRect(strip.X1, 0, strip.X2, size.height(), canvas, QColor::fromRgb(strip.Color),
                        strip.Fade);
  }
  FMapImage = image;
  imgMap->setPixmap(QPixmap::fromImage(image));

  QString caption =
      FormatTranslated(QStringLiteral("USFBadSectorsInFileFrame_CaptionBad"),
                       QStringLiteral("%s.\r\nGood: %s. Can be recovered: %s. Damaged: %s."),
                       {FFileName, CalculateSizeString(map.Sizes.Good),
                        CalculateSizeString(map.Sizes.Recover), CalculateSizeString(map.Sizes.Broken)});
  // The text carries Windows line ends, while the label needs a bare line feed.
  caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lblCaption->setText(caption);

  if (AStoreSizes) {
    TSFCopyInfoWriter record(*FInfo);
    record->SetGoodSize(map.Sizes.Good);
    record->SetRecoverSize(map.Sizes.Recover);
    record->SetBrokenSize(map.Sizes.Broken);
  }

  // The label is touched only when the text differs, since this runs on every redraw.
  if (error != lblError->text()) {
    lblError->setText(error);
    lblError->setToolTip(error);
  }
  lblError->setVisible(!error.isEmpty());
}

QString TFrBadSectorsInFile::CalculateSizeString(std::int64_t ASize) {
  return SFBadSectorsSizeText(ASize);
}

// The border eats into the map: going from 0 to 2 makes it 4 pixels narrower and lower, and
// ArrangeControls redraws it if it was shown.
void TFrBadSectorsInFile::SetInfoBorderWidth(int AWidth) {
  if (FInfoBorderWidth == AWidth) return;
  FInfoBorderWidth = AWidth;
  ArrangeControls();
}

void TFrBadSectorsInFile::SetCaptionBold(bool ABold) {
  QFont f = lblCaption->font();
  f.setBold(ABold);
  lblCaption->setFont(f);
}

// Needs a record; both callers check for one first. Without bad blocks both buttons go off. With
// them, an active frame offers "Copy later" only under sfiReplaceBad, and a frame turning inactive
// keeps its buttons as they are.
void TFrBadSectorsInFile::SetButtonsOnActivityChange(bool AActive) {
  bool haveBlocks = false;
  TSFInstruction instruction = sfiAskMe;
  {
    TSFCopyInfoReader record(*FInfo);
    haveBlocks = record->HaveBadSectors();
    instruction = record->Instruction();
  }
  if (!haveBlocks) {
    SetEnabledWhenChanged(btnCopyLater, false);
    SetEnabledWhenChanged(btnDontCopyFile, false);
  } else if (AActive) {
    SetEnabledWhenChanged(btnCopyLater, instruction == sfiReplaceBad);
  }
}

void TFrBadSectorsInFile::MarkAsActive(bool ASingleFrameMode) {
  if (FInfo == nullptr) return;
  // Border, font and buttons change only on the switch from inactive to active, so repeated calls
  // don't undo a button the user's click has disabled. The frame mode below is applied on each
  // call, because it can change while the activity does not.
  if (!FMarkedAsActive) {
    FMarkedAsActive = true;
    SetInfoBorderWidth(2);
    SetCaptionBold(true);
    SetButtonsOnActivityChange(true);
  }
  if (ASingleFrameMode)
    SelectSingleFrameMode();
  else
    SelectMultipleFramesMode();
}

void TFrBadSectorsInFile::MarkAsInActive(bool ASingleFrameMode) {
  if (FInfo == nullptr) return;
  if (FMarkedAsActive) {
    FMarkedAsActive = false;
    SetInfoBorderWidth(0);
    SetCaptionBold(false);
    SetButtonsOnActivityChange(false);
  }
  if (ASingleFrameMode)
    SelectSingleFrameMode();
  else
    SelectMultipleFramesMode();
}

void TFrBadSectorsInFile::SelectSingleFrameMode() {
  if (FSingleFrameMode) return;
  FSingleFrameMode = true;
  // Hiding the panel gives its width to the map, so the layout must follow the change of
  // visibility here and in the opposite method.
  pnlButtons->setVisible(false);
  ArrangeControls();
}

void TFrBadSectorsInFile::SelectMultipleFramesMode() {
  if (!FSingleFrameMode) return;
  FSingleFrameMode = false;
  pnlButtons->setVisible(true);
  ArrangeControls();
}

void TFrBadSectorsInFile::DontCopyFileClick() {
  if (FInfo != nullptr) {
    // The inner scope frees the record's lock before the button is touched.
    TSFCopyInfoWriter record(*FInfo);
    record->SetSkipFile(true);
  }
  btnDontCopyFile->setEnabled(false);
}

void TFrBadSectorsInFile::CopyLaterClick() {
  // Disabled at once, so one click makes one request. Prepare enables the button again, and so can
  // a later switch to active.
  btnCopyLater->setEnabled(false);
  if (FInfo != nullptr) {
    TSFCopyInfoWriter record(*FInfo);
    record->SetTryLater(true);
  }
}
