#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/ipc/CommonUserFolderServiceBackend.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"

#include "ChannelTestSupport.h"
#include "FakeCommonUsersService.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString kQuestionCaption = QStringLiteral("Interoperation error");
const QString kQuestionText =
    QStringLiteral("Can't access Common Users Folder Service\nTry again? Skip? Abort application?");
const QString kWarningCaption = QStringLiteral("Service interoperation");
const QString kWarningPrefix =
    QStringLiteral("Orvane Common Users Folder Service looks like not started yet: \n\r");

// Requests get generous limits; waiting for a service that is not there ends quickly.
TInstructionChannelTimings QuickServerWait() {
  TInstructionChannelTimings t = GenerousTimings();
  t.ServerWaitAttempts = 3;
  t.ServerWaitMs = 20;
  t.ServerPauseMs = 20;
  return t;
}

// Answers questions from a script (Ignore once it runs out) and records everything;
// ending the process is recorded instead of done.
class TScriptedPrompts : public ICommonUserFolderServicePrompts {
 public:
  struct TStep {
    TModalResult Answer;
    std::function<void()> Before;
  };
  struct TQuestion {
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    QString Caption;
    QString Text;
  };

  explicit TScriptedPrompts(std::deque<TStep> script = {}) : Script(std::move(script)) {}

  TModalResult MessageDlg(TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& caption,
                          const QString& text) override {
    Questions.push_back({dlgType, buttons, caption, text});
    if (Script.empty()) return mrIgnore;
    TStep step = Script.front();
    Script.pop_front();
    if (step.Before) step.Before();
    return step.Answer;
  }
  void ShowWarning(const QString& caption, const QString& text) override {
    Warnings.push_back({caption, text});
  }
  void EndProcess(int exitCode) override { EndedWith.push_back(exitCode); }

  std::deque<TStep> Script;
  std::vector<TQuestion> Questions;
  std::vector<std::pair<QString, QString>> Warnings;
  std::vector<int> EndedWith;
};

// Makes a backend, returning the failure of its connection if there is one.
std::optional<QString> Construct(std::shared_ptr<TScriptedPrompts> prompts,
                                 std::unique_ptr<TCommonUserFolderServiceBackend>& backend) {
  try {
    backend = std::make_unique<TCommonUserFolderServiceBackend>(prompts, QuickServerWait());
    return std::nullopt;
  } catch (const Exception& e) {
    return QStringLiteral("%1: %2").arg(QLatin1String(e.ClassName()), e.Message());
  }
}

void ExpectServiceQuestion(const TScriptedPrompts::TQuestion& q) {
  EXPECT_EQ(q.Type, TMsgDlgType::mtError);
  EXPECT_EQ(q.Buttons, TMsgDlgButtons(mbAbort | mbRetry | mbIgnore));
  EXPECT_EQ(q.Caption, kQuestionCaption);
  EXPECT_EQ(q.Text, kQuestionText);
}

QByteArray Pattern(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = char((i * 13 + i / 257) & 0xFF);
  return bytes;
}

class ServiceBackendTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return FRuntime.Dir() + "/requests.log"; }
  QString Pid() const { return QString::number(getpid()); }
  QString CreateRequest() const {
    return "Command=CreateApplicationDefaultChannel,Param=" + Pid() + ",Client=" + WideParamStr(0);
  }
  QString CloseRequest() const { return "Command=CloseApplicationDefaultChannel,Param=" + Pid(); }
  // A forked service can take longer to come up on a loaded machine than the backend's
  // short wait allows: a test that means it to be there waits for it first.
  static bool ServiceIsUp() {
    TInstructionChannelTimings t = GenerousTimings();
    t.ServerWaitAttempts = 400;  // 20 s, only reached when something is broken
    return TCommonUserFolderCoordinatorInstructionChannel(t).WaitForServer();
  }

  TScopedRuntimeDir FRuntime;
};

}  // namespace

