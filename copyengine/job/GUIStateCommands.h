#pragma once
// GUI state commands and the queue that runs them on the main thread.
//
// Threads other than the main one (job controller, copy worker, read-ahead) never
// touch the copy window: they push small command objects into the job's queue. The
// queue's thread takes them out in order, first dropping commands that a newer one of
// the same kind overtakes, and runs each remaining one on the main thread through the
// MainThreadDispatcher. GUISynchronize first lets every command pushed before it run.

#include "copyengine/worker/ProgressSink.h"
#include "foundation/rtl/Object.h"
#include "foundation/threads/SafeValues.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TThreadSafeSFCopyInfo;
class TProgressModel;

// What the commands act on: the copy window's progress state. Main thread only.
class IGUIStateTarget {
 public:
  virtual ~IGUIStateTarget() = default;
  virtual void SetLabelCurrentCopy(const QString& AText) = 0;
  virtual void SetLabelCopiedPercents(const QString& AText) = 0;
  virtual void SetProgressPos(TThreadSafeSFCopyInfo* AInfo, bool APlusHalf, std::int64_t AReadPos,
                              std::int64_t ASrcFileSize, std::int32_t ABlockToRead,
                              std::uint32_t AProgressIteration, std::int64_t ABytesCopiedTotal) = 0;
  virtual void UpdateProgressBarTotal(std::int64_t ABytesCopiedTotal, bool ARedraw) = 0;
  virtual void SetProgressBarCurrent(int AProgress) = 0;
  virtual void UpdatePauseButtonText() = 0;
  // Total gauge to 0 of 1000, current gauge to 0 of 100.
  virtual void PrepareProgressBar() = 0;
  virtual void ShowPrefetchUsage(int AFileCount, std::int64_t AMemoryUsage) = 0;
  virtual void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                              std::int64_t AFileSize) = 0;
  // The file leaves the bad-sectors window.
  virtual void BadSectorsRemoveFile(const QString& ADstFileName) = 0;
};

class TGUICustomCommon;

class TGUIAbstractStateCommand : public TObject {
 public:
  virtual void Execute() = 0;
  // The command as one the queue may merge, or null. The queue asks this of every
  // pending command on each merge, where a cast across the hierarchy cost more than
  // the merge itself.
  virtual TGUICustomCommon* AsMergeable() { return nullptr; }

 private:
  friend class TGUIStateCommandQueue;
  std::uint64_t FTicket = 0;        // order of pushing, from 1
  std::uint64_t FOldestTicket = 0;  // the oldest ticket merged into this one
};

class TCustomGUIStateCommandQueue : public TThread {
 public:
  virtual void ProcessPendingCommands() = 0;
  virtual void GUISynchronize(const std::function<void()>& AMethod) = 0;
  // The queue takes the command.
  virtual void PushCommand(std::unique_ptr<TGUIAbstractStateCommand> ACommand) = 0;
};

class TGUICustomCommon : public TGUIAbstractStateCommand {
 public:
  explicit TGUICustomCommon(IGUIStateTarget* AForm) : FForm(AForm) {}
  TGUICustomCommon* AsMergeable() final { return this; }
  // Takes over what still matters of the older command of the same class it replaces.
  virtual void Accumulate(TGUICustomCommon& APrevious) = 0;
  // False: never merged, and no merge reaches across it.
  virtual bool CanAccumulate() const = 0;

 protected:
  IGUIStateTarget* FForm;  // not owned
};

class TSetCopyProgressGUIState : public TGUICustomCommon {
 public:
  explicit TSetCopyProgressGUIState(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TSetCopyProgressGUIState(IGUIStateTarget* AForm, const QString& ALabelCurrentCopy,
                           const QString& ALabelCopiedPercents);
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }

  QString LabelCurrentCopy;
  QString LabelCopiedPercents;
};

