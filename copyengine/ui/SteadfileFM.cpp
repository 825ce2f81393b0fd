/*
 * Shows one copy job in a window and passes the user's actions back to it. Handlers call the job
 * directly or through queued signals, while ViewChanged takes whole states of the job's progress
 * model and draws them at a limited pace. The query, result and bad-sectors dialogs come from
 * factories in the parts and are made on first use. Closing asks first if the copy is still
 * running, then cancels the job and hides the window. The constructor has to create the controls
 * before it translates them, connects them and takes the first view state.
 */
#include "copyengine/ui/SteadfileFM.h"

#include "copyengine/ui/FormParts.h"

#include "copyengine/job/CopyJob.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/ui/CaptionWidget.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/forms/Pictures.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The design size in pixels. CreateControls computes the first button places from it, before a
// layout has run.
constexpr int kClientWidth = 922;
constexpr int kClientHeight = 390;
constexpr int kButtonBarHeight = 40;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 28;
constexpr int kButtonSpacing = 15;

QLabel* NewLabel(QWidget* AParent, const char* AName, const QString& AText, bool ACentred) {
  QLabel* label = SFNewLabel(AParent, AName, AText);
  if (ACentred) label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

QProgressBar* NewGauge(QWidget* AParent, const char* AName, int AMaximum) {
  auto* gauge = new QProgressBar(AParent);
  gauge->setObjectName(QString::fromLatin1(AName));
  gauge->setRange(0, AMaximum);
  gauge->setValue(0);
  // The percentage is worked out from the range, so 500 on a gauge of 1000 reads 50%.
  gauge->setFormat(QStringLiteral("%p%"));
  gauge->setAlignment(Qt::AlignCenter);
  return gauge;
}

QPushButton* NewButton(QWidget* AParent, const char* AName, const QString& AText, int ALeft) {
  auto* button = new QPushButton(AText, AParent);
  button->setObjectName(QString::fromLatin1(AName));
  // Centred in the bar's height, (40 - 28) / 2 = 6 pixels from the top. The bar has no layout, so
  // the button stays here until PanelButtonsResize moves it.
  button->setGeometry(ALeft, (kButtonBarHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
  return button;
}

// The close question used unless another is set. Any result but Yes counts as a refusal.
bool AskWithMessageBox(QWidget* AParent, const QString& ACaption, const QString& AText) {
  return ShowMessageDlg(AParent, TMsgDlgType::mtWarning, mbYes | mbNo, AText, ACaption, QString()) == mrYes;
}

}  // namespace

// The existing-target question as the job sees it: the window's query dialog, made
// when the first question comes (or by the link to the template), with that link
// hidden from the first question on.
class TfmSteadfile::TTargetQuery : public ISFTargetQueryPort {
 public:
  explicit TTargetQuery(TfmSteadfile& AForm) : FForm(AForm) {}

  void OpenQuery() override {
    FForm.labSetupFilesOverwriteAction->hide();
    FForm.QueryDialog().OpenQuery();
  }
  // Asking for either value makes the dialog object if there is none yet, and throws when the
  // window was given no factory for it. DetectionEnded tests the pointer instead and so does
  // neither.
  bool DoForAll() override { return FForm.QueryDialog().DoForAll(); }
  TSFInstruction LastInstruction() override { return FForm.QueryDialog().LastInstruction(); }
  bool Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
           bool AEnableReplaceBad) override {
    return FForm.QueryDialog().Ask(ASource, ATarget, ARep, AEnableReplaceBad);
  }
  // Without a dialog there is no choice made beforehand to drop.
  void DetectionEnded() override {
    if (FForm.FQueryDlg) FForm.FQueryDlg->DetectionEnded();
  }

 private:
  TfmSteadfile& FForm;
};

TfmSteadfile::TfmSteadfile(TSFCopyJob& AJob, TSFCopyWindowParts AParts, QWidget* AOwner)
    : TSettingsFormBase<QWidget>(AOwner),
      FJob(AJob),
      FParts(std::move(AParts)),
      FCloseQuestion(AskWithMessageBox) {
  setObjectName(QStringLiteral("fmSteadfile"));
  // A window of its own even with the main window as owner; no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Steadfile"));
  resize(kClientWidth, kClientHeight);
  setMinimumSize(400, 340);

  // Must come first, as the translation, the connections and the first view state use the pointers
  // it sets.
  CreateControls();
  FTargetQuery = std::make_unique<TTargetQuery>(*this);

  LabelCurrentCopy->clear();
  TranslateForm(this);

  // A job starts with its read-ahead managed ("Smart prefetch" ticked); the figures show
  // only when read-ahead is in use.
  cbSmartPrefetch->setChecked(true);
  labPrefetchUsage->setVisible(FJob.GetUsePrefetch());

  // Queued, so the three handlers run from the event loop after the click or state change that
  // emitted the signal has been dealt with, and not inside it.
  connect(this, &TfmSteadfile::SFHideCopyWindow, this, &TfmSteadfile::HideCopyWindow, Qt::QueuedConnection);
  connect(this, &TfmSteadfile::SFApplySpeedLimit, this, &TfmSteadfile::ApplySpeedLimit, Qt::QueuedConnection);
  connect(this, &TfmSteadfile::SFSmartPrefetchChanged, this, &TfmSteadfile::SmartPrefetchChanged,
          Qt::QueuedConnection);
  connect(bbCancel, &QPushButton::clicked, this, &TfmSteadfile::bbCancelClick);
  connect(bbPauseResume, &QPushButton::clicked, this, &TfmSteadfile::bbPauseResumeClick);
  connect(bbSkip, &QPushButton::clicked, this, &TfmSteadfile::bbSkipClick);
  // A check box emits clicked for the user's clicks but not for setChecked, so a tick set by the
  // program does not come back as a command. The number box differs: valueChanged also follows a
  // setValue that alters the value.
  connect(cbLimitSpeed, &QCheckBox::clicked, this, &TfmSteadfile::SFApplySpeedLimit);
  connect(dseMaxSpeed, &QDoubleSpinBox::valueChanged, this, &TfmSteadfile::SFApplySpeedLimit);
  connect(cbSmartPrefetch, &QCheckBox::clicked, this, &TfmSteadfile::SFSmartPrefetchChanged);
  connect(labSetupFilesOverwriteAction, &QToolButton::clicked, this,
          &TfmSteadfile::labSetupFilesOverwriteActionClick);
  WidgetLimitSpeed->SetOnClick([this] { WidgetLimitSpeedClick(); });
  // The timer must exist before the ViewChanged call below, because RenderView stops it. The view
  // clock is not running yet, so that first state is drawn at once.
  FViewTimer = new QTimer(this);
  FViewTimer->setSingleShot(true);
  connect(FViewTimer, &QTimer::timeout, this, &TfmSteadfile::FlushView);
  // Escape acts as a press of Cancel: the copy is cancelled without the close question, and
  // nothing happens while the button is disabled.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, bbCancel, &QPushButton::click);

  ViewChanged(FJob.Progress().View());
}

// The job is held by reference and still called here, so it has to outlive the window.
TfmSteadfile::~TfmSteadfile() {
  TraceLine(QStringLiteral("TfmSteadfile.Destroy executing"));
  // A program that started the job may wait on its end-of-job event: every ending sets it.
  FJob.SetFlagToNotifyAtEnd();
  TSFWindows::RemoveWindow(this);
  // The dialogs were made with this window as owner, and the bad-sectors one with the job's
  // BadFiles as well, so they go while both still exist.
  FreeBadSectorsWindow();
  FQueryDlg.reset();
  FFMCopyResult.reset();
  TraceLine(QStringLiteral("TfmSteadfile.Destroy normal exit"));
}

void TfmSteadfile::CreateControls() {
  auto* root = new QVBoxLayout(this);
  // The strip above the file list holds the caption widget.
  root->setContentsMargins(8, TWidget::kButtonHeight, 8, 0);
  root->setSpacing(4);

  PanelFiles = new QWidget(this);
  PanelFiles->setObjectName(QStringLiteral("PanelFiles"));
  auto* files = new QVBoxLayout(PanelFiles);
  files->setContentsMargins(0, 0, 0, 0);
  lbFiles = new QListWidget(PanelFiles);
  lbFiles->setObjectName(QStringLiteral("lbFiles"));
  lbFiles->setSelectionMode(QAbstractItemView::NoSelection);
  files->addWidget(lbFiles);
  root->addWidget(PanelFiles, 1);

  // The speed panel floats over the top right of the file list.
  PanelSpeedControl = new QWidget(PanelFiles);
  PanelSpeedControl->setObjectName(QStringLiteral("PanelSpeedControl"));
  PanelSpeedControl->setAutoFillBackground(true);
  auto* speed = new QGridLayout(PanelSpeedControl);
  speed->setContentsMargins(8, 6, 8, 6);
  cbLimitSpeed = new QCheckBox(QStringLiteral("Limit speed"), PanelSpeedControl);
  cbLimitSpeed->setObjectName(QStringLiteral("cbLimitSpeed"));
  dseMaxSpeed = new QDoubleSpinBox(PanelSpeedControl);
  dseMaxSpeed->setObjectName(QStringLiteral("dseMaxSpeed"));
  dseMaxSpeed->setDecimals(0);
  // A value typed below zero stands for the maximum.
  dseMaxSpeed->setRange(-kMaxSpeedMaximum, kMaxSpeedMaximum);
  dseMaxSpeed->setSingleStep(1);
  dseMaxSpeed->setValue(1);
  labMaxSpeed = NewLabel(PanelSpeedControl, "labMaxSpeed", QStringLiteral("KBytes per second"), false);
  cbSmartPrefetch = new QCheckBox(QStringLiteral("Smart prefetch"), PanelSpeedControl);
  cbSmartPrefetch->setObjectName(QStringLiteral("cbSmartPrefetch"));
  cbSmartPrefetch->setChecked(true);
  speed->addWidget(cbLimitSpeed, 0, 0);
  speed->addWidget(dseMaxSpeed, 0, 1);
  speed->addWidget(labMaxSpeed, 0, 2);
  speed->addWidget(cbSmartPrefetch, 1, 0, 1, 3);
  // The panel is in no layout, so it gets its size here and its place from PlaceSpeedPanel, which
  // the event filter calls whenever PanelFiles is resized.
  PanelSpeedControl->adjustSize();
  PanelSpeedControl->hide();
  PanelFiles->installEventFilter(this);

  PanelProgress = new QWidget(this);
  PanelProgress->setObjectName(QStringLiteral("PanelProgress"));
  auto* progress = new QVBoxLayout(PanelProgress);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(2);
  LabelCurrentCopy = NewLabel(PanelProgress, "LabelCurrentCopy", QStringLiteral("Current copy"), true);
  LabelCurrentCopy->setWordWrap(true);
  LabelCopiedPercents = NewLabel(PanelProgress, "LabelCopiedPercents", QStringLiteral("Copied %"), true);
  LabelResults = NewLabel(PanelProgress, "LabelResults", QString(), true);
  LabelResults->hide();
  LabelPercentsMoved =
      NewLabel(PanelProgress, "LabelPercentsMoved", QStringLiteral("Percents moved of all files:"), false);
  LabelPercentsMoved->hide();
  LabelPercentsCopied =
      NewLabel(PanelProgress, "LabelPercentsCopied", QStringLiteral("Percents copied of all files:"), false);
  LabelAnalyzing = NewLabel(PanelProgress, "LabelAnalyzing", QStringLiteral("Analyzing files ..."), false);
  LabelAnalyzing->hide();
  // This gauge counts in thousandths, ten times finer than the current file's 0 to 100. RenderView
  // clamps to the same two ranges, so they must be changed together.
  ProgressBarTotal = NewGauge(PanelProgress, "ProgressBarTotal", 1000);
  LabelCopyPosition =
      NewLabel(PanelProgress, "LabelCopyPosition", QStringLiteral("Copy position in current file:"), false);
  ProgressBarCurrent = NewGauge(PanelProgress, "ProgressBarCurrent", 100);
  // The read-ahead label is placed by hand at the right end of the total gauge.
  PanelPrefetch = new QWidget(PanelProgress);
  PanelPrefetch->setObjectName(QStringLiteral("PanelPrefetch"));
  labPrefetchUsage = NewLabel(PanelPrefetch, "labPrefetchUsage", QStringLiteral("..."), false);
  // The label sits at y = 1, so two pixels more than its height leave one free above and below.
  // The panel has no layout to give it a height, hence the fixed one.
  PanelPrefetch->setFixedHeight(labPrefetchUsage->sizeHint().height() + 2);
  PanelPrefetch->installEventFilter(this);
  // The order here is the order of the rows from the top. Hidden labels take no room, so the moved
  // and copied headings can replace each other. The casts give the list the single element type
  // the loop needs.
  for (QWidget* w : {static_cast<QWidget*>(LabelCurrentCopy), static_cast<QWidget*>(LabelCopiedPercents),
                     static_cast<QWidget*>(LabelResults), static_cast<QWidget*>(LabelPercentsMoved),
                     static_cast<QWidget*>(LabelPercentsCopied), static_cast<QWidget*>(LabelAnalyzing),
                     static_cast<QWidget*>(ProgressBarTotal), static_cast<QWidget*>(LabelCopyPosition),
                     static_cast<QWidget*>(ProgressBarCurrent), PanelPrefetch})
    progress->addWidget(w);
  root->addWidget(PanelProgress);

  // The buttons keep their places as fractions of the bar's width.
  PanelButtons = new QWidget(this);
  PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
  PanelButtons->setFixedHeight(kButtonBarHeight);
  // The 16 are the left and right margins of the root layout, 8 each. The bar is resized at once
  // so that the button places and the fractions later taken from them rest on the same width.
  const int barWidth = kClientWidth - 16;
  PanelButtons->resize(barWidth, kButtonBarHeight);
  // Centres the three buttons with their gaps: (906 - 300 - 30) / 2 = 288. Pause then starts at
  // 403 and Skip at 518, which leaves 288 on the right as well.
  const int first = (barWidth - 3 * kButtonWidth - 2 * kButtonSpacing) / 2;
  bbCancel = NewButton(PanelButtons, "bbCancel", QStringLiteral("&Cancel"), first);
  bbPauseResume = NewButton(PanelButtons, "bbPauseResume", QStringLiteral("&Pause"),
                            first + kButtonWidth + kButtonSpacing);
  bbSkip =
      NewButton(PanelButtons, "bbSkip", QStringLiteral("&Skip"), first + 2 * (kButtonWidth + kButtonSpacing));
  bbCancel->setIcon(SFPicture(QStringLiteral("cancel"), QStringLiteral("process-stop")));
  bbPauseResume->setIcon(SFPicture(QStringLiteral("pause"), QStringLiteral("media-playback-pause")));
  bbSkip->setIcon(SFPicture(QStringLiteral("skip"), QStringLiteral("media-skip-forward")));
  labSetupFilesOverwriteAction = new QToolButton(PanelButtons);
  labSetupFilesOverwriteAction->setObjectName(QStringLiteral("labSetupFilesOverwriteAction"));
  labSetupFilesOverwriteAction->setText(QStringLiteral("Setup files overwrite action"));
  labSetupFilesOverwriteAction->setAutoRaise(true);
  labSetupFilesOverwriteAction->setCursor(Qt::PointingHandCursor);
  labSetupFilesOverwriteAction->setFocusPolicy(Qt::NoFocus);
  labSetupFilesOverwriteAction->setStyleSheet(
      QStringLiteral("QToolButton { color: palette(link); "
                     "text-decoration: underline; border: none; }"));
  // Installed once the buttons and the link exist, since the filter moves them when the bar is
  // resized.
  PanelButtons->installEventFilter(this);
  root->addWidget(PanelButtons);

  WidgetLimitSpeed = new TWidget(this);
  WidgetLimitSpeed->setObjectName(QStringLiteral("WidgetLimitSpeed"));
  WidgetLimitSpeed->SetGap(16);
  WidgetLimitSpeed->SetIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
  WidgetLimitSpeed->SetUseIcon(true);
}

// ---- handlers

void TfmSteadfile::bbCancelClick() {
  FJob.CancelCopy();
}

void TfmSteadfile::bbPauseResumeClick() {
  // The state is flipped before the model is asked for a new text, because RenderView picks the
  // button's icon by GetPaused when that text changes.
  FJob.SetPaused(!FJob.GetPaused());
  FJob.Progress().UpdatePauseButtonText();
}

void TfmSteadfile::bbSkipClick() {
  FJob.SkipCurrent();
}

void TfmSteadfile::labSetupFilesOverwriteActionClick() {
  QueryDialog().ShowTemplate();
}

void TfmSteadfile::WidgetLimitSpeedClick() {
  // isHidden tells the panel's own state, whereas isVisible would also be false while the whole
  // window is hidden.
  PanelSpeedControl->setVisible(PanelSpeedControl->isHidden());
  if (!PanelSpeedControl->isHidden()) {
    PlaceSpeedPanel();
    PanelSpeedControl->raise();
  }
}

// Turns the typed speed into the limit for the job: negative means the maximum, and larger values
// are cut to it. With a maximum of 1000, -1 gives 1000, 250 stays 250 and 5000 gives 1000. Zero
// stays zero. The maximum must fit an int.
int TfmSteadfile::MaxSpeedLimitOf(double AValue, double AMaximum) {
  if (AValue < 0) return static_cast<int>(std::lround(AMaximum));
  return static_cast<int>(std::lround(std::min(AValue, AMaximum)));
}

int TfmSteadfile::GetMaxSpeedLimit() const {
  return MaxSpeedLimitOf(dseMaxSpeed->value(), dseMaxSpeed->maximum());
}

void TfmSteadfile::ApplySpeedLimit() {
  // Reads both controls when it runs and not when the signal was sent, so several queued signals
  // end with the same current values.
  FJob.SetSpeedLimit(cbLimitSpeed->isChecked(), GetMaxSpeedLimit());
}

void TfmSteadfile::SmartPrefetchChanged() {
  // The job drops or makes its read-ahead manager and queues a new manager's figures.
  FJob.SetUsePrefetchManaged(cbSmartPrefetch->isChecked());
  // Asked after the change above, so the label follows what the job really uses and not the tick.
  const bool used = FJob.GetUsePrefetch();
  labPrefetchUsage->setVisible(used);
  // Without a manager the figures are emptied.
  if (!used) FJob.Progress().ShowPrefetchUsage(0, 0);
}

void TfmSteadfile::HideCopyWindow() {
  // The job is not touched, so copying goes on while the windows are hidden.
  hide();
  if (FBadSectorsFM) FBadSectorsFM->Widget()->hide();
}

// Decides whether the window may close and, if so, cancels the job. The user is asked only when
// the copy is neither cancelled nor complete and the close does not come from CloseAtEnd. A
// refusal returns before the job is touched.
bool TfmSteadfile::FormCloseQuery() {
  if (!FClosingAtEnd && !FJob.Canceled() && !FJob.CopyComplete()) {
    const QString caption = TranslateText(QStringLiteral("USteadfileFM_CopyNotComplete"),
                                          QStringLiteral("Copy operation is about to interrupt"));
    const QString text = TranslateText(
        QStringLiteral("USteadfileFM_CopyNotCompleteText"),
        QStringLiteral(
            "Closing this copy window will interrupt it. Do you want to close the copy window and proceed "
            "with copy operation interruption?"));
    if (!FCloseQuestion(this, caption, text)) return false;
  }
  // Reached on every permitted close, also for a job that is complete or already cancelled, so
  // CancelCopy must accept such a job.
  FJob.CancelCopy();
  return true;
}

void TfmSteadfile::FormClose() {
  // Hidden, not freed: the controller frees the window when the job has ended.
  FJob.SetClosed();
  hide();
}

void TfmSteadfile::closeEvent(QCloseEvent* AEvent) {
  // Stays false if the question throws. The exception is traced here, as it must not travel
  // through Qt's event handling, and the window stays open.
  bool allowed = false;
  try {
    allowed = FormCloseQuery();
  } catch (const std::exception& e) {
    TraceException(e);
  }
  if (!allowed) {
    AEvent->ignore();
    return;
  }
  FormClose();
  TSettingsFormBase<QWidget>::closeEvent(AEvent);
}

void TfmSteadfile::changeEvent(QEvent* AEvent) {
  TSettingsFormBase<QWidget>::changeEvent(AEvent);
  // Hidden after the state change has been handled; some window managers never report it.
  if (AEvent->type() == QEvent::WindowStateChange && isMinimized()) emit SFHideCopyWindow();
}

// Places by hand the controls that no layout manages, whenever the panel they lie on is resized.
// The event still goes on to the base class, so the panels handle their own resizing as usual.
bool TfmSteadfile::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::Resize) {
    if (AWatched == PanelButtons) {
      PanelButtonsResize();
      PlaceLinkAndPrefetchLabel();
    } else if (AWatched == PanelPrefetch) {
      PlaceLinkAndPrefetchLabel();
    } else if (AWatched == PanelFiles) {
      PlaceSpeedPanel();
    }
  }
  return TSettingsFormBase<QWidget>::eventFilter(AWatched, AEvent);
}

