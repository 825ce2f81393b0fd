#include "copyengine/job/CopyJob.h"

#include "copyengine/console/ConsoleJobRunner.h"
#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/platform/DesktopFolderOpener.h"
#include "copyengine/prefetch/SFKernelReadHints.h"
#include "copyengine/prefetch/SFPrefetchManager.h"
#include "copyengine/settings/SFBehaviour.h"
#include "foundation/ipc/JobTotals.h"
#include "foundation/threads/ProgressPace.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/platform/OSError.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/threads/ThreadTools.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

QString Tr(const char* AKey, const char* ADefault) {
  return TranslateText(QLatin1String(AKey), QLatin1String(ADefault));
}

constexpr std::uint32_t kWorkerCheckMs = 1000;
// Entries decoded ahead of the copy pass: the hints' and the worker queue's reach.
constexpr std::size_t kDecodedAhead = 4 * TSFKernelReadHints::kFilesAhead;

[[noreturn]] void RaiseUserAbort() { throw EUserAbort(Tr("USteadfileFM_Aborted", "Aborted")); }

// A step of the job itself that must run on the main thread in queue order.
class TJobStepCommand : public TGUIAbstractStateCommand {
 public:
  explicit TJobStepCommand(std::function<void()> AStep) : FStep(std::move(AStep)) {}
  void Execute() override { FStep(); }

 private:
  std::function<void()> FStep;
};

// Runs a clean-up step when the scope ends, whatever the way out; a failure of the
// step itself is only logged, as another exception may be on its way.
class TFinally {
 public:
  explicit TFinally(std::function<void()> AStep) : FStep(std::move(AStep)) {}
  ~TFinally() {
    try {
      FStep();
    } catch (const Exception& e) {
      TraceException(e);
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  std::function<void()> FStep;
};

// Read ahead only what can be read: a source that does not open would never report its
// end, and the chain behind it would stall.
bool OpensForReadAhead(const QString& ASource) {
  return TSFKernelReadHints::OpenRegular(ASource).Valid();
}

bool ReadAheadInstruction(TThreadSafeSFCopyInfo& AInfo, bool AWithAppend) {
  TSFCopyInfoReader rec(AInfo);
  if (rec->SkipFile()) return false;
  const TSFInstruction instruction = rec->Instruction();
  return instruction == sfiCopy || instruction == sfiReplaceFull || (AWithAppend && instruction == sfiAppend);
}

}  // namespace

// The read-ahead as one worker sees it: whichever manager the job has right now (the
// "Smart prefetch" box may drop it between two blocks), and a wait for data that ends
// when the file is skipped or the job cancelled.
class TSFCopyJob::TWorkerPrefetch : public ISFPrefetchBlockSource {
 public:
  explicit TWorkerPrefetch(TSFCopyJob& AJob) : FJob(AJob) {}

  std::uint32_t ReadBlockOfThePrefetchedFile(const QString& AFileName, std::int64_t APosition,
                                             std::uint32_t ASize, void* ABuffer) override {
    if (!FJob.FReadAheadBegun.load()) return 0;
    const std::shared_ptr<ISFPrefetchManager> manager = Manager();
    if (!manager) return 0;
    std::uint32_t got = 0;
    if (!manager->ReadBlockOfThePrefetchedFile(AFileName, APosition, int(ASize), ABuffer, got, Aborted()))
      return 0;
    return got;
  }
  void PrefetchFileCancel(const QString& AFileName) override {
    if (!FJob.FReadAheadBegun.load()) return;
    if (const auto manager = Manager()) manager->PrefetchFileCancel(AFileName);
  }
  bool ReleaseHeldBlock(const QString& AFileName, std::int64_t APosition, std::uint32_t ASize) override {
    if (!FJob.FReadAheadBegun.load()) return false;
    const std::shared_ptr<ISFPrefetchManager> manager = Manager();
    return manager && manager->ReleaseHeldBlock(AFileName, APosition, int(ASize), Aborted());
  }

 private:
  std::function<bool()> Aborted() {
    return [this] { return FJob.FCanceled.load() || FJob.FSkipCurrent.load(); };
  }
  std::shared_ptr<ISFPrefetchManager> Manager() {
    std::lock_guard<std::mutex> lock(FJob.FSync);
    return FJob.FPrefetchManager;
  }
  TSFCopyJob& FJob;
};

// What the action detection and the move by renaming need of the job.
class TSFCopyJob::TActionsHost : public ISFCopyActionsHost {
 public:
  explicit TActionsHost(TSFCopyJob& AJob) : FJob(AJob) {}
  void AnalyzeFilesBegin() override { FJob.FProgress.AnalyzeFilesBegin(); }
  void AnalyzeFilesEnd() override { FJob.FProgress.AnalyzeFilesEnd(); }
  void SetTotalGauge(int AValue) override { FJob.FProgress.SetTotalGauge(AValue); }
  void ProcessMessages() override { FJob.ProcessMessages(); }
  bool Canceled() override { return FJob.FCanceled.load(); }
  bool Terminating() override { return FJob.Terminating(); }
  void ShowMoveProgress(const QString& ACurrentCopy, const QString& AProgress,
                        std::int64_t ATotalCopied) override {
    FJob.Push(std::make_unique<TSetCopyProgressGUIState>(&FJob.FProgress, ACurrentCopy, AProgress));
    FJob.Push(std::make_unique<TUpdateProgressBarTotal>(&FJob.FProgress, ATotalCopied, true));
  }
  void WaitIfPaused() override { FJob.WaitIfPaused(true); }
  void ExploreTargetIfAsked() override { FJob.ExploreTargetIfAsked(); }
  std::uint64_t TickMs() override {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
  }

