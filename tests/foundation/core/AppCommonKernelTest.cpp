/*
 * Exercises an application kernel from construction through preparation, start, stop, restart and
 * destruction, together with its task list, status list, logs and daemons. Test tasks write to a
 * shared journal and recording logs are hooked into the kernel's composite logs, so order and
 * wording can be compared as text. A typical test makes a kernel, adds tasks, prepares, starts and
 * stops it, checking the records in between. Preparation rebuilds the log members, so recorders
 * have to be attached again after it. Daemon tests steer the daemon thread through atomic globals
 * and pump the main thread's dispatcher while they wait for it.
 */
#include "foundation/core/AppCommonKernel.h"

#include "foundation/logs/NTLog.h"
#include "foundation/options/IniTools.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "foundation/threads/LockWatcher.h"
#include "tests/foundation/options/OptionsTestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Limit handed to waitPumping when a test waits for something a daemon thread sets off.
constexpr int kWaitMs = 5000;

// Keeps messages in order of arrival. Daemon threads may write while the test reads, so both the
// append and the copy are made under the lock.
class TRecordingLog : public TCustomLog {
 public:
  bool OnSimpleWriteHandler(const QString& AMessage) override {
    std::lock_guard<std::mutex> lock(FLock);
    FMessages.push_back(AMessage);
    return true;
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // writing.
  std::vector<QString> Messages() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMessages;
  }
  bool Contains(const QString& AText) {
    // Searches a snapshot, so the lock is free again during the search. The temporary vector lives
    // until the loop ends.
    for (const QString& m : Messages())
      if (m.contains(AText)) return true;
    return false;
  }

 private:
  std::mutex FLock;
  std::vector<QString> FMessages;
};

// Adds a recorder to the member list of a composite log. ALog must be a composite, because the
// result of the cast is used directly; outside debug mode the trace and debug logs are null logs
// instead.
std::shared_ptr<TRecordingLog> Record(const IWriteLogPtr& ALog) {
  auto recorder = std::make_shared<TRecordingLog>();
  std::dynamic_pointer_cast<ICompositeLog>(ALog)->GetLogList()->Add(recorder);
  return recorder;
}

// What a program's own kernel looks like: it assigns its stores and status list.
class TTestKernel : public TAppCommonKernel {
 public:
  // Passing false leaves FStatusList empty, which makes Prepare refuse the kernel.
  explicit TTestKernel(bool AAssignStatusList = true) {
    FOptions = std::make_shared<TINIOptions>();
    FGUIOptions = std::make_shared<TINIOptions>();
    if (AAssignStatusList) FStatusList = std::make_shared<TAppSafeStatusList>();
  }
  // Restart ends up with a kernel of this same class, which RestartReplacesTheGlobalKernel checks
  // with a cast.
  std::shared_ptr<TAppCommonKernel> Create() const override { return Construct<TTestKernel>(); }
  // The cast to a reference throws std::bad_cast if the store has another type, so callers get no
  // null to check for.
  TINIOptions& Ini() { return dynamic_cast<TINIOptions&>(*FOptions); }
  TINIOptions& GUIIni() { return dynamic_cast<TINIOptions&>(*FGUIOptions); }
};

// One list shared by the tasks of a test, so the order between different tasks can be compared and
// not just the order within one.
struct TJournal {
  std::mutex Lock;
  std::vector<QString> Lines;
  void Add(const QString& ALine) {
    std::lock_guard<std::mutex> lock(Lock);
    Lines.push_back(ALine);
  }
};

// A plain task that notes its start, stop, end and notifications.
class TNotingTask : public TAppTask, public IAppTaskNotify {
 public:
  TNotingTask(TAppCommonKernel* AKernel, const QString& AName, TJournal& AJournal, bool AFailStart = false)
      : TAppTask(AKernel, AName), FJournal(AJournal), FFailStart(AFailStart) {}
  // Uses the name held at the time of destruction: a task made as "Old" and renamed to "New"
  // leaves the line "free New".
  ~TNotingTask() override { FJournal.Add("free " + Name()); }
  // Throws before the base class starts and before the journal is written, so a failed start
  // leaves no "start" line.
  void Start() override {
    if (FFailStart) throw Exception(QStringLiteral("cannot start ") + Name());
    TAppTask::Start();
    FJournal.Add("start " + Name());
  }
  void Stop() override {
    TAppTask::Stop();
    FJournal.Add("stop " + Name());
  }
  // AParam must point to a TString, since the static_cast checks nothing. The cause is written as
  // its number.
  void TaskNotify(TANTCause ACause, TObject*, TObject*, TObject* AParam) override {
    FJournal.Add(QStringLiteral("notify %1 %2 %3")
                     .arg(Name())
                     .arg(static_cast<int>(ACause))
                     .arg(static_cast<TString*>(AParam)->FValue));
  }

