/*
 * Runs a program's tasks and daemon threads under a kernel object that owns them together with the
 * logs and options. Daemon classes, window hooks and the exit function are registered in module
 * state behind one mutex. Prepare then connects the logs as the options ask, and Start starts the
 * listed tasks before it creates, prepares and starts the registered daemons. Stop goes through
 * the task list backwards and frees what it held. Restart puts a fresh kernel in place of the
 * global one.
 */
#include "foundation/core/AppCommonKernel.h"

#include "foundation/logs/NTLog.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "foundation/threads/LockWatcher.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

// ---- Module state. Leaked on purpose: daemon threads may still look at it while
// the process exits.

struct TModuleState {
  // Guards the other members. Code that calls out to hooks or ends a kernel copies or swaps the
  // member out first and works without the lock, since such calls may come back here.
  std::mutex Lock;
  std::vector<TAppDaemonClass> StartupDaemonClasses;
  std::vector<TAppDaemonClass> DynamicDaemonClasses;
  std::shared_ptr<TAppCommonKernel> GlobalKernel;
  // The kernel whose handler the lock watcher calls, so an older kernel going away
  // late does not take a newer kernel's reports with it.
  const TAppCommonKernel* WatcherKernel = nullptr;
  TAppKernelGUIHooks GUIHooks;
  TAppKernelExitProcess ExitProcess;
};

TModuleState& State() {
  static auto* state = new TModuleState;
  return *state;
}

bool DebugModeFromCommandLine() {
  try {
    return GetParamValueDef(QStringLiteral("-Mode"), QString())
               .compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0;
  } catch (const Exception&) {
    return false;  // the switch given last, without a value
  }
}

// Reads the command line once, when AppFlags is first used; InitializeAppCommonKernel reads it
// again and may change the flag.
TAppFlags* MakeAppFlags() {
  auto* flags = new TAppFlags;
  flags->SetDebugMode(DebugModeFromCommandLine());
  return flags;
}

QString ProgramPath() {
  return WideParamStr(0);
}

// The file name without folder and extension.
QString FileNameWithoutExtension(const QString& APath) {
  // Without a slash lastIndexOf gives -1, so the whole path is the name. Only the last extension
  // goes: "/opt/tool.tar.gz" becomes "tool.tar". A dot in first place is kept, so ".tool" does not
  // turn into an empty name.
  QString name = APath.mid(APath.lastIndexOf(QLatin1Char('/')) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) name.truncate(dot);
  return name;
}

QString UuidText(const QUuid& AId) {
  return AId.toString(QUuid::WithBraces).toUpper();
}

// Meant for catch blocks, where the exception to be logged is still the current one. A null log is
// passed over.
void WriteCurrentException(const IWriteLogPtr& ALog) {
  if (ALog) ALog->Write(TLogStdMessageType::lsmException);
}

}  // namespace

// ---- Module functions

TAppFlags& AppFlags() {
  static TAppFlags* flags = MakeAppFlags();
  return *flags;
}

// Forgets the daemon classes registered so far, so registration has to come after this call. The
// global kernel, the hooks and the exit function stay as they are.
void InitializeAppCommonKernel() {
  AppFlags().SetDebugMode(DebugModeFromCommandLine());
  std::lock_guard<std::mutex> lock(State().Lock);
  State().StartupDaemonClasses.clear();
  State().DynamicDaemonClasses.clear();
}

void FinalizeAppCommonKernel() {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().StartupDaemonClasses.clear();
  State().DynamicDaemonClasses.clear();
}

void RegisterStartupDaemonClass(const TAppDaemonClass& AClass) {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().StartupDaemonClasses.push_back(AClass);
}

// Gives a copy, so the caller can create daemons while walking the list without holding the module
// lock.
std::vector<TAppDaemonClass> StartupDaemonClasses() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().StartupDaemonClasses;
}

void RegisterDynamicDaemonClass(const TAppDaemonClass& AClass) {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().DynamicDaemonClasses.push_back(AClass);
}

std::vector<TAppDaemonClass> DynamicDaemonClasses() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().DynamicDaemonClasses;
}

void SetAppKernelGUIHooks(TAppKernelGUIHooks AHooks) {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().GUIHooks = std::move(AHooks);
}

void SetAppKernelExitProcess(TAppKernelExitProcess AExit) {
  std::lock_guard<std::mutex> lock(State().Lock);
  State().ExitProcess = std::move(AExit);
}

std::shared_ptr<TAppCommonKernel> GlobalKernel() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().GlobalKernel;
}

