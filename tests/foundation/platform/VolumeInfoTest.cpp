/*
 * Checks the parsing of Linux mountinfo tables and the answers drawn from them: which mount holds
 * a path, which mounts count as drives and of what type, and which file systems are remote. Most
 * tests read stored tables together with a stored sysfs tree, so mount ids and drive types do not
 * depend on the machine. One test reads the live tables under /proc and /sys instead. Changing a
 * stored table shifts the indexes and ids expected here.
 */
#include "foundation/platform/VolumeInfo.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/platform/OSError.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {
// Table files differ by test, but they all share one sysfs tree.
TVolumeInfo Fixture(const char* name) {
  return TVolumeInfo(TMountTableGuard::DataPath(QString::fromLatin1(name)),
                     TMountTableGuard::DataPath("sysfs"));
}

// The lone surrogate is appended as a QChar because it is not valid text by itself. The tab adds a
// character that mountinfo has to write as an escape.
const QString kBadName = QStringLiteral("/mnt/bad") + QChar(0xDCFF) + QStringLiteral("name\tx");
}  // namespace

TEST(VolumeInfo, ParsesFieldsAndEscapes) {
  auto mounts = Fixture("mountinfo-desktop").Mounts();
  // This has to be an ASSERT, because the fixed indexes below, up to 19, would otherwise read past
  // the end of a shorter list.
  ASSERT_EQ(mounts.size(), 21u);  // the malformed line is skipped
  const TMountEntry& usb = mounts[9];
  EXPECT_EQ(usb.MountId, 40);
  EXPECT_EQ(usb.ParentId, 25);
  EXPECT_EQ(usb.Major, 8u);
  EXPECT_EQ(usb.Minor, 17u);
  EXPECT_EQ(usb.Root, QStringLiteral("/"));
  EXPECT_EQ(usb.MountPoint, QStringLiteral("/run/media/ann/USB STICK"));
  EXPECT_EQ(usb.FsType, QStringLiteral("vfat"));
  EXPECT_EQ(usb.Source, QStringLiteral("/dev/sdb1"));
  EXPECT_EQ(mounts[16].MountPoint, QStringLiteral("/media/backup\\disk"));
  // An invalid byte in a mount point survives as the path codec's lone surrogate.
  EXPECT_EQ(mounts[19].MountPoint, kBadName);
  EXPECT_EQ(mounts[14].Root, QStringLiteral("/srv/www"));
}

TEST(VolumeInfo, ParserSkipsLinesWithoutTheMountinfoShape) {
  // Only the first line has every required part. The fourth fails because its mount point is not
  // absolute, and the empty last line must not produce an entry either.
  QByteArray text =
      "1 2 3:4 / /a rw - ext4 /dev/x rw\n"  // fine
      "1 2 3:4 / /b rw ext4 /dev/x rw\n"    // no separator
      "1 2 x:4 / /c rw - ext4 /dev/x rw\n"  // bad device
      "1 2 3:4 / relative rw - ext4 /dev/x rw\n"
      "1 2 3:4 / /d rw - ext4\n"  // no source
      "\n";
  auto mounts = ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].MountPoint, QStringLiteral("/a"));
}

TEST(VolumeInfo, FindsTheMountByLongestWholeComponentPrefix) {
  TVolumeInfo info = Fixture("mountinfo-desktop");
  // Paths are normalized before matching: /data/../mnt/nfs//y/./z becomes /mnt/nfs/y/z and so
  // belongs to mount 43, not to the mount on /data. Where no deeper mount fits, the root mount 27
  // is the answer.
  struct Case {
    QString Path;
    int MountId;
  } cases[] = {
      {"/", 27},
      {"/home/ann/remote/file.txt", 44},
      {"/home/ann/remote", 44},
      {"/home/ann/remotex/file", 27},  // not a component prefix
      {"/var/www/index.html", 45},     // a bind mount is a mount of its own
      {"/run/media/ann/USB STICK/DCIM", 40},
      {"/mnt/over/file", 49},  // the later mount hides the earlier one on the same point
      {"/data/../mnt/nfs//y/./z", 43},
      {kBadName + "/a", 50},
      {"/boot/efi/EFI", 30},
  };
  for (const auto& c : cases) {
    auto mount = info.FindMountForPath(c.Path);
    ASSERT_TRUE(mount.has_value()) << c.Path.toStdString();
    EXPECT_EQ(mount->MountId, c.MountId) << c.Path.toStdString();
  }
}