 private:
  // Held by reference, so the journal has to outlive the task, whose destructor still writes to
  // it.
  TJournal& FJournal;
  bool FFailStart;
};

// A daemon that works until it is told to stop, or returns at once when asked to.
std::atomic<int> gDaemonRuns{0};
// Atomic because the test thread sets it while the daemon's thread reads it.
std::atomic<bool> gDaemonReturnsEarly{false};
std::atomic<bool> gDaemonFailsPrepare{false};

// The daemon's name "Worker" differs from its registered class name "TWorkDaemon", so the tests
// can tell which of the two a log message uses.
class TWorkDaemon : public TAppDaemon {
 public:
  explicit TWorkDaemon(TAppCommonKernel* AKernel) : TAppDaemon(AKernel) { SetName(QStringLiteral("Worker")); }
  // Throws before the base class prepares anything, which stands for a daemon that cannot get its
  // resources.
  QVariant Prepare(const QVariantList& AArgs) override {
    if (gDaemonFailsPrepare) throw Exception(QStringLiteral("no resources"));
    return TAppDaemon::Prepare(AArgs);
  }

 protected:
  // Counts the run first, so a test can see that the work began even when it returns at once.
  // Otherwise it waits on Alert for at most one second at a time and looks at Terminated again
  // after each wait.
  void DaemonExecute() override {
    ++gDaemonRuns;
    if (gDaemonReturnsEarly) return;
    while (!Terminated()) Alert().WaitFor(1000);
  }
};

class AppCommonKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeAppCommonKernel();
    // Has to follow the initialization, which sets debug mode from the program's parameters and
    // would overwrite it. It also has to precede MakeKernel, whose Record call needs a composite
    // debug log.
    AppFlags().SetDebugMode(true);  // so the debug log is a composite the tests can watch
    // These globals outlive a single test, so each test starts them from known values.
    gDaemonRuns = 0;
    gDaemonReturnsEarly = false;
    gDaemonFailsPrepare = false;
  }
  void TearDown() override {
    // Drops the global reference first, so a kernel that only it keeps alive is gone before the
    // shared state is finalized.
    ReleaseGlobalKernel();
    FinalizeAppCommonKernel();
    AppFlags().SetDebugMode(false);
    // A daemon test installs a hook that captures its local variables by reference, so the hook
    // must not stay for the next test.
    SetAppKernelExitProcess(nullptr);
    ResetParamList();
  }

  // Makes the kernel and points Main, Error and Debug at fresh recorders. They are attached after
  // construction, so they hold nothing the constructor wrote. The first kernel made in a test also
  // becomes the global one.
  std::shared_ptr<TTestKernel> MakeKernel(bool AAssignStatusList = true) {
    auto kernel = TAppCommonKernel::Construct<TTestKernel>(AAssignStatusList);
    Main = Record(kernel->Logs().MainLog());
    Error = Record(kernel->Logs().ErrorLog());
    Debug = Record(kernel->Logs().DebugLog());
    return kernel;
  }

  // Prepare rebuilds the log members from options: watch again afterwards.
  void PrepareWatched(TTestKernel& AKernel) {
    // Main, Error and Debug end up on new, empty recorders, so messages from before or during
    // Prepare can no longer be read through them. A test that wants those must check them before
    // this call.
    AKernel.Prepare();
    Main = Record(AKernel.Logs().MainLog());
    Error = Record(AKernel.Logs().ErrorLog());
    Debug = Record(AKernel.Logs().DebugLog());
  }

  QString TaskListStatus(TAppCommonKernel& AKernel) {
    return AKernel.StatusList()->GetItems(QStringLiteral("TaskList")).toString();
  }

  std::shared_ptr<TRecordingLog> Main, Error, Debug;
  // A fixture member, so it outlives the kernels and tasks of the test body, including those freed
  // only when TearDown releases the global kernel.
  TJournal Journal;
};

QString ProgramPathText() {
  return WideParamStr(0);
}

