#pragma once
// Runs one copy job on a thread of its own: makes the job and its window, keeps the
// machine awake, walks the job through its phases, repeats the run while the result
// dialog asks for it, and frees everything on the main thread. The controller frees
// itself when its thread ends.
//
// The end-of-job event named by the command is set on every way out, also when the
// command could not be read or the window could not be made, so a program waiting
// for it never hangs.

#include "copyengine/job/CopyJob.h"
#include "copyengine/job/CopyJobPorts.h"
#include "foundation/rtl/StringList.h"
#include "foundation/threads/ThreadTools.h"

#include <exception>
#include <memory>

class TSFCopyController;

// What the controller needs of the program that starts it (the main window, the
// console runner, a test). Main thread.
class ISFCopyControllerOwner {
 public:
  virtual ~ISFCopyControllerOwner() = default;
  // Makes the job's window; the job is complete apart from it.
  virtual std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob& AJob) = 0;
  // The controller has freed its window and leaves the owner's list of copy actions.
  virtual void CopyActionRemove(TSFCopyController* AController) = 0;
  // A job ended with an error other than a cancel; called once, after the window is gone.
  virtual void OnExceptionHandler(TSFCopyController* ASender, const std::exception_ptr& AError) = 0;
  // The controller's thread is about to end; nothing of it may be used afterwards.
  virtual void CopyControllerEnded(TSFCopyController* AController) { (void)AController; }
};

// Keeps the machine awake through logind while it lives; without a system bus, or
// when logind refuses, it only logs that.
std::unique_ptr<ISFKeepAwake> SFCreateKeepAwake(const QString& AWhy);

class TSFCopyController : public TThread {
 public:
  // Main thread. Nothing runs before Start.
  explicit TSFCopyController(ISFCopyControllerOwner& AOwner, TSFCopyJobOptions AOptions = {});
  ~TSFCopyController() override;

  // Copies the command list and starts the thread; the controller frees itself at its end.
  void Start(const TStringList& AParams);

  // The job and its window: null before the thread made them and after they were freed.
  // Main thread.
  TSFCopyJob* Job() const { return FJob.get(); }
  ISFCopyJobView* View() const { return FView.get(); }

  // How the keep-awake request is made; tests replace it.
  using TKeepAwakeFactory = std::function<std::unique_ptr<ISFKeepAwake>()>;
  void SetKeepAwakeFactory(TKeepAwakeFactory AFactory) { FKeepAwake = std::move(AFactory); }

 protected:
  void Execute() override;

 private:
  void CreateCopyForm();
  void RegisterGUIInWindows();
  void GUIDetectActions();
  void DoCopyProcess();
  bool FinishByRenaming();
  void FreeCopyForm();
  void DoNotifyAboutError();
  // Tells a helper that waits on the job's event that it failed, and why.
  void ReportFailureToWaiter(const std::exception_ptr& AError) const;

  ISFCopyControllerOwner& FOwner;
  TSFCopyJobOptions FOptions;
  TStringList FParams;
  std::exception_ptr FError;
  std::unique_ptr<TSFCopyJob> FJob;
  std::unique_ptr<ISFCopyJobView> FView;
  std::unique_ptr<TGUIStateCommandQueue> FGUIStateQueue;
  bool FDetectActions = false;
  TKeepAwakeFactory FKeepAwake;
};
