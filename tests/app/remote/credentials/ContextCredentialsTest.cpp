// The credentials broker and dialog: requests from worker threads wait for one showing
// on the main thread, never miss its end and can be let go; logins are checked online
// through a stand-in of the online services.
#include "app/remote/RemoteStartup.h"
#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/soap/QuillmereServiceTools.h"
#include "foundation/threads/ThreadTools.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/fixtures/http/HttpTestPeer.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Sends login requests through Ask(), from worker threads or the main thread, and checks the
// answer and how often the dialog came up. A dialog is tied to a broker by its constructor: what
// it accepts is stored there, and later requests are served from it. A worker that needs the
// dialog depends on the main thread, so a test either runs events while it waits or joins at once
// to prove that no dialog was needed. The portal lookup is static state of the dialog class, set
// before and cleared after every test, and it gets its answer from FPortalAnswer, which a test can
// swap.
struct TAnswer {
  QString Login;
  QString Password;
};

// Blocks the calling thread until the broker has an answer. An empty Login is the answer for none
// given: cancelled, released, shut down or unattended.
TAnswer Ask(const TContextCredentialsPtr& ABroker) {
  TAnswer answer;
  ABroker->ReturnCredentials(answer.Login, answer.Password);
  return answer;
}

// Counts how often the dialog comes up.
class TShowCounter : public QObject {
 public:
  // Returning false passes the event on to the dialog, so counting does not change how it behaves.
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Show) ++Shows;
    return false;
  }
  int Shows = 0;
};

// Needs both bases: AddLoginSetReceiver() takes a QObject and throws EAssertionFailed for one that
// lacks the interface.
class TReceiver : public QObject, public IContextCredentialsEntered {
 public:
  void CredentialsEntered(const QString& ALogin) override { Logins << ALogin; }
  QStringList Logins;
};

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteTestFileSystems();
    // The lambda reads FPortalAnswer on each call, so a test may replace the answer after SetUp().
    // With a running online check it is called off the main thread.
    TfmEnterContextCredentials::SetPortalPasswordLookup([this](const QString& AUser, const QString& APassword) {
      FLookedUp << AUser + u'|' + APassword;
      return FPortalAnswer(AUser, APassword);
    });
  }
  // The lookup holds this fixture's pointer, so it must be gone before the fixture is destroyed.
  void TearDown() override { TfmEnterContextCredentials::SetPortalPasswordLookup(nullptr); }

  // Fills the dialog in once it shows and presses Login (or Cancel).
  void AnswerWhenShown(TfmEnterContextCredentials& ADialog, const QString& AUser, bool AOk) {
    // Has to be armed before the request, because a request on the main thread does not return
    // until the dialog is answered. The ticks then arrive through the event loop that runs
    // meanwhile. As a child of the dialog the timer dies with it if the dialog never shows.
    auto* timer = new QTimer(&ADialog);
    QObject::connect(timer, &QTimer::timeout, &ADialog, [&ADialog, AUser, AOk, timer] {
      if (!ADialog.isVisible()) return;
      // Stopped before the click: an online check keeps events running inside click(), and another
      // tick there would press the button again.
      timer->stop();
      ADialog.edUsername->setText(AUser);
      // Differs from the "portal" that the lookup returns by default, so a test can tell which of
      // the two passwords was kept.
      ADialog.edPassword->setText(QStringLiteral("typed"));
      (AOk ? ADialog.sbOk : ADialog.sbCancel)->click();
    });
    timer->start(20);
  }

  TSFPrivateUser FUser;
  TContextCredentialsPtr FBroker = std::make_shared<TContextCredentials>();
  std::function<QString(const QString&, const QString&)> FPortalAnswer = [](const QString&, const QString&) {
    return QStringLiteral("portal");
  };
  QStringList FLookedUp;
};

