/*
 * Carries text messages between a server and a client process through one shared memory per
 * direction, with named events marking progress and one named mutex guarding access to the memory.
 * A caller's text goes to the writer thread, whose SendMessage cuts it into chunks; the remote's
 * reader thread joins them in ReceiveMessage and hands the result to its waiting caller.
 * FServerMode decides which memory and which events a side uses, so a channel must be opened
 * before it transfers. After taking a message the receiving side calls
 * MarkMessageFromRemoteAsRead, which lets the remote send its next one.
 */
#include "foundation/ipc/InstructionChannel.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Holds the channel's named mutex; a transfer drops and retakes it between chunks.
class TMutexHold {
 public:
  TMutexHold(TNamedMutex& AMutex, std::uint32_t ALimit) : FMutex(AMutex) { Take(ALimit); }
  ~TMutexHold() {
    // After Drop, or after a Take that failed, the mutex is not ours to release.
    if (!FHeld) return;
    try {
      FMutex.Release();
    } catch (const std::exception& e) {
      TraceException(e);
    }
  }
  TMutexHold(const TMutexHold&) = delete;
  TMutexHold& operator=(const TMutexHold&) = delete;

  void Take(std::uint32_t ALimit) {
    if (!FMutex.Acquire(ALimit))
      AssertionFailed(QStringLiteral("Assertion failure: the channel's mutex was not free in time"));
    FHeld = true;
  }
  void Drop() {
    // Cleared before the release, so that a release that throws is not tried again by the
    // destructor.
    FHeld = false;
    FMutex.Release();
  }

 private:
  TNamedMutex& FMutex;
  bool FHeld = false;
};

// A bounded wait on a named event that also ends soon after AStop is raised, so a
// channel being destroyed does not sit out a transfer's full limit.
bool WaitEvent(TNamedEvent& AEvent, std::uint32_t ALimit, std::uint32_t ASlice,
               const std::atomic<bool>& AStop) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once on the steady clock, so the slices add up to the limit and a change
  // of the system time does not stretch it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ALimit);
  for (;;) {
    const auto now = Clock::now();
    const auto left =
        now >= deadline ? 0 : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // A limit of 50 ms with a slice of 20 gives waits of about 20, 20 and 10 ms. A slice of 0
    // counts as 1, which keeps the loop from spinning, and a limit of 0 still looks at the event
    // once.
    const std::uint32_t step =
        std::uint32_t(std::min<std::int64_t>(left, std::max<std::uint32_t>(ASlice, 1)));
    if (AEvent.WaitFor(step)) return true;
    if (left <= std::int64_t(step) || AStop.load()) return false;
  }
}

void NameThread(const char* AName) {
  // Thread names are limited to 15 bytes here.
  pthread_setname_np(pthread_self(), QByteArray(AName).left(15).constData());
}

}  // namespace

// ---------------------------------------------------------------------------------
// Reader thread

TInterprocessReader::TInterprocessReader(TInterprocessInstructionChannel& AOwner) : FOwner(AOwner) {
  FThread = std::thread([this] { Execute(); });
}

TInterprocessReader::~TInterprocessReader() {
  FTerminated.store(true);
  {
    // The flag is already set here. Taking the lock before notifying means a caller in
    // GetDataAsAnsiString either sees the flag when it tests its condition or is already asleep
    // and gets woken.
    std::lock_guard<std::mutex> lock(FLock);
    FChanged.notify_all();
  }
  if (FThread.joinable()) FThread.join();
}

void TInterprocessReader::Execute() {
  NameThread("InterprocessReader");
  while (!FTerminated.load()) {
    try {
      bool signalled;
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Taking the signal clears it, so one request leads to one call of Receive. If that call
        // finds no message started yet, the caller keeps waiting for FDataReady and the
        // first-chunk mark starts a later call.
        signalled = std::exchange(FSignal, false);
      }
      // Named events cannot be waited on together with the caller's signal: wait on
      // the remote's first-chunk mark in short slices and look at the signal between.
      const bool first = !signalled && FOwner.FirstChunkFromRemoteIsSet().WaitFor(FOwner.Timings().PollMs);
      if (FTerminated.load()) break;
      if (signalled || first) Receive(signalled);
    } catch (const std::exception& e) {
      TraceException(e);
      // A failure that persists, such as an event that cannot be waited on, would otherwise turn
      // this loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(FOwner.Timings().PollMs));
    } catch (...) {
      TraceLine(QStringLiteral("[Error]: unknown failure in the instruction channel's reader"));
      std::this_thread::sleep_for(std::chrono::milliseconds(FOwner.Timings().PollMs));
    }
  }
}