void TfmSteadfile::PanelButtonsResize() {
  // Without a kept fraction the buttons stay where CreateControls put them.
  if (FCancelButtonLeftInPercent <= 0) return;
  const double width = PanelButtons->width();
  // Only the left edges scale; the buttons keep their width. Cancel, at 288 of 906, moves to 381
  // in a bar 1200 wide, Pause from 403 to 534 and Skip from 518 to 686.
  bbCancel->move(static_cast<int>(std::lround(FCancelButtonLeftInPercent * width)), bbCancel->y());
  bbPauseResume->move(static_cast<int>(std::lround(FPauseButtonLeftInPercent * width)), bbPauseResume->y());
  bbSkip->move(static_cast<int>(std::lround(FSkipButtonLeftInPercent * width)), bbSkip->y());
}

void TfmSteadfile::PlaceSpeedPanel() {
  PanelSpeedControl->adjustSize();
  // Two pixels in from the top right corner. If the panel is wider than the list, the left edge
  // stops at 0, so the check boxes at its left stay in view: 300 - 320 - 2 = -22 becomes 0.
  PanelSpeedControl->move(std::max(0, PanelFiles->width() - PanelSpeedControl->width() - 2), 2);
}

void TfmSteadfile::PlaceLinkAndPrefetchLabel() {
  // The link and the label are placed from the right, so each is first fitted to its present text.
  // That is why RenderView calls this when the label's text changes, and not just the resize
  // handler.
  labSetupFilesOverwriteAction->adjustSize();
  labSetupFilesOverwriteAction->move(PanelButtons->width() - labSetupFilesOverwriteAction->width() - 4,
                                     (kButtonBarHeight - labSetupFilesOverwriteAction->height()) / 2);
  labPrefetchUsage->adjustSize();
  // The gauge and the read-ahead row share the progress panel's left edge.
  const int gaugeLeft = ProgressBarTotal->x() - PanelPrefetch->x();
  labPrefetchUsage->move(std::max(0, TProgressModel::PrefetchLabelLeft(gaugeLeft, ProgressBarTotal->width(),
                                                                       labPrefetchUsage->width())),
                         1);
}

