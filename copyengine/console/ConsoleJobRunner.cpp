#include "copyengine/console/ConsoleJobRunner.h"

#include "copyengine/console/ConsoleJobPorts.h"
#include "copyengine/job/CopyActions.h"
#include "copyengine/job/CopyController.h"
#include "copyengine/job/CopyResult.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/Trace.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t gReceivedSignal = 0;

void OnCancelSignal(int ASignal) {
  gReceivedSignal = ASignal;
}

// The result of a run without a window: nothing to show, no repeat.
class TSilentResult : public ISFCopyResultPort {
 public:
  bool Begin(TUTF8RTHashedStringList&) override { return false; }
  int ShowModal() override { return kSFModalResultOK; }
  QStringList PathsToRepeat() override { return {}; }
  void End() override {}
};

class TConsoleView : public ISFCopyJobView {
 public:
  TConsoleView(FILE* AIn, FILE* AOut) : FQuery(0, AIn, AOut) {}
  QObject* Window() override { return nullptr; }
  void ViewChanged(const TProgressViewState&) override {}
  void ShowWindow() override {}
  void ShowNormal() override {}
  void ShowFiles(const QStringList&) override {}
  void ShowSpeedLimit(bool, int) override {}
  void CloseAtEnd() override {}
  void ProcessMessages() override {}
  QObject* BadSectorsWindow() override { return nullptr; }
  void ShowBadSectors(const QString&, TThreadSafeSFCopyInfo*, std::int64_t, std::int64_t) override {}
  void BadSectorsRemoveFile(const QString&) override {}
  void SetBadSectorsInfo(const QString&) override {}
  void FreeBadSectorsWindow() override {}
  ISFTargetQueryPort& TargetQuery() override { return FQuery; }
  ISFCopyResultPort& CopyResult() override { return FResult; }

 private:
  // Asks on the terminal; stdout stays free for the caller's own report.
  TSFConsoleTargetQuery FQuery;
  TSilentResult FResult;
};

class TConsoleOwner : public ISFCopyControllerOwner {
 public:
  TConsoleOwner(FILE* AIn, FILE* AOut) : FIn(AIn), FOut(AOut) {}
  std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob&) override {
    return std::make_unique<TConsoleView>(FIn, FOut);
  }
  void CopyActionRemove(TSFCopyController* AController) override {
    // The job is still there: sum it up before it goes.
    if (TSFCopyJob* job = AController->Job()) Summary = SFSummarizeJob(*job);
  }
  void OnExceptionHandler(TSFCopyController*, const std::exception_ptr& AError) override {
    Failed = true;
    try {
      std::rethrow_exception(AError);
    } catch (const Exception& e) {
      Error = e.Message();
    } catch (const std::exception& e) {
      Error = QString::fromLocal8Bit(e.what());
    } catch (...) {
      Error = QStringLiteral("Unknown error");
    }
  }
  void CopyControllerEnded(TSFCopyController*) override {
    Ended = true;
    MainThreadDispatcher::instance().wake();
  }

  TSFConsoleJobSummary Summary;
  bool Failed = false;
  QString Error;
  std::atomic<bool> Ended{false};

 private:
  FILE* FIn;
  FILE* FOut;
};

}  // namespace

int TSFConsoleJobSummary::ExitCode() const {
  if (Failed) return 2;
  // A cancelled job is never reported complete, even when it had copied nothing yet.
  return Partial == 0 && NotCopied == 0 && NotMoved == 0 && !Cancelled ? 0 : 1;
}