void TInterprocessReader::Receive(bool ASignalled) {
  TNamedEvent& first = FOwner.FirstChunkFromRemoteIsSet();
  const bool chunked = FOwner.RemoteSupportsChunks();
  if (chunked && !first.IsSet()) {
    std::this_thread::yield();  // asked for, but no message has started
    return;
  }
  if (!chunked && !ASignalled) {
    // A remote that does not chunk is read once, when the caller asks for its
    // message; reading it on the mark as well would store it twice.
    first.ResetEvent();
    return;
  }
  if (!ASignalled && !FOwner.IsOpen()) {
    // A message for a channel not opened yet stays where it is until it is opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(FOwner.Timings().PollMs));
    return;
  }

  QByteArray data;
  std::exception_ptr error;
  try {
    data = FOwner.ReceiveMessage(FTerminated);
  } catch (const std::exception& e) {
    TraceException(e);
    error = std::current_exception();
  }
  // Reset after a failed read too, or the same mark would start another read at once. It also
  // comes before the data is published: once the caller has the message and marks it read, the
  // remote may raise this mark for the next one.
  first.ResetEvent();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStore = data;
    FError = std::move(error);  // the waiting caller becomes the only owner
    // Set for a failure as well, so the caller wakes at once and gets the exception instead of
    // waiting out the limit.
    FDataReady = true;
  }
  FChanged.notify_all();
}

// A chunked message may have been read on its mark before anyone asked; FDataReady is then already
// true and the wait ends at once. Otherwise FSignal makes the thread read, which is the only way
// to get a message from a remote that does not chunk.
QByteArray TInterprocessReader::GetDataAsAnsiString(bool ACleanUp) {
  std::unique_lock<std::mutex> lock(FLock);
  FSignal = true;
  const bool ready = FChanged.wait_for(lock, std::chrono::milliseconds(FOwner.SynchronousWaitTime()),
                                       [this] { return FDataReady || FTerminated.load(); });
  if (!ready || !FDataReady) {
    FSignal = false;  // a late read must not answer the next request
    AssertionFailed(QStringLiteral("Assertion failure: no message from the remote arrived in time"));
  }
  FDataReady = false;
  // The exchange empties FError, so a failure is raised for one request and does not come back
  // with the next.
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
  QByteArray result = FStore;
  if (ACleanUp) FStore.clear();
  return result;
}

QString TInterprocessReader::GetDataAsWideString(bool ACleanUp) {
  // Decoded only after the chunks are joined: a chunk boundary may fall inside a multi-byte UTF-8
  // character.
  return QString::fromUtf8(GetDataAsAnsiString(ACleanUp));
}

// ---------------------------------------------------------------------------------
// Writer thread

TInterprocessWriter::TInterprocessWriter(TInterprocessInstructionChannel& AOwner) : FOwner(AOwner) {
  FThread = std::thread([this] { Execute(); });
}

TInterprocessWriter::~TInterprocessWriter() {
  FTerminated.store(true);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FChanged.notify_all();
  }
  if (FThread.joinable()) FThread.join();
}

void TInterprocessWriter::Execute() {
  NameThread("InterprocessWriter");
  while (!FTerminated.load()) {
    try {
      QByteArray data;
      std::uint64_t id;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(FOwner.SynchronousWaitTime()),
                          [this] { return FTerminated.load() || FRequested > FDone; });
        if (FTerminated.load()) break;
        if (FRequested == FDone) continue;
        // Copied under the lock together with its number, so the slow transfer below runs unlocked
        // and a new request can be entered meanwhile.
        data = FDataToSend;
        id = FRequested;
      }
      std::exception_ptr error;
      try {
        FOwner.SendMessage(data, FTerminated);
      } catch (const std::exception& e) {
        TraceException(e);
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(FLock);
        // The number taken with the data, not the current FRequested, so a request entered during
        // the transfer stays pending. FError is overwritten on success too, which clears a failure
        // whose caller had already given up.
        FDone = id;
        FError = std::move(error);  // the waiting caller becomes the only owner
      }
      FChanged.notify_all();
    } catch (const std::exception& e) {
      TraceException(e);
    } catch (...) {
      TraceLine(QStringLiteral("[Error]: unknown failure in the instruction channel's writer"));
    }
  }
}