void ReleaseGlobalKernel() {
  std::shared_ptr<TAppCommonKernel> kernel;
  {
    std::lock_guard<std::mutex> lock(State().Lock);
    kernel.swap(State().GlobalKernel);
  }
  kernel.reset();  // outside the lock: the kernel's end stops its tasks
}

namespace {
// The hooks are copied out under the lock and called after it is released.
TAppKernelGUIHooks GUIHooks() {
  std::lock_guard<std::mutex> lock(State().Lock);
  return State().GUIHooks;
}

// Only queues the exit and returns at once, so the calling thread must be ready to run on until
// the main thread gets to it. The exit function is copied here; one set later has no effect on an
// exit already queued.
void ExitProcessFromMainThread(int AExitCode) {
  TAppKernelExitProcess exitProcess;
  {
    std::lock_guard<std::mutex> lock(State().Lock);
    exitProcess = State().ExitProcess;
  }
  MainThreadDispatcher::instance().post([exitProcess, AExitCode] {
    if (exitProcess)
      exitProcess(AExitCode);
    else
      std::exit(AExitCode);
  });
}
}  // namespace

// ---- TAppSafeStatusList

void TAppSafeStatusList::AddTask(const QString& ATaskName) {
  // The status is one comma-separated text, changed by reading it, editing the list and writing it
  // back. The lock covers all three steps; without it two tasks registering together could lose
  // one name.
  const QString statusName = QLatin1String(kTaskListStatus);
  std::lock_guard<std::mutex> lock(FTaskListLock);
  TStringList names;
  names.SetCommaText(GetItems(statusName).toString());
  names.Add(ATaskName);
  SetItems(statusName, names.CommaText());
}

void TAppSafeStatusList::RemoveTask(const QString& ATaskName) {
  const QString statusName = QLatin1String(kTaskListStatus);
  std::lock_guard<std::mutex> lock(FTaskListLock);
  TStringList names;
  names.SetCommaText(GetItems(statusName).toString());
  for (int i = 0; i < names.Count(); ++i) {
    // Takes out just the first match. Tasks of the same name have an entry each, so one of them
    // leaving keeps the others listed.
    if (names.Strings(i).compare(ATaskName, Qt::CaseInsensitive) == 0) {
      names.Delete(i);
      SetItems(statusName, names.CommaText());
      return;
    }
  }
}

// ---- TAppTask

TAppTask::TAppTask(TAppCommonKernel* AKernel, const QString& AName) : FKernel(AKernel) {
  Assert(AKernel != nullptr, QStringLiteral("Kernel not assigned to task"));
  FId = QUuid::createUuid();
  if (FId.isNull()) throw Exception(QStringLiteral("Failed to create GUID"));
  FName.SetValue(AName);
  // The name enters the status list here and leaves it in the destructor or in SetName. A kernel
  // without a status list is accepted.
  if (const auto& statusList = FKernel->StatusList()) statusList->AddTask(AName);
  DebugLog()->Write(QStringLiteral("Task name \"%s\" Id \"%s\" is registered in the Task List"),
                    {AName, IdText()});
}

TAppTask::~TAppTask() {
  try {
    // Uses the kernel, so the kernel and its status list pointer must still be valid when a task
    // is freed. Nothing may be thrown out of a destructor, so a failure is only traced.
    if (const auto& statusList = FKernel->StatusList()) statusList->RemoveTask(FName.GetValue());
  } catch (...) {
    TraceLine(QStringLiteral("TAppTask.Destroy: the task could not leave the status list"));
  }
}

void TAppTask::SetName(const QString& AValue) {
  const auto& statusList = FKernel->StatusList();
  // The old name has to leave the list before FName changes, as it is what the entry is found by.
  if (statusList) statusList->RemoveTask(FName.GetValue());
  FName.SetValue(AValue);
  if (statusList) statusList->AddTask(AValue);
}

QString TAppTask::IdText() const {
  return UuidText(FId);
}

void TAppTask::Start() {
  DebugLog()->Write(QStringLiteral("Task \"%s\" is signaled to start"), {Name()});
}

void TAppTask::Stop() {
  DebugLog()->Write(QStringLiteral("Task \"%s\" is signaled to stop"), {Name()});
}

IWriteLogPtr TAppTask::DebugLog() const {
  return FKernel->Logs().DebugLog();
}

IWriteLogPtr TAppTask::ErrorLog() const {
  return FKernel->Logs().ErrorLog();
}

// ---- TDaemonThread

