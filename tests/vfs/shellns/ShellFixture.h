#pragma once
// A small world for the shell namespace: a home with XDG folders, a mount table whose
// mounts live in a temp folder (one of them a dead network mount that does not even
// exist), a home trash and a per-mount trash with sound, broken and hostile entries.

#include "foundation/platform/EnvGuardForTests.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/shellns/nodes/ShellNamespace.h"

#include <QDir>

#include <unistd.h>

class TShellFixture {
 public:
  TShellFixture() {
    const QString r = FTemp.Path();
    for (const char* dir : {"home", "home/Documents", "home/Pictures", "home/.hidden", "home/sub/inner", "config",
                            "data/Trash/files/dir", "data/Trash/info", "disk", "usb stick", "run/gvfs/smb-share:x"})
      QDir().mkpath(r + u'/' + QString::fromUtf8(dir));
    WriteLocalFile(r + "/home/file.txt", "hello");
    WriteLocalFile(r + "/config/user-dirs.dirs",
                   "# written by hand\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                   "XDG_PICTURES_DIR=\"" + (r + "/home/Pictures").toUtf8() + "\"\n"
                   "XDG_MUSIC_DIR=\"$HOME/Music\"\n"          // missing: skipped
                   "XDG_DESKTOP_DIR=\"$HOME/\"\n"             // home itself: skipped
                   "XDG_VIDEOS_DIR=\"$(touch " + r.toUtf8() + "/pwned)\"\n");
    WriteLocalFile(r + "/mountinfo",
                   "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                   "60 27 8:32 / " + Escaped(r + "/disk") + " rw,relatime - ext4 /dev/sdc rw\n"
                   "61 27 8:17 / " + Escaped(r + "/usb stick") + " rw,relatime - vfat /dev/sdb1 rw\n"
                   "62 27 0:51 / " + Escaped(r + "/dead nfs") + " rw,relatime - nfs4 server:/export rw\n");
    // Home trash: a file, a folder, a link that points out of the trash, and broken info files.
    Trash(r + "/data/Trash", "a.txt", "Path=/home/u/docs/a%20b.txt\nDeletionDate=2024-01-02T03:04:05\n", "trashed");
    WriteLocalFile(r + "/data/Trash/info/dir.trashinfo", "[Trash Info]\nPath=/home/u/dir\n");
    WriteLocalFile(r + "/victim", "must survive");
    ::symlink(QString(r + "/victim").toUtf8().constData(), QString(r + "/data/Trash/files/link").toUtf8().constData());
    WriteLocalFile(r + "/data/Trash/info/link.trashinfo", "[Trash Info]\nPath=/home/u/link\n");
    Trash(r + "/data/Trash", "noheader", "Path=/x\n", "x");
    Trash(r + "/data/Trash", "badescape", "Path=/home/u/%ZZ\n", "x");
    // A relative path in the home trash starts at the folder that holds the trash.
    Trash(r + "/data/Trash", "relative", "Path=home/u/rel\n", "x");
    WriteLocalFile(r + "/data/Trash/info/orphan.trashinfo", "[Trash Info]\nPath=/home/u/orphan\n");
    // The per-mount trash of the "disk" mount keeps paths relative to the mount.
    const QString mountTrash = r + QStringLiteral("/disk/.Trash-%1").arg(::getuid());
    QDir().mkpath(mountTrash + "/files");
    QDir().mkpath(mountTrash + "/info");
    Trash(mountTrash, "r.bin", "Path=photos/r.bin\n", "on disk");

    TShellEnvironment env;
    env.Home = r + "/home";
    env.ConfigHome = r + "/config";
    env.DataHome = r + "/data";
    env.RuntimeDir = r + "/run";
    env.MountTable = r + "/mountinfo";
    env.SysfsRoot = DataPath("sysfs");
    env.FavoritesFolder = r + "/data/Favorites";
    env.Uid = ::getuid();
    FNamespace = std::make_shared<TShellNamespace>(env);
  }

  const QString& Root() const { return FTemp.Path(); }
  QString Path(const QString& relative) const { return FTemp.Path() + u'/' + relative; }
  const TShellNamespacePtr& Namespace() const { return FNamespace; }

  static QByteArray Escaped(const QString& path) {
    return path.toUtf8().replace("\\", "\\134").replace(" ", "\\040").replace("\t", "\\011").replace("\n", "\\012");
  }
  static QString DataPath(const QString& name) { return TMountTableGuard::DataPath(name); }

 private:
  static void Trash(const QString& root, const QString& name, const QByteArray& info, const QByteArray& data) {
    WriteLocalFile(root + "/files/" + name, data);
    WriteLocalFile(root + "/info/" + name + ".trashinfo", "[Trash Info]\n" + info);
    if (name == QLatin1String("noheader")) WriteLocalFile(root + "/info/" + name + ".trashinfo", info);
  }

  TTempFolder FTemp;
  TShellNamespacePtr FNamespace;
};
