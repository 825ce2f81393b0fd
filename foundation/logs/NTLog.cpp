/*
 * Sends each finished log text as one datagram to the local syslog socket. The first record
 * written while the log is active connects the socket, which is then kept; deactivation or
 * destruction closes it, and a later record connects again. The handle and event type are guarded
 * by the base's sync, the process-wide socket path by its own mutex.
 */
#include "foundation/logs/NTLog.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {
std::mutex gSocketPathLock;
// Returns a reference to the shared path, so callers hold gSocketPathLock while using it.
QString& SocketPathSlot() {
  static QString path = QStringLiteral("/dev/log");
  return path;
}

// syslog facility "user" (1); severities error (3) and informational (6).
constexpr int kFacilityUser = 1;
constexpr int kSeverityError = 3;
constexpr int kSeverityInfo = 6;

QString ProgramNameWithoutExtension() {
  QString name = VariousExtractFileName(WideParamStr(0));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Cuts only the last extension ("a.b.c" gives "a.b"); a name whose only dot comes first stays
  // whole.
  if (dot > 0) name.truncate(dot);
  return name;
}
}  // namespace

void TNTLog::SetSystemLogSocketPath(const QString& APath) {
  std::lock_guard lock(gSocketPathLock);
  SocketPathSlot() = APath;
}

QString TNTLog::SystemLogSocketPath() {
  std::lock_guard lock(gSocketPathLock);
  return SocketPathSlot();
}

TNTLog::TNTLog() : FLogName(ProgramNameWithoutExtension()) {}

TNTLog::~TNTLog() {
  TWriteGuard guard(sync);
  CloseEventSource();
}

// Callers hold sync for writing. Repeating the call is harmless, since a closed handle is -1.
void TNTLog::CloseEventSource() {
  if (FLogHandle >= 0) ::close(FLogHandle);
  FLogHandle = -1;
  FOpened.SetValue(false);
}

void TNTLog::SetActive(bool AValue) {
  if (!AValue) {
    TWriteGuard guard(sync);
    CloseEventSource();
  }
  TCustomLog::SetActive(AValue);
}

void TNTLog::SetLogEventType(TLogEventType AValue) {
  TWriteGuard guard(sync);
  Assert(AValue != TLogEventType::letUnknown, QStringLiteral("Unknown or undefined event type"));
  FMasterEventType = AValue == TLogEventType::letError ? 1 : 4;
}

std::uint16_t TNTLog::MasterEventType() {
  TReadGuard guard(sync);
  return FMasterEventType;
}

void TNTLog::SetMasterEventType(std::uint16_t AValue) {
  TWriteGuard guard(sync);
  FMasterEventType = AValue;
}

// An inactive log reports success, so a composite goes on to its other members.
bool TNTLog::OnSimpleWriteHandler(const QString& AMessage) {
  if (!GetActive()) return true;
  TWriteGuard guard(sync);
  if (FLogHandle < 0) {
    const QByteArray path = PathCodec::Encode(SystemLogSocketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The strict comparison leaves room for the terminating zero that address{} supplies.
    const bool fits = path.size() < qsizetype(sizeof(address.sun_path));
    if (fd >= 0 && fits) {
      std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) FLogHandle = fd;
    }
    if (FLogHandle < 0 && fd >= 0) ::close(fd);
    FOpened.SetValue(FLogHandle >= 0);
    if (FLogHandle < 0) return false;
  }
  const int severity = FMasterEventType == 1 ? kSeverityError : kSeverityInfo;
  // The prefix is facility * 8 + severity: 1 * 8 + 3 gives "<11>" for errors, "<14>" for
  // information.
  const QByteArray record = "<" + QByteArray::number(kFacilityUser * 8 + severity) + ">" +
                            FLogName.toUtf8() + "[" + QByteArray::number(::getpid()) + "]: " +
                            AMessage.toUtf8();
  return ::send(FLogHandle, record.constData(), size_t(record.size()), MSG_NOSIGNAL) == record.size();
}
