/*
 * Moves an item to a trash folder on its own filesystem, since a plain rename cannot cross
 * filesystems. MoveToTrash first chooses the trash root, then claims a free name by creating the
 * info file, and only then renames the item into files/. If that last step fails the info file is
 * removed again, and the cause is left in errno.
 */
#include "app/shell/folders/TrashMove.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/local/LocalFileSystem.h"

#include <QDateTime>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Does not follow a link, so a link is judged, and trashed, as itself.
bool LStat(const QString& path, struct stat& st) {
  return ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
}

// A trash root of our own: a real folder (no link) owned by us, with files/ and info/.
bool PrepareTrash(const QString& root, unsigned uid) {
  if (!LocalFileOps::ForceFolders(root + QStringLiteral("/files"), 0700) ||
      !LocalFileOps::ForceFolders(root + QStringLiteral("/info"), 0700))
    return false;
  struct stat st;
  if (!LStat(root, st)) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    errno = EACCES;
    return false;
  }
  return true;
}

QByteArray PercentEncodePath(const QString& path) {
  return QByteArray(PathCodec::Encode(path)).toPercentEncoding("/");
}

QString BaseName(const QString& path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}

}  // namespace

namespace TrashMove {

bool MoveToTrash(const QString& rawPath, const QString& dataHome, unsigned uid) {
  const QString path = NormalizeAbsolutePath(rawPath);
  struct stat item;
  if (!path.startsWith(u'/') || path == QLatin1String("/") || !LStat(path, item)) {
    if (errno == 0) errno = EINVAL;
    return false;
  }
  QString root = dataHome + QStringLiteral("/Trash");
  QString recorded = path;  // the Path= value: absolute in the home trash
  struct stat home;
  const bool homeReady = LocalFileOps::ForceFolders(dataHome, 0700) && LStat(dataHome, home);
  // Equal device numbers mean the home trash is on the item's filesystem; otherwise, or without a
  // usable data folder, the item's own volume is used.
  if (!homeReady || home.st_dev != item.st_dev) {
    const std::optional<TMountEntry> mount = TVolumeInfo().FindMountForPath(path);
    if (!mount) {
      errno = EXDEV;
      return false;
    }
    // Empty for "/", so the names built below do not start with two slashes. With "/media/usb",
    // the item "/media/usb/a/b.txt" is recorded as "a/b.txt".
    const QString top = mount->MountPoint == QLatin1String("/") ? QString() : mount->MountPoint;
    // The administrator's $top/.Trash (a sticky folder, no link) holds one trash per
    // user; without it, or when ours cannot be made there, the volume gets .Trash-<uid>.
    root.clear();
    const QString admin = top + QStringLiteral("/.Trash");
    struct stat st;
    if (LStat(admin, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
      const QString own = admin + u'/' + QString::number(uid);
      if (PrepareTrash(own, uid)) root = own;
    }
    if (root.isEmpty()) root = top + QStringLiteral("/.Trash-") + QString::number(uid);
    // Relative to the volume, so the entry stays right wherever the volume is mounted.
    recorded = path.mid(top.size() + 1);
  }
  if (!PrepareTrash(root, uid)) return false;

  const QString base = BaseName(path);
  const QByteArray info = "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                          "\n";
  for (int n = 1; n < 10000; ++n) {
    // Taken names are numbered from 2: "a.txt", "a.txt.2", "a.txt.3".
    const QString name = n == 1 ? base : base + u'.' + QString::number(n);
    const QByteArray infoPath = PathCodec::Encode(root + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
    // O_EXCL makes creating the info file the claim on the name: if another process has it
    // already, the next number is tried.
    const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = ::write(fd, info.constData(), info.size()) == info.size();
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The item moves only once its info is on disk. A name already occupied in files/ gives
    // EEXIST, which drops this info file and tries the next number.
    if (written && synced &&
        LocalFileOps::RenameNoReplace(path, root + QStringLiteral("/files/") + name, S_ISDIR(item.st_mode)))
      return true;
    // Saved before unlink can change errno; a failed write or sync is reported as EIO.
    const int err = written && synced ? errno : EIO;
    ::unlink(infoPath.constData());
    if (err == EEXIST) continue;
    errno = err;
    return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace TrashMove
