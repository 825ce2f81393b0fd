/*
 * Runs the main window: it turns a start's arguments into work, hosts navigators in an MDI area,
 * owns the copy windows and decides when the process ends. The constructor builds the window and
 * queues SFStart; StartMessage then reads the command, hands it to a running instance or takes the
 * title and executes it here. FCopyActionList and the busy count tell the one-second timer whether
 * the process is in use, so a job or a dialog has to be entered in one of them. Errors from
 * actions and commands pass through RunAction to OnExceptionHandler, which chooses between the
 * log, standard error, a plain box and the error report.
 */
#include "app/mainwindow/SteadfileMainFM.h"

#include "app/commands/CommandText.h"
#include "app/commands/WindowOpeners.h"
#include "app/crash/ErrorReport.h"
#include "app/crash/ProgramErrorFM.h"
#include "app/dialogs/AboutSteadfileFM.h"
#include "app/dialogs/ChangeInterfaceLanguageFM.h"
#include "app/dialogs/CompareFoldersFM.h"
#include "app/dialogs/SelectSkinFM.h"
#include "app/dialogs/SettingsFM.h"
#include "app/instance/Hidden.h"
#include "app/instance/SingleInstance.h"
#include "app/mainwindow/ActionPictures.h"
#include "app/mainwindow/ChildWindowFit.h"
#include "app/mainwindow/ErrorKinds.h"
#include "app/navigator/window/NavigatorCommand.h"
#include "app/remote/logon/LogonToRemoteStationFM.h"
#include "app/services/ServiceAddress.h"
#include "app/skins/SkinCatalog.h"
#include "app/startup/FileSystemsStep.h"
#include "app/startup/WaitFrame.h"
#include "app/tiles/ShortFrames.h"
#include "app/update/CheckForUpdatesFM.h"
#include "copyengine/console/ConsoleJobPorts.h"
#include "copyengine/job/CopyJob.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/CopyResultFM.h"
#include "copyengine/ui/CopyWindowFactory.h"
#include "copyengine/ui/SFAutomotiveFM.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/forms/Pictures.h"
#include "foundation/language/HelpLauncher.h"
#include "foundation/logs/SecretMask.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/InputError.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// Standard error lands in scripts' logs and on terminals: secrets are masked as in the
// trace log, and control characters of file names cannot drive the terminal.
void TellStandardError(const QString& AText) {
  std::fprintf(stderr, "steadfile: %s\n", SFPrintable(SFMaskSecrets(AText)).constData());
}
// Set early in the constructor and cleared by the destructor, so SteadfileMainForm() can return a
// window that is still being built, and null once it is gone.
TfmSteadfileMain* gMainForm = nullptr;

// The error throttle is given steady time, so a change of the system's date cannot make its clock
// run backwards.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString ProgramVersionShort() {
  // Major.minor: the version without its last component.
  QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
  // "4.2.1" becomes "4.2" and "4.2" becomes "4"; a version without a dot is kept whole.
  if (parts.size() > 1) parts.removeLast();
  return parts.join(QLatin1Char('.'));
}

}  // namespace

TfmSteadfileMain* SteadfileMainForm() { return gMainForm; }

// Builds the window but runs no command: the arguments are kept until StartMessage comes from the
// event loop. The order matters, since the skin and the language file are read from settings
// loaded earlier in this body.
TfmSteadfileMain::TfmSteadfileMain(const QStringList& AArguments, QWidget* AParent)
    : TSettingsFormBase<QMainWindow>(AParent),
      FArguments(AArguments),
      FSettings(SteadfileSettings()->GetUserSettings()) {
  TraceLine(QStringLiteral("Application started"));
  gMainForm = this;
  setObjectName(QStringLiteral("fmSteadfileMain"));
  setWindowTitle(QStringLiteral("Steadfile"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TopPanel = new QWidget(central);
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  TopPanel->setFixedHeight(33);
  FMdiArea = new QMdiArea(central);
  FMdiArea->setObjectName(QStringLiteral("MdiArea"));
  PanelSecondaryTasks = new QWidget(central);
  PanelSecondaryTasks->setObjectName(QStringLiteral("PanelSecondaryTasks"));
  PanelSecondaryTasks->hide();
  layout->addWidget(TopPanel);
  layout->addWidget(FMdiArea, 1);
  // The tiles ask for the active child through this callback. It gives the widget inside the
  // sub-window, not the sub-window, and null when no child is active.
  FShortFrames = new TSFShortFrames(TopPanel, [this]() -> QObject* {
    QMdiSubWindow* active = FMdiArea->activeSubWindow();
    return active ? active->widget() : nullptr;
  });
  layout->addWidget(PanelSecondaryTasks);
  setCentralWidget(central);

  TrayIcon = new QSystemTrayIcon(this);
  FNormalTrayIcon = SFPicture(QStringLiteral("steadfile"), QStringLiteral("steadfile"));
  // This icon is also the ground UpdateTrayIcon paints its bars on and the one RestoreTrayIcon
  // goes back to, so it must not stay empty.
  if (FNormalTrayIcon.isNull()) FNormalTrayIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  TrayIcon->setIcon(FNormalTrayIcon);
  FTrayMenu = new QMenu(this);
  // The tray menu is filled anew each time it opens, so it needs no upkeep when windows come, go
  // or change their captions.
  connect(FTrayMenu, &QMenu::aboutToShow, this, &TfmSteadfileMain::FillTrayMenu);
  TrayIcon->setContextMenu(FTrayMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AReason) {
    // A right click is left to the context menu set above.
    if (AReason == QSystemTrayIcon::Trigger || AReason == QSystemTrayIcon::DoubleClick) ShowFromTray();
  });
  // Has to come before this window registers as a subscriber below: OnWindowAdded puts its items
  // into FWindowsMenu, which is made here.
  CreateActions();

  // The wait frame comes with the window's first showing (a hidden window has no use
  // for it); the steps taken until then are counted.
  StepIt();
  // First run: the skinned look.
  if (!TSFProgramSettings::SettingsFileExists()) FSettings.SetSkinActive(true);
  // The default place is the centre of the screen's free area, at three quarters of its width and
  // two thirds of its height: 1440 by 720 on 1920 by 1080. It is set before FGuiSettings->Load(),
  // so it cannot overwrite what that call sets.
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    resize(area.width() * 3 / 4, area.height() * 2 / 3);
    move(area.center() - rect().center());
  }
  // Comes before the translation, which takes the name of the language file from these settings.
  LoadSettings();
  LoadLanguages();
  StepIt();

  FGuiSettings = new TFormSettings(this);
  FGuiSettings->SetOptions(SteadfileSettings()->GetUserSettings());
  FGuiSettings->SetMasterBranch(QStringLiteral("AutoVisual"));
  FGuiSettings->Load();
  // A start must not come up minimised. The other state bits, such as maximised, are kept.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);

  TranslateSteadfile();
  TranslateForm(this);
  auto help = std::make_shared<THTMLHelp>(std::make_shared<TDesktopHelpLauncher>());
  help->SetHelpFile(SFDataFolder() + QStringLiteral("/help"));
  SetHTMLHelpObject(help);

  SetSFWindowsOwner(this);
  if (TSFWindows* windows = SFWindows()) windows->RegisterSubscriber(this);

  // The three signals are queued although sender and receiver are the same object. An emit
  // therefore only posts: the constructor finishes before StartMessage runs, and PostLateCommand
  // returns to its caller before the late command begins.
  connect(this, &TfmSteadfileMain::SFStart, this, &TfmSteadfileMain::StartMessage, Qt::QueuedConnection);
  connect(this, &TfmSteadfileMain::SFLateCommand, this, [this] { RunAction([this] {
            TSFBusyCount::TGuard busy(FBusy);
            FCommands.HandleLateCommand();
          }); }, Qt::QueuedConnection);
  connect(this, &TfmSteadfileMain::SFRepeatAskForTarget, this,
          [this] { RunAction([this] { FCommands.HandleRepeatAskForTarget(); }); }, Qt::QueuedConnection);
  emit SFStart();
  // The copy-result dialog asks for a new target when it closes; it is made by the
  // copy window, so the main window meets it when it is shown.
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState AState) {
    if (AState != Qt::ApplicationActive) TraceLine(QStringLiteral("Main Window deactivated message"));
  });

  ShutDownTimer = new QTimer(this);
  // One tick a second is the unit TSFAutoExit counts in; another interval would change how long an
  // idle process stays.
  ShutDownTimer->setInterval(1000);
  connect(ShutDownTimer, &QTimer::timeout, this, &TfmSteadfileMain::ShutDownTimerTick);
  ShutDownTimer->start();
  StepIt();
  TraceLine(QStringLiteral("Main form created"));
}