void TInterprocessWriter::SendAnsiString(const QByteArray& AValue) {
  std::unique_lock<std::mutex> lock(FLock);
  FDataToSend = AValue;
  const std::uint64_t id = ++FRequested;
  FChanged.notify_all();
  const bool done = FChanged.wait_for(lock, std::chrono::milliseconds(FOwner.SynchronousWaitTime()),
                                      [&] { return FDone >= id || FTerminated.load(); });
  // The wait also ends on termination, hence the second test: a request the thread did not finish
  // is reported as not sent.
  if (!done || FDone < id)
    AssertionFailed(QStringLiteral("Assertion failure: the message was not sent to the remote in time"));
  if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
}

void TInterprocessWriter::SendWideString(const QString& AValue) {
  SendAnsiString(AValue.toUtf8());
}

// ---------------------------------------------------------------------------------
// Channel

TInterprocessInstructionChannel::TInterprocessInstructionChannel(const QString& ACommonName,
                                                                 const TInstructionChannelTimings& ATimings)
    : FTimings(ATimings),
      FSynchronousWaitTime(ATimings.SynchronousWaitTime),
      FCommonName(ACommonName),
      FServerValueIsSet(MakeEvent("ServerValueIsSet")),
      FServerValueIsRead(MakeEvent("ServerValueIsRead")),
      FClientValueIsSet(MakeEvent("ClientValueIsSet")),
      FClientValueIsRead(MakeEvent("ClientValueIsRead")),
      FChunkToServerIsReadByServer(MakeEvent("ChunkToServerIsReadByServer")),
      FChunkToClientIsReadByClient(MakeEvent("ChunkToClientIsReadByClient")),
      FChunkToServerIsSetByClient(MakeEvent("ChunkToServerIsSetByClient")),
      FChunkToClientIsSetByServer(MakeEvent("ChunkToClientIsSetByServer")),
      FServerSupportsChunks(MakeEvent("ServerSupportsChunks")),
      FClientSupportsChunks(MakeEvent("ClientSupportsChunks")),
      FFirstChunkFromServerIsSet(MakeEvent("FirstChunkFromServerIsSet")),
      FFirstChunkFromClientIsSet(MakeEvent("FirstChunkFromClientIsSet")),
      FServerIsActive(MakeEvent("ServerIsActive")),
      FMutualAccess(
          TNamedMutex::Create(QStringLiteral("Global\\MutualAccess") + ACommonName, false, Security())) {
  // Started last, because both threads use the events, the mutex and the timings as soon as they
  // run.
  FReader = std::make_unique<TInterprocessReader>(*this);
  FWriter = std::make_unique<TInterprocessWriter>(*this);
}

TInterprocessInstructionChannel::~TInterprocessInstructionChannel() {
  // The threads go first: they use everything below.
  FWriter.reset();
  FReader.reset();
  try {
    Close();
  } catch (const std::exception& e) {
    TraceException(e);
  }
}

TNamedEvent TInterprocessInstructionChannel::MakeEvent(const char* APrefix) {
  // Called from the constructor's initializer list: the first event builds the access list and the
  // later ones and the mutex reuse it. FCommonName and FSecurity must therefore stay declared
  // before the events.
  if (!FSecurity.DACLPointer()) FSecurity.BuildRegisteredUsersFileAccessDACL();
  return TNamedEvent::Create(QStringLiteral("Global\\") + QLatin1String(APrefix) + FCommonName, true, false,
                             Security());
}

