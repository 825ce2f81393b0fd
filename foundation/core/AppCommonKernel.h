#pragma once
// A small framework for server-like programs: a kernel that owns named tasks and
// daemons (tasks with a thread of their own), starts and stops them in order, builds
// the main, error, trace and debug logs from options, publishes the running task
// names in a status list and sends frozen-lock reports to its error log.
//
// A program derives its kernel, assigns FOptions, FGUIOptions and FStatusList in its
// constructor, adds tasks, and makes it with TAppCommonKernel::Construct<T>() (the
// factory runs the stop-and-save step while the derived parts still exist). The
// first kernel made becomes the global kernel, which holds it until Restart or
// ReleaseGlobalKernel drops that reference.
//
// The window-based parts (the GUI log, control settings) live in the forms library;
// it hands them in through SetAppKernelGUIHooks so this unit stays headless.

#include "foundation/core/ComTools.h"
#include "foundation/core/SimpleClasses.h"
#include "foundation/logs/CommonLogs.h"
#include "foundation/options/CommonOptions.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/threads/MREWSync.h"
#include "foundation/threads/SafeValues.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"

#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;
class TAppCommonKernel;
class TAppDaemon;

using IAppCommonOptions = ICommonOptions;
using IAppCommonOptionsPtr = ICommonOptionsPtr;

// ---- Notifications

enum class TANTCause {
  antStart,
  antStop,
  antCreate,
  antDestroy,
  antPost,
  antRead,
  antPostStatus,
  antClient,
  antRegister,
  antUnRegister,
  antTaskReady,
  antConnectionLock,
  antConnectionUnLock
};

// Tasks that want the kernel's notifications implement this; the meaning of the
// objects is theirs to define.
class IAppTaskNotify : public virtual IInterface {
 public:
  static constexpr const char* IID = "{DE06BFC5-15E8-45E9-B38D-2FFD963D60D2}";
  virtual void TaskNotify(TANTCause ACause, TObject* ASign, TObject* AOut, TObject* AParam) = 0;
};

class IRunnableTask : public virtual IInterface {
 public:
  static constexpr const char* IID = "{702CE782-5F5D-4AEA-A11E-4AB80D9252B6}";
  virtual QVariant Prepare(const QVariantList& AArgs) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// ---- Status list

// Keeps under "TaskList" the comma text of the names of all registered tasks.
class TAppSafeStatusList : public TSafeStatusListCustom {
 public:
  static constexpr const char* kTaskListStatus = "TaskList";

  void AddTask(const QString& ATaskName);
  // Removes the first entry equal to the name, ignoring case; nothing is stored when absent.
  void RemoveTask(const QString& ATaskName);

 private:
  // Makes each read-modify-write of "TaskList" one step.
  std::mutex FTaskListLock;
};
using TAppSafeStatusListPtr = std::shared_ptr<TAppSafeStatusList>;

// ---- Tasks

// A named task of a kernel. The kernel's task list owns and frees it; a task must
// not outlive its kernel.
class TAppTask : public TSkipRefObject {
 public:
  // A null kernel fails the assertion "Kernel not assigned to task". The task is
  // registered in the kernel's status list, not added to its task list.
  TAppTask(TAppCommonKernel* AKernel, const QString& AName);
  ~TAppTask() override;

  QString Name() { return FName.GetValue(); }
  // Re-registers the task in the status list under the new name.
  virtual void SetName(const QString& AValue);
  const QUuid& Id() const { return FId; }
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  QString IdText() const;
  TAppCommonKernel* Kernel() const { return FKernel; }

  virtual void Start();
  virtual void Stop();

  // Runs while the whole object still exists, before the task list deletes it:
  // daemons end their thread here, so the thread never sees a half-destroyed object.
  virtual void BeforeDestruction() {}

 protected:
  IWriteLogPtr DebugLog() const;
  IWriteLogPtr ErrorLog() const;

 private:
  QUuid FId;
  TAppCommonKernel* const FKernel;
  TSafeString FName;
};

class TDaemonThread : public TThread {
 public:
  // Created suspended; a null owner fails the assertion "AOwner must be assigned".
  explicit TDaemonThread(TAppDaemon* AOwner);
  ~TDaemonThread() override;

  // Starts the thread once; later calls do nothing (a stopped daemon stays stopped).
  void Resume();
  bool Suspended() const { return FSuspended.load(); }
  // How daemon work sleeps: an auto-reset event, created not signalled.
  TEvent& Alert() { return FAlert; }

 protected:
  void Execute() override;

 private:
  TAppDaemon* const FOwner;
  TEvent FAlert{false, false};
  std::atomic<bool> FSuspended{true};
};

// A task whose work runs on its own thread. DaemonExecute should return once
// Terminated is set (Alert wakes it); returning earlier ends the whole process.
class TAppDaemon : public TAppTask, public IRunnableTask {
 public:
  explicit TAppDaemon(TAppCommonKernel* AKernel);
  ~TAppDaemon() override;