// The main thread sits in join() and handles no events, so a broker that wanted the dialog here
// would hang the test instead of passing it.
TEST_F(CredentialsTest, AStoredLoginIsHandedOutAtOnceFromAnyThread) {
  TfmEnterContextCredentials dialog(nullptr, FBroker);
  TShowCounter counter;
  dialog.installEventFilter(&counter);
  FBroker->Accept(QStringLiteral("ann"), QStringLiteral("pw"));
  TAnswer fromWorker;
  std::thread worker([&] { fromWorker = Ask(FBroker); });
  worker.join();  // no main-thread help needed
  EXPECT_EQ(fromWorker.Login, QStringLiteral("ann"));
  EXPECT_EQ(fromWorker.Password, QStringLiteral("pw"));
  EXPECT_EQ(Ask(FBroker).Login, QStringLiteral("ann"));
  EXPECT_EQ(counter.Shows, 0);
}

TEST_F(CredentialsTest, WorkersAskingTogetherShareOneShowingAndItsAnswer) {
  TfmEnterContextCredentials dialog(nullptr, FBroker);
  // With the check off the lookup is not called, which is why FLookedUp stays empty and the typed
  // password is kept.
  dialog.cbValidatePasswordOnline->setChecked(false);
  TShowCounter counter;
  dialog.installEventFilter(&counter);
  AnswerWhenShown(dialog, QStringLiteral("bob"), true);
  std::atomic<int> done{0};
  TAnswer answers[3];
  std::vector<std::thread> workers;
  // Every worker writes its own array element and counts itself done afterwards; the answers are
  // read only after the joins.
  for (TAnswer& answer : answers) workers.emplace_back([&] {
    answer = Ask(FBroker);
    ++done;
  });
  // Events must run before the joins: the dialog is shown on this thread, and joining first would
  // leave the workers waiting for it for good.
  EXPECT_TRUE(WaitWithEvents([&] { return done == 3; }, 20000));
  for (std::thread& w : workers) w.join();
  for (const TAnswer& answer : answers) {
    EXPECT_EQ(answer.Login, QStringLiteral("bob"));
    EXPECT_EQ(answer.Password, QStringLiteral("typed"));  // not checked online: kept as typed
  }
  EXPECT_EQ(counter.Shows, 1);
  EXPECT_TRUE(FLookedUp.isEmpty());
  // Requests that were still queued for the main thread ask nothing more.
  WaitWithEvents([] { return false; }, 100);
  EXPECT_EQ(counter.Shows, 1);
}

TEST_F(CredentialsTest, CancelGivesAnEmptyLoginAndReceiversHearOnlyOfRequests) {
  TfmEnterContextCredentials dialog(nullptr, FBroker);
  TReceiver receiver;
  dialog.AddLoginSetReceiver(&receiver);
  QObject plain;
  EXPECT_THROW(dialog.AddLoginSetReceiver(&plain), EAssertionFailed);

  // Shown for a request: told.
  AnswerWhenShown(dialog, QStringLiteral("dora"), true);
  EXPECT_EQ(Ask(FBroker).Login, QStringLiteral("dora"));  // on the main thread: shown directly
  EXPECT_EQ(receiver.Logins, QStringList{QStringLiteral("dora")});

  // Storing an empty login forgets "dora". Without this the next request would be served from the
  // broker and the dialog would not show.
  FBroker->Accept(QString(), QString());
  AnswerWhenShown(dialog, QStringLiteral("carl"), false);
  EXPECT_EQ(Ask(FBroker).Login, QString());
  EXPECT_EQ(receiver.Logins, QStringList{QStringLiteral("dora")});

  // Shown by a caller of its own: nobody is told.
  AnswerWhenShown(dialog, QStringLiteral("carl"), true);
  // No request is behind this showing, so the receiver's list stays at "dora" although a login was
  // accepted.
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(receiver.Logins, QStringList{QStringLiteral("dora")});
  // The online check is on here, so the broker keeps the portal's password and not the "typed"
  // one.
  EXPECT_EQ(FBroker->Password(), QStringLiteral("portal"));
}

