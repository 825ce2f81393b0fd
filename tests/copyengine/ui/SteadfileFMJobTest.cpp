// The copy window as the view of a real job run by its controller: shown, filled,
// closed at the end without a question, freed by the controller.
#include "copyengine/job/CopyController.h"
#include "copyengine/job/CopyJob.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace {

// Reports that there is no result worth showing, so the job can end without a modal dialog that
// nobody would close.
class NothingToShowResult : public ISFCopyResultPort {
 public:
  bool Begin(TUTF8RTHashedStringList&) override { return false; }
  int ShowModal() override { return kSFModalResultOK; }
  QStringList PathsToRepeat() override { return {}; }
  void End() override {}
};

// Builds the window with the stub result port and a close question that only counts. What the test
// wants to know about the window is noted in CopyActionRemove, since the window no longer exists
// when the checks run.
class WindowOwner : public ISFCopyControllerOwner {
 public:
  std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob& AJob) override {
    TSFCopyWindowParts parts;
    parts.CopyResult = [](QWidget*) { return std::make_unique<NothingToShowResult>(); };
    auto window = std::make_unique<TfmSteadfile>(AJob, std::move(parts));
    // Any question raises the count that the test expects to be 0, and the false answer comes back
    // at once without opening a message box.
    window->SetCloseQuestion([this](QWidget*, const QString&, const QString&) {
      ++Questions;
      return false;
    });
    // Plain observers, taken before the return gives the window to the controller.
    Window = window.get();
    Job = &AJob;
    return window;
  }
  void CopyActionRemove(TSFCopyController*) override {
    // The window still exists here; the controller frees it next.
    if (Window) {
      // Qt sets this attribute when a widget is explicitly shown or hidden and keeps it, so it can
      // still be read after the window has been hidden again.
      WasShown = Window->testAttribute(Qt::WA_WState_ExplicitShowHide);
      HiddenAtEnd = Window->isHidden();
      // The list is found by its object name, which must stay lbFiles; otherwise findChild returns
      // null and the count call fails.
      Listed = Window->findChild<QListWidget*>(QStringLiteral("lbFiles"))->count();
      Complete = Job->CopyComplete();
    }
  }
  void OnExceptionHandler(TSFCopyController*, const std::exception_ptr& AError) override {
    ++Errors;
    try {
      // Rethrowing is how the message is got out of an exception_ptr; it is then printed when the
      // error count is not 0.
      std::rethrow_exception(AError);
    } catch (const std::exception& e) {
      ErrorText = QString::fromUtf8(e.what());
    }
  }
  void CopyControllerEnded(TSFCopyController*) override {
    // Set before the wake, so the waiting loop sees the end as soon as it looks again.
    Ended = true;
    MainThreadDispatcher::instance().wake();
  }

  QString ErrorText;
  QPointer<TfmSteadfile> Window;
  TSFCopyJob* Job = nullptr;
  int Questions = 0, Errors = 0, Listed = 0;
  bool WasShown = false, HiddenAtEnd = false, Complete = false;
  // Atomic, so the waiting loop may read it whichever thread sets it.
  std::atomic<bool> Ended{false};
};

// Settings and records of the job stay inside the test's folder, and the record store
// is put back whatever way the test ends.
class SteadfileFMJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    oldConfig = qgetenv("XDG_CONFIG_HOME");
    oldData = qgetenv("XDG_DATA_HOME");
    // The redirection comes before the reset and the new storage, so neither can pick up the
    // user's own folders.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("records")).toUtf8());
    SteadfileSettings()->ResetGlobalInstance();
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  }
  void TearDown() override {
    // The storage and settings that used the test folder are dropped first, then the environment
    // is put back.
    SetSFCopyInfoPersistentStorage(nullptr);
    SteadfileSettings()->ResetGlobalInstance();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_HOME", oldData);
  }

  QTemporaryDir dir;
  QByteArray oldConfig, oldData;
};

TEST_F(SteadfileFMJob, AJobShowsItsWindowAndClosesItAtTheEnd) {
  QDir(dir.path()).mkdir(QStringLiteral("target"));
  const QByteArray data(300000, 'z');
  {
    // The block closes the file, so all 300000 bytes are written out before the job reads it.
    QFile source(dir.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(data);
  }

  WindowOwner owner;
  TStringList params;
  params.Add(QStringLiteral("Cmd=DoCopy"));
  params.Add(QStringLiteral("Source=") + dir.filePath(QStringLiteral("a.bin")));
  params.Add(QStringLiteral("Target=") + dir.filePath(QStringLiteral("target")));
  // Not deleted here, as the controller frees itself.
  auto* controller = new TSFCopyController(owner);
  controller->SetKeepAwakeFactory([] { return std::unique_ptr<ISFKeepAwake>(); });
  controller->Start(params);
  // The wait keeps running main-thread work, which the window and its job need to get on; a plain
  // blocking wait would stall them. It gives up after 60 seconds.
  ASSERT_TRUE(MainThreadDispatcher::instance().waitPumping([&] { return owner.Ended.load(); }, 60000));
  // The controller frees itself just after it said it ended.
  MainThreadDispatcher::instance().waitPumping([] { return false; }, 50);

  EXPECT_EQ(owner.Errors, 0) << owner.ErrorText.toStdString();
  EXPECT_TRUE(owner.WasShown);
  EXPECT_TRUE(owner.HiddenAtEnd);
  // One source file gives one line in the window's list.
  EXPECT_EQ(owner.Listed, 1);
  EXPECT_TRUE(owner.Complete);
  EXPECT_EQ(owner.Questions, 0);
  EXPECT_TRUE(owner.Window.isNull());
  QFile copied(dir.filePath(QStringLiteral("target/a.bin")));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  // The whole content is compared, so a short or altered copy fails even when the job reports that
  // it is complete.
  EXPECT_EQ(copied.readAll(), data);
}

}  // namespace
