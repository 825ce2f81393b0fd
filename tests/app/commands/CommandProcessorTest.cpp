// Command processing over a fake main window: the switches, the command table, the
// late-command queue and the end-of-job event on every way out.
#include "app/commands/CommandProcessor.h"
#include "foundation/ipc/JobTotals.h"
#include "app/commands/CommandText.h"
#include "app/commands/WindowOpeners.h"
#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/text/LiteTools.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// Runs command texts through the real processor against a fake host that starts nothing and only
// notes what it was asked to do. The fixture owns both, together with the named events on which a
// waiting helper would sit. A test sets the host's switches, passes a text to ProcessCommand or
// fills Params for the start-up calls, then compares the recorded calls, the errors shown and the
// state of the events. As the fake copy never ends, an event left unset after StartCopy means the
// processor handed it on to the job.
class TFakeHost : public ISFCommandHost {
 public:
  bool InstanceTitled() const override { return Titled; }
  // The text is noted whatever the answer, so an empty list proves that the processor did not even
  // try to hand over.
  int HandOverToRunningInstance(const QString& ACommandText) override {
    HandedOver.append(ACommandText);
    return HandOverAnswer;
  }
  void StepIt() override { ++Steps; }
  // The count returned steers an empty start: zero leads on to a new wizard, any stored navigator
  // to the main window.
  int LoadNavigationForms() override {
    Calls.append("LoadNavigationForms");
    return StoredNavigators;
  }
  void ShowMainWindow() override { Calls.append("ShowMainWindow"); }
  void NewWizard() override {
    // Noted before the raise, so a test sees the attempt even when the window is missing.
    Calls.append("NewWizard");
    if (!WizardAvailable) SFRaiseWindowNotAvailable(QStringLiteral("The task wizard"));
  }
  bool AskForSrcTargetAndRun() override {
    Calls.append("Navigator");
    // The raise always throws, which is why this bool method needs no return value.
    SFRaiseWindowNotAvailable(QStringLiteral("The navigator window"));
  }
  void ShowFirstSteps() override { Calls.append("FirstSteps"); }
  void StartCopy(const TStringList& AParams) override {
    Calls.append("StartCopy");
    // Replaced on each start, so it holds the parameters of the latest copy only. They are stored
    // before the possible throw below.
    CopyParams = AParams.ToQStringList();
    if (CopyFails) throw Exception(QStringLiteral("no memory for the job"));
  }
  void StartAutomotive(const QString& AName, int ABufferSize, const TStringList&) override {
    Calls.append(QStringLiteral("Automotive %1 %2").arg(AName).arg(ABufferSize));
  }
  void ExecuteXml(const QString& APath, const QString& ANotifyFlag) override {
    Calls.append(QStringLiteral("ExecuteXml %1").arg(APath));
    XmlFlag = ANotifyFlag;
    // A task file's import lets the window serve: another command may run meanwhile.
    if (auto meanwhile = std::exchange(DuringXml, nullptr)) meanwhile();
    if (!XmlAvailable) SFRaiseWindowNotAvailable(QStringLiteral("Running a task file"));
  }
  void DeleteFolders(const QString& APath, const QString& AMask, bool ARecursive, const QString& AMode) override {
    Calls.append(QStringLiteral("DeleteFolders %1 %2 %3 %4").arg(APath, AMask).arg(ARecursive).arg(AMode));
    SFRaiseWindowNotAvailable(QStringLiteral("The delete dialog"));
  }
  void ShowCopyError(const QString& AMessage) override { CopyErrors.append(AMessage); }
  // The error arrives as a pointer and has to be rethrown to read its message. Only the program's
  // own Exception is caught; another type would leave this method and fail the test.
  void HandleException(const std::exception_ptr& AError) override {
    try {
      std::rethrow_exception(AError);
    } catch (const Exception& e) {
      Errors.append(e.Message());
    }
  }
  void UnattendedFailure(const QString& AMessage) override { Unattended.append(AMessage); }
  void RegisterApp() override { Calls.append("RegisterApp"); }
  void SelectLanguageFile(const QString& AFileName) override { Calls.append("Language " + AFileName); }
  QStringList UiLanguages() const override { return Languages; }
  void PostLateCommand() override { ++LatePosts; }

