#pragma once
// Runs command texts: the hand-over to a running instance and the one-shot switches
// (ProcessParams), the five commands, the late-command queue and the end-of-job event.
// The windows and dialogs a command needs come from its host, the main window, so
// this class has no widgets and is tested with a fake host. Main thread only.

#include "foundation/rtl/StringList.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class ISFCommandHost {
 public:
  virtual ~ISFCommandHost() = default;

  // True once this process serves the instance title.
  virtual bool InstanceTitled() const = 0;
  // Hands the command text to the running instance: 1 when it took it; anything else
  // (no instance, refused) lets this process run it.
  virtual int HandOverToRunningInstance(const QString& ACommandText) = 0;
  // Advances the start-up wait frame while it exists.
  virtual void StepIt() = 0;

  virtual int LoadNavigationForms() = 0;
  virtual void ShowMainWindow() = 0;
  virtual void NewWizard() = 0;
  virtual bool AskForSrcTargetAndRun() = 0;
  virtual void ShowFirstSteps() = 0;

  // Starts a copy job with the command list; raises when it cannot start.
  virtual void StartCopy(const TStringList& AParams) = 0;
  // The hosted copy window's job is made from AParams, the command that asked for it.
  virtual void StartAutomotive(const QString& AName, int ABufferSize, const TStringList& AParams) = 0;
  virtual void ExecuteXml(const QString& APath, const QString& ANotifyFlag) = 0;
  virtual void DeleteFolders(const QString& APath, const QString& AFolderMask, bool ARecursive,
                             const QString& ADeletionMode) = 0;

  // The copy error box ("Error occured"); returns when it is closed.
  virtual void ShowCopyError(const QString& AMessage) = 0;
  // The application's exception handler.
  virtual void HandleException(const std::exception_ptr& AError) = 0;
  // A command nobody watches failed where it would have shown a box: the reason is
  // already in the trace log; the host tells it where a caller can see it.
  virtual void UnattendedFailure(const QString& AMessage) = 0;

  // Installation: writes ExecPath.ini and chooses the interface language.
  virtual void RegisterApp() = 0;
  virtual void SelectLanguageFile(const QString& AFileName) = 0;
  // The user-interface languages of the system, most wanted first.
  virtual QStringList UiLanguages() const = 0;

  // Asks for one later late-command message.
  virtual void PostLateCommand() = 0;
};

class TSFCommandProcessor {
 public:
  explicit TSFCommandProcessor(ISFCommandHost& AHost) : FHost(AHost) {}

  // Reads the command text into the current list, runs the switches and the command.
  void ProcessCommand(const QString& ACommand);
  // The hand-over and the one-shot switches on the current list; true when the
  // command was handled and a freshly started process must end.
  bool ProcessParams();
  // The start message's last step: runs the current list unless a switch said not to.
  void ProcessStartCommand();
  // The start message's ProcessParams: an installation switch that ends the process
  // also sets the end-of-job event, since no command will run.
  bool ProcessStartParams();
  bool HandedOver() const { return FHandedOver; }

  TStringList& Params() { return FParams; }
  const TStringList& Params() const { return FParams; }
  bool NoMoreProcessing() const { return FNoMoreProcessing; }

  // Appends a command text and asks the host for a late-command message.
  void AddLateCommand(const QString& ACommand);
  // One late-command message: runs the oldest queued text, if any, after asking for
  // the next message.
  void HandleLateCommand();
  const QStringList& LateCommands() const { return FLateCommands; }

  bool RepeatAskForSrcTargetAndRun() const { return FRepeatAskForSrcTargetAndRun; }
  void SetRepeatAskForSrcTargetAndRun(bool AValue) { FRepeatAskForSrcTargetAndRun = AValue; }
  // The copy-result dialog was closed.
  void HandleRepeatAskForTarget();

 private:
  // What one command carries from its start to its end: its own items and end-of-job
  // event. A command can run inside another one (a task file's import lets the window
  // serve, and a hand-over arrives meanwhile), so nothing here lives in the processor.
  struct TCommandRun {
    TStringList Params;
    QString Flag;
    int MemCmdDepth = 0;
    bool HandedOver = false;
    // A one-shot switch handled the command.
    bool SwitchHandled = false;
  };
  void ProcessCommandText(const QString& ACommand, int AMemCmdDepth);
  bool ProcessParamsOf(TCommandRun& ARun);
  void RunCommand(TCommandRun& ARun);
  // Each returns true when a job took over setting the end-of-job event.
  bool DoNewCopy(const TCommandRun& ARun);
  bool DoMemCmd(const TCommandRun& ARun);
  void DoAutomotive(const TCommandRun& ARun);
  bool DoExecuteXml(const TCommandRun& ARun);
  void DoDeleteFolders(const TCommandRun& ARun);
  // Runs the work; errors other than the silent abort go to the copy error box, or,
  // when nobody watches, to the log. The helper waiting on AFlag learns them in either
  // case, and with AEndFirst its end-of-job event is set on a failure before any box opens.
  bool CopyErrorsShown(const std::function<void()>& AWork, const QString& AFlag, bool AEndFirst);
  // True, after logging it, when the error has nobody to show it to. A command whose
  // caller waits on AFlag has told it there; only one without is told to the host.
  bool Unattended(const std::exception_ptr& AError, const QString& AFlag) const;
  // Drops an end-of-job name that is not one of ours, so nothing uses it as a file name.
  static void CheckNotifyFlag(TStringList& AParams);
  static QString NotifyFlagOf(const TStringList& AParams);
  void NotifyFlagAtEnd(const QString& AFlag);

  ISFCommandHost& FHost;
  // The command list last processed (read by the start message and a repeated ask).
  TStringList FParams;
  QStringList FLateCommands;
  bool FNoMoreProcessing = false;
  bool FRepeatAskForSrcTargetAndRun = false;
  // Of the last ProcessParams.
  bool FHandedOver = false;
};

// Reads the command a shell hand-over left in a named segment. The size is checked
// strictly as a decimal number against the segment, the text must end with a NUL
// inside it, and the segment is removed once read.
QString SFReadMemCommand(const QString& AMappingName, const QString& AMemFileSize);