TfmSteadfileMain::~TfmSteadfileMain() {
  // Does nothing when Shutdown has already run, thanks to FShutDown.
  Shutdown();
  if (gMainForm == this) gMainForm = nullptr;
}

// Takes the window apart in a fixed order: MDI children, settings, copy windows, window list, file
// systems. The children go before SaveSettings, so what they store on their way out is still
// written.
void TfmSteadfileMain::Shutdown() {
  if (FShutDown) return;
  // Navigators keep their folders through this window while it is still whole.
  qDeleteAll(FMdiArea->subWindowList());
  FShutDown = true;
  TraceLine(QStringLiteral("Main form is destroying"));
  if (FLoadFrame) delete FLoadFrame.data();
  if (!FDoNotSaveOnExit) SaveSettings();
  // Copy windows are owned by this window: their jobs end before it goes. An automotive
  // host keeps its own copy window, which has no job, and goes with this window.
  auto copyWindowsLeft = [this] { return !findChildren<TfmSteadfile*>(Qt::FindDirectChildrenOnly).isEmpty(); };
  // Events and the work that other threads hand to the main thread are both served while waiting;
  // a job that needs an answer from this thread could not end otherwise. The wait has no time
  // limit, so a job that does not end holds up the exit.
  while (copyWindowsLeft()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    MainThreadDispatcher::instance().pump();
    if (copyWindowsLeft()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& [form, action] : FAllWindowList) delete action;
  FAllWindowList.clear();
  // The window stays subscribed during the wait above, so notices about copy windows closing there
  // still reach it.
  TSFWindows::UnRegisterSubscriber(this);
  // Released after the navigators and the copy windows waited for above are gone, since those work
  // on the file systems.
  SFDisposeFileSystems();
  TraceLine(QStringLiteral("Main form is destroyed"));
}

// Runs the start from the event loop. It has three ways out: ProcessStartParams has settled
// everything, another instance takes the command after this one failed to get the title, or this
// process keeps running and executes the command itself. Only the third reaches the end, where
// FStarting is cleared.
void TfmSteadfileMain::StartMessage() {
  TraceLine(QStringLiteral("Steadfile Start message"));
  SFCommandFromArguments(FArguments, FCommands.Params());
  StepIt();
  // From here on the timer counts idle ticks; earlier ticks deal just with the tray and a pending
  // quit. The guards below keep the count at zero while the start's commands run.
  FCopyActionListMade = true;
  {
    TSFBusyCount::TGuard busy(FBusy);
    if (FCommands.ProcessStartParams()) {
      // Handed over or installed: this process ends and must not save over the
      // settings the running instance may have written meanwhile.
      FDoNotSaveOnExit = true;
      FEndsAfterStart = true;
      // The exit is posted so that this method returns first. The context object is qApp, not this
      // window, so the call does not depend on the window still being there.
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
      return;
    }
  }
  StepIt();
  bool titled = false;
  try {
    // With no FHidden, with a false result and after an exception alike, titled stays false and
    // the start goes on.
    titled = FHidden && FHidden->Start();
  } catch (...) {
    OnExceptionHandler(std::current_exception());
  }
  // Only a start that still has a command to run is worth handing over. The 2000 ms give the
  // winner time to open its socket after taking the lock. The answer 1 means taken; with -1 or any
  // other answer this process runs the command itself, without the title.
  if (FHidden && !titled && !FCommands.NoMoreProcessing() && FCommands.Params().Count() > 0) {
    // Another start won the title a moment ago: give it the command once.
    if (SFSendHandOver(FCommands.Params().CommaText(), 2000) == 1) {
      FDoNotSaveOnExit = true;
      FEndsAfterStart = true;
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
      return;
    }
    TraceLine(QStringLiteral("Running without the instance title"));
  }
  StepIt();
  TraceLine(QStringLiteral("Check for updates action"));
  // The update check and the start command each have their own RunAction, so a failed check is
  // reported and the command still runs.
  RunAction([this] { CheckForUpdates(false); });
  {
    TSFBusyCount::TGuard busy(FBusy);
    RunAction([this] { FCommands.ProcessStartCommand(); });
  }
  StepIt();
  // After this, setVisible makes no wait frame, and StepIt does nothing once the frame is let go.
  FStarting = false;
  if (FLoadFrame) FLoadFrame->deleteLater();
  FLoadFrame = nullptr;
}

// Returns when the command has run and its errors have been told, so a sender waiting for the
// answer is not released early. The busy count covers the whole run: a dialog opened by the
// command keeps the timer ticking, and those ticks must not count as idle.
void TfmSteadfileMain::ProcessCommand(const QString& ACommand) {
  TSFBusyCount::TGuard busy(FBusy);
  RunAction([&] { FCommands.ProcessCommand(ACommand); });
}

// Stops exceptions before they reach Qt's event loop, which does not carry them through. EAbort
// ends the work without a trace; everything else goes to OnExceptionHandler. Code after a call of
// RunAction therefore runs whether or not the work succeeded.
void TfmSteadfileMain::RunAction(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const EAbort&) {
  } catch (...) {
    OnExceptionHandler(std::current_exception());
  }
}

// RunAction with the busy count held. AddAction wraps its handlers in this, because an action may
// open a dialog, and the auto-exit timer goes on ticking inside the dialog's event loop.
void TfmSteadfileMain::RunModal(const std::function<void()>& AWork) {
  TSFBusyCount::TGuard busy(FBusy);
  RunAction(AWork);
}

// Steps taken before there is a frame are added up in FWaitSteps. If the window is first shown
// after three steps, setVisible makes the frame and moves it on by three at once.
void TfmSteadfileMain::StepIt() {
  if (FLoadFrame)
    FLoadFrame->StepIt();
  else if (FStarting)
    ++FWaitSteps;
}