TEST_F(CredentialsTest, ACancelIsRememberedAndUnattendedWorkIsNeverAsked) {
  TfmEnterContextCredentials dialog(nullptr, FBroker);
  TShowCounter counter;
  dialog.installEventFilter(&counter);
  AnswerWhenShown(dialog, QStringLiteral("carl"), false);
  EXPECT_EQ(Ask(FBroker).Login, QString());
  // Every later request, from any thread, gets the answer given: none, at once.
  TAnswer fromWorker{QStringLiteral("x"), QString()};
  // The answer starts as "x", so an empty login can only come from the worker's request.
  std::thread worker([&] { fromWorker = Ask(FBroker); });
  worker.join();
  EXPECT_EQ(fromWorker.Login, QString());
  EXPECT_EQ(Ask(FBroker).Login, QString());
  EXPECT_EQ(counter.Shows, 1);

  // Work nobody watches never waits for a dialog, on the main thread or off it.
  const auto fresh = std::make_shared<TContextCredentials>();
  TfmEnterContextCredentials other(nullptr, fresh);
  other.installEventFilter(&counter);
  std::thread unattended([&] {
    // Stays in force until the lambda ends and so covers the request. The main thread opens a
    // scope of its own below, since this one is gone by then.
    const TUnattendedScope scope;
    fromWorker = Ask(fresh);
  });
  unattended.join();
  EXPECT_EQ(fromWorker.Login, QString());
  {
    const TUnattendedScope scope;
    EXPECT_EQ(Ask(fresh).Login, QString());
  }
  // Runs what is queued for the main thread, so a showing that was only postponed would still be
  // counted.
  MainThreadDispatcher::instance().pump();
  EXPECT_EQ(counter.Shows, 1);
  // Declined() stands for a person's refusal. An unattended request gets an empty login too, but
  // must not be recorded as a Cancel.
  EXPECT_FALSE(fresh->Declined()) << "nobody said no";
}

TEST_F(CredentialsTest, AWaitingWorkerIsLetGoOnReleaseAndShutdown) {
  // Nothing on the main thread answers: only a release or the shutdown ends the wait.
  for (bool shutdown : {false, true}) {
    const auto broker = std::make_shared<TContextCredentials>();
    std::atomic<bool> done{false};
    TAnswer answer{QStringLiteral("x"), QStringLiteral("x")};
    std::thread worker([&] {
      answer = Ask(broker);
      done = true;
    });
    // Gives the worker time to reach its wait; done still being false then shows that the request
    // blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    shutdown ? broker->Shutdown() : broker->ReleaseWaiters();
    // No events run before this join, so the wait has to be ended by the call above and not by the
    // main thread's queue.
    worker.join();
    EXPECT_EQ(answer.Login, QString());
    if (shutdown) {
      EXPECT_EQ(Ask(broker).Login, QString());  // and never waits again
    }
    MainThreadDispatcher::instance().pump();  // the stale request shows nothing
  }
}

