#pragma once
// The start-up wait frame: "Loading ..." over a gauge, shown over the main window
// while it starts.

#include <QFrame>

class QLabel;
class QProgressBar;

// The gauge's next position: +10 below half of the maximum, +5 below three quarters,
// +1 above that, and no further at the maximum.
int SFWaitStep(int APosition, int AMaximum = 100);

class TFrWait : public QFrame {
  Q_OBJECT

 public:
  explicit TFrWait(QWidget* AParent);
  // Made over the parent, centred, in front and shown.
  static TFrWait* ShowOnTopOf(QWidget* AParent);
  // Advances the gauge ASteps steps and repaints it at once.
  void StepIt(int ASteps = 1);
  int Position() const;

 private:
  QLabel* LabelLoading;
  QProgressBar* ProgressBar;
};
