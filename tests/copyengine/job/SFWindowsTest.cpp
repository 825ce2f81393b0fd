/*
 * Checks the window registry with fake windows and recording subscribers, mostly by comparing one
 * ordered list of strings. Windows and subscribers write to the same log, so a test can assert
 * both what happened and in which order. The fixture gives each test its own owner object, and the
 * registry obtained from SFWindows() lives and dies with that owner. Hooks in the recorder let a
 * test change the registry from inside a notification, which is where most of the ordering rules
 * show.
 */
#include "copyengine/job/SFWindows.h"

#include "foundation/rtl/Trace.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace {

// A window handle with the slots the registry reaches by name.
class FakeWindow : public QObject {
  Q_OBJECT

 public:
  // The object name is what identifies a window in the log. ALog is borrowed, so the list must
  // outlive the window.
  FakeWindow(const QString& AName, QStringList* ALog) : FLog(ALog) { setObjectName(AName); }

 public slots:
  void close() { FLog->append(QStringLiteral("close ") + objectName()); }
  void showNormal() { FLog->append(QStringLiteral("showNormal ") + objectName()); }

 private:
  QStringList* FLog;
};

class RecordingSubscriber : public ISFWindowsSubscriber {
 public:
  RecordingSubscriber(const QString& AName, QStringList* ALog) : FName(AName), FLog(ALog) {}

  void OnWindowAdded(QObject* AForm) override { Log("added", AForm); }
  // The line is logged before the hook runs, so a hook that unregisters subscribers can't hide
  // this subscriber's own entry.
  void OnWindowRemoved(QObject* AForm) override {
    Log("removed", AForm);
    if (OnRemoved) OnRemoved();
  }
  void OnWindowUpdated(QObject* AForm) override { Log("updated", AForm); }
  void OnNavigatorWindowUpdated(QObject* AForm) override { Log("navigator", AForm); }
  void OnWizardWindowUpdated(QObject* AForm) override { Log("wizard", AForm); }
  void OnCopyWindowUpdated(QObject* ACopyWindow, const QObjectList& AChildForms, TThreadSafeSFCopyInfo*,
                           const QString& ATotalText, int ATotalPercent, const QString& ACurrentText,
                           int ACurrentPercent) override {
    // The two-argument arg() fills %1 and %2 in one pass; each later call fills the lowest marker
    // left. A total text that itself contained a marker such as %6 would therefore be altered by
    // the calls after it. With one child, "T", 42, "cur" and 7 the line reads "s copy C children=1
    // T 42 cur 7".
    FLog->append(QStringLiteral("%1 copy %2 children=%3 %4 %5 %6 %7")
                     .arg(FName, ACopyWindow->objectName())
                     .arg(AChildForms.size())
                     .arg(ATotalText)
                     .arg(ATotalPercent)
                     .arg(ACurrentText)
                     .arg(ACurrentPercent));
    if (OnCopy) OnCopy();
  }
  // The address returned here is the subscriber's identity, and SubscriberAlias hands out the same
  // one.
  const void* AsObject() const override { return this; }

  // Both hooks are optional: an empty std::function tests false and is skipped.
  std::function<void()> OnRemoved;
  std::function<void()> OnCopy;

 private:
  void Log(const char* AWhat, QObject* AForm) {
    // The name is read during the call, so the form must be non-null and still alive when
    // subscribers are told of it.
    FLog->append(FName + QLatin1Char(' ') + QLatin1String(AWhat) + QLatin1Char(' ') + AForm->objectName());
  }

  QString FName;
  QStringList* FLog;
};

// A second interface pointer for the same subscriber object.
class SubscriberAlias : public ISFWindowsSubscriber {
 public:
  explicit SubscriberAlias(ISFWindowsSubscriber* ATarget) : FTarget(ATarget) {}
  void OnWindowAdded(QObject*) override {}
  void OnWindowRemoved(QObject*) override {}
  void OnWindowUpdated(QObject*) override {}
  void OnNavigatorWindowUpdated(QObject*) override {}
  void OnWizardWindowUpdated(QObject*) override {}
  void OnCopyWindowUpdated(QObject*, const QObjectList&, TThreadSafeSFCopyInfo*, const QString&, int,
                           const QString&, int) override {}
  // Gives the target's identity instead of its own, so the two interface pointers differ while
  // AsObject() matches.
  const void* AsObject() const override { return FTarget->AsObject(); }