  QVariant Prepare(const QVariantList& AArgs) override;
  void Start() override;
  void Stop() override;
  void BeforeDestruction() override;

  // The thread is neither terminated nor suspended.
  bool Active() const;
  void SetActive(bool AValue);
  bool Terminated() const { return FDaemonThread->Terminated(); }
  TEvent& Alert() { return FDaemonThread->Alert(); }

 protected:
  friend class TDaemonThread;
  virtual void DaemonExecute() = 0;

 private:
  std::unique_ptr<TDaemonThread> FDaemonThread;
};

// A daemon class: its name and its constructor.
struct TAppDaemonClass {
  QString ClassName;
  std::function<std::unique_ptr<TAppDaemon>(TAppCommonKernel* AKernel)> Create;
};

template <class TDaemon>
TAppDaemonClass DaemonClassOf(const QString& AClassName) {
  return {AClassName, [](TAppCommonKernel* AKernel) { return std::make_unique<TDaemon>(AKernel); }};
}

// Daemons made and started by every kernel's StartDaemons, in registration order.
void RegisterStartupDaemonClass(const TAppDaemonClass& AClass);
std::vector<TAppDaemonClass> StartupDaemonClasses();
// Daemons a kernel makes by class name on request (CreateDynamicDaemon).
void RegisterDynamicDaemonClass(const TAppDaemonClass& AClass);
std::vector<TAppDaemonClass> DynamicDaemonClasses();

// ---- Task list

// The kernel's tasks, each under a key: 32 hex digits when added, the task's name
// once a lookup by name has found it. Tasks are freed outside the list's lock, so a
// daemon that looks a task up while its kernel stops cannot deadlock the stop.
class TTaskList : public TCountedInterfacedObject {
 public:
  TTaskList();
  ~TTaskList() override;

  TAppTask* Add(std::unique_ptr<TAppTask> ATask);
  // Frees the task when the list holds it.
  void Remove(TAppTask* AObject);
  // ItemById's error when no task has the id.
  void Remove(const QUuid& ATaskId);
  // Frees every task, the last first.
  void Clear();

  // The last task with the id, or null.
  TAppTask* FindItem(const QUuid& AId);
  // The task of exactly that name, re-keyed by it so the next lookup is a key hit; or null.
  TAppTask* FindItem(const QString& ATaskName);
  TAppTask* ItemById(const QUuid& AId);
  TAppTask* ItemByName(const QString& ATaskName);

  TAppTask* GetItems(int AIndex);
  TAppTask* Items(int AIndex) { return GetItems(AIndex); }
  int GetCount();
  int Count() { return GetCount(); }
  // The key the task at the index is filed under.
  QString Keys(int AIndex);

  // Held across a walk of the tasks (NotifyTasks).
  TMREWSync& Lock() { return FLock; }

 private:
  static void FreeTask(TAppTask* ATask);
  TAppTask* TaskAt(int AIndex) const;

  std::unique_ptr<TUTF8RTHashedStringList> FList;  // items point at tasks the list owns
  TMREWSync FLock;
};
using TTaskListPtr = std::shared_ptr<TTaskList>;

// ---- Logs

class TAppLogsHank : public TObject {
 public:
  // Main and error logs are empty composite logs; trace and debug logs are
  // composite logs in debug mode and null logs otherwise.
  TAppLogsHank();
  ~TAppLogsHank() override;

  QString PrePath() { return FPrePath.GetValue(); }
  void SetPrePath(const QString& AValue) { FPrePath.SetValue(AValue); }
  const IWriteLogPtr& MainLog() const { return FMainLog; }
  const IWriteLogPtr& ErrorLog() const { return FErrorLog; }
  const IWriteLogPtr& TraceLog() const { return FTraceLog; }
  const IWriteLogPtr& DebugLog() const { return FDebugLog; }

  // Rebuilds the members of each composite log from the Boolean options
  // <PrePath>/<Section>/Application, File (with FilePath) and GUI.
  void LoadFrom(const IAppCommonOptionsPtr& AOptions, const ICommonOptionsPtr& AGUIOptions);
  // Empties the member list of each composite log.
  void Clear();
  QString GetKeyName(const ICommonOptions& AOptions, const QString& ANameSectionPart,
                     const QString& ANameTypePart);

 private:
  void LoadLog(const IWriteLogPtr& ALog, TLogEventType AKind, const IAppCommonOptionsPtr& AOptions,
               const ICommonOptionsPtr& AGUIOptions);

  IWriteLogPtr FMainLog;
  IWriteLogPtr FErrorLog;
  IWriteLogPtr FTraceLog;
  IWriteLogPtr FDebugLog;
  TSafeString FPrePath;
};

// ---- Process flags

class TAppFlags : public TObject {
 public:
  bool DebugMode() const { return FDebugMode.GetValue(); }
  void SetDebugMode(bool AValue) { FDebugMode.SetValue(AValue); }

