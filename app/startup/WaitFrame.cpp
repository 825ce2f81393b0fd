/*
 * Shows a small fixed-size frame with a label and a gauge whose steps shrink as it fills, so it
 * can advance without knowing how much work is left. StepIt feeds the gauge's own value back
 * through SFWaitStep, so the gauge holds the only state.
 */
#include "app/startup/WaitFrame.h"

#include "foundation/forms/FormTranslator.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

// With a maximum of 100, 40 goes to 50, 50 to 55 and 75 to 76, while 100 stays.
int SFWaitStep(int APosition, int AMaximum) {
  if (APosition >= AMaximum) return APosition;
  if (APosition < AMaximum / 2) return std::min(APosition + 10, AMaximum);
  if (APosition < AMaximum * 3 / 4) return std::min(APosition + 5, AMaximum);
  return APosition + 1;
}

TFrWait::TFrWait(QWidget* AParent) : QFrame(AParent) {
  setObjectName(QStringLiteral("FrWait"));
  setFixedSize(360, 70);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  LabelLoading = new QLabel(QStringLiteral("Loading ..."), this);
  LabelLoading->setObjectName(QStringLiteral("LabelLoading"));
  LabelLoading->setAlignment(Qt::AlignCenter);
  QFont font = LabelLoading->font();
  font.setPixelSize(17);
  LabelLoading->setFont(font);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setRange(0, 100);
  ProgressBar->setFormat(QStringLiteral("%p%"));
  ProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: lime; }"));
  layout->addWidget(LabelLoading);
  layout->addWidget(ProgressBar);
  TranslateForm(this);
}

TFrWait* TFrWait::ShowOnTopOf(QWidget* AParent) {
  auto* frame = new TFrWait(AParent);
  // Repeats the constructor's 360 by 70. The place is computed once, so a later resize of the
  // parent does not centre the frame again.
  frame->move((AParent->width() - 360) / 2, (AParent->height() - 70) / 2);
  frame->raise();
  frame->show();
  return frame;
}

void TFrWait::StepIt(int ASteps) {
  for (int i = 0; i < ASteps; ++i) ProgressBar->setValue(SFWaitStep(ProgressBar->value(), ProgressBar->maximum()));
  // Paints immediately, where update() would wait for the event loop.
  ProgressBar->repaint();
}

int TFrWait::Position() const { return ProgressBar->value(); }