 private:
  ISFWindowsSubscriber* FTarget;
};

class CopyEndRecorder : public ISFCopyCompleteSubscriber {
 public:
  CopyEndRecorder(const QString& AName, QStringList* ALog) : FName(AName), FLog(ALog) {}
  void OnCopyComplete(const QString& ATargetFolder) override {
    FLog->append(FName + QLatin1Char(' ') + ATargetFolder);
  }

 private:
  QString FName;
  QStringList* FLog;
};

class SFWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The terminating flag and the owner are set outside the fixture object and outlast a test, so
    // both are put in place before SFWindows() is first asked for a registry.
    SetSFApplicationTerminating(false);
    FOwner = std::make_unique<QObject>();
    SetSFWindowsOwner(FOwner.get());
    // The sink captures this fixture, so TearDown detaches it before the members it writes to are
    // destroyed.
    SetTraceSink([this](const QString& ALine) { FTrace.append(ALine); });
    FRegistry = SFWindows();
    ASSERT_NE(FRegistry, nullptr);
  }
  void TearDown() override {
    SetTraceSink({});
    // After a test that has already reset the owner, this does nothing.
    FOwner.reset();  // takes the registry with it
    SetSFApplicationTerminating(false);
  }

  std::unique_ptr<QObject> FOwner;
  TSFWindows* FRegistry = nullptr;
  QStringList FLog;
  QStringList FTrace;
};

TEST_F(SFWindowsTest, LateSubscriberCatchesUpInRegistrationOrder) {
  FakeWindow a(QStringLiteral("A"), &FLog), b(QStringLiteral("B"), &FLog);
  FRegistry->AddWindow(&a);
  FRegistry->AddWindow(&b);
  RecordingSubscriber s(QStringLiteral("s"), &FLog);
  // Registering replays the windows already present, which is why A and B are reported though they
  // were added earlier.
  FRegistry->RegisterSubscriber(&s);
  EXPECT_EQ(FLog, QStringList({"s added A", "s added B"}));

  FLog.clear();
  FakeWindow c(QStringLiteral("C"), &FLog);
  FRegistry->AddWindow(&c);
  FRegistry->UpdateWindow(&c);
  FRegistry->NotifySubsribersNavigatorUpdate(&a);
  FRegistry->NotifySubsribersWizardUpdate(&b);
  EXPECT_EQ(FLog, QStringList({"s added C", "s updated C", "s navigator A", "s wizard B"}));
  TSFWindows::UnRegisterSubscriber(&s);
}

TEST_F(SFWindowsTest, SubscriberUnregisteringALaterOneDuringRemovalIsSkippedAndLogged) {
  FakeWindow form(QStringLiteral("F"), &FLog);
  RecordingSubscriber first(QStringLiteral("first"), &FLog), second(QStringLiteral("second"), &FLog);
  FRegistry->RegisterSubscriber(&first);
  FRegistry->RegisterSubscriber(&second);
  FRegistry->AddWindow(&form);
  FLog.clear();
  FTrace.clear();
  // The first subscriber drops the second while the removal is still being announced.
  first.OnRemoved = [&] { TSFWindows::UnRegisterSubscriber(&second); };

  TSFWindows::RemoveWindow(&form);

  EXPECT_EQ(FLog, QStringList({"first removed F"}));
  // The position counts from 0 and the total is the one from before the hook ran: of 2
  // subscribers, number 1 has gone. The filter keeps other trace lines from affecting the
  // comparison.
  EXPECT_EQ(FTrace.filter(QStringLiteral("not found")),
            QStringList({"TSFWindows.RemoveWindow subscriber 1 of 2 not found"}));
  EXPECT_TRUE(FRegistry->Windows().empty());
  EXPECT_EQ(FRegistry->SubscriberCount(), 1);
  TSFWindows::UnRegisterSubscriber(&first);
}