void TfmSteadfile::KeepButtonFractions() {
  const double width = PanelButtons->width();
  // A bar without width has no usable fractions, and the divisions below would be by zero.
  if (width <= 0) return;
  // Despite the names these are fractions of one: 288 / 906 is about 0.318. PanelButtonsResize
  // multiplies them by the new width.
  FCancelButtonLeftInPercent = bbCancel->x() / width;
  FPauseButtonLeftInPercent = bbPauseResume->x() / width;
  FSkipButtonLeftInPercent = bbSkip->x() / width;
}

void TfmSteadfile::AfterTranslation() {
  KeepButtonFractions();
  // The pause text, the caption and the progress text come from the model, so the model is asked
  // to renew them once the form has been translated.
  TProgressModel& progress = FJob.Progress();
  progress.UpdatePauseButtonText();
  progress.UpdateFormCaption();
  progress.UpdateProgressText();
}

// ---- the view

namespace {
// What the user acts on or reads once: shown at once, whatever the pace.
bool SameLayout(const TProgressViewState& A, const TProgressViewState& B) {
  // The fields left out, such as the gauges, the file and percent texts and the read-ahead
  // figures, may wait for the timer. A field added to the state but not compared here can appear
  // up to one interval late.
  return A.Caption == B.Caption && A.ResultsLabelVisible == B.ResultsLabelVisible &&
         A.PauseButtonText == B.PauseButtonText && A.AnalyzingVisible == B.AnalyzingVisible &&
         A.MovedHeadingVisible == B.MovedHeadingVisible && A.CopiedHeadingVisible == B.CopiedHeadingVisible &&
         A.ButtonsEnabled == B.ButtonsEnabled;
}
}  // namespace

