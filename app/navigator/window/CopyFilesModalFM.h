#pragma once
// The navigator: two browse panes side by side, one the source and the other the
// target. Copies and moves (buttons, F5/F6, drops) are never run here: each becomes a
// command text queued on the host's late commands, so the job starts from the host's
// event loop after the handler that asked for it has returned. The window remembers
// its folders, which pane was the source and its placement under its own settings
// branch, named after its instance name.

#include "app/navigator/window/NavigatorCommand.h"
#include "app/navigator/window/NavigatorHost.h"
#include "app/tiles/ShortFrames.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/language/LangTools.h"

#include <QMdiSubWindow>

#include <functional>

class QLabel;
class QMdiArea;
class QPushButton;
class QSplitter;
class TFrBrowse;
class TSFMountWatcher;

class TfmCopyFilesModal : public TSettingsFormBase<QMdiSubWindow>,
                          public ISFNavigatorTileSource,
                          public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // AArea: the work area the window becomes a child of, or null for a window of its own.
  TfmCopyFilesModal(ISFNavigatorHost& AHost, QMdiArea* AArea);
  ~TfmCopyFilesModal() override;

  // Called once the window is shown: the panes are built on a posted notice and the
  // window is registered. Later calls do nothing.
  void CheckFirstShow();
  // Asks for one check of buttons and captions; a burst of asks gives one check.
  void PostCheckMessage();

  TFrBrowse* BrowseSource() const { return FSourceFrame; }
  TFrBrowse* BrowseTarget() const { return FTargetFrame; }
  TFrBrowse* LeftBrowser() const { return FrBrowseLeft; }
  TFrBrowse* RightBrowser() const { return FrBrowseRight; }
  QLabel* LabelSourceCaption() const;
  QLabel* LabelTargetCaption() const;
  QString LeftFolder() const;
  QString RightFolder() const;
  QString SourceFolder() const;
  QString TargetFolder() const { return FTargetFolder; }
  bool CopyFolderToSubFolder() const { return FCopyFolderToSubFolder; }
  void SetCopyFolderToSubFolder(bool AValue) { FCopyFolderToSubFolder = AValue; }
  TFormSettings* GuiSettings() const { return FGuiSettings; }
  TSFNavigatorDefaults Defaults() const;
  // The value that identifies this window among the ones reopened at start.
  QString UniqueID() const;

  // Where plain messages to the user go (a message box unless replaced).
  void SetShowMessage(std::function<void(const QString&)> AShow) { FShowMessage = std::move(AShow); }

  // The buttons' actions (F5 to F8 run them whatever the buttons' state; outside a
  // real folder they say so instead).
  void RunCopyCommand(bool AMove);
  void NewDirectory();
  void DeleteSelected();
  // Exchanges the folders of the two panes; the roles stay.
  void SwapFolders();
  // Favourites changed: both panes rebuild their menus; a pane's own notice is passed
  // on once to every other navigator.
  void FavoritesChanged(bool AForward);

  // ISFNavigatorTileSource
  QString GetLeftFolder() const override { return LeftFolder(); }
  QString GetRightFolder() const override { return RightFolder(); }
  void FocusPane(bool ALeft) override;

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  QWidget* CentralPanel;
  QWidget* LeftPanel;
  QSplitter* LeftRightSplitter;
  QWidget* RightPanel;
  QLabel* LabelLeftScan;
  QLabel* LabelRightScan;
  QWidget* PanelLeftCaption;
  QWidget* PanelRightCaption;
  QLabel* LabelLeftCaption;
  QLabel* LabelRightCaption;
  QWidget* PanelBottom;
  QWidget* PanelButtons;
  QPushButton* bbNewDirectory;
  QPushButton* bbCopy;
  QPushButton* bbMove;
  QPushButton* bbDelete;
  TFrBrowse* FrBrowseLeft = nullptr;
  TFrBrowse* FrBrowseRight = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  QSize sizeHint() const override;

 private:
  void BuildPanes();
  TFrBrowse* NewPane(QWidget* APanel, const char* AName, quint16 AIdentifier);
  void SetActivePanes(bool ALeftIsSource);
  void CheckButtons();
  void UpdateCaptions();
  void UpdateWindowCaption();
  void ApplyResizeRule();
  void RunDropCommand(int AIdentifier, int ARow);
  // A plain message (the test's sink when one is set).
  void Tell(const QString& AText);
  // The answer to a copy, move or drop that has no folder to go to.
  void TellChooseTargetFolder();
  void OnFocusChanged(QWidget* ANow);
  bool HandleKey(int AKey, Qt::KeyboardModifiers AModifiers, bool ARun);
  void OpenDrivesMenu(TFrBrowse* APane);
  void NotifyNavigatorUpdate();

  // False, with the message shown, when the source pane shows no real folder or, with
  // ANeedsSelection, nothing is selected in it.
  bool CheckSourceFolder(bool ANeedsSelection);

  ISFNavigatorHost& FHost;
  std::function<void(const QString&)> FShowMessage;
  bool FCopyFolderToSubFolder = false;
  bool FClosing = false;
  bool FFirstShow = true;
  QString FDefaultSrcCaption;
  // Dropped first thing in the destructor: closing the widget emits them after the
  // window's own members are gone.
  QMetaObject::Connection FFocusConnection, FStateConnection;
  QString FDefaultDstCaption;
  QString FTargetFolder;
  TFormSettings* FGuiSettings = nullptr;
  QWidget* FSourcePanel = nullptr;
  QWidget* FTargetPanel = nullptr;
  TFrBrowse* FSourceFrame = nullptr;
  TFrBrowse* FTargetFrame = nullptr;
  bool FCheckOkMessageSet = false;
  TSFMountWatcher* FMountWatcher = nullptr;
  TSFNavigatorCheck FCheck;
};

// The instance name a new navigator takes: "fmCopyFilesModal", or with "_<n>" the
// smallest n from 1 that no open navigator bears.
QString SFNavigatorInstanceName();
