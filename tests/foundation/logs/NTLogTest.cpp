#include "foundation/logs/NTLog.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {
// A datagram socket standing in for the system log.
class FakeSystemLog {
 public:
  FakeSystemLog() {
    FPath = FDir.path() + "/log";
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = FPath.toUtf8();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    TNTLog::SetSystemLogSocketPath(FPath);
  }
  ~FakeSystemLog() {
    TNTLog::SetSystemLogSocketPath(QStringLiteral("/dev/log"));
    ::close(FFd);
  }
  QByteArray Receive() {
    char buf[4096];
    // Does not wait: with nothing queued it returns an empty array at once, which lets a test
    // check that nothing was sent.
    const ssize_t n = ::recv(FFd, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? QByteArray() : QByteArray(buf, n);
  }

 private:
  QTemporaryDir FDir;
  QString FPath;
  int FFd = -1;
};
}  // namespace

TEST(NTLog, RecordsBecomeEntriesOfTheEventType) {
  FakeSystemLog systemLog;
  auto log = std::make_shared<TNTLog>();
  const QByteArray tag = log->LogName().toUtf8() + "[" + QByteArray::number(::getpid()) + "]: ";
  log->Write(QStringLiteral("copy started"));
  // A syslog priority is facility * 8 + severity: user-level 1 with informational 6 gives 14, and
  // with error 3 gives 11.
  EXPECT_EQ(systemLog.Receive(), "<14>" + tag + "copy started");
  EXPECT_TRUE(log->Opened());

  log->SetLogEventType(TLogEventType::letError);
  EXPECT_EQ(log->MasterEventType(), 1);
  log->Write(QStringLiteral("failed"));
  EXPECT_EQ(systemLog.Receive(), "<11>" + tag + "failed");

  log->SetLogEventType(TLogEventType::letTrace);
  EXPECT_EQ(log->MasterEventType(), 4);
  EXPECT_THROW(log->SetLogEventType(TLogEventType::letUnknown), EAssertionFailed);
}

TEST(NTLog, InactiveOrUnreachableLogWritesNothing) {
  FakeSystemLog systemLog;
  auto log = std::make_shared<TNTLog>();
  log->SetActive(false);
  log->Write(QStringLiteral("dropped"));
  EXPECT_TRUE(systemLog.Receive().isEmpty());
  EXPECT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("inactive is fine")));

  // No socket exists at this path, so the write must report failure and the log stay unopened.
  TNTLog::SetSystemLogSocketPath(QStringLiteral("/nonexistent/log"));
  auto unreachable = std::make_shared<TNTLog>();
  EXPECT_FALSE(unreachable->OnSimpleWriteHandler(QStringLiteral("lost")));
  EXPECT_FALSE(unreachable->Opened());
}
