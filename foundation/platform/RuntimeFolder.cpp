/*
 * Finds, creates and checks the per-user folder for named-object files, and builds the file names
 * used in it. Own and OfUser each choose a path and end in OpenChecked, so a folder is handed out
 * only after its owner and mode are tested. The resulting object owns the folder's descriptor,
 * which moves with it and is closed on destruction.
 */
#include "foundation/platform/RuntimeFolder.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

QString ErrnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void RaiseFolder(int err, const QByteArray& path, const QString& why) {
  throw EOSError(err, QStringLiteral("Runtime folder %1 %2").arg(PathCodec::Decode(path), why));
}

QByteArray FallbackPath(uid_t uid) {
  return "/dev/shm/steadfile-u" + QByteArray::number(uint(uid));
}

}  // namespace

QByteArray TRuntimeFolder::OwnPath() {
  // XDG requires an absolute path; a relative one is ignored like an unset one.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    QByteArray path(xdg);
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path + "/steadfile";
  }
  return FallbackPath(geteuid());
}

TRuntimeFolder TRuntimeFolder::Own() {
  const QByteArray path = OwnPath();
  if (mkdir(path.constData(), 0700) == 0) {
    // The umask may have taken bits we need; never more than 0700 either way.
    chmod(path.constData(), 0700);
  } else if (errno != EEXIST) {
    RaiseFolder(errno, path, QStringLiteral("cannot be created: %1").arg(ErrnoText(errno)));
  }
  // A folder that already existed is tested too, but its mode is not corrected: one with mode 0755
  // raises EACCES.
  return OpenChecked(path, geteuid());
}

TRuntimeFolder TRuntimeFolder::OfUser(uid_t uid) {
  if (uid == geteuid()) return Own();
  const QByteArray candidates[] = {"/run/user/" + QByteArray::number(uint(uid)) + "/steadfile",
                                   FallbackPath(uid)};
  for (const QByteArray& path : candidates) {
    struct stat st;
    // The first path that exists decides. If it fails the check, OpenChecked throws and the second
    // candidate is not tried.
    if (lstat(path.constData(), &st) == 0) return OpenChecked(path, uid);
  }
  RaiseFolder(ENOENT, candidates[1], QStringLiteral("of user %1 does not exist").arg(uint(uid)));
}

TRuntimeFolder TRuntimeFolder::OpenChecked(const QByteArray& path, uid_t owner) {
  int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseFolder(errno, path, QStringLiteral("cannot be opened: %1").arg(ErrnoText(errno)));
  struct stat st;
  // Examines the open descriptor instead of the path, so the result holds for the very folder that
  // stays in use, even if the path is renamed meanwhile.
  if (fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    int err = errno;
    close(fd);
    RaiseFolder(err, path, ErrnoText(err));
  }
  // The mask 077 covers all group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0) {
    close(fd);
    RaiseFolder(
        EACCES, path,
        QStringLiteral("is refused: it must be a folder of user %1 closed to others").arg(uint(owner)));
  }
  return TRuntimeFolder(fd, owner, path);
}

TRuntimeFolder::TRuntimeFolder(TRuntimeFolder&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FOwner(other.FOwner), FPath(std::move(other.FPath)) {}

TRuntimeFolder& TRuntimeFolder::operator=(TRuntimeFolder&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (FFd >= 0) close(FFd);
    FFd = std::exchange(other.FFd, -1);
    FOwner = other.FOwner;
    FPath = std::move(other.FPath);
  }
  return *this;
}

TRuntimeFolder::~TRuntimeFolder() {
  if (FFd >= 0) close(FFd);
}

// Strips at most one scope prefix, so "Global\My App", "Local\My App" and "My App" share one file,
// ending in ".My%20App". The percent sign is itself escaped, as %25, so different bare names
// cannot meet in one escaped form.
QByteArray NamedObjectFileName(const char* kind, const QString& name) {
  QString bare = name;
  for (const QString& prefix : {QStringLiteral("Global\\"), QStringLiteral("Local\\")}) {
    if (bare.startsWith(prefix)) {
      bare = bare.mid(prefix.size());
      break;
    }
  }
  if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String("..") ||
      bare.contains(QLatin1Char('/')))
    throw EOSError(EINVAL, QStringLiteral("Invalid object name \"%1\"").arg(name));

  static const char kHex[] = "0123456789ABCDEF";
  QByteArray out(kind);
  out += '.';
  for (unsigned char b : PathCodec::Encode(bare)) {
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                 b == '_' || b == '.' || b == '{' || b == '}';
    if (plain) {
      out += char(b);
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  // The limit applies after escaping and includes the kind and its dot; an escaped byte counts as
  // three.
  if (out.size() > NAME_MAX)
    throw EOSError(ENAMETOOLONG, QStringLiteral("Object name too long \"%1\"").arg(name));
  return out;
}
