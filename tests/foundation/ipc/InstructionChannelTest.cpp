#include "foundation/ipc/InstructionChannel.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/Exceptions.h"

#include "ChannelTestSupport.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString kName = QStringLiteral("TestChannel");

// A server in its own process that sends every message it gets straight back.
// It starts when `go` is signalled (when given), signals `ready` once it serves and
// ends after `count` messages. Children are forked before the test's own channel
// threads exist: a process with threads forks badly under the thread sanitizer.
pid_t StartEchoServer(TPipe& ready, std::int32_t memSize, int count, TPipe* go = nullptr) {
  pid_t pid = ForkChild([&ready, memSize, count, go] {
    if (go && !go->Await()) return 5;
    TInterprocessInstructionChannel server(kName, GenerousTimings());
    server.OpenAsServer(memSize, memSize);
    server.MarkServerAsActive();
    ready.Signal();
    for (int i = 0; i < count; ++i) {
      const QString message = server.GetInstructionsFromRemoteSync();
      server.MarkMessageFromRemoteAsRead();
      server.SetInstructionsToRemoteSync(message);
    }
    return 0;
  });
  ready.KeepReadEndOnly();
  return pid;
}

QString RoundTrip(TInterprocessInstructionChannel& client, const QString& message) {
  client.SetInstructionsToRemoteSync(message);
  const QString answer = client.GetInstructionsFromRemoteSync();
  client.MarkMessageFromRemoteAsRead();
  return answer;
}

QString Text(qsizetype bytes) {
  QString s;
  for (qsizetype i = 0; i < bytes; ++i) s += QChar(char16_t(u'a' + i % 26));
  return s;
}

template <typename E>
QString FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return QStringLiteral("<no failure>");
}

}  // namespace

TEST(InstructionChannel, MessagesCrossBothWaysWholeAcrossChunkBoundaries) {
  TScopedRuntimeDir rt;
  // 16 bytes of memory: chunks of 15 bytes.
  const std::vector<QString> messages = {
      QString(),  // empty between chunk-aware sides
      Text(1),
      Text(15),   // exactly one chunk
      Text(16),   // one byte into a second chunk
      Text(100),  // seven chunks
      QString::fromUtf8("Grüße, 東京 — ünïcødé split mid-character across chunks"),
  };
  TPipe ready;
  pid_t server = StartEchoServer(ready, 16, int(messages.size()));
  ASSERT_TRUE(ready.Await());

  TInterprocessInstructionChannel client(kName, GenerousTimings());
  ASSERT_TRUE(client.WaitForServer());
  client.OpenAsClient(16, 16);
  for (const QString& message : messages) EXPECT_EQ(RoundTrip(client, message), message) << message.size();
  EXPECT_EQ(WaitChild(server), 0);
}

TEST(InstructionChannel, LargeMessageCrossesInManyChunks) {
  TScopedRuntimeDir rt;
  QString big;
  for (int i = 0; i < 20000; ++i) big += QString::number(i) + QLatin1Char(';');
  ASSERT_GT(big.toUtf8().size(), 25 * 4095);
  TPipe ready;
  pid_t server = StartEchoServer(ready, 4096, 1);
  ASSERT_TRUE(ready.Await());

  TInterprocessInstructionChannel client(kName, GenerousTimings());
  client.OpenAsClient(4096, 4096);
  EXPECT_EQ(RoundTrip(client, big), big);
  EXPECT_EQ(WaitChild(server), 0);
}

TEST(InstructionChannel, RemoteWithoutChunksGetsOneChunkAndLongerMessagesAreRefused) {
  TScopedRuntimeDir rt;
  TPipe ready;
  pid_t server = StartEchoServer(ready, 16, 2);
  ASSERT_TRUE(ready.Await());

  TInterprocessInstructionChannel client(kName, GenerousTimings());
  client.OpenAsClient(16, 16);
  // Both sides now behave as peers that read one chunk per message.
  TNamedEvent::Open(QStringLiteral("Global\\ServerSupportsChunks") + kName).ResetEvent();
  TNamedEvent::Open(QStringLiteral("Global\\ClientSupportsChunks") + kName).ResetEvent();
  ASSERT_FALSE(client.RemoteSupportsChunks());

  EXPECT_EQ(RoundTrip(client, Text(15)), Text(15));
  // Refused whole rather than cut to its first chunk; nothing reaches the server.
  EXPECT_TRUE(
      FailureOf<Exception>([&] { client.SetInstructionsToRemoteSync(Text(16)); }).contains("too long"));
  EXPECT_TRUE(FailureOf<Exception>([&] {
                client.SetInstructionsToRemoteSync(QStringLiteral("a") + QChar(0) + "b");
              }).contains("zero byte"));
  EXPECT_FALSE(client.ValueToRemoteIsSet().IsSet());
  // The refusals left the channel usable.
  EXPECT_EQ(RoundTrip(client, QStringLiteral("next")), QStringLiteral("next"));
  EXPECT_EQ(WaitChild(server), 0);
}