TEST_F(CredentialsTest, OnlineCheckAnswersDecideWhatIsKept) {
  struct Case {
    const char* name;
    std::function<QString(const QString&, const QString&)> answer;
    bool validate;
    const char* hint;  // null: accepted
    const char* kept;
  };
  // An empty password and a fault that speaks of a security token both count as a wrong login,
  // while another fault or a plain exception counts as a service that can't be reached. "kept" is
  // read only in rows without a hint.
  const Case cases[] = {
      {"valid pair", [](auto, auto) { return QStringLiteral("portal"); }, true, nullptr, "portal"},
      {"not checked", [](auto, auto) { return QString(); }, false, nullptr, "typed"},
      {"empty portal password", [](auto, auto) { return QString(); }, true, "Login/password pair is not valid.", ""},
      {"security fault",
       [](auto, auto) -> QString { throw ESOAPFault(QStringLiteral("s:Client"), QStringLiteral("Bad Security token")); },
       true, "Login/password pair is not valid.", ""},
      {"other fault",
       [](auto, auto) -> QString { throw ESOAPFault(QStringLiteral("s:Server"), QStringLiteral("Busy")); }, true,
       "Quillmere Online Services are not accessible.", ""},
      {"unreachable", [](auto, auto) -> QString { throw Exception(QStringLiteral("connection refused")); }, true,
       "Quillmere Online Services are not accessible.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto broker = std::make_shared<TContextCredentials>();
    TfmEnterContextCredentials dialog(nullptr, broker);
    // Remembered before the first check, because an error replaces this text and a later success
    // must restore it.
    const QString hint = dialog.labCheckConnection->text();
    FPortalAnswer = c.answer;
    dialog.cbValidatePasswordOnline->setChecked(c.validate);
    dialog.edUsername->setText(QStringLiteral("eve"));
    dialog.edPassword->setText(QStringLiteral("typed"));
    // open() shows the dialog without blocking, so the test itself can press the button and look
    // at the outcome.
    dialog.open();
    dialog.sbOk->click();
    if (c.hint) {
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(dialog.labCheckConnection->text(), QString::fromUtf8(c.hint));
      // A failed check must leave the broker without a login, or other requests would be handed a
      // pair that was not confirmed.
      EXPECT_EQ(broker->Login(), QString());
      // A good answer afterwards brings the hint line back.
      FPortalAnswer = [](auto, auto) { return QStringLiteral("portal"); };
      dialog.sbOk->click();
    } else {
      EXPECT_EQ(broker->Password(), QString::fromUtf8(c.kept));
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(broker->Login(), QStringLiteral("eve"));
    EXPECT_EQ(dialog.labCheckConnection->text(), hint);
  }
  // The list collects the lookups of all rows; the unchecked row adds nothing to it.
  EXPECT_TRUE(FLookedUp.contains(QStringLiteral("eve|typed")));
}

// A silent service: the check runs off the main thread, the program keeps working and
// Cancel ends the wait; the late answer changes nothing.
TEST_F(CredentialsTest, TheOnlineCheckRunsOffTheMainThreadAndCancelEndsIt) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Starts as true so that the test fails if the lookup never runs, not only if it runs on the
  // wrong thread.
  std::atomic<bool> onMainThread{true};
  std::atomic<bool> lookupDone{false};
  FPortalAnswer = [&](const QString&, const QString&) {
    onMainThread = MainThreadDispatcher::instance().isMainThread();
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate makes a release that came before the wait count as well. The ten seconds are a
    // limit, so the lookup's thread ends even if nobody releases it.
    released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    lookupDone = true;
    return QStringLiteral("portal");
  };
  const auto broker = std::make_shared<TContextCredentials>();
  TfmEnterContextCredentials dialog(nullptr, broker);
  dialog.edUsername->setText(QStringLiteral("eve"));
  dialog.edPassword->setText(QStringLiteral("typed"));
  dialog.open();
  int ticks = 0;
  QTimer other;  // the rest of the program
  QObject::connect(&other, &QTimer::timeout, [&] {
    // The fifth tick comes after about 50 ms. Comparing with == presses Cancel once, however many
    // ticks follow.
    if (++ticks == 5) {
      EXPECT_FALSE(dialog.sbOk->isEnabled()) << "no second check while one runs";
      dialog.sbCancel->click();
    }
  });
  other.start(10);
  dialog.sbOk->click();  // returns once the check ends or the dialog is cancelled
  other.stop();
  EXPECT_GE(ticks, 5) << "the main thread kept running while the service was silent";
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
  EXPECT_FALSE(onMainThread);
  {
    // The flag is changed under the lookup's mutex, so the change can't fall between its test of
    // the flag and its going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  // The lookup uses locals of this test by reference, so it has to be seen through before they go
  // away. Running events meanwhile gives a late answer the chance to arrive before the broker is
  // checked.
  EXPECT_TRUE(WaitWithEvents([&] { return lookupDone.load(); }, 5000));
  EXPECT_EQ(broker->Login(), QString()) << "the cancelled check's answer is dropped";
  EXPECT_TRUE(dialog.sbOk->isEnabled());
}

// Without a stand-in the dialog asks the service configured in Steadfile.ini.
TEST_F(CredentialsTest, TheCheckUsesTheServiceAddressOfTheSettings) {
  // Takes away the lookup set in SetUp(), so that the dialog makes a real request.
  TfmEnterContextCredentials::SetPortalPasswordLookup(nullptr);
  THttpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  // Keeps a proxy configured in the environment from taking the request meant for the local peer.
  qputenv("no_proxy", "127.0.0.1");
  qputenv("STEADFILE_HTTP_CA_FILE", THttpTestPeer::CaFile().toLocal8Bit());
  ICommonOptionsPtr options = SteadfileSettings()->GetUserSettings();
  options->SetWideString(QStringLiteral("Services/QuillmereOnline/QuillmereServiceURL"),
                           peer.Url(QStringLiteral("/record/soap")));
  options->SetWideString(QStringLiteral("Services/QuillmereOnline/QuillmereServiceNamespace"),
                           QStringLiteral("http://services.test/"));
  const auto broker = std::make_shared<TContextCredentials>();
  TfmEnterContextCredentials dialog(nullptr, broker);
  dialog.edUsername->setText(QStringLiteral("eve"));
  dialog.edPassword->setText(QStringLiteral("typed"));
  dialog.open();
  dialog.sbOk->click();
  // Removed only after click() has returned, when the check no longer needs the address.
  options->DeleteItem(QStringLiteral("Services/QuillmereOnline/QuillmereServiceURL"));
  options->DeleteItem(QStringLiteral("Services/QuillmereOnline/QuillmereServiceNamespace"));
  qunsetenv("STEADFILE_HTTP_CA_FILE");
  EXPECT_TRUE(peer.Recorded(QStringLiteral("requests.log")).contains("POST /record/soap"))
      << "the request went to the configured address";
  // Whether the peer's reply passes as a valid login is not tested, so the dialog may still be
  // open here.
  dialog.reject();
}

TEST_F(CredentialsTest, InstalledAsTheFileSystemsCredentialsSource) {
  {
    TfmEnterContextCredentials dialog(nullptr, FBroker);
    dialog.SetAsAuthenticationManager();
    EXPECT_EQ(FileSystemManager()->GetAuthenticationContextManager(), FBroker);
    EXPECT_TRUE(SFSaveScreenshot(&dialog, QStringLiteral("credentials")));
  }
  // The dialog's destructor must take the broker out of the manager. The fixture still holds the
  // broker, so the null does not come from the broker having died.
  EXPECT_EQ(FileSystemManager()->GetAuthenticationContextManager(), nullptr);
}

// The start installs the process's broker without making the dialog; the first request
// that needs a login makes it and shows it.
TEST_F(CredentialsTest, TheStartMakesTheDialogOnlyWhenALoginIsAskedFor) {
  // Counts hidden dialogs too, so one that was made but not shown would be noticed.
  const auto dialogs = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TfmEnterContextCredentials*>(widget)) ++count;
    return count;
  };
  SFStartRemoteFolders();
  EXPECT_EQ(dialogs(), 0);
  EXPECT_EQ(FileSystemManager()->GetAuthenticationContextManager(), ContextCredentials());

  QTimer answer;
  // AnswerWhenShown() needs an existing dialog, and here the request makes it. The timer therefore
  // looks for the active modal widget until that is the credentials dialog.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TfmEnterContextCredentials*>(QApplication::activeModalWidget());
    if (!dialog) return;
    answer.stop();
    dialog->edUsername->setText(QStringLiteral("ann"));
    dialog->edPassword->setText(QStringLiteral("typed"));
    dialog->sbOk->click();
  });
  answer.start(20);
  EXPECT_EQ(Ask(ContextCredentials()).Login, QStringLiteral("ann"));
  EXPECT_EQ(dialogs(), 1);
  EXPECT_EQ(EnterContextCredentials()->Login(), QStringLiteral("ann"));
  // This broker belongs to the process and outlives the test. After the shutdown a later request
  // gets an empty login at once instead of waiting.
  ContextCredentials()->Shutdown();
}

}  // namespace