  // With the title held, the default, commands run here. The tests of the hand-over set this to
  // false and choose the answer: 1 for an instance that took the command, 0 for none.
  bool Titled = true;
  int HandOverAnswer = -1;
  int StoredNavigators = 0;
  bool WizardAvailable = true;
  bool CopyFails = false;
  bool XmlAvailable = false;
  int Steps = 0;
  int LatePosts = 0;
  QStringList HandedOver, Calls, CopyErrors, Errors, CopyParams, Unattended, Languages{"en-US"};
  QString XmlFlag;
  // Emptied before it is called, so it runs once and a nested ExecuteXml cannot start it again. A
  // test that loops has to set it anew for each case.
  std::function<void()> DuringXml;
};

class CommandProcessor : public ::testing::Test {
 protected:
  // A fresh end-of-job event as the console helper makes it, held by the test.
  QString NewFlag() {
    // The processor accepts only names of this form and drops others. The failure event has the
    // same name with "Failed" added, so both must be made from one name.
    const QString name = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
    // Replaces the events of an earlier call, so a loop gets unset ones for each command and
    // cannot mistake the last command's signal for its own.
    FEvent.emplace(TNamedEvent::Create(name, true, false));
    FFailed.emplace(TNamedEvent::Create(name + QStringLiteral("Failed"), true, false));
    FName = name;
    return name;
  }
  bool FlagSet() const { return FEvent->IsSet(); }
  bool FailedSet() const { return FFailed->IsSet(); }
  QString Reason() const { return SFTakeJobFailureReason(FName); }

  TSFPrivateUser FUser;
  TFakeHost FHost;
  // Built after FHost, which it works on throughout; keep the two in this order. Changes a test
  // makes to FHost later take effect on the next command.
  TSFCommandProcessor FCommands{FHost};
  std::optional<TNamedEvent> FEvent;
  std::optional<TNamedEvent> FFailed;
  QString FName;
};

TEST_F(CommandProcessor, RunsDoCopyInAnyLetterCaseOfKeyAndValue) {
  for (const char* text : {"Cmd=DoCopy,Source=/a,Target=/b", "cmd=docopy,Source=/a,Target=/b", "CMD=DOCOPY"}) {
    FHost.Calls.clear();
    FCommands.ProcessCommand(QString::fromUtf8(text));
    EXPECT_EQ(FHost.Calls, QStringList{"StartCopy"}) << text;
  }
  // The last text has no Source or Target, so this one entry also shows that the letter case is
  // passed on as typed, though matching ignores it.
  EXPECT_EQ(FHost.CopyParams, (QStringList{"CMD=DOCOPY"}));
}

TEST_F(CommandProcessor, LeavesTheEndOfJobEventToAStartedCopy) {
  const QString flag = NewFlag();
  FCommands.ProcessCommand(QStringLiteral("Cmd=DoCopy,FlagToNotifyAtEnd=") + flag);
  EXPECT_FALSE(FlagSet()) << "the copy sets it when it ends";
  EXPECT_TRUE(FHost.CopyParams.contains(QStringLiteral("FlagToNotifyAtEnd=") + flag));
}

// One command that ends without a running job, with the outcome for both audiences, so the same
// rows serve the test with a waiting helper and the one with a person watching.
struct TWayOut {
  const char* Command;
  const char* Expect;  // what the host shows when somebody watches, if anything
  const char* Reason;  // what a waiting helper hears; empty: no failure
};

// The Automotive row with size 64 is the only success. "Source=/a" shows no box yet counts as a
// failure for a helper, and the last row fails without its wording being checked.
const TWayOut kWaysOut[] = {
    {"Cmd=DoCopy", "copy error", "no memory for the job"},  // the job could not start
    {"Cmd=Unknown", "error", "The key Cmd names no known command: \"Unknown\""},
    {"Source=/a", "", "it has no key Cmd"},  // no command at all
    {"Cmd=ExecuteXml,Path=/t.xml", "copy error", "Running a task file"},
    {"Cmd=DeleteFolders,Path=/p", "error", "The delete dialog"},
    {"Cmd=Automotive,Automotive=N1,MemFileSize=64", "", ""},
    {"Cmd=Automotive,Automotive=N1,MemFileSize=x", "error", "not a valid integer"},
    {"Cmd=MemCmd,MemFileName=Mapping{00000000-0000-0000-0000-000000000000},MemFileSize=10", "error", ""},
};