// Texts and gauges follow the model at the screen's pace: the first change after a
// quiet spell shows at once, later ones within kViewIntervalMs, the newest state
// winning. A per-file label may so skip files; the controls never lag behind by more
// than one interval.
void TfmSteadfile::ViewChanged(const TProgressViewState& AState) {
  // Has to be compared before the old state is overwritten. The last state received serves as well
  // as the last one drawn, because a layout change is drawn at once and so is not left waiting.
  const bool sameLayout = SameLayout(FViewState, AState);
  FViewState = AState;
  FViewRendered = false;
  if (!sameLayout || !FViewClock.isValid() || FViewClock.elapsed() >= kViewIntervalMs) {
    RenderView();
    return;
  }
  // A running timer is left alone; restarting it on each change would put the drawing off as long
  // as changes keep coming. It gets the rest of the interval: were that 100 ms with 30 gone, it
  // would fire after 70. The lower bound of 1 covers the clock passing the interval between the
  // two readings.
  if (!FViewTimer->isActive())
    FViewTimer->start(static_cast<int>(std::max<qint64>(1, kViewIntervalMs - FViewClock.elapsed())));
}

void TfmSteadfile::FlushView() {
  // Does nothing when the newest state is already on the screen, so both the timer and CloseAtEnd
  // can call it freely.
  if (!FViewRendered) RenderView();
}