// A failed load is reported and the program goes on with what FSettings holds; the skin is applied
// in either case.
void TfmSteadfileMain::LoadSettings() {
  try {
    FSettings.LoadSettings();
    SFPersonalizeFileSystems();
  } catch (...) {
    OnExceptionHandler(std::current_exception());
  }
  ApplySkin();
}

void TfmSteadfileMain::SaveSettings() {
  try {
    FSettings.SaveSettings();
  } catch (...) {
    OnExceptionHandler(std::current_exception());
  }
}

// An inactive skin gives an empty sheet, and setting that takes a skin applied earlier off again.
void TfmSteadfileMain::ApplySkin() {
  // Skins are style sheets in Skins/<name>/; the built-in names keep the desktop's look.
  const QString sheet = FSettings.SkinActive() ? SFSkinStyleSheet(FSettings.SkinName(), SFSkinFolder()) : QString();
  // Setting a sheet rebuilds the application's style even when nothing changed.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()); app && app->styleSheet() != sheet)
    app->setStyleSheet(sheet);
}

void TfmSteadfileMain::setVisible(bool AVisible) {
  // The menu bar, the actions' pictures and the wait frame wait for the window to be
  // seen: a start that only runs a command, its main window hidden, never builds them
  // (nor reads the fonts the wait frame's text would need). They are made before the
  // window lays itself out for its showing, so the work area is the same as before.
  if (AVisible && !FMenuBarBuilt) {
    // Later showings, from the tray for instance, find the flag set, so the menus are not added a
    // second time.
    FMenuBarBuilt = true;
    for (QMenu* menu : FMenus) menuBar()->addMenu(menu);
    SFSetActionPictures(this);
  }
  // A window first shown after the start is over gets no wait frame.
  if (AVisible && FStarting && !FLoadFrame) {
    FLoadFrame = TFrWait::ShowOnTopOf(this);
    FLoadFrame->StepIt(FWaitSteps);
  }
  TSettingsFormBase<QMainWindow>::setVisible(AVisible);
}

void TfmSteadfileMain::LoadLanguages() {
  // Files already in the list are skipped, so calling this again does not double the entries.
  for (const QString& file : SFFindLanguageFiles(SFDataFolder()))
    if (LocaleManager().PossibleLanguageFiles().IndexOf(file) < 0) LocaleManager().PossibleLanguageFiles().Add(file);
}

// No language file, a missing one and one that fails to load all end with the default locale.
// After a failure the default is loaded before the error is told, so the message does not appear
// in a half-loaded language.
void TfmSteadfileMain::TranslateSteadfile() {
  TraceLine(QStringLiteral("Translate Steadfile action"));
  const QString file = FSettings.ResolvedLanguageFile();
  try {
    if (!file.isEmpty() && QFileInfo(file).isFile())
      LocaleManager().LoadLocale(file);
    else
      LocaleManager().LoadDefaultLocale();
  } catch (...) {
    LocaleManager().LoadDefaultLocale();
    OnExceptionHandler(std::current_exception());
  }
  // The top-level windows already open are translated too, so a change of language needs no
  // restart.
  for (QWidget* widget : QApplication::topLevelWidgets()) TranslateForm(widget);
}

int TfmSteadfileMain::NavigatorClientWidth() const { return FMdiArea->viewport()->width(); }

// Expects the sub-window itself; the widget inside one does not match.
bool TfmSteadfileMain::IsActiveNavigator(const QWidget* AForm) const {
  return FMdiArea->activeSubWindow() == AForm;
}

void TfmSteadfileMain::NavigatorInitialized(QMdiSubWindow* AForm) {
  // The panes show after the navigator's build returns; only then does the navigator
  // know the room it needs.
  QMetaObject::invokeMethod(
      this,
      [this, form = QPointer<QMdiSubWindow>(AForm)] {
        TraceLine(QStringLiteral("Navigator Form Initialized message"));
        // The pointer is null if the navigator was closed before this queued call ran.
        if (form) SFGrowMainWindowToHold(form);
      },
      Qt::QueuedConnection);
}

int TfmSteadfileMain::GetClientAreaVisibleHeight() const {
  // With a window 700 high, the secondary panel hidden, the top panel at 33 and a menu bar of 22,
  // the result is 700 - 0 - 33 - 44 = 623.
  return height() - (PanelSecondaryTasks->isVisible() ? PanelSecondaryTasks->height() : 0) - TopPanel->height() -
         2 * menuBar()->height();
}

// Decides how an error is told. The text is logged before any choice is made, so an error that is
// cancelled, unattended or held back by the throttle is still in the log. A null error is ignored.
// Must be called on the main thread, because it may open a dialog.
void TfmSteadfileMain::OnExceptionHandler(const std::exception_ptr& AError) {
  if (!AError) return;
  const std::int64_t now = SteadyMs();
  const TSFErrorKind kind = SFErrorKindOf(AError);
  const QString text = ExceptionMessage(AError);
  TraceLine(QStringLiteral("Application Exception handler."));
  TraceLine(QStringLiteral("[Error]: ") + text);
  if (kind == TSFErrorKind::Cancel) return;
  // Work nobody watches (a silent or scripted start, its job) gets no box: the log has it.
  // Standard error tells a silent start's caller (a refused language file, say, that the
  // start went on without).
  if (TUnattendedScope::Active()) {
    TellStandardError(text);
    return;
  }
  if (!FErrorThrottle.ShouldShow(now)) return;
  // Noted before the box opens, and Closed() after it. The box runs an event loop, so another
  // error can enter this method meanwhile and has to find the throttle already told.
  FErrorThrottle.Shown(now);
  TSFBusyCount::TGuard busy(FBusy);
  // A failing medium or server and a request that cannot be done get a plain box that
  // names the path and the reason; only faults of the program offer the error report.
  if (SFErrorShownPlainly(kind))
    ShowMessageDlgFM(this, TMsgDlgType::mtError, mbOK, text,
                     FTranslatedFormCaption.isEmpty() ? QStringLiteral("Steadfile") : FTranslatedFormCaption, {});
  else
    ShowProgramError(SFErrorTextOf(AError, QStringLiteral("Steadfile"), QCoreApplication::applicationVersion()), {},
                     {});
  FErrorThrottle.Closed();
}

void TfmSteadfileMain::OnExceptionHandler(TSFCopyController*, const std::exception_ptr& AError) {
  // A job nobody watches has told why it could not run to the caller waiting on its
  // end-of-job event (a start nobody watches waits on one of its own). That caller may be
  // another process: this one's standard error and exit code are not its to use.
  if (TUnattendedScope::Active()) {
    // Logged here because the other overload, which does its own logging, is not reached on this
    // path.
    TraceLine(QStringLiteral("[Error]: ") + ExceptionMessage(AError));
    return;
  }
  OnExceptionHandler(AError);
}