TEST_F(SFWindowsTest, SubscribersHearOfRemovalWhileTheFormIsStillListed) {
  FakeWindow form(QStringLiteral("F"), &FLog);
  RecordingSubscriber s(QStringLiteral("s"), &FLog);
  FRegistry->RegisterSubscriber(&s);
  FRegistry->AddWindow(&form);
  size_t listedDuringRemoval = 0;
  // Samples the list in mid-notification; the form must count as 1 here and be gone once
  // RemoveWindow returns.
  s.OnRemoved = [&] { listedDuringRemoval = FRegistry->Windows().size(); };
  TSFWindows::RemoveWindow(&form);
  EXPECT_EQ(listedDuringRemoval, 1u);
  EXPECT_TRUE(FRegistry->Windows().empty());
  TSFWindows::UnRegisterSubscriber(&s);
}

TEST_F(SFWindowsTest, RemovingAnUnknownFormTellsSubscribersAndChangesNothing) {
  FakeWindow known(QStringLiteral("K"), &FLog), stranger(QStringLiteral("X"), &FLog);
  RecordingSubscriber s(QStringLiteral("s"), &FLog);
  FRegistry->AddWindow(&known);
  FRegistry->RegisterSubscriber(&s);
  FLog.clear();
  TSFWindows::RemoveWindow(&stranger);
  EXPECT_EQ(FLog, QStringList({"s removed X"}));
  EXPECT_EQ(FRegistry->Windows(), std::vector<QObject*>({&known}));
  TSFWindows::UnRegisterSubscriber(&s);
}

TEST_F(SFWindowsTest, UnregisterComparesTheObjectBehindTheInterface) {
  RecordingSubscriber s(QStringLiteral("s"), &FLog), other(QStringLiteral("o"), &FLog);
  FRegistry->RegisterSubscriber(&other);
  FRegistry->RegisterSubscriber(&s);
  SubscriberAlias alias(&s);
  // The alias itself was never registered, so comparing interface pointers would find nothing to
  // remove.
  TSFWindows::UnRegisterSubscriber(&alias);
  EXPECT_EQ(FRegistry->SubscriberCount(), 1);

  FakeWindow form(QStringLiteral("F"), &FLog);
  FLog.clear();
  FRegistry->AddWindow(&form);
  // Only "o" answers, which shows that the matching entry was removed and not simply the first
  // one.
  EXPECT_EQ(FLog, QStringList({"o added F"}));
  TSFWindows::UnRegisterSubscriber(&other);
}

TEST_F(SFWindowsTest, CopyProgressPercentagesAreClamped) {
  FakeWindow copy(QStringLiteral("C"), &FLog), bad(QStringLiteral("B"), &FLog);
  RecordingSubscriber s(QStringLiteral("s"), &FLog);
  FRegistry->RegisterSubscriber(&s);
  struct Case {
    int total, current, expectTotal, expectCurrent;
  };
  // Values within 0 to 100 pass unchanged, including both ends; -5 and -1 become 0, while 101 and
  // 1000 become 100.
  for (const Case c :
       {Case{42, 7, 42, 7}, Case{-5, 101, 0, 100}, Case{100, 0, 100, 0}, Case{1000, -1, 100, 0}}) {
    FLog.clear();
    FRegistry->NotifySubscribersUpdate(&copy, {&bad}, nullptr, QStringLiteral("T"), c.total,
                                       QStringLiteral("cur"), c.current);
    EXPECT_EQ(
        FLog,
        QStringList(
            {QStringLiteral("s copy C children=1 T %1 cur %2").arg(c.expectTotal).arg(c.expectCurrent)}));
  }
  TSFWindows::UnRegisterSubscriber(&s);
}

TEST_F(SFWindowsTest, SubscriberMayLeaveDuringAnyNotification) {
  FakeWindow copy(QStringLiteral("C"), &FLog);
  RecordingSubscriber first(QStringLiteral("first"), &FLog), second(QStringLiteral("second"), &FLog),
      third(QStringLiteral("third"), &FLog);
  FRegistry->RegisterSubscriber(&first);
  FRegistry->RegisterSubscriber(&second);
  FRegistry->RegisterSubscriber(&third);
  // Leaving during its own call shifts the later subscribers forward, yet the second must still be
  // told. The second then removes the third before its turn, so one subscriber remains.
  first.OnCopy = [&] { TSFWindows::UnRegisterSubscriber(&first); };
  second.OnCopy = [&] { TSFWindows::UnRegisterSubscriber(&third); };
  FRegistry->NotifySubscribersUpdate(&copy, {}, nullptr, QString(), 0, QString(), 0);
  // The empty texts leave two spaces in a row.
  EXPECT_EQ(FLog, QStringList({"first copy C children=0  0  0", "second copy C children=0  0  0"}));
  EXPECT_EQ(FRegistry->SubscriberCount(), 1);
  TSFWindows::UnRegisterSubscriber(&second);
}