// Reads the raw bytes and takes each pair as one UTF-16 unit; an odd last byte is dropped, so 7
// bytes give 3 units. A file that cannot be opened gives an empty string, and a search in it then
// fails as a normal expectation.
QString ReadUtf16File(const QString& APath) {
  std::ifstream in(PathCodec::Encode(APath).toStdString(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
}

}  // namespace

TEST_F(AppCommonKernel, RunsTasksInOrderAndStopsThemInReverse) {
  auto kernel = MakeKernel();
  EXPECT_EQ(GlobalKernel(), kernel);
  EXPECT_TRUE(QUuid::fromString(kernel->InstanceCode()).isNull() == false);
  // completeBaseName drops the folder and only the last suffix: "/bin/app.v1.exe" would give
  // "app.v1".
  EXPECT_EQ(kernel->ApplicationName(), QFileInfo(ProgramPathText()).completeBaseName());

  // AddTask takes ownership and returns a plain pointer, which is good only until Stop frees the
  // tasks.
  auto* first = kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "First", Journal));
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Second", Journal));
  EXPECT_EQ(TaskListStatus(*kernel), QStringLiteral("First,Second"));
  // Checked before PrepareWatched, because the recorder holding this message is replaced there.
  EXPECT_TRUE(Debug->Contains(
      QStringLiteral("Task name \"First\" Id \"%1\" is registered in the Task List").arg(first->IdText())));

  PrepareWatched(*kernel);
  ASSERT_TRUE(kernel->Prepared());
  kernel->Start();
  ASSERT_TRUE(kernel->Active());
  const QString path = ProgramPathText();
  // Compares the whole list, so an additional or misplaced main log line fails the test too. The
  // daemon lines appear even with no daemon to start.
  EXPECT_EQ(Main->Messages(), (std::vector<QString>{"***** " + path + " is starting *****", "Starting Tasks",
                                                    "Tasks started", "Starting Daemons", "Daemons started",
                                                    "***** " + path + " started *****"}));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Starting task name \"First\"")));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Task name \"First\" Id %1 is started").arg(first->IdText())));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Task \"Second\" is signaled to start")));

  kernel->Stop();
  EXPECT_FALSE(kernel->Active());
  EXPECT_FALSE(kernel->Prepared());
  EXPECT_FALSE(kernel->Stopping());
  // Both tasks are stopped before either is freed, and both passes run from last to first. The
  // tasks are freed by Stop itself, while the kernel still exists.
  EXPECT_EQ(Journal.Lines, (std::vector<QString>{"start First", "start Second", "stop Second", "stop First",
                                                 "free Second", "free First"}));
  EXPECT_EQ(kernel->TaskList().Count(), 0);
  EXPECT_EQ(TaskListStatus(*kernel), QString());
  EXPECT_TRUE(Main->Contains("***** " + path + " is stopping *****"));
  EXPECT_TRUE(Main->Contains(QStringLiteral("Tasks are stopped")));
  EXPECT_TRUE(Main->Contains("***** " + path + " stopped *****"));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Stopping Second")));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Second is stopped")));
  EXPECT_TRUE(Error->Messages().empty());
}

TEST_F(AppCommonKernel, MisuseIsAnAssertionWithItsText) {
  auto kernel = MakeKernel();
  EXPECT_THROW(kernel->AddTask(nullptr), EAssertionFailed);
  EXPECT_THROW(TAppTask(nullptr, "x"), EAssertionFailed);
  // A try block instead of EXPECT_THROW, because the text is checked as well. FAIL is reached only
  // if the call returns without throwing.
  try {
    kernel->Stop();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Application Kernel object already stopped")));
  }
  kernel->Prepare();
  try {
    kernel->Prepare();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Application Kernel object already prepared")));
  }
  kernel->Start();
  try {
    kernel->Start();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Application Kernel object already started")));
  }
  // The rejected second Start leaves the running kernel as it was.
  EXPECT_TRUE(kernel->Active());
}

TEST_F(AppCommonKernel, MissingAssignmentIsLoggedAndLeavesTheKernelUnprepared) {
  QTemporaryDir dir;
  auto kernel = MakeKernel(/*AAssignStatusList=*/false);
  // The message is looked for in a file because Prepare rebuilds the log members and would drop a
  // recorder. The logs are built before the status list is found missing, so the file log is there
  // to receive the complaint.
  kernel->Ini().SetValue(QStringLiteral("Logs/ErrorLog/File"), true);
  kernel->Ini().SetValue(QStringLiteral("Logs/ErrorLog/FilePath"), dir.filePath(QStringLiteral("error.log")));
  kernel->Prepare();
  EXPECT_FALSE(kernel->Prepared());
  EXPECT_TRUE(
      ReadUtf16File(dir.filePath(QStringLiteral("error.log")))
          .contains(QStringLiteral("FStatusList must be assigned in descedants of TAppCommonKernel")));
  // Still unprepared, so a second attempt is no misuse.
  kernel->Prepare();
  EXPECT_FALSE(kernel->Prepared());
}