 private:
  TSFCopyJob& FJob;
};

TSFCopyJob::TSFCopyJob(const TStringList& AParams, TSFCopyJobOptions AOptions)
    : FOptions(std::move(AOptions)),
      FCommand(ReadCopyCommand(AParams)),
      FProgress(*this, FOptions.Clock),
      FReadHints(FOptions.ReadHint ? FOptions.ReadHint
                                   : [this](const QString& APath) { return KeepHinted(APath); }),
      FPrefetchCallbackTarget(std::make_shared<std::atomic<TSFCopyJob*>>(this)) {
  TraceLine(QStringLiteral("TSFCopyJob.Create"));
  // Without an opener "ExploreTargetAtEnd" would do nothing.
  if (!FOptions.ShellOpener) FOptions.ShellOpener = SFCreateDesktopFolderOpener();
  FParser = std::make_unique<TSFSourceParser>(FCommand, FOptions.SpecialPaths);
  FWorkerPrefetch = std::make_unique<TWorkerPrefetch>(*this);
  FProgress.SetJob(FCommand.Source, FCommand.Target, 0, FCommand.MoveItems);
  CreatePrefetchManager();
}

TSFCopyJob::~TSFCopyJob() {
  TraceLine(QStringLiteral("TSFCopyJob.Destroy"));
  Shutdown();
  SetFlagToNotifyAtEnd();
}

void TSFCopyJob::SetQueue(TGUIStateCommandQueue* AQueue) {
  FQueue = AQueue;
  FProgress.SetCommandQueue(AQueue);
  if (AQueue) AQueue->SetProgressTarget(&FProgress);
}

bool TSFCopyJob::Terminating() const { return SFApplicationTerminating(); }

void TSFCopyJob::Sync(const std::function<void()>& AStep) {
  // The main thread works for this job meanwhile, under its unattended mark.
  const bool unattended = TUnattendedScope::Active();
  const std::function<void()> step = [&AStep, unattended] {
    const TUnattendedScope scope(unattended);
    AStep();
  };
  if (FQueue)
    FQueue->GUISynchronize(step);
  else
    MainThreadDispatcher::instance().runSync(step);
}

void TSFCopyJob::Push(std::unique_ptr<TGUIAbstractStateCommand> ACommand) {
  if (FQueue) FQueue->PushCommand(std::move(ACommand));
}

void TSFCopyJob::PushFileNews(bool AFresh) {
  // The label only while a file's news is owed: a pass that copied no file has none.
  const bool label = FNewsOwed;
  FNewsOwed = false;
  FNewsAt = std::chrono::steady_clock::now();
  // In one hold of the queue's lock: the worker reports into the same queue.
  if (FQueue)
    FQueue->PushCommands(
        std::make_unique<TSetCopiedCounts>(&FProgress, FCopiedFullyCount, FCopiedPartiallyCount),
        std::make_unique<TUpdateProgressBarTotal>(&FProgress, FProgress.TotalCopied(), true),
        AFresh ? std::make_unique<TUpdateProgressBarCurrent>(&FProgress, 0) : nullptr,
        label ? TSetLabelCurrentCopy::CopyingFile(&FProgress, FNews.Source, FNews.Target, FNews.Moving) : nullptr);
}

// ---- Main thread: the window's controls.

void TSFCopyJob::CancelCopy() {
  std::lock_guard<std::mutex> lock(FSync);
  FCanceled = true;
  if (FCachedThread) FCachedThread->Abort();
}

void TSFCopyJob::SkipCurrent() {
  FSkipCurrent = true;
  std::lock_guard<std::mutex> lock(FSync);
  if (FCachedThread) FCachedThread->Abort();
}

bool TSFCopyJob::GetPaused() { return FPaused.WaitFor(0) == TWaitResult::wrSignaled; }

void TSFCopyJob::SetPaused(bool AValue) {
  if (AValue)
    FPaused.SetEvent();
  else
    FPaused.ResetEvent();
  if (GetUsePrefetch()) {
    std::shared_ptr<ISFPrefetchManager> manager;
    {
      std::lock_guard<std::mutex> lock(FSync);
      manager = FPrefetchManager;
    }
    if (manager) manager->SetPaused(AValue);
  }
}

void TSFCopyJob::SetClosed() {
  // The close query has cancelled already; a window closed another way must stop the job too.
  CancelCopy();
  FClosed = true;
}

void TSFCopyJob::SetSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes) {
  FLimitSpeed = ALimitSpeed;
  FMaxSpeedKBytes = AMaximumSpeedKBytes;
  std::lock_guard<std::mutex> lock(FSync);
  if (FCachedThread) FCachedThread->AssignSpeedLimit(ALimitSpeed, AMaximumSpeedKBytes);
}

void TSFCopyJob::SetUsePrefetchManaged(bool AValue) {
  std::shared_ptr<ISFPrefetchManager> old;
  {
    std::lock_guard<std::mutex> lock(FSync);
    FUsePrefetchManaged = false;
    if (!AValue) old = std::move(FPrefetchManager);
    FHasPrefetchManager = FPrefetchManager != nullptr;
  }
  // Stopped outside the lock: the read-ahead's callback takes it.
  if (old) old->Stop();
  old.reset();
  bool haveManager;
  {
    std::lock_guard<std::mutex> lock(FSync);
    haveManager = FPrefetchManager != nullptr;
  }
  if (AValue && !haveManager) {
    CreatePrefetchManager();
    FAutoPrefetchStarted = false;
  }
  FUsePrefetchManaged = AValue;
  const TPrefetchUsage usage = PrefetchUsage();
  if (HasPrefetchManager()) Push(std::make_unique<TShowPrefetchUsage>(&FProgress, usage.FileCount, usage.MemoryUsage));
}

bool TSFCopyJob::GetUsePrefetch() {
  FUsePrefetchSetting = TSFBehaviour::GetUsePrefetch();
  return UsesPrefetchNow();
}

bool TSFCopyJob::UsesPrefetchNow() {
  return FUsePrefetchSetting.load() && FUsePrefetchManaged.load() && FHasPrefetchManager.load();
}

void TSFCopyJob::RefreshUsePrefetchSetting() {
  // The worker asks several times per file; the setting is read a few times a second.
  const auto now = std::chrono::steady_clock::now();
  if (now - FUsePrefetchRead < std::chrono::milliseconds(50)) return;
  FUsePrefetchRead = now;
  FUsePrefetchSetting = TSFBehaviour::GetUsePrefetch();
}

void TSFCopyJob::SetFlagToNotifyAtEnd() {
  if (FFlagNotified.exchange(true)) return;
  if (!FCommand.FlagToNotifyAtEnd.isEmpty()) {
    // The waiter learns what the job did before it learns that it ended.
    const TSFConsoleJobSummary summary = SFSummarizeJob(*this);
    TSFJobTotals totals{summary.Files, summary.Full, summary.Partial, summary.NotCopied, summary.NotMoved,
                        summary.Cancelled};
    totals.Skipped = summary.Skipped;
    SFReportJobProblems(FCommand.FlagToNotifyAtEnd, summary.Problems);
    SFWriteJobTotals(FCommand.FlagToNotifyAtEnd, totals);
  }
  SFSetFlagToNotifyAtEnd(FCommand.FlagToNotifyAtEnd);
}

void SFSetFlagToNotifyAtEnd(const QString& AName) {
  if (AName.isEmpty()) return;
  try {
    TNamedEvent event = TNamedEvent::Create(AName, true, false);
    event.SetEvent();
  } catch (const Exception& e) {
    // A waiter that is gone, or a name that cannot be an event: nothing waits for it.
    TraceException(e);
  }
}

void TSFCopyJob::CreatePrefetchManager() {
  std::shared_ptr<ISFPrefetchManager> manager =
      FOptions.PrefetchFactory ? FOptions.PrefetchFactory() : TSFPrefetchManager::Create();
  std::shared_ptr<ISFPrefetchManager> old;
  {
    std::lock_guard<std::mutex> lock(FSync);
    old = std::move(FPrefetchManager);
    FPrefetchManager = std::move(manager);
    FHasPrefetchManager = FPrefetchManager != nullptr;
  }
  if (old) old->Stop();
}

std::shared_ptr<ISFPrefetchManager> TSFCopyJob::TakePrefetchManager() {
  std::lock_guard<std::mutex> lock(FSync);
  return FPrefetchManager;
}

void TSFCopyJob::StopPrefetchManager() {
  if (const auto manager = TakePrefetchManager()) manager->Stop();
}