// With nobody watching, the message goes to the log, to standard error and into the exit code.
// Otherwise it is shown in a box, and both the busy count and FHaveModals hold back the auto-exit
// while that is open.
void TfmSteadfileMain::ShowCopyError(const QString& AMessage) {
  if (TUnattendedScope::Active()) {
    TraceLine(QStringLiteral("[Error]: ") + AMessage);
    UnattendedFailure(AMessage);
    return;
  }
  TSFBusyCount::TGuard busy(FBusy);
  FHaveModals = true;
  // Clears the flag on every way out, an exception included. Left set, it would keep QuitWhenIdle
  // waiting for ever and the auto-exit from ending the process.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FHaveModals};
  // The message is put in by replacing the %s of the translated text, not through a printf format,
  // so percent signs in a path stay as they are.
  ShowMessageDlgFM(this, TMsgDlgType::mtError, mbOK,
                   TranslateText(QStringLiteral("USteadfileMainFM_CopyErrorText"),
                                 QStringLiteral("Error occured in files copying procedure:\n%s"))
                       .replace(QLatin1String("%s"), AMessage),
                   TranslateText(QStringLiteral("USteadfileMainFM_CopyErrorCaption"), QStringLiteral("Error occured")),
                   {});
}

// The flag turns into exit code 1 when QuitWhenIdle or the auto-exit ends the process.
void TfmSteadfileMain::UnattendedFailure(const QString& AMessage) {
  // A command nobody watches and nobody waits for: standard error and the exit code are
  // all that is left to say it.
  FUnattendedFailed = true;
  TellStandardError(AMessage);
}

// ---- Commands' host -------------------------------------------------------------

bool TfmSteadfileMain::InstanceTitled() const { return FHidden && FHidden->Titled(); }

int TfmSteadfileMain::HandOverToRunningInstance(const QString& ACommandText) {
  // No retry time is given, so with nobody listening the answer is -1 without a wait. When an
  // instance does listen, the call blocks until it has run the command.
  return SFSendHandOver(ACommandText);
}

// Reopens as many navigators as the settings name and activates the one saved as active. If the
// area already has children, nothing is opened and their number is returned, so a second call
// cannot double the windows. Otherwise the result counts those that really opened, which can be
// fewer than were saved.
int TfmSteadfileMain::LoadNavigationForms() {
  TraceLine(QStringLiteral("Load Navigation Forms action"));
  const int children = FMdiArea->subWindowList().size();
  if (children > 0) {
    StepIt();
    return children;
  }
  const ICommonOptionsPtr& options = FSettings.Options();
  const int count = SettingToInteger(options->GetValueDef(QStringLiteral("NavigationForms/NavigationFormCount"), 0), 0, 64);
  const QString active = options->GetAsWideStringDef(QStringLiteral("NavigationForms/NavigationActiveForm"), {});
  setUpdatesEnabled(false);
  // Painting is off while the navigators open one after another. The destructor turns it on again
  // even if an opener throws; otherwise the window would stay frozen on the screen.
  struct TRedraw {
    QWidget* Window;
    ~TRedraw() {
      Window->setUpdatesEnabled(true);
      Window->update();
    }
  } redraw{this};
  StepIt();
  int opened = 0;
  for (int i = 0; i < count; ++i) {
    if (AskForSrcTargetAndRun()) ++opened;
    StepIt();
  }
  if (!active.isEmpty()) {
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList();
    // Searched from the newest child back, so if two carry the saved ID the newer one is
    // activated.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if ((*it)->widget() && (*it)->widget()->property("UniqueID").toString() == active) {
        FMdiArea->setActiveSubWindow(*it);
        break;
      }
  }
  return opened;
}

// Must run while the children are still open, as closeEvent does. Only children marked SFNavigator
// count: of three children with two so marked, 2 is stored. If the active child is not a
// navigator, an empty ID is stored. The values go into the options; SaveSettings writes them out
// later.
void TfmSteadfileMain::SaveNavigationForms() {
  TraceLine(QStringLiteral("Save Navigation Forms action"));
  int count = 0;
  QString active;
  for (QMdiSubWindow* sub : FMdiArea->subWindowList()) {
    QWidget* form = sub->widget();
    if (!form || !form->property("SFNavigator").toBool()) continue;
    ++count;
    if (sub == FMdiArea->activeSubWindow()) active = form->property("UniqueID").toString();
  }
  FSettings.Options()->SetValue(QStringLiteral("NavigationForms/NavigationFormCount"), count);
  FSettings.Options()->SetWideString(QStringLiteral("NavigationForms/NavigationActiveForm"), active);
}

void TfmSteadfileMain::ShowMainWindow() { showNormal(); }

void TfmSteadfileMain::NewWizard() {
  TraceLine(QStringLiteral("New Wizard action"));
  auto& opener = SFWindowOpeners().NewWizard;
  // The openers are filled in elsewhere. An empty one has to be refused with an error here,
  // because calling it would throw std::bad_function_call, which names no window.
  if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("The task wizard"));
  opener(this);
  // Comes after the opener, so if the wizard fails with an exception the auto-exit keeps running.
  DisableAutoClose();
}

bool TfmSteadfileMain::AskForSrcTargetAndRun() {
  TraceLine(QStringLiteral("Start Src and Target Window action"));
  auto& opener = SFWindowOpeners().Navigator;
  if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("The navigator window"));
  if (!isVisible()) show();
  DisableAutoClose();
  // The opener tells whether it opened something, not which window. Comparing the children before
  // and after finds the new ones, and the main window then grows to hold them.
  const QList<QMdiSubWindow*> before = FMdiArea->subWindowList();
  const bool opened = opener(this);
  for (QMdiSubWindow* sub : FMdiArea->subWindowList())
    if (!before.contains(sub)) SFGrowMainWindowToHold(sub);
  return opened;
}

void TfmSteadfileMain::ShowFirstSteps() {
  auto& opener = SFWindowOpeners().FirstSteps;
  if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("The first-steps guide"));
  // The list holds bare addresses that are compared and counted here, not followed, so the address
  // of this static can serve as the guide's entry. While it is listed, the timer sees work in
  // progress. TRemove takes it out even when the opener throws.
  static const int kFirstSteps = 0;
  FCopyActionList.push_back(&kFirstSteps);
  struct TRemove {
    std::vector<const void*>& List;
    ~TRemove() { std::erase(List, &kFirstSteps); }
  } remove{FCopyActionList};
  TSFBusyCount::TGuard busy(FBusy);
  opener(this);
}

// The controller is listed before Start, so one that finishes inside Start can already take itself
// out through CopyActionRemove. If Start throws, the entry is removed and the controller deleted
// here before the error goes on to the caller; after a successful Start this method no longer
// touches it.
void TfmSteadfileMain::StartCopy(const TStringList& AParams) {
  auto* controller = new TSFCopyController(*this);
  FCopyActionList.push_back(controller);
  try {
    controller->Start(AParams);
  } catch (...) {
    std::erase(FCopyActionList, static_cast<const void*>(controller));
    delete controller;
    throw;
  }
}

void TfmSteadfileMain::StartAutomotive(const QString& AName, int ABufferSize, const TStringList& AParams) {
  auto* form = new TfmSFAutomotive(this);
  try {
    // The hosted window's job is made from the command itself; the engine refuses a
    // job without a Source, so the command names one.
    form->Prepare(AName, ABufferSize, [&AParams](QWidget* AOwner) {
      // The window is built on the job, so the job has to be made first. The lambda holds AParams
      // by reference and may therefore be called only while StartAutomotive is running.
      TSFHostedCopyWindow hosted;
      hosted.Job = std::make_unique<TSFCopyJob>(AParams);
      hosted.Window = SFCreateCopyWindow(*hosted.Job, AOwner);
      return hosted;
    });
  } catch (...) {
    delete form;
    throw;
  }
  // Listed only after Prepare has succeeded, so the catch above has no entry to remove. While it
  // is listed, the process does not count as idle.
  FCopyActionList.push_back(form);
}