TEST_F(AppCommonKernel, AFailingTaskIsLoggedAndTheNextStarts) {
  auto kernel = MakeKernel();
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Broken", Journal, /*AFailStart=*/true));
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Fine", Journal));
  PrepareWatched(*kernel);
  kernel->Start();
  // A task that fails to start does not keep the kernel from becoming active, unlike a daemon that
  // fails to prepare.
  EXPECT_TRUE(kernel->Active());
  EXPECT_TRUE(Error->Contains(QStringLiteral("cannot start Broken")));
  EXPECT_EQ(Journal.Lines, std::vector<QString>{"start Fine"});
}

TEST_F(AppCommonKernel, StatusListKeepsTheTaskNames) {
  TAppSafeStatusList list;
  TEvent woken(true, false);
  list.Subscribe(QStringLiteral("TaskList"), &woken);
  list.AddTask(QStringLiteral("Copy"));
  list.AddTask(QStringLiteral("Two words"));
  list.AddTask(QStringLiteral("Copy"));
  // The names form one comma-separated text in order of addition. A name with a space is quoted,
  // and a repeated name is kept twice.
  EXPECT_EQ(list.GetItems(QStringLiteral("TaskList")).toString(), QStringLiteral("Copy,\"Two words\",Copy"));
  EXPECT_EQ(woken.WaitFor(0), TWaitResult::wrSignaled);

  woken.ResetEvent();
  list.RemoveTask(QStringLiteral("absent"));
  EXPECT_EQ(woken.WaitFor(0), TWaitResult::wrTimeout);  // nothing stored

  // Removal ignores case and takes only the first match: "COPY" removes the leading Copy and
  // leaves the one at the end.
  list.RemoveTask(QStringLiteral("COPY"));
  EXPECT_EQ(list.GetItems(QStringLiteral("TaskList")).toString(), QStringLiteral("\"Two words\",Copy"));
  EXPECT_EQ(woken.WaitFor(0), TWaitResult::wrSignaled);
  // The event is declared after the list and so destroyed before it; unsubscribing keeps the list
  // from holding a pointer to an event that is gone.
  list.UnSubscribe(QStringLiteral("TaskList"), &woken);
}

TEST_F(AppCommonKernel, RenamedTaskIsRegisteredUnderItsNewName) {
  auto kernel = MakeKernel();
  auto* task = kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Old", Journal));
  // Renaming replaces the entry in the status list, so the later removal finds the task under its
  // new name and leaves no stale "Old" behind.
  task->SetName(QStringLiteral("New"));
  EXPECT_EQ(TaskListStatus(*kernel), QStringLiteral("New"));
  // Removing a task from the list also frees it, so the pointer must not be used afterwards.
  kernel->TaskList().Remove(task);
  EXPECT_EQ(TaskListStatus(*kernel), QString());
  EXPECT_EQ(Journal.Lines, std::vector<QString>{"free New"});
}

TEST_F(AppCommonKernel, TaskListLookupsAndTheirErrors) {
  auto kernel = MakeKernel();
  TTaskList& list = kernel->TaskList();
  auto* alpha = kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Alpha", Journal));
  auto* beta = kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Beta", Journal));

  // A new task is keyed by 32 upper-case hex digits rather than by its name, which is why the
  // first lookup by name cannot hit the key.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(list.Keys(0)).hasMatch());
  EXPECT_NE(list.Keys(0), list.Keys(1));

  // A lookup by name re-keys the task so the next lookup hits the key.
  EXPECT_EQ(list.FindItem(QStringLiteral("Beta")), beta);
  EXPECT_EQ(list.Keys(1), QStringLiteral("Beta"));
  EXPECT_EQ(list.FindItem(QStringLiteral("Beta")), beta);
  EXPECT_EQ(list.FindItem(QStringLiteral("beta")), nullptr);  // names compare exactly
  // A key that no longer matches its task's name is not trusted.
  beta->SetName(QStringLiteral("Gamma"));
  // The entry is still keyed "Beta", but its task is now called Gamma, so the old name finds
  // nothing. The next lookup has to go by the task's own name.
  EXPECT_EQ(list.FindItem(QStringLiteral("Beta")), nullptr);
  EXPECT_EQ(list.ItemByName(QStringLiteral("Gamma")), beta);

  EXPECT_EQ(list.ItemById(alpha->Id()), alpha);
  const QUuid unknown = QUuid::createUuid();
  EXPECT_EQ(list.FindItem(unknown), nullptr);

  struct TCase {
    std::function<void()> Call;
    QString Message;
  };
  // None of these calls changes the list, so each one meets the same two tasks. Valid indexes are
  // 0 and 1, which makes 2 and -1 the nearest misses on either side. Removing an unknown Id
  // reports the text of ItemById.
  const std::vector<TCase> cases = {
      {[&] { list.ItemById(unknown); },
       "TTaskList.ItemById: Task Id {" + unknown.toString(QUuid::WithoutBraces).toUpper() + "} not found"},
      {[&] { list.ItemByName(QStringLiteral("Delta")); },
       "TTaskList.ItemByName: Task name \"Delta\" not found"},
      {[&] { list.GetItems(2); }, "Task list have only 2 items. Item index 2 can not be reached"},
      {[&] { list.GetItems(-1); }, "Task list have only 2 items. Item index -1 can not be reached"},
      {[&] { list.Remove(unknown); },
       "TTaskList.ItemById: Task Id {" + unknown.toString(QUuid::WithoutBraces).toUpper() + "} not found"},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      // ADD_FAILURE notes the failure and goes on, where FAIL would leave the test and skip the
      // remaining cases.
      ADD_FAILURE() << c.Message.toStdString();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }

  list.Remove(alpha->Id());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(Journal.Lines, std::vector<QString>{"free Alpha"});
}

