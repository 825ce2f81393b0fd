#pragma once
// The wizard's first page: one of five copy tasks or the navigator, and the import
// of a task file. The chosen task is the checked radio button; its name without
// "rb" is what task files store.

#include "app/wizard/pages/MainTasksPageBase.h"
#include "foundation/language/LangTools.h"

#include <array>

class QLabel;
class QPushButton;
class QRadioButton;

class TFrMainTasksBegin : public TMainTasksPageBase, public IMainTasksBegin, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static const TMainTasksPageClass& PageClass();
  explicit TFrMainTasksBegin(QWidget* AOwner);

  // IMainTasksFrame
  void SetPreviousFrame(IMainTasksFrame*) override {}
  void PostShowPrepare() override {}
  bool IsFinal() override;
  bool CanGoNext() override;
  void ImportPart(ICommonOptions& AOptions) override;
  void ExportPart(ICommonOptions& AOptions) override;
  void Finish() override;
  TMainTasksPageClassRef NextFrameClass() override;

  // IMainTasksBegin
  TSFSourceTargetType GetSourceListType() override;
  TSFSourceTargetType GetTargetListType() override;
  int GetTaskIndex() override;
  QString GetTaskCaption() override;

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override { AlignTaskButtons(); }

  // The task buttons in page order, the navigator last.
  static constexpr int kTaskCount = 6;
  static constexpr int kNavigator = 5;
  QRadioButton* TaskButton(int AIndex) const { return FRadio[static_cast<size_t>(AIndex)]; }
  QPushButton* PictureButton(int AIndex) const { return FPicture[static_cast<size_t>(AIndex)]; }
  // The picture button's press: checks the task and moves on.
  void SelectTask(int AIndex);
  // The import link.
  void ImportLinkClick();

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  int CheckedIndex() const;
  void AlignTaskButtons();

  std::array<QRadioButton*, kTaskCount> FRadio{};
  std::array<QPushButton*, kTaskCount> FPicture{};
};