void TfmSteadfile::RenderView() {
  // This draw shows the newest state, so a waiting timer has nothing left to do. The clock
  // restarts here, which makes the interval count from the last draw and not from the last change.
  FViewTimer->stop();
  FViewRendered = true;
  FViewClock.start();
  const TProgressViewState& AState = FViewState;
  setWindowTitle(AState.Caption.isEmpty() ? QStringLiteral("Steadfile") : AState.Caption);
  LabelCurrentCopy->setText(AState.LabelCurrentCopy);
  LabelCopiedPercents->setText(AState.LabelCopiedPercents);
  // QProgressBar ignores a value outside its range and would keep the old one; clamped, a total of
  // 1003 shows as 1000.
  ProgressBarCurrent->setValue(std::clamp(AState.CurrentGauge, 0, 100));
  ProgressBarTotal->setValue(std::clamp(AState.TotalGauge, 0, 1000));
  LabelResults->setText(AState.ResultsLabel);
  LabelResults->setVisible(AState.ResultsLabelVisible);
  LabelAnalyzing->setVisible(AState.AnalyzingVisible);
  LabelPercentsMoved->setVisible(AState.MovedHeadingVisible);
  LabelPercentsCopied->setVisible(AState.CopiedHeadingVisible);
  // An empty text leaves the button as it is. The icon is fetched only together with a new text,
  // which spares a picture lookup on every draw.
  if (!AState.PauseButtonText.isEmpty() && AState.PauseButtonText != bbPauseResume->text()) {
    bbPauseResume->setText(AState.PauseButtonText);
    const bool paused = FJob.GetPaused();
    bbPauseResume->setIcon(paused
                               ? SFPicture(QStringLiteral("resume"), QStringLiteral("media-playback-start"))
                               : SFPicture(QStringLiteral("pause"), QStringLiteral("media-playback-pause")));
  }
  bbCancel->setEnabled(AState.ButtonsEnabled);
  bbPauseResume->setEnabled(AState.ButtonsEnabled);
  bbSkip->setEnabled(AState.ButtonsEnabled);
  if (labPrefetchUsage->text() != AState.PrefetchLabel) {
    labPrefetchUsage->setText(AState.PrefetchLabel);
    PlaceLinkAndPrefetchLabel();
  }
}

