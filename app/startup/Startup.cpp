#include "app/startup/Startup.h"

#include "app/commands/CommandProcessor.h"
#include "app/commands/CommandText.h"
#include "app/commands/JobOutcome.h"
#include "app/crash/CrashNote.h"
#include "app/crash/ProgramErrorFM.h"
#include "app/instance/Hidden.h"
#include "app/instance/SingleInstance.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/remote/RemoteStartup.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/startup/FileSystemsStep.h"
#include "vfs/core/BackgroundListing.h"
#include "vfs/core/FileSystemManager.h"
#include "app/wizard/window/WizardOpeners.h"
#include "app/settings/ProgramSettings.h"
#include "copyengine/console/ConsoleJobPorts.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/logs/InMemoryLog.h"
#include "foundation/logs/SecretMask.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/Pictures.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include "foundation/platform/MainThreadDispatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
// What the installation switches need when no window exists: the settings file, the
// hand-over and ExecPath.ini.
class THeadlessHost : public ISFCommandHost {
 public:
  THeadlessHost() : FSettings(SteadfileSettings()->GetUserSettings()) {
    if (!TSFProgramSettings::SettingsFileExists()) FSettings.SetSkinActive(true);
    FSettings.LoadSettings();
  }
  bool InstanceTitled() const override { return false; }
  int HandOverToRunningInstance(const QString& ACommandText) override { return SFSendHandOver(ACommandText); }
  void StepIt() override {}
  int LoadNavigationForms() override { return 0; }
  void ShowMainWindow() override {}
  void NewWizard() override {}
  bool AskForSrcTargetAndRun() override { return false; }
  void ShowFirstSteps() override {}
  void StartCopy(const TStringList&) override {}
  void StartAutomotive(const QString&, int, const TStringList&) override {}
  void ExecuteXml(const QString&, const QString&) override {}
  void DeleteFolders(const QString&, const QString&, bool, const QString&) override {}
  void ShowCopyError(const QString& AMessage) override { Report(AMessage); }
  void UnattendedFailure(const QString& AMessage) override { Report(AMessage); }
  void HandleException(const std::exception_ptr& AError) override {
    try {
      std::rethrow_exception(AError);
    } catch (const Exception& e) {
      Report(e.Message());
    } catch (const std::exception& e) {
      Report(QString::fromUtf8(e.what()));
    }
  }
  void RegisterApp() override { SFRegisterApp(SFProgramFile()); }
  void SelectLanguageFile(const QString& AFileName) override { FSettings.SelectLanguageFile(AFileName); }
  QStringList UiLanguages() const override { return QLocale::system().uiLanguages(); }
  void PostLateCommand() override {}

  bool Failed = false;

 private:
  void Report(const QString& AText) {
    Failed = true;
    TraceLine(QStringLiteral("[Error]: ") + AText);
    std::fprintf(stderr, "steadfile: %s\n", SFPrintable(SFMaskSecrets(AText)).constData());
  }
  TSFProgramSettings FSettings;
};

bool IsInstallSwitch(const TStringList& ACommand) {
  // The first True switch wins; only the installation ones run without windows.
  for (const char* name : {"Navigator", "FirstSteps"})
    if (SFBoolTrueOnly(SFCommandValue(ACommand, QLatin1String(name)))) return false;
  return SFBoolTrueOnly(SFCommandValue(ACommand, QStringLiteral("Register"))) ||
         SFBoolTrueOnly(SFCommandValue(ACommand, QStringLiteral("Initialization")));
}
}  // namespace

