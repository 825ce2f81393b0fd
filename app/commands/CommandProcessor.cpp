#include "app/commands/CommandProcessor.h"

#include "app/commands/CommandText.h"
#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/InputError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <QRegularExpression>

#include <cstring>

namespace {
const QString kCmd = QStringLiteral("Cmd");

// The items as given, without the event name the helper added.
QString SFCommandWithoutNotifyFlag(const TStringList& ACommand) {
  TStringList items;
  for (int i = 0; i < ACommand.Count(); ++i) {
    const QString item = ACommand[i];
    if (!item.startsWith(QLatin1String(kSFNotifyFlagKey) + QLatin1Char('='), Qt::CaseInsensitive)) items.Add(item);
  }
  return items.CommaText();
}

// A command text read from a segment may name another segment; one level is enough
// for every writer, and deeper nesting could only loop.
constexpr int kMaxMemCmdDepth = 1;
// No writer sends a command anywhere near this; a bigger size is a wrong number.
constexpr qint64 kMaxMemFileSize = 64 * 1024 * 1024;
}  // namespace

void TSFCommandProcessor::ProcessCommand(const QString& ACommand) { ProcessCommandText(ACommand, 0); }

void TSFCommandProcessor::ProcessCommandText(const QString& ACommand, int AMemCmdDepth) {
  TraceLine(QStringLiteral("Process command action:"));
  TraceLine(ACommand);
  TCommandRun run;
  run.Params.SetCommaText(ACommand);
  CheckNotifyFlag(run.Params);
  run.Flag = NotifyFlagOf(run.Params);
  run.MemCmdDepth = AMemCmdDepth;
  FParams.Assign(run.Params);
  // Whether anybody watches is this command's own: nobody may be asked anything while
  // a script's command runs, and a person's command that arrives meanwhile still asks.
  const TUnattendedScope unattended(SFIsUnattendedCommand(run.Params), TUnattendedScope::TNesting::Own);
  ProcessParamsOf(run);
  FHandedOver = run.HandedOver;
  // Handed to the running instance: it runs the command, not this process as well.
  if (run.HandedOver) return;
  RunCommand(run);
}

bool TSFCommandProcessor::ProcessStartParams() {
  CheckNotifyFlag(FParams);
  const bool handled = ProcessParams();
  // An installation switch ends the process without running a command.
  if (handled && !FHandedOver) NotifyFlagAtEnd(NotifyFlagOf(FParams));
  return handled;
}

void TSFCommandProcessor::ProcessStartCommand() {
  if (FNoMoreProcessing || FParams.Count() == 0) {
    // No command runs, so nothing else would ever set the end-of-job event.
    NotifyFlagAtEnd(NotifyFlagOf(FParams));
    return;
  }
  ProcessCommand(FParams.CommaText());
}

bool TSFCommandProcessor::ProcessParams() {
  TCommandRun run;
  run.Params.Assign(FParams);
  run.Flag = NotifyFlagOf(FParams);
  const bool handled = ProcessParamsOf(run);
  FHandedOver = run.HandedOver;
  return handled;
}

bool TSFCommandProcessor::ProcessParamsOf(TCommandRun& ARun) {
  TraceLine(QStringLiteral("Process Params action"));
  if (!SFBoolTrueOnly(SFCommandValue(ARun.Params, QStringLiteral("FirstSteps"))) && !FHost.InstanceTitled()) {
    if (FHost.HandOverToRunningInstance(ARun.Params.CommaText()) == 1) {
      ARun.HandedOver = true;
      return true;
    }
  }
  FHost.StepIt();
  // A window that cannot open is reported; the start goes on and still takes the title.
  try {
    if (ARun.Params.Count() == 0) {
      if (FHost.LoadNavigationForms() > 0) {
        FHost.ShowMainWindow();
      } else {
        FHost.NewWizard();
        FHost.StepIt();
      }
      return false;
    }
    if (SFBoolTrueOnly(SFCommandValue(ARun.Params, QStringLiteral("Navigator")))) {
      FNoMoreProcessing = true;
      ARun.SwitchHandled = true;
      FHost.AskForSrcTargetAndRun();
      FHost.StepIt();
      return false;
    }
    if (SFBoolTrueOnly(SFCommandValue(ARun.Params, QStringLiteral("FirstSteps")))) {
      FNoMoreProcessing = true;
      ARun.SwitchHandled = true;
      try {
        FHost.ShowFirstSteps();
      } catch (...) {
        FHost.HandleException(std::current_exception());
      }
      FHost.StepIt();
      FHost.NewWizard();
      FHost.StepIt();
      return false;
    }
    if (SFBoolTrueOnly(SFCommandValue(ARun.Params, QStringLiteral("Register")))) {
      ARun.SwitchHandled = true;
      FHost.RegisterApp();
      QString language = SFCommandValue(ARun.Params, QStringLiteral("LanguageFileName"));
      if (language.isEmpty()) {
        const QString ui = FHost.UiLanguages().join(QLatin1Char(','));
        if (ui.contains(QLatin1String("hy"), Qt::CaseInsensitive))
          language = QStringLiteral("Steadfile.Language.ARM.xml");
        else if (ui.contains(QLatin1String("ru"), Qt::CaseInsensitive))
          language = QStringLiteral("Steadfile.Language.RUS.xml");
      }
      FHost.SelectLanguageFile(language);
      FHost.StepIt();
      return true;
    }
    if (SFBoolTrueOnly(SFCommandValue(ARun.Params, QStringLiteral("Initialization")))) {
      ARun.SwitchHandled = true;
      FHost.RegisterApp();
      FHost.SelectLanguageFile(SFCommandValue(ARun.Params, QStringLiteral("LanguageFileName")));
      FHost.StepIt();
      return true;
    }
  } catch (...) {
    FHost.HandleException(std::current_exception());
  }
  return false;
}