class TSetLabelCurrentCopy : public TGUICustomCommon {
 public:
  explicit TSetLabelCurrentCopy(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TSetLabelCurrentCopy(IGUIStateTarget* AForm, const QString& ALabelCurrentCopy);
  // "Copying %s to %s" or "Moving %s to %s", translated and formatted only when the
  // command runs: most such labels of a job of small files are overtaken in the queue.
  static std::unique_ptr<TSetLabelCurrentCopy> CopyingFile(IGUIStateTarget* AForm, const QString& ASource,
                                                           const QString& ATarget, bool AMoving);
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }

  QString LabelCurrentCopy;

 private:
  QString FSource, FTarget;
  enum class TKind : std::uint8_t { Text, Copying, Moving } FKind = TKind::Text;
};

// The counts of files copied fully and partially in this pass; a newer one overtakes it.
class TSetCopiedCounts : public TGUICustomCommon {
 public:
  TSetCopiedCounts(TProgressModel* AModel, int AFully, int APartially);
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }

 private:
  TProgressModel* FModel;
  int FFully, FPartially;
};

class TSetProgressInfo : public TGUICustomCommon {
 public:
  explicit TSetProgressInfo(IGUIStateTarget* AForm);
  TSetProgressInfo(IGUIStateTarget* AForm, std::unique_ptr<TProgressInfo> AProgressInfo);
  ~TSetProgressInfo() override;
  // Frees the report afterwards, also when the target raises.
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }
  // Whether this report is of the same file for the same window as AInfo would be.
  bool OfSameFile(const IGUIStateTarget* AForm, const TProgressInfo& AInfo) const {
    return FForm == AForm && ProgressInfo && ProgressInfo->FInfo == AInfo.FInfo;
  }

  std::unique_ptr<TProgressInfo> ProgressInfo;
};

class TGUIShowBadSectorsInfo : public TGUICustomCommon {
 public:
  explicit TGUIShowBadSectorsInfo(IGUIStateTarget* AForm);
  TGUIShowBadSectorsInfo(IGUIStateTarget* AForm, std::unique_ptr<TShowBadSectorsInfo> AShowBadSectorsInfo);
  ~TGUIShowBadSectorsInfo() override;
  // Frees the notice afterwards, also when the target raises.
  void Execute() override;
  [[noreturn]] void Accumulate(TGUICustomCommon&) override;
  bool CanAccumulate() const override { return false; }

  std::unique_ptr<TShowBadSectorsInfo> ShowBadSectorsInfo;
};

class TBadSectorsFMRemoveFile : public TGUICustomCommon {
 public:
  explicit TBadSectorsFMRemoveFile(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TBadSectorsFMRemoveFile(IGUIStateTarget* AForm, const QString& ADstFileName);
  void Execute() override;
  [[noreturn]] void Accumulate(TGUICustomCommon&) override;
  bool CanAccumulate() const override { return false; }

  QString DstFileName;
};

class TUpdateProgressBarTotal : public TGUICustomCommon {
 public:
  explicit TUpdateProgressBarTotal(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TUpdateProgressBarTotal(IGUIStateTarget* AForm, std::int64_t ABytesCopiedTotal, bool ARedraw = true);
  void Execute() override;
  void Accumulate(TGUICustomCommon& APrevious) override;
  bool CanAccumulate() const override { return true; }

  std::int64_t BytesCopiedTotal = 0;
  bool Redraw = true;
};

class TUpdateProgressBarCurrent : public TGUICustomCommon {
 public:
  explicit TUpdateProgressBarCurrent(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TUpdateProgressBarCurrent(IGUIStateTarget* AForm, int AProgress);
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }

  int Progress = 0;
};

class TUpdatePauseButtonText : public TGUICustomCommon {
 public:
  explicit TUpdatePauseButtonText(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }
};

class TPrepareProgressBar : public TGUICustomCommon {
 public:
  explicit TPrepareProgressBar(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return false; }
};

class TShowPrefetchUsage : public TGUICustomCommon {
 public:
  explicit TShowPrefetchUsage(IGUIStateTarget* AForm) : TGUICustomCommon(AForm) {}
  TShowPrefetchUsage(IGUIStateTarget* AForm, int AFileCount, std::int64_t AMemoryUsage);
  void Execute() override;
  void Accumulate(TGUICustomCommon&) override {}
  bool CanAccumulate() const override { return true; }

