#pragma once
// The main window: an MDI frame for navigators and wizards, the owner of the copy
// windows (top-level windows of their own), the menu of actions, the list of open
// windows, the tray icon and the auto-exit of a process started only for commands. It
// is the host of command processing and of the copy jobs it starts. Main thread only.

#include "app/commands/CommandProcessor.h"
#include "app/mainwindow/AutoExit.h"
#include "app/navigator/window/NavigatorHost.h"
#include "app/services/ServiceAddress.h"
#include "app/settings/ProgramSettings.h"
#include "app/shell/drives/DriveInfo.h"
#include "app/startup/ErrorThrottle.h"
#include "copyengine/job/CopyController.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/language/LangTools.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class QAction;
class QMdiArea;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TFrWait;
class TSFShortFrames;
class TFormSettings;
#include "app/instance/Hidden.h"

class TfmSteadfileMain : public TSettingsFormBase<QMainWindow>,
                         public ISFWindowsSubscriber,
                         public ISFCommandHost,
                         public ISFCopyControllerOwner,
                         public ISFNavigatorHost,
                         public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // AArguments: the command line's items, without the program's name.
  explicit TfmSteadfileMain(const QStringList& AArguments, QWidget* AParent = nullptr);
  ~TfmSteadfileMain() override;
  void setVisible(bool AVisible) override;

  // The hidden instance window, made right after the main window.
  void SetHidden(TfmSFHidden* AHidden) { FHidden = AHidden; }
  // The end of the program once the event loop has ended: saves the settings unless
  // told not to and waits until every copy window is gone.
  void Shutdown();

  // Runs one command text (a late command, a hand-over, the start).
  void ProcessCommand(const QString& ACommand);
  TSFCommandProcessor& Commands() { return FCommands; }
  // Queues a command text and posts the late-command message.
  void AddLateCommand(const QString& ACommand) override { FCommands.AddLateCommand(ACommand); }

  bool Stopped() const { return FStopped; }
  void SetStopped(bool AValue);
  bool HaveModals() const { return FHaveModals; }
  int Busy() const { return FBusy.Value(); }
  int CopyActionCount() const { return static_cast<int>(FCopyActionList.size()); }
  bool DoNotSaveOnExit() const { return FDoNotSaveOnExit; }
  // The start handed the command to the running instance (or ran an installation
  // switch): this process is about to end.
  bool EndsAfterStart() const { return FEndsAfterStart; }
  // The start message has not ended yet (the wait frame is up while the window is seen).
  bool Starting() const { return FStarting; }
  // Windows in the Windows menu.
  std::vector<QObject*> WindowList() const override;
  // The window's item of the Windows menu, or null.
  QAction* WindowMenuItem(QObject* AForm) const;
  QMdiArea* MdiArea() const { return FMdiArea; }
  TSFProgramSettings& ProgramSettings() { return FSettings; }
  // The drive cache the browse panes' drive menus share.
  TSFDriveInfo& DriveInfo() { return FDriveInfo; }

  void LoadSettings();
  void SaveSettings() override;
  void LoadLanguages();
  void TranslateSteadfile();
  int GetClientAreaVisibleHeight() const override;
  // The application's exception handler: traced always, shown at most once per
  // more than two whole seconds.
  void OnExceptionHandler(const std::exception_ptr& AError);
  void DisableAutoClose();
  void HideToTray();
  void ShowFromTray();
  // Brings a listed window back: shown, normal if minimised, in front.
  void ShowListedWindow(QObject* AForm);

  // ISFWindowsSubscriber
  void OnWindowAdded(QObject* AForm) override;
  void OnWindowRemoved(QObject* AForm) override;
  void OnWindowUpdated(QObject* AForm) override;
  void OnNavigatorWindowUpdated(QObject* AForm) override;
  void OnWizardWindowUpdated(QObject* AForm) override;
  void OnCopyWindowUpdated(QObject* ACopyWindow, const QObjectList& AChildForms, TThreadSafeSFCopyInfo* AInfo,
                           const QString& ATotalText, int ATotalPercent, const QString& ACurrentText,
                           int ACurrentPercent) override;
  const void* AsObject() const override { return this; }

  // ISFCommandHost
  bool InstanceTitled() const override;
  int HandOverToRunningInstance(const QString& ACommandText) override;
  void StepIt() override;
  int LoadNavigationForms() override;
  void ShowMainWindow() override;
  void NewWizard() override;
  bool AskForSrcTargetAndRun() override;
  void ShowFirstSteps() override;
  void StartCopy(const TStringList& AParams) override;
  void StartAutomotive(const QString& AName, int ABufferSize, const TStringList& AParams) override;
  void ExecuteXml(const QString& APath, const QString& ANotifyFlag) override;
  void DeleteFolders(const QString& APath, const QString& AFolderMask, bool ARecursive,
                     const QString& ADeletionMode) override;
  void ShowCopyError(const QString& AMessage) override;
  void HandleException(const std::exception_ptr& AError) override { OnExceptionHandler(AError); }
  void UnattendedFailure(const QString& AMessage) override;
  void RegisterApp() override;
  void SelectLanguageFile(const QString& AFileName) override;
  QStringList UiLanguages() const override;
  void PostLateCommand() override;

  // ISFCopyControllerOwner
  std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob& AJob) override;
  void CopyActionRemove(TSFCopyController* AController) override;
  void OnExceptionHandler(TSFCopyController* ASender, const std::exception_ptr& AError) override;

  // ISFNavigatorHost
  void AddCopyAction(const void* AObject) override { FCopyActionList.push_back(AObject); }
  void RemoveCopyAction(const void* AObject) override { std::erase(FCopyActionList, AObject); }
  ICommonOptionsPtr NavigatorOptions() override { return FSettings.Options(); }
  int NavigatorClientWidth() const override;
  bool IsActiveNavigator(const QWidget* AForm) const override;
  QMdiArea* NavigatorArea() override { return FMdiArea; }
  void NavigatorInitialized(QMdiSubWindow* AForm) override;

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

 signals:
  // Posted to itself: the start and the late-command messages.
  void SFStart();
  void SFLateCommand();
  void SFRepeatAskForTarget();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateActions();
  QMenu* AddMenu(const QString& ATitle);
  QAction* AddAction(QMenu* AMenu, const QString& AName, const QString& ACaption,
                     const std::function<void()>& AHandler);
  void StartMessage();
  void ShutDownTimerTick();
  void SaveNavigationForms();
  void ApplySkin();
  void UpdateTrayIcon(TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText, int ATotalPercent,
                      const QString& ACurrentText, int ACurrentPercent);
  void RestoreTrayIcon();
  void UpdateTrayVisibility();
  void FillTrayMenu();
  void SetNormalSize();
  void OpenConfiguredPage(const TSFServiceAddress& AKey, const QString& APage);
  // The skin chooser's preview loop and the language dialog.
  void ProgramLook();
  void ChangeInterfaceLanguage();
  // Forced from the menu; at start-up only when the last check is old enough.
  void CheckForUpdates(bool AForce);
  void TileSubWindows(Qt::Orientation AOrientation);
  void ArrangeIcons();
  // Runs a modal part with the busy count held; its errors go to the handler.
  void RunModal(const std::function<void()>& AWork);
  void RunAction(const std::function<void()>& AWork);
  void QuitWhenIdle();
  bool IsMdiChild(QObject* AForm) const;
  // The folders of the active navigator; true when both are folders to compare.
  bool ActiveNavigatorFolders(QString& ALeft, QString& ARight) const;
  // Compare folders is offered only then.
  void UpdateCompareFolders();

  QStringList FArguments;
  TSFProgramSettings FSettings;
  TSFCommandProcessor FCommands{*this};
  TSFAutoExit FAutoExit;
  TSFBusyCount FBusy;
  TSFErrorThrottle FErrorThrottle;
  QPointer<TfmSFHidden> FHidden;
  QPointer<TFrWait> FLoadFrame;
  QMdiArea* FMdiArea = nullptr;
  QWidget* TopPanel = nullptr;
  TSFShortFrames* FShortFrames = nullptr;
  QWidget* PanelSecondaryTasks = nullptr;
  QMenu* FWindowsMenu = nullptr;
  QAction* FWindowListSeparator = nullptr;
  QAction* acHideToTray = nullptr;
  QAction* acCompareFolders = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* FTrayMenu = nullptr;
  QIcon FNormalTrayIcon;
  QTimer* ShutDownTimer = nullptr;
  TFormSettings* FGuiSettings = nullptr;
  // What keeps the process alive: copy controllers, navigators, automotive hosts.
  std::vector<const void*> FCopyActionList;
  bool FCopyActionListMade = false;
  std::map<QObject*, QAction*> FAllWindowList;
  TSFDriveInfo FDriveInfo;
  QString FTranslatedFormCaption;
  bool FStopped = false;
  bool FHaveModals = false;
  bool FDoNotSaveOnExit = false;
  bool FEndsAfterStart = false;
  bool FHiddenToTray = false;
  bool FQuitPending = false;
  // A command nobody watched failed: a process started for commands ends with 1.
  bool FUnattendedFailed = false;
  bool FShutDown = false;
  // The menus of the menu bar, put there when the window is first shown.
  std::vector<QMenu*> FMenus;
  bool FMenuBarBuilt = false;
  bool FStarting = true;
  // Steps of the wait frame taken before it was shown.
  int FWaitSteps = 0;
};

// The process's main window, or null.
TfmSteadfileMain* SteadfileMainForm();
