/*
 * Checks Windows-style system calls against what Linux itself reports: uname, geteuid, a mount
 * table, environment variables and real files. The drive tests first put a named mount table in
 * place, then compare the lists or the error raised. The version tests write files around the
 * record prefix and read them back. Failure takes two forms: drive lists and strict free-space
 * calls raise ELastWin32Error, while version lookups and lenient space calls return an empty
 * string or zero.
 */
#include "foundation/system/WinTools.h"

#include "foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/utsname.h>

namespace {
// The file is closed, and so flushed, on leaving the helper, so a reader called next sees the
// whole content. A failed open ends only this helper, not the calling test.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}
}  // namespace

TEST(WinTools, PlatformAndKernelVersion) {
  EXPECT_EQ(GetWinPlatform(), 2);
  struct utsname name;
  ASSERT_EQ(::uname(&name), 0);
  int major = 0, minor = 0;
  // Text after the second number is ignored: release "6.8.0-45" gives 6 and 8, packed as 6 * 65536
  // + 8 = 393224.
  ASSERT_EQ(std::sscanf(name.release, "%d.%d", &major, &minor), 2);
  EXPECT_EQ(GetWindowsVersionNumber(), major * 65536 + minor);
  EXPECT_EQ(IsUserAnAdmin(), ::geteuid() == 0);
}

TEST(WinTools, DriveListsComeFromTheMountTable) {
  TMountTableGuard table(QStringLiteral("mountinfo-desktop"));
  const QStringList fixed = {
      "/",          "/boot/efi/",
      "/data/",     "/media/backup\\disk/",
      "/mnt/over/", QStringLiteral("/mnt/bad") + QChar(0xDCFF) + QStringLiteral("name\tx/")};
  EXPECT_EQ(GetWideDriveList(), fixed);
  EXPECT_EQ(GetAnsiDriveList(), fixed);

  // Appended after what the list holds, from the last drive to the first.
  QStringList list = {"kept"};
  FillWithDriveList({dtRemovable, dtCDRom}, list);
  EXPECT_EQ(list, QStringList({"kept", "/mnt/cdrom/", "/run/media/ann/USB STICK/"}));

  QList<QByteArray> bytes;
  UTF8FillWithDriveList({dtRemote}, bytes);
  EXPECT_EQ(bytes, QList<QByteArray>({"/mnt/dav/", "/home/ann/remote/", "/mnt/nfs/", "/mnt/share/"}));

  QList<QByteArray> withBadName;
  // The wide list carries the undecodable byte 0xFF as 0xDCFF. The byte list must give back the
  // raw byte, or the path would no longer name the same folder.
  UTF8FillWithDriveList({dtFixed}, withBadName);
  EXPECT_EQ(withBadName.first(), QByteArray("/mnt/bad\xFFname\tx/"));
}

TEST(WinTools, UnreadableMountTable) {
  TMountTableGuard table(QStringLiteral("no-such-mountinfo"));
  try {
    GetWideDriveList();
    FAIL();
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("GetLogicalDriveStringsW call failed"));
    EXPECT_EQ(e.Errno(), ENOENT);
  }
  QStringList list;
  try {
    FillWithDriveList({dtFixed}, list);
    FAIL();
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("GetLogicalDriveStrings call failed"));
  }
}

TEST(WinTools, TempAndSystemFolders) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  TEnvGuard env;
  env.Set("TMPDIR", tmp.path());
  EXPECT_EQ(GetTempDirectory(), tmp.path() + "/");
  env.Unset("TMPDIR");
  EXPECT_EQ(GetTempDirectory(), QStringLiteral("/tmp/"));
  EXPECT_EQ(GetSystemDirectoryPath(), QStringLiteral("/usr/lib"));
}

TEST(WinTools, VolumeFreeSpace) {
  EXPECT_GE(GetVolumeFreeSpace("/", true), 0);
  // Without the strict flag a failed query gives 0. With it the same path raises, carrying ENOENT,
  // which is 2 on Linux.
  EXPECT_EQ(GetVolumeFreeSpace("/no/such/folder", false), 0);
  try {
    GetVolumeFreeSpace("/no/such/folder", true);
    FAIL();
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
    EXPECT_EQ(e.ErrorCode(), 2);
  }
}

TEST(WinTools, FileVersionRecords) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray prefix = FileVersionRecordPrefix();
  struct Case {
    const char* Name;
    QByteArray Content;
    QString Version;
    QString Short;
  } cases[] = {
      {"ours",
       QByteArray("\x7f"
                  "ELF junk") +
           prefix + "3.0.1.17" + QByteArray(1, '\0') + "tail",
       "3.0.1.17", "3.0.1"},
      {"plain", "no record in here", "", ""},
      {"nodots", prefix + "7" + QByteArray(1, '\0'), "7", ""},
      {"unterminated", "x" + prefix + "1.2.3", "", ""},
      // A false start before the real record.
      {"twice", prefix + "oops" + prefix + "1.2" + QByteArray(1, '\0'), "1.2", "1"},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(c.Name);
    WriteFile(path, c.Content);
    EXPECT_EQ(GetFileVersionString(path), c.Version) << c.Name;
    EXPECT_EQ(GetShortFileVersionString(path), c.Short) << c.Name;
  }
  // A record split across the read chunks is still found.
  QByteArray big(1 << 20, 'x');
  // 1048576 - 5 = 1048571 filler bytes, so the prefix starts five bytes before the 1 MiB mark and
  // the record runs across it.
  big.chop(5);
  WriteFile(dir.filePath("big"), big + prefix + "2.4.6.8" + QByteArray(1, '\0'));
  EXPECT_EQ(GetFileVersionString(dir.filePath("big")), QStringLiteral("2.4.6.8"));

  EXPECT_EQ(GetFileVersionString(dir.filePath("missing")), QString());
  EXPECT_EQ(GetFileVersionString(dir.path()), QString());
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so an ordinary
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
  EXPECT_EQ(GetFileVersionString(dir.filePath("fifo")), QString());  // does not block

  // Our own programs carry the record.
  EXPECT_EQ(GetFileVersionString("/proc/self/exe").count(QLatin1Char('.')), 3);
}