void TSFCopyJob::Shutdown() {
  if (FShutDown.exchange(true)) return;
  // Late read-ahead callbacks find no job and push nothing.
  FPrefetchCallbackTarget->store(nullptr);
  std::shared_ptr<ISFPrefetchManager> manager;
  std::unique_ptr<TCopyFileThread> worker;
  {
    std::lock_guard<std::mutex> lock(FSync);
    FCanceled = true;
    manager = std::move(FPrefetchManager);
    FHasPrefetchManager = false;
    worker = std::move(FCachedThread);
  }
  if (manager) manager->Stop();
  if (worker) worker->Stop();
  DropHinted();
}

// ---- IProgressWindowPort: the model's view of the job's window.

QObject* TSFCopyJob::CopyWindow() { return FView ? FView->Window() : nullptr; }
QObject* TSFCopyJob::BadSectorsWindow() { return FView ? FView->BadSectorsWindow() : nullptr; }

void TSFCopyJob::ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                                std::int64_t AFileSize) {
  const int i = FBadFiles.Add(AFileName, AInfo);
  FBadFiles.SetCurrentFileIndexToShow(i);
  if (AInfo && AFileSize > 0) SFStoreBadSectorSizes(*AInfo, AFileSize);
  FBadFiles.Item(i).SetReadPosition(APos);
  if (FView) FView->ShowBadSectors(AFileName, AInfo, APos, AFileSize);
}

void TSFCopyJob::BadSectorsRemoveFile(const QString& ADstFileName) {
  if (FBadFiles.Remove(ADstFileName) && FView) FView->BadSectorsRemoveFile(ADstFileName);
}

bool TSFCopyJob::IsPaused() { return GetPaused(); }
bool TSFCopyJob::SpeedLimitChecked() { return FLimitSpeed.load(); }
double TSFCopyJob::SpeedLimitValue() { return FMaxSpeedKBytes.load(); }
bool TSFCopyJob::HasPrefetchManager() { return TakePrefetchManager() != nullptr; }

TPrefetchUsage TSFCopyJob::PrefetchUsage() {
  TPrefetchUsage usage;
  if (const auto manager = TakePrefetchManager()) {
    usage.FileCount = manager->GetFileCount();
    usage.MemoryUsage = manager->GetMemoryUsage();
  }
  return usage;
}

void TSFCopyJob::ProcessMessages() {
  if (FView)
    FView->ProcessMessages();
  else if (MainThreadDispatcher::instance().isMainThread())
    MainThreadDispatcher::instance().pump();
}

void TSFCopyJob::ViewChanged(const TProgressViewState& AState) {
  if (FView) FView->ViewChanged(AState);
}

// ---- ICopyFileThreadOwner (worker thread).

void TSFCopyJob::ClearSkipCurrent() { FSkipCurrent = false; }

bool TSFCopyJob::IsFixedDrive(const QString& ARoot) { return FDrives.IsLocal(ARoot); }

std::int64_t TSFCopyJob::BytesCopiedTotal() { return FProgress.TotalCopied(); }

ISFProgressSink& TSFCopyJob::GUIStateQueue() { return *FQueue; }

ISFPrefetchBlockSource* TSFCopyJob::PrefetchManager() {
  return UsesPrefetchNow() ? FWorkerPrefetch.get() : nullptr;
}

// ---- Controller thread: the phases.

void TSFCopyJob::WaitIfPaused(bool AWaitTillEnd) {
  if (Terminating() || FCanceled.load() || FClosed.load()) RaiseUserAbort();
  if (FSkipCurrent.load()) throw ESkipped(Tr("USteadfileFM_Skipped", "Skipped"));
  if (!AWaitTillEnd) return;
  while (GetPaused()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Terminating() || FCanceled.load()) RaiseUserAbort();
  }
}

void TSFCopyJob::ReadDrives() {
  // Read once per run: every file asks where it lies, and the mount table is not cheap.
  std::vector<TDriveEntry> drives;
  static std::atomic<std::uint64_t> runs{0};
  FMountsRun = ++runs;
  try {
    FMounts = TVolumeInfo().Mounts();
    drives = FOptions.Drives ? FOptions.Drives() : TVolumeInfo::DrivesOf(FMounts, TVolumeInfo());
  } catch (const Exception& e) {
    TraceException(e);
  }
  FDrives = SFDriveRoots(drives);
}

QString TSFCopyJob::DriveRootOf(const QString& APath) {
  // The files of one folder lie on one mount: each thread keeps the answers for the
  // last two folders it asked about (the worker asks for a source and a target).
  struct TFolderRoots {
    std::uint64_t Run = 0;
    QString Folder[2], Root[2];
    int Next = 0;
  };
  thread_local TFolderRoots cache;
  const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return SFDriveRootIn(FMounts, APath);
  const QStringView folder = QStringView(APath).left(slash);
  if (cache.Run != FMountsRun) {
    cache = TFolderRoots();
    cache.Run = FMountsRun;
  }
  for (int i = 0; i < 2; ++i)
    if (!cache.Folder[i].isNull() && cache.Folder[i] == folder) return cache.Root[i];
  const QString root = SFDriveRootIn(FMounts, APath);
  cache.Folder[cache.Next] = folder.toString();
  cache.Root[cache.Next] = root;
  cache.Next ^= 1;
  return root;
}

void TSFCopyJob::Analyze() {
  TraceLine(QStringLiteral("TSFCopyJob.Analyze"));
  Sync([this] { FProgress.AnalyzeFilesBegin(); });
  const TFinally end([this] { Sync([this] { FProgress.AnalyzeFilesEnd(); }); });
  // PrepareGUI: the window shows the job before its walk begins. One wait for all of
  // it: the window lays itself out after it is shown, and the walk need not wait for
  // that as well.
  Sync([this] {
    FProgress.UpdateFormCaption();
    if (FView) FView->ShowWindow();
    ShowScanning();
  });
  // The mount table is read here, not on the main thread: its answers are asked for
  // on this thread and the workers' only.
  ReadDrives();
  ParseSources();
}

void TSFCopyJob::ShowScanning() {
  FProgress.SetResultsLabel(QString(), true);
  FProgress.SetLabelCopiedPercents(Tr("USteadfileFM_ScanningDirs", "Please wait, scanning directories ..."));
}

void TSFCopyJob::ParseSources() {
  const TFinally end([this] {
    Sync([this] {
      FProgress.SetResultsLabel(QString(), FProgress.View().ResultsLabelVisible);
      FProgress.SetLabelCopiedPercents(QString());
    });
  });
  int count = 0;
  SFParseSourceInThread(
      *FParser, [this] { return FCanceled.load() || Terminating(); },
      [this, &count] {
        if (const auto text = TSFSourceParser::ParseProgressText(++count))
          Push(std::make_unique<TJobStepCommand>([this, t = *text] { FProgress.SetResultsLabel(t, true); }));
      });
  FRoutes = FParser->Routes();
  Sync([this] {
    FProgress.SetJob(FCommand.Source, FCommand.Target, FParser->Paths().Count(), FCommand.MoveItems);
    FProgress.SetTotalSize(FParser->TotalSize());
    FProgress.UpdateFormCaption();
    if (FView) FView->ShowFiles(FParser->FileListLines());
    // Rules for the job's folders set the speed limit (the flush rule is the parser's).
    if (const IEffectiveSpecialPathInfoPtr& rule = FParser->SpecialPathInfo()) {
      const int speed = std::clamp(rule->GetMaximumSpeedKBytes(), 1, kSFMaximumWindowSpeedKBytes);
      SetSpeedLimit(rule->GetLimitMaximumSpeed(), speed);
      if (FView) FView->ShowSpeedLimit(rule->GetLimitMaximumSpeed(), speed);
    }
  });
}

