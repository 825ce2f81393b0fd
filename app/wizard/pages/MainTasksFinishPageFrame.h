#pragma once
// The last page of a copy task: the check report before the copy, what happens to
// files missing from or already in the target, whether the target is opened at the
// end; Finish queues the copy command. Its link exports the whole task.

#include "app/wizard/pages/MainTasksPageBase.h"
#include "foundation/language/LangTools.h"

class QCheckBox;
class QComboBox;
class QLabel;

class TFrMainTasksFinishPage : public TMainTasksPageBase, public IMainTasksFinish, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static const TMainTasksPageClass& PageClass();
  explicit TFrMainTasksFinishPage(QWidget* AOwner);

  // IMainTasksFrame
  void SetPreviousFrame(IMainTasksFrame* APrevious) override;
  void PostShowPrepare() override;
  bool IsFinal() override { return true; }
  bool CanGoNext() override { return true; }
  void ImportPart(ICommonOptions& AOptions) override;
  void ExportPart(ICommonOptions& AOptions) override;
  void Finish() override;
  TMainTasksPageClassRef NextFrameClass() override { return nullptr; }
  // The report follows sources and target changed on earlier pages.
  void PageActivated() override { UpdateReport(); }

  // IMainTasksFinish
  TSFInstruction GetReplaceAction() override;
  void SetReplaceAction(TSFInstruction AValue) override;
  bool GetDontCopySourceFileIfTargetNotExists() override;
  void SetDontCopySourceFileIfTargetNotExists(bool AValue) override;

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override { FillActions(); }

  void ExportLinkClick();
  QCheckBox* ExploreTargetAtEndBox() const { return cbExploreTargetAtEnd; }
  QComboBox* ReplaceActions() const { return cbTargetReplaceActions; }
  QLabel* TargetFolderNameLabel() const { return LabelTargetFolderName; }
  QLabel* ItemsCountLabel() const { return LabelItemsCountValue; }

 private:
  void FillActions();
  void DecideHints();
  void UpdateReport();

  IMainTasksBegin* FBeginFrame = nullptr;
  IMainTasksSelectTarget* FSelectTargetFrame = nullptr;
  IMainTasksSelectSource* FSelectSourceFrame = nullptr;

  QLabel* LabelItemsCountValue = nullptr;
  QLabel* LabelItemsSizeValue = nullptr;
  QLabel* LabelTargetFolderName = nullptr;
  QCheckBox* cbExploreTargetAtEnd = nullptr;
  QLabel* LabelFreeSpaceBeforeValue = nullptr;
  QLabel* LabelFreeSpaceAfterValue = nullptr;
  QCheckBox* cbDontCopySourceFileIfTargetNotExists = nullptr;
  QComboBox* cbTargetReplaceActions = nullptr;
};
