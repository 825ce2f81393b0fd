#pragma once
// The common users folder held by the separate common-users-folder service: every
// operation is a request over the service's coordinator channel or over this
// process's own default channel. The client chooses this backend only when file mode
// is off; it can also be given to a client directly.
//
// Connecting waits for the service and, while it does not answer, asks the user
// whether to wait again, go on without it or end the program. Questions, the warning
// of a failed connection and ending the process go through a prompts port, so the
// unit needs no widgets and tests never show a box nor exit.

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/ipc/CommonUsersServiceRequests.h"
#include "foundation/language/MessageDlgTypes.h"
#include "foundation/rtl/Interface.h"

#include <QString>

#include <memory>

// What the service backend needs from the program around it. Calls may come from any
// thread that uses the client: an implementation with windows runs them on the main
// thread itself.
class ICommonUserFolderServicePrompts : public virtual IInterface {
 public:
  // The system's message box over the desktop; returns the pressed button's result.
  virtual TModalResult MessageDlg(TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& caption,
                                  const QString& text) = 0;
  // A plain warning box over the desktop.
  virtual void ShowWarning(const QString& caption, const QString& text) = 0;
  // Ends the process at once with the exit code. Returns only where ending is not
  // wanted (tests); the caller then gives up with EUserAbort.
  virtual void EndProcess(int exitCode) = 0;
};
using ICommonUserFolderServicePromptsPtr = std::shared_ptr<ICommonUserFolderServicePrompts>;

// Headless prompts: texts go to the trace and to standard error, and no one is asked,
// so questions are answered Ignore (the connection then fails with its warning instead
// of waiting forever). The program's forms derive from this and show real boxes.
class TCommonUserFolderServiceDefaultPrompts : public ICommonUserFolderServicePrompts {
 public:
  TModalResult MessageDlg(TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& caption,
                          const QString& text) override;
  void ShowWarning(const QString& caption, const QString& text) override;
  // Flushes standard output and error and leaves without running exit handlers or
  // static destructors: see the source for why.
  [[noreturn]] void EndProcess(int exitCode) override;
};

// The process's prompts, used by service backends made without their own. Never null;
// setting null restores the headless default.
ICommonUserFolderServicePromptsPtr CommonUserFolderServicePrompts();
void SetCommonUserFolderServicePrompts(ICommonUserFolderServicePromptsPtr prompts);

// Not thread-safe on its own: the client serialises every call under its lock.
class TCommonUserFolderServiceBackend : public ICommonUserFolderBackend {
 public:
  // Connects at once; a connection that fails raises here after its warning.
  explicit TCommonUserFolderServiceBackend(ICommonUserFolderServicePromptsPtr prompts = nullptr,
                                           const TInstructionChannelTimings& timings = {});
  // Disconnects.
  ~TCommonUserFolderServiceBackend() override;
  TCommonUserFolderServiceBackend(const TCommonUserFolderServiceBackend&) = delete;
  TCommonUserFolderServiceBackend& operator=(const TCommonUserFolderServiceBackend&) = delete;

  // Names go to the service as given; it resolves them against its folder. Every
  // operation first rebuilds the channels when the service has stopped serving them.
  bool FileExists(const QString& relativePath) override;
  void DeleteFile(const QString& relativePath) override;
  qint64 GetFileStamp(const QString& relativePath) override;
  void LoadStreamFromFile(TStream& target, const QString& relativePath) override;
  void SaveStreamToFile(TStream& source, const QString& relativePath, bool updateFileStamp) override;
  // The list's text travels as UTF-8; a save never raises the stamp.
  void LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) override;
  void SaveAnsiTextToFile(const TStringList& source, const QString& relativePath) override;
  void RegisterProgram(const QByteArray& programName) override;
  bool UnRegisterProgram(const QByteArray& programName) override;

  // Waits for the service (asking the user while it does not answer), then opens the
  // coordinator channel, asks for this process's default channel and opens it. On a
  // failure the user is warned, nothing stays half open, and the failure is raised.
  void Connect();
  // Connects again when there is no default channel or the service marked it stopped.
  void Ensure();
  // Drops the default channel, tells an active service to close it and drops the
  // coordinator channel. Never raises: the request is only a courtesy to the service.
  void Disconnect() noexcept;

 private:
  // Waits for the service until it answers or the user stops waiting.
  void WaitForService();

  ICommonUserFolderServicePromptsPtr FPrompts;
  TInstructionChannelTimings FTimings;
  std::unique_ptr<TCommonUserFolderCoordinatorInstructionChannel> FCoordinationChannel;
  std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> FPrivateChannel;
};