bool TSFCopyJob::DetectActions() {
  TraceLine(QStringLiteral("TSFCopyJob.DetectActions"));
  bool result = false;
  Sync([this, &result] {
    TActionsHost host(*this);
    TSFCopyActionOptions options;
    options.ReplaceAction = FCommand.ReplaceAction;
    options.NoTargetThenSkip = FCommand.NoTargetThenSkip;
    options.HasMasks = FCommand.HasMasks();
    options.RenameWanted = FCommand.MoveItems;
    options.Routes = &FRoutes;
    if (!FView) throw EInvalidOperation(QStringLiteral("The copy job has no window"));
    TSFCopyActions actions(FParser->Paths(), options, host, FView->TargetQuery());
    result = actions.DetectActions();
  });
  return result;
}

bool TSFCopyJob::DoMoveItems() {
  TActionsHost host(*this);
  TSFCopyActionOptions options;
  options.ReplaceAction = FCommand.ReplaceAction;
  options.HasMasks = FCommand.HasMasks();
  options.Routes = &FRoutes;
  // The query port is not used by the move; the view's is passed for the constructor's sake.
  TSFCopyActions actions(FParser->Paths(), options, host, FView->TargetQuery());
  actions.SetTotalCopied(FProgress.TotalCopied());
  const bool all = actions.DoMoveItems();
  FProgress.SetTotalCopied(actions.TotalCopied());
  FDroppedMovedFiles += actions.DroppedMovedFiles();
  return all;
}

void TSFCopyJob::NotifySubscribersOnCopyEnd() {
  Sync([this] {
    if (TSFWindows* windows = SFWindows()) windows->NotifySubscribersOnCopyEnd(FCommand.Target);
  });
}

void TSFCopyJob::MakeDir(const QString& APath) {
  Push(std::make_unique<TSetLabelCurrentCopy>(
      &FProgress, Format(Tr("USteadfileFM_MakingDir", "Making directory %s"), {APath})));
  if (FRoutes.Contains(APath))
    SFRoutedForceFolders(APath);
  else
    SFForceFolders(APath);
}

bool TSFCopyJob::MakeFolderOfEntry(int AIndex, const QString& ATarget) {
  try {
    MakeDir(ATarget);
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    // The folder fails alone, with a record that names it; its files then fail to
    // open their targets and say so, and the rest of the job goes on.
    auto* record = new TThreadSafeSFCopyInfo();
    {
      TSFCopyInfoWriter w(*record);
      w->SetSkipFile(true);
      w->SetInstruction(sfiSkip);
      w->SetUnaccessible(true);
      w->SetErrorMessage(
          Format(Tr("USteadfileFM_MakeDirFailed", "Cannot make the folder %s: %s"), {ATarget, e.Message()}));
    }
    TUTF8RTHashedStringList& paths = FParser->Paths();
    TObject* old = paths.GetObject(AIndex);
    paths.PutObject(AIndex, record);
    if (paths.OwnObjects()) delete old;
    return false;
  }
}

void TSFCopyJob::DeleteSourceFolders() {
  // Byte order puts every folder before its sub-folders; walking it backwards removes
  // children first. rmdir removes only what is truly empty, links and all.
  QStringList folders = FFoldersToDelete;
  std::sort(folders.begin(), folders.end(),
            [](const QString& A, const QString& B) { return PathCodec::Encode(A) < PathCodec::Encode(B); });
  for (qsizetype i = folders.size() - 1; i >= 0; --i) {
    if (FRoutes.Contains(folders[i])) {
      // A remote folder may look empty when it is not: names the client refuses are not
      // listed, and some servers delete a folder with whatever it holds. It goes only
      // when every entry of this job in it was moved.
      const QString& folder = folders[i];
      const bool keep = std::any_of(FSourcesKept.cbegin(), FSourcesKept.cend(), [&](const QString& kept) {
        return kept.startsWith(folder) || kept + u'/' == folder;
      });
      if (!keep) SFRoutedDelete(folder, true);
      continue;
    }
    QByteArray path = PathCodec::Encode(folders[i]);
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    ::rmdir(path.constData());
  }
  FFoldersToDelete.clear();
  FSourcesKept.clear();
}

void TSFCopyJob::ExploreTargetIfAsked() {
  if (FCommand.ExploreTargetAtEnd && FOptions.ShellOpener) FOptions.ShellOpener->Explore(FCommand.Target);
}

void TSFCopyJob::OnPrefetchFileDone(const QString&) {
  if (!GetUsePrefetch() || FClosed.load()) {
    FAutoPrefetchStarted = false;
    return;
  }
  const std::shared_ptr<ISFPrefetchManager> manager = TakePrefetchManager();
  if (!manager) return;
  Push(std::make_unique<TShowPrefetchUsage>(&FProgress, manager->GetFileCount(), manager->GetMemoryUsage()));
  QString source, target;
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(FSync);
    TUTF8RTHashedStringList& paths = FParser->Paths();
    // Entries the worker has reached are copied without read-ahead: reading them
    // now would hold data nobody takes.
    const int from = std::max(FPrefetchCurrentCopyIndex.load(), FWorkerCopyIndex.load());
    if (FPrefetchCurrentCopyIndex.load() >= 0) {
      for (int i = from + 1; i < paths.Count(); ++i) {
        auto* info = static_cast<TThreadSafeSFCopyInfo*>(paths.GetObject(i));
        if (info == nullptr || !ReadAheadInstruction(*info, true)) continue;
        const QString line = paths[i];
        // Read-ahead reads local files only.
        if (FRoutes.Contains(SFEntrySource(line))) continue;
        FPrefetchCurrentCopyIndex = i;
        bool leftToKernel = false;
        if (!BeginsReadAhead(manager, SFEntrySource(line), SFEntryTarget(line), &leftToKernel)) {
          if (!leftToKernel) continue;
          // The chain rests; the pass starts it again once the kernel no longer reads ahead.
          FAutoPrefetchStarted = false;
          return;
        }
        source = SFEntrySource(line);
        target = SFEntryTarget(line);
        index = i;
        break;
      }
    }
  }
  if (index >= 0) {
    manager->HaveFilesMore();
    BeginReadAhead(manager, index, source, target);
  } else {
    manager->NoFilesMore();
  }
}

void TSFCopyJob::BeginReadAhead(const std::shared_ptr<ISFPrefetchManager>& AManager, int AIndex,
                                const QString& ASource, const QString& ATarget) {
  {
    std::lock_guard<std::mutex> lock(FSync);
    FPrefetchBegun.emplace_back(AIndex, ASource);
  }
  FReadAheadBegun = true;
  const auto self = FPrefetchCallbackTarget;
  AManager->PrefetchFileBegin(ASource, ATarget, TSFBehaviour::GetBlockToReadKB() * 1024,
                              [self](const QString& AFileName) {
                                if (TSFCopyJob* job = self->load()) job->OnPrefetchFileDone(AFileName);
                              });
}