TEST_F(SFWindowsTest, CopyEndSubscribersHearInOrderAndLeaveByIdentity) {
  CopyEndRecorder a(QStringLiteral("a"), &FLog), b(QStringLiteral("b"), &FLog);
  FRegistry->AddCopyEndSubscriber(&a);
  FRegistry->AddCopyEndSubscriber(&b);
  FRegistry->NotifySubscribersOnCopyEnd(QStringLiteral("/t/"));
  FRegistry->RemoveCopyEndSubscriber(&a);
  FRegistry->NotifySubscribersOnCopyEnd(QStringLiteral("/u/"));
  EXPECT_EQ(FLog, QStringList({"a /t/", "b /t/", "b /u/"}));
}

TEST_F(SFWindowsTest, CloseAllQueuesCloseInRegistrationOrder) {
  FRegistry->CloseAll();  // nothing registered: nothing happens
  // No event loop runs in the test, so queued calls are delivered by hand.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(FLog.isEmpty());

  FakeWindow a(QStringLiteral("A"), &FLog), b(QStringLiteral("B"), &FLog);
  FRegistry->AddWindow(&a);
  FRegistry->AddWindow(&b);
  FRegistry->CloseAll();
  EXPECT_TRUE(FLog.isEmpty()) << "closing happens later, through each window's own handling";
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(FLog, QStringList({"close A", "close B"}));
}

TEST_F(SFWindowsTest, RestoreAllTouchesOnlyWindowsNotInNormalState) {
  FakeWindow normal(QStringLiteral("N"), &FLog), minimised(QStringLiteral("Min"), &FLog),
      maximised(QStringLiteral("Max"), &FLog);
  // FakeWindow declares no such property, so setProperty creates a dynamic one that can be looked
  // up by name.
  minimised.setProperty("minimized", true);
  maximised.setProperty("maximized", true);
  for (QObject* w :
       {static_cast<QObject*>(&normal), static_cast<QObject*>(&minimised), static_cast<QObject*>(&maximised)})
    FRegistry->AddWindow(w);
  FRegistry->RestoreAll();
  // Unlike closing, restoring shows in the log without posted events being delivered.
  EXPECT_EQ(FLog, QStringList({"showNormal Min", "showNormal Max"}));
}

TEST_F(SFWindowsTest, AfterShutdownThereIsNoRegistryAndLeavingIsQuiet) {
  FakeWindow form(QStringLiteral("F"), &FLog);
  RecordingSubscriber s(QStringLiteral("s"), &FLog);
  FRegistry->RegisterSubscriber(&s);
  FRegistry->AddWindow(&form);

  // The flag must be set before the owner goes: SFWindows() then returns null, whereas a running
  // program gets a new registry.
  SetSFApplicationTerminating(true);
  FOwner.reset();  // the main window goes, and the registry with it
  EXPECT_EQ(SFWindows(), nullptr);
  // These calls are static, so they can be made although FRegistry now dangles.
  TSFWindows::RemoveWindow(&form);
  TSFWindows::UnRegisterSubscriber(&s);
  EXPECT_EQ(SFWindows(), nullptr);
  EXPECT_FALSE(FLog.contains(QStringLiteral("s removed F")));
}

TEST_F(SFWindowsTest, ARegistryIsMadeOnFirstUseWhileRunning) {
  EXPECT_EQ(SFWindows(), FRegistry);
  EXPECT_EQ(FRegistry->parent(), FOwner.get());
  // Deleting a child detaches it from its QObject parent, so the owner won't delete it again in
  // TearDown. SFWindows() must notice the loss and build an empty replacement.
  delete FRegistry;
  TSFWindows* fresh = SFWindows();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->SubscriberCount(), 0);
}

}  // namespace

#include "SFWindowsTest.moc"