void TfmSteadfileMain::ExecuteXml(const QString& APath, const QString& ANotifyFlag) {
  auto& opener = SFWindowOpeners().ExecuteXml;
  if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("Running a task file"));
  opener(this, APath, ANotifyFlag);
}

void TfmSteadfileMain::DeleteFolders(const QString& APath, const QString& AFolderMask, bool ARecursive,
                                     const QString& ADeletionMode) {
  auto& opener = SFWindowOpeners().DeleteFolders;
  if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("The delete dialog"));
  TSFBusyCount::TGuard busy(FBusy);
  opener(this, APath, AFolderMask, ARecursive, ADeletionMode);
}

void TfmSteadfileMain::RegisterApp() { SFRegisterApp(SFProgramFile()); }

void TfmSteadfileMain::SelectLanguageFile(const QString& AFileName) { FSettings.SelectLanguageFile(AFileName); }

QStringList TfmSteadfileMain::UiLanguages() const { return QLocale::system().uiLanguages(); }

void TfmSteadfileMain::PostLateCommand() { emit SFLateCommand(); }

// ---- Copy jobs ------------------------------------------------------------------

std::unique_ptr<ISFCopyJobView> TfmSteadfileMain::CreateCopyView(TSFCopyJob& AJob) {
  // The parent matters: Shutdown finds the copy windows it must wait for among the direct children
  // of this window.
  return SFCreateCopyWindow(AJob, this);
}

void TfmSteadfileMain::CopyActionRemove(TSFCopyController* AController) {
  // Takes the entry out without deleting the controller; one that is not listed is ignored.
  std::erase(FCopyActionList, static_cast<const void*>(AController));
}

// ---- Auto-exit, stop and close ----------------------------------------------------

void TfmSteadfileMain::SetStopped(bool AValue) {
  TraceLine(QStringLiteral("Set Stopped action"));
  FStopped = AValue;
  // Only true acts on the title. Passing false resets the flag but does not take the title back.
  if (AValue && FHidden) FHidden->Stop();
}

// Called when a window for the user opens, so the process no longer ends by itself. QuitWhenIdle
// starts the timer again if it needs it for a pending quit. The pointer is null until the
// constructor has made the timer.
void TfmSteadfileMain::DisableAutoClose() {
  TraceLine(QStringLiteral("Disable AutoClose action"));
  if (ShutDownTimer) ShutDownTimer->stop();
}

void TfmSteadfileMain::ShutDownTimerTick() {
  UpdateTrayVisibility();
  // A pending quit takes the place of the idle count: each tick tries again until no command or
  // dialog is left.
  if (FQuitPending) {
    QuitWhenIdle();
    return;
  }
  if (!FCopyActionListMade) return;
  // Five idle ticks in a row give None, None, GiveBackTitle, None and Quit. FStopped, set after
  // the third, is the reason the fourth returns None.
  switch (FAutoExit.Tick(!FCopyActionList.empty(), FBusy.Value(), FHaveModals, FStopped)) {
    case TSFAutoExit::TAction::None:
      break;
    case TSFAutoExit::TAction::GiveBackTitle:
      // The title goes back before the process ends, so a start arriving in the last seconds runs
      // its command itself and does not hand it to a process about to quit.
      SetStopped(true);
      break;
    case TSFAutoExit::TAction::Quit:
      FDoNotSaveOnExit = true;
      TraceLine(QStringLiteral("Shutdown Time event"));
      // Any dialog still open (the crash-report offer, a message) is answered first.
      if (FBusy.Value() > 0 || FHaveModals || QApplication::activeModalWidget()) {
        QuitWhenIdle();
        break;
      }
      ShutDownTimer->stop();
      QCoreApplication::exit(FUnattendedFailed ? 1 : 0);
      break;
  }
}

// Ends the process now, or leaves a note for the timer to try again. All ways of quitting that can
// meet an open dialog should come through here.
void TfmSteadfileMain::QuitWhenIdle() {
  // Quitting inside a command or a dialog would end its event loop under it.
  if (FBusy.Value() > 0 || FHaveModals || QApplication::activeModalWidget()) {
    FQuitPending = true;
    // DisableAutoClose may have stopped the timer; without it nothing would come back to the
    // pending quit.
    if (ShutDownTimer && !ShutDownTimer->isActive()) ShutDownTimer->start();
    return;
  }
  FQuitPending = false;
  QCoreApplication::exit(FUnattendedFailed ? 1 : 0);
}

// Stores the navigators while they are still open, then closes the listed windows and the MDI
// children, newest first. The event is accepted at the end whatever the children did, so a child
// that refuses to close does not keep the program running.
void TfmSteadfileMain::closeEvent(QCloseEvent* AEvent) {
  TraceLine(QStringLiteral("Form Close Query action"));
  SaveNavigationForms();
  if (TSFWindows* windows = SFWindows()) windows->CloseAll();
  const QList<QMdiSubWindow*> children = FMdiArea->subWindowList();
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->close();
  TSettingsFormBase<QMainWindow>::closeEvent(AEvent);
  AEvent->accept();
  TrayIcon->hide();
  // Posted, so the close event is finished before the event loop is told to end.
  QTimer::singleShot(0, this, [this] { QuitWhenIdle(); });
}

bool TfmSteadfileMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Only widgets matter here. Events posted from other threads (the main-thread
  // dispatcher's hand-over) reach plain objects and are left unread.
  if (!AWatched->isWidgetType()) return TSettingsFormBase<QMainWindow>::eventFilter(AWatched, AEvent);
  // The same dialog may be shown more than once. The unique connection keeps a second showing from
  // asking for the target twice.
  if (AEvent->type() == QEvent::Show)
    if (auto* result = qobject_cast<TfmCopyResult*>(AWatched))
      connect(result, &TfmCopyResult::RepeatAskForTarget, this, &TfmSteadfileMain::SFRepeatAskForTarget,
              Qt::UniqueConnection);
  return TSettingsFormBase<QMainWindow>::eventFilter(AWatched, AEvent);
}

// ---- Window list and tray ----------------------------------------------------------

bool TfmSteadfileMain::IsMdiChild(QObject* AForm) const {
  // Either the sub-window or the widget inside it may be passed, so both are compared.
  for (QMdiSubWindow* sub : FMdiArea->subWindowList())
    if (sub == AForm || sub->widget() == AForm) return true;
  return false;
}

std::vector<QObject*> TfmSteadfileMain::WindowList() const {
  std::vector<QObject*> list;
  for (const auto& [form, action] : FAllWindowList) list.push_back(form);
  return list;
}

QAction* TfmSteadfileMain::WindowMenuItem(QObject* AForm) const {
  const auto it = FAllWindowList.find(AForm);
  return it == FAllWindowList.end() ? nullptr : it->second;
}