TEST_F(ServiceBackendTest, EveryOperationOfTheClientGoesToTheService) {
  // Peers are forked before this process has threads of its own.
  pid_t service = ForkChild([&] { return TFakeCommonUsersService{LogPath()}.Run(); });
  ASSERT_TRUE(ServiceIsUp());
  auto prompts = std::make_shared<TScriptedPrompts>();
  TCommonUserFolderClient client(
      std::make_shared<TCommonUserFolderServiceBackend>(prompts, QuickServerWait()));

  const QString name = QStringLiteral("Steadfile\\Lists.xml");
  // Larger than the default channel: it travels in chunks.
  const QByteArray content = Pattern(70000);
  TMemoryStream source(QByteArray("skip") + content);
  source.SetPosition(4);
  client.RegisterProgram("Steadfile");
  client.SaveStreamToFile(source, name, true);
  EXPECT_TRUE(client.FileExists(name));
  EXPECT_EQ(client.GetFileStamp(name), 1);
  TMemoryStream target(QByteArray("kept"));
  target.Seek(0, soEnd);
  client.LoadStreamFromFile(target, name);
  EXPECT_EQ(target.Bytes(), QByteArray("kept") + content);

  TStringList list;
  list.Add(QStringLiteral("Grüße"));
  list.Add(QStringLiteral("second"));
  client.SaveAnsiTextToFile(list, "list.txt");
  EXPECT_EQ(client.GetFileStamp("list.txt"), 0);  // a text save leaves the stamp
  TStringList loaded;
  client.LoadAnsiTextFromFile(loaded, "list.txt");
  EXPECT_EQ(loaded.Text(), list.Text());

  client.DeleteFile(name);
  EXPECT_FALSE(client.FileExists(name));
  EXPECT_TRUE(client.UnRegisterProgram("Steadfile"));
  EXPECT_FALSE(client.UnRegisterProgram("Steadfile"));
  client.Close();  // disconnects: an active service is asked to close the channel
  EXPECT_EQ(WaitChild(service), 0);

  EXPECT_TRUE(prompts->Questions.empty());
  EXPECT_TRUE(prompts->Warnings.empty());
  const QStringList expected = {
      CreateRequest(),
      "Command=RegisterProgram,Param=Steadfile",
      "Command=WriteFile,Param=Steadfile\\Lists.xml,File=" + QString::fromLatin1(EncodeViewable(content)) +
          ",IncFileStamp=True",
      "Command=IsFileExists,Param=Steadfile\\Lists.xml",
      "Command=GetFileStamp,Param=Steadfile\\Lists.xml",
      "Command=ReadFile,Param=Steadfile\\Lists.xml",
      "Command=WriteFile,Param=list.txt,File=" + QString::fromLatin1(EncodeViewable(list.Text().toUtf8())) +
          ",IncFileStamp=False",
      "Command=GetFileStamp,Param=list.txt",
      "Command=ReadFile,Param=list.txt",
      "Command=DeleteFile,Param=Steadfile\\Lists.xml",
      "Command=IsFileExists,Param=Steadfile\\Lists.xml",
      "Command=UnRegisterProgram,Param=Steadfile",
      "Command=UnRegisterProgram,Param=Steadfile",
      CloseRequest(),
  };
  const QStringList logged = TFakeCommonUsersService::Logged(LogPath());
  ASSERT_EQ(logged.size(), expected.size()) << logged.join('\n').left(2000).toStdString();
  for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(logged[i], expected[i]) << i;
}