void TSFCommandProcessor::RunCommand(TCommandRun& ARun) {
  const QString& flag = ARun.Flag;
  const QString cmd = SFCommandValue(ARun.Params, kCmd);
  // True once a job has taken over setting the end-of-job event.
  bool passedOn = false;
  try {
    if (cmd.compare(QLatin1String("DoCopy"), Qt::CaseInsensitive) == 0) {
      passedOn = DoNewCopy(ARun);
    } else if (cmd.compare(QLatin1String("MemCmd"), Qt::CaseInsensitive) == 0) {
      passedOn = DoMemCmd(ARun);
    } else if (cmd.compare(QLatin1String("Automotive"), Qt::CaseInsensitive) == 0) {
      DoAutomotive(ARun);
    } else if (cmd.compare(QLatin1String("ExecuteXml"), Qt::CaseInsensitive) == 0) {
      passedOn = DoExecuteXml(ARun);
    } else if (cmd.compare(QLatin1String("DeleteFolders"), Qt::CaseInsensitive) == 0) {
      DoDeleteFolders(ARun);
    } else if (!cmd.isEmpty()) {
      // A typing mistake gets a message, not silence: the caller may be waiting on it.
      throw EInputError(QStringLiteral("The key Cmd names no known command: \"%1\"").arg(cmd));
    } else if (!flag.isEmpty() && !ARun.SwitchHandled) {
      // A helper waits for a job that this text never names: that is its mistake to hear.
      throw EInputError(QStringLiteral("The command names nothing to run: it has no key Cmd (items: %1)")
                            .arg(SFCommandWithoutNotifyFlag(ARun.Params)));
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!IsSilentAbort(error)) {
      SFNotifyFlagFailed(flag, ExceptionMessage(error));
      if (!Unattended(error, flag)) FHost.HandleException(error);
    }
  }
  if (!passedOn) NotifyFlagAtEnd(flag);
}

bool TSFCommandProcessor::CopyErrorsShown(const std::function<void()>& AWork, const QString& AFlag, bool AEndFirst) {
  const QString endFirst = AEndFirst ? AFlag : QString();
  try {
    AWork();
    return true;
  } catch (const EAbort&) {
    // The silent abort: nothing to say.
    NotifyFlagAtEnd(endFirst);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const QString message = ExceptionMessage(error);
    SFNotifyFlagFailed(AFlag, message);
    // A waiting helper ends now, with the failure and its reason, not when someone
    // closes the box.
    NotifyFlagAtEnd(endFirst);
    if (!Unattended(error, AFlag)) FHost.ShowCopyError(message);
  }
  return false;
}

bool TSFCommandProcessor::Unattended(const std::exception_ptr& AError, const QString& AFlag) const {
  if (!TUnattendedScope::Active()) return false;
  const QString message = ExceptionMessage(AError);
  TraceLine(QStringLiteral("[Error]: ") + message);
  // The caller waiting on the event has heard it; this process's own caller must not.
  if (AFlag.isEmpty()) FHost.UnattendedFailure(message);
  return true;
}

bool TSFCommandProcessor::DoNewCopy(const TCommandRun& ARun) {
  TraceLine(QStringLiteral("DoNewCopy action"));
  return CopyErrorsShown([&] { FHost.StartCopy(ARun.Params); }, ARun.Flag, false);
}

bool TSFCommandProcessor::DoMemCmd(const TCommandRun& ARun) {
  TraceLine(QStringLiteral("DoMemCmd action"));
  if (ARun.MemCmdDepth >= kMaxMemCmdDepth)
    throw ECheckError(QStringLiteral("A command read from shared memory may not name another one"));
  QString text = SFReadMemCommand(SFCommandValue(ARun.Params, QStringLiteral("MemFileName")),
                                  SFCommandValue(ARun.Params, QStringLiteral("MemFileSize")));
  if (!ARun.Flag.isEmpty()) {
    // The caller waits on the outer command's event: the inner command sets it.
    TStringList inner;
    inner.SetCommaText(text);
    if (SFCommandValue(inner, QLatin1String(kSFNotifyFlagKey)).isEmpty()) {
      inner.Add(QLatin1String(kSFNotifyFlagKey) + QLatin1Char('=') + ARun.Flag);
      text = inner.CommaText();
    }
  }
  ProcessCommandText(text, ARun.MemCmdDepth + 1);
  return true;
}