TDaemonThread::TDaemonThread(TAppDaemon* AOwner) : FOwner(AOwner) {
  Assert(AOwner != nullptr, QStringLiteral("AOwner must be assigned"));
}

TDaemonThread::~TDaemonThread() {
  // Execute uses the alert event: the thread must be gone before the members are.
  Terminate();
  // Wakes a body that waits on the alert event, so it sees the termination now and not after its
  // timeout.
  FAlert.SetEvent();
  WaitFor();
}

void TDaemonThread::Resume() {
  // The exchange lets just one caller turn suspended into running, so the thread is started at
  // most once however often Resume is called.
  bool expected = true;
  if (FSuspended.compare_exchange_strong(expected, false)) TThread::Start();
}

void TDaemonThread::Execute() {
  Assert(FOwner != nullptr, QStringLiteral("FOwner not assigned yet"));
  // The log is fetched before the body runs, so it is at hand for reporting whatever the body
  // does.
  const IWriteLogPtr errorLog = FOwner->ErrorLog();
  try {
    FOwner->DaemonExecute();
  } catch (...) {
    WriteCurrentException(errorLog);
  }
  // A daemon body is expected to run until it is told to terminate. Coming back earlier, by return
  // or by exception, counts as fatal: it is logged and the program is asked to exit with code 1.
  // The thread then idles until Terminate, so it still ends in the usual way.
  if (!Terminated()) {
    errorLog->Write(
        QStringLiteral("Thread id %d is attempted to exit the \"execute\" method before be stopped"),
        {CurrentThreadId()});
    ExitProcessFromMainThread(1);
  }
  while (!Terminated()) FAlert.WaitFor(10);
}

// ---- TAppDaemon

TAppDaemon::TAppDaemon(TAppCommonKernel* AKernel)
    : TAppTask(AKernel, QString()), FDaemonThread(std::make_unique<TDaemonThread>(this)) {}

TAppDaemon::~TAppDaemon() {
  // By now the derived parts are gone. TTaskList::FreeTask therefore calls BeforeDestruction ahead
  // of the delete; this call covers daemons deleted directly and does nothing more when the thread
  // has already ended.
  BeforeDestruction();
}

void TAppDaemon::BeforeDestruction() {
  try {
    if (Active()) Stop();
  } catch (...) {
    TraceLine(QStringLiteral("TAppDaemon.Destroy: the daemon could not be stopped cleanly"));
  }
  // Ends the thread even when Stop failed: it must not outlive the derived parts.
  FDaemonThread.reset();
}

QVariant TAppDaemon::Prepare(const QVariantList& /*AArgs*/) {
  DebugLog()->Write(QStringLiteral("Daemon \"%s\" is preparing to start"), {Name()});
  return QVariant();
}

// Becomes false as soon as termination is requested, even if the thread is still finishing its
// body.
bool TAppDaemon::Active() const {
  return FDaemonThread && !FDaemonThread->Terminated() && !FDaemonThread->Suspended();
}

void TAppDaemon::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (AValue)
    Start();
  else
    Stop();
}

void TAppDaemon::Start() {
  Assert(!Active(), QStringLiteral("Daemon already started"));
  FDaemonThread->Resume();
  DebugLog()->Write(QStringLiteral("Daemon \"%s\" is signaled to start"), {Name()});
}

void TAppDaemon::Stop() {
  // Nothing to wait for when the thread was never resumed, is over or has been freed already.
  if (!FDaemonThread || FDaemonThread->Suspended() || FDaemonThread->Finished()) return;
  // The order matters: the flag is set first, then the event wakes the body, which finds the flag
  // set. Only then does it make sense to wait. Stop returns when the thread has ended.
  FDaemonThread->Terminate();
  FDaemonThread->Alert().SetEvent();
  DebugLog()->Write(QStringLiteral("Daemon \"%s\" is signaled to stop"), {Name()});
  FDaemonThread->WaitFor();
}

// ---- TTaskList

TTaskList::TTaskList() : FList(std::make_unique<TUTF8RTHashedStringList>(false)) {
  FList->SetCaseSensitive(true);
}

TTaskList::~TTaskList() {
  try {
    Clear();
  } catch (...) {
    TraceLine(QStringLiteral("TTaskList.Destroy: a task failed while being freed"));
  }
}

// BeforeDestruction runs while the object is still whole, so a daemon's thread stops before the
// derived members it uses are destroyed.
void TTaskList::FreeTask(TAppTask* ATask) {
  if (!ATask) return;
  ATask->BeforeDestruction();
  delete ATask;
}

