#pragma once
// The end of a run: how many files were copied completely, partially and not at all,
// with the lists of each group and links that close the dialog asking for the run to
// be repeated for the partially copied files, the not copied ones, or both.

#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/job/CopyResult.h"
#include "foundation/language/LangTools.h"
#include "foundation/text/HashedStringList.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QPushButton;
class TfmCopyResultDetails;

class TfmCopyResult : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmCopyResult(QWidget* AOwner);
  ~TfmCopyResult() override;

  // Counts the outcomes of the job's path list (kept, not owned); false when the
  // dialog is not worth showing because every counted file was copied completely.
  bool Prepare(TStringList& APaths);

  int FullCount() const { return FCounts.FullCount; }
  int PartialCount() const { return FCounts.PartialCount; }
  int NotCopied() const { return FCounts.NotCopied; }
  // The decoded sources to copy again; records as objects when a repeat link chose them.
  const TUTF8RTHashedStringList& PathsToRepeat() const { return FPathsToRepeat; }
  // The details window, made and loaded on first use.
  TfmCopyResultDetails* ReportDetails();

  // Translates the form again; the count labels keep their counts.
  void Retranslate();
  void BeforeTranslation() override;
  void AfterTranslation() override;

  // The links' and buttons' actions.
  void RepeatClick(TSFRepeatWhich AWhich, QPushButton* ALink);
  void ShowDetails(int APageIndex);
  void CloseClick();

  QLabel* LabelCopiedFully;
  QLabel* LabelCopiedPartially;
  QLabel* LabelNotCopied;
  QPushButton* lnkShowCopiedFully;
  QPushButton* lnkShowCopiedPartially;
  QPushButton* lnkShowNotCopied;
  QPushButton* lnkRepeatPartially;
  QPushButton* lnkRepeatNotCopied;
  QPushButton* lnkRepeatBoth;
  QPushButton* btnClose;

 signals:
  // The dialog was closed without a repeat; the main window may ask for a new target.
  void RepeatAskForTarget();

 private:
  QString FormatCount(const QString& APreformatted, int ACount) const;

  TSFCopyResultCounts FCounts;
  QString FFullPreformatedLabel;
  QString FPartialPreformatedLabel;
  QString FNotCopiedPreformatedLabel;
  bool FTextsSaved = false;
  int FTranslationCount = 0;
  TStringList* FPaths = nullptr;
  TUTF8RTHashedStringList FPathsToRepeat;
  TfmCopyResultDetails* FReportDetails = nullptr;
};

// The result dialog of one copy window, over TfmCopyResult.
class TSFCopyResultDialog : public ISFCopyResultPort {
 public:
  explicit TSFCopyResultDialog(QWidget* AOwner);
  ~TSFCopyResultDialog() override;

  bool Begin(TUTF8RTHashedStringList& APaths) override;
  int ShowModal() override;
  QStringList PathsToRepeat() override;
  void End() override;

  // The dialog between Begin and End, made only when the run's result is worth showing;
  // for the window and for tests.
  TfmCopyResult* Dialog() const { return FDialog; }

 private:
  QPointer<QWidget> FOwner;
  QPointer<TfmCopyResult> FDialog;
};

std::unique_ptr<ISFCopyResultPort> SFCreateCopyResultDialog(QWidget* AOwner);
