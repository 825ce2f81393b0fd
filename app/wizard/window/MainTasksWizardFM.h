#pragma once
// The task wizard: a short chain of pages that ends by queueing one copy command (or
// opening a navigator), with its page history, navigation buttons and task files.
// The window knows nothing of copying; pages find each other through it. Main
// thread only.
//
// Pages pump events while they scan folders. A close, Cancel or Previous arriving
// meanwhile is held and carried out once no page scans any more, so no page is freed
// under its own scan.

#include "app/wizard/window/MainTasksInterfaces.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/language/LangTools.h"
#include "foundation/rtl/Exceptions.h"

#include <QWidget>

#include <memory>
#include <vector>

// A task file that cannot be read or run as it stands; the message names the file.
SF_DECLARE_EXCEPTION(ETaskFileError, Exception);

class QPushButton;
class QScrollArea;
class QStackedLayout;
class TFormSettings;

class TfmMainTasksWizard : public TSettingsFormBase<QWidget>,
                           public IMainTasksHost,
                           public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmMainTasksWizard(QWidget* AOwner = nullptr);
  ~TfmMainTasksWizard() override;

  // Starts afresh at the begin page.
  void Prepare();
  QWidget* CurrentFrame() const;
  IMainTasksFrame* CurrentTask() const;
  int CurrentIndex() const { return FCurrentIndex; }
  int HistoryCount() const { return static_cast<int>(FFrameHistory.size()); }
  QWidget* HistoryFrame(int AIndex) const { return FFrameHistory.at(static_cast<size_t>(AIndex)); }
  void SetNotifyFlag(const QString& AFlag) { FNotifyFlag = AFlag; }

  // The one way forward: to a page of that class, reusing the next page of the
  // history when it is of that class.
  void SelectNextFrame(TMainTasksPageClassRef APageClass);
  // The Previous button.
  void MoveBack();
  // The buttons' handlers.
  void NextClick();
  void PreviousClick();
  void FinishClick();
  void CancelClick();

  QPushButton* FinishButton() const { return sbFinish; }
  QPushButton* NextButton() const { return sbRight; }
  QPushButton* PreviousButton() const { return sbLeft; }
  QPushButton* CancelButton() const { return sbCancel; }
  bool CloseHeld() const { return FCloseHeld; }

  // IMainTasksHost
  void UpdateButtons() override;
  void DisableNavigationButtons() override;
  void EnableNavigationButons() override;
  void ExportToXml(const QString& AFileName) override;
  // Finds and sizes the file's sources first, in the background: the window answers
  // meanwhile, and Cancel ends the import at once with EAbort, leaving the pages as
  // they were (a close of the window ends it the same way, then closes the window).
  void ImportFromXml(const QString& AFileName) override;
  TSFTaskSources* ImportedSources() override { return FImportedSources; }
  bool Importing() const { return FImporting; }
  void TryGoForward() override;
  void Finish() override;
  IMainTasksBegin* GetBeginFrame() override;
  QString NotifyFlag() const override { return FNotifyFlag; }
  void ScanStateChanged() override;

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  // The size at which the current pages show without scrolling.
  QSize sizeHint() const override;
  void changeEvent(QEvent* AEvent) override;

 private:
  void ActivateCurrentFrame();
  // Grows the window (and, as an MDI child, its sub-window and the main window) to
  // the pages' minimum size.
  void FitToPages();
  void UpdateCaption();
  void ClearHistory();
  void DeleteFrame(int AIndex);
  bool AnyPageScanning() const;
  // Asks every scanning page to end its scan; held presses run when they have.
  void StopScans();
  void PostClose();

  std::vector<QWidget*> FFrameHistory;
  TFormSettings* FGUISettings = nullptr;
  bool FNavigationButtonsDisabled = false;
  int FCurrentIndex = -1;
  QString FStandardCaption;
  QString FNotifyFlag;
  bool FCloseHeld = false;
  bool FImporting = false;
  bool FImportCancelled = false;
  TSFTaskSources* FImportedSources = nullptr;
  bool FBackHeld = false;
  bool FClosing = false;

  // The pages scroll, and the buttons below them stay in view, where the screen is too
  // small for the largest page.
  QScrollArea* ScrollClient = nullptr;
  QWidget* PanelClient = nullptr;
  QStackedLayout* FPages = nullptr;
  QWidget* PanelButtons = nullptr;
  QPushButton* sbHelp = nullptr;
  QPushButton* sbFinish = nullptr;
  QPushButton* sbLeft = nullptr;
  QPushButton* sbRight = nullptr;
  QPushButton* sbCancel = nullptr;
};

// Refuses, without opening it, a task file that is missing, not a regular file (a
// pipe, device or folder) or larger than any task file: ETaskFileError.
void SFCheckTaskFile(const QString& AFileName);
// Refuses an imported task that cannot be run: no known task, or a page (no source
// found, no usable target) that cannot go on. ETaskFileError naming the file.
void SFCheckTaskRunnable(TfmMainTasksWizard& AWizard, const QString& AFileName);
// The sources the loaded task names that were not found.
QStringList SFTaskSourcesNotFound(TfmMainTasksWizard& AWizard);
// After an import: the message naming the sources the task file named that were not
// found (and so are left out of the copy), or empty when every source was found.
QString SFTaskSourcesNotFoundText(TfmMainTasksWizard& AWizard, const QString& AFileName);
// The caption of that message.
QString SFTaskSourcesNotFoundCaption();

// The page of a history entry as the protocol sees it.
IMainTasksFrame* SFMainTasksFrameOf(QWidget* APage);