TAppTask* TTaskList::TaskAt(int AIndex) const {
  return static_cast<TAppTask*>(FList->Objects(AIndex));
}

TAppTask* TTaskList::Add(std::unique_ptr<TAppTask> ATask) {
  TWriteGuard<TMREWSync> guard(FLock);
  TAppTask* task = ATask.get();
  // The first key is a fresh unique text, not the task's name; FindItem by name puts the name in
  // its place later. Ownership is released only after AddObject succeeded, so a failure there
  // still frees the task.
  FList->AddObject(NewGuidDigits(), task);
  ATask.release();
  return task;
}

void TTaskList::Remove(TAppTask* AObject) {
  {
    // The task is taken off the list under the lock but freed outside it. Freeing a daemon waits
    // for its thread, and that thread may need the list to finish.
    TWriteGuard<TMREWSync> guard(FLock);
    const int index = FList->IndexOfObject(AObject);
    // A task that is not in the list is left alone and not freed.
    if (index < 0) return;
    FList->Delete(index);
  }
  FreeTask(AObject);
}

void TTaskList::Remove(const QUuid& ATaskId) {
  TAppTask* task = nullptr;
  {
    TWriteGuard<TMREWSync> guard(FLock);
    // Raises EListError for an unknown id before anything is changed. The search takes the read
    // lock inside the write lock, so FLock must allow a writer to read.
    task = ItemById(ATaskId);
    FList->Delete(FList->IndexOfObject(task));
  }
  FreeTask(task);
}