void TSFCopyJob::DropPassedReadAhead(int ABefore) {
  std::vector<QString> passed;
  {
    std::lock_guard<std::mutex> lock(FSync);
    while (!FPrefetchBegun.empty() && (ABefore < 0 || FPrefetchBegun.front().first < ABefore)) {
      passed.push_back(std::move(FPrefetchBegun.front().second));
      FPrefetchBegun.pop_front();
    }
  }
  if (passed.empty()) return;
  const auto manager = TakePrefetchManager();
  if (!manager) return;
  for (const QString& source : passed) manager->PrefetchFileCancel(source);
}

bool TSFCopyJob::BeginsReadAhead(const std::shared_ptr<ISFPrefetchManager>& AManager, const QString& ASource,
                                 const QString& ATarget, bool* ALeftToKernel) {
  if (FHintSources.load() && !FReadHints.Stopped()) {
    int oneDisk = FReadAheadOneDisk.load();
    if (oneDisk < 0) {
      oneDisk = AManager->IsSingleDiskPair(ASource, ATarget) ? 1 : 0;
      FReadAheadOneDisk = oneDisk;
    }
    if (oneDisk == 1) {
      if (ALeftToKernel) *ALeftToKernel = true;
      return false;
    }
    // On two disks too, a file the hints ask for whole is the kernel's: read-ahead would
    // read it a second time, one file after another, while the worker waits for it.
    bool opens = false;
    if (TSFKernelReadHints::HintCoversWhole(ASource, &opens)) {
      if (ALeftToKernel) *ALeftToKernel = true;
      return false;
    }
    return opens;
  }
  return OpensForReadAhead(ASource);
}

void TSFCopyJob::HintNextSources(int APosition) {
  TUTF8RTHashedStringList& paths = FParser->Paths();
  FReadHints.HintAfter(APosition, paths.Count(), [this, &paths](int AIndex) {
    auto* info = static_cast<TThreadSafeSFCopyInfo*>(paths.GetObject(AIndex));
    if (info == nullptr || !ReadAheadInstruction(*info, true)) return QString();
    const QString& source = DecodedEntry(AIndex).Source;
    return FRoutes.Contains(source) ? QString() : source;
  });
}

const TSFCopyJob::TDecodedEntry& TSFCopyJob::DecodedEntry(int AIndex) {
  // Entries come in order, a few ahead of the pass at most: a short search from the back.
  for (auto it = FDecoded.rbegin(); it != FDecoded.rend(); ++it) {
    if (it->Index == AIndex) return *it;
    if (it->Index < AIndex) break;
  }
  // Asked out of order (not by the pass): start afresh. The pass drops what it has passed.
  if (!FDecoded.empty() && FDecoded.back().Index > AIndex) FDecoded.clear();
  if (FDecoded.size() >= kDecodedAhead) FDecoded.pop_front();
  const QString line = FParser->Paths()[AIndex];
  FDecoded.push_back({AIndex, SFEntrySource(line), SFEntryTarget(line)});
  return FDecoded.back();
}

std::int64_t TSFCopyJob::KeepHinted(const QString& APath) {
  // The file system is asked here, ahead of the worker, which sets the pace.
  bool pageCacheSafe = true;
  std::int64_t hinted = 0;
  UniqueFd fd = FReadHints.OpenAndHint(APath, &pageCacheSafe, &hinted);
  if (!fd.Valid()) return 0;
  const auto lock = SFLockBriefly(FHintedLock);
  FHinted.emplace_back(APath, TOpenedSource{std::move(fd), pageCacheSafe});
  // Hints run a few files ahead of the worker; older ones were passed by.
  while (FHinted.size() > 2 * TSFKernelReadHints::kFilesAhead) FHinted.pop_front();
  return hinted;
}

TOpenedSource TSFCopyJob::TakeOpenedSource(const QString& APath) {
  const auto lock = SFLockBriefly(FHintedLock);
  for (auto it = FHinted.begin(); it != FHinted.end(); ++it) {
    if (it->first != APath) continue;
    TOpenedSource source = std::move(it->second);
    // The worker takes its files in order: those before this one were skipped.
    FHinted.erase(FHinted.begin(), it + 1);
    return source;
  }
  return {};
}

void TSFCopyJob::DropHinted() {
  const auto lock = SFLockBriefly(FHintedLock);
  FHinted.clear();
}

void TSFCopyJob::SleepWorker() {
  std::lock_guard<std::mutex> lock(FSync);
  if (FCachedThread) FCachedThread->GoSleep();
}

void TSFCopyJob::DropWorker() {
  std::unique_ptr<TCopyFileThread> worker;
  {
    std::lock_guard<std::mutex> lock(FSync);
    worker = std::move(FCachedThread);
  }
  if (worker) worker->Stop();
}

TCopyFileThread* TSFCopyJob::Worker() {
  std::lock_guard<std::mutex> lock(FSync);
  if (!FCachedThread) {
    FCachedThread = FOptions.WorkerFactory ? FOptions.WorkerFactory(&FPaused)
                                           : std::make_unique<TCopyFileThread>(
                                                 &FPaused, TCopyFileThreadSettings{
                                                               TSFBehaviour::GetBlockToReadKB(),
                                                               TSFBehaviour::GetNetworkFailureWaitSeconds()});
    ++FWorkerGeneration;
  }
  // A cancel that came before the worker existed still reaches it.
  if (FCanceled.load()) FCachedThread->Abort();
  return FCachedThread.get();
}

bool TSFCopyJob::TakeQueuedFile(TCopyFileThread* AWorker, int APosition, std::uint64_t* ASeq) {
  if (FQueuedFiles.empty()) return false;
  // Queued files run in order, so once one was not begun none after it was either.
  if (!WorkerRuns(APosition)) {
    ForgetQueuedFiles(AWorker);
    return false;
  }
  *ASeq = FQueuedFiles.front().Seq;
  FQueuedFiles.pop_front();
  return true;
}

void TSFCopyJob::ForgetQueuedFiles(TCopyFileThread* AWorker) {
  if (FQueuedFiles.empty()) return;
  FQueuedFiles.clear();
  if (AWorker) AWorker->DropQueued();
}