void TInterprocessInstructionChannel::ResetClientSide() {
  // Signalled means nothing is outstanding. A sender waits for this mark before its message, so
  // leaving it unset would make the client's first send run into the limit.
  FClientValueIsRead.SetEvent();
  FClientValueIsSet.ResetEvent();
  FChunkToClientIsReadByClient.SetEvent();
  FChunkToClientIsSetByServer.ResetEvent();
  FFirstChunkFromClientIsSet.ResetEvent();
}

void TInterprocessInstructionChannel::OpenAsServer(std::int32_t AServerMemSize, std::int32_t AClientMemSize) {
  // Waits until a running transfer has left the memories, since transfers hold this lock shared.
  std::unique_lock<std::shared_mutex> open(FOpenLock);
  FInstructionsToServer.CreateNewMapping(QStringLiteral("Global\\ServerInstructions") + FCommonName,
                                         AServerMemSize);
  try {
    FInstructionsToClient.CreateNewMapping(QStringLiteral("Global\\ClientInstructions") + FCommonName,
                                           AClientMemSize);
  } catch (...) {
    // Half a channel is not left behind: a client could open this memory and then fail on the
    // other. Unlink needs the handle, so it comes before CloseMapping.
    FInstructionsToServer.MemFileHandle()->Unlink();
    FInstructionsToServer.CloseMapping();
    throw;
  }
  FServerMode = true;
  FServerValueIsRead.SetEvent();
  FServerValueIsSet.ResetEvent();
  FChunkToClientIsSetByServer.ResetEvent();
  FChunkToServerIsReadByServer.SetEvent();
  FFirstChunkFromServerIsSet.ResetEvent();
  FServerSupportsChunks.SetEvent();
  ResetClientSide();
}

void TInterprocessInstructionChannel::OpenAsClient(std::int32_t AServerMemSize, std::int32_t AClientMemSize) {
  std::unique_lock<std::shared_mutex> open(FOpenLock);
  FInstructionsToServer.OpenExistingMapping(QStringLiteral("Global\\ServerInstructions") + FCommonName,
                                            AServerMemSize);
  try {
    FInstructionsToClient.OpenExistingMapping(QStringLiteral("Global\\ClientInstructions") + FCommonName,
                                              AClientMemSize);
  } catch (...) {
    // Only the handle is dropped; the name belongs to the server and stays.
    FInstructionsToServer.CloseMapping();
    throw;
  }
  FServerMode = false;
  ResetClientSide();
  // Announced after the client's side is reset, because from here on the server's transfers to it
  // follow the chunk protocol.
  FClientSupportsChunks.SetEvent();
}

void TInterprocessInstructionChannel::Close() {
  std::unique_lock<std::shared_mutex> open(FOpenLock);
  for (TGlobalShareMem* mem : {&FInstructionsToServer, &FInstructionsToClient}) {
    // Segments outlive their handles here; the server removes its own so a later
    // client fails to open instead of talking into a dead channel.
    if (FServerMode && mem->MemFileHandle()) mem->MemFileHandle()->Unlink();
    // Comes after Unlink, which needs the handle this drops. On a channel already closed both
    // steps do nothing.
    mem->CloseMapping();
  }
}

bool TInterprocessInstructionChannel::IsOpen() const {
  // Locks on its own, so code already holding FOpenLock must not call this: a thread may not lock
  // a shared_mutex it already owns.
  std::shared_lock<std::shared_mutex> open(FOpenLock);
  return FInstructionsToServer.MemFileHandle() && FInstructionsToClient.MemFileHandle();
}

bool TInterprocessInstructionChannel::WaitForServer() {
  // With the default timings this gives up after about 60 * (500 + 500) ms, one minute.
  for (int attempt = 0; attempt < FTimings.ServerWaitAttempts; ++attempt) {
    if (FServerIsActive.WaitFor(FTimings.ServerWaitMs)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(FTimings.ServerPauseMs));
  }
  return false;
}

bool TInterprocessInstructionChannel::IsServerActive() const {
  return FServerIsActive.IsSet();
}

void TInterprocessInstructionChannel::MarkServerAsActive() {
  FServerIsActive.SetEvent();
}

void TInterprocessInstructionChannel::MarkServerAsInactive() {
  FServerIsActive.ResetEvent();
}