bool SFSilentStart(const QStringList& AArguments) {
  for (const QString& argument : AArguments)
    if (argument.compare(QLatin1String("/Silent"), Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool SFRunHeadlessCommand(const QStringList& AArguments, int& AExitCode) {
  TStringList command;
  SFCommandFromArguments(AArguments, command);
  if (!IsInstallSwitch(command)) return false;
  THeadlessHost host;
  TSFCommandProcessor processor(host);
  for (int i = 0; i < command.Count(); ++i) processor.Params().Add(command[i]);
  processor.ProcessStartParams();
  AExitCode = host.Failed ? 1 : 0;
  return true;
}

int SFRunProgram(int argc, char** argv) {
  // The trace log takes lines from the first one on, so a report carries what led to a fault.
  InitializeInMemoryLog();
  QStringList arguments;
  // Lossless: a path of damaged media may hold bytes that are not UTF-8.
  for (int i = 1; i < argc; ++i) arguments.append(PathCodec::Decode(QByteArray(argv[i])));
  {
    // No display is needed for the installation switches.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Steadfile"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STEADFILE_VERSION));
    int exitCode = 0;
    if (SFRunHeadlessCommand(arguments, exitCode)) return exitCode;
  }

  // A start straight from a script waits for its own command's end, as the helper does,
  // whether it hands the command over or runs it itself: whichever process runs it tells
  // the outcome through this start's own end-of-job event, never on its own standard error.
  std::unique_ptr<TSFCommandWait> ownWait;
  bool ownJob = false;
  {
    TStringList command;
    SFCommandFromArguments(arguments, command);
    if (SFStartWaitsForItsOwnEnd(command)) {
      try {
        ownWait = std::make_unique<TSFCommandWait>();
      } catch (const Exception& e) {
        std::fprintf(stderr, "steadfile: %s\n", SFPrintable(SFMaskSecrets(e.Message())).constData());
        return 1;
      }
      arguments = ownWait->Named(arguments);
      ownJob = SFCommandRunsAJob(command);
    }
  }

  SFInstallCrashNoteHandlers();
  QApplication app(argc, argv);
  MainThreadDispatcher::instance().attachReceiver();
  QCoreApplication::setApplicationName(QStringLiteral("Steadfile"));
  QCoreApplication::setApplicationVersion(QStringLiteral(STEADFILE_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  // The desktop entry and the pictures the icon theme lacks come with the program.
  QGuiApplication::setDesktopFileName(QStringLiteral("steadfile"));
  SFSetPictureFolder(SFDataFolder() + QStringLiteral("/icons"));
  QApplication::setWindowIcon(SFPicture(QStringLiteral("steadfile"), QStringLiteral("steadfile")));
  InstallFormTranslator();
  SFRegisterNavigatorWindows();
  SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  SFCreateFileSystemManager();
  SFStartRemoteFolders();

  int exitCode = 0;
  bool handedOver = false;
  {
    TStringList command;
    SFCommandFromArguments(arguments, command);
    const bool unattended = SFIsUnattendedCommand(command);
    TfmSteadfileMain* mainForm;
    {
      // A refused language file or settings file is logged and the start goes on.
      const TUnattendedScope scope(unattended);
      mainForm = new TfmSteadfileMain(arguments);
    }
    SFInstallWizard();
    QPointer<TfmSteadfileMain> guard(mainForm);
    auto* hidden = new TfmSFHidden([guard](const QString& ACommand) {
      if (guard) guard->ProcessCommand(ACommand);
    }, [guard] {
      if (guard) guard->close();
    });
    mainForm->SetHidden(hidden);
    if (!SFSilentStart(arguments)) mainForm->show();
    if (!unattended) {
      // Runs after the start message: a start that handed its command over ends at
      // once and leaves the offer to a start that stays. A start nobody watches leaves
      // it for the next one somebody does.
      QTimer::singleShot(0, mainForm, [guard] {
        if (guard && !guard->EndsAfterStart()) SFOfferPendingCrashReport();
      });
    }
    exitCode = QApplication::exec();
    handedOver = mainForm->EndsAfterStart();
    SetSFApplicationTerminating(true);
    hidden->Stop();
    mainForm->Shutdown();
    delete hidden;
    delete mainForm;
  }
  SetSFCopyInfoPersistentStorage(nullptr);
  // The windows stopped their listings; one held by a medium that does not answer still
  // uses the file systems and the statics, which then stay as they are to the end.
  const bool listingsEnded = TBackgroundListing::WaitForAll(kListingsEndWait);
  // File systems end while everything they use still exists, not among the static destructors.
  if (listingsEnded) EndWorkWithFileSystemManager();
  if (ownWait) {
    // Run here, the command has ended with this process's windows; handed over, it ends
    // in the running instance, which is waited for as long as it runs.
    const auto served = [handedOver] { return handedOver && SFInstanceRunning(); };
    exitCode = ownWait->WaitAndTell({stderr, QStringLiteral("steadfile: "), false, ownJob}, served, 1000);
  }
  if (!listingsEnded) SFEndLeavingListings(exitCode);
  return exitCode;
}