void TSFCopyJob::QueueFilesAfter(TCopyFileThread* AWorker, int APosition) {
  if (!FQueueAhead || FCanceled.load() || Terminating()) return;
  {
    std::lock_guard<std::mutex> lock(FSync);
    if (FQueuedFiles.empty()) FQueuedOn = FWorkerGeneration;
  }
  TUTF8RTHashedStringList& paths = FParser->Paths();
  int next = FQueuedFiles.empty() ? APosition + 1 : FQueuedFiles.back().Index + 1;
  // While hints open the sources ahead, the queue reaches as far as they do and no
  // further: the worker then finds each file it takes open and on its way from the disk.
  const bool hinted = FHintSources.load() && !FReadHints.Stopped();
  const std::size_t limit = hinted ? TCopyFileThread::kQueueLimit : TCopyFileThread::kQueueUnhinted;
  const int reach = hinted ? FReadHints.HintedUpTo() : paths.Count() - 1;
  if (FQueuedFiles.size() >= limit || next >= paths.Count() || next > reach) return;
  // Handed over in one piece: the worker takes its next file under the same lock. No
  // more are made ready than it has room for: a worker that already ended its last file
  // takes none, and each ready file costs its record's lock and a look at its target.
  const std::size_t room = std::min(limit - FQueuedFiles.size(), AWorker->QueueRoom());
  std::vector<TSFWorkerTicket> tickets;
  while (tickets.size() < room && next < paths.Count() && next <= reach) {
    const TDecodedEntry& entry = DecodedEntry(next);
    const QString& source = entry.Source;
    const QString& target = entry.Target;
    // A folder is made in its turn, and a file its record skips takes the usual way.
    if (SFIsFolderPath(source)) break;
    auto* info = static_cast<TThreadSafeSFCopyInfo*>(paths.GetObject(next));
    if (info == nullptr) break;
    {
      TSFCopyInfoWriter rec(*info);
      if (rec->Instruction() == sfiSkip || rec->SkipFile()) break;
      rec->SetDeleteSource(FCommand.MoveItems && !FParser->BehindLink(source));
    }
    // The worker asks each file's folders for their filters; a file in a new folder is
    // asked here first, while the worker still copies the files queued before it.
    FRoutes.AskAhead(source);
    FRoutes.AskAhead(target);
    tickets.push_back({this, source, target, info, next, CachesWrites(target), FCommand.HintCopyMultimedia});
    ++next;
  }
  if (tickets.empty()) return;
  const int firstIndex = tickets.front().Position;
  const auto [seq, taken] = AWorker->Queue(std::move(tickets));
  for (std::size_t k = 0; k < taken; ++k) FQueuedFiles.push_back({firstIndex + int(k), seq + k});
  if (taken != 0) FWorkerCopyIndex = firstIndex + int(taken) - 1;
}

TCopyFileThread* TSFCopyJob::CurrentWorker() {
  std::lock_guard<std::mutex> lock(FSync);
  return FCachedThread.get();
}

bool TSFCopyJob::WorkerRuns(int AIndex) {
  if (FQueuedFiles.empty() || FQueuedFiles.front().Index != AIndex) return false;
  std::lock_guard<std::mutex> lock(FSync);
  return FCachedThread && FQueuedOn == FWorkerGeneration && FCachedThread->Took(FQueuedFiles.front().Seq);
}

bool TSFCopyJob::CachesWrites(const QString& ATarget) {
  return !FParser->Command().HintTargetIsRemote && FDrives.CachesWrites(DriveRootOf(ATarget));
}

