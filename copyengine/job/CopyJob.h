#pragma once
// One copy or move job, apart from any window: its command, entries and records, the
// flags the window's buttons set, the pause event, the copy worker and the read-ahead
// manager. The controller thread drives it through its phases (parse, detect, rename,
// copy passes, second stage, result, repeat); the window, or a console or test view,
// shows it through ISFCopyJobView and calls the main-thread operations below.
//
// Threads: the controller thread runs the phases; main-thread steps go through the
// GUI state queue's GUISynchronize; the worker and the read-ahead report through the
// queue. Nothing here holds a lock across a call into the view.

#include "copyengine/job/CopyActions.h"
#include "copyengine/job/CopyJobPorts.h"
#include "copyengine/job/CopySources.h"
#include "copyengine/job/GUIStateCommands.h"
#include "copyengine/job/ProgressModel.h"
#include "copyengine/prefetch/SFKernelReadHints.h"
#include "copyengine/records/BadFilesList.h"
#include "copyengine/worker/CopyFileThread.h"
#include "foundation/rtl/StringList.h"
#include "foundation/threads/SyncObjects.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ISFPrefetchManager;

// The highest limit the window's speed field takes, KiB per second.
inline constexpr int kSFMaximumWindowSpeedKBytes = 10000;

// Sets the named end-of-job event a starting program may wait on; a failure is only logged.
void SFSetFlagToNotifyAtEnd(const QString& AName);

// What a job is built with; empty members take the system's own.
struct TSFCopyJobOptions {
  std::shared_ptr<IClock> Clock;
  std::shared_ptr<ISFShellOpener> ShellOpener;
  // Makes the worker; tests pass one with a fake clock or reader.
  std::function<std::unique_ptr<TCopyFileThread>(TEvent* APaused)> WorkerFactory;
  std::function<std::shared_ptr<ISFPrefetchManager>()> PrefetchFactory;
  // Mount table for the job's drive lists.
  std::function<std::vector<TDriveEntry>()> Drives;
  TSFSourceParser::TSpecialPathLookup SpecialPaths;
  // Hints the kernel to read one source soon; empty: the real hint.
  TSFKernelReadHints::THint ReadHint;
};

class TSFCopyJob : public ICopyFileThreadOwner, private IProgressWindowPort {
 public:
  // Main thread. Reads the command keys (ECheckError for a bad command).
  TSFCopyJob(const TStringList& AParams, TSFCopyJobOptions AOptions = {});
  ~TSFCopyJob() override;

  // Set once, on the main thread, before the job runs. The view and queue are not owned.
  void SetView(ISFCopyJobView* AView) { FView = AView; }
  void SetQueue(TGUIStateCommandQueue* AQueue);
  ISFCopyJobView* View() const { return FView; }

  const TSFCopyCommand& Command() const { return FCommand; }
  TProgressModel& Progress() { return FProgress; }
  // The damaged files of the job. Main thread.
  TSFBadFilesList& BadFiles() { return FBadFiles; }
  // The entries: "source=target" lines with their records. Read by the controller
  // thread while it runs, by the main thread only in synchronised steps.
  TUTF8RTHashedStringList& Paths() { return FParser->Paths(); }
  int FileCount() const { return FParser->FileCount(); }