TSFConsoleJobSummary SFSummarizeJob(TSFCopyJob& AJob) {
  TSFConsoleJobSummary summary;
  summary.Cancelled = AJob.Canceled() && !AJob.CopyComplete();
  // Why a file the run left without a word was not copied.
  const QString unfinished = summary.Cancelled ? QStringLiteral("the job was cancelled")
                                               : QStringLiteral("the run did not reach it");
  TUTF8RTHashedStringList& paths = AJob.Paths();
  const QString movedByRenaming = QLatin1String(kSFItemDeletedMarker);
  for (int i = 0; i < paths.Count(); ++i) {
    TThreadSafeSFCopyInfo* info = SFEntryRecord(paths, i);
    // A job finished by renaming keeps its entries with their lines replaced by the
    // marker; the worker never saw them. A file among them is moved whole (nothing was
    // written); a folder, without a record, counts as nothing, as everywhere here.
    if (paths[i] == movedByRenaming) {
      if (info) {
        ++summary.Files;
        ++summary.Full;
      }
      continue;
    }
    // Decoded only for a line of the report: a job ends after the sum of every entry.
    const auto source = [&paths, i] { return SFEntrySource(paths[i]); };
    if (info == nullptr) {
      if (SFIsFolderPath(source())) continue;
      ++summary.Files;
      ++summary.NotCopied;
      summary.Problems.append(source() + QStringLiteral(": not copied: ") + unfinished);
      continue;
    }
    TSFCopyInfoReader r(*info);
    ++summary.Files;
    // A block read again is written again, and the record counts every write: the
    // summary counts what the target holds, no more than the file's size.
    const std::int64_t size = r->TotalSize();
    summary.Bytes += size > 0 ? std::min(r->BytesWriten(), size) : r->BytesWriten();
    for (int b = 0; b < r->BadSectorCount(); ++b) summary.BadBytes += r->BadSectors(b).Size();
    const TSFCopyOutcome outcome = SFCopyOutcomeOf(*r);
    if (outcome == sfoCopiedFully) {
      ++summary.Full;
      if (r->NotMoved()) {
        ++summary.NotMoved;
        summary.Problems.append(source() + QStringLiteral(": copied but not moved: ") + r->ErrorMessage());
      }
      continue;
    }
    QString reason = r->ErrorMessage();
    if (outcome == sfoCopiedPartially) {
      ++summary.Partial;
      if (reason.isEmpty()) reason = QStringLiteral("bad blocks left");
      summary.Problems.append(source() + QStringLiteral(": copied partially: ") + reason);
    } else if (!summary.Cancelled && SFSkippedByInstruction(*r)) {
      // In a cancelled job a refused question leaves its file "to be skipped" too: only a
      // job that ran to its end tells the two apart.
      ++summary.Skipped;
      if (!reason.isEmpty()) summary.Notes.append(source() + QStringLiteral(": skipped: ") + reason);
    } else {
      ++summary.NotCopied;
      if (reason.isEmpty()) reason = SFNotCopiedReason(*r);
      if (reason.isEmpty()) reason = unfinished;
      summary.Problems.append(source() + QStringLiteral(": not copied: ") + reason);
    }
  }
  // Renamed while another entry could not be: moved whole, though no longer listed.
  summary.Files += AJob.DroppedMovedFiles();
  summary.Full += AJob.DroppedMovedFiles();
  return summary;
}

namespace {
struct sigaction gOldInt {};
struct sigaction gOldTerm {};
}  // namespace

TSFCancelSignals::TSFCancelSignals() {
  gReceivedSignal = 0;
  struct sigaction sa {};
  sa.sa_handler = OnCancelSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &sa, &gOldInt);
  ::sigaction(SIGTERM, &sa, &gOldTerm);
}

TSFCancelSignals::~TSFCancelSignals() {
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
}

int TSFCancelSignals::Received() {
  return gReceivedSignal;
}

TSFConsoleJobSummary SFRunConsoleJob(const TStringList& AParams, TSFCopyJobOptions AOptions,
                                     const TSFCancelSignals* ASignals, FILE* AQuestionsIn,
                                     FILE* AQuestionsOut) {
  TraceLine(QStringLiteral("SFRunConsoleJob"));
  TConsoleOwner owner(AQuestionsIn, AQuestionsOut);
  auto* controller = new TSFCopyController(owner, std::move(AOptions));
  {
    // The job's threads inherit a mask that keeps the two signals off them, so they
    // reach this thread, which may be waiting on the terminal for an answer.
    sigset_t cancel, old;
    sigemptyset(&cancel);
    sigaddset(&cancel, SIGINT);
    sigaddset(&cancel, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &cancel, &old);
    controller->Start(AParams);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  bool cancelSent = false;
  MainThreadDispatcher::instance().waitPumping([&] {
    if (owner.Ended.load()) return true;
    // The controller lives until it said it ended; its job exists once its window does.
    if (ASignals && !cancelSent && TSFCancelSignals::Received() != 0)
      if (TSFCopyJob* job = controller->Job()) {
        TraceLine(QStringLiteral("A signal cancels the copy job"));
        job->CancelCopy();
        cancelSent = true;
      }
    return false;
  });
  TSFConsoleJobSummary summary = owner.Summary;
  summary.Failed = owner.Failed;
  summary.Error = owner.Error;
  if (cancelSent) summary.Cancelled = true;
  return summary;
}