TEST_F(ServiceBackendTest, StoppedChannelIsRebuiltBeforeTheNextOperation) {
  pid_t service = ForkChild([&] {
    TFakeCommonUsersService fake{LogPath()};
    fake.ClosesToServe = 2;
    // Slow enough that reopening the coordinator would wipe a close request not yet taken.
    fake.CoordinatorDelayMs = 100;
    return fake.Run();
  });
  ASSERT_TRUE(ServiceIsUp());
  auto prompts = std::make_shared<TScriptedPrompts>();
  auto backend = std::make_unique<TCommonUserFolderServiceBackend>(prompts, QuickServerWait());

  TMemoryStream source(QByteArray("kept"));
  backend->SaveStreamToFile(source, "a", false);
  EXPECT_FALSE(backend->FileExists(kStopServing));
  EXPECT_TRUE(backend->FileExists("a"));
  backend.reset();
  EXPECT_EQ(WaitChild(service), 0);

  EXPECT_TRUE(prompts->Questions.empty());
  const QStringList expected = {
      CreateRequest(),
      "Command=WriteFile,Param=a,File=6B657074,IncFileStamp=False",
      "Command=IsFileExists,Param=" + kStopServing,
      CloseRequest(),   // the stopped channel given back ...
      CreateRequest(),  // ... and a new one asked for
      "Command=IsFileExists,Param=a",
      CloseRequest(),
  };
  EXPECT_EQ(TFakeCommonUsersService::Logged(LogPath()), expected);
}

TEST_F(ServiceBackendTest, RetryWaitsForTheServiceAgain) {
  TPipe start;
  pid_t service = ForkChild([&] {
    TFakeCommonUsersService fake{LogPath()};
    fake.StartFd = start.Fd[0];
    return fake.Run();
  });
  // The service comes up when the user is first asked; later answers are spare, enough
  // to wait out a slow start on a loaded machine.
  auto prompts = std::make_shared<TScriptedPrompts>(
      std::deque<TScriptedPrompts::TStep>{{mrRetry, [&] { start.Signal(); }}});
  for (int i = 0; i < 250; ++i) prompts->Script.push_back({mrRetry, {}});
  std::unique_ptr<TCommonUserFolderServiceBackend> backend;

  const std::optional<QString> failure = Construct(prompts, backend);
  ASSERT_FALSE(failure.has_value()) << failure->toStdString();
  ASSERT_GE(prompts->Questions.size(), 1u);
  for (const auto& q : prompts->Questions) ExpectServiceQuestion(q);
  EXPECT_FALSE(backend->FileExists("a"));
  backend.reset();
  EXPECT_EQ(WaitChild(service), 0);
  EXPECT_TRUE(prompts->Warnings.empty());
  EXPECT_TRUE(prompts->EndedWith.empty());
}

TEST_F(ServiceBackendTest, IgnoreGoesOnAndTheFailedConnectionWarns) {
  auto prompts =
      std::make_shared<TScriptedPrompts>(std::deque<TScriptedPrompts::TStep>{{mrRetry, {}}, {mrIgnore, {}}});
  std::unique_ptr<TCommonUserFolderServiceBackend> backend;

  const std::optional<QString> failure = Construct(prompts, backend);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(backend, nullptr);
  ASSERT_EQ(prompts->Questions.size(), 2u);  // Retry asked once more, Ignore stopped waiting
  ASSERT_EQ(prompts->Warnings.size(), 1u);
  EXPECT_EQ(prompts->Warnings[0].first, kWarningCaption);
  // The warning ends with the failure's own message, which is raised again.
  const QString& text = prompts->Warnings[0].second;
  ASSERT_TRUE(text.startsWith(kWarningPrefix)) << text.toStdString();
  EXPECT_FALSE(text.mid(kWarningPrefix.size()).isEmpty());
  EXPECT_TRUE(failure->endsWith(": " + text.mid(kWarningPrefix.size()))) << failure->toStdString();
  EXPECT_TRUE(prompts->EndedWith.empty());
}

TEST_F(ServiceBackendTest, AbortEndsTheProcessWithExitCodeOne) {
  auto prompts = std::make_shared<TScriptedPrompts>(std::deque<TScriptedPrompts::TStep>{{mrAbort, {}}});
  std::unique_ptr<TCommonUserFolderServiceBackend> backend;

  // The port returns here, so the connection gives up instead of going on.
  const std::optional<QString> failure = Construct(prompts, backend);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith("EUserAbort")) << failure->toStdString();
  ASSERT_EQ(prompts->Questions.size(), 1u);
  ExpectServiceQuestion(prompts->Questions[0]);
  EXPECT_EQ(prompts->EndedWith, std::vector<int>{1});
  EXPECT_TRUE(prompts->Warnings.empty());
}

