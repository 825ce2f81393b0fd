#pragma once
// The crash-report dialog: shows an error that reached the program's handler and offers
// to send a report with optional screenshots, computer information and the trace log.
// Each optional part can be looked at first. Main thread only.

#include "app/crash/ErrorReport.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

class TfmProgramError : public QDialog {
  Q_OBJECT

 public:
  // The modal result of a failed send; the dialog then closes.
  static constexpr int mrAbort = 3;

  explicit TfmProgramError(QWidget* AOwner = nullptr);

  void MakeScreenShot();
  void FillComputerInfo();
  // The name field shows the default name, else the login name.
  void FillUserInfo(const QString& ADefaultUserName, const QString& ADefaultEmail);
  void SetErrorText(const QString& AText);
  // The error-reporting service's base address (empty: sending fails with a clear message).
  void SetServiceAddress(const QString& AAddress) { FServiceAddress = AAddress; }

  // The report as the checked parts make it.
  TSFErrorReportData ReportData() const;
  // Builds and sends; closes with Accepted, or shows the failure and closes with mrAbort.
  void bbSendClick();

  QCheckBox* cbScreenshot = nullptr;
  QCheckBox* cbComputerInformation = nullptr;
  QCheckBox* cbTraceLog = nullptr;
  QLineEdit* leContactName = nullptr;
  QLineEdit* leContactEmail = nullptr;
  QPlainTextEdit* MemoRemarks = nullptr;
  QLabel* LabelErrorText = nullptr;
  QLabel* LabelProgress = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QWidget* PanelProgress = nullptr;
  QPushButton* bbSend = nullptr;
  QPushButton* bbClose = nullptr;

  const std::vector<TSFScreenShot>& ScreenShots() const { return FScreenShots; }
  const QStringList& ComputerInfo() const { return FComputerInfo; }

 private:
  // Shows one part in a Yes/No box; the box is checked unless the answer is No.
  void ShowPart(QCheckBox* ABox, const QString& AQuestion, QWidget* AContent);
  void Step();

  std::vector<TSFScreenShot> FScreenShots;
  QStringList FComputerInfo;
  QString FServiceAddress;
};

// Shows the dialog for the error; False only when the user sent and sending failed.
// AAnswered, when given, tells whether the user ended the dialog (the program may quit under it).
bool ShowProgramError(const QString& AErrorText, const QString& ADefaultUserName, const QString& ADefaultEmail,
                      bool* AAnswered = nullptr);

// When the last run ended on a fatal signal, offers to report it; the note (default: the
// user's) is removed once the report is sent or the user closed the offer.
void SFOfferPendingCrashReport(const QString& AFile = QString());
