/*
 * Holds one login and password pair and hands it to threads, blocking a worker until a prompt on
 * the primary thread has ended. ReturnCredentials reaches ShowAndWait directly on that thread and
 * through the dispatcher from others. ShowingEnded then moves FGeneration on under FLock and wakes
 * the waiters, which read the stored pair again. SetAsAuthenticationManager has to run on the
 * thread that shows prompts, because it records its caller as that thread.
 */
#include "app/remote/credentials/ContextCredentials.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"
#include "vfs/core/FileSystemManager.h"

TContextCredentials::TContextCredentials() : FPrimaryThreadId(std::this_thread::get_id()) {}

TContextCredentials::~TContextCredentials() = default;

void TContextCredentials::Accept(const QString& login, const QString& password) {
  FLogin.SetValue(login);
  FPassword.SetValue(password);
}

void TContextCredentials::SetPrompt(IContextCredentialsPrompt* prompt) { FPrompt = prompt; }

void TContextCredentials::SetAsAuthenticationManager() {
  TraceLine(QStringLiteral("TContextCredentials.SetAsAuthenticationManager"));
  FPrimaryThreadId = std::this_thread::get_id();
  FileSystemManager()->SetAuthenticationContextManager(
      std::static_pointer_cast<TContextCredentials>(shared_from_this()));
  FIsSetAsAuthenticationManager = true;
}

void TContextCredentials::KnownCredentials(QString& login, QString& password) {
  login = FLogin.GetValue();
  password = FPassword.GetValue();
}

bool TContextCredentials::Declined() {
  std::lock_guard<std::mutex> guard(FLock);
  return FDeclined;
}

void TContextCredentials::ReturnCredentials(QString& login, QString& password) {
  login.clear();
  password.clear();
  login = FLogin.GetValue();
  // Nobody to answer, or the answer was already no: never a dialog (nor a wait).
  if (login.isEmpty() && !TUnattendedScope::Active() && !Declined()) {
    if (std::this_thread::get_id() == FPrimaryThreadId.load()) {
      ShowAndWait();
    } else {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FStopped) {
        // With FGeneration at 4, this request waits until it is 5 or more, so a spurious wake-up
        // does not end the wait.
        const quint64 asked = FGeneration;
        lock.unlock();
        // Held weakly, so a request still in the queue does not keep the broker alive.
        const std::weak_ptr<TContextCredentials> self =
            std::static_pointer_cast<TContextCredentials>(shared_from_this());
        MainThreadDispatcher::instance().post([self, asked] {
          const auto broker = self.lock();
          if (!broker) return;
          {
            // Answered meanwhile: nothing more to ask.
            std::lock_guard<std::mutex> guard(broker->FLock);
            // Two workers asking at generation 0 post two tasks; the first showing makes it 1, and
            // the second task returns here without a second dialog.
            if (broker->FGeneration != asked || broker->FStopped) return;
          }
          broker->ShowAndWait();
        });
        lock.lock();
        FCredentialsReady.wait(lock, [&] { return FGeneration != asked || FStopped; });
      }
    }
    login = FLogin.GetValue();
  }
  password = FPassword.GetValue();
}

void TContextCredentials::ShowAndWait() {
  TraceLine(QStringLiteral("TContextCredentials.ShowAndWait"));
  // A showing runs an event loop, so another request can arrive here while the prompt is still
  // open.
  if (FPrompt && FPrompt->IsShowing()) {
    // The showing that is open releases every waiter when it ends.
    FPrompt->WaitForShowingEnd();
    return;
  }
  try {
    if (FPrompt) FPrompt->ShowForRequest();
  } catch (...) {
    // A prompt that throws must still count as ended, or the waiting workers would stay blocked.
    ShowingEnded();
    throw;
  }
  ShowingEnded();
}

void TContextCredentials::ShowingEnded() {
  // Judged by the stored login, not by how the prompt closed. Once set, FDeclined is not cleared
  // again.
  const bool declined = FLogin.GetValue().isEmpty();
  {
    std::lock_guard<std::mutex> guard(FLock);
    ++FGeneration;
    FDeclined = FDeclined || declined;
  }
  FCredentialsReady.notify_all();
}

void TContextCredentials::ReleaseWaiters() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // FDeclined stays as it was, so a later request may still ask the user.
    ++FGeneration;
  }
  FCredentialsReady.notify_all();
}

void TContextCredentials::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
  }
  FCredentialsReady.notify_all();
  if (FIsSetAsAuthenticationManager) {
    // Both the dialog's destructor and the quit handler may call Shutdown; the flag makes the
    // uninstall happen once.
    FIsSetAsAuthenticationManager = false;
    FileSystemManager()->SetAuthenticationContextManager(nullptr);
  }
}

TContextCredentialsPtr ContextCredentials() {
  static const TContextCredentialsPtr broker = std::make_shared<TContextCredentials>();
  return broker;
}
