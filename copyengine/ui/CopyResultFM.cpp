/*
 * Shows the outcome counts of a finished run and turns the user's choice into a modal result and a
 * list of paths to repeat. TSFCopyResultDialog drives it from outside: Begin builds and prepares a
 * dialog if the counts deserve one, ShowModal runs it, PathsToRepeat copies the choice out, and
 * End deletes the dialog together with that choice. Inside, Prepare keeps a pointer to the job's
 * path list, which the repeat links and the details window read later, so the list must stay alive
 * as long as the dialog is in use.
 */
#include "copyengine/ui/CopyResultFM.h"

#include "copyengine/ui/FormParts.h"

#include "copyengine/ui/CopyResultDetailsFM.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfmCopyResult::TfmCopyResult(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmCopyResult"));
  setWindowTitle(QStringLiteral("Files are copied - Steadfile"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* root = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  // The %d in these three texts makes them templates: AfterTranslation stores them before it puts
  // the numbers in.
  LabelCopiedFully = SFNewLabel(this, "LabelCopiedFully", QStringLiteral("Files copied completely: %d"));
  LabelCopiedPartially = SFNewLabel(this, "LabelCopiedPartially", QStringLiteral("Files copied partially: %d"));
  LabelNotCopied = SFNewLabel(this, "LabelNotCopied", QStringLiteral("Files not copied: %d"));
  lnkShowCopiedFully = SFNewLink(this, "lnkShowCopiedFully", QStringLiteral("Show details"));
  lnkShowCopiedPartially = SFNewLink(this, "lnkShowCopiedPartially", QStringLiteral("Show details"));
  lnkShowNotCopied = SFNewLink(this, "lnkShowNotCopied", QStringLiteral("Show details"));
  lnkRepeatPartially =
      SFNewLink(this, "lnkRepeatPartially", QStringLiteral("Repeat copy for partially copied files only"),
              QStringLiteral("Close this dialog and repeat copy action for files copied partially"));
  lnkRepeatNotCopied =
      SFNewLink(this, "lnkRepeatNotCopied", QStringLiteral("Repeat copy for not copied files only"),
              QStringLiteral("Close this dialog and repeat copy action for not copied files"));
  lnkRepeatBoth = SFNewLink(
      this, "lnkRepeatBoth", QStringLiteral("Repeat copy for both partially copied and not copied files"),
      QStringLiteral(
          "Close this dialog and repeat copy action for both files copied partially and not copied files"));

  grid->addWidget(LabelCopiedFully, 0, 0);
  grid->addWidget(lnkShowCopiedFully, 0, 1);
  grid->addWidget(LabelCopiedPartially, 1, 0);
  grid->addWidget(lnkShowCopiedPartially, 1, 1);
  grid->addWidget(lnkRepeatPartially, 2, 0, 1, 2);
  grid->addWidget(LabelNotCopied, 3, 0);
  grid->addWidget(lnkShowNotCopied, 3, 1);
  grid->addWidget(lnkRepeatNotCopied, 4, 0, 1, 2);
  grid->addWidget(lnkRepeatBoth, 5, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  root->addLayout(grid);

  auto* bar = new QHBoxLayout;
  bar->addStretch();
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  // Enter closes the dialog without a repeat.
  btnClose->setDefault(true);
  bar->addWidget(btnClose);
  root->addLayout(bar);

  connect(lnkShowCopiedFully, &QPushButton::clicked, this,
          [this] { ShowDetails(TfmCopyResultDetails::kPageCopiedFully); });
  connect(lnkShowCopiedPartially, &QPushButton::clicked, this,
          [this] { ShowDetails(TfmCopyResultDetails::kPageCopiedPartially); });
  connect(lnkShowNotCopied, &QPushButton::clicked, this,
          [this] { ShowDetails(TfmCopyResultDetails::kPageNotCopied); });
  connect(lnkRepeatPartially, &QPushButton::clicked, this,
          [this] { RepeatClick(sfrPartial, lnkRepeatPartially); });
  connect(lnkRepeatNotCopied, &QPushButton::clicked, this,
          [this] { RepeatClick(sfrNotCopied, lnkRepeatNotCopied); });
  connect(lnkRepeatBoth, &QPushButton::clicked, this, [this] { RepeatClick(sfrBoth, lnkRepeatBoth); });
  connect(btnClose, &QPushButton::clicked, this, [this] { CloseClick(); });

  // Has to follow the creation of the labels, because the translation hooks read and write them.
  Retranslate();
}

TfmCopyResult::~TfmCopyResult() = default;

// FTranslationCount rises only in AfterTranslation, so an unchanged value after TranslateComponent
// means that the hooks did not run.
void TfmCopyResult::Retranslate() {
  const int before = FTranslationCount;
  InstallFormTranslator();
  LocaleData()->TranslateComponent(this);
  // A language without this form calls no hook; the labels still need their counts.
  if (FTranslationCount == before) {
    BeforeTranslation();
    AfterTranslation();
  }
}

// Puts the templates back before the texts are read again. Otherwise a label showing "Files not
// copied: 3" would be saved as the template, and the 3 would stay whatever the count became. On
// the first pass, from the constructor, nothing is saved yet and the labels still hold their
// templates.
void TfmCopyResult::BeforeTranslation() {
  if (!FTextsSaved) return;
  LabelCopiedFully->setText(FFullPreformatedLabel);
  LabelCopiedPartially->setText(FPartialPreformatedLabel);
  LabelNotCopied->setText(FNotCopiedPreformatedLabel);
}

// With a count of 3, "Files not copied: %d" becomes "Files not copied: 3".
QString TfmCopyResult::FormatCount(const QString& APreformatted, int ACount) const {
  try {
    return Format(APreformatted, {ACount});
  } catch (const EConvertError& e) {
    // A language file's text that does not take the count is shown as it stands.
    TraceException(e);
    return APreformatted;
  }
}

// Each template is saved before its label is overwritten, since afterwards the %d is gone from the
// label.
void TfmCopyResult::AfterTranslation() {
  ++FTranslationCount;
  FFullPreformatedLabel = LabelCopiedFully->text();
  FPartialPreformatedLabel = LabelCopiedPartially->text();
  FNotCopiedPreformatedLabel = LabelNotCopied->text();
  FTextsSaved = true;
  LabelCopiedFully->setText(FormatCount(FFullPreformatedLabel, FCounts.FullCount));
  LabelCopiedPartially->setText(FormatCount(FPartialPreformatedLabel, FCounts.PartialCount));
  LabelNotCopied->setText(FormatCount(FNotCopiedPreformatedLabel, FCounts.NotCopied));
}

// Links are hidden here but never shown again, so each run needs a new dialog, which Begin
// provides.
bool TfmCopyResult::Prepare(TStringList& APaths) {
  FPaths = &APaths;
  FCounts = SFCountCopyOutcomes(APaths);
  // Formats the labels from FCounts, which therefore must be set first.
  Retranslate();
  // The link for both groups needs both to be non-empty: with 0 partial and 3 not copied files,
  // only the link for the not copied ones stays.
  if (FCounts.PartialCount == 0) {
    lnkRepeatPartially->hide();
    lnkRepeatBoth->hide();
  }
  if (FCounts.NotCopied == 0) {
    lnkRepeatNotCopied->hide();
    lnkRepeatBoth->hide();
  }
  return SFCopyResultWorthShowing(FCounts);
}

// The list is loaded only when the window is made, so Prepare must come before the first call.
// Later calls return the same window, which is a Qt child of this dialog and is freed with it.
TfmCopyResultDetails* TfmCopyResult::ReportDetails() {
  if (!FReportDetails) {
    FReportDetails = new TfmCopyResultDetails(this);
    if (FPaths) FReportDetails->Load(*FPaths);
  }
  return FReportDetails;
}

// The list is filled before done, because the caller reads it once exec has returned.
void TfmCopyResult::RepeatClick(TSFRepeatWhich AWhich, QPushButton* ALink) {
  ALink->setEnabled(false);
  FPathsToRepeat.Clear();
  if (FPaths) SFCollectSourcesToRepeat(*FPaths, AWhich, FPathsToRepeat);
  done(kSFModalResultRetry);
}

// Runs the details window modally on top of this dialog. Unless it ends with a retry, this dialog
// stays open and its repeat list is untouched; a retry closes both and takes over the files
// selected there.
void TfmCopyResult::ShowDetails(int APageIndex) {
  TfmCopyResultDetails* details = ReportDetails();
  details->SelectPage(APageIndex);
  if (details->exec() != kSFModalResultRetry) return;
  FPathsToRepeat.Clear();
  FPathsToRepeat.AddStrings(details->FilesToCopyAgain().ToQStringList());
  done(kSFModalResultRetry);
}

void TfmCopyResult::CloseClick() {
  // This sets the result, but exec returns only after the handler ends, so directly connected
  // slots of the signal run before ShowModal's caller goes on.
  done(kSFModalResultOK);
  TraceLine(QStringLiteral("Repeat Ask For Target action"));
  emit RepeatAskForTarget();
}

// ---------------------------------------------------------------------------

TSFCopyResultDialog::TSFCopyResultDialog(QWidget* AOwner) : FOwner(AOwner) {}

TSFCopyResultDialog::~TSFCopyResultDialog() {
  End();
}

bool TSFCopyResultDialog::Begin(TUTF8RTHashedStringList& APaths) {
  // Drops the dialog of an earlier run, so that a false return leaves none behind.
  End();
  // A run that copied everything shows no result: its dialog, a window full of widgets
  // made and translated only to be freed unseen, would delay the end of every job.
  if (!SFCopyResultWorthShowing(SFCountCopyOutcomes(APaths))) return false;
  FDialog = new TfmCopyResult(FOwner);
  return FDialog->Prepare(APaths);
}

int TSFCopyResultDialog::ShowModal() {
  if (!FDialog) return kSFModalResultOK;
  // Any result other than a retry counts as OK, including closing with Escape.
  return FDialog->exec() == kSFModalResultRetry ? kSFModalResultRetry : kSFModalResultOK;
}

// Returns a copy, to be fetched before End; without a dialog the list is empty.
QStringList TSFCopyResultDialog::PathsToRepeat() {
  return FDialog ? FDialog->PathsToRepeat().ToQStringList() : QStringList();
}

// If the owner was destroyed first, it has already deleted the dialog and the QPointer is null, so
// the delete does nothing.
void TSFCopyResultDialog::End() {
  delete FDialog.data();
  FDialog = nullptr;
}

std::unique_ptr<ISFCopyResultPort> SFCreateCopyResultDialog(QWidget* AOwner) {
  return std::make_unique<TSFCopyResultDialog>(AOwner);
}