TEST_F(AppCommonKernel, NotificationsGoLastTaskFirstAndTheParameterIsFreed) {
  auto kernel = MakeKernel();
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "A", Journal));
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "B", Journal));

  // The parameter's end is observed through a box that notes its own destruction.
  struct TNotedString : TString {
    TNotedString(TJournal& AJournal) : TString(QStringLiteral("p")), J(AJournal) {}
    ~TNotedString() override { J.Add(QStringLiteral("param freed")); }
    TJournal& J;
  };
  // The parameter is handed over with its ownership, so the kernel decides when it is destroyed.
  kernel->NotifyTasks(TANTCause::antPost, nullptr, std::make_unique<TNotedString>(Journal), nullptr);
  // The tasks were added as A, B and are told as B, A. Both still read "p", so the parameter must
  // live until the last task has been told. The 4 is the number behind antPost.
  EXPECT_EQ(Journal.Lines, (std::vector<QString>{"notify B 4 p", "notify A 4 p", "param freed"}));
}

TEST_F(AppCommonKernel, LogsAreBuiltFromOptions) {
  QTemporaryDir dir;
  auto kernel = MakeKernel();
  TINIOptions& ini = kernel->Ini();
  EXPECT_EQ(kernel->Logs().GetKeyName(ini, QStringLiteral("MainLog"), QStringLiteral("File")),
            QStringLiteral("Logs/MainLog/File"));
  ini.SetValue(QStringLiteral("Logs/MainLog/File"), true);
  ini.SetValue(QStringLiteral("Logs/MainLog/FilePath"), dir.filePath(QStringLiteral("main.log")));
  // The switch is given as text here and as a boolean for the main log; both forms must be
  // understood.
  ini.SetValue(QStringLiteral("Logs/ErrorLog/File"), QStringLiteral("True"));
  ini.SetValue(QStringLiteral("Logs/ErrorLog/FilePath"), dir.filePath(QStringLiteral("error.log")));
  // A path alone must not create a file: with the switch off, debug.log has to stay absent even
  // though its path is set.
  ini.SetValue(QStringLiteral("Logs/DebugLog/File"), QStringLiteral("False"));
  ini.SetValue(QStringLiteral("Logs/DebugLog/FilePath"), dir.filePath(QStringLiteral("debug.log")));
  // A system log that cannot be reached is no reason to fail.
  TNTLog::SetSystemLogSocketPath(dir.filePath(QStringLiteral("no-such-socket")));
  ini.SetValue(QStringLiteral("Logs/TraceLog/Application"), true);

  kernel->Prepare();
  // The socket path is set on the class, not on one log, so it is put back for whatever runs
  // later.
  TNTLog::SetSystemLogSocketPath(QStringLiteral("/dev/log"));
  ASSERT_TRUE(kernel->Prepared());
  auto members = [&](const IWriteLogPtr& ALog) {
    return std::dynamic_pointer_cast<ICompositeLog>(ALog)->GetLogList()->Snapshot();
  };
  // Exactly one member: the recorder added by MakeKernel is gone and only the file log is left.
  // The size is asserted first because the next line indexes the snapshot.
  ASSERT_EQ(members(kernel->Logs().MainLog()).size(), 1u);
  const auto mainFile = std::dynamic_pointer_cast<TFileLog>(members(kernel->Logs().MainLog())[0]);
  ASSERT_NE(mainFile, nullptr);
  EXPECT_EQ(mainFile->GetLogEventType(), TLogEventType::letMain);
  EXPECT_EQ(members(kernel->Logs().DebugLog()).size(), 0u);
  ASSERT_EQ(members(kernel->Logs().TraceLog()).size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<TNTLog>(members(kernel->Logs().TraceLog())[0]), nullptr);

  kernel->Start();
  kernel->Logs().ErrorLog()->Write(QStringLiteral("disk is failing"));
  // The file is read while the kernel is still running, so a written line must reach it without
  // waiting for the log to close.
  EXPECT_TRUE(
      ReadUtf16File(dir.filePath(QStringLiteral("main.log"))).contains(QStringLiteral("Tasks started")));
  EXPECT_TRUE(
      ReadUtf16File(dir.filePath(QStringLiteral("error.log"))).contains(QStringLiteral("disk is failing")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("debug.log"))));

  // Loading again replaces the members instead of adding to them.
  kernel->Logs().LoadFrom(kernel->Options(), kernel->GUIOptions());
  EXPECT_EQ(members(kernel->Logs().MainLog()).size(), 1u);
  kernel->Logs().Clear();
  EXPECT_EQ(members(kernel->Logs().MainLog()).size(), 0u);
}

