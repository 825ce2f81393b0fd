#pragma once
// A copy job run headless for tests: a recording view with scripted dialogs, an owner
// that records errors, and a runner that starts the controller and pumps the main
// thread until the job has ended (bounded).

#include "copyengine/console/ConsoleJobRunner.h"
#include "copyengine/job/CopyController.h"
#include "copyengine/job/CopyJob.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

class TScriptedQuery : public ISFTargetQueryPort {
 public:
  void OpenQuery() override {}
  bool DoForAll() override { return false; }
  TSFInstruction LastInstruction() override { return FLast; }
  bool Ask(const QString& ASource, const QString&, TThreadSafeSFCopyInfo&, bool) override {
    Asked.append(ASource);
    if (!Answer) return false;
    FLast = *Answer;
    return true;
  }
  void DetectionEnded() override {}

  std::optional<TSFInstruction> Answer;
  QStringList Asked;

 private:
  TSFInstruction FLast = sfiSkip;
};

class TScriptedResult : public ISFCopyResultPort {
 public:
  bool Begin(TUTF8RTHashedStringList& APaths) override {
    ++Begun;
    Partial.clear();
    for (int i = 0; i < APaths.Count(); ++i)
      if (auto* info = static_cast<TThreadSafeSFCopyInfo*>(APaths.GetObject(i)))
        if (TSFCopyInfoReader(*info)->HaveBadSectors()) Partial.append(SFEntrySource(APaths[i]));
    return true;
  }
  int ShowModal() override {
    ++Shown;
    return Shown <= RetryTimes ? kSFModalResultRetry : kSFModalResultOK;
  }
  QStringList PathsToRepeat() override { return Partial; }
  void End() override { ++Ended; }

  int RetryTimes = 0;
  int Begun = 0, Shown = 0, Ended = 0;
  QStringList Partial;
};

class TRecordingView : public ISFCopyJobView {
 public:
  explicit TRecordingView(TSFCopyJob& AJob) : Job(AJob) {}
  QObject* Window() override {
    if (OnWindowAsked) std::exchange(OnWindowAsked, nullptr)();
    return nullptr;
  }
  void ViewChanged(const TProgressViewState& AState) override {
    Last = AState;
    if (OnViewChanged) OnViewChanged(AState);
  }
  void ShowWindow() override {
    Log.append("show");
    if (OnShowWindow) OnShowWindow(Job);
  }
  void ShowNormal() override { Log.append("normal"); }
  void ShowFiles(const QStringList& ALines) override {
    Log.append("files");
    Files = ALines;
    if (OnShowFiles) OnShowFiles(Job);
  }
  void ShowSpeedLimit(bool ALimit, int ASpeed) override {
    Log.append(QStringLiteral("speed %1 %2").arg(ALimit).arg(ASpeed));
  }
  void CloseAtEnd() override { Log.append("close"); }
  // The real window runs the event loop here: steps queued for the main thread may run
  // inside the job's own main-thread steps.
  void ProcessMessages() override {
    if (PumpsEvents) QCoreApplication::processEvents();
  }
  QObject* BadSectorsWindow() override { return nullptr; }
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo*, std::int64_t, std::int64_t) override {
    if (!BadShown.contains(AFileName)) BadShown.append(AFileName);
  }
  void BadSectorsRemoveFile(const QString& ADstFileName) override { BadRemoved.append(ADstFileName); }
  void SetBadSectorsInfo(const QString&) override {
    Log.append("bad-info");
    if (OnBadInfo) OnBadInfo(Job);
  }
  void FreeBadSectorsWindow() override {}
  ISFTargetQueryPort& TargetQuery() override { return Query; }
  ISFCopyResultPort& CopyResult() override { return Result; }

  TSFCopyJob& Job;
  TProgressViewState Last;
  QStringList Log, Files, BadShown, BadRemoved;
  TScriptedQuery Query;
  TScriptedResult Result;
  bool PumpsEvents = false;
  // Called once, the first time the window is asked for (when it is registered).
  std::function<void()> OnWindowAsked;
  std::function<void(TSFCopyJob&)> OnShowWindow;
  std::function<void(TSFCopyJob&)> OnShowFiles;
  // The second stage is about to begin.
  std::function<void(TSFCopyJob&)> OnBadInfo;
  // Each change of what the window shows, on the main thread.
  std::function<void(const TProgressViewState&)> OnViewChanged;
};

// Everything the test wants to know after the job, copied out on the main thread
// before the view goes.
struct TJobOutcome {
  bool Ended = false;
  bool ViewMade = false;
  QStringList Log, BadShown, BadRemoved, Asked;
  int ResultBegun = 0, ResultShown = 0;
  QStringList Errors;
  bool ViewGoneBeforeError = true;
  bool CopyComplete = false;
  // Every entry's outcome, as the job stood at its end.
  TSFConsoleJobSummary Summary;
};

