#include "foundation/ipc/CommonUserFolderServiceBackend.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/Trace.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

// ---------------------------------------------------------------------------------
// Prompts

namespace {

void TellStandardError(const QString& caption, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  std::fflush(stderr);
}

std::mutex GPromptsLock;
ICommonUserFolderServicePromptsPtr GPrompts;

}  // namespace

TModalResult TCommonUserFolderServiceDefaultPrompts::MessageDlg(TMsgDlgType /*dlgType*/,
                                                                TMsgDlgButtons /*buttons*/,
                                                                const QString& caption, const QString& text) {
  TraceLine(QStringLiteral("[Error]: ") + caption + QStringLiteral(": ") + text);
  TellStandardError(caption, text);
  return mrIgnore;
}

void TCommonUserFolderServiceDefaultPrompts::ShowWarning(const QString& caption, const QString& text) {
  TraceLine(QStringLiteral("[Warning]: ") + caption + QStringLiteral(": ") + text);
  TellStandardError(caption, text);
}

void TCommonUserFolderServiceDefaultPrompts::EndProcess(int exitCode) {
  // "At once" is meant: the client is used from any thread and first during start-up,
  // before an event loop runs, where QCoreApplication::exit would do nothing and a
  // caller that went on would use channels that are not there. Exit handlers and
  // static destructors are skipped too, as they would run under the program's live
  // threads. Shared files are always replaced atomically, so none is left half written.
  std::fflush(nullptr);
  ::_exit(exitCode);
}

ICommonUserFolderServicePromptsPtr CommonUserFolderServicePrompts() {
  std::lock_guard lock(GPromptsLock);
  if (!GPrompts) GPrompts = std::make_shared<TCommonUserFolderServiceDefaultPrompts>();
  return GPrompts;
}

void SetCommonUserFolderServicePrompts(ICommonUserFolderServicePromptsPtr prompts) {
  std::lock_guard lock(GPromptsLock);
  GPrompts = std::move(prompts);
}

// ---------------------------------------------------------------------------------
// Connection

TCommonUserFolderServiceBackend::TCommonUserFolderServiceBackend(ICommonUserFolderServicePromptsPtr prompts,
                                                                 const TInstructionChannelTimings& timings)
    : FPrompts(prompts ? std::move(prompts) : CommonUserFolderServicePrompts()), FTimings(timings) {
  Connect();
}

TCommonUserFolderServiceBackend::~TCommonUserFolderServiceBackend() {
  Disconnect();
}

void TCommonUserFolderServiceBackend::WaitForService() {
  while (!FCoordinationChannel->WaitForServer()) {
    const TModalResult answer = FPrompts->MessageDlg(
        TMsgDlgType::mtError, mbAbort | mbRetry | mbIgnore, QStringLiteral("Interoperation error"),
        QStringLiteral("Can't access Common Users Folder Service\n"
                       "Try again? Skip? Abort application?"));
    if (answer == mrRetry) continue;
    if (answer == mrAbort) {
      FPrompts->EndProcess(1);
      throw EUserAbort(QStringLiteral("Aborted while waiting for the Common Users Folder Service"));
    }
    // Ignore, or a box closed without a choice: go on without waiting, never loop
    // unasked.
    return;
  }
}

void TCommonUserFolderServiceBackend::Connect() {
  // Whether service mode applies is the client's choice of backend; a backend that
  // exists always connects.
  try {
    FCoordinationChannel = std::make_unique<TCommonUserFolderCoordinatorInstructionChannel>(FTimings);
    FPrivateChannel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(getpid(), FTimings);
    WaitForService();
    FCoordinationChannel->OpenAsClient(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    AskForCreateApplicationDefaultChannel(*FCoordinationChannel);
    FPrivateChannel->OpenAsClient(kDefaultChannelMemSize, kDefaultChannelMemSize);
  } catch (const EAbort&) {
    Disconnect();
    throw;
  } catch (const Exception& e) {
    FPrompts->ShowWarning(QStringLiteral("Service interoperation"),
                          QStringLiteral("Orvane Common Users Folder Service looks like not started yet: ") +
                              QStringLiteral("\n\r") + e.Message());
    // Half-made channels would pass the next operation's check (a default channel
    // that is not stopped) and fail every request; dropped, the next one connects anew.
    Disconnect();
    throw;
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TCommonUserFolderServiceBackend::Ensure() {
  if (!FPrivateChannel || FPrivateChannel->IsServerStopped()) {
    Disconnect();
    Connect();
  }
}

void TCommonUserFolderServiceBackend::Disconnect() noexcept {
  FPrivateChannel.reset();
  if (FCoordinationChannel) {
    try {
      if (FCoordinationChannel->IsServerActive()) {
        AskForCloseApplicationDefaultChannel(*FCoordinationChannel);
        // The request is sent without waiting for the service to take it. Opening the
        // coordinator again (a reconnect) resets this side's marks and would wipe it
        // unread, so wait, within the channel's limit, until it is taken.
        if (!FCoordinationChannel->ValueToRemoteIsRead().WaitFor(FCoordinationChannel->SynchronousWaitTime()))
          TraceLine(QStringLiteral(
              "[Error]: the Common Users Folder Service did not take the request to close the channel"));
      }
    } catch (const std::exception& e) {
      TraceException(e);
    }
    FCoordinationChannel.reset();
  }
}

// ---------------------------------------------------------------------------------
// Operations

bool TCommonUserFolderServiceBackend::FileExists(const QString& relativePath) {
  Ensure();
  return IsOrvaneCommonUsersFileExists(*FPrivateChannel, relativePath);
}

void TCommonUserFolderServiceBackend::DeleteFile(const QString& relativePath) {
  Ensure();
  ::DeleteFile(*FPrivateChannel, relativePath);
}

qint64 TCommonUserFolderServiceBackend::GetFileStamp(const QString& relativePath) {
  Ensure();
  return GetOrvaneCommonUsersFileStamp(*FPrivateChannel, relativePath);
}

void TCommonUserFolderServiceBackend::LoadStreamFromFile(TStream& target, const QString& relativePath) {
  Ensure();
  ReadStreamFromOrvaneCommonUsersFile(*FPrivateChannel, relativePath, target);
}

void TCommonUserFolderServiceBackend::SaveStreamToFile(TStream& source, const QString& relativePath,
                                                       bool updateFileStamp) {
  Ensure();
  WriteStreamToOrvaneCommonUsersFile(*FPrivateChannel, relativePath, source, updateFileStamp);
}

void TCommonUserFolderServiceBackend::LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) {
  Ensure();
  TMemoryStream content;
  ReadStreamFromOrvaneCommonUsersFile(*FPrivateChannel, relativePath, content);
  target.SetText(QString::fromUtf8(content.Bytes()));
}

void TCommonUserFolderServiceBackend::SaveAnsiTextToFile(const TStringList& source,
                                                         const QString& relativePath) {
  Ensure();
  TMemoryStream content(source.Text().toUtf8());
  WriteStreamToOrvaneCommonUsersFile(*FPrivateChannel, relativePath, content, false);
}

void TCommonUserFolderServiceBackend::RegisterProgram(const QByteArray& programName) {
  Ensure();
  ::RegisterProgram(*FCoordinationChannel, QString::fromUtf8(programName));
}

bool TCommonUserFolderServiceBackend::UnRegisterProgram(const QByteArray& programName) {
  Ensure();
  return ::UnRegisterProgram(*FCoordinationChannel, QString::fromUtf8(programName));
}