 private:
  TSafeBoolean FDebugMode;
};

// Made on first use, with DebugMode read from the command line.
TAppFlags& AppFlags();
// DebugMode becomes true exactly when the value of the switch "-Mode" is "DEBUG"
// (ignoring case); both daemon class lists are emptied.
void InitializeAppCommonKernel();
// Empties both daemon class lists.
void FinalizeAppCommonKernel();

// ---- Window-based parts, handed in by the forms library

struct TAppKernelGUIHooks {
  // A log window captioned ACaption writing records of the kind, its window's
  // settings kept in AGUIOptions.
  std::function<IWriteLogPtr(const QString& ACaption, TLogEventType AKind,
                             const ICommonOptionsPtr& AGUIOptions)>
      CreateGUILog;
  std::function<void(QWidget* AControl, const ICommonOptionsPtr& AOptions, bool AByClassName)>
      AttachControlSettings;
};
void SetAppKernelGUIHooks(TAppKernelGUIHooks AHooks);

// What ends the process when a daemon's work returns before it was asked to stop.
// It runs on the main thread; by default it exits with the code. Tests replace it.
using TAppKernelExitProcess = std::function<void(int AExitCode)>;
void SetAppKernelExitProcess(TAppKernelExitProcess AExit);

// ---- Kernel

class TAppCommonKernel : public TCountedInterfacedObject {
 public:
  ~TAppCommonKernel() override;

  // Makes a kernel; the first one made becomes the global kernel.
  template <class TKernel, class... TArgs>
  static std::shared_ptr<TKernel> Construct(TArgs&&... AArgs) {
    std::shared_ptr<TKernel> kernel(new TKernel(std::forward<TArgs>(AArgs)...), [](TKernel* AKernel) {
      AKernel->BeforeDestruction();
      delete AKernel;
    });
    kernel->AfterConstruction(kernel);
    return kernel;
  }
  // The virtual constructor: a new kernel of the same class (made with Construct).
  virtual std::shared_ptr<TAppCommonKernel> Create() const = 0;

  // A null task fails the assertion "Can't register NIL task".
  TAppTask* AddTask(std::unique_ptr<TAppTask> ATask);
  TAppDaemon* CreateDynamicDaemon(const TAppDaemonClass& ADaemonClass);
  // The last class of that name among the dynamic daemon classes.
  TAppDaemon* CreateDynamicDaemon(const QString& ADaemonClassName);
  // Keeps the control's placement in GUIOptions.
  void MakeGUISettings(QWidget* AOwner, bool AByClassName);
  // Passes the values to every task that takes notifications, the last task first;
  // AParam is freed afterwards in every case.
  void NotifyTasks(TANTCause ACause, TObject* ASign, std::unique_ptr<TObject> AParam, TObject* AOut);

  virtual void Prepare();
  virtual void Start();
  virtual void Stop();
  // Replaces the global kernel by a fresh, prepared and started one of the same class.
  virtual void Restart();

  bool Active() const { return FActive.GetValue(); }
  bool Prepared() const { return FPrepared.GetValue(); }
  bool Stopping() const { return FStopping.GetValue(); }
  TTaskList& TaskList() const { return *FTaskList; }
  TAppLogsHank& Logs() const { return *FLogsHank; }
  QString ApplicationName() { return FApplicationName.GetValue(); }
  void SetApplicationName(const QString& AValue) { FApplicationName.SetValue(AValue); }
  const IAppCommonOptionsPtr& Options() const { return FOptions; }
  const ICommonOptionsPtr& GUIOptions() const { return FGUIOptions; }
  const TAppSafeStatusListPtr& StatusList() const { return FStatusList; }
  const QString& InstanceCode() const { return FInstanceCode; }

 protected:
  TAppCommonKernel();

  virtual void CheckAssigned();
  virtual void StartTasksAndDaemons();
  virtual void StopTasks();
  virtual void StartTasks();
  virtual void StartDaemons();

  // Stop when active, then save modified GUI options; nothing is raised.
  void BeforeDestruction();

  TSafeBoolean FActive;
  TSafeBoolean FPrepared;
  TSafeBoolean FStopping;
  TTaskListPtr FTaskList;
  std::unique_ptr<TAppLogsHank> FLogsHank;
  TSafeString FApplicationName;
  IAppCommonOptionsPtr FOptions;
  ICommonOptionsPtr FGUIOptions;
  TAppSafeStatusListPtr FStatusList;
  QString FInstanceCode;

 private:
  void AfterConstruction(const std::shared_ptr<TAppCommonKernel>& ASelf);
  bool FBeforeDestructionDone = false;
};

// The first kernel made, until Restart or ReleaseGlobalKernel drops it; may be null.
std::shared_ptr<TAppCommonKernel> GlobalKernel();
// The program's end: drops the global reference, so the kernel goes with its last user.
void ReleaseGlobalKernel();