bool TInterprocessInstructionChannel::IsRemoteValueSet() const {
  return (FServerMode ? FClientValueIsSet : FServerValueIsSet).IsSet();
}

void TInterprocessInstructionChannel::MarkMessageFromRemoteAsRead() {
  // This order matters: the read mark allows the remote to send again and raise the set mark.
  // Clearing the set mark second could wipe out the mark of that new message.
  ValueFromRemoteIsSet().ResetEvent();
  ValueFromRemoteIsRead().SetEvent();
}

bool TInterprocessInstructionChannel::RemoteSupportsChunks() const {
  return (FServerMode ? FClientSupportsChunks : FServerSupportsChunks).IsSet();
}

void TInterprocessInstructionChannel::SetFirstChunkToRemote() {
  (FServerMode ? FFirstChunkFromServerIsSet : FFirstChunkFromClientIsSet).SetEvent();
}

void TInterprocessInstructionChannel::SetInstructionsToRemoteAsync(const QString& Value) {
  // The read mark is raised by the remote's MarkMessageFromRemoteAsRead, so a second message does
  // not overwrite one its caller has not finished with.
  if (!ValueToRemoteIsRead().WaitFor(SynchronousWaitTime()))
    AssertionFailed(QStringLiteral("Previous value not read by remote yet"));
  FWriter->SendWideString(Value);
}

void TInterprocessInstructionChannel::SetInstructionsToRemoteSync(const QString& Value) {
  // SendMessage clears the read mark before it writes, so once this returns, a raised mark can
  // only concern this message and not the previous one. The whole call may last several times the
  // limit, as each wait has its own.
  SetInstructionsToRemoteAsync(Value);
  if (!ValueToRemoteIsRead().WaitFor(SynchronousWaitTime()))
    throw Exception(QStringLiteral("Current value is not read by remote yet"));
}

QString TInterprocessInstructionChannel::GetInstructionsFromRemoteSync() {
  // The set mark is raised with the first chunk, so this waits for the message to begin and the
  // reader's own wait covers the rest. The message stays marked unread until
  // MarkMessageFromRemoteAsRead is called.
  if (!ValueFromRemoteIsSet().WaitFor(SynchronousWaitTime()))
    AssertionFailed(QStringLiteral("Value is not set by remote yet."));
  return FReader->GetDataAsWideString(true);
}