// A helper waits: nobody is at the screen, so nothing is shown; the helper gets its end,
// and for a failure the failure and the program's reason.
TEST_F(CommandProcessor, SetsTheEndOfJobEventOnEveryWayOutWithoutAJob) {
  // Makes StartCopy throw, so no job exists that could set the event later and the processor has
  // to do it.
  FHost.CopyFails = true;
  for (const TWayOut& way : kWaysOut) {
    const QString flag = NewFlag();
    FHost.CopyErrors.clear();
    FHost.Errors.clear();
    FCommands.ProcessCommand(QString::fromUtf8(way.Command) + QStringLiteral(",FlagToNotifyAtEnd=") + flag);
    EXPECT_TRUE(FlagSet()) << way.Command;
    EXPECT_TRUE(FHost.CopyErrors.isEmpty()) << way.Command;
    EXPECT_TRUE(FHost.Errors.isEmpty()) << way.Command;
    const bool fails = QByteArray(way.Expect) != "";
    // A row fails if it would show a box or has a reason. For "Source=/a" Expect is empty and
    // Reason is not, so the failure event is still due.
    EXPECT_EQ(FailedSet(), fails || QByteArray(way.Reason) != "") << way.Command;
    const QString reason = Reason();
    if (QByteArray(way.Reason) != "") {
      EXPECT_TRUE(reason.contains(QString::fromUtf8(way.Reason), Qt::CaseInsensitive))
          << way.Command << ": " << reason.toStdString();
    }
  }
}

// Interactively the same mistakes are shown, each once; nothing fails quietly.
TEST_F(CommandProcessor, ShowsTheMistakesWhenSomebodyWatches) {
  FHost.CopyFails = true;
  for (const TWayOut& way : kWaysOut) {
    FHost.CopyErrors.clear();
    FHost.Errors.clear();
    FCommands.ProcessCommand(QString::fromUtf8(way.Command));
    const QString expect = QString::fromUtf8(way.Expect);
    // DoCopy and ExecuteXml report through ShowCopyError, the other commands through
    // HandleException. The missing task-file runner and the missing delete dialog raise the same
    // kind of error but land in different lists.
    EXPECT_EQ(FHost.CopyErrors.size(), expect == "copy error" ? 1 : 0) << way.Command;
    EXPECT_EQ(FHost.Errors.size(), expect == "error" ? 1 : 0) << way.Command;
  }
  // "Silent=True" and "/Silent" mark a command nobody watches, too.
  // The host still hears the reason, to tell it where no box is.
  for (const char* mark : {",Silent=True", ",/Silent"}) {
    FHost.Errors.clear();
    FHost.Unattended.clear();
    // No end-of-job name is given here, so the mark alone has to keep the box away.
    FCommands.ProcessCommand(QStringLiteral("Cmd=Unknown") + QLatin1String(mark));
    EXPECT_TRUE(FHost.Errors.isEmpty()) << mark;
    EXPECT_EQ(FHost.Unattended, QStringList{QStringLiteral("The key Cmd names no known command: \"Unknown\"")}) << mark;
  }
}

// A switch run through a helper is no mistake: the helper ends with success.
TEST_F(CommandProcessor, ASwitchWithoutCmdIsNoFailure) {
  const QString flag = NewFlag();
  // Compare "Source=/a" in the table above, which also lacks Cmd but is a failure: the switch is
  // what makes the difference.
  FCommands.ProcessCommand(QStringLiteral("Navigator=True,FlagToNotifyAtEnd=") + flag);
  EXPECT_TRUE(FlagSet());
  EXPECT_FALSE(FailedSet()) << Reason().toStdString();
}

TEST_F(CommandProcessor, ExecuteXmlHandsItsEventToTheQueuedCopy) {
  // Lets ExecuteXml return normally, which the processor takes as a job started. From then on the
  // event belongs to that job, so it must still be unset below.
  FHost.XmlAvailable = true;
  const QString flag = NewFlag();
  FCommands.ProcessCommand(QStringLiteral("Cmd=ExecuteXml,Path=/t.xml,FlagToNotifyAtEnd=") + flag);
  EXPECT_EQ(FHost.XmlFlag, flag);
  EXPECT_FALSE(FlagSet());
}