TEST_F(AppCommonKernel, TraceAndDebugLogsDiscardEverythingOutsideDebugMode) {
  // SetUp switched debug mode on, so it is switched off again before the log set is made.
  AppFlags().SetDebugMode(false);
  TAppLogsHank hank;
  EXPECT_EQ(hank.PrePath(), QStringLiteral("Logs"));
  EXPECT_NE(std::dynamic_pointer_cast<TNullLog>(hank.TraceLog()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TNullLog>(hank.DebugLog()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TCompositeLog>(hank.MainLog()), nullptr);
  auto options = std::make_shared<TINIOptions>();
  options->SetValue(QStringLiteral("Logs/DebugLog/File"), true);
  hank.LoadFrom(options, options);  // nothing to build for a null log
  hank.DebugLog()->Write(QStringLiteral("dropped"));
}

TEST_F(AppCommonKernel, LogWindowWithoutTheWindowLibraryFailsPrepare) {
  auto kernel = MakeKernel();
  kernel->Ini().SetValue(QStringLiteral("Logs/MainLog/GUI"), true);
  // This error leaves Prepare as an exception, whereas a missing status list is only written to
  // the error log.
  EXPECT_THROW(kernel->Prepare(), ENotSupported);
  EXPECT_FALSE(kernel->Prepared());
  EXPECT_THROW(kernel->MakeGUISettings(nullptr, true), ENotSupported);
}

TEST_F(AppCommonKernel, LogWindowsComeFromTheInstalledHook) {
  std::vector<QString> captions;
  TAppKernelGUIHooks hooks;
  hooks.CreateGUILog = [&](const QString& ACaption, TLogEventType AKind, const ICommonOptionsPtr&) {
    captions.push_back(ACaption);
    auto log = std::make_shared<TRecordingLog>();
    log->SetLogEventType(AKind);
    return log;
  };
  SetAppKernelGUIHooks(hooks);
  auto kernel = MakeKernel();
  kernel->Ini().SetValue(QStringLiteral("Logs/ErrorLog/GUI"), true);
  kernel->Prepare();
  // The hook is process-wide and captures captions by reference, so it is removed while that
  // variable still exists.
  SetAppKernelGUIHooks({});
  EXPECT_EQ(captions, std::vector<QString>{"Log: \"ErrorLog\""});
}

TEST_F(AppCommonKernel, DaemonsRunOnTheirThreadUntilStopped) {
  // Registered before the kernel starts, because Start is what creates the daemons of the
  // registered startup classes.
  RegisterStartupDaemonClass(DaemonClassOf<TWorkDaemon>(QStringLiteral("TWorkDaemon")));
  auto kernel = MakeKernel();
  PrepareWatched(*kernel);
  kernel->Start();
  ASSERT_TRUE(kernel->Active());
  ASSERT_EQ(kernel->TaskList().Count(), 1);
  auto* daemon = dynamic_cast<TAppDaemon*>(kernel->TaskList().Items(0));
  ASSERT_NE(daemon, nullptr);
  EXPECT_TRUE(daemon->Active());
  // The count rises on the daemon's own thread, possibly after Start has returned, so the test
  // waits for it instead of checking once.
  EXPECT_TRUE(MainThreadDispatcher::instance().waitPumping([] { return gDaemonRuns == 1; }, kWaitMs));
  EXPECT_EQ(TaskListStatus(*kernel), QStringLiteral("Worker"));
  // The first message names the class, since it announces a daemon yet to be set up; the later
  // ones use the daemon's own name.
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Starting daemon class name \"TWorkDaemon\"")));
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Daemon \"Worker\" is preparing to start")));
  EXPECT_TRUE(
      Debug->Contains(QStringLiteral("Daemon name \"Worker\" Id %1 is prepared").arg(daemon->IdText())));
  EXPECT_TRUE(
      Debug->Contains(QStringLiteral("Daemon name \"Worker\" Id %1 is started").arg(daemon->IdText())));
  EXPECT_THROW(daemon->Start(), EAssertionFailed);

  // Stop also frees the daemon, so the pointer above must not be used from here on.
  kernel->Stop();
  EXPECT_TRUE(Debug->Contains(QStringLiteral("Daemon \"Worker\" is signaled to stop")));
  EXPECT_EQ(kernel->TaskList().Count(), 0);
  EXPECT_TRUE(Error->Messages().empty());
}

