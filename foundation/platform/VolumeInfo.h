#pragma once
// Mount points stand in for drives. The mount table (/proc/self/mountinfo) lists what
// is mounted where; the file-system type and sysfs tell what kind of "drive" each
// mount is. The table and the sysfs root can be pointed elsewhere for tests.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

// Drive kinds, numbered as the drive-type sets of the callers expect.
enum TDriveType : int {
  dtUnknown = 0,
  dtNoRootDir = 1,
  dtRemovable = 2,
  dtFixed = 3,
  dtRemote = 4,
  dtCDRom = 5,
  dtRamDisk = 6,
};

// A set of drive types 0..31.
class TDriveTypeSet {
 public:
  TDriveTypeSet() = default;
  TDriveTypeSet(std::initializer_list<int> types) {
    for (int t : types) Include(t);
  }
  void Include(int type) {
    if (type >= 0 && type < 32) FBits |= (1u << type);
  }
  bool Contains(int type) const { return type >= 0 && type < 32 && (FBits & (1u << type)); }

 private:
  std::uint32_t FBits = 0;
};

// One line of the mount table.
struct TMountEntry {
  int MountId = 0;
  int ParentId = 0;
  unsigned Major = 0;
  unsigned Minor = 0;
  QString Root;        // the folder of the file system that appears at the mount point
  QString MountPoint;  // absolute, without a trailing '/' (except "/")
  QString Options;
  QString FsType;  // "ext4", "fuse.sshfs", ...
  QString Source;  // "/dev/sdb1", "server:/export", ...
};

// Parses mountinfo text; lines that do not have the mountinfo shape are skipped.
// Octal escapes (\040 for a blank and so on) are decoded, and the bytes go through
// the path codec, so mount points with invalid UTF-8 names stay exact.
std::vector<TMountEntry> ParseMountInfo(const QByteArray& text);

// True for file systems that reach another machine (NFS, SMB, sshfs, ...).
bool IsNetworkFileSystem(const QString& fsType, const QString& source = QString());
// The type of a file system as statfs tells it ("ext4", "nfs", "fuse", ...); empty when
// unknown.
QString FileSystemTypeOfMagic(unsigned long magic);

// Process-wide locations; empty means the system's own (/proc/self/mountinfo, /sys).
void SetMountTablePath(const QString& path);
QString MountTablePath();
void SetSysfsRoot(const QString& path);
QString SysfsRoot();

// A drive: a mount that stands for a volume of its own (bind mounts and system areas
// such as /proc are not drives).
struct TDriveEntry {
  QString RootPath;  // the mount point with a trailing '/'
  TDriveType Type = dtUnknown;
  TMountEntry Mount;
};

class TVolumeInfo {
 public:
  // Uses the process-wide locations.
  TVolumeInfo();
  TVolumeInfo(const QString& mountTablePath, const QString& sysfsRoot);

  // The mount table in the system's order; ELastWin32Error when it cannot be read.
  std::vector<TMountEntry> Mounts() const;
  // The mount holding the path: the longest mount point that is a whole-component
  // prefix of it (the later of two equal mount points, which hides the earlier).
  // The path is taken as written: relative paths are resolved against the current
  // folder, "." and ".." lexically; links are not followed.
  std::optional<TMountEntry> FindMountForPath(const QString& path) const;
  // Drives in the order of the mount table.
  std::vector<TDriveEntry> Drives() const;
  TDriveType DriveTypeOf(const TMountEntry& mount) const;
  bool IsRemovable(const TMountEntry& mount) const;
  // The file-system type of the mount holding the path; statfs when no mount matches.
  QString FileSystemOf(const QString& path) const;

  static std::vector<TDriveEntry> DrivesOf(const std::vector<TMountEntry>& mounts,
                                           const TVolumeInfo& classifier);
  static std::optional<TMountEntry> FindMountIn(const std::vector<TMountEntry>& mounts, const QString& path);

 private:
  QString FMountTablePath;
  QString FSysfsRoot;
};

// The bytes available to the calling user on the volume holding the path;
// ELastWin32Error on failure.
std::int64_t VolumeFreeBytes(const QString& path);

// The lexical absolute form of a path: '/'-separated, no empty, "." or ".." parts.
QString NormalizeAbsolutePath(const QString& path);
