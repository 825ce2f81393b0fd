#pragma once
// The bad-sectors window of one copy job. Its page "Current file" shows the maps of
// the file being copied and of up to two files shown before it; its page "All
// damaged files" lists every damaged file of the job and lets the user postpone,
// give up or explore the selected ones.
//
// The job owns the list of damaged files: it adds a file (or finds it) and sets its
// position before ShowBadSectors, and removes it before DeleteFileByName. The window
// keeps only its frames and views the list. Main thread only; every record is read
// and written under its lock.

#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/ui/QtShellOpener.h"
#include "copyengine/ui/CopyWindowParts.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/language/LangTools.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;
class TFrBadSectorsInFile;
class TSFBadFilesList;
class TSFBadFilesModel;
class TSFCurrentFilePage;

class TfmBadSectors : public QWidget, public ISFBadSectorsView, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // Registers with the window registry and translates itself; free it before its owner.
  TfmBadSectors(TSFBadFilesList& AList, QWidget* AOwner);
  ~TfmBadSectors() override;

  QWidget* Widget() override { return this; }
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                      std::int64_t AFileSize) override;
  void DeleteFileByName(const QString& AFileName) override;
  void SetInfoText(const QString& AText) override;

  void BeforeTranslation() override {}
  // Column captions are built here, not by the language file's form data.
  void AfterTranslation() override;

  // Where "Explore" opens folders; the desktop's file manager unless replaced.
  void SetShellOpener(std::shared_ptr<ISFShellOpener> AOpener);

  TSFBadFilesList& AllFiles() const { return FAllFiles; }
  // The files with a frame, the current one first (at most 3).
  int CurrentFileCount() const { return FCurrentFiles.Count(); }
  QString CurrentFileName(int ALine) const { return FCurrentFiles.Get(ALine); }
  TFrBadSectorsInFile* CurrentFrame(int ALine) const;
  int FrameHeight() const;
  QTableView* FileList() const { return lvAllFiles; }
  QTabWidget* Pages() const { return pcPages; }
  QLabel* InfoLabel() const { return lblInfo; }

  // The links' actions on the files selected in the list.
  void ReadLaterSelected();
  void DoNotRecoverSelected();
  void DeleteSelected();
  void ExploreSelected();

 private:
  void BringToFront(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo);
  void LayOut();
  void PlacePanels();
  void SyncListCount();
  void TranslateColumns();
  QList<int> SelectedRows() const;
  void ChangeSelectedRecords(void (*AChange)(TSFCopyInfo&));

  TSFBadFilesList& FAllFiles;
  // Full path and a report whose tag object is the file's frame; line 0 is current.
  TUTF8RTHashedStringList FCurrentFiles{true};
  std::shared_ptr<ISFShellOpener> FShellOpener;
  int FUpperPanelHeight = 0;
  int FLowerPanelHeight = 0;

  QTabWidget* pcPages;
  TSFCurrentFilePage* tsCurrentFile;
  QWidget* pnlCurrentFile;
  QWidget* pnlPreviousFiles;
  QWidget* tsAllFiles;
  QTableView* lvAllFiles;
  TSFBadFilesModel* FListModel;
  QPushButton* lnkReadLater;
  QPushButton* lnkDoNotRecover;
  QPushButton* lnkExploreFolder;
  QPushButton* lnkDeleteFile;
  QLabel* lblInfo;
};

// The factory the copy window is given for its bad-sectors window.
std::unique_ptr<ISFBadSectorsView> SFCreateBadSectorsView(TSFBadFilesList& AList, QWidget* AOwner);

