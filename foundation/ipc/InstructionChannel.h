#pragma once
// A two-way text channel between two processes of one user: one side opens it as
// server, the other as client. Each direction has its own shared memory of a fixed
// size; a longer message travels in chunks of (size - 1) bytes, handed over through
// named events and a named mutex. Every channel object runs a reader and a writer
// thread, so a message is produced and consumed while the caller waits with a limit.
//
// All objects live in the user's own runtime folder, which is checked to belong to
// the user and be closed to everyone else, and every object in it is checked to be
// the user's file: no other local user can plant or answer a channel.

#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/system/AccessTools.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

// Time limits of a channel; tests shorten them.
struct TInstructionChannelTimings {
  // Limit of every wait of the channel and its threads.
  std::uint32_t SynchronousWaitTime = 10000;
  // WaitForServer: attempts, each a wait for the active mark and then a pause.
  int ServerWaitAttempts = 60;
  std::uint32_t ServerWaitMs = 500;
  std::uint32_t ServerPauseMs = 500;
  // How often an idle thread looks at its caller's signal and at termination.
  std::uint32_t PollMs = 20;
};

class TInterprocessInstructionChannel;

// Receives messages from the remote into its store.
class TInterprocessReader {
 public:
  explicit TInterprocessReader(TInterprocessInstructionChannel& AOwner);
  ~TInterprocessReader();
  TInterprocessReader(const TInterprocessReader&) = delete;
  TInterprocessReader& operator=(const TInterprocessReader&) = delete;

  // Asks for the message, waits up to the limit for it and returns it; with ACleanUp
  // the store is emptied. A failed receive is raised here.
  QByteArray GetDataAsAnsiString(bool ACleanUp);
  QString GetDataAsWideString(bool ACleanUp);

 private:
  void Execute();
  void Receive(bool ASignalled);

  TInterprocessInstructionChannel& FOwner;
  std::mutex FLock;
  std::condition_variable FChanged;
  QByteArray FStore;
  bool FSignal = false;
  bool FDataReady = false;
  std::exception_ptr FError;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// Sends one message at a time to the remote.
class TInterprocessWriter {
 public:
  explicit TInterprocessWriter(TInterprocessInstructionChannel& AOwner);
  ~TInterprocessWriter();
  TInterprocessWriter(const TInterprocessWriter&) = delete;
  TInterprocessWriter& operator=(const TInterprocessWriter&) = delete;

  // Hands the bytes to the thread and waits up to the limit until they are sent. A
  // refused or failed transfer is raised here.
  void SendAnsiString(const QByteArray& AValue);
  void SendWideString(const QString& AValue);

 private:
  void Execute();

  TInterprocessInstructionChannel& FOwner;
  std::mutex FLock;
  std::condition_variable FChanged;
  QByteArray FDataToSend;
  // Requests are numbered so a late completion of an abandoned one is not taken for
  // the completion of the next.
  std::uint64_t FRequested = 0;
  std::uint64_t FDone = 0;
  std::exception_ptr FError;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TInterprocessInstructionChannel {
 public:
  explicit TInterprocessInstructionChannel(const QString& ACommonName,
                                           const TInstructionChannelTimings& ATimings = {});
  virtual ~TInterprocessInstructionChannel();
  TInterprocessInstructionChannel(const TInterprocessInstructionChannel&) = delete;
  TInterprocessInstructionChannel& operator=(const TInterprocessInstructionChannel&) = delete;

  void OpenAsServer(std::int32_t AServerMemSize, std::int32_t AClientMemSize);
  void OpenAsClient(std::int32_t AServerMemSize, std::int32_t AClientMemSize);
  // Closes both memories; the events keep their state. The server also removes the
  // memories' names, so no client opens a server's leftovers.
  void Close();

  bool WaitForServer();
  bool IsServerActive() const;
  void MarkServerAsActive();
  void MarkServerAsInactive();

  bool IsRemoteValueSet() const;
  void MarkMessageFromRemoteAsRead();
  bool RemoteSupportsChunks() const;
  void SetFirstChunkToRemote();

  void SetInstructionsToRemoteAsync(const QString& Value);
  void SetInstructionsToRemoteSync(const QString& Value);
  QString GetInstructionsFromRemoteSync();

  std::uint32_t SynchronousWaitTime() const { return FSynchronousWaitTime.load(); }
  void SetSynchronousWaitTime(std::uint32_t AValue) { FSynchronousWaitTime.store(AValue); }
  const QString& CommonName() const { return FCommonName; }
  bool ServerMode() const { return FServerMode.load(); }

  // Direction-dependent views of the events.
  TNamedEvent& ValueToRemoteIsSet() { return FServerMode ? FServerValueIsSet : FClientValueIsSet; }
  TNamedEvent& ValueToRemoteIsRead() { return FServerMode ? FServerValueIsRead : FClientValueIsRead; }
  TNamedEvent& ValueFromRemoteIsSet() { return FServerMode ? FClientValueIsSet : FServerValueIsSet; }
  TNamedEvent& ValueFromRemoteIsRead() { return FServerMode ? FClientValueIsRead : FServerValueIsRead; }
  TNamedEvent& FirstChunkFromRemoteIsSet() {
    return FServerMode ? FFirstChunkFromClientIsSet : FFirstChunkFromServerIsSet;
  }

 protected:
  // The registered-users access list the channel's objects are made with.
  const TSecurityAttributes* Security() const { return FSecurity.DACLPointer(); }

 private:
  friend class TInterprocessReader;
  friend class TInterprocessWriter;

  TNamedEvent MakeEvent(const char* APrefix);
  void ResetClientSide();
  // The thread side of a transfer; both run with FOpenLock held shared.
  void SendMessage(const QByteArray& AData, const std::atomic<bool>& AStop);
  QByteArray ReceiveMessage(const std::atomic<bool>& AStop);
  bool IsOpen() const;
  const TInstructionChannelTimings& Timings() const { return FTimings; }

  TInstructionChannelTimings FTimings;
  std::atomic<std::uint32_t> FSynchronousWaitTime;
  QString FCommonName;
  TDACLBuilder FSecurity;
  std::atomic<bool> FServerMode{false};
  // Held exclusively while the memories are opened or closed, shared by a transfer.
  mutable std::shared_mutex FOpenLock;
  TGlobalShareMem FInstructionsToServer;
  TGlobalShareMem FInstructionsToClient;
  TNamedEvent FServerValueIsSet;
  TNamedEvent FServerValueIsRead;
  TNamedEvent FClientValueIsSet;
  TNamedEvent FClientValueIsRead;
  TNamedEvent FChunkToServerIsReadByServer;
  TNamedEvent FChunkToClientIsReadByClient;
  TNamedEvent FChunkToServerIsSetByClient;
  TNamedEvent FChunkToClientIsSetByServer;
  TNamedEvent FServerSupportsChunks;
  TNamedEvent FClientSupportsChunks;
  TNamedEvent FFirstChunkFromServerIsSet;
  TNamedEvent FFirstChunkFromClientIsSet;
  TNamedEvent FServerIsActive;
  TNamedMutex FMutualAccess;
  // Last, so the threads stop before anything they use goes.
  std::unique_ptr<TInterprocessReader> FReader;
  std::unique_ptr<TInterprocessWriter> FWriter;
};