void TfmSteadfile::ShowWindow() {
  show();
}

void TfmSteadfile::ShowNormal() {
  // Restoring the window does not by itself bring it to the front or make it active, hence the two
  // calls after it.
  showNormal();
  raise();
  activateWindow();
}

// Shows a limit set by the program. If the speed differs from the one shown, the number box
// signals it and the queued ApplySpeedLimit later passes both values to the job. With the same
// speed, a changed tick alone sends nothing back.
void TfmSteadfile::ShowSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes) {
  cbLimitSpeed->setChecked(ALimitSpeed);
  dseMaxSpeed->setValue(AMaximumSpeedKBytes);
}

void TfmSteadfile::ShowFiles(const QStringList& ALines) {
  // Painting is held back while the list is emptied and refilled, so the half-filled list is not
  // drawn.
  lbFiles->setUpdatesEnabled(false);
  lbFiles->clear();
  lbFiles->addItems(ALines);
  lbFiles->setUpdatesEnabled(true);
}

void TfmSteadfile::CloseAtEnd() {
  // The final state may still be waiting for the timer, so it is drawn before the window goes.
  FlushView();
  // Lets close() pass FormCloseQuery without the question. close() runs closeEvent before it
  // returns, so the flag can be cleared right after it and a later close is judged by the job's
  // state again.
  FClosingAtEnd = true;
  close();
  FClosingAtEnd = false;
}