class TTestControllerOwner : public ISFCopyControllerOwner {
 public:
  std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob& AJob) override {
    auto view = std::make_unique<TRecordingView>(AJob);
    if (Configure) Configure(*view);
    View = view.get();
    Outcome.ViewMade = true;
    return view;
  }
  void CopyActionRemove(TSFCopyController*) override {
    // Called before the view is freed: keep what the test checks.
    if (View) {
      Outcome.Log = View->Log;
      Outcome.BadShown = View->BadShown;
      Outcome.BadRemoved = View->BadRemoved;
      Outcome.Asked = View->Query.Asked;
      Outcome.ResultBegun = View->Result.Begun;
      Outcome.ResultShown = View->Result.Shown;
      Outcome.CopyComplete = View->Job.CopyComplete();
      Outcome.Summary = SFSummarizeJob(View->Job);
      View = nullptr;
    }
  }
  void OnExceptionHandler(TSFCopyController*, const std::exception_ptr& AError) override {
    Outcome.ViewGoneBeforeError = Outcome.ViewGoneBeforeError && View == nullptr;
    try {
      std::rethrow_exception(AError);
    } catch (const Exception& e) {
      Outcome.Errors.append(e.Message());
    } catch (...) {
      Outcome.Errors.append(QStringLiteral("?"));
    }
  }
  void CopyControllerEnded(TSFCopyController*) override {
    Ended = true;
    MainThreadDispatcher::instance().wake();
  }

  std::function<void(TRecordingView&)> Configure;
  TRecordingView* View = nullptr;
  TJobOutcome Outcome;
  std::atomic<bool> Ended{false};
};

class CopyJobTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    FOldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", (FDir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (FDir.path() + QStringLiteral("/records")).toUtf8());
    SteadfileSettings()->ResetGlobalInstance();
    FStore = std::make_shared<TSFCopyInfoPersistentStorage>();
    SetSFCopyInfoPersistentStorage(FStore);
    SetSFBadSectorReadAttemptCountSource(nullptr);
    TSFBehaviour::SetNetworkFailureWaitSeconds(1);
  }
  void TearDown() override {
    SetSFCopyInfoPersistentStorage(nullptr);
    SteadfileSettings()->ResetGlobalInstance();
    qputenv("XDG_CONFIG_HOME", FOldConfig);
    qputenv("XDG_DATA_HOME", FOldData);
  }

  QString Path(const QString& ARel) const { return FDir.path() + QLatin1Char('/') + ARel; }
  void Write(const QString& ARel, const QByteArray& AData) {
    const QString path = Path(ARel);
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AData);
  }
  static QByteArray Read(const QString& APath) {
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  // Runs the job to its end; false when it did not end within the time.
  bool Run(const QStringList& AParams, int ATimeoutMs = 60000, TSFCopyJobOptions AOptions = {}) {
    TStringList params;
    for (const QString& p : AParams) params.Add(p);
    auto* controller = new TSFCopyController(FOwner, std::move(AOptions));
    controller->SetKeepAwakeFactory([] { return std::unique_ptr<ISFKeepAwake>(); });
    controller->Start(params);
    const bool ended =
        MainThreadDispatcher::instance().waitPumping([this] { return FOwner.Ended.load(); }, ATimeoutMs);
    // The controller frees itself just after it said it ended.
    MainThreadDispatcher::instance().waitPumping([] { return false; }, 50);
    FOwner.Outcome.Ended = ended;
    return ended;
  }

  // The sfcopy program, built beside the tests by the whole build; a build of the tests
  // alone has none.
  static QString SfcopyProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/sfcopy");
  }
  // Runs sfcopy with the test's own settings and records; AJob: "sfcopy job ...",
  // otherwise the one-file form. Its exit code, or -1 when it did not end normally.
  int RunSfcopyProgram(const QStringList& AArgs, QByteArray* AOut = nullptr, bool AJob = true, QByteArray* AErr = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME is the test's own already: the records land in FStore's storage.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
    env.insert(QStringLiteral("HOME"), FDir.path());
    QDir().mkpath(Path("run"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(SfcopyProgram(), AJob ? QStringList{QStringLiteral("job")} + AArgs : AArgs);
    if (!p.waitForFinished(60000)) return -1;
    if (AOut) *AOut = p.readAllStandardOutput();
    if (AErr) *AErr = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QTemporaryDir FDir;
  QByteArray FOldConfig, FOldData;
  std::shared_ptr<TSFCopyInfoPersistentStorage> FStore;
  TTestControllerOwner FOwner;
};
