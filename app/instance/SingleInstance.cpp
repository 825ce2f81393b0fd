/*
 * Uses a lock file to decide which process is the running instance, and a Unix socket beside it to
 * carry commands from later starts. The sender connects, checks the peer's user, writes a header
 * and the text, then waits for a four-byte answer. On the server side Start takes the lock before
 * it touches the socket, and socket notifiers drive Accept and ReadFrom from the event loop.
 * ReadFrom collects one frame per connection, runs the handler, answers and drops the connection.
 */
#include "app/instance/SingleInstance.h"

#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QSocketNotifier>
#include <QStringDecoder>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// Sent as raw memory, 12 bytes in the machine's own byte order, which works because both ends are
// on one machine. Length counts the text bytes that follow.
struct TFrameHeader {
  std::uint32_t WParam;
  std::uint32_t DwData;
  std::uint32_t Length;
};

QByteArray InstanceFile(const char* ASuffix) {
  return TRuntimeFolder::OwnPath() + '/' + kSFInstanceTitle + ASuffix;
}

// Returns -1 with errno set on failure. O_CLOEXEC matters for the lock: a started program that
// inherited the descriptor would keep the lock held after this process closes it.
int OpenLockFile() {
  TRuntimeFolder::Own();  // creates and checks the folder
  return ::open(InstanceFile(".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The lock belongs to this open file, not to the process, so opening and closing the file
// elsewhere, as SFInstanceRunning does, does not release it. The call returns at once when another
// holder exists.
bool TryLock(int AFd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(AFd, F_OFD_SETLK, &lock) == 0;
}

bool FillSockAddr(const QByteArray& APath, sockaddr_un& AAddr) {
  std::memset(&AAddr, 0, sizeof AAddr);
  AAddr.sun_family = AF_UNIX;
  // Leaves room for the closing zero: with the 108 bytes Linux has here, a path of 107 fits and
  // one of 108 is refused.
  if (APath.size() >= static_cast<qsizetype>(sizeof AAddr.sun_path)) return false;
  std::memcpy(AAddr.sun_path, APath.constData(), static_cast<size_t>(APath.size()));
  return true;
}

// The kernel supplies the peer's user id, so the peer cannot state a false one. A failed query
// counts as a different user.
bool PeerIsSelf(int AFd) {
  ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the program.
    const ssize_t n = ::send(AFd, AData, ASize, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int AFd, char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = ::recv(AFd, AData, ASize, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before all the bytes came, which is a failure here.
    if (n <= 0) return false;
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
  return true;
}

// The caller owns the returned descriptor and must close it; -1 means no connection.
int Connect() {
  sockaddr_un addr;
  if (!FillSockAddr(InstanceFile(".sock"), addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool SFInstanceRunning() {
  const int fd = OpenLockFile();
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Only asks whether the lock could be taken and never takes it, so this probe cannot block an
  // instance that is starting.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

int SFSendHandOver(const QString& ACommand, int ARetryMs, std::uint32_t AWParam, std::uint32_t ADwData) {
  const QByteArray text = ACommand.toUtf8();
  // The length is in UTF-8 bytes, not characters: "é" counts as 2.
  return SFSendHandOverBytes(text, ARetryMs, AWParam, ADwData, static_cast<std::uint32_t>(text.size()));
}

// Returns -1 when no instance of this user was reached, 0 when the exchange broke off or the frame
// was refused, and 1 when the command was taken. ALength goes into the header as given, even if it
// differs from the size of AText.
int SFSendHandOverBytes(const QByteArray& AText, int ARetryMs, std::uint32_t AWParam, std::uint32_t ADwData,
                        std::uint32_t ALength) {
  TraceLine(QStringLiteral("SendMsg action"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ARetryMs);
  int fd = -1;
  try {
    // Tries at least once, then every 20 ms until the time is up. It gives up early when nobody
    // holds the lock, since then no instance is about to listen.
    for (;;) {
      fd = Connect();
      if (fd >= 0) break;
      // A starting instance holds the lock a moment before it listens.
      if (std::chrono::steady_clock::now() >= end || !SFInstanceRunning()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const Exception& e) {
    TraceException(e);
    return -1;
  }
  // Closes the socket on every return below.
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  // Checked before the first byte is written, so the command text does not reach another user's
  // process.
  if (!PeerIsSelf(fd)) {
    TraceLine(QStringLiteral("[Error]: the instance socket belongs to another user"));
    return -1;
  }
  const TFrameHeader header{AWParam, ADwData, ALength};
  if (!WriteAll(fd, reinterpret_cast<const char*>(&header), sizeof header) ||
      !WriteAll(fd, AText.constData(), static_cast<size_t>(AText.size())))
    return 0;
  std::uint32_t answer = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&answer), sizeof answer)) return 0;
  return static_cast<int>(answer);
}

// One peer's state between reads: its notifier and the bytes received so far. FConnections holds
// it by descriptor.
struct TSFInstanceServer::TConnection {
  std::unique_ptr<QSocketNotifier> Notifier;
  QByteArray Buffer;
};

TSFInstanceServer::TSFInstanceServer(TCommandHandler AHandler, QObject* AParent)
    : QObject(AParent), FHandler(std::move(AHandler)) {}

TSFInstanceServer::~TSFInstanceServer() { Stop(); }

// Returns false only when the lock is held elsewhere; other failures throw. A call on a started
// server changes nothing.
bool TSFInstanceServer::Start() {
  if (Started()) return true;
  const int lockFd = OpenLockFile();
  if (lockFd < 0) throw EOSError(errno, QStringLiteral("Cannot open the instance lock"));
  if (!TryLock(lockFd)) {
    ::close(lockFd);
    return false;
  }
  // Stored before the steps that can fail, so that Stop can release the lock on the error paths
  // below.
  FLockFd = lockFd;
  FSocketPath = InstanceFile(".sock");
  sockaddr_un addr;
  if (!FillSockAddr(FSocketPath, addr)) {
    Stop();
    throw EOSError(ENAMETOOLONG, QStringLiteral("The runtime folder's path is too long for the instance socket"));
  }
  // The lock says any socket left here is a dead instance's.
  ::unlink(FSocketPath.constData());
  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(FListenFd, 16) != 0) {
    // Saved first because the calls inside Stop may overwrite errno.
    const int error = errno;
    Stop();
    throw EOSError(error, QStringLiteral("Cannot listen for commands of later starts"));
  }
  FAcceptNotifier = new QSocketNotifier(FListenFd, QSocketNotifier::Read, this);
  connect(FAcceptNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
  return true;
}

// The order matters. The notifier goes before its descriptor is closed, and the lock is released
// last: if it went earlier, a new instance could bind its socket and this unlink would remove it.
// Parts that were never set up are skipped, so it also serves a half-finished Start.
void TSFInstanceServer::Stop() {
  if (FAcceptNotifier) {
    delete FAcceptNotifier;
    FAcceptNotifier = nullptr;
  }
  if (FListenFd >= 0) {
    ::unlink(FSocketPath.constData());
    ::close(FListenFd);
    FListenFd = -1;
  }
  while (!FConnections.empty()) Drop(FConnections.begin()->first);
  if (FLockFd >= 0) {
    ::close(FLockFd);
    FLockFd = -1;
  }
}

void TSFInstanceServer::Accept() {
  // One notification may stand for several waiting peers, so it accepts until the non-blocking
  // call fails.
  for (;;) {
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!PeerIsSelf(fd)) {
      TraceLine(QStringLiteral("[Error]: a command from another user was refused"));
      ::close(fd);
      continue;
    }
    auto connection = std::make_unique<TConnection>();
    connection->Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(connection->Notifier.get(), &QSocketNotifier::activated, this, [this, fd] { ReadFrom(fd); });
    FConnections[fd] = std::move(connection);
  }
}

void TSFInstanceServer::Drop(int AFd) {
  auto it = FConnections.find(AFd);
  // An unknown descriptor is ignored. For a known one the notifier is destroyed before the close,
  // so it does not watch a number the system may hand out again.
  if (it == FConnections.end()) return;
  it->second->Notifier->setEnabled(false);
  FConnections.erase(it);
  ::close(AFd);
}

// Runs each time the peer has data and keeps partial frames in the buffer. With Length 5 a frame
// has 12 + 5 = 17 bytes; after 15 it returns and waits for the rest.
void TSFInstanceServer::ReadFrom(int AFd) {
  auto it = FConnections.find(AFd);
  if (it == FConnections.end()) return;
  TConnection& c = *it->second;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(AFd, chunk, sizeof chunk, 0);
    if (n > 0) {
      c.Buffer.append(chunk, n);
      // Stops reading once the buffer exceeds the largest allowed frame, which limits the memory
      // one peer can take.
      if (c.Buffer.size() > static_cast<qsizetype>(sizeof(TFrameHeader) + kSFMaxHandOverBytes)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read for now; what has arrived is examined below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Drop(AFd);  // closed before a whole frame came
    return;
  }
  if (c.Buffer.size() < static_cast<qsizetype>(sizeof(TFrameHeader))) return;
  TFrameHeader header;
  std::memcpy(&header, c.Buffer.constData(), sizeof header);
  std::uint32_t answer = 0;
  if (header.Length > kSFMaxHandOverBytes) {
    TraceLine(QStringLiteral("[Error]: an oversize command frame was refused"));
  } else if (c.Buffer.size() < static_cast<qsizetype>(sizeof header + header.Length)) {
    return;  // more to come
  } else if (header.WParam == kSFCopyDataCommand && header.DwData == kSFCopyDataCommand) {
    QByteArray bytes = c.Buffer.mid(sizeof header, header.Length);
    // The text ends at the first zero byte, so a sender may include a terminator in Length.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
      TraceLine(QStringLiteral("[Error]: a command frame that is not UTF-8 was refused"));
    } else {
      // Set before the handler runs: 1 says the command was taken, not that it succeeded. An
      // exception from the handler is traced and the peer still gets 1.
      answer = 1;
      // No further reads from this peer while its command runs.
      c.Notifier->setEnabled(false);
      try {
        FHandler(text);
      } catch (const std::exception& e) {
        TraceException(e);
      }
    }
  }
  // The handler may have led to Stop, which erases the connection, so the earlier iterator and
  // reference can no longer be used.
  auto again = FConnections.find(AFd);
  if (again == FConnections.end()) return;  // stopped meanwhile
  // Blocking for the short answer: the peer is waiting for it.
  ::fcntl(AFd, F_SETFL, ::fcntl(AFd, F_GETFL) & ~O_NONBLOCK);
  WriteAll(AFd, reinterpret_cast<const char*>(&answer), sizeof answer);
  Drop(AFd);
}