void TfmSteadfileMain::OnWindowAdded(QObject* AForm) {
  TraceLine(QStringLiteral("Window Added event"));
  // A child cannot be seen while the main window is hidden, as after a start that only runs a
  // command.
  if (IsMdiChild(AForm) && !isVisible()) show();
  auto* widget = qobject_cast<QWidget*>(AForm);
  auto* action = new QAction(widget ? widget->windowTitle() : AForm->objectName(), this);
  // The menu item can outlive the form for a moment, so the click goes through a guarded pointer.
  QPointer<QObject> form(AForm);
  connect(action, &QAction::triggered, this, [this, form] {
    TraceLine(QStringLiteral("Window Menu Item Click action"));
    if (form) ShowListedWindow(form);
  });
  FWindowsMenu->addAction(action);
  // The map is the way back from a form to its menu item; OnWindowRemoved and Shutdown delete the
  // item through it.
  FAllWindowList[AForm] = action;
  UpdateTrayVisibility();
}

// The form may be in the middle of its destruction, so the map uses it as a key and does not look
// into it.
void TfmSteadfileMain::OnWindowRemoved(QObject* AForm) {
  TraceLine(QStringLiteral("Window Removed event"));
  auto it = FAllWindowList.find(AForm);
  if (it != FAllWindowList.end()) {
    delete it->second;
    FAllWindowList.erase(it);
  }
  FShortFrames->RemoveFromShortFrameList(AForm);
  // The progress bars in the icon may belong to the window that has just gone. A copy still
  // running paints its own with its next update.
  RestoreTrayIcon();
  UpdateTrayVisibility();
}

void TfmSteadfileMain::OnWindowUpdated(QObject* AForm) {
  TraceLine(QStringLiteral("Window Updated event"));
  auto it = FAllWindowList.find(AForm);
  // A form that was not added, or is already removed, has no item to rename.
  if (it == FAllWindowList.end()) return;
  if (auto* widget = qobject_cast<QWidget*>(AForm)) it->second->setText(widget->windowTitle());
}

void TfmSteadfileMain::OnNavigatorWindowUpdated(QObject* AForm) {
  FShortFrames->OnNavigatorWindowUpdated(AForm);
  // The navigator may have moved to another folder, which decides whether the two sides can be
  // compared.
  UpdateCompareFolders();
}

// True only when the active child is a navigator and both of its sides are real folders. Without a
// navigator the two strings are left untouched; with one they are filled even if the result is
// false, so callers must look at the result first.
bool TfmSteadfileMain::ActiveNavigatorFolders(QString& ALeft, QString& ARight) const {
  QMdiSubWindow* active = FMdiArea->activeSubWindow();
  // The navigator is the sub-window itself; other children sit inside theirs.
  const auto* navigator = dynamic_cast<const ISFNavigatorTileSource*>(active);
  if (!navigator && active) navigator = dynamic_cast<const ISFNavigatorTileSource*>(active->widget());
  if (!navigator) return false;
  ALeft = navigator->GetLeftFolder();
  ARight = navigator->GetRightFolder();
  return SFPathKind(ALeft) == TSFPathKind::Folder && SFPathKind(ARight) == TSFPathKind::Folder;
}

void TfmSteadfileMain::UpdateCompareFolders() {
  // Until CreateActions has made the action there is nothing to switch.
  if (!acCompareFolders) return;
  QString left;
  QString right;
  acCompareFolders->setEnabled(ActiveNavigatorFolders(left, right));
}

void TfmSteadfileMain::OnWizardWindowUpdated(QObject* AForm) { FShortFrames->OnWizardWindowUpdated(AForm); }

void TfmSteadfileMain::OnCopyWindowUpdated(QObject* ACopyWindow, const QObjectList& AChildForms,
                                           TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText,
                                           int ATotalPercent, const QString& ACurrentText, int ACurrentPercent) {
  FShortFrames->OnCopyWindowUpdated(ACopyWindow, AChildForms, AInfo, ATotalText, ATotalPercent, ACurrentText,
                                    ACurrentPercent);
  UpdateTrayIcon(AInfo, ATotalText, ATotalPercent, ACurrentText, ACurrentPercent);
}

void TfmSteadfileMain::ShowListedWindow(QObject* AForm) {
  auto* widget = qobject_cast<QWidget*>(AForm);
  if (!widget) return;
  // For a form inside a sub-window, the sub-window is the one to restore and raise. A navigator is
  // its own sub-window and is used as it is.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(widget->parentWidget())) widget = sub;
  // Only the minimised bit is cleared, so a window that was maximised before comes back maximised.
  if (widget->isMinimized()) widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
  widget->show();
  widget->raise();
  widget->activateWindow();
  if (auto* copyWindow = qobject_cast<TfmSteadfile*>(widget))
    if (auto* badSectors = qobject_cast<QWidget*>(copyWindow->BadSectorsWindow())) badSectors->show();
}

void TfmSteadfileMain::HideToTray() {
  TraceLine(QStringLiteral("Hide To Tray action"));
  // Without a tray there would be no icon to bring the window back with, so it stays visible.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  FHiddenToTray = true;
  RestoreTrayIcon();
  // The icon appears before the window goes, so the user has at least one of them at any time.
  TrayIcon->show();
  hide();
}

void TfmSteadfileMain::ShowFromTray() {
  TraceLine(QStringLiteral("Show Hidden Form action"));
  // Cleared before UpdateTrayVisibility below, which would otherwise keep the icon.
  FHiddenToTray = false;
  show();
  showNormal();
  RestoreTrayIcon();
  UpdateTrayVisibility();
  raise();
  activateWindow();
}

void TfmSteadfileMain::RestoreTrayIcon() {
  TrayIcon->setIcon(FNormalTrayIcon);
  TrayIcon->setToolTip(FTranslatedFormCaption.isEmpty() ? QStringLiteral("Steadfile") : FTranslatedFormCaption);
}

void TfmSteadfileMain::UpdateTrayVisibility() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // Also while the main window is hidden and a listed window has been minimised
  // away: the tray is then the only way back to it.
  bool hiddenWindow = false;
  for (const auto& [form, action] : FAllWindowList)
    if (auto* widget = qobject_cast<QWidget*>(form); widget && !widget->isVisible()) hiddenWindow = true;
  // A hidden main window alone does not bring up the icon: if its copy window is on the screen,
  // that can be reached directly. Listed objects that are not widgets do not count.
  TrayIcon->setVisible(FHiddenToTray || (!isVisible() && hiddenWindow));
}

void TfmSteadfileMain::FillTrayMenu() {
  FTrayMenu->clear();
  FTrayMenu->addAction(QStringLiteral("&Show Steadfile"), this, [this] { ShowFromTray(); });
  if (!FAllWindowList.empty()) FTrayMenu->addSeparator();
  for (const auto& [form, action] : FAllWindowList) {
    // A window can close while the menu is open, so the item holds a guarded pointer to it.
    QPointer<QObject> target(form);
    FTrayMenu->addAction(action->text(), this, [this, target] {
      if (target) ShowListedWindow(target);
    });
  }
  FTrayMenu->addSeparator();
  FTrayMenu->addAction(QStringLiteral("&Exit"), this, [this] { close(); });
}

