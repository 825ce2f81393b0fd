#pragma once
// Every file of a finished run on three pages by outcome: copied completely, copied
// partially, not copied. The user can delete the selected targets, open the folders
// that hold them, or close the window asking for the selected files to be copied again.

#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/ui/QtShellOpener.h"
#include "foundation/language/LangTools.h"
#include "foundation/rtl/StringList.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QPushButton;
class QTabWidget;
class QTableView;
class TSFReportListModel;

// The program's delete dialog as the details window uses it.
class ISFDeleteFilesDialog {
 public:
  virtual ~ISFDeleteFilesDialog() = default;
  // Appends a checked row for the file.
  virtual void AddItem(const QString& AFullPath) = 0;
  // Deletes the checked rows that the user confirms.
  virtual int ShowModal() = 0;
};
using TSFDeleteFilesDialogFactory = std::function<std::unique_ptr<ISFDeleteFilesDialog>(QWidget* AOwner)>;

// A plain delete dialog: the files with check boxes, deleted when confirmed. A link
// is removed itself, never what it points to; folders are never removed.
std::unique_ptr<ISFDeleteFilesDialog> SFCreateDeleteFilesDialog(QWidget* AOwner);
// The dialog new details windows use; the program installs its own at start, an empty
// factory brings back the plain one. Main thread.
void SFSetDeleteFilesDialogFactory(TSFDeleteFilesDialogFactory AFactory);
// Removes one file or link without following it; false for a folder or a failure.
bool SFDeleteFileNoFollow(const QString& APath);

class TfmCopyResultDetails : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // Translated under the language files' name of this form.
  static constexpr const char* kTranslationID = "TfmReportDetails";
  enum { kPageCopiedFully = 0, kPageCopiedPartially = 1, kPageNotCopied = 2 };

  explicit TfmCopyResultDetails(QWidget* AOwner);
  ~TfmCopyResultDetails() override;

  // Sorts the lines of the job's path list that have a record onto the pages.
  void Load(const TStringList& ASource);
  void SelectPage(int APageIndex);

  const TStringList& FilesToCopyAgain() const { return FFilesToCopyAgain; }
  // The active page's view and list; null for no page.
  QTableView* CurrentListView() const;
  const TStringList* FileList() const;
  const TStringList& PageList(int APageIndex) const;
  QTableView* PageView(int APageIndex) const;

  // The ports behind the links; tests and the window may replace them.
  void SetDeleteFilesDialogFactory(TSFDeleteFilesDialogFactory AFactory) {
    FDeleteFactory = std::move(AFactory);
  }
  void SetShellOpener(std::shared_ptr<ISFShellOpener> AOpener) { FShellOpener = std::move(AOpener); }

  // The links' actions.
  void DeleteClick();
  void ExploreClick();
  void RepeatClick();

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  QTabWidget* PageControl;
  QPushButton* lnkDelete;
  QPushButton* lnkExplore;
  QPushButton* lnkRepeat;

 private:
  // Lines of the active page's selected rows, in row order.
  QStringList SelectedLines() const;
  void UpdateItemCounts();

  TStringList FNotCopiedList;
  TStringList FPartiallyCopiedList;
  TStringList FSuccessfullyCopiedList;
  TStringList FFilesToCopyAgain;
  QTableView* FViews[3];
  TSFReportListModel* FModels[3];
  TSFDeleteFilesDialogFactory FDeleteFactory;
  std::shared_ptr<ISFShellOpener> FShellOpener;
};
