// Renders the copy window in the middle of a job to
// <build folder>/screenshots/copy-window.png, for a look at the layout.
#include "copyengine/ui/SteadfileFM.h"

#include "copyengine/job/CopyJob.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// The build folder: the nearest folder above the test program that holds the CMake cache.
QString BuildFolder() {
  QDir dir(QCoreApplication::applicationDirPath());
  // The program's own folder is tested before its parents. cdUp() returns false once the root is
  // reached, which ends the loop and leaves the program's folder as the answer.
  do {
    if (dir.exists(QStringLiteral("CMakeCache.txt"))) return dir.absolutePath();
  } while (dir.cdUp());
  return QCoreApplication::applicationDirPath();
}

// Time stands still until the test adds to Tick. Both readings derive from it, so they move
// together.
class FixedClock : public IClock {
 public:
  std::int64_t TickMs() override { return Tick; }
  // TDateTime counts days, so the milliseconds are divided down: 5000000 ms are 1 h 23 min 20 s,
  // which makes the first reading 11:23:20.
  TDateTime Now() override { return EncodeDateTime(2024, 5, 10, 10, 0, 0, 0) + double(Tick) / MSecsPerDay; }
  std::int64_t Tick = 5000000;
};

TEST(SteadfileFMScreenshot, CopyWindowDuringAJob) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir(QStringLiteral("target"));
  QFile source(dir.filePath(QStringLiteral("disk-image.iso")));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write("x");
  source.close();

  TStringList params;
  params.Add(QStringLiteral("Source=") + source.fileName());
  params.Add(QStringLiteral("Target=") + dir.filePath(QStringLiteral("target")));
  auto clock = std::make_shared<FixedClock>();
  TSFCopyJobOptions options;
  options.Clock = clock;
  // Built outside the inner block so that it outlives the window, which is handed a reference to
  // it.
  TSFCopyJob job(params, options);
  {
    TfmSteadfile window(job, TSFCopyWindowParts{});
    job.SetView(&window);
    TProgressModel& progress = job.Progress();
    progress.SetJob({QStringLiteral("/media/cdrom/photos"), QStringLiteral("/media/cdrom/disk-image.iso")},
                    QStringLiteral("/home/user/rescued"), 214, false);
    progress.SetTotalSize(700LL * 1048576);
    progress.AnalyzeFilesEnd();
    progress.BeginPass();
    window.ShowFiles({QStringLiteral("/media/cdrom/photos/ -> /home/user/rescued/photos/"),
                      QStringLiteral("/media/cdrom/disk-image.iso -> /home/user/rescued/disk-image.iso")});
    progress.SetLabelCurrentCopy(
        QStringLiteral("Copying /media/cdrom/disk-image.iso to /home/user/rescued/disk-image.iso"));
    progress.SetCopiedCounts(12, 1);
    std::uint32_t iteration = 1;
    for (int i = 0; i < 4; ++i) {
      // The position climbs through 60, 120, 180 and 240 MB of 400 MB. The clock moves 2100 ms
      // after each call, since a speed needs time between two positions.
      progress.SetProgressPos(nullptr, false, 60LL * 1048576 * (i + 1), 400LL * 1048576, 4 * 1048576,
                              iteration++, 200LL * 1048576);
      clock->Tick += 2100;
    }
    window.show();
    // Lets the pending show and layout events run before the window is grabbed.
    QCoreApplication::processEvents();

    const QString folder = BuildFolder() + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/copy-window.png");
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(file));
    EXPECT_GT(QFileInfo(file).size(), 0);
    // The window dies at the end of this block, so the job must let go of its pointer first.
    job.SetView(nullptr);
  }
  job.Shutdown();
}

}  // namespace