// Two helpers' commands, one run while the other's task file is read: each helper hears
// only about its own command, whichever of the two fails.
TEST_F(CommandProcessor, ACommandRunInsideAnotherKeepsItsOwnEventAndReason) {
  // Name has to stay the first member, because both events are made from it and members are
  // initialised in the order they are declared.
  struct TWaiter {
    QString Name = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
    TNamedEvent End = TNamedEvent::Create(Name, true, false);
    TNamedEvent Failed = TNamedEvent::Create(Name + QStringLiteral("Failed"), true, false);
  };
  const struct {
    const char* Name;
    bool TaskRuns;       // the outer task file starts its copy
    const char* Inner;   // the command that arrives meanwhile
    const char* OuterReason;
    const char* InnerReason;
  } cases[] = {
      {"the outer one fails", false, "Cmd=DoCopy,Source=/a,Target=/b", "Running a task file", ""},
      {"the inner one fails", true, "Cmd=Unknown", "", "names no known command"},
      {"both fail", false, "Cmd=Unknown", "Running a task file", "names no known command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWaiter outer, inner;
    FHost.XmlAvailable = c.TaskRuns;
    // Cleared for each case, so that a non-empty list later means the inner copy of this very case
    // was started.
    FHost.CopyParams.clear();
    // Runs in the middle of the outer ExecuteXml, before that command has succeeded or failed.
    // Anything the processor kept in one shared place for the current command would be overwritten
    // here.
    FHost.DuringXml = [&] {
      FCommands.ProcessCommand(QLatin1String(c.Inner) + QStringLiteral(",FlagToNotifyAtEnd=") + inner.Name);
    };
    FCommands.ProcessCommand(QStringLiteral("Cmd=ExecuteXml,Path=/t.xml,FlagToNotifyAtEnd=") + outer.Name);
    EXPECT_EQ(FHost.XmlFlag, outer.Name);
    // In the first case the outer command fails, so both its events are set, while the inner copy
    // has started and both of its events stay unset. In the second the roles are swapped.
    for (const auto& [waiter, reason, jobStarted] :
         {std::tuple{&outer, c.OuterReason, c.TaskRuns}, std::tuple{&inner, c.InnerReason, !FHost.CopyParams.isEmpty()}}) {
      const bool fails = QByteArray(reason) != "";
      const QString said = SFTakeJobFailureReason(waiter->Name);
      EXPECT_EQ(waiter->Failed.IsSet(), fails) << waiter->Name.toStdString() << ": " << said.toStdString();
      // Every text contains the empty string, so this proves nothing for a command that succeeded;
      // the next check covers that case.
      EXPECT_TRUE(said.contains(QLatin1String(reason))) << said.toStdString();
      if (!fails) EXPECT_TRUE(said.isEmpty()) << said.toStdString();
      // A started job sets its event when it ends; every other way out sets it now.
      EXPECT_EQ(waiter->End.IsSet(), !jobStarted);
    }
    if (!FHost.CopyParams.isEmpty())
      EXPECT_TRUE(FHost.CopyParams.contains(QStringLiteral("FlagToNotifyAtEnd=") + inner.Name));
  }
}

// Whether somebody watches belongs to each command: a person's command that arrives
// while a script's task file is read still gets its box, and a script's command that
// arrives while a person's runs still asks nobody.
TEST_F(CommandProcessor, ACommandRunInsideAnotherKeepsItsOwnWatchedState) {
  const struct {
    const char* Name;
    // A scripted outer command carries an end-of-job name and the other does not; that alone tells
    // them apart.
    bool OuterScripted;
    const char* Inner;
    int Boxes;       // shown for the inner command
    int Unattended;  // told without a box
  } cases[] = {
      {"a person's command inside a script's", true, "Cmd=Unknown", 1, 0},
      {"a script's command inside a person's", false, "Cmd=Unknown,Silent=True", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FHost.XmlAvailable = true;
    FHost.Errors.clear();
    FHost.Unattended.clear();
    bool innerRan = false;
    FHost.DuringXml = [&] {
      FCommands.ProcessCommand(QLatin1String(c.Inner));
      // Set after the inner command returns. Without it, zero boxes could also mean that the
      // command had never been run.
      innerRan = true;
    };
    const QString outer = QStringLiteral("Cmd=ExecuteXml,Path=/t.xml");
    FCommands.ProcessCommand(c.OuterScripted ? outer + QStringLiteral(",FlagToNotifyAtEnd=") + NewFlag() : outer);
    ASSERT_TRUE(innerRan);
    // The outer task file succeeds in both cases, so whatever is counted here comes from the inner
    // command.
    EXPECT_EQ(FHost.Errors.size(), c.Boxes) << FHost.Errors.join('|').toStdString();
    EXPECT_EQ(FHost.Unattended.size(), c.Unattended) << FHost.Unattended.join('|').toStdString();
  }
}

TEST_F(CommandProcessor, DropsAnEndOfJobNameThatIsNotOneOfOurs) {
  // The name is a path, not SFWait with digits, and must be gone from the parameters by the time
  // the copy receives them.
  FCommands.ProcessCommand(QStringLiteral("Cmd=DoCopy,FlagToNotifyAtEnd=../../home/x"));
  EXPECT_FALSE(FHost.CopyParams.join(',').contains(QLatin1String("FlagToNotifyAtEnd")));
}

TEST_F(CommandProcessor, HandsTheCommandOverWhenNotTitledAndAnInstanceTakesIt) {
  FHost.Titled = false;
  FHost.HandOverAnswer = 1;
  FCommands.Params().AddStrings(QStringList{"Cmd=DoCopy", "Source=/a b"});
  // True tells the caller that nothing is left to do in this process. The parameter with a space
  // is quoted as a whole, key included, so that the receiver can split the text at its commas and
  // get the same two entries.
  EXPECT_TRUE(FCommands.ProcessParams());
  EXPECT_EQ(FHost.HandedOver, QStringList{"Cmd=DoCopy,\"Source=/a b\""});
  // Through ProcessCommand the command runs in the instance only, not here as well.
  FCommands.ProcessCommand(QStringLiteral("Cmd=DoCopy"));
  EXPECT_TRUE(FHost.Calls.isEmpty());
}

TEST_F(CommandProcessor, RunsTheCommandItselfWhenNoInstanceTakesIt) {
  FHost.Titled = false;
  // Being without the title does not stop the command: an answer of 0 makes the processor run it
  // here instead of losing it.
  FHost.HandOverAnswer = 0;
  FCommands.ProcessCommand(QStringLiteral("Cmd=DoCopy"));
  EXPECT_EQ(FHost.Calls, QStringList{"StartCopy"});
}

TEST_F(CommandProcessor, NeverHandsOverFirstSteps) {
  FHost.Titled = false;
  // An instance would take the command, so the empty HandedOver list shows that the switch is
  // dealt with before any hand-over is tried.
  FHost.HandOverAnswer = 1;
  FCommands.Params().AddStrings(QStringList{"FirstSteps=True"});
  EXPECT_FALSE(FCommands.ProcessParams());
  EXPECT_TRUE(FHost.HandedOver.isEmpty());
  EXPECT_EQ(FHost.Calls, (QStringList{"FirstSteps", "NewWizard"}));
  EXPECT_TRUE(FCommands.NoMoreProcessing());
}

TEST_F(CommandProcessor, AnEmptyCommandReopensNavigatorsOrOpensAWizard) {
  EXPECT_FALSE(FCommands.ProcessParams());
  EXPECT_EQ(FHost.Calls, (QStringList{"LoadNavigationForms", "NewWizard"}));
  FHost.Calls.clear();
  // The second call uses the same empty parameters; only the number of stored navigators has
  // changed.
  FHost.StoredNavigators = 2;
  FCommands.ProcessParams();
  EXPECT_EQ(FHost.Calls, (QStringList{"LoadNavigationForms", "ShowMainWindow"}));
}

TEST_F(CommandProcessor, AMissingWindowIsReportedAndTheStartGoesOn) {
  FHost.WizardAvailable = false;
  // The wizard's exception must not leave ProcessParams. It goes to the host's error handler and
  // the call still returns false, so the process stays up.
  EXPECT_FALSE(FCommands.ProcessParams());
  ASSERT_EQ(FHost.Errors.size(), 1);
  EXPECT_EQ(FHost.Errors[0], QStringLiteral("The task wizard is not available in this version of Steadfile."));
}

TEST_F(CommandProcessor, TheNavigatorSwitchStopsTheStartCommandAndSetsTheEvent) {
  const QString flag = NewFlag();
  FCommands.Params().AddStrings(QStringList{"Navigator=True", "Cmd=DoCopy", "FlagToNotifyAtEnd=" + flag});
  EXPECT_FALSE(FCommands.ProcessStartParams());
  EXPECT_TRUE(FCommands.NoMoreProcessing());
  // The missing window is shown although the parameters name an end-of-job event, unlike the
  // failure of a command.
  EXPECT_EQ(FHost.Errors.size(), 1) << "no navigator in this build";
  // The start comes in two calls, switches first and then the command. This one has to skip DoCopy
  // because of the switch, yet still set the event, or a waiting helper would never hear of the
  // end.
  FCommands.ProcessStartCommand();
  EXPECT_FALSE(FHost.Calls.contains(QStringLiteral("StartCopy")));
  EXPECT_TRUE(FlagSet());
}

struct TLanguageCase {
  QStringList UiLanguages;
  const char* Given;
  const char* Chosen;
};

// With both Armenian and Russian in the list the Armenian file is chosen. English finds no file,
// and the empty name is still passed to the host. A name given on the command line wins over the
// system's languages.
TEST_F(CommandProcessor, RegisterChoosesTheLanguageFromTheSystemWhenNoneIsGiven) {
  const TLanguageCase cases[] = {
      {{"hy-AM", "ru-RU"}, "", "Steadfile.Language.ARM.xml"},
      {{"ru-RU"}, "", "Steadfile.Language.RUS.xml"},
      {{"en-US"}, "", ""},
      {{"ru-RU"}, "Steadfile.Language.GER.xml", "Steadfile.Language.GER.xml"},
  };
  for (const TLanguageCase& c : cases) {
    const QString flag = NewFlag();
    FHost.Calls.clear();
    FHost.Languages = c.UiLanguages;
    // AddStrings adds to what is there, so without this the keys of the case before would still be
    // present.
    FCommands.Params().Clear();
    FCommands.Params().AddStrings(QStringList{"Register=True", QStringLiteral("LanguageFileName=") + c.Given,
                                              "FlagToNotifyAtEnd=" + flag});
    EXPECT_TRUE(FCommands.ProcessStartParams());
    EXPECT_EQ(FHost.Calls, (QStringList{"RegisterApp", QStringLiteral("Language ") + c.Chosen}));
    EXPECT_TRUE(FlagSet()) << "the process ends without a command";
  }
}

TEST_F(CommandProcessor, InitializationTakesOnlyTheGivenLanguage) {
  FHost.Languages = {"ru-RU"};
  FCommands.Params().AddStrings(QStringList{"Initialization=true"});
  EXPECT_TRUE(FCommands.ProcessParams());
  // The system is Russian, yet the host gets an empty name: the search through the system's
  // languages belongs to Register alone.
  EXPECT_EQ(FHost.Calls, (QStringList{"RegisterApp", "Language "}));
}

TEST_F(CommandProcessor, LateCommandsRunOneAMessageOldestFirst) {
  FCommands.HandleLateCommand();
  EXPECT_EQ(FHost.LatePosts, 0) << "an empty queue does nothing";
  FCommands.AddLateCommand(QStringLiteral("Cmd=Automotive,Automotive=A,MemFileSize=1"));
  FCommands.AddLateCommand(QStringLiteral("Cmd=Automotive,Automotive=B,MemFileSize=2"));
  EXPECT_EQ(FHost.LatePosts, 2);
  // Takes only the oldest entry. As B is still waiting, it also posts again, which makes three
  // posts for two commands.
  FCommands.HandleLateCommand();
  EXPECT_EQ(FHost.Calls, QStringList{"Automotive A 1"});
  EXPECT_EQ(FHost.LatePosts, 3) << "the next entry gets a message of its own";
  FCommands.HandleLateCommand();
  // Stands for the surplus third message, which finds the queue empty and must run nothing a
  // second time.
  FCommands.HandleLateCommand();
  EXPECT_EQ(FHost.Calls, (QStringList{"Automotive A 1", "Automotive B 2"}));
  EXPECT_TRUE(FCommands.LateCommands().isEmpty());
}

TEST_F(CommandProcessor, MemCmdRunsTheTextItsSegmentHoldsAndRemovesIt) {
  const QString flag = NewFlag();
  // The segment holds the real command and the text below only its name and size. The quotes keep
  // the path with a space in one entry and are gone once it is parsed.
  auto mem = StartHandOver(QStringLiteral("Cmd=DoCopy,\"Source=/data/a b\",Target=/t"));
  const QString name = mem->MappingName();
  FCommands.ProcessCommand(QStringLiteral("Cmd=MemCmd,MemFileName=%1,MemFileSize=%2,FlagToNotifyAtEnd=%3")
                               .arg(name)
                               .arg(mem->MemSize())
                               .arg(flag));
  EXPECT_EQ(FHost.Calls, QStringList{"StartCopy"});
  EXPECT_TRUE(FHost.CopyParams.contains(QStringLiteral("Source=/data/a b")));
  EXPECT_TRUE(FHost.CopyParams.contains(QStringLiteral("FlagToNotifyAtEnd=") + flag))
      << "the outer command's event goes with the inner command";
  // The test gives up its own hold first; after that the name must no longer open, or each
  // hand-over would leave a segment behind.
  mem.reset();
  EXPECT_THROW(TNamedSharedMemory::Open(name), Exception);
}

TEST_F(CommandProcessor, MemCmdRefusesBadSizesTextsWithoutEndAndNesting) {
  auto text = [](const QString& AName, const QString& ASize) {
    return QStringLiteral("Cmd=MemCmd,MemFileName=%1,MemFileSize=%2").arg(AName, ASize);
  };
  {
    auto mem = StartHandOver(QStringLiteral("Cmd=DoCopy"));
    // Only plain digits within the segment's size pass. " 11", "+11" and "0x10" are forms a
    // lenient parser would accept, 99999999999 does not fit a 32-bit int, and 100000 is well
    // formed but still refused.
    for (const char* size : {"", "x", "-1", "0", " 11", "+11", "0x10", "99999999999", "100000"}) {
      FHost.Errors.clear();
      FCommands.ProcessCommand(text(mem->MappingName(), QString::fromUtf8(size)));
      EXPECT_EQ(FHost.Errors.size(), 1) << size;
    }
  }
  {
    // The segment's bytes all used, no NUL: the text has no end.
    auto mem = StartHandOver(QStringLiteral("Cmd=DoCopy"));
    // Overwrites the terminator too. The size passed on is the true one, so the command gets past
    // the size check and fails on the missing NUL, as the message confirms.
    std::memset(mem->LockMem(), 'A', static_cast<size_t>(mem->MemSize()));
    mem->UnLockMem();
    FHost.Errors.clear();
    FCommands.ProcessCommand(text(mem->MappingName(), QString::number(mem->MemSize())));
    ASSERT_EQ(FHost.Errors.size(), 1);
    EXPECT_TRUE(FHost.Errors[0].contains(QLatin1String("no end")));
  }
  {
    auto inner = StartHandOver(QStringLiteral("Cmd=DoCopy"));
    // Both segments are valid and both sizes right, so the nesting is the only ground for refusal.
    // If it were followed, the inner DoCopy would show up as StartCopy in Calls.
    auto outer = StartHandOver(text(inner->MappingName(), QString::number(inner->MemSize())));
    FHost.Errors.clear();
    FCommands.ProcessCommand(text(outer->MappingName(), QString::number(outer->MemSize())));
    EXPECT_EQ(FHost.Errors.size(), 1);
    EXPECT_TRUE(FHost.Calls.isEmpty());
  }
  EXPECT_TRUE(FHost.Calls.isEmpty());
}

TEST_F(CommandProcessor, RepeatAskForTargetRunsOnlyWhenAsked) {
  FCommands.HandleRepeatAskForTarget();
  EXPECT_TRUE(FHost.Calls.isEmpty());
  FCommands.SetRepeatAskForSrcTargetAndRun(true);
  // The exception goes to the caller here, not to the host's error handler. The request is already
  // cleared when the window fails to open, so a later message does not ask again.
  EXPECT_THROW(FCommands.HandleRepeatAskForTarget(), ESFWindowNotAvailable);
  EXPECT_FALSE(FCommands.RepeatAskForSrcTargetAndRun());
}

}  // namespace
