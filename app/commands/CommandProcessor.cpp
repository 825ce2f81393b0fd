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

void TSFCommandProcessor::ProcessCommand(const QString& ACommand) {
  TraceLine(QStringLiteral("Process command action:"));
  TraceLine(ACommand);
  FParams.SetCommaText(ACommand);
  CheckNotifyFlag();
  // Nobody may be asked anything while this command runs: it goes on or fails.
  const TUnattendedScope unattended(SFIsUnattendedCommand(FParams));
  ProcessParams();
  // Handed to the running instance: it runs the command, not this process as well.
  if (FHandedOver) return;
  RunCommand();
}

bool TSFCommandProcessor::ProcessStartParams() {
  CheckNotifyFlag();
  const bool handled = ProcessParams();
  // An installation switch ends the process without running a command.
  if (handled && !FHandedOver) NotifyFlagAtEnd(NotifyFlag());
  return handled;
}

void TSFCommandProcessor::ProcessStartCommand() {
  if (FNoMoreProcessing || FParams.Count() == 0) {
    // No command runs, so nothing else would ever set the end-of-job event.
    NotifyFlagAtEnd(NotifyFlag());
    return;
  }
  ProcessCommand(FParams.CommaText());
}

bool TSFCommandProcessor::ProcessParams() {
  TraceLine(QStringLiteral("Process Params action"));
  FHandedOver = false;
  FSwitchHandled = false;
  if (!SFBoolTrueOnly(SFCommandValue(FParams, QStringLiteral("FirstSteps"))) && !FHost.InstanceTitled()) {
    if (FHost.HandOverToRunningInstance(FParams.CommaText()) == 1) {
      FHandedOver = true;
      return true;
    }
  }
  FHost.StepIt();
  // A window that cannot open is reported; the start goes on and still takes the title.
  try {
    if (FParams.Count() == 0) {
      if (FHost.LoadNavigationForms() > 0) {
        FHost.ShowMainWindow();
      } else {
        FHost.NewWizard();
        FHost.StepIt();
      }
      return false;
    }
    if (SFBoolTrueOnly(SFCommandValue(FParams, QStringLiteral("Navigator")))) {
      FNoMoreProcessing = true;
      FSwitchHandled = true;
      FHost.AskForSrcTargetAndRun();
      FHost.StepIt();
      return false;
    }
    if (SFBoolTrueOnly(SFCommandValue(FParams, QStringLiteral("FirstSteps")))) {
      FNoMoreProcessing = true;
      FSwitchHandled = true;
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
    if (SFBoolTrueOnly(SFCommandValue(FParams, QStringLiteral("Register")))) {
      FSwitchHandled = true;
      FHost.RegisterApp();
      QString language = SFCommandValue(FParams, QStringLiteral("LanguageFileName"));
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
    if (SFBoolTrueOnly(SFCommandValue(FParams, QStringLiteral("Initialization")))) {
      FSwitchHandled = true;
      FHost.RegisterApp();
      FHost.SelectLanguageFile(SFCommandValue(FParams, QStringLiteral("LanguageFileName")));
      FHost.StepIt();
      return true;
    }
  } catch (...) {
    FHost.HandleException(std::current_exception());
  }
  return false;
}

void TSFCommandProcessor::RunCommand() {
  const QString flag = NotifyFlag();
  const QString cmd = SFCommandValue(FParams, kCmd);
  // True once a job has taken over setting the end-of-job event.
  bool passedOn = false;
  try {
    if (cmd.compare(QLatin1String("DoCopy"), Qt::CaseInsensitive) == 0) {
      passedOn = DoNewCopy();
    } else if (cmd.compare(QLatin1String("MemCmd"), Qt::CaseInsensitive) == 0) {
      passedOn = DoMemCmd(flag);
    } else if (cmd.compare(QLatin1String("Automotive"), Qt::CaseInsensitive) == 0) {
      DoAutomotive();
    } else if (cmd.compare(QLatin1String("ExecuteXml"), Qt::CaseInsensitive) == 0) {
      passedOn = DoExecuteXml(flag);
    } else if (cmd.compare(QLatin1String("DeleteFolders"), Qt::CaseInsensitive) == 0) {
      DoDeleteFolders();
    } else if (!cmd.isEmpty()) {
      // A typing mistake gets a message, not silence: the caller may be waiting on it.
      throw EInputError(QStringLiteral("The key Cmd names no known command: \"%1\"").arg(cmd));
    } else if (!flag.isEmpty() && !FSwitchHandled) {
      // A helper waits for a job that this text never names: that is its mistake to hear.
      throw EInputError(QStringLiteral("The command names nothing to run: it has no key Cmd (items: %1)")
                            .arg(SFCommandWithoutNotifyFlag(FParams)));
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!IsSilentAbort(error)) {
      SFNotifyFlagFailed(flag, ExceptionMessage(error));
      if (!Unattended(error)) FHost.HandleException(error);
    }
  }
  if (!passedOn) NotifyFlagAtEnd(flag);
}

bool TSFCommandProcessor::CopyErrorsShown(const std::function<void()>& AWork, const QString& AEndFirst) {
  try {
    AWork();
    return true;
  } catch (const EAbort&) {
    // The silent abort: nothing to say.
    NotifyFlagAtEnd(AEndFirst);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const QString message = ExceptionMessage(error);
    SFNotifyFlagFailed(NotifyFlag(), message);
    // A waiting helper ends now, with the failure and its reason, not when someone
    // closes the box.
    NotifyFlagAtEnd(AEndFirst);
    if (!Unattended(error)) FHost.ShowCopyError(message);
  }
  return false;
}

bool TSFCommandProcessor::Unattended(const std::exception_ptr& AError) const {
  if (!TUnattendedScope::Active()) return false;
  const QString message = ExceptionMessage(AError);
  TraceLine(QStringLiteral("[Error]: ") + message);
  FHost.UnattendedFailure(message);
  return true;
}

bool TSFCommandProcessor::DoNewCopy() {
  TraceLine(QStringLiteral("DoNewCopy action"));
  return CopyErrorsShown([this] { FHost.StartCopy(FParams); });
}

bool TSFCommandProcessor::DoMemCmd(const QString& AOuterFlag) {
  TraceLine(QStringLiteral("DoMemCmd action"));
  if (FMemCmdDepth >= kMaxMemCmdDepth)
    throw ECheckError(QStringLiteral("A command read from shared memory may not name another one"));
  QString text = SFReadMemCommand(SFCommandValue(FParams, QStringLiteral("MemFileName")),
                                  SFCommandValue(FParams, QStringLiteral("MemFileSize")));
  if (!AOuterFlag.isEmpty()) {
    // The caller waits on the outer command's event: the inner command sets it.
    TStringList inner;
    inner.SetCommaText(text);
    if (SFCommandValue(inner, QLatin1String(kSFNotifyFlagKey)).isEmpty()) {
      inner.Add(QLatin1String(kSFNotifyFlagKey) + QLatin1Char('=') + AOuterFlag);
      text = inner.CommaText();
    }
  }
  ++FMemCmdDepth;
  struct TDepth {
    int& Depth;
    ~TDepth() { --Depth; }
  } depth{FMemCmdDepth};
  ProcessCommand(text);
  return true;
}

void TSFCommandProcessor::DoAutomotive() {
  TraceLine(QStringLiteral("Do Automotive action"));
  const QString size = SFCommandValue(FParams, QStringLiteral("MemFileSize"));
  bool ok = false;
  const int bufferSize = size.toInt(&ok);
  if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(size));
  FHost.StartAutomotive(SFCommandValue(FParams, QStringLiteral("Automotive")), bufferSize);
}

bool TSFCommandProcessor::DoExecuteXml(const QString& AFlag) {
  TraceLine(QStringLiteral("Do Execute Xml action"));
  const QString path = SFCommandValue(FParams, QStringLiteral("Path"));
  // Once the task file runs, its copy job sets the event; when it cannot, it is set here.
  CopyErrorsShown([&] { FHost.ExecuteXml(path, AFlag); }, AFlag);
  return true;
}

void TSFCommandProcessor::DoDeleteFolders() {
  FHost.DeleteFolders(SFCommandValue(FParams, QStringLiteral("Path")),
                      SFCommandValue(FParams, QStringLiteral("FolderMask")),
                      SFBoolTextOrDigit(SFCommandValue(FParams, QStringLiteral("Recursive")), false),
                      SFCommandValue(FParams, QStringLiteral("DeletionMode")));
}

void TSFCommandProcessor::CheckNotifyFlag() {
  for (int i = FParams.Count() - 1; i >= 0; --i) {
    const QString item = FParams[i];
    const int eq = item.indexOf(QLatin1Char('='));
    if (eq < 0 || QStringView(item).left(eq).compare(QLatin1String(kSFNotifyFlagKey), Qt::CaseInsensitive) != 0)
      continue;
    const QString value = item.mid(eq + 1);
    if (!value.isEmpty() && !SFIsNotifyFlagName(value)) {
      TraceLine(QStringLiteral("[Error]: end-of-job event name refused: ") + value);
      FParams.Delete(i);
    }
  }
}

QString TSFCommandProcessor::NotifyFlag() const {
  return SFCommandValue(FParams, QLatin1String(kSFNotifyFlagKey));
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