void TfmSteadfile::ProcessMessages() {
  // Runs the waiting events inside the caller: clicks, queued signals and even a close can be
  // handled here, so the caller must expect the job's state to have changed on return.
  QCoreApplication::processEvents();
}

// ---- the bad-sectors window

QObject* TfmSteadfile::BadSectorsWindow() {
  return FBadSectorsFM ? FBadSectorsFM->Widget() : nullptr;
}

void TfmSteadfile::ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                                  std::int64_t AFileSize) {
  // The window is made, placed and shown on the first call. Later calls just pass on the figures,
  // so a window the user has moved stays where it is.
  if (!FBadSectorsFM) {
    if (!FParts.BadSectors)
      throw EInvalidOperation(QStringLiteral("No bad-sectors window for the copy window"));
    FBadSectorsFM = FParts.BadSectors(FJob.BadFiles(), this);
    QWidget* window = FBadSectorsFM->Widget();
    // Same left edge and width, just below the copy window (above it when the copy
    // window lies below the screen).
    const QRect frame = frameGeometry();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // QRect::bottom() is the last row inside the rectangle, so a screen 1080 high from 0 has
    // bottom 1079, and the 1 restores 1080. With no screen at all, the lower edge of the copy
    // window is used.
    const int screenHeight = screen ? screen->geometry().bottom() + 1 : frame.bottom() + 1;
    window->resize(width(), window->height());
    window->move(frame.left(),
                 TProgressModel::BadSectorsWindowTop(frame.top(), frame.height(),
                                                     window->frameGeometry().height(), screenHeight));
    window->show();
  }
  FBadSectorsFM->ShowBadSectors(AFileName, AInfo, APos, AFileSize);
}

