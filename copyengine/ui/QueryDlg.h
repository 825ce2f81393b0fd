#pragma once
// The question asked when a file is to be copied onto a target that exists: both
// files with their times and sizes, the newer one in bold, and one answer, optionally
// for all following files. The same form, in template mode, lets the user choose the
// answer before the copy starts; it is then shown without being modal and only
// records the choice.

#include "copyengine/ui/CopyWindowParts.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

class TfmSFCopyQueryDlg : public QDialog {
  Q_OBJECT

 public:
  // Translated under the language files' name of this form.
  static constexpr const char* kTranslationID = "TfmSFCopyQueryDlg";

  explicit TfmSFCopyQueryDlg(QWidget* AOwner);

  // Fills the dialog for one file before it is shown modally. AInfo may be null.
  void Prepare(const QString& ASource, const QString& ATarget, const QString& ADescription,
               TThreadSafeSFCopyInfo* AInfo, bool AEnableReplaceBad);
  // Template mode: placeholders, and every answer meant for all files.
  void PrepareByTemplate();

  TSFInstruction LastInstruction() const { return FLastInstruction; }
  void SetLastInstruction(TSFInstruction AValue) { FLastInstruction = AValue; }
  bool PreparedByTemplate() const { return FPreparedByTemplate; }
  bool DoForAll() const;
  void SetDoForAll(bool AValue);

  QLabel* LabelSource;
  QLabel* LabelSourceDate;
  QLabel* LabelSourceSize;
  QLabel* LabelTarget;
  QLabel* LabelTargetDate;
  QLabel* LabelTargetSize;
  QLabel* LabelDescription;
  QPushButton* btnSkip;
  QPushButton* btnReplaceBad;
  QPushButton* btnCancel;
  QPushButton* btnReplaceFull;
  QPushButton* btnReplaceOld;
  QPushButton* btnAppend;
  QCheckBox* cbForAll;

 private:
  void Answer(TSFInstruction AInstruction, bool AHideInTemplateMode);
  void CancelClick();
  void ShowTimes(double ASourceTime, double ATargetTime);

  TSFInstruction FLastInstruction = sfiAskMe;
  bool FPreparedByTemplate = false;
};

// The question of one copy window: the template form opened beforehand and the query
// form made on the first question and kept for the rest of the job.
class TSFTargetQueryDialog : public ISFTargetQueryDialog {
 public:
  explicit TSFTargetQueryDialog(QWidget* AOwner);
  ~TSFTargetQueryDialog() override;

  void ShowTemplate() override;
  void OpenQuery() override;
  bool DoForAll() override;
  TSFInstruction LastInstruction() override;
  // Main thread; shows the query form modally.
  bool Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
           bool AEnableReplaceBad) override;
  void DetectionEnded() override;

  // The forms, for the copy window and for tests that answer them; null when not made.
  TfmSFCopyQueryDlg* QueryDialog() const { return FQueryDlg; }
  TfmSFCopyQueryDlg* TemplateDialog() const { return FPreQueryDlg; }

 private:
  void FreeTemplate();

  QPointer<QWidget> FOwner;
  QPointer<TfmSFCopyQueryDlg> FQueryDlg;
  QPointer<TfmSFCopyQueryDlg> FPreQueryDlg;
};

std::unique_ptr<ISFTargetQueryDialog> SFCreateTargetQueryDialog(QWidget* AOwner);