// Paints two progress bars over the normal icon, the total in the upper half and the current item
// in the lower. Nothing is painted while the icon is hidden.
void TfmSteadfileMain::UpdateTrayIcon(TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText, int ATotalPercent,
                                      const QString& ACurrentText, int ACurrentPercent) {
  if (!TrayIcon->isVisible()) return;
  QPixmap picture = FNormalTrayIcon.pixmap(32, 32);
  if (picture.isNull()) picture = QPixmap(32, 32);
  {
    // The painter lives in a block of its own because it has to be finished before the pixmap is
    // turned into an icon.
    QPainter painter(&picture);
    const int w = picture.width();
    const int h = picture.height();
    // In a picture 32 wide, 75 percent ends at 75 * 32 / 100 = 24. The division cuts off: 3
    // percent still gives 0, and 4 percent gives 1.
    PaintGradientRect(0, 0, ATotalPercent * w / 100, h / 2, painter, QColor(Qt::green), 2);
    const bool bad = AInfo && AInfo->HaveBadSectors();
    PaintGradientRect(0, h / 2, ACurrentPercent * w / 100, h, painter, bad ? QColor(Qt::red) : QColor(Qt::green), 2);
  }
  TrayIcon->setIcon(QIcon(picture));
  TrayIcon->setToolTip(ATotalText + QStringLiteral("\r\n") + ACurrentText);
}

// ---- Actions ------------------------------------------------------------------------

QAction* TfmSteadfileMain::AddAction(QMenu* AMenu, const QString& AName, const QString& ACaption,
                                     const std::function<void()>& AHandler) {
  auto* action = new QAction(ACaption, this);
  // The name is a key, not a label: SFSetActionPictures and the settings hub find actions by it.
  action->setObjectName(AName);
  connect(action, &QAction::triggered, this, [this, AHandler] { RunModal(AHandler); });
  AMenu->addAction(action);
  return action;
}

QMenu* TfmSteadfileMain::AddMenu(const QString& ATitle) {
  auto* menu = new QMenu(ATitle, this);
  // Menus are only collected here; setVisible puts them into the bar in this order at the first
  // showing. Submenus hang on their parent menu and do not pass through here.
  FMenus.push_back(menu);
  return menu;
}