  int FileCount = 0;
  std::int64_t MemoryUsage = 0;
};

// One queue per job. Made on the main thread; the thread runs from Start() on.
// Commands still queued when it is freed are freed without running.
class TGUIStateCommandQueue : public TCustomGUIStateCommandQueue, public ISFProgressSink {
 public:
  TGUIStateCommandQueue();
  ~TGUIStateCommandQueue() override;

  // Where the copy worker's reports are shown; set before the worker runs.
  void SetProgressTarget(IGUIStateTarget* ATarget) { FProgressTarget = ATarget; }
  // ISFProgressSink: the worker's reports become commands. Without a target they are dropped.
  void PushProgress(std::unique_ptr<TProgressInfo> AInfo) override;
  void PushBadSectors(std::unique_ptr<TShowBadSectorsInfo> AInfo) override;

  // Counts the queue as running before its thread exists, so a flush right after Start waits.
  void Start();
  // Any thread.
  void PushCommand(std::unique_ptr<TGUIAbstractStateCommand> ACommand) override;
  // The same for several commands, in their order, in one hold of the queue's lock.
  template <class... TCommand>
  void PushCommands(std::unique_ptr<TCommand>... ACommands) {
    TSafeObjectQueue<TGUIAbstractStateCommand>::TWriteAccess queue(FQueue);
    (
        [&] {
          if (ACommands) PushLocked(*queue, std::move(ACommands));
        }(),
        ...);
  }
  // Returns once every command pushed before the call has run (or was overtaken by a
  // newer one that has run), or at once when the queue thread is not running. Meant
  // for threads other than the queue's; on the main thread it runs queued main-thread
  // work while it waits.
  void ProcessPendingCommands() override;
  // Nothing runs while the application terminates.
  void GUISynchronize(const std::function<void()>& AMethod) override;

  // The thread's wake-up slice when nobody signals it.
  static constexpr std::uint32_t kIdleWaitMs = 200;
  // While commands keep coming, the pause after a batch that did not fill, so the next
  // one gathers (and merges) more: one hand-over to the main thread per pause rather than
  // one every few files. Shorter than the window's refresh; a caller waiting for the
  // queue ends it at once.
  static constexpr std::uint32_t kGatherMs = 10;

 protected:
  void Execute() override;

 private:
  // Pushes under the queue's write lock, which the caller holds.
  void PushLocked(TSafeObjectQueue<TGUIAbstractStateCommand>::TQueue& AQueue,
                  std::unique_ptr<TGUIAbstractStateCommand> ACommand);
  // Merges in FTaken, on the queue thread.
  void MergePending(TObjectQueueUnLinear<TGUIAbstractStateCommand>& AQueue);
  // Moves every pushed command, in order, to the end of FTaken.
  void TakePushed();
  void ProcessQueue();
  void PublishProgress();
  bool CaughtUp(std::uint64_t ATarget);

  IGUIStateTarget* FProgressTarget = nullptr;
  TSafeObjectQueue<TGUIAbstractStateCommand> FQueue{true};
  // Commands taken out of FQueue and not yet run, all older than those still in it;
  // merged by the queue thread alone, without the producers' lock.
  TObjectQueueUnLinear<TGUIAbstractStateCommand> FTaken{true};
  TEvent FSignal{false, false};

  std::mutex FTicketLock;
  std::condition_variable FTicketChanged;
  std::uint64_t FPushed = 0;       // tickets handed out; guarded by the queue's write lock
  std::uint64_t FOutstanding = 1;  // lowest ticket not yet carried out; guarded by FTicketLock
  bool FRunning = false;           // guarded by FTicketLock
  int FWaiters = 0;                // guarded by FTicketLock
};