void TInterprocessInstructionChannel::SendMessage(const QByteArray& AData, const std::atomic<bool>& AStop) {
  // Held for the whole transfer, so the memories and the server mode cannot change until it ends;
  // opening and closing wait for it.
  std::shared_lock<std::shared_mutex> open(FOpenLock);
  const bool server = FServerMode;
  TGlobalShareMem& out = server ? FInstructionsToClient : FInstructionsToServer;
  TNamedEvent& written = server ? FChunkToClientIsSetByServer : FChunkToServerIsSetByClient;
  TNamedEvent& consumed = server ? FChunkToClientIsReadByClient : FChunkToServerIsReadByServer;
  if (!out.MemFileHandle())
    throw Exception(QStringLiteral("Instruction channel \"%1\" is not open").arg(FCommonName));

  // Refused before anything changes, so the channel stays usable. The memory holds
  // zero-terminated text: a zero byte would cut the message short on the other side.
  const qsizetype chunkSize = qsizetype(out.MemSize()) - 1;
  const bool chunked = RemoteSupportsChunks();
  if (chunkSize < 1)
    throw Exception(QStringLiteral("Instruction channel \"%1\" has no room").arg(FCommonName));
  if (AData.contains('\0'))
    throw Exception(
        QStringLiteral("A message holding a zero byte cannot be sent over the instruction channel"));
  if (!chunked) {
    Assert(!AData.isEmpty(), QStringLiteral("Assertion failure: the remote cannot receive an empty message"));
    // Such a remote reads one chunk only; a longer message would arrive cut.
    if (AData.size() > chunkSize)
      throw Exception(
          QStringLiteral("A message of %1 bytes is too long for the remote, which takes at most %2")
              .arg(AData.size())
              .arg(chunkSize));
  }

  // Read once, so a change of the limit during the transfer takes effect with the next message.
  const std::uint32_t limit = SynchronousWaitTime();
  TMutexHold hold(FMutualAccess, limit);
  ValueToRemoteIsRead().ResetEvent();
  written.ResetEvent();
  // Rounds up: with chunks of 4095 bytes, 4095 bytes make one chunk and 5000 make two, of 4095 and
  // 905. An empty message gives 0 and is handled apart.
  const qsizetype count = (AData.size() + chunkSize - 1) / chunkSize;
  // An empty message still needs one written chunk, or the remote would see no beginning and no
  // fresh chunk before the end mark.
  if (count == 0) {
    consumed.ResetEvent();
    out.SetAsString(QByteArray());
    written.SetEvent();
    SetFirstChunkToRemote();
    ValueToRemoteIsSet().SetEvent();
  }
  for (qsizetype i = 0; i < count; ++i) {
    // Cleared before the chunk is announced: the receiver takes a chunk as text only while this
    // mark is down, and would otherwise mistake it for the end of the message.
    consumed.ResetEvent();
    out.SetAsString(AData.mid(i * chunkSize, chunkSize));
    written.SetEvent();
    // Raised only with the first chunk in place, since these marks wake the remote's reader and
    // its waiting caller.
    if (i == 0) {
      SetFirstChunkToRemote();
      ValueToRemoteIsSet().SetEvent();
    }
    if (i + 1 < count) {
      // The receiver needs the mutex to copy the chunk, so keeping it here would block both sides
      // until the limit. It is retaken before the memory is overwritten.
      hold.Drop();
      if (!WaitEvent(consumed, limit, FTimings.PollMs, AStop))
        AssertionFailed(QStringLiteral("Assertion failure: the remote did not take a chunk in time"));
      hold.Take(limit);
    }
  }
  hold.Drop();
  // The end mark must not be raised earlier: with the last chunk still unread, it would merge with
  // that chunk's own mark and the receiver would wait for an end that does not come.
  if (chunked && !WaitEvent(consumed, limit, FTimings.PollMs, AStop))
    AssertionFailed(QStringLiteral("Assertion failure: the remote did not take the last chunk in time"));
  // The end-of-message mark: written again while the last chunk is marked consumed.
  written.SetEvent();
}

QByteArray TInterprocessInstructionChannel::ReceiveMessage(const std::atomic<bool>& AStop) {
  std::shared_lock<std::shared_mutex> open(FOpenLock);
  const bool server = FServerMode;
  TGlobalShareMem& in = server ? FInstructionsToServer : FInstructionsToClient;
  TNamedEvent& written = server ? FChunkToServerIsSetByClient : FChunkToClientIsSetByServer;
  TNamedEvent& consumed = server ? FChunkToServerIsReadByServer : FChunkToClientIsReadByClient;
  if (!in.MemFileHandle())
    throw Exception(QStringLiteral("Instruction channel \"%1\" is not open").arg(FCommonName));
  const bool chunked = RemoteSupportsChunks();
  const std::uint32_t limit = SynchronousWaitTime();

  QByteArray store;
  for (;;) {
    // The limit applies to each chunk, so a long message may take longer than the limit in total.
    // A remote that does not chunk is read once without waiting for this mark.
    if (chunked && !WaitEvent(written, limit, FTimings.PollMs, AStop))
      AssertionFailed(QStringLiteral("Assertion failure: the remote did not write a chunk in time"));
    TMutexHold hold(FMutualAccess, limit);
    // A chunk written while the last one is still marked consumed is the end mark.
    const bool fresh = !chunked || !consumed.IsSet();
    if (fresh) store += in.GetAsString();
    // Cleared before the consumed mark is raised. The sender raises the end mark without the mutex
    // as soon as it sees the chunk consumed, and the reverse order could erase it.
    written.ResetEvent();
    consumed.SetEvent();
    // Released explicitly, so that a failing release is raised here; the destructor would only
    // trace it.
    hold.Drop();
    // A message of two chunks takes three passes: two fresh ones that add text and a third that
    // finds the consumed mark still up and ends the loop.
    if (!chunked || !fresh) break;
  }
  return store;
}