TEST(VolumeInfo, DrivesAndTheirTypes) {
  auto drives = Fixture("mountinfo-desktop").Drives();
  // Root and type are gathered into pairs so that one comparison covers the number of drives,
  // their order and their types.
  std::vector<std::pair<QString, TDriveType>> got;
  for (const auto& d : drives) got.emplace_back(d.RootPath, d.Type);
  // Not every mount is a drive: the bind mount on /var/www is left out, and /mnt/over is listed
  // once although two mounts share that point. Root paths end in a slash, with no second one added
  // for "/".
  std::vector<std::pair<QString, TDriveType>> expected = {
      {"/", dtFixed},
      {"/boot/efi/", dtFixed},
      {"/tmp/", dtRamDisk},
      {"/data/", dtFixed},
      {"/run/media/ann/USB STICK/", dtRemovable},
      {"/mnt/cdrom/", dtCDRom},
      {"/mnt/share/", dtRemote},
      {"/mnt/nfs/", dtRemote},
      {"/home/ann/remote/", dtRemote},
      {"/media/backup\\disk/", dtFixed},
      {"/mnt/over/", dtFixed},
      {kBadName + "/", dtFixed},
      {"/mnt/dav/", dtRemote},
  };
  EXPECT_EQ(got, expected);
}

TEST(VolumeInfo, BindMountsAndSubvolumes) {
  TVolumeInfo info = Fixture("mountinfo-btrfs-binds");
  auto drives = info.Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].RootPath, QStringLiteral("/"));
  EXPECT_EQ(drives[1].RootPath, QStringLiteral("/home/"));
  // Path lookup still sees mounts that the drive list leaves out: /srv/projects is not a drive,
  // yet its paths resolve to its own mount 62.
  EXPECT_EQ(info.FindMountForPath("/srv/projects/a")->MountId, 62);
  EXPECT_EQ(info.FindMountForPath("/home/ann")->MountId, 61);
}

TEST(VolumeInfo, NetworkFileSystems) {
  EXPECT_TRUE(IsNetworkFileSystem("nfs"));
  EXPECT_TRUE(IsNetworkFileSystem("cifs"));
  EXPECT_TRUE(IsNetworkFileSystem("fuse.sshfs"));
  // Plain "fuse" does not tell what lies behind it, so the source decides, here by its URL form.
  // With "fuse.sshfs" the type alone is enough.
  EXPECT_TRUE(IsNetworkFileSystem("fuse", "https://host/dav"));
  EXPECT_FALSE(IsNetworkFileSystem("fuseblk", "/dev/sdb1"));
  EXPECT_FALSE(IsNetworkFileSystem("ext4"));
}

TEST(VolumeInfo, UnreadableTableRaisesTheOSError) {
  // The constructor stands outside the try block, so a missing table must not raise until the
  // mounts are requested.
  TVolumeInfo info(TMountTableGuard::DataPath("no-such-mountinfo"), QString());
  try {
    info.Mounts();
    FAIL();
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
  }
}

TEST(VolumeInfo, LiveSystem) {
  TVolumeInfo info(QStringLiteral("/proc/self/mountinfo"), QStringLiteral("/sys"));
  auto mount = info.FindMountForPath("/proc/self");
  ASSERT_TRUE(mount.has_value());
  EXPECT_EQ(mount->FsType, QStringLiteral("proc"));
  EXPECT_EQ(info.FileSystemOf("/proc/self"), QStringLiteral("proc"));

  struct statvfs st;
  ASSERT_EQ(::statvfs("/", &st), 0);
  // The amount of free space changes while the test runs, so only its sign can be checked.
  EXPECT_GE(VolumeFreeBytes("/"), 0);
  EXPECT_THROW(VolumeFreeBytes("/no/such/folder/here"), ELastWin32Error);
}

TEST(VolumeInfo, NormalizesLexically) {
  // The doubled slash collapses, "." drops out, "c/.." cancels itself and the trailing slash goes.
  // No such folders need to exist.
  EXPECT_EQ(NormalizeAbsolutePath("/a//b/./c/../d/"), QStringLiteral("/a/b/d"));
  // ".." at the root stays at the root.
  EXPECT_EQ(NormalizeAbsolutePath("/../.."), QStringLiteral("/"));
}