void TfmSteadfileMain::CreateActions() {
  QMenu* mainTasks = AddMenu(QStringLiteral("&Main tasks"));
  mainTasks->setObjectName(QStringLiteral("MainTasksMenu"));
  AddAction(mainTasks, QStringLiteral("acNewWizard"), QStringLiteral("New &wizard"), [this] { NewWizard(); });
  AddAction(mainTasks, QStringLiteral("acNewNavigator"), QStringLiteral("New &navigator"),
            [this] { AskForSrcTargetAndRun(); });
  AddAction(mainTasks, QStringLiteral("acNetworkLogon"),
            QStringLiteral("E&stablish network connection with remote station"), [this] { SFNetworkLogon(this); });
  QMenu* settings = mainTasks->addMenu(QStringLiteral("&Modify settings"));
  settings->setObjectName(QStringLiteral("ModifySettingsMenu"));
  AddAction(settings, QStringLiteral("acBehaviour"), QStringLiteral("Application &behaviour"), [this] {
    auto& opener = SFWindowOpeners().Behaviour;
    if (!opener) SFRaiseWindowNotAvailable(QStringLiteral("The behaviour dialog"));
    opener(this);
  });
  AddAction(settings, QStringLiteral("acProgramLook"), QStringLiteral("Program &look"),
            [this] { ProgramLook(); });
  AddAction(settings, QStringLiteral("acInterfaceLanguage"), QStringLiteral("&Interface language"),
            [this] { ChangeInterfaceLanguage(); });
  AddAction(settings, QStringLiteral("acModifySettings"), QStringLiteral("&All settings ..."), [this] {
    // The hub triggers the behaviour action and does not call its opener, so that dialog gets its
    // own RunModal and its errors are told while the hub stays open.
    TfmSFSettings hub(this,
                      {[this] { findChild<QAction*>(QStringLiteral("acBehaviour"))->trigger(); },
                       [this] { ProgramLook(); }, [this] { ChangeInterfaceLanguage(); }},
                      SFDataFolder());
    hub.exec();
  });
  acCompareFolders =
      AddAction(mainTasks, QStringLiteral("acCompareFolders"), QStringLiteral("&Compare folders"), [this] {
        TraceLine(QStringLiteral("Compare Folder action"));
        QString left;
        QString right;
        // The folders are read again at the click, as they may have changed since the action was
        // last enabled.
        if (ActiveNavigatorFolders(left, right)) TCompareFoldersCommand().CompareFolders(left, right);
      });
  connect(FMdiArea, &QMdiArea::subWindowActivated, this, [this] { UpdateCompareFolders(); });
  UpdateCompareFolders();
  acHideToTray = AddAction(mainTasks, QStringLiteral("acHideToTray"), QStringLiteral("&Hide to tray"),
                           [this] { HideToTray(); });
  acHideToTray->setVisible(QSystemTrayIcon::isSystemTrayAvailable());
  mainTasks->addSeparator();
  AddAction(mainTasks, QStringLiteral("acExit"), QStringLiteral("&Exit"), [this] {
    TraceLine(QStringLiteral("Close All Click action"));
    // Queued, so the window closes after RunModal has let go of the busy count and not inside the
    // action's own handler.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  });

  FWindowsMenu = AddMenu(QStringLiteral("&Windows"));
  FWindowsMenu->setObjectName(QStringLiteral("WindowsMenu"));
  AddAction(FWindowsMenu, QStringLiteral("acWindowClose"), QStringLiteral("C&lose"), [this] {
    TraceLine(QStringLiteral("Form Close Click action"));
    if (QMdiSubWindow* active = FMdiArea->activeSubWindow()) active->close();
  });
  AddAction(FWindowsMenu, QStringLiteral("acWindowCascade"), QStringLiteral("&Cascade"),
            [this] { FMdiArea->cascadeSubWindows(); });
  // The caption speaks of horizontal strips; TileSubWindows names the direction in which they are
  // stacked, which is vertical. The next action is the reverse.
  AddAction(FWindowsMenu, QStringLiteral("acWindowTileHorizontal"), QStringLiteral("Tile &Horizontally"),
            [this] { TileSubWindows(Qt::Vertical); });
  AddAction(FWindowsMenu, QStringLiteral("acWindowTileVertical"), QStringLiteral("&Tile Vertically"),
            [this] { TileSubWindows(Qt::Horizontal); });
  AddAction(FWindowsMenu, QStringLiteral("acWindowMinimizeAll"), QStringLiteral("&Minimize All"), [this] {
    for (QMdiSubWindow* sub : FMdiArea->subWindowList()) sub->showMinimized();
  });
  AddAction(FWindowsMenu, QStringLiteral("acWindowArrange"), QStringLiteral("&Arrange"), [this] { ArrangeIcons(); });
  AddAction(FWindowsMenu, QStringLiteral("acPrevious"), QStringLiteral("&Previous"), [this] {
    TraceLine(QStringLiteral("Previous window action"));
    FMdiArea->activatePreviousSubWindow();
  });
  AddAction(FWindowsMenu, QStringLiteral("acNormalize"), QStringLiteral("Set &normal size"),
            [this] { SetNormalSize(); });
  AddAction(FWindowsMenu, QStringLiteral("acMaximize"), QStringLiteral("M&aximize"), [this] {
    TraceLine(QStringLiteral("Maximaze windows action"));
    if (QMdiSubWindow* active = FMdiArea->activeSubWindow()) active->showMaximized();
  });
  AddAction(FWindowsMenu, QStringLiteral("acNext"), QStringLiteral("&Next"), [this] {
    TraceLine(QStringLiteral("Next window action"));
    FMdiArea->activateNextSubWindow();
  });
  AddAction(FWindowsMenu, QStringLiteral("acMinimize"), QStringLiteral("M&inimize"), [this] {
    TraceLine(QStringLiteral("Minimize windows action"));
    if (QMdiSubWindow* active = FMdiArea->activeSubWindow()) active->showMinimized();
  });
  // OnWindowAdded appends its items to the end of the menu, so this separator has to stay the last
  // entry made here.
  FWindowListSeparator = FWindowsMenu->addSeparator();

  QMenu* help = AddMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("HelpMenu"));
  AddAction(help, QStringLiteral("acHelpTopics"), QStringLiteral("&Help topics"), [] {
    TraceLine(QStringLiteral("Main Form Help click action"));
    if (auto helpObject = HTMLHelpObject()) helpObject->ShowTopic(0, QStringLiteral("last_changes.html"));
  });
  help->addSeparator();
  AddAction(help, QStringLiteral("acNavigateToSite"), QStringLiteral("Navigate to &Steadfile site"),
            [this] { OpenConfiguredPage(kSiteAddress, QStringLiteral("?Action=SFNavigate")); });
  AddAction(help, QStringLiteral("acSendFeedback"), QStringLiteral("Send &feedback ..."), [this] {
    TraceLine(QStringLiteral("Send feedback action"));
    OpenConfiguredPage(kSiteAddress, QStringLiteral("FeedBack.aspx?Action=SFSendFeedBack"));
  });
  AddAction(help, QStringLiteral("acCheckForUpdates"), QStringLiteral("Check for &Updates"),
            [this] { CheckForUpdates(true); });
  help->addSeparator();
  AddAction(help, QStringLiteral("acAbout"), QStringLiteral("&About"),
            [this] { TfmSteadfileAboutBox(this, FSettings.Options()).exec(); });
}

void TfmSteadfileMain::ProgramLook() {
  TSFSkinManager skins(FSettings, [this] { ApplySkin(); });
  SFProgramLook(this, skins, SFSkinFolder());
}

void TfmSteadfileMain::ChangeInterfaceLanguage() {
  TfmSFChangeInterfaceLanguage dialog(this, {[this] { return FSettings.ResolvedLanguageFile(); },
                                             [this](const QString& AFile) {
                                               // The order matters: TranslateSteadfile reads the
                                               // name just set. The settings are saved at once, so
                                               // the choice is kept even if the process later ends
                                               // without saving.
                                               FSettings.SetLanguageFileName(AFile);
                                               TranslateSteadfile();
                                               SaveSettings();
                                             }});
  dialog.ShowModal();
}

void TfmSteadfileMain::CheckForUpdates(bool AForce) {
  const QString address = SFServiceAddress(FSettings.Options(), kUpdateInfoAddress).trimmed();
  // Asked for by the user: a missing address is a gap in the settings, not a lost
  // connection. The start-up check stays silent about it.
  if (AForce && address.isEmpty())
    throw EInputError(QStringLiteral("No web address is set for the update check. Set UpdateInfoURL in the "
                                     "[Services/Update] section of Steadfile.ini, or the environment variable "
                                     "STEADFILE_UPDATE_URL."));
  StartUpdateCheck(AForce, address, QLatin1String(kUpdateIniPath),
                   this, SFServiceAddress(FSettings.Options(), kSiteAddress));
}

void TfmSteadfileMain::OpenConfiguredPage(const TSFServiceAddress& AKey, const QString& APage) {
  // The web addresses are settings (the environment's first); only web pages are opened.
  const QString base = SFServiceAddress(FSettings.Options(), AKey);
  // A page that starts with "?" is joined directly, as is any page when the base ends in a slash.
  // Otherwise one is put between: a base ending in "/sf" with "FeedBack.aspx" ends in
  // "/sf/FeedBack.aspx".
  const QUrl url(base.endsWith(QLatin1Char('/')) || APage.startsWith(QLatin1Char('?')) ? base + APage
                                                                                          : base + QLatin1Char('/') + APage);
  if (base.isEmpty() || !url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
    throw EInputError(QStringLiteral("No web address is set under \"%1\" in the settings.").arg(QLatin1String(AKey.Key)));
  QDesktopServices::openUrl(url);
}

void TfmSteadfileMain::SetNormalSize() {
  TraceLine(QStringLiteral("Normalize Window Size action"));
  QMdiSubWindow* active = FMdiArea->activeSubWindow();
  if (!active) return;
  active->showNormal();
  const QSize client = FMdiArea->viewport()->size();
  QSize size = active->size();
  // A child as large as the area is made a little smaller, so it can be told from a maximised one:
  // in an area of 1000 by 600, a child of 1000 by 400 becomes 980 by 400.
  if (size.width() >= client.width()) size.setWidth(client.width() - 20);
  if (size.height() >= client.height()) size.setHeight(client.height() - 10);
  active->resize(size);
}

void TfmSteadfileMain::TileSubWindows(Qt::Orientation AOrientation) {
  // Side by side (Horizontal) or one above the other (Vertical), each a full strip.
  QList<QMdiSubWindow*> windows;
  // Minimised and hidden children get no strip and do not count in n.
  for (QMdiSubWindow* sub : FMdiArea->subWindowList())
    if (!sub->isMinimized() && sub->isVisible()) windows.append(sub);
  if (windows.isEmpty()) return;
  const QRect area = FMdiArea->viewport()->rect();
  const int n = static_cast<int>(windows.size());
  for (int i = 0; i < n; ++i) {
    // A maximised child has to leave that state first, so that the geometry set next is the one it
    // shows with.
    windows[i]->showNormal();
    if (AOrientation == Qt::Vertical) {
      // Both edges are worked out from the full height, so rounding leaves no gap: 100 pixels for
      // three windows give tops 0, 33 and 66 and heights 33, 33 and 34.
      const int top = area.height() * i / n;
      windows[i]->setGeometry(0, top, area.width(), area.height() * (i + 1) / n - top);
    } else {
      const int left = area.width() * i / n;
      windows[i]->setGeometry(left, 0, area.width() * (i + 1) / n - left, area.height());
    }
  }
}

void TfmSteadfileMain::ArrangeIcons() {
  // Minimised children in a row along the bottom edge.
  const QRect area = FMdiArea->viewport()->rect();
  int left = 0;
  for (QMdiSubWindow* sub : FMdiArea->subWindowList()) {
    if (!sub->isMinimized()) continue;
    // Each child starts where the one before ended: with widths of 160 they stand at 0, 160 and
    // 320.
    sub->move(left, area.height() - sub->height());
    left += sub->width();
  }
}

// Version 4.2.1 gives the caption "Steadfile 4.2" when the name has no translation. The error
// boxes and the tray's tool tip use the same text, and fall back to the bare name until this has
// run.
void TfmSteadfileMain::AfterTranslation() {
  TraceLine(QStringLiteral("Main Form translation end action"));
  FTranslatedFormCaption = QStringLiteral("%1 %2").arg(
      TranslateText(QStringLiteral("USteadfileMainFM_Caption"), QStringLiteral("Steadfile")), ProgramVersionShort());
  setWindowTitle(FTranslatedFormCaption);
}