TEST_F(AppCommonKernel, UnstartedDaemonNeverRunsItsWork) {
  auto kernel = MakeKernel();
  // Creating a dynamic daemon puts it in the task list but does not start it; that takes Start or
  // SetActive(true).
  auto* daemon = kernel->CreateDynamicDaemon(DaemonClassOf<TWorkDaemon>(QStringLiteral("TWorkDaemon")));
  EXPECT_FALSE(daemon->Active());
  daemon->Stop();  // nothing to stop
  kernel->TaskList().Remove(daemon);
  EXPECT_EQ(gDaemonRuns, 0);
}

TEST_F(AppCommonKernel, DynamicDaemonsAreMadeByClassName) {
  RegisterDynamicDaemonClass(DaemonClassOf<TWorkDaemon>(QStringLiteral("TWorkDaemon")));
  auto kernel = MakeKernel();
  TAppDaemon* daemon = kernel->CreateDynamicDaemon(QStringLiteral("TWorkDaemon"));
  // The list knows the daemon by its own name, "Worker", not by the class name it was created
  // with.
  EXPECT_EQ(kernel->TaskList().ItemByName(QStringLiteral("Worker")), daemon);
  daemon->SetActive(true);
  EXPECT_TRUE(MainThreadDispatcher::instance().waitPumping([] { return gDaemonRuns == 1; }, kWaitMs));
  daemon->SetActive(false);
  EXPECT_FALSE(daemon->Active());
  try {
    kernel->CreateDynamicDaemon(QStringLiteral("TMissing"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Daemon class name \"TMissing\" is unknown"));
  }
}

TEST_F(AppCommonKernel, DaemonThatFailsToPrepareLeavesTheKernelInactive) {
  RegisterStartupDaemonClass(DaemonClassOf<TWorkDaemon>(QStringLiteral("TWorkDaemon")));
  gDaemonFailsPrepare = true;
  auto kernel = MakeKernel();
  PrepareWatched(*kernel);
  // Start does not throw here: the failure goes to the error log and shows only in the kernel
  // staying inactive.
  kernel->Start();
  EXPECT_FALSE(kernel->Active());
  EXPECT_TRUE(Error->Contains(QStringLiteral("no resources")));
  EXPECT_TRUE(Error->Contains(QStringLiteral("Failed to prepare Daemon \"TWorkDaemon\"")));
  // The closing line of Start is written even so, which means it does not show that the kernel is
  // active; Active tells that.
  EXPECT_TRUE(Main->Contains(QStringLiteral(" started *****")));
  EXPECT_EQ(gDaemonRuns, 0);
}

TEST_F(AppCommonKernel, DaemonWorkEndingEarlyEndsTheProcessFromTheMainThread) {
  // -1 means the exit hook has not been called yet.
  std::atomic<int> exitCode{-1};
  std::atomic<bool> onMainThread{false};
  SetAppKernelExitProcess([&](int ACode) {
    // Stored before exitCode, because the waiting test goes on as soon as exitCode changes and
    // then reads this flag.
    onMainThread = MainThreadDispatcher::instance().isMainThread();
    exitCode = ACode;
  });
  gDaemonReturnsEarly = true;
  auto kernel = MakeKernel();
  auto* daemon = kernel->CreateDynamicDaemon(DaemonClassOf<TWorkDaemon>(QStringLiteral("TWorkDaemon")));
  daemon->Start();
  // The hook is to run on the main thread, which is the one waiting here, so the wait has to pump;
  // a plain blocking wait would hold up the very call it waits for.
  ASSERT_TRUE(MainThreadDispatcher::instance().waitPumping([&] { return exitCode != -1; }, kWaitMs));
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(onMainThread);
  EXPECT_TRUE(
      Error->Contains(QStringLiteral("is attempted to exit the \"execute\" method before be stopped")));
  // The thread waits to be stopped rather than ending on its own.
  EXPECT_TRUE(daemon->Active());
  daemon->Stop();
  EXPECT_FALSE(daemon->Active());
}