void TTaskList::Clear() {
  std::vector<TAppTask*> tasks;
  {
    // The list is emptied first and the tasks are freed after the lock is gone, from the last to
    // the first. Others see an empty list rather than tasks half destroyed.
    TWriteGuard<TMREWSync> guard(FLock);
    for (int i = FList->Count() - 1; i >= 0; --i) {
      tasks.push_back(TaskAt(i));
      FList->Delete(i);
    }
  }
  // Every task is freed even when one of them fails; the first failure is raised.
  std::exception_ptr failure;
  for (TAppTask* task : tasks) {
    try {
      FreeTask(task);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The lock ends with the search, so the pointer is good only as long as nobody removes the task.
TAppTask* TTaskList::FindItem(const QUuid& AId) {
  TReadGuard<TMREWSync> guard(FLock);
  for (int i = FList->Count() - 1; i >= 0; --i)
    if (TaskAt(i)->Id() == AId) return TaskAt(i);
  return nullptr;
}

TAppTask* TTaskList::FindItem(const QString& ATaskName) {
  {
    TReadGuard<TMREWSync> guard(FLock);
    // Quick way by key. The name is compared too, because SetName leaves the key alone: a task
    // found once as "A" and renamed "B" still has the key "A", and must not be returned for "A".
    const int index = FList->IndexOf(ATaskName);
    if (index >= 0 && TaskAt(index)->Name() == ATaskName) return TaskAt(index);
    bool exists = false;
    // Slow way for tasks whose key is not their name yet, all done under the read lock. A name
    // that does not exist is thus answered without asking for the write lock.
    for (int i = FList->Count() - 1; i >= 0 && !exists; --i) exists = TaskAt(i)->Name() == ATaskName;
    if (!exists) return nullptr;
  }
  // The list may have changed between the two locks: search again before re-keying.
  TWriteGuard<TMREWSync> guard(FLock);
  for (int i = FList->Count() - 1; i >= 0; --i) {
    if (TaskAt(i)->Name() == ATaskName) {
      // Stores the name as the key. A new task named "Copy" is found by the scan the first time
      // and by its key from then on.
      FList->Put(i, ATaskName);
      return TaskAt(i);
    }
  }
  return nullptr;
}

TAppTask* TTaskList::ItemById(const QUuid& AId) {
  TAppTask* task = FindItem(AId);
  if (!task)
    throw EListError(Format(QStringLiteral("TTaskList.ItemById: Task Id {%s} not found"),
                            {AId.toString(QUuid::WithoutBraces).toUpper()}));
  return task;
}

TAppTask* TTaskList::ItemByName(const QString& ATaskName) {
  TAppTask* task = FindItem(ATaskName);
  if (!task)
    throw EListError(Format(QStringLiteral("TTaskList.ItemByName: Task name \"%s\" not found"), {ATaskName}));
  return task;
}

TAppTask* TTaskList::GetItems(int AIndex) {
  TReadGuard<TMREWSync> guard(FLock);
  // The check and the access share one lock, so the index cannot go stale between them. It may
  // between GetCount and this call, and then the error is raised.
  if (AIndex < 0 || AIndex >= FList->Count())
    throw EListError(Format(QStringLiteral("Task list have only %d items. Item index %d can not be reached"),
                            {FList->Count(), AIndex}));
  return TaskAt(AIndex);
}

int TTaskList::GetCount() {
  TReadGuard<TMREWSync> guard(FLock);
  return FList->Count();
}

QString TTaskList::Keys(int AIndex) {
  // Held over both calls, so the index that GetItems checked is still valid for Strings.
  TReadGuard<TMREWSync> guard(FLock);
  GetItems(AIndex);  // the index check and its error
  return FList->Strings(AIndex);
}

// ---- TAppLogsHank

namespace {
// Chosen once, when the kernel's logs are created: changing the debug flag later does not turn an
// existing null log into a composite one.
IWriteLogPtr MakeTraceOrDebugLog() {
  if (AppFlags().DebugMode()) return std::make_shared<TCompositeLog>();
  return std::make_shared<TNullLog>();
}

// Null for a log that is no composite. Clear and LoadLog then skip it, which is how trace and
// debug output stay off outside debug mode.
std::shared_ptr<TThreadInterfaceList> MembersOf(const IWriteLogPtr& ALog) {
  const auto composite = std::dynamic_pointer_cast<ICompositeLog>(ALog);
  return composite ? composite->GetLogList() : nullptr;
}

bool ReadOption(const ICommonOptions& AOptions, const QString& AKey) {
  return StrAsBoolDef(OptionValueToText(AOptions.GetValueDef(AKey, false)), false);
}
}  // namespace

TAppLogsHank::TAppLogsHank()
    : FMainLog(std::make_shared<TCompositeLog>()),
      FErrorLog(std::make_shared<TCompositeLog>()),
      FTraceLog(MakeTraceOrDebugLog()),
      FDebugLog(MakeTraceOrDebugLog()) {
  FPrePath.SetValue(QStringLiteral("Logs"));
}

TAppLogsHank::~TAppLogsHank() = default;

// Empties the composites but keeps the objects, so whoever already holds one of the log pointers
// goes on writing to the same log after a reload.
void TAppLogsHank::Clear() {
  for (const IWriteLogPtr& log : {FMainLog, FErrorLog, FTraceLog, FDebugLog})
    if (const auto members = MembersOf(log)) members->Clear();
}

QString TAppLogsHank::GetKeyName(const ICommonOptions& AOptions, const QString& ANameSectionPart,
                                 const QString& ANameTypePart) {
  // If the options use "/" as delimiter, the File switch of the main log under the default path is
  // "Logs/MainLog/File".
  return Format(QStringLiteral("%s%s%s"),
                {AOptions.IncludeTrailingDelimiter(PrePath()),
                 AOptions.IncludeTrailingDelimiter(ANameSectionPart), ANameTypePart});
}

void TAppLogsHank::LoadFrom(const IAppCommonOptionsPtr& AOptions, const ICommonOptionsPtr& AGUIOptions) {
  Clear();
  LoadLog(FMainLog, TLogEventType::letMain, AOptions, AGUIOptions);
  LoadLog(FErrorLog, TLogEventType::letError, AOptions, AGUIOptions);
  LoadLog(FTraceLog, TLogEventType::letTrace, AOptions, AGUIOptions);
  LoadLog(FDebugLog, TLogEventType::letDebug, AOptions, AGUIOptions);
}

void TAppLogsHank::LoadLog(const IWriteLogPtr& ALog, TLogEventType AKind,
                           const IAppCommonOptionsPtr& AOptions, const ICommonOptionsPtr& AGUIOptions) {
  // The three switches read below are independent: a log can go to the system log, a file and a
  // window at once, or nowhere when none is set.
  const auto members = MembersOf(ALog);
  if (!members) return;
  QString section;
  switch (AKind) {
    case TLogEventType::letMain:
      section = QStringLiteral("MainLog");
      break;
    case TLogEventType::letError:
      section = QStringLiteral("ErrorLog");
      break;
    case TLogEventType::letTrace:
      section = QStringLiteral("TraceLog");
      break;
    case TLogEventType::letDebug:
      section = QStringLiteral("DebugLog");
      break;
    default:
      throw Exception(
          Format(QStringLiteral("Unrecognized log event type (id: %d)"), {static_cast<int>(AKind)}));
  }
  auto key = [&](const char* AType) { return GetKeyName(*AOptions, section, QLatin1String(AType)); };

  if (ReadOption(*AOptions, key("Application"))) {
    try {
      auto log = std::make_shared<TNTLog>();
      log->SetLogEventType(AKind);
      members->Add(log);
    } catch (...) {
      // The system log is a convenience: a program runs on without it.
    }
  }
  if (ReadOption(*AOptions, key("File"))) {
    auto log = std::make_shared<TFileLog>(AOptions->GetAsWideStringDef(key("FilePath"), QString()), true);
    log->SetLogEventType(AKind);
    members->Add(log);
  }
  if (ReadOption(*AOptions, key("GUI"))) {
    const TAppKernelGUIHooks hooks = GUIHooks();
    // An option that asks for a window where no hook is set is an error, not skipped. It passes
    // through LoadFrom and out of Prepare, which loads the logs outside its try block.
    if (!hooks.CreateGUILog)
      throw ENotSupported(QStringLiteral("Log windows are not available in this program"));
    members->Add(hooks.CreateGUILog(Format(QStringLiteral("Log: \"%s\""), {section}), AKind, AGUIOptions));
  }
}

// ---- TAppCommonKernel

TAppCommonKernel::TAppCommonKernel()
    : FTaskList(std::make_shared<TTaskList>()),
      FLogsHank(std::make_unique<TAppLogsHank>()),
      FInstanceCode(NewGuidText()) {
  FApplicationName.SetValue(FileNameWithoutExtension(ProgramPath()));
  if (TCriticalSectionWatcher* watcher = CriticalSectionWatcher()) {
    // The newest kernel takes over the watcher's reports, whether or not it is the global one.
    std::lock_guard<std::mutex> lock(State().Lock);
    State().WatcherKernel = this;
    // The handler keeps the error log itself, never the kernel: reports come from
    // the watcher's thread and may arrive while the kernel goes away.
    watcher->SetOnLogError(
        [errorLog = FLogsHank->ErrorLog()](void*, const QString&, const QString& AMessage,
                                           const std::vector<int>&) { errorLog->Write(AMessage); });
  }
}

void TAppCommonKernel::AfterConstruction(const std::shared_ptr<TAppCommonKernel>& ASelf) {
  std::lock_guard<std::mutex> lock(State().Lock);
  // Only the first kernel becomes global; later ones leave it in place. The shared pointer keeps
  // that kernel alive until ReleaseGlobalKernel or Restart lets go of it.
  if (!State().GlobalKernel) State().GlobalKernel = ASelf;
}

void TAppCommonKernel::BeforeDestruction() {
  if (FBeforeDestructionDone) return;
  // Set before the work, so the destructor's call does not repeat it, not even after a failure.
  FBeforeDestructionDone = true;
  try {
    if (Active()) Stop();
    if (FGUIOptions && FGUIOptions->IsModified()) FGUIOptions->Save();
  } catch (...) {
    WriteCurrentException(FLogsHank->ErrorLog());
  }
}

TAppCommonKernel::~TAppCommonKernel() {
  // A kernel not made by Construct still stops, though only with the base class's steps.
  BeforeDestruction();
  try {
    // Also ends what a failed Start left behind, since Stop is skipped while Active is false. It
    // comes first because tasks use the kernel's logs and status list while they are freed.
    FTaskList->Clear();
  } catch (...) {
    WriteCurrentException(FLogsHank->ErrorLog());
  }
  FTaskList.reset();
  FOptions.reset();
  {
    std::lock_guard<std::mutex> lock(State().Lock);
    // A newer kernel may have installed its own handler by now, as in Restart; then it stays.
    if (State().WatcherKernel == this) {
      State().WatcherKernel = nullptr;
      if (TCriticalSectionWatcher* watcher = CriticalSectionWatcher()) watcher->SetOnLogError(nullptr);
    }
  }
  FLogsHank.reset();
  FGUIOptions.reset();
}

void TAppCommonKernel::CheckAssigned() {
  Assert(FOptions != nullptr, QStringLiteral("FOptions must be assigned in descedants of TAppCommonKernel"));
  Assert(FGUIOptions != nullptr,
         QStringLiteral("FGUIOptions must be assigned in descedants of TAppCommonKernel"));
  Assert(FStatusList != nullptr,
         QStringLiteral("FStatusList must be assigned in descedants of TAppCommonKernel"));
}

// The list owns the task from here on. The pointer given back is only borrowed and ends with
// Remove, Clear or Stop.
TAppTask* TAppCommonKernel::AddTask(std::unique_ptr<TAppTask> ATask) {
  Assert(ATask != nullptr, QStringLiteral("Can't register NIL task"));
  return FTaskList->Add(std::move(ATask));
}

// The daemon is created and listed but neither prepared nor started; that is left to the caller.
TAppDaemon* TAppCommonKernel::CreateDynamicDaemon(const TAppDaemonClass& ADaemonClass) {
  std::unique_ptr<TAppDaemon> daemon = ADaemonClass.Create(this);
  TAppDaemon* result = daemon.get();
  AddTask(std::move(daemon));
  return result;
}

TAppDaemon* TAppCommonKernel::CreateDynamicDaemon(const QString& ADaemonClassName) {
  const std::vector<TAppDaemonClass> classes = DynamicDaemonClasses();
  // Searched from the end, so of several classes registered under one name the latest is used.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it)
    if (it->ClassName == ADaemonClassName) return CreateDynamicDaemon(*it);
  throw Exception(Format(QStringLiteral("Daemon class name \"%s\" is unknown"), {ADaemonClassName}));
}

void TAppCommonKernel::MakeGUISettings(QWidget* AOwner, bool AByClassName) {
  const TAppKernelGUIHooks hooks = GUIHooks();
  if (!hooks.AttachControlSettings)
    throw ENotSupported(QStringLiteral("Control settings are not available in this program"));
  hooks.AttachControlSettings(AOwner, FGUIOptions, AByClassName);
}

void TAppCommonKernel::NotifyTasks(TANTCause ACause, TObject* ASign, std::unique_ptr<TObject> AParam,
                                   TObject* AOut) {
  // Held during all the calls, so no task can be removed and freed in between. A task must
  // therefore not add or remove tasks while it handles the notification. AParam is freed when this
  // returns, so tasks must not keep the pointer.
  TReadGuard<TMREWSync> guard(FTaskList->Lock());
  for (int i = FTaskList->Count() - 1; i >= 0; --i)
    if (const auto notify = FTaskList->Items(i)->GetInterface<IAppTaskNotify>())
      notify->TaskNotify(ACause, ASign, AOut, AParam.get());
}

void TAppCommonKernel::Prepare() {
  Assert(!Prepared(), QStringLiteral("Application Kernel object already prepared"));
  Assert(FOptions != nullptr, QStringLiteral("Options not assigned yet"));
  // The logs are connected before the checks, so that a failed check can be reported in them.
  FLogsHank->LoadFrom(FOptions, FGUIOptions);
  try {
    CheckAssigned();
    FPrepared.SetValue(true);
  } catch (...) {
    // A failed check is logged and not raised. Prepared() stays false, and that is how the caller
    // can tell.
    WriteCurrentException(FLogsHank->ErrorLog());
  }
}

void TAppCommonKernel::Start() {
  const IWriteLogPtr& mainLog = FLogsHank->MainLog();
  mainLog->Write(QStringLiteral("***** %s is starting *****"), {ProgramPath()});
  Assert(!Active(), QStringLiteral("Application Kernel object already started"));
  try {
    StartTasksAndDaemons();
    FActive.SetValue(true);
  } catch (...) {
    // The failure goes no further than the error log. Active() stays false, so callers have to ask
    // it to learn whether the start worked.
    WriteCurrentException(FLogsHank->ErrorLog());
  }
  mainLog->Write(QStringLiteral("***** %s started *****"), {ProgramPath()});
}

void TAppCommonKernel::StartTasksAndDaemons() {
  StartTasks();
  StartDaemons();
}

void TAppCommonKernel::StartTasks() {
  FLogsHank->MainLog()->Write(QStringLiteral("Starting Tasks"));
  const IWriteLogPtr& debugLog = FLogsHank->DebugLog();
  for (int i = 0; i < FTaskList->Count(); ++i) {
    // Caught per task: one that fails to start does not keep the others from starting. Daemons are
    // treated more strictly, see StartDaemons.
    try {
      TAppTask* task = FTaskList->Items(i);
      debugLog->Write(QStringLiteral("Starting task name \"%s\""), {task->Name()});
      task->Start();
      debugLog->Write(QStringLiteral("Task name \"%s\" Id %s is started"), {task->Name(), task->IdText()});
    } catch (...) {
      WriteCurrentException(FLogsHank->ErrorLog());
    }
  }
  FLogsHank->MainLog()->Write(QStringLiteral("Tasks started"));
}

void TAppCommonKernel::StartDaemons() {
  FLogsHank->MainLog()->Write(QStringLiteral("Starting Daemons"));
  const IWriteLogPtr& debugLog = FLogsHank->DebugLog();
  // Two passes: all daemons are created and prepared before the first one starts, so a running
  // daemon can count on the others being there.
  std::vector<TAppDaemon*> daemons;
  for (const TAppDaemonClass& daemonClass : StartupDaemonClasses()) {
    try {
      debugLog->Write(QStringLiteral("Starting daemon class name \"%s\""), {daemonClass.ClassName});
      std::unique_ptr<TAppDaemon> made = daemonClass.Create(this);
      TAppDaemon* daemon = made.get();
      // Listed before Prepare, so the list owns the daemon and frees it later even when Prepare
      // fails.
      AddTask(std::move(made));
      daemons.push_back(daemon);
      daemon->Prepare(QVariantList());
      debugLog->Write(QStringLiteral("Daemon name \"%s\" Id %s is prepared"),
                      {daemon->Name(), daemon->IdText()});
    } catch (...) {
      WriteCurrentException(FLogsHank->ErrorLog());
      // The cause goes to the error log, and the new exception names the daemon. It breaks off the
      // whole start and is caught in TAppCommonKernel::Start.
      throw Exception(Format(QStringLiteral("Failed to prepare Daemon \"%s\""), {daemonClass.ClassName}));
    }
  }
  for (TAppDaemon* daemon : daemons) {
    try {
      daemon->Start();
      debugLog->Write(QStringLiteral("Daemon name \"%s\" Id %s is started"),
                      {daemon->Name(), daemon->IdText()});
    } catch (...) {
      WriteCurrentException(FLogsHank->ErrorLog());
      throw Exception(Format(QStringLiteral("Failed to start Daemon name \"%s\" Id %s"),
                             {daemon->Name(), daemon->IdText()}));
    }
  }
  FLogsHank->MainLog()->Write(QStringLiteral("Daemons started"));
}

void TAppCommonKernel::Stop() {
  Assert(Active(), QStringLiteral("Application Kernel object already stopped"));
  const IWriteLogPtr& mainLog = FLogsHank->MainLog();
  mainLog->Write(QStringLiteral("***** %s is stopping *****"), {ProgramPath()});
  // True only while Stop runs. If StopTasks throws, it is taken back and Active stays true, so
  // Stop can be called again.
  FStopping.SetValue(true);
  try {
    StopTasks();
    FActive.SetValue(false);
    FPrepared.SetValue(false);
  } catch (...) {
    FStopping.SetValue(false);
    throw;
  }
  FStopping.SetValue(false);
  mainLog->Write(QStringLiteral("***** %s stopped *****"), {ProgramPath()});
}

void TAppCommonKernel::StopTasks() {
  FLogsHank->MainLog()->Write(QStringLiteral("Stopping tasks"));
  const IWriteLogPtr& debugLog = FLogsHank->DebugLog();
  // Backwards, so the daemons, which were added after the tasks, stop before the tasks they may
  // depend on. A daemon's Stop waits for its thread. An exception leaves the loop before Clear,
  // and the tasks stay listed.
  for (int i = FTaskList->Count() - 1; i >= 0; --i) {
    TAppTask* task = FTaskList->Items(i);
    debugLog->Write(QStringLiteral("Stopping %s"), {task->Name()});
    task->Stop();
    debugLog->Write(QStringLiteral("%s is stopped"), {task->Name()});
  }
  FTaskList->Clear();
  FLogsHank->MainLog()->Write(QStringLiteral("Tasks are stopped"));
}

void TAppCommonKernel::Restart() {
  std::shared_ptr<TAppCommonKernel> old;
  {
    std::lock_guard<std::mutex> lock(State().Lock);
    old = State().GlobalKernel;
  }
  Assert(old != nullptr, QStringLiteral("Global kernel not assigned"));
  // Called without the module lock, because stopping waits for threads that may need it. If it
  // throws, the old kernel remains the global one.
  old->Stop();
  {
    std::lock_guard<std::mutex> lock(State().Lock);
    // The place must be empty before Create, as AfterConstruction fills it only then. The
    // comparison protects a kernel that someone else has put there meanwhile.
    if (State().GlobalKernel == old) State().GlobalKernel.reset();
  }
  // The local pointer keeps the old kernel alive for this call and until Restart ends, so it is
  // usually destroyed after the new one has started.
  const std::shared_ptr<TAppCommonKernel> fresh = old->Create();
  Assert(GlobalKernel() == fresh, QStringLiteral("New kernel is not registered as the global kernel"));
  fresh->Prepare();
  fresh->Start();
}