void TSFCommandProcessor::DoAutomotive(const TCommandRun& ARun) {
  TraceLine(QStringLiteral("Do Automotive action"));
  const QString size = SFCommandValue(ARun.Params, QStringLiteral("MemFileSize"));
  bool ok = false;
  const int bufferSize = size.toInt(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(size));
  FHost.StartAutomotive(SFCommandValue(ARun.Params, QStringLiteral("Automotive")), bufferSize, ARun.Params);
}

bool TSFCommandProcessor::DoExecuteXml(const TCommandRun& ARun) {
  TraceLine(QStringLiteral("Do Execute Xml action"));
  const QString path = SFCommandValue(ARun.Params, QStringLiteral("Path"));
  // Once the task file runs, its copy job sets the event; when it cannot, it is set here.
  CopyErrorsShown([&] { FHost.ExecuteXml(path, ARun.Flag); }, ARun.Flag, true);
  return true;
}

void TSFCommandProcessor::DoDeleteFolders(const TCommandRun& ARun) {
  FHost.DeleteFolders(SFCommandValue(ARun.Params, QStringLiteral("Path")),
                      SFCommandValue(ARun.Params, QStringLiteral("FolderMask")),
                      SFBoolTextOrDigit(SFCommandValue(ARun.Params, QStringLiteral("Recursive")), false),
                      SFCommandValue(ARun.Params, QStringLiteral("DeletionMode")));
}

void TSFCommandProcessor::CheckNotifyFlag(TStringList& AParams) {
  for (int i = AParams.Count() - 1; i >= 0; --i) {
    const QString item = AParams[i];
    const int eq = item.indexOf(QLatin1Char('='));
    if (eq < 0 || QStringView(item).left(eq).compare(QLatin1String(kSFNotifyFlagKey), Qt::CaseInsensitive) != 0)
      continue;
    const QString value = item.mid(eq + 1);
    if (!value.isEmpty() && !SFIsNotifyFlagName(value)) {
      TraceLine(QStringLiteral("[Error]: end-of-job event name refused: ") + value);
      AParams.Delete(i);
    }
  }
}

QString TSFCommandProcessor::NotifyFlagOf(const TStringList& AParams) {
  return SFCommandValue(AParams, QLatin1String(kSFNotifyFlagKey));
}

void TSFCommandProcessor::NotifyFlagAtEnd(const QString& AFlag) { SFNotifyFlagAtEnd(AFlag); }

void TSFCommandProcessor::AddLateCommand(const QString& ACommand) {
  FLateCommands.append(ACommand);
  FHost.PostLateCommand();
}

void TSFCommandProcessor::HandleLateCommand() {
  TraceLine(QStringLiteral("Processing late command message"));
  if (FLateCommands.isEmpty()) return;
  const QString command = FLateCommands.takeFirst();
  FHost.PostLateCommand();
  ProcessCommand(command);
}

void TSFCommandProcessor::HandleRepeatAskForTarget() {
  TraceLine(QStringLiteral("Repeat Ask For Target action"));
  if (!FRepeatAskForSrcTargetAndRun) return;
  FRepeatAskForSrcTargetAndRun = false;
  if (FHost.AskForSrcTargetAndRun()) ProcessCommand(FParams.CommaText());
}

QString SFReadMemCommand(const QString& AMappingName, const QString& AMemFileSize) {
  static const QRegularExpression kDecimal(QStringLiteral("^[0-9]{1,10}$"));
  if (!kDecimal.match(AMemFileSize).hasMatch() || AMemFileSize.toLongLong() < 1 ||
      AMemFileSize.toLongLong() > kMaxMemFileSize)
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AMemFileSize));
  static const QRegularExpression kName(
      QStringLiteral("\\AMapping\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\z"));
  if (!kName.match(AMappingName).hasMatch())
    throw ECheckError(QStringLiteral("Invalid hand-over name \"%1\"").arg(AMappingName));
  // Segments live in the user's own runtime folder, which is checked to be the
  // user's alone, so only the user's own processes can have written one.
  TGlobalShareMem mem;
  mem.OpenExistingMapping(AMappingName, static_cast<std::int32_t>(AMemFileSize.toLongLong()));
  struct TRemover {
    const TNamedSharedMemory* Mem;
    ~TRemover() { Mem->Unlink(); }
  } remover{mem.MemFileHandle()};
  // The view is refused when the size runs past the segment.
  const char* data = static_cast<const char*>(mem.LockMem());
  const void* zero = std::memchr(data, 0, static_cast<size_t>(mem.MemSize()));
  if (!zero) {
    mem.UnLockMem();
    throw ECheckError(QStringLiteral("The command in \"%1\" has no end within its %2 bytes")
                          .arg(AMappingName, AMemFileSize));
  }
  const QByteArray bytes(data, static_cast<const char*>(zero) - data);
  mem.UnLockMem();
  // Names of damaged media travel as their own bytes, not always UTF-8.
  return PathCodec::Decode(bytes);
}
