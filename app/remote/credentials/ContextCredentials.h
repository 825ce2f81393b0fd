#pragma once
// The credentials of the online-services user, kept for the whole run and handed to
// remote file systems whose hosts authenticate with them. A request from a worker
// thread while no login is known asks the user on the main thread and waits for the
// answer; the wait ends when any showing of the prompt ends, when waiters are
// released (a lister being aborted) or at shutdown, so no worker waits for ever on
// a program that is going away. Headless: the prompt is a port (the credentials
// dialog, or a fake in tests).

#include "foundation/threads/SafeValues.h"
#include "vfs/core/FSInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// What the credentials broker asks of its prompt. Main thread only.
class IContextCredentialsPrompt {
 public:
  virtual ~IContextCredentialsPrompt() = default;
  virtual bool IsShowing() = 0;
  // Shows the prompt for a request and returns when it ends; on OK it has called Accept.
  virtual void ShowForRequest() = 0;
  // Brings the showing to the front and runs events until it ends.
  virtual void WaitForShowingEnd() = 0;
};

class TContextCredentials : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  TContextCredentials();
  ~TContextCredentials() override;

  // Any thread: the accepted pair; asks the user first while no login is known. The
  // user is asked at most once per run: after a Cancel requests get the empty login at
  // once. A request from unattended work (TUnattendedScope) never asks.
  // An empty login means there is none (cancelled, unattended, or the program is ending).
  void ReturnCredentials(QString& login, QString& password) override;
  // Any thread: the stored pair, never asking.
  void KnownCredentials(QString& login, QString& password) override;
  // Whether the user cancelled the prompt of a request in this run.
  bool Declined();

  QString Login() { return FLogin.GetValue(); }
  QString Password() { return FPassword.GetValue(); }
  // Stores the pair the user accepted.
  void Accept(const QString& login, const QString& password);

  // Main thread: the prompt requests are shown with; null leaves requests unanswered
  // (they get what is stored).
  void SetPrompt(IContextCredentialsPrompt* prompt);
  // Main thread: records it as the thread that shows the prompt and installs this
  // object as the file-system manager's authentication context manager.
  void SetAsAuthenticationManager();
  bool IsSetAsAuthenticationManager() const { return FIsSetAsAuthenticationManager; }
  // Lets every waiting request go with what is stored.
  void ReleaseWaiters();
  // From now on requests never wait; waiting ones are let go. Uninstalls this object
  // from the file-system manager when it was installed.
  void Shutdown();

 private:
  void ShowAndWait();
  void ShowingEnded();

  TSafeString FPassword;
  TSafeString FLogin;
  std::mutex FLock;
  std::condition_variable FCredentialsReady;
  // Counts the ends of showings (and releases): a request waits for it to move on,
  // so an answer given before the worker starts waiting is never missed.
  quint64 FGeneration = 0;
  bool FStopped = false;
  bool FDeclined = false;  // a request's prompt ended without a login
  std::atomic<std::thread::id> FPrimaryThreadId;
  bool FIsSetAsAuthenticationManager = false;
  IContextCredentialsPrompt* FPrompt = nullptr;
};
using TContextCredentialsPtr = std::shared_ptr<TContextCredentials>;

// The process-wide broker, made on first use.
TContextCredentialsPtr ContextCredentials();
