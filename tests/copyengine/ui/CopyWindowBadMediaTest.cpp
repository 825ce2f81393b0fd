// The copy window with its real dialogs and bad-sectors window over a job on damaged
// media: the window and the bad-sectors window are rendered mid-job to
// <build folder>/screenshots/ for a person to look at.
#include "copyengine/job/CopyController.h"
#include "copyengine/job/CopyJob.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/CopyWindowFactory.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/StringList.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Climbs from the test program's folder to the first parent holding CMakeCache.txt and creates
// screenshots there, so a program in build/tests writes to build/screenshots. If no parent has
// that file, the climb stops at the root.
QString ScreenshotFolder() {
  QDir dir(QCoreApplication::applicationDirPath());
  do {
    if (dir.exists(QStringLiteral("CMakeCache.txt"))) break;
  } while (dir.cdUp());
  dir.mkpath(QStringLiteral("screenshots"));
  return dir.filePath(QStringLiteral("screenshots"));
}

// Gives the controller the factory-made window and keeps only observing pointers, since the
// returned view belongs to the controller.
class RealWindowOwner : public ISFCopyControllerOwner {
 public:
  std::unique_ptr<ISFCopyJobView> CreateCopyView(TSFCopyJob& AJob) override {
    auto window = SFCreateCopyWindow(AJob);
    // Taken before the return below hands the window over.
    Window = window.get();
    Job = &AJob;
    return window;
  }
  // The job must not be touched through this owner once its action is removed.
  void CopyActionRemove(TSFCopyController*) override { Job = nullptr; }
  void OnExceptionHandler(TSFCopyController*, const std::exception_ptr&) override { ++Errors; }
  void CopyControllerEnded(TSFCopyController*) override {
    // The flag is set before the wake, so a waiting loop that wakes up finds it true.
    Ended = true;
    MainThreadDispatcher::instance().wake();
  }

  // Becomes null by itself when the window is deleted, which the test uses to see that the
  // controller freed it.
  QPointer<TfmSteadfile> Window;
  TSFCopyJob* Job = nullptr;
  int Errors = 0;
  std::atomic<bool> Ended{false};
};

class CopyWindowBadMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    FOldData = qgetenv("XDG_DATA_HOME");
    // The folders are redirected before the settings are reset and the storage is made, so what
    // they look up from here on lies in the temporary folder.
    qputenv("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", FDir.filePath(QStringLiteral("records")).toUtf8());
    SteadfileSettings()->ResetGlobalInstance();
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  }
  void TearDown() override {
    SetSFCopyInfoPersistentStorage(nullptr);
    SteadfileSettings()->ResetGlobalInstance();
    // A variable that was unset before comes back empty, which the XDG base directory rules treat
    // the same way.
    qputenv("XDG_CONFIG_HOME", FOldConfig);
    qputenv("XDG_DATA_HOME", FOldData);
  }

  QTemporaryDir FDir;
  QByteArray FOldConfig, FOldData;
};

TEST_F(CopyWindowBadMedia, RendersTheCopyWindowAndItsBadSectorsWindowDuringAJob) {
  SF_REQUIRE_FUSE();
  // Blocks that never read, slowly: the second stage keeps the job going.
  BadFsMount fs(
      "file photos.tar 4194304 seed=11\n"
      "rule photos.tar 1048576 1114112 errno=EIO delay=20\n"
      "rule photos.tar 3145728 3149824 errno=EIO delay=20\n"
      "file notes.txt 65536 seed=12\n");
  // The rules above span 65536 bytes (1114112 - 1048576) and 4096 bytes (3149824 - 3145728) of
  // photos.tar. Trying them up to fifty times, each read delayed, keeps the job running while the
  // pictures are taken.
  TSFBehaviour::SetAttemptCount(50);
  RealWindowOwner owner;
  TStringList params;
  params.Add(QStringLiteral("Source=") + fs.MountPoint());
  params.Add(QStringLiteral("Target=") + FDir.filePath(QStringLiteral("rescued")));
  params.Add(QStringLiteral("ReplaceAction=1"));
  // The controller frees itself after it has ended, so the test neither deletes it nor uses the
  // pointer after Start.
  auto* controller = new TSFCopyController(owner);
  controller->SetKeepAwakeFactory([] { return std::unique_ptr<ISFKeepAwake>(); });
  controller->Start(params);

  // The first bad block brings the bad-sectors window up; give the views a moment to fill.
  ASSERT_TRUE(WaitWithEvents([&] { return owner.Window && owner.Window->BadSectorsWindow(); }, 30000));
  // The condition is never true, so this simply handles events for 400 ms.
  WaitWithEvents([] { return false; }, 400);
  ASSERT_FALSE(owner.Window.isNull());
  // The cast gives null if the object is not a widget, and only a widget can be rendered.
  auto* badSectors = qobject_cast<QWidget*>(owner.Window->BadSectorsWindow());
  ASSERT_NE(badSectors, nullptr);
  const QString folder = ScreenshotFolder();
  EXPECT_TRUE(owner.Window->grab().save(folder + QStringLiteral("/copy-window-job.png")));
  EXPECT_TRUE(badSectors->grab().save(folder + QStringLiteral("/bad-sectors-window-job.png")));
  std::fprintf(stderr, "screenshots in %s\n", qPrintable(folder));

  // Cancel from the window: the job ends without a result dialog.
  owner.Job->CancelCopy();
  ASSERT_TRUE(WaitWithEvents([&] { return owner.Ended.load(); }, 30000));
  // Ended is reported before the controller goes away; these 50 ms of events let it free the
  // window that the last check expects to be gone.
  WaitWithEvents([] { return false; }, 50);
  EXPECT_EQ(owner.Errors, 0);
  EXPECT_TRUE(owner.Window.isNull()) << "the controller freed the window";
}

}  // namespace
