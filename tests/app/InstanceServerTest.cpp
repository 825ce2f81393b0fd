// The single-instance socket in one process: a command frame is answered after its
// command ran; broken or foreign frames get 0 and the server keeps serving.
#include "app/instance/SingleInstance.h"
#include "foundation/platform/RuntimeFolder.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Sends from another thread while this one runs the server's events.
int SendWithEvents(const std::function<int()>& ASend) {
  // The sender blocks until it is answered, and the server answers only while this thread runs
  // events, so the two need separate threads. Without launch::async the call could be deferred,
  // wait_for would never report ready and the loop would not end.
  auto result = std::async(std::launch::async, ASend);
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    QCoreApplication::processEvents();
  return result.get();
}

class InstanceServer : public ::testing::Test {
 protected:
  // Member order matters: the private environment is in place before the server is built, and
  // FCommands outlives the server whose callback appends to it.
  TSFPrivateUser FUser;
  QStringList FCommands;
  TSFInstanceServer FServer{[this](const QString& ACommand) { FCommands.append(ACommand); }};
};

TEST_F(InstanceServer, AnswersOneAfterTheCommandRan) {
  // Called directly, as there is no server whose events would have to run.
  EXPECT_EQ(SFSendHandOver(QStringLiteral("Cmd=DoCopy")), -1) << "no instance yet";
  EXPECT_FALSE(SFInstanceRunning());
  ASSERT_TRUE(FServer.Start());
  EXPECT_TRUE(SFInstanceRunning());
  const QString text = QStringLiteral("Cmd=DoCopy,\"Source=/data/ä b\",Target=/t");
  EXPECT_EQ(SendWithEvents([&] { return SFSendHandOver(text); }), 1);
  EXPECT_EQ(FCommands, QStringList{text});
  // The text ends at its first NUL.
  QByteArray withNul("Cmd=X\0junk", 10);
  // The 10 bytes are five of "Cmd=X", the NUL and four of "junk"; only the first five reach the
  // command.
  EXPECT_EQ(SendWithEvents([&] { return SFSendHandOverBytes(withNul, 0, 1025, 1025, 10); }), 1);
  EXPECT_EQ(FCommands.last(), QStringLiteral("Cmd=X"));
}

TEST_F(InstanceServer, RefusesForeignAndBrokenFramesAndKeepsServing) {
  ASSERT_TRUE(FServer.Start());
  // This call and the next each change one of the two numbers that are 1025 in an accepted frame.
  EXPECT_EQ(SendWithEvents([] { return SFSendHandOver(QStringLiteral("Cmd=A"), 0, 1024, 1025); }), 0);
  EXPECT_EQ(SendWithEvents([] { return SFSendHandOver(QStringLiteral("Cmd=A"), 0, 1025, 7); }), 0);
  EXPECT_EQ(SendWithEvents([] { return SFSendHandOverBytes(QByteArray("\xff\xfe"), 0, 1025, 1025, 2); }), 0)
      << "not UTF-8";
  // Passes one byte of data but a length one above the limit.
  EXPECT_EQ(SendWithEvents([] { return SFSendHandOverBytes(QByteArray("x"), 0, 1025, 1025, kSFMaxHandOverBytes + 1); }),
            0)
      << "oversize";
  // A peer that connects and goes away half-way.
  {
    const QByteArray path = TRuntimeFolder::OwnPath() + '/' + kSFInstanceTitle + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, "\x01\x04", 2), 2);
    ::close(fd);
    // Gives the server several rounds to notice both the connection and its early end.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  // None of the frames above may have reached the callback; the good one that follows shows the
  // server still answers.
  EXPECT_TRUE(FCommands.isEmpty());
  EXPECT_EQ(SendWithEvents([] { return SFSendHandOver(QStringLiteral("Cmd=B")); }), 1);
  EXPECT_EQ(FCommands, QStringList{"Cmd=B"});
}

TEST_F(InstanceServer, OnlyOneHolderAndStopGivesTheTitleBack) {
  ASSERT_TRUE(FServer.Start());
  TSFInstanceServer second([](const QString&) {});
  EXPECT_FALSE(second.Start());
  FServer.Stop();
  EXPECT_FALSE(SFInstanceRunning());
  // With no holder the result is -1, as before any start, and not the 0 of a refused frame.
  EXPECT_EQ(SFSendHandOver(QStringLiteral("Cmd=A")), -1);
  // The same object that failed to start above succeeds once the title is free.
  EXPECT_TRUE(second.Start());
}

}  // namespace