TEST_F(ServiceBackendTest, DefaultPortsEndTheProcessOnAbortAndNeverWaitUnasked) {
  // The real ending, in a child: it must leave with 1 before the connection goes on.
  struct TAbortingPrompts : TCommonUserFolderServiceDefaultPrompts {
    TModalResult MessageDlg(TMsgDlgType, TMsgDlgButtons, const QString&, const QString&) override {
      return mrAbort;
    }
    void ShowWarning(const QString&, const QString&) override {}
  };
  pid_t child = ForkChild([] {
    TCommonUserFolderServiceBackend backend(std::make_shared<TAbortingPrompts>(), QuickServerWait());
    return 0;
  });
  EXPECT_EQ(WaitChild(child), 1);

  // With no one to ask, the process's prompts go on without the service: the
  // connection fails instead of waiting again and again.
  EXPECT_LT(
      ElapsedMs([] { EXPECT_THROW(TCommonUserFolderServiceBackend(nullptr, QuickServerWait()), Exception); }),
      3000);
}

TEST_F(ServiceBackendTest, DisconnectLeavesAnInactiveServiceAlone) {
  TPipe end;
  pid_t service = ForkChild([&] {
    TFakeCommonUsersService fake{LogPath()};
    fake.EndFd = end.Fd[0];
    return fake.Run();
  });
  ASSERT_TRUE(ServiceIsUp());
  auto prompts = std::make_shared<TScriptedPrompts>();
  auto backend = std::make_unique<TCommonUserFolderServiceBackend>(prompts, QuickServerWait());
  EXPECT_FALSE(backend->FileExists(kGoInactive));
  backend.reset();
  end.Signal();
  EXPECT_EQ(WaitChild(service), 0);

  const QStringList expected = {CreateRequest(), "Command=IsFileExists,Param=" + kGoInactive};
  EXPECT_EQ(TFakeCommonUsersService::Logged(LogPath()), expected);
}

TEST_F(ServiceBackendTest, FailedReconnectionIsTriedAgainByTheNextOperation) {
  const std::string secondLog = FRuntime.Dir() + "/second.log";
  TPipe startSecond;
  pid_t first = ForkChild([&] { return TFakeCommonUsersService{LogPath()}.Run(); });
  pid_t second = ForkChild([&] {
    TFakeCommonUsersService fake{secondLog};
    fake.StartFd = startSecond.Fd[0];
    return fake.Run();
  });
  ASSERT_TRUE(ServiceIsUp());
  auto prompts = std::make_shared<TScriptedPrompts>();
  auto backend = std::make_unique<TCommonUserFolderServiceBackend>(prompts, QuickServerWait());
  EXPECT_FALSE(backend->FileExists(kStopAndEnd));
  EXPECT_EQ(WaitChild(first), 0);

  // The service is gone: the rebuild asks, is ignored (the script is empty) and fails.
  EXPECT_THROW(backend->FileExists("a"), Exception);
  EXPECT_EQ(prompts->Questions.size(), 1u);
  EXPECT_EQ(prompts->Warnings.size(), 1u);

  // Nothing was left half open, so once the service is back the next operation
  // connects again instead of failing on a channel that was never opened. Retry
  // answers wait out a slow start of the service on a loaded machine.
  for (int i = 0; i < 250; ++i) prompts->Script.push_back({mrRetry, {}});
  startSecond.Signal();
  EXPECT_FALSE(backend->FileExists("a"));
  backend.reset();
  EXPECT_EQ(WaitChild(second), 0);
  const QStringList expected = {CreateRequest(), "Command=IsFileExists,Param=a", CloseRequest()};
  EXPECT_EQ(TFakeCommonUsersService::Logged(secondLog), expected);
}