  // ---- Main thread: what the window's controls do.
  void CancelCopy();
  void SkipCurrent();
  bool GetPaused();
  void SetPaused(bool AValue);
  // The window was closed: the job is cancelled.
  void SetClosed();
  bool Canceled() const { return FCanceled.load(); }
  bool Closed() const { return FClosed.load(); }
  bool CopyComplete() const { return FCopyComplete.load(); }
  void SetCopyComplete() { FCopyComplete = true; }
  void SetSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes);
  // "Smart prefetch" ticked or cleared: drops or makes the read-ahead manager.
  void SetUsePrefetchManaged(bool AValue);
  bool GetUsePrefetch();
  // Sets the end-of-job event named by the command, once; later calls do nothing.
  void SetFlagToNotifyAtEnd();

  // ---- Controller thread: the phases.
  // Analysis: shows the window, walks the sources on a thread of their own.
  void Analyze();
  // Decides every target's action on the main thread; true when renaming can do the whole job.
  bool DetectActions();
  // Renames every entry; true when all moved (the job is then complete).
  bool DoMoveItems();
  // Files a rename moved although some other entry did not: dropped from Paths().
  int DroppedMovedFiles() const { return FDroppedMovedFiles; }
  // One copy pass, the second stage and the result: kSFModalResultRetry when a repeat
  // has been prepared, else kSFModalResultOK.
  int StartCopyingAll();
  // Tells the copy-end subscribers about the target folder.
  void NotifySubscribersOnCopyEnd();
  // Stops the worker and the read-ahead and detaches the read-ahead's callback, so no
  // late report reaches a freed queue. Any thread; the controller calls it before teardown.
  void Shutdown();

  // Raises EUserAbort when cancelled or closed, ESkipped when the current file is
  // skipped; with AWaitTillEnd it also waits while paused.
  void WaitIfPaused(bool AWaitTillEnd);
  // Copies one file with the cached worker and waits for it.
  bool SteadfileFileWithThread(const QString& ASrc, const QString& ADst, TThreadSafeSFCopyInfo* AInfo,
                               int APosition);

  // Results of the last pass.
  int CopiedFully() const { return FLangCopiedFully; }
  int CopiedPartially() const { return FLangCopiedPartially; }
  int ResultModal() const { return FFMCopyResultModalResult; }

  // ICopyFileThreadOwner (worker thread)
  void ClearSkipCurrent() override;
  bool IsFixedDrive(const QString& ARoot) override;
  std::int64_t BytesCopiedTotal() override;
  ISFProgressSink& GUIStateQueue() override;
  ISFPrefetchBlockSource* PrefetchManager() override;
  QString DriveRootOf(const QString& APath) override;
  // Per file: a local file outside the routed roots may still reach a filtered folder,
  // which the roots decide once per folder of the job.
  bool RoutesPath(const QString& APath) override { return FRoutes.RoutesFile(APath); }
  TOpenedSource TakeOpenedSource(const QString& APath) override;

 private:
  class TActionsHost;
  class TWorkerPrefetch;

  // IProgressWindowPort (main thread)
  QObject* CopyWindow() override;
  QObject* BadSectorsWindow() override;
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                      std::int64_t AFileSize) override;
  void BadSectorsRemoveFile(const QString& ADstFileName) override;
  bool IsPaused() override;
  bool SpeedLimitChecked() override;
  double SpeedLimitValue() override;
  bool HasPrefetchManager() override;
  TPrefetchUsage PrefetchUsage() override;
  void ProcessMessages() override;
  void ViewChanged(const TProgressViewState& AState) override;

  bool Terminating() const;
  void Sync(const std::function<void()>& AStep);
  void Push(std::unique_ptr<TGUIAbstractStateCommand> ACommand);
  // Sends the counts so far and the total, with FNews's label while it is owed. AFresh:
  // the file's gauge goes back to 0; without it the gauge is left to the worker's
  // reports of the file.
  void PushFileNews(bool AFresh);
  void ReadDrives();
  // Main thread: the labels of a walk about to begin.
  void ShowScanning();
  // The walk and what the window shows of it; the caller has shown the labels.
  void ParseSources();
  void CreatePrefetchManager();
  std::shared_ptr<ISFPrefetchManager> TakePrefetchManager();
  void StopPrefetchManager();
  void OnPrefetchFileDone(const QString& AFileName);
  void MakeDir(const QString& APath);
  // MakeDir for the folder entry at AIndex; a failure marks that entry not copied and
  // answers false.
  bool MakeFolderOfEntry(int AIndex, const QString& ATarget);
  void DeleteSourceFolders();
  void ExploreTargetIfAsked();
  void ProcessFailedFiles();
  void BeforeProcessFailedFilesEachLoop();
  void RepeatFileWithBadSectors(const QString& ADstFileName);
  int ShowCopyResult();
  void StartAgainPrepare(const QStringList& APaths);
  void DropWorker();
  void SleepWorker();
  // The cached worker, made when there is none.
  TCopyFileThread* Worker();
  // Read-ahead in use, by the setting as last read (any thread).
  bool UsesPrefetchNow();
  void RefreshUsePrefetchSetting();
  TCopyFileThread* CurrentWorker();
  bool CachesWrites(const QString& ATarget);
  // Hands the files after APosition to the worker's queue while it copies one (first
  // pass only): a file that ends well is then followed without a hand-over.
  void QueueFilesAfter(TCopyFileThread* AWorker, int APosition);
  // The entry's file, queued earlier, runs or ran on the worker: its number in ASeq.
  // Otherwise every queued file is forgotten and the entry is handed over anew.
  bool TakeQueuedFile(TCopyFileThread* AWorker, int APosition, std::uint64_t* ASeq);
  void ForgetQueuedFiles(TCopyFileThread* AWorker);
  // The entry's file is the first queued one and the current worker has begun it.
  bool WorkerRuns(int AIndex);
  // Read-ahead of AIndex begins; the job remembers it until the worker passes it.
  void BeginReadAhead(const std::shared_ptr<ISFPrefetchManager>& AManager, int AIndex, const QString& ASource,
                      const QString& ATarget);
  // Drops what was read ahead for entries before ABefore (all when negative): the
  // worker has copied them itself, and on one disk their data would keep the buffer
  // from ever draining.
  void DropPassedReadAhead(int ABefore);
  // Hints the kernel to read the sources of the entries after APosition.
  void HintNextSources(int APosition);
  // The decoded source and target of the entry at AIndex during a copy pass. The hints,
  // the worker's queue and the pass each come to the same few entries ahead of the
  // worker: each entry is decoded once. Controller thread only.
  struct TDecodedEntry {
    int Index = -1;
    QString Source, Target;
  };
  const TDecodedEntry& DecodedEntry(int AIndex);
  // Whether a source opens for read-ahead, and whether it is rather left to the kernel.
  // On one disk, while the sources read well, read-ahead stands back: the kernel reads
  // the next files on the hints and the current one on its own, from the same disk
  // read-ahead would read, and the read-ahead's copy through memory and hand-over to
  // the worker would only cost time. On two disks the same holds for a file the hints
  // read whole (no bigger than one hint, on a file system whose cache is trusted). A file
  // that does not read well ends the hints, and read-ahead takes over from the next file on.
  bool BeginsReadAhead(const std::shared_ptr<ISFPrefetchManager>& AManager, const QString& ASource,
                       const QString& ATarget, bool* ALeftToKernel = nullptr);

  TSFCopyJobOptions FOptions;
  TSFCopyCommand FCommand;
  std::unique_ptr<TSFSourceParser> FParser;
  TSFDriveRoots FDrives;
  // The parse's routed sources and target, read by the worker while it copies.
  TSFRoutedRoots FRoutes;
  // The mount table as the run began.
  std::vector<TMountEntry> FMounts;
  // Which reading of the mount table FMounts is, unique in the process.
  std::uint64_t FMountsRun = 0;
  ISFCopyJobView* FView = nullptr;
  TGUIStateCommandQueue* FQueue = nullptr;
  TProgressModel FProgress;
  TSFBadFilesList FBadFiles;

  // Guards the worker reference with the cancel flag, and the read-ahead manager.
  std::mutex FSync;
  TEvent FPaused{true, false};
  std::atomic<bool> FCanceled{false};
  std::atomic<bool> FClosed{false};
  std::atomic<bool> FSkipCurrent{false};
  std::atomic<bool> FCopyComplete{false};
  std::atomic<bool> FFlagNotified{false};
  std::atomic<bool> FShutDown{false};
  std::atomic<bool> FLimitSpeed{false};
  std::atomic<int> FMaxSpeedKBytes{1};

  std::unique_ptr<TCopyFileThread> FCachedThread;
  // Counts the workers made (under FSync), so files queued to one are never looked
  // for in the next.
  std::uint64_t FWorkerGeneration = 0;
  std::uint64_t FQueuedOn = 0;
  // Files in the worker's queue, in entry order (controller thread only).
  struct TQueuedFile {
    int Index;
    std::uint64_t Seq;
  };
  std::deque<TQueuedFile> FQueuedFiles;
  // Entries decoded ahead of the pass, in entry order (controller thread only).
  std::deque<TDecodedEntry> FDecoded;
  bool FQueueAhead = false;
  std::unique_ptr<TWorkerPrefetch> FWorkerPrefetch;
  std::shared_ptr<ISFPrefetchManager> FPrefetchManager;
  // Whether FPrefetchManager is set, kept beside it under FSync: the worker asks several
  // times per file and must not queue on the lock the controller holds meanwhile.
  std::atomic<bool> FHasPrefetchManager{false};
  std::atomic<bool> FUsePrefetchManaged{true};
  // The read-ahead setting as the controller last read it, for the worker.
  std::atomic<bool> FUsePrefetchSetting{true};
  std::chrono::steady_clock::time_point FUsePrefetchRead{};
  std::atomic<bool> FAutoPrefetchStarted{false};
  std::atomic<int> FPrefetchCurrentCopyIndex{-1};
  // The entry the worker copies now; read-ahead never begins a file at or before it.
  std::atomic<int> FWorkerCopyIndex{-1};
  // Set before read-ahead begins its first file of the job. Until then no manager holds
  // a file of it, and the worker asks none (each ask would take FSync and the manager's lock).
  std::atomic<bool> FReadAheadBegun{false};
  // Files begun for read-ahead, in entry order, until the worker passes them (under FSync).
  std::deque<std::pair<int, QString>> FPrefetchBegun;
  // Kernel hints for the next sources: during a copy pass, until the first file that
  // did not read well. Hinted on the controller thread; whether hints have stopped is
  // asked by the read-ahead's chain too.
  TSFKernelReadHints FReadHints;
  std::atomic<bool> FHintSources{false};
  // Sources the hints opened, oldest first, kept for the worker so it need not open
  // them again; twice as many as the hints reach at most (under FHintedLock). Answers
  // the bytes the hint asked the disk for.
  std::int64_t KeepHinted(const QString& APath);
  void DropHinted();
  std::mutex FHintedLock;
  std::deque<std::pair<QString, TOpenedSource>> FHinted;
  // Whether read-ahead takes this pass's sources and targets for one disk (-1: not asked yet).
  std::atomic<int> FReadAheadOneDisk{-1};
  // Keeps late read-ahead callbacks of this job from running once it shuts down.
  std::shared_ptr<std::atomic<TSFCopyJob*>> FPrefetchCallbackTarget;

  QStringList FFoldersToDelete;
  // Sources of a move that were not copied in full, so stay where they are.
  QStringList FSourcesKept;
  int FDroppedMovedFiles = 0;
  int FCopiedFullyCount = 0;
  int FCopiedPartiallyCount = 0;
  // The window's news of the file now copied (its label, the gauges, the counts so
  // far). Files that end within a progress pace of the last news get none of their
  // own: nobody reads a label per small file, and each costs commands that three
  // threads make, pass on and free. A file still running after that pace gets its news
  // then, and the pass's end shows the total, the counts and the last file's label.
  struct TFileNews {
    QString Source, Target;
    bool Moving = false;
  };
  TFileNews FNews;
  bool FNewsOwed = false;
  std::chrono::steady_clock::time_point FNewsAt{};
  int FLangCopiedFully = 0;
  int FLangCopiedPartially = 0;

  // Second stage.
  bool FStillHaveFailedButReadableFiles = false;
  QString FCurrentBadFileToCopy;
  TThreadSafeSFCopyInfo* FReportOfCurrentFailedFileToRead = nullptr;
  // Failed opens of each damaged file in the second stage, and failed turns of one with a
  // routed target; they use up its attempts.
  std::map<TThreadSafeSFCopyInfo*, int> FFailedOpens;
  int FFMCopyResultModalResult = 0;
};