TEST_F(AppCommonKernel, RestartReplacesTheGlobalKernel) {
  auto first = MakeKernel();
  first->Prepare();
  first->Start();
  // A weak pointer watches the old kernel without keeping it alive. Resetting first then leaves
  // the global reference to hold it, so Restart can really destroy it.
  std::weak_ptr<TTestKernel> old = first;
  first.reset();

  GlobalKernel()->Restart();
  const auto fresh = GlobalKernel();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(old.expired());
  EXPECT_NE(std::dynamic_pointer_cast<TTestKernel>(fresh), nullptr);
  EXPECT_TRUE(fresh->Prepared());
  EXPECT_TRUE(fresh->Active());
}

TEST_F(AppCommonKernel, OnlyTheFirstKernelBecomesGlobal) {
  auto first = MakeKernel();
  // Made while the first kernel is global, so it must not take that place.
  auto second = TAppCommonKernel::Construct<TTestKernel>();
  EXPECT_EQ(GlobalKernel(), first);
  ReleaseGlobalKernel();
  EXPECT_EQ(GlobalKernel(), nullptr);
}

TEST_F(AppCommonKernel, ActiveKernelStopsAndSavesItsWindowSettingsWhenItGoes) {
  QTemporaryDir dir;
  auto kernel = MakeKernel();
  // Without this the global reference would keep the kernel alive and the reset below would not
  // destroy it.
  ReleaseGlobalKernel();
  kernel->AddTask(std::make_unique<TNotingTask>(kernel.get(), "Job", Journal));
  kernel->Prepare();
  kernel->Start();
  const QString guiFile = dir.filePath(QStringLiteral("gui.ini"));
  // The window settings get their file only after the start, so its existence at the end shows
  // that destruction saved them.
  kernel->GUIIni().SetFileName(guiFile);
  kernel->GUIIni().SetValue(QStringLiteral("Main/Left"), 10);
  kernel.reset();
  // Nobody called Stop, so the destructor has to stop the task before freeing it.
  EXPECT_EQ(Journal.Lines, (std::vector<QString>{"start Job", "stop Job", "free Job"}));
  EXPECT_TRUE(QFileInfo::exists(guiFile));
}

TEST_F(AppCommonKernel, FrozenLockReportsReachTheErrorLog) {
  // Any running watcher is replaced by one that reads the test's clock, so 45 seconds can pass
  // without waiting.
  StopAndFreeCriticalSectionWatcher();
  std::atomic<uint32_t> now{1000};
  StartCriticalSectionWatcher([&] { return now.load(); }, 3600 * 1000);
  TCriticalSectionWatcher* watcher = CriticalSectionWatcher();
  {
    auto kernel = MakeKernel();
    TMREWSync lock;
    // These two calls report a write that was entered and is still held. Moving the clock from
    // 1000 to 46000 makes it 45000 ms old, beyond the limit passed to ValidateItems, and the
    // report gives it as 45 seconds.
    watcher->BeforeWriteBegin(&lock);
    watcher->AfterWriteBegin(&lock);
    now += 45000;
    watcher->ValidateItems(TCriticalSectionWatcher::kMinLimitMs);
    // Ends the write for the watcher before the lock goes out of scope.
    watcher->AfterWriteEnd(&lock);
    EXPECT_TRUE(Error->Contains(QStringLiteral("TMREWSync AfterWriteBeginTick frozen for 45 seconds")));
    // Drops the global reference, so the kernel is destroyed at the end of this block and takes
    // its error handler with it.
    ReleaseGlobalKernel();
  }
  // A kernel that has gone leaves no handler behind.
  EXPECT_FALSE(watcher->OnLogError());
  // The watcher's clock reads now by reference, so the watcher has to stop before that variable
  // goes.
  StopAndFreeCriticalSectionWatcher();
}

// Stands outside the fixture because it initializes the kernel state itself, once for each
// parameter list.
TEST(AppCommonKernelFlags, DebugModeFollowsTheModeSwitch) {
  struct TCase {
    QStringList Args;
    bool Debug;
  };
  // The switch and its value ignore case, but the value must match as a whole: "DEBUGGER" does not
  // count as "DEBUG". A missing switch or a switch without a value leaves debug mode off.
  const std::vector<TCase> cases = {
      {{"prog", "-Mode", "DEBUG"}, true},
      {{"prog", "-mode", "debug"}, true},
      {{"prog", "-Mode", "RUNTIME"}, false},
      {{"prog", "-Mode", "DEBUGGER"}, false},
      {{"prog"}, false},
      {{"prog", "-Mode"}, false},
  };
  for (const TCase& c : cases) {
    // The parameters come first, because the flag is set from them during initialization.
    SetParamList(c.Args);
    InitializeAppCommonKernel();
    EXPECT_EQ(AppFlags().DebugMode(), c.Debug) << c.Args.join(' ').toStdString();
  }
  ResetParamList();
  InitializeAppCommonKernel();
  AppFlags().SetDebugMode(false);
}
