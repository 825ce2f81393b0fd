#include "copyengine/job/CopyController.h"

#include "foundation/ipc/JobTotals.h"

#include "copyengine/job/SFWindows.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <pthread.h>
#include <unistd.h>

#include <future>
#include <system_error>

namespace {

// Holds logind's sleep inhibitor: the machine may not sleep or idle-suspend while the
// descriptor logind handed out stays open.
class TLogindKeepAwake : public ISFKeepAwake {
 public:
  explicit TLogindKeepAwake(const QString& AWhy) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
      TraceLine(QStringLiteral("Keep awake: no system bus, the machine may sleep during the copy"));
      return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Steadfile") << AWhy << QStringLiteral("block");
    // Bounded: a bus that does not answer must not hold the job up.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      TraceLine(QStringLiteral("Keep awake: logind refused: ") + reply.errorMessage());
      return;
    }
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (fd.isValid()) FFd = ::dup(fd.fileDescriptor());
  }
  ~TLogindKeepAwake() override {
    if (FFd >= 0) ::close(FFd);
  }

 private:
  int FFd = -1;
};

}  // namespace

std::unique_ptr<ISFKeepAwake> SFCreateKeepAwake(const QString& AWhy) {
  return std::make_unique<TLogindKeepAwake>(AWhy);
}

TSFCopyController::TSFCopyController(ISFCopyControllerOwner& AOwner, TSFCopyJobOptions AOptions)
    : FOwner(AOwner), FOptions(std::move(AOptions)) {
  TraceLine(QStringLiteral("TSFCopyController.Create"));
}

TSFCopyController::~TSFCopyController() {
  TraceLine(QStringLiteral("TSFCopyController.Destroy"));
  TraceLine(QStringLiteral("TSFCopyController.Destroy normal exit"));
}

void TSFCopyController::Start(const TStringList& AParams) {
  TraceLine(QStringLiteral("TSFCopyController.Start"));
  for (int i = 0; i < AParams.Count(); ++i) FParams.Add(AParams[i]);
  SetFreeOnTerminate(true);
  TThread::Start();
}

void TSFCopyController::Execute() {
  TraceLine(QStringLiteral("TSFCopyController.Execute"));
  // Thread names hold 15 bytes.
  pthread_setname_np(pthread_self(), "SFCopyControlle");
  // A silent job, or one a script waits for, has nobody to answer a question: what
  // it cannot do without one fails with a message instead of waiting.
  const TUnattendedScope unattended(StrAsBoolDef(FParams.Values(QStringLiteral("Silent")), false) ||
                                    !FParams.Values(QStringLiteral("FlagToNotifyAtEnd")).isEmpty());
  try {
    try {
      Synchronize([this] { CreateCopyForm(); });
      DoCopyProcess();
    } catch (...) {
      // A waiting helper learns why before the end-of-job event is set.
      ReportFailureToWaiter(std::current_exception());
      Synchronize([this] { FreeCopyForm(); });
      Terminate();
      throw;
    }
    Synchronize([this] { FreeCopyForm(); });
    Terminate();
  } catch (...) {
    FError = std::current_exception();
    if (!IsSilentAbort(FError)) {
      try {
        Synchronize([this] { DoNotifyAboutError(); });
      } catch (const Exception& e) {
        TraceException(e);
      }
    }
    FError = nullptr;
  }
  FOwner.CopyControllerEnded(this);
}

void TSFCopyController::CreateCopyForm() {
  TraceLine(QStringLiteral("TSFCopyController.CreateCopyForm"));
  FJob = std::make_unique<TSFCopyJob>(FParams, FOptions);
  FGUIStateQueue = std::make_unique<TGUIStateCommandQueue>();
  FJob->SetQueue(FGUIStateQueue.get());
  FGUIStateQueue->Start();
  FView = FOwner.CreateCopyView(*FJob);
  FJob->SetView(FView.get());
}

void TSFCopyController::RegisterGUIInWindows() {
  TraceLine(QStringLiteral("TSFCopyController.RegisterGUIInWindows"));
  if (QObject* window = FView ? FView->Window() : nullptr)
    if (TSFWindows* windows = SFWindows()) windows->AddWindow(window);
}

void TSFCopyController::GUIDetectActions() {
  TraceLine(QStringLiteral("TSFCopyController.GUIDetectActions"));
  FDetectActions = FJob->DetectActions();
}

bool TSFCopyController::FinishByRenaming() {
  if (!FDetectActions || !FJob->Command().MoveItems || !FJob->DoMoveItems()) return false;
  FJob->SetCopyComplete();
  FJob->NotifySubscribersOnCopyEnd();
  return true;
}

void TSFCopyController::DoCopyProcess() {
  TraceLine(QStringLiteral("TSFCopyController.DoCopyProcess"));
  try {
    Synchronize([this] { RegisterGUIInWindows(); });
    // Asked for on the side: the walk does not wait for the system bus's answer. The
    // inhibitor is held until the copy is over (the future owns it); a failure to get
    // one leaves the copy as it is.
    const auto keepAwake = [factory = FKeepAwake] {
      return factory ? factory() : SFCreateKeepAwake(QStringLiteral("Copying files"));
    };
    std::future<std::unique_ptr<ISFKeepAwake>> awake;
    try {
      awake = std::async(std::launch::async, keepAwake);
    } catch (const std::system_error&) {
      awake = std::async(std::launch::deferred, keepAwake);  // no thread to be had: asked here
      awake.wait();
    }
    try {
      FJob->Analyze();
      GUIDetectActions();
      if (FinishByRenaming()) return;
    } catch (...) {
      // Nothing that still polls the job may go on.
      FJob->CancelCopy();
      throw;
    }
    int result;
    do {
      result = FJob->StartCopyingAll();
      if (result == kSFModalResultRetry) {
        GUIDetectActions();
        if (FinishByRenaming()) return;
      }
    } while (result == kSFModalResultRetry);
  } catch (const EAbort&) {
    // A cancel, a refused question or a broken walk ends the job without a word.
  }
}

void TSFCopyController::FreeCopyForm() {
  TraceLine(QStringLiteral("TSFCopyController.FreeCopyForm"));
  // Read-ahead and worker first, so no late report reaches the queue or the window.
  if (FJob) FJob->Shutdown();
  FOwner.CopyActionRemove(this);
  // The queue goes before the window: no queued command may reach a freed window.
  FGUIStateQueue.reset();
  if (FView) FView->FreeBadSectorsWindow();
  if (FJob) FJob->SetView(nullptr);
  FView.reset();
  const bool hadJob = FJob != nullptr;
  // The job's destructor sets the end-of-job event.
  FJob.reset();
  if (!hadJob) SFSetFlagToNotifyAtEnd(FParams.Values(QStringLiteral("FlagToNotifyAtEnd")));
  TraceLine(QStringLiteral("TSFCopyController.FreeCopyForm normail exit"));
}

void TSFCopyController::ReportFailureToWaiter(const std::exception_ptr& AError) const {
  if (IsSilentAbort(AError)) return;
  SFReportJobFailure(FParams.Values(QStringLiteral("FlagToNotifyAtEnd")), ExceptionMessage(AError));
}

void TSFCopyController::DoNotifyAboutError() {
  TraceLine(QStringLiteral("TSFCopyController.DoNotifyAboutError"));
  FOwner.OnExceptionHandler(this, FError);
}