TEST(InstructionChannel, ServerThatDoesNotReadOrDiesFailsTheCallerInTime) {
  TScopedRuntimeDir rt;
  TPipe ready;
  TPipe hold;
  TPipe ready2;
  TPipe go;
  pid_t echo = StartEchoServer(ready2, 64, 1, &go);
  // Serves the channel (its threads take chunks) but its caller never reads.
  pid_t deaf = ForkChild([&] {
    TInterprocessInstructionChannel server(kName, GenerousTimings());
    server.OpenAsServer(64, 64);
    server.MarkServerAsActive();
    ready.Signal();
    hold.Await();
    return 0;
  });
  ready.KeepReadEndOnly();
  ASSERT_TRUE(ready.Await());

  TInterprocessInstructionChannel client(kName, ShortTimings());
  client.OpenAsClient(64, 64);
  struct Case {
    const char* what;
    std::function<QString()> call;
    QString message;
  } cases[] = {
      {"sync send", [&] { return FailureOf<Exception>([&] { client.SetInstructionsToRemoteSync("a"); }); },
       "Current value is not read by remote yet"},
      {"next send",
       [&] { return FailureOf<EAssertionFailed>([&] { client.SetInstructionsToRemoteAsync("b"); }); },
       "Previous value not read by remote yet"},
      {"answer", [&] { return FailureOf<EAssertionFailed>([&] { client.GetInstructionsFromRemoteSync(); }); },
       "Value is not set by remote yet."},
  };
  for (const auto& c : cases) {
    QString message;
    EXPECT_LT(ElapsedMs([&] { message = c.call(); }), 3000) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  kill(deaf, SIGKILL);
  WaitChild(deaf);

  // A new server takes over the channel; the client's threads are still working.
  go.Signal();
  ASSERT_TRUE(ready2.Await());
  client.SetSynchronousWaitTime(5000);
  EXPECT_EQ(RoundTrip(client, QStringLiteral("again")), QStringLiteral("again"));
  EXPECT_EQ(WaitChild(echo), 0);

  // That server has gone: a message that needs several chunks finds no one to take them.
  client.SetSynchronousWaitTime(150);
  EXPECT_LT(ElapsedMs([&] { EXPECT_THROW(client.SetInstructionsToRemoteSync(Text(500)), Exception); }), 3000);
}

TEST(InstructionChannel, AbsentServer) {
  TScopedRuntimeDir rt;
  TInterprocessInstructionChannel client(kName, ShortTimings());
  EXPECT_FALSE(client.WaitForServer());
  EXPECT_THROW(client.OpenAsClient(64, 64), EOSError);
  EXPECT_THROW(client.SetInstructionsToRemoteAsync("x"), Exception);  // not open

  {
    TInterprocessInstructionChannel server(kName, ShortTimings());
    server.OpenAsServer(64, 64);
    server.MarkServerAsActive();
    EXPECT_TRUE(client.WaitForServer());
    EXPECT_TRUE(client.IsServerActive());
  }
  // The server took its memories with it.
  EXPECT_THROW(client.OpenAsClient(64, 64), EOSError);
}

TEST(InstructionChannel, OnlyTheUsersOwnObjectsMakeAChannel) {
  TScopedRuntimeDir rt;
  {
    TInterprocessInstructionChannel server(kName, ShortTimings());
    server.OpenAsServer(64, 64);
    if (geteuid() == 0) {
      // A memory planted by another user is not talked to.
      const std::string planted = rt.Folder() + "/shm.ServerInstructions" + kName.toStdString();
      ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
      TInterprocessInstructionChannel client(kName, ShortTimings());
      try {
        client.OpenAsClient(64, 64);
        ADD_FAILURE() << "opened a memory of another user";
      } catch (const EOSError& e) {
        EXPECT_EQ(e.Errno(), EACCES);
      }
    }
  }
  // A runtime folder that others could write to is not used at all.
  ASSERT_EQ(chmod(rt.Folder().c_str(), 0777), 0);
  EXPECT_THROW(TInterprocessInstructionChannel(kName, ShortTimings()), EOSError);
  ASSERT_EQ(chmod(rt.Folder().c_str(), 0700), 0);

  if (geteuid() != 0) return;
  // Another user cannot pose as the server: the user's folder is closed to it.
  pid_t impostor = ForkChild([] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
    try {
      TInterprocessInstructionChannel server(kName, ShortTimings());
      server.OpenAsServer(64, 64);
      server.MarkServerAsActive();
    } catch (const EOSError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(WaitChild(impostor), 0);
  TInterprocessInstructionChannel client(kName, ShortTimings());
  EXPECT_FALSE(client.IsServerActive());
}
