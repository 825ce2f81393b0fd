// The drive menu over a fixture mount table: captions, pictures, navigation, and when
// an unforced rebuild is skipped.
#include "app/navigator/drives/DrivesMenu.h"
#include "app/shell/drives/DriveInfo.h"
#include "foundation/platform/VolumeInfo.h"
#include "tests/foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <atomic>

namespace {

TEST(DrivesMenu, PicturesAndCaptions) {
  EXPECT_EQ(SFDriveImageIndex(dtRemovable), 3);
  EXPECT_EQ(SFDriveImageIndex(dtFixed), 1);
  EXPECT_EQ(SFDriveImageIndex(dtRamDisk), 1);
  EXPECT_EQ(SFDriveImageIndex(dtCDRom), 4);
  EXPECT_EQ(SFDriveImageIndex(dtRemote), 2);
  EXPECT_EQ(SFDriveCaption(QStringLiteral("/mnt/usb/"), QStringLiteral("STICK"), QStringLiteral("vfat")),
            QStringLiteral("/mnt/usb/ [STICK] vfat"));
  // A root without a label or file system shows just its path, with no empty brackets.
  EXPECT_EQ(SFDriveCaption(QStringLiteral("/mnt/dead/"), QString(), QString()), QStringLiteral("/mnt/dead/"));
}

TEST(DrivesMenu, OneItemPerRootThatShowsIt) {
  std::atomic<int> queries{0};
  // Roots come from data files, so the result does not depend on the machine's own mounts.
  TSFDriveInfo drives(TVolumeInfo(TMountTableGuard::DataPath(QStringLiteral("mountinfo-desktop")),
                                  TMountTableGuard::DataPath(QStringLiteral("sysfs"))),
                      [&queries](const QString& ARoot, QString& AVolume, QString& AFileSystem) {
                        ++queries;
                        AVolume = ARoot == QLatin1String("/") ? QStringLiteral("system") : QStringLiteral("A&B");
                        AFileSystem = QStringLiteral("ext4");
                      });
  QStringList shown;
  TSFDrivesMenu menu(drives, [&shown](const QString& AFolder) { shown << AFolder; }, nullptr);
  ASSERT_TRUE(menu.Build(false));
  QStringList roots;
  drives.LoadLogicalDriveStrings(roots);
  const QList<QAction*> actions = menu.Menu()->actions();
  // Must hold before the actions are indexed below.
  ASSERT_EQ(actions.size(), roots.size());
  EXPECT_EQ(actions[0]->text(), QStringLiteral("/ [system] ext4"));
  // The ampersand is doubled because Qt would take a single one as a shortcut mark.
  EXPECT_EQ(actions[1]->text(), roots[1] + QStringLiteral(" [A&&B] ext4"));
  actions[1]->trigger();
  EXPECT_EQ(shown, QStringList{roots[1]});

  // The same number of roots: no volume is asked again until a forced rebuild.
  const int asked = queries.load();
  // False means the menu was kept.
  EXPECT_FALSE(menu.Build(false));
  EXPECT_EQ(queries.load(), asked);
  EXPECT_TRUE(menu.Build(true));
  EXPECT_GT(queries.load(), asked);
}

}  // namespace
