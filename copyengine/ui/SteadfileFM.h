#pragma once
// The copy window of one job: the list of files found, the progress texts and gauges,
// Cancel, Pause and Skip, the speed panel and the link to the overwrite template. The
// job itself (TSFCopyJob) runs apart from it: the window renders the progress model's
// view state, passes its controls on to the job, and makes the job's dialogs and its
// bad-sectors window through the factories it is given.
//
// Closing the window while the job runs asks first; a closed window is cancelled and
// hidden, and the controller frees it when the job ends. Minimising hides it together
// with its bad-sectors window; the main window's Windows menu brings it back.
// Main thread only.

#include "copyengine/job/CopyJob.h"
#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/ui/CopyWindowParts.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/language/LangTools.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class TSFCopyJob;
class TWidget;

class TfmSteadfile : public TSettingsFormBase<QWidget>,
                     public ISFCopyJobView,
                     public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // Asked before a running job is interrupted by closing the window: true for Yes.
  using TCloseQuestion = std::function<bool(QWidget* AParent, const QString& ACaption, const QString& AText)>;

  static constexpr int kMaxSpeedMaximum = kSFMaximumWindowSpeedKBytes;

  TfmSteadfile(TSFCopyJob& AJob, TSFCopyWindowParts AParts, QWidget* AOwner = nullptr);
  ~TfmSteadfile() override;

  // Replaces the message box that asks before a running job is interrupted.
  void SetCloseQuestion(TCloseQuestion AQuestion) { FCloseQuestion = std::move(AQuestion); }

  // The speed field as KBytes per second: a negative value means the field's maximum,
  // else the smaller of value and maximum, to the nearest whole number.
  int GetMaxSpeedLimit() const;
  static int MaxSpeedLimitOf(double AValue, double AMaximum);

  // ISFCopyJobView
  QObject* Window() override { return this; }
  void ViewChanged(const TProgressViewState& AState) override;
  void ShowWindow() override;
  void ShowNormal() override;
  void ShowFiles(const QStringList& ALines) override;
  void ShowSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes) override;
  void CloseAtEnd() override;
  void ProcessMessages() override;
  QObject* BadSectorsWindow() override;
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                      std::int64_t AFileSize) override;
  void BadSectorsRemoveFile(const QString& ADstFileName) override;
  void SetBadSectorsInfo(const QString& AText) override;
  void FreeBadSectorsWindow() override;
  ISFTargetQueryPort& TargetQuery() override;
  ISFCopyResultPort& CopyResult() override;

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

 signals:
  // Posted to itself, so each runs after the event that caused it.
  void SFHideCopyWindow();
  void SFApplySpeedLimit();
  void SFSmartPrefetchChanged();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  class TTargetQuery;

  void CreateControls();
  void bbCancelClick();
  void bbPauseResumeClick();
  void bbSkipClick();
  void labSetupFilesOverwriteActionClick();
  void WidgetLimitSpeedClick();
  void PanelButtonsResize();
  void PlaceSpeedPanel();
  void PlaceLinkAndPrefetchLabel();
  // True when the window may close.
  bool FormCloseQuery();
  void FormClose();
  void HideCopyWindow();
  void ApplySpeedLimit();
  void SmartPrefetchChanged();
  void KeepButtonFractions();
  ISFTargetQueryDialog& QueryDialog();
  // Puts the last view state on the controls.
  void RenderView();

 public:
  // The fastest pace of texts and gauges on the screen: the model changes several times
  // per file, and each changed label is laid out and painted again.
  static constexpr int kViewIntervalMs = 33;
  // Puts a view state still held back by the pace on the controls now.
  void FlushView();

 private:
  TSFCopyJob& FJob;
  TSFCopyWindowParts FParts;
  TCloseQuestion FCloseQuestion;
  std::unique_ptr<ISFBadSectorsView> FBadSectorsFM;
  std::unique_ptr<ISFTargetQueryDialog> FQueryDlg;
  std::unique_ptr<TTargetQuery> FTargetQuery;
  std::unique_ptr<ISFCopyResultPort> FFMCopyResult;
  bool FClosingAtEnd = false;

  TProgressViewState FViewState;
  bool FViewRendered = false;  // FViewState is on the controls
  QElapsedTimer FViewClock;    // since the last rendering
  QTimer* FViewTimer = nullptr;

  // Each button's left edge as a fraction of the button bar's width.
  double FCancelButtonLeftInPercent = 0;
  double FPauseButtonLeftInPercent = 0;
  double FSkipButtonLeftInPercent = 0;

  QWidget* PanelFiles = nullptr;
  QListWidget* lbFiles = nullptr;
  QWidget* PanelSpeedControl = nullptr;
  QCheckBox* cbLimitSpeed = nullptr;
  QDoubleSpinBox* dseMaxSpeed = nullptr;
  QLabel* labMaxSpeed = nullptr;
  QCheckBox* cbSmartPrefetch = nullptr;
  QWidget* PanelProgress = nullptr;
  QLabel* LabelCurrentCopy = nullptr;
  QLabel* LabelCopiedPercents = nullptr;
  QLabel* LabelResults = nullptr;
  QLabel* LabelPercentsMoved = nullptr;
  QLabel* LabelPercentsCopied = nullptr;
  QLabel* LabelAnalyzing = nullptr;
  QProgressBar* ProgressBarTotal = nullptr;
  QLabel* LabelCopyPosition = nullptr;
  QProgressBar* ProgressBarCurrent = nullptr;
  QWidget* PanelPrefetch = nullptr;
  QLabel* labPrefetchUsage = nullptr;
  QWidget* PanelButtons = nullptr;
  QPushButton* bbCancel = nullptr;
  QPushButton* bbPauseResume = nullptr;
  QPushButton* bbSkip = nullptr;
  QToolButton* labSetupFilesOverwriteAction = nullptr;
  TWidget* WidgetLimitSpeed = nullptr;
};