void TfmSteadfile::BadSectorsRemoveFile(const QString& ADstFileName) {
  // Does nothing without a window; unlike ShowBadSectors, neither this nor SetBadSectorsInfo makes
  // one.
  if (FBadSectorsFM) FBadSectorsFM->DeleteFileByName(ADstFileName);
}

void TfmSteadfile::SetBadSectorsInfo(const QString& AText) {
  if (FBadSectorsFM) FBadSectorsFM->SetInfoText(AText);
}

void TfmSteadfile::FreeBadSectorsWindow() {
  // A later ShowBadSectors makes a new window and places it afresh below the copy window.
  FBadSectorsFM.reset();
}

// ---- dialogs

ISFTargetQueryDialog& TfmSteadfile::QueryDialog() {
  // Made on first use and then kept until the destructor, so every caller works with the same
  // dialog and the choices it holds. A missing factory throws, as there would be nothing to return
  // a reference to.
  if (!FQueryDlg) {
    if (!FParts.TargetQuery) throw EInvalidOperation(QStringLiteral("No query dialog for the copy window"));
    FQueryDlg = FParts.TargetQuery(this);
  }
  return *FQueryDlg;
}

ISFTargetQueryPort& TfmSteadfile::TargetQuery() {
  // Made in the constructor, so the job can be given this port before a dialog exists; the dialog
  // follows with the first call that needs it.
  return *FTargetQuery;
}

ISFCopyResultPort& TfmSteadfile::CopyResult() {
  // Follows the same pattern as QueryDialog: one object, made at the first request and released in
  // the destructor.
  if (!FFMCopyResult) {
    if (!FParts.CopyResult) throw EInvalidOperation(QStringLiteral("No result dialog for the copy window"));
    FFMCopyResult = FParts.CopyResult(this);
  }
  return *FFMCopyResult;
}