bool TSFCopyJob::SteadfileFileWithThread(const QString& ASrc, const QString& ADst, TThreadSafeSFCopyInfo* AInfo,
                                         int APosition) {
  bool result = false;
  for (;;) {
    bool abortedHere = false, dropWorker = false, stopRepeat = false, unaccessible = false, movedOn = false;
    try {
      Check(FParser->FileCount() != 0, QStringLiteral("The copy job has no files"));
      TCopyFileThread* worker = Worker();
      std::uint64_t seq = 0;
      // A file queued behind the one before may already run; its skip flag is the worker's now.
      const bool queued = TakeQueuedFile(worker, APosition, &seq);
      if (!queued) {
        FSkipCurrent = false;
        if (!worker->InitParams(this, ASrc, ADst, AInfo, APosition, CachesWrites(ADst), FCommand.HintCopyMultimedia,
                                FLimitSpeed.load(), FMaxSpeedKBytes.load())) {
          Push(std::make_unique<TUpdateProgressBarTotal>(&FProgress, FProgress.TotalCopied(), true));
          result = worker->TakeResult(worker->FileSeq()).CopiedSuccessfully;
          worker->GoSleep();
          FSkipCurrent = false;
          return result;
        }
        seq = worker->FileSeq();
      }
      FNews = {ASrc, ADst, TSFCopyInfoReader(*AInfo)->DeleteSource()};
      FNewsOwed = true;
      if (std::chrono::steady_clock::now() - FNewsAt >= TProgressPace::kMostBetween) PushFileNews(true);
      if (!queued) worker->Wake();
      // While the worker copies, the disk may already read the next files, which go to
      // its queue (hinted first: the worker takes the hint's open).
      if (FHintSources) HintNextSources(APosition);
      QueueFilesAfter(worker, APosition);
      // Sliced so a worker thread that died cannot leave the job waiting for ever.
      bool ended = true;
      while (!worker->WaitFileDone(seq, FNewsOwed ? static_cast<std::uint32_t>(TProgressPace::kMostBetween.count())
                                                 : kWorkerCheckMs)) {
        // Until the worker has written some of the file, its gauge shows the file before.
        if (FNewsOwed) PushFileNews(TSFCopyInfoReader(*AInfo)->BytesWriten() == 0);
        if (!worker->ThreadEnded()) continue;
        {
          TSFCopyInfoWriter rec(*AInfo);
          rec->SetErrorMessage(Tr("USteadfileFM_WorkerStopped", "The copy thread stopped unexpectedly"));
          rec->SetUnaccessible(true);
        }
        abortedHere = dropWorker = stopRepeat = true;
        ended = false;
        break;
      }
      const TSFWorkerResult done = ended ? worker->TakeResult(seq) : TSFWorkerResult{};
      // A skip or cancel while the file ran ends it as the user asked, not as a failure.
      if (done.AbortedOnRequest) abortedHere = stopRepeat = true;
      // Once the worker has gone on to a queued file, a skip, a pause or a cancel is that
      // file's: it is dealt with when that file ends.
      movedOn = ended && !FQueuedFiles.empty() && WorkerRuns(FQueuedFiles.front().Index);
      if (ended) {
        try {
          if (!movedOn) WaitIfPaused(false);
          const bool skipCurrent = !movedOn && FSkipCurrent.load();
          TSFCopyInfoReader rec(*AInfo);
          if (skipCurrent || rec->SkipFile() || rec->TryLater()) {
            abortedHere = true;
            stopRepeat = stopRepeat || skipCurrent || rec->TryLater();
            if (rec->SkipFile() || rec->TryLater()) dropWorker = true;
          }
          unaccessible = rec->Unaccessible();
        } catch (const ESkipped&) {
          abortedHere = true;
          dropWorker = true;
          if (!stopRepeat) stopRepeat = FSkipCurrent.load();
        }
      }
      result = done.CopiedSuccessfully;
      if (!abortedHere && !done.ErrorMessage.isEmpty()) {
        TSFCopyInfoWriter rec(*AInfo);
        rec->SetErrorMessage(done.ErrorMessage);
        rec->SetUnaccessible(true);
        unaccessible = true;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(FSync);
        if (FCachedThread) FCachedThread->Abort();
      }
      FQueuedFiles.clear();
      DropWorker();
      FSkipCurrent = false;
      throw;
    }
    if (dropWorker) {
      FQueuedFiles.clear();
      DropWorker();
    } else if (!movedOn) {
      SleepWorker();
    }
    if (!movedOn) FSkipCurrent = false;
    if (stopRepeat || !unaccessible || !TSFBehaviour::GetDoNotSkipUnaccesibleFiles()) break;
    // An unreadable file is tried again until someone skips it or cancels; a short
    // pause keeps a source that fails at once from spinning.
    WaitIfPaused(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return result;
}

int TSFCopyJob::StartCopyingAll() {
  TraceLine(QStringLiteral("TSFCopyJob.StartCopyingAll"));
  Push(std::make_unique<TUpdatePauseButtonText>(&FProgress));
  Sync([this] { FProgress.BeginPass(); });
  FAutoPrefetchStarted = false;
  // What an earlier pass read ahead belongs to entries of its own list.
  FWorkerCopyIndex = -1;
  DropPassedReadAhead(-1);
  FCopiedFullyCount = 0;
  FCopiedPartiallyCount = 0;
  FLangCopiedFully = 0;
  FLangCopiedPartially = 0;
  Push(std::make_unique<TPrepareProgressBar>(&FProgress));

  TUTF8RTHashedStringList& paths = FParser->Paths();
  bool leftEarly = false;
  FReadHints.Restart();
  const TFinally forgetDevices([this] { FReadHints.ForgetDevices(); });
  FDecoded.clear();
  FHintSources = true;
  FReadAheadOneDisk = -1;
  FQueueAhead = true;
  FUsePrefetchRead = {};
  for (int i = 0; i < paths.Count(); ++i) {
    // A file the worker has begun from its queue is seen to its end first: a pause, a
    // skip or a cancel now is that file's, and the worker heeds it.
    const bool running = WorkerRuns(i);
    if (!running) WaitIfPaused(true);
    RefreshUsePrefetchSetting();
    if ((FCanceled.load() || Terminating()) && !running) {
      leftEarly = true;
      // Every folder entry came before the files: a remote folder below which entries
      // were never reached stays. A link to a folder goes whatever it still leads to, so
      // only this keeps it (its folder is enough: a kept entry keeps each folder above).
      if (FCommand.MoveItems) {
        QSet<QString> unreached;
        for (int j = i; j < paths.Count(); ++j) {
          const QString source = SFEntrySource(paths[j]);
          if (!FRoutes.Contains(source)) continue;
          const QString folder = source.left(source.lastIndexOf(u'/', source.size() - 2) + 1);
          if (!unreached.contains(folder)) {
            unreached.insert(folder);
            FSourcesKept.append(folder);
          }
        }
      }
      break;
    }
    while (!FDecoded.empty() && FDecoded.front().Index < i) FDecoded.pop_front();
    const TDecodedEntry& entry = DecodedEntry(i);
    const QString source = entry.Source;
    const QString target = entry.Target;
    if (SFIsFolderPath(source)) {
      // A source folder whose target was not made stays, empty or not.
      // Below a server's link lie another folder's files: the move removes the link
      // (when it took all the link leads to), not them.
      if (!MakeFolderOfEntry(i, target)) {
        // Nor does a link that leads to it: no emptiness keeps a link.
        if (FCommand.MoveItems) FSourcesKept.append(source);
      } else if (FCommand.MoveItems && !FParser->BehindLink(source) && !FParser->LinkNotWhole(source)) {
        FFoldersToDelete.append(source);
      }
      continue;
    }
    auto* info = static_cast<TThreadSafeSFCopyInfo*>(paths.GetObject(i));
    if (info == nullptr) {
      if (FCommand.MoveItems) FSourcesKept.append(source);
      continue;
    }
    FWorkerCopyIndex = std::max(FWorkerCopyIndex.load(), i);
    DropPassedReadAhead(i);
    // A file queued to the worker was given this already.
    if (FQueuedFiles.empty() || FQueuedFiles.front().Index != i)
      TSFCopyInfoWriter(*info)->SetDeleteSource(FCommand.MoveItems && !FParser->BehindLink(source));
    if (!FAutoPrefetchStarted.load() && !FRoutes.Contains(source) && ReadAheadInstruction(*info, false) &&
        UsesPrefetchNow()) {
      if (const auto manager = TakePrefetchManager(); manager && BeginsReadAhead(manager, source, target)) {
        FPrefetchCurrentCopyIndex = i;
        FAutoPrefetchStarted = true;
        BeginReadAhead(manager, i, source, target);
      }
    }
    const bool ok = SteadfileFileWithThread(source, target, info, i);
    if (FCommand.MoveItems) {
      TSFCopyInfoReader rec(*info);
      if (!ok || rec->SkipFile() || rec->Unaccessible() || rec->HaveBadSectors()) FSourcesKept.append(source);
    }
    if (info->HaveBadSectors() || TSFCopyInfoReader(*info)->Unaccessible()) FReadHints.Stop();
    // The map sizes are otherwise stored only when the window gets round to showing the
    // file: count the good part of a damaged file now.
    if (info->HaveBadSectors()) {
      struct stat st {};
      const bool routed = FRoutes.Contains(target);
      SFStoreBadSectorSizes(*info, !routed ? GetFileSizeByPath(target) : SFRoutedStat(target, st) ? st.st_size : -1);
    }
    {
      TSFCopyInfoWriter rec(*info);
      FProgress.AddTotalCopied(rec->GoodSize());
      if (rec->BytesWriten() != 0) {
        if (ok) {
          ++FCopiedFullyCount;
        } else {
          ++FCopiedPartiallyCount;
          if (rec->HaveBadSectors()) rec->SetInstruction(sfiReplaceBad);
        }
      }
    }
    FLangCopiedFully = FCopiedFullyCount;
    FLangCopiedPartially = FCopiedPartiallyCount;
  }
  // The total and the counts of every file done, and the last file if it had no news of
  // its own, also when the pass was left early.
  PushFileNews(false);

  // The second stage reads damaged files only, one at a time.
  FQueueAhead = false;
  FDecoded.clear();
  ForgetQueuedFiles(CurrentWorker());
  FHintSources = false;
  DropHinted();
  if (!leftEarly) {
    FLangCopiedFully = FCopiedFullyCount;
    FLangCopiedPartially = FCopiedPartiallyCount;
    Sync([this] {
      FProgress.SetCopiedCounts(FLangCopiedFully, FLangCopiedPartially);
      FProgress.UpdateCurrentProgressCaption();
    });
    StopPrefetchManager();
    ProcessFailedFiles();
    StopPrefetchManager();
  } else {
    StopPrefetchManager();
  }
  CancelCopy();
  DeleteSourceFolders();
  ExploreTargetIfAsked();
  int result = ShowCopyResult();
  if (!FClosed.load() && result != kSFModalResultRetry) {
    FCopyComplete = true;
    // Views of the target folder refresh after a copy as after a move by renaming.
    NotifySubscribersOnCopyEnd();
    Sync([this] {
      if (FView) FView->CloseAtEnd();
    });
  }
  if (result != kSFModalResultRetry) result = kSFModalResultOK;
  return result;
}

// ---- Second stage.

void TSFCopyJob::ProcessFailedFiles() {
  TraceLine(QStringLiteral("TSFCopyJob.ProcessFailedFiles"));
  try {
    Sync([this] {
      FClosed = false;
      FSkipCurrent = false;
      SetPaused(false);
      FProgress.UpdatePauseButtonText();
      if (FView && FBadFiles.Count() > 0)
        FView->SetBadSectorsInfo(
            Tr("USteadfileFM_CaptionBadNext",
               "Most of files copied now. Steadfile will try to read data from bad blocks.You can break this "
               "process in any time by pressing \"Cancel\" button or closing application."));
    });
    FFailedOpens.clear();
    while (!FCanceled.load() && !Terminating()) {
      RefreshUsePrefetchSetting();
      // Reports still queued may add damaged files: let them land first.
      Sync([this] { FStillHaveFailedButReadableFiles = FBadFiles.IsHaveReadableFile(); });
      if (!FStillHaveFailedButReadableFiles) break;
      Sync([this] { BeforeProcessFailedFilesEachLoop(); });
      if (FCurrentBadFileToCopy.isEmpty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (TThreadSafeSFCopyInfo* info = FReportOfCurrentFailedFileToRead) {
        const std::int64_t g0 = TSFCopyInfoReader(*info)->GoodSize();
        RepeatFileWithBadSectors(FCurrentBadFileToCopy);
        const std::int64_t g1 = TSFCopyInfoReader(*info)->GoodSize();
        FProgress.AddTotalCopied(g1 - g0);
        WaitIfPaused(true);
      }
    }
    // A cancel between two turns ends the run like one during a turn: no result.
    if (FCanceled.load() || Terminating()) RaiseUserAbort();
  } catch (const EUserAbort&) {
    FCopyComplete = true;
    throw;
  }
}

void TSFCopyJob::BeforeProcessFailedFilesEachLoop() {
  FCurrentBadFileToCopy.clear();
  FReportOfCurrentFailedFileToRead = nullptr;
  const int i = FBadFiles.GetNextFileIndexToShow();
  if (i < 0) return;
  FCurrentBadFileToCopy = FBadFiles.Path(i);
  TThreadSafeSFCopyInfo* info = FBadFiles.Item(i).Report();
  if (info == nullptr) return;
  std::int64_t total;
  {
    TSFCopyInfoReader rec(*info);
    if (!rec->Unaccessible() && rec->RecoverSize() <= 0) return;
    total = rec->TotalSize();
  }
  FReportOfCurrentFailedFileToRead = info;
  if (FView) FView->ShowBadSectors(FCurrentBadFileToCopy, info, 0, total);
}

void TSFCopyJob::RepeatFileWithBadSectors(const QString& ADstFileName) {
  TUTF8RTHashedStringList& paths = FParser->Paths();
  // Exact bytes: "a.bin" must never be patched from the source of "A.bin".
  int index = -1;
  for (int i = 0; i < paths.Count(); ++i)
    if (SFEntryTarget(paths[i]) == ADstFileName) {
      index = i;
      break;
    }
  if (index < 0) return;
  auto* info = static_cast<TThreadSafeSFCopyInfo*>(paths.GetObject(index));
  if (info == nullptr) return;
  const QString source = SFEntrySource(paths[index]);
  bool skippedBefore;
  {
    TSFCopyInfoWriter rec(*info);
    rec->SetInstruction(sfiReplaceBad);
    skippedBefore = rec->SkipFile();
  }
  const bool ok = SteadfileFileWithThread(source, ADstFileName, info, index);
  // Damaged files are few and slow: each shows its own news.
  if (FNewsOwed) PushFileNews(false);
  bool leaves;
  {
    TSFCopyInfoWriter rec(*info);
    const bool failed = rec->TryLater() || !ok;
    // A source that no longer opens uses no read attempts of its blocks; count the
    // failed opens instead, so a vanished file cannot keep the stage going forever.
    // A routed target is copied whole again each turn, which gives its blocks their
    // attempts afresh: its failed turns are counted the same way.
    const bool routedTurn = failed && FRoutes.Contains(ADstFileName);
    if ((rec->Unaccessible() || routedTurn) && ++FFailedOpens[info] >= TSFBehaviour::GetAttemptCount()) {
      rec->SetSkipFile(true);
    }
    if (!skippedBefore && rec->SkipFile()) rec->SetSkippedInSecondStage(true);
    leaves = !failed || rec->SkipFile();
    if (!leaves) rec->SetTryLater(false);
  }
  if (leaves) {
    Push(std::make_unique<TBadSectorsFMRemoveFile>(&FProgress, ADstFileName));
    Push(std::make_unique<TUpdateProgressBarTotal>(&FProgress, FProgress.TotalCopied(), true));
  }
}

// ---- Result and repeat.

int TSFCopyJob::ShowCopyResult() {
  bool prepared = false;
  FFMCopyResultModalResult = 0;
  QStringList repeat;
  Sync([this, &prepared] { prepared = FView && FView->CopyResult().Begin(FParser->Paths()); });
  const TFinally end([this] {
    Sync([this] {
      if (FView) FView->CopyResult().End();
    });
  });
  if (prepared) {
    // A job nobody watches (silent, or started by a script or a silent start) ends
    // without its result window: the totals go to whoever waits, not to a box.
    if (FCommand.Silent || TUnattendedScope::Active())
      FFMCopyResultModalResult = kSFModalResultSilent;
    else
      Sync([this, &repeat] {
        FFMCopyResultModalResult = FView->CopyResult().ShowModal();
        if (FFMCopyResultModalResult == kSFModalResultRetry) repeat = FView->CopyResult().PathsToRepeat();
      });
  }
  if (FFMCopyResultModalResult == kSFModalResultRetry) {
    StartAgainPrepare(repeat);
    return kSFModalResultRetry;
  }
  return kSFModalResultOK;
}

void TSFCopyJob::StartAgainPrepare(const QStringList& APaths) {
  TraceLine(QStringLiteral("TSFCopyJob.StartAgainPrepare"));
  try {
    CreatePrefetchManager();
    Sync([this] {
      if (FView) FView->ShowNormal();
      FProgress.AnalyzeFilesBegin();
    });
    const TFinally end([this] { Sync([this] { FProgress.AnalyzeFilesEnd(); }); });
    // The bad-sectors window still shows the old records: it goes first, after every
    // report that names them has run.
    Sync([this] {
      if (FView) FView->FreeBadSectorsWindow();
      FBadFiles.Clear();
    });
    const QString root = FParser->SourceRoot();
    FCommand.Source = APaths;
    FCommand.ReplaceAction = sfiReplaceBad;
    auto parser = std::make_unique<TSFSourceParser>(FCommand, FOptions.SpecialPaths);
    parser->SetSourceRoot(root);
    // A late read-ahead callback reads the entries under the same lock.
    Sync([this, &parser] {
      std::lock_guard<std::mutex> lock(FSync);
      FPrefetchCurrentCopyIndex = -1;
      FParser = std::move(parser);
    });
    FCanceled = false;
    FClosed = false;
    FSkipCurrent = false;
    Sync([this] {
      FProgress.SetJob(FCommand.Source, FCommand.Target, 0, FCommand.MoveItems);
      FProgress.UpdateFormCaption();
      if (FView) FView->ShowNormal();
      ReadDrives();
      ShowScanning();
    });
    ParseSources();
  } catch (...) {
    FCanceled = true;
    throw;
  }
}
