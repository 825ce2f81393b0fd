#pragma once
// The delete dialog: a checked list of files and folders removed by one of three
// methods — into the trash, deleted from disk, or wiped (overwritten, renamed, then
// deleted). Failures stay in the list with their error text; a fully successful run
// closes the dialog with OK and remembers the method.

#include "app/navigator/delete/DeleteRun.h"
#include "copyengine/ui/CopyResultDetailsFM.h"
#include "foundation/language/LangTools.h"

#include <QDialog>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfmDeleteFilesAndFolders : public QDialog,
                                 public ISFDeleteFilesDialog,
                                 public ISFDeleteRunView,
                                 public ILanguageTranslationAware {
  Q_OBJECT

 public:
  enum TMethod { dmRecycle = 0, dmDelete = 1, dmWipe = 2 };

  explicit TfmDeleteFilesAndFolders(QWidget* AOwner);
  ~TfmDeleteFilesAndFolders() override;

  // ISFDeleteFilesDialog: a checked row for the path; the modal result.
  void AddItem(const QString& AItemName) override;
  int ShowModal() override;

  // Finds the folders below APath named by AMask and removes them by ADeletionMode
  // ("Recycle", "Delete" or "Wipe"), without asking. The caller shows the dialog first.
  void DeleteFoldersAutomatically(const QString& APath, const QString& AMask, bool ARecursive,
                                  const QString& ADeletionMode);

  // The Delete button: runs the chosen method over the checked rows.
  void DeleteClick();
  void CancelClick();

  int Method() const;
  void SetMethod(int AIndex);
  // Rows in list order: full path, checked, error text.
  int RowCount() const;
  QString RowPath(int ARow) const;
  QString RowError(int ARow) const;
  bool RowChecked(int ARow) const;
  void SetRowChecked(int ARow, bool AChecked);
  bool ErrorFlag() const { return FErrorFlag; }

  // Ports: the trash, the question before emptying it, the behaviour dialog.
  void SetTrash(std::shared_ptr<ISFTrash> ATrash) { FTrash = std::move(ATrash); }
  void SetConfirm(std::function<bool(const QString&)> AConfirm) { FConfirm = std::move(AConfirm); }
  void SetOpenBehaviour(std::function<void(QWidget*)> AOpen) { FOpenBehaviour = std::move(AOpen); }
  // Told what a successful run did differently from what was asked (hard links only unlinked).
  void SetInform(std::function<void(const QString&)> AInform) { FInform = std::move(AInform); }

  // Something was removed by a run of this dialog, also by one that was stopped.
  bool AnythingRemoved() const { return FAnythingRemoved; }
  bool Running() const { return FWiping; }

  // The secondary tasks.
  void OpenTrash();
  void EmptyTrash();
  void UpdateApplicationBehaviour();

  // ISFDeleteRunView
  void ShowItem(const QString& AFullName) override;
  void SetGauge(int APosition) override;
  void CheckStop() override;

  // Told every scanned name of the automatic mode; stops it like CheckStop.
  void ScanProgress(const QString& AText);

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  QTreeWidget* ListViewItemsToDelete;
  QGroupBox* gbDeleteProgress;
  QProgressBar* DeleteGauge;
  QLabel* LabelDeleteFileName;
  QGroupBox* gbWipeProgress;
  QProgressBar* WipeGauge;
  QLabel* LabelWipeFileName;
  QGroupBox* rgDeleteMethod;
  QRadioButton* FMethodButtons[3];
  QGroupBox* GroupBoxSecondaryTasks;
  QPushButton* LabelVisitRecycleBin;
  QPushButton* LabelEmptyRecycleBin;
  QPushButton* LabelUpdateApplicationBehaviour;
  QPushButton* bbDelete;
  QPushButton* bbCancel;
  // What a stopped or refused run did, shown above the buttons.
  QLabel* LabelRunResult;

  // While a run goes on, every way of closing (Escape, the close box, Cancel) only
  // asks it to stop; the dialog stays to show what was done.
  void done(int AResult) override;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // Each returns true when every item succeeded.
  bool RunRecycle();
  bool RunDeleteOrWipe(bool AWipe);
  void ShowFailures(const std::vector<TSFDeleteError>& AErrors);
  QTreeWidgetItem* NewRow(const QString& AFullPath);
  void SetRunning(bool ARunning, bool AWipe);
  // Marks the checked rows the run must never touch; true when there were any.
  bool RefuseProtectedRows();
  void ReportStop(const TSFDeleteRun& ARun, int AChecked, bool AWipe);
  // Shows the run's result under the list and keeps the list a useful height.
  void ShowRunResult(const QString& AText);
  static constexpr int kUsefulRows = 4;
  void MarkRow(QTreeWidgetItem* ARow, const QString& AError);
  // Shares the list's width among its columns (after the layout has settled).
  void FitColumnsLater();
  void FitColumns();

  QString FListViewColumn0Def;
  QString FListViewColumn1Def;
  QString FListViewColumn2Def;
  bool FWiping = false;
  bool FBreak = false;
  bool FErrorFlag = false;
  bool FAnythingRemoved = false;
  bool FColumnsPending = false;
  QString FOldScanDir;
  std::shared_ptr<ISFTrash> FTrash;
  std::function<bool(const QString&)> FConfirm;
  std::function<void(QWidget*)> FOpenBehaviour;
  std::function<void(const QString&)> FInform;
};

// The settings value that keeps the last method used successfully.
inline constexpr const char* kSFDeleteMethodSetting = "DeleteFiles/DeleteMethod";
