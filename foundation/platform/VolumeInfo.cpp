/*
 * Reads the mount table into TMountEntry records and sorts them into drive types by file system,
 * source and sysfs. Drives() takes the table from Mounts(), lets DrivesOf() drop hidden and bind
 * mounts, and classifies the rest with DriveTypeOf(), which asks IsRemovable() about device nodes.
 * Path queries normalize the path and pick the longest matching mount point in FindMountIn(). A
 * TVolumeInfo copies its two locations when built, so a later SetMountTablePath() or
 * SetSysfsRoot() does not reach existing objects, while the table itself is read again on each
 * query.
 */
#include "foundation/platform/VolumeInfo.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"

#include <QByteArrayList>
#include <QStringList>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {
// Guards the two strings below. The getters return copies made under the lock, so callers hold no
// reference to a string that a setter may replace.
std::mutex GLocationsLock;
QString GMountTablePath;
QString GSysfsRoot;

const QString kDefaultMountTable = QStringLiteral("/proc/self/mountinfo");
const QString kDefaultSysfsRoot = QStringLiteral("/sys");

// Owns one descriptor and closes it on every way out of a function; copying is barred because two
// owners would close the same number twice.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// Reads a whole file; /proc and /sys files report no size, so read until the end.
// Returns false with errno set on failure.
bool ReadWholeFile(const QString& path, QByteArray& out) {
  TFd fd(::open(PathCodec::Encode(path).constData(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  // Cleared after the open, so a file that can't be opened leaves out as it was; a failed read
  // leaves the part read so far.
  out.clear();
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, n);
  }
}

bool FileExists(const QString& path) {
  struct stat st;
  return ::stat(PathCodec::Encode(path).constData(), &st) == 0;
}

QString RealPathOr(const QString& path) {
  // With a null buffer realpath() allocates the result, which must go back through free(). A path
  // that can't be resolved is returned as given, and the callers' reads below it then decide.
  char* resolved = ::realpath(PathCodec::Encode(path).constData(), nullptr);
  if (!resolved) return path;
  QString result = PathCodec::Decode(resolved, qstrlen(resolved));
  std::free(resolved);
  return result;
}

// Works on bytes and decodes at the end, since one character of a name may be spread over several
// escapes. For "\040" the value is 0*64 + 4*8 + 0 = 32, a blank.
QString UnescapeField(const QByteArray& field) {
  QByteArray bytes;
  bytes.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    char c = field.at(i);
    auto isOct = [](char d) { return d >= '0' && d <= '7'; };
    if (c == '\\' && i + 3 < field.size() && isOct(field.at(i + 1)) && isOct(field.at(i + 2)) &&
        isOct(field.at(i + 3))) {
      int value = (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8 + (field.at(i + 3) - '0');
      // Three octal digits reach 511, which is no byte; such a sequence, like an incomplete one,
      // is kept literally.
      if (value <= 255) {
        bytes.append(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    bytes.append(c);
  }
  return PathCodec::Decode(bytes);
}

// "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab". The root needs its own case because it
// already ends in '/', so the character after it is the start of a name. Reading at prefix.size()
// stays in range: a path that starts with the prefix and differs from it is longer.
bool IsComponentPrefix(const QString& prefix, const QString& path) {
  if (prefix == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
  return path == prefix || (path.startsWith(prefix) && path.at(prefix.size()) == QLatin1Char('/'));
}

bool IsUnderAny(const QString& path, std::initializer_list<const char*> roots) {
  for (const char* root : roots)
    if (IsComponentPrefix(QLatin1String(root), path)) return true;
  return false;
}

bool ReadFlagFile(const QString& path, bool& value) {
  QByteArray text;
  if (!ReadWholeFile(path, text)) return false;
  // Trimmed because sysfs ends the flag with a newline. The value is left alone when the file
  // can't be read, so callers can try the next place.
  value = text.trimmed() == "1";
  return true;
}

// sdb1 -> sdb, nvme0n1p2 -> nvme0n1, mmcblk0p1 -> mmcblk0; empty when nothing to strip.
QString WholeDiskName(const QString& name) {
  // For "nvme0n1p2" the digit goes first, then the 'p', as a digit stands before it: "nvme0n1". In
  // "sdp1" a letter stands before the 'p', so the result is "sdp".
  qsizetype end = name.size();
  while (end > 0 && name.at(end - 1).isDigit()) --end;
  if (end == name.size() || end == 0) return QString();
  if (name.at(end - 1) == QLatin1Char('p') && end >= 2 && name.at(end - 2).isDigit()) --end;
  return name.left(end);
}

}  // namespace

// ext2, ext3 and ext4 share one magic number, so all three are reported as "ext4". FUSE file
// systems likewise come out as plain "fuse", without the subtype the mount table gives.
QString FileSystemTypeOfMagic(unsigned long magic) {
  struct TMagic {
    unsigned long Magic;
    const char* Name;
  };
  static const TMagic kMagics[] = {
      {EXT4_SUPER_MAGIC, "ext4"},
      {XFS_SUPER_MAGIC, "xfs"},
      {BTRFS_SUPER_MAGIC, "btrfs"},
      {TMPFS_MAGIC, "tmpfs"},
      {RAMFS_MAGIC, "ramfs"},
      {NFS_SUPER_MAGIC, "nfs"},
      {SMB2_SUPER_MAGIC, "smb3"},
      {CIFS_SUPER_MAGIC, "cifs"},
      {MSDOS_SUPER_MAGIC, "vfat"},
      {0x2011BAB0UL, "exfat"},
      {0x5346544EUL, "ntfs"},
      {0x65735546UL, "fuse"},
      {ISOFS_SUPER_MAGIC, "iso9660"},
      {0x15013346UL, "udf"},
      {SQUASHFS_MAGIC, "squashfs"},
      {F2FS_SUPER_MAGIC, "f2fs"},
      {OVERLAYFS_SUPER_MAGIC, "overlay"},
      {0x2FC12FC1UL, "zfs"},
      {PROC_SUPER_MAGIC, "proc"},
      {SYSFS_MAGIC, "sysfs"},
      {0x517BUL, "smbfs"},
      {0x01021997UL, "9p"},
      {0x00C36400UL, "ceph"},
      {0x5346414FUL, "afs"},
      {0x73757245UL, "coda"},
      {0x0BD00BD0UL, "lustre"},
      {0x47504653UL, "gpfs"},
  };
  for (const auto& m : kMagics)
    if (m.Magic == magic) return QString::fromLatin1(m.Name);
  return QString();
}
std::vector<TMountEntry> ParseMountInfo(const QByteArray& text) {
  std::vector<TMountEntry> result;
  for (const QByteArray& line : text.split('\n')) {
    QList<QByteArray> fields = line.split(' ');
    // A varying number of optional fields stands between the options and the "-", so the type and
    // source are found from the dash. In "25 1 8:1 / / rw - ext4 /dev/sda1 rw" it is field 6, the
    // earliest place allowed; the search starts there so that an earlier "-" can't be taken for
    // it. A missing dash gives -1 and the line is skipped, as is the empty piece after the last
    // newline.
    qsizetype dash = fields.indexOf(QByteArray("-"), 6);
    if (dash < 6 || dash + 2 >= fields.size()) continue;
    QList<QByteArray> dev = fields.at(2).split(':');
    bool okId = false, okParent = false, okMajor = false, okMinor = false;
    TMountEntry entry;
    entry.MountId = fields.at(0).toInt(&okId);
    entry.ParentId = fields.at(1).toInt(&okParent);
    if (dev.size() == 2) {
      entry.Major = dev.at(0).toUInt(&okMajor);
      entry.Minor = dev.at(1).toUInt(&okMinor);
    }
    if (!okId || !okParent || !okMajor || !okMinor) continue;
    entry.Root = UnescapeField(fields.at(3));
    entry.MountPoint = UnescapeField(fields.at(4));
    // The prefix test in FindMountIn() compares absolute paths, so other mount points are of no
    // use to it.
    if (!entry.MountPoint.startsWith(QLatin1Char('/'))) continue;
    entry.Options = QString::fromUtf8(fields.at(5));
    entry.FsType = UnescapeField(fields.at(dash + 1));
    entry.Source = UnescapeField(fields.at(dash + 2));
    result.push_back(std::move(entry));
  }
  return result;
}

// Types are compared whole, which is why "nfs" and "nfs4" are both listed. A FUSE type that is not
// listed, with neither a URL nor a /dev/ source, ends as dtUnknown in DriveTypeOf() and so is no
// drive.
bool IsNetworkFileSystem(const QString& fsType, const QString& source) {
  static const char* const kNetworkTypes[] = {
      "nfs",
      "nfs4",
      "cifs",
      "smb3",
      "smbfs",
      "ncpfs",
      "afs",
      "9p",
      "ceph",
      "coda",
      "lustre",
      "gpfs",
      "glusterfs",
      "davfs",
      "fuse.sshfs",
      "fuse.rclone",
      "fuse.s3fs",
      "fuse.davfs2",
      "fuse.glusterfs",
      "fuse.curlftpfs",
      "fuse.smbnetfs",
      "fuse.gcsfuse",
      "fuse.ceph-fuse",
  };
  for (const char* type : kNetworkTypes)
    if (fsType == QLatin1String(type)) return true;
  // FUSE file systems over a URL ("https://host/dav") reach another machine as well.
  return fsType.startsWith(QLatin1String("fuse")) && source.contains(QLatin1String("://"));
}

void SetMountTablePath(const QString& path) {
  std::lock_guard lock(GLocationsLock);
  GMountTablePath = path;
}

QString MountTablePath() {
  std::lock_guard lock(GLocationsLock);
  return GMountTablePath.isEmpty() ? kDefaultMountTable : GMountTablePath;
}

void SetSysfsRoot(const QString& path) {
  std::lock_guard lock(GLocationsLock);
  GSysfsRoot = path;
}

QString SysfsRoot() {
  std::lock_guard lock(GLocationsLock);
  return GSysfsRoot.isEmpty() ? kDefaultSysfsRoot : GSysfsRoot;
}

// "/a/./b//../c" becomes "/a/c", and ".." at the root is dropped, so "/../x" is "/x". The result
// has no trailing '/', as the component test against mount points needs.
QString NormalizeAbsolutePath(const QString& path) {
  QString full = path;
  if (!full.startsWith(QLatin1Char('/'))) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer))
      full = PathCodec::Decode(buffer, qstrlen(buffer)) + QLatin1Char('/') + path;
  }
  QStringList parts;
  for (const QString& part : full.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts.append(part);
  }
  return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

TVolumeInfo::TVolumeInfo() : TVolumeInfo(MountTablePath(), SysfsRoot()) {}

TVolumeInfo::TVolumeInfo(const QString& mountTablePath, const QString& sysfsRoot)
    : FMountTablePath(mountTablePath), FSysfsRoot(sysfsRoot) {}

std::vector<TMountEntry> TVolumeInfo::Mounts() const {
  QByteArray text;
  // Thrown straight after the failed read, while errno still tells the cause.
  if (!ReadWholeFile(FMountTablePath, text)) throw ELastWin32Error();
  return ParseMountInfo(text);
}

std::optional<TMountEntry> TVolumeInfo::FindMountIn(const std::vector<TMountEntry>& mounts,
                                                    const QString& path) {
  const QString normalized = NormalizeAbsolutePath(path);
  // Matching mount points of equal length are the same point, so ">=" below picks the later one.
  // With "/", "/mnt" and "/mnt/usb" mounted, "/mnt/usb/x" belongs to the last. The pointer refers
  // into the caller's list, and the entry is copied on return.
  const TMountEntry* best = nullptr;
  for (const auto& mount : mounts)
    if (IsComponentPrefix(mount.MountPoint, normalized) &&
        (!best || mount.MountPoint.size() >= best->MountPoint.size()))
      best = &mount;
  if (!best) return std::nullopt;
  return *best;
}

std::optional<TMountEntry> TVolumeInfo::FindMountForPath(const QString& path) const {
  return FindMountIn(Mounts(), path);
}

bool TVolumeInfo::IsRemovable(const TMountEntry& mount) const {
  bool removable = false;
  // The device number leads straight to the block device in sysfs.
  if (mount.Major != 0) {
    // Major 0 marks mounts without a block device number of their own; they skip this lookup and
    // go by the source name below.
    const QString link = FSysfsRoot + QStringLiteral("/dev/block/%1:%2").arg(mount.Major).arg(mount.Minor);
    const QString device = RealPathOr(link);
    if (ReadFlagFile(device + QLatin1String("/removable"), removable)) return removable;
    // A partition's folder lies inside that of its disk, and the flag belongs to the disk: for
    // sdb1 the parent is sdb.
    if (FileExists(device + QLatin1String("/partition")) &&
        ReadFlagFile(device + QLatin1String("/../removable"), removable))
      return removable;
  }
  // Otherwise by the device name: the disk itself, then the disk of a partition.
  if (!mount.Source.startsWith(QLatin1String("/dev/"))) return false;
  // The source may be a link such as one in /dev/disk/by-uuid, while sysfs lists the kernel's
  // device names.
  const QString device = RealPathOr(mount.Source);
  const QString name = device.mid(device.lastIndexOf(QLatin1Char('/')) + 1);
  if (name.isEmpty()) return false;
  const QString blockRoot = FSysfsRoot + QLatin1String("/block/");
  // The full name must come first: nvme0n1 is a whole disk, yet WholeDiskName() would cut it to
  // "nvme0n".
  if (ReadFlagFile(blockRoot + name + QLatin1String("/removable"), removable)) return removable;
  const QString disk = WholeDiskName(name);
  if (!disk.isEmpty() && ReadFlagFile(blockRoot + disk + QLatin1String("/removable"), removable))
    return removable;
  return false;
}

// The order of the tests decides. System areas come first, so a tmpfs on /dev/shm is no RAM disk,
// and network types come before any look at the source.
TDriveType TVolumeInfo::DriveTypeOf(const TMountEntry& mount) const {
  const QString& fs = mount.FsType;
  const QString& at = mount.MountPoint;
  if (IsUnderAny(at, {"/proc", "/sys", "/dev"})) return dtUnknown;
  if (IsNetworkFileSystem(fs, mount.Source)) return dtRemote;
  if (fs == QLatin1String("tmpfs") || fs == QLatin1String("ramfs"))
    return IsUnderAny(at, {"/run"}) ? dtUnknown : dtRamDisk;
  // Snap packages are squashfs images mounted by the dozen; they are not volumes.
  if (fs == QLatin1String("squashfs") && IsUnderAny(at, {"/snap", "/var/lib/snapd"})) return dtUnknown;
  if (mount.Source.startsWith(QLatin1String("/dev/"))) {
    const QString name = mount.Source.mid(mount.Source.lastIndexOf(QLatin1Char('/')) + 1);
    // An ISO image on a loop device counts as a CD-ROM by its file system; a disc with another
    // file system is known by its "sr" or "scd" device name.
    if (fs == QLatin1String("iso9660") || name.startsWith(QLatin1String("sr")) ||
        name.startsWith(QLatin1String("scd")))
      return dtCDRom;
    return IsRemovable(mount) ? dtRemovable : dtFixed;
  }
  // Local file systems that name no device node.
  if (fs == QLatin1String("zfs") || fs == QLatin1String("overlay") || fs == QLatin1String("bcachefs"))
    return dtFixed;
  return dtUnknown;
}

std::vector<TDriveEntry> TVolumeInfo::DrivesOf(const std::vector<TMountEntry>& mounts,
                                               const TVolumeInfo& classifier) {
  // Compares every mount with every other and keeps table order. If /dev/sda2 is mounted at "/"
  // with root "/" and again at "/srv" with root "/data", the second is dropped, since "/" holds
  // "/data". Of two mounts with equal roots the first stays; without that index test they would
  // drop each other.
  std::vector<TDriveEntry> drives;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const TMountEntry& m = mounts[i];
    bool skip = false;
    for (size_t j = 0; j < mounts.size() && !skip; ++j) {
      if (j == i) continue;
      const TMountEntry& other = mounts[j];
      // A later mount on the same point hides this one.
      if (j > i && other.MountPoint == m.MountPoint) skip = true;
      // A bind mount shows (part of) a file system already mounted: same device, and
      // the other's root holds this root (an equal root counts for the first only).
      if (other.Major == m.Major && other.Minor == m.Minor && other.Source == m.Source &&
          IsComponentPrefix(other.Root, m.Root) && (other.Root != m.Root || j < i))
        skip = true;
    }
    if (skip) continue;
    // Classified after the skip test, because this may read sysfs for each mount.
    TDriveType type = classifier.DriveTypeOf(m);
    if (type == dtUnknown) continue;
    QString root = m.MountPoint;
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    drives.push_back(TDriveEntry{root, type, m});
  }
  return drives;
}

std::vector<TDriveEntry> TVolumeInfo::Drives() const {
  return DrivesOf(Mounts(), *this);
}

QString TVolumeInfo::FileSystemOf(const QString& path) const {
  std::vector<TMountEntry> mounts;
  QByteArray text;
  // Unlike in Mounts(), an unreadable table is no error here: the list stays empty and statfs()
  // answers instead. That answer is empty for a magic number not in the table.
  if (ReadWholeFile(FMountTablePath, text)) mounts = ParseMountInfo(text);
  if (auto mount = FindMountIn(mounts, path)) return mount->FsType;
  struct statfs info;
  if (::statfs(PathCodec::Encode(path).constData(), &info) != 0) throw ELastWin32Error();
  return FileSystemTypeOfMagic(static_cast<unsigned long>(info.f_type));
}

std::int64_t VolumeFreeBytes(const QString& path) {
  struct statvfs info;
  if (::statvfs(PathCodec::Encode(path).constData(), &info) != 0) throw ELastWin32Error();
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize. Both are
  // widened before the product, so 32-bit fields can't overflow: 2,000,000 blocks of 4096 bytes
  // are 8,192,000,000.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}
