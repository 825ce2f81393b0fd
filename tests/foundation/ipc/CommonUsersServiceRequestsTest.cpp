/*
 * Checks the client's request functions end to end against a fake service that runs in a forked
 * child with its own memory. A request goes out on the coordinator channel or on a default channel
 * named after the client's process id, and answers return on the channel that carried the request.
 * The service writes its log when it ends, so a test asks it to close, waits for the child and
 * then compares the log with the expected request texts. Further tests feed the client malformed
 * answers and take the service away under it.
 */
#include "foundation/ipc/CommonUsersServiceRequests.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"

#include "ChannelTestSupport.h"
#include "FakeCommonUsersService.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QFile>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

// The client's side: connected as a process does before its first request.
struct TClient {
  TCommonUserFolderCoordinatorInstructionChannel Coordinator{GenerousTimings()};
  std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> Channel;

  // The order matters. The coordinator must be served before it is opened, and the default channel
  // exists only after the service has handled the create request. The fake marks that request as
  // read once the new channel is open, so the client can open its end straight afterwards.
  void Connect() {
    ASSERT_TRUE(Coordinator.WaitForServer());
    Coordinator.OpenAsClient(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    AskForCreateApplicationDefaultChannel(Coordinator);
    Channel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(getpid(), GenerousTimings());
    Channel->OpenAsClient(kDefaultChannelMemSize, kDefaultChannelMemSize);
  }
};

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is (1792 +
// 1) & 0xFF = 1. Chunks lost or swapped in transfer therefore show up in the comparison.
QByteArray Pattern(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

QByteArray ReadAll(TCommonUserFolderServerDefaultInstructionChannel& channel, const QString& name) {
  TMemoryStream target;
  ReadStreamFromOrvaneCommonUsersFile(channel, name, target);
  return target.Bytes();
}

}  // namespace

TEST(CommonUsersServiceRequests, NamesFollowTheService) {
  EXPECT_EQ(DefaultChannelName(4711), QStringLiteral("CommonUserFolderServerInstructionChannel"
                                                     "DefaultF64668D343CD4A0E9D17E413D6B5D80AProcessId4711"));
  // Constructing a channel already uses the runtime folder, so this must come first. Neither
  // channel is opened, so no server is needed.
  TScopedRuntimeDir rt;
  TCommonUserFolderServerDefaultInstructionChannel channel(4711, ShortTimings());
  EXPECT_EQ(channel.CommonName(), DefaultChannelName(4711));
  TCommonUserFolderCoordinatorInstructionChannel coordinator(ShortTimings());
  EXPECT_EQ(coordinator.CommonName(),
            QStringLiteral("CommonUserFolderCoordinatorInstructionChannel7C507C6448BA4ADAA3E3D22FBE10084B"));
}

TEST(CommonUsersServiceRequests, EveryRequestReachesTheServiceAndIsAnswered) {
  TScopedRuntimeDir rt;
  const std::string logPath = rt.Dir() + "/requests.log";
  // Forked before the client has channels, so the child inherits none of their threads' locks.
  pid_t service = ForkChild([&] { return TFakeCommonUsersService{logPath}.Run(); });

  TClient client;
  client.Connect();
  auto& channel = *client.Channel;
  const QString name = QStringLiteral("Data\\Lists.xml");
  // Hex doubles it: several 64 KiB chunks each way.
  const QByteArray content = Pattern(100000);
  TMemoryStream source(QByteArray("skipped") + content);
  // Writing starts at the stream's current position, so the 7 bytes of "skipped" must not reach
  // the service.
  source.SetPosition(7);

  RegisterProgram(client.Coordinator, "Steadfile");
  WriteStreamToOrvaneCommonUsersFile(channel, name, source, true);
  EXPECT_TRUE(IsOrvaneCommonUsersFileExists(channel, name));
  // One write with IncFileStamp=True raises the fake's stamp from 0 to 1.
  EXPECT_EQ(GetOrvaneCommonUsersFileStamp(channel, name), 1);
  TMemoryStream target(QByteArray("kept"));
  // Reading must add at the target's position and leave the bytes before it alone.
  target.Seek(0, soEnd);
  ReadStreamFromOrvaneCommonUsersFile(channel, name, target);
  EXPECT_EQ(target.Bytes(), QByteArray("kept") + content);
  WriteStreamToOrvaneCommonUsersFile(channel, "b", source, false);  // at its end: empty
  EXPECT_EQ(GetOrvaneCommonUsersFileStamp(channel, "b"), 0);
  DeleteFile(channel, name);
  EXPECT_FALSE(IsOrvaneCommonUsersFileExists(channel, name));
  EXPECT_TRUE(UnRegisterProgram(client.Coordinator, "Steadfile"));
  EXPECT_FALSE(UnRegisterProgram(client.Coordinator, "Steadfile"));
  AskForCloseApplicationDefaultChannel(client.Coordinator);
  // The log file is written after the service's loop ends, so the child must have exited before it
  // is opened.
  EXPECT_EQ(WaitChild(service), 0);
  EXPECT_TRUE(channel.IsServerStopped());

  QFile log(QString::fromStdString(logPath));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString pid = QString::number(getpid());
  const QStringList expected = {
      "Command=CreateApplicationDefaultChannel,Param=" + pid + ",Client=" + WideParamStr(0),
      "Command=RegisterProgram,Param=Steadfile",
      "Command=WriteFile,Param=Data\\Lists.xml,File=" + QString::fromLatin1(EncodeViewable(content)) +
          ",IncFileStamp=True",
      "Command=IsFileExists,Param=Data\\Lists.xml",
      "Command=GetFileStamp,Param=Data\\Lists.xml",
      "Command=ReadFile,Param=Data\\Lists.xml",
      "Command=WriteFile,Param=b,File=,IncFileStamp=False",
      "Command=GetFileStamp,Param=b",
      "Command=DeleteFile,Param=Data\\Lists.xml",
      "Command=IsFileExists,Param=Data\\Lists.xml",
      "Command=UnRegisterProgram,Param=Steadfile",
      "Command=UnRegisterProgram,Param=Steadfile",
      "Command=CloseApplicationDefaultChannel,Param=" + pid,
  };
  const QStringList logged = QString::fromUtf8(log.readAll()).split('\n');
  // Stops the test on a wrong count, since the loop below indexes both lists. The log is joined
  // without a final newline, so 13 requests give exactly 13 entries.
  ASSERT_EQ(logged.size(), expected.size());
  for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(logged[i], expected[i]) << i;
}

TEST(CommonUsersServiceRequests, BrokenAnswersAreErrorsNotContent) {
  TScopedRuntimeDir rt;
  const std::string logPath = rt.Dir() + "/requests.log";
  pid_t service = ForkChild([&] { return TFakeCommonUsersService{logPath}.Run(); });
  TClient client;
  client.Connect();
  auto& channel = *client.Channel;

  // The fake answers these with "HELLO WORLD", "ABC" (half a byte left over) and "4a" (lower-case
  // hex). Decoding must fail before anything is written to the target.
  for (const char* name : {"not-hex", "odd", "lower"}) {
    TMemoryStream target;
    EXPECT_THROW(ReadStreamFromOrvaneCommonUsersFile(channel, name, target), ECheckError) << name;
    EXPECT_EQ(target.Size(), 0) << name;
  }
  EXPECT_EQ(ReadAll(channel, "empty"), QByteArray());
  // An empty answer is a valid empty file, but it is not a number, so as a stamp it is an error.
  for (const char* name : {"soon", "empty"})
    EXPECT_THROW(GetOrvaneCommonUsersFileStamp(channel, name), ECheckError) << name;
  // "TRUE" counts as true whatever its case, while an unknown word such as "yes" reads as false
  // and does not throw.
  EXPECT_TRUE(IsOrvaneCommonUsersFileExists(channel, "upper-true"));
  EXPECT_FALSE(IsOrvaneCommonUsersFileExists(channel, "yes"));

  AskForCloseApplicationDefaultChannel(client.Coordinator);
  EXPECT_EQ(WaitChild(service), 0);
}

TEST(CommonUsersServiceRequests, GoneServiceFailsTheRequestInTime) {
  TScopedRuntimeDir rt;
  const std::string logPath = rt.Dir() + "/requests.log";
  pid_t service = ForkChild([&] { return TFakeCommonUsersService{logPath}.Run(); });
  TClient client;
  client.Connect();
  // SIGKILL gives the service no chance to mark its channels as stopped, so the client can notice
  // only by its wait running out.
  kill(service, SIGKILL);
  WaitChild(service);

  // Shortened after connecting, which needs the generous timings. The 3000 ms limits below leave
  // ample slack over 150 ms yet still catch a wait that ignores the setting.
  client.Channel->SetSynchronousWaitTime(150);
  client.Coordinator.SetSynchronousWaitTime(150);
  EXPECT_LT(ElapsedMs([&] { EXPECT_THROW(IsOrvaneCommonUsersFileExists(*client.Channel, "a"), Exception); }),
            3000);
  EXPECT_LT(ElapsedMs([&] { EXPECT_THROW(UnRegisterProgram(client.Coordinator, "Steadfile"), Exception); }),
            3000);
}
