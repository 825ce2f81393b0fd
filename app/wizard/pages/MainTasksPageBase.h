#pragma once
// What every wizard page shares: its host (the wizard that owns it) and the scan
// state the wizard looks at before it frees pages.

#include "app/wizard/window/MainTasksInterfaces.h"

#include <QFrame>

class QLabel;

class TMainTasksPageBase : public QFrame, public virtual IMainTasksFrame {
  Q_OBJECT

 public:
  // AOwner must be the wizard (a widget implementing IMainTasksHost).
  explicit TMainTasksPageBase(QWidget* AOwner);

  bool Scanning() const override { return FScanDepth > 0; }
  void PageActivated() override {}

 protected:
  IMainTasksHost* Host() const { return FHost; }
  // Bracket a scan; nested brackets count.
  void ScanBegun();
  void ScanEnded();
  // True, and stamped, when more than 100 ms passed since the last progress shown.
  bool ProgressDue();
  // Runs pending events once, at most every 40 ms: a long scan on the main thread
  // keeps the window answering well within a tenth of a second.
  void PumpEvents();
  // The progress of a scan: the text at most ten times a second, events more often.
  void ShowScanProgress(QLabel* ALabel, const QString& APath);

 private:
  IMainTasksHost* FHost = nullptr;
  int FScanDepth = 0;
  qint64 FLastShowMSec = -1;
  qint64 FLastPumpMSec = -1;
};

// A link label's rich text for a caption; rich text shows no accelerator, so its
// mark is dropped ("&&" stays one '&').
QString SFLinkHtml(const QString& ACaption);

// A link label (rich text, opening nothing itself) named for the language files.
QLabel* SFMakeLink(const char* AName, const char* ACaption, QWidget* AParent);
// A text of the language file, with its English default.
QString SFTr(const char* AKey, const char* ADefault);

// The name of a class as the task file and the trace write it.
#define SF_PAGE_CLASS_NAME(Class) QStringLiteral(#Class)
