/*
 * Works out the standard folders afresh on every call and keeps no state, so a change of
 * environment or of user-dirs.dirs shows at the next call. The XDG base folders take an absolute
 * value from the environment or fall back to a path under HomeFolder(), which goes from HOME to
 * the password database to "/". XdgUserDir() looks in user-dirs.dirs below XdgConfigHome() before
 * it uses a default. An empty string from the helpers means "not set" and triggers the next
 * fallback.
 */
#include "foundation/platform/SystemFolders.h"

#include "foundation/rtl/PathCodec.h"

#include <QByteArrayList>
#include <QStringList>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
// An environment value as a path; empty when unset or not absolute (the XDG rules
// say relative values are to be ignored).
QString AbsoluteEnvPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return QString();
  return PathCodec::Decode(value, qstrlen(value));
}

// The size test keeps the root: "///" shrinks to "/". An empty path stays empty, which
// XdgRuntimeDir() passes on as "unset".
QString StripTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// A home of "/" is emptied first, so ".config" gives "/.config" and not "//.config".
QString UnderHome(const char* relative) {
  QString home = HomeFolder();
  if (home == QLatin1String("/")) home.clear();
  return home + QLatin1Char('/') + QLatin1String(relative);
}

bool IsFolder(const QString& path) {
  struct stat st;
  return ::stat(PathCodec::Encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadSmallFile(const QString& path, QByteArray& out) {
  int fd = ::open(PathCodec::Encode(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, n);
    // Tested after the append, so out may end up to one buffer past 1 MiB; the text is cut there
    // and still counts as read.
    if (out.size() > 1 << 20) break;  // a settings file, never this large
  }
  ::close(fd);
  return ok;
}

// One value of user-dirs.dirs: XDG_x_DIR="$HOME/sub" or an absolute path, with
// backslash escapes. Anything else is ignored, as the format asks.
QString UserDirFromFile(const QByteArray& key) {
  QByteArray text;
  if (!ReadSmallFile(XdgConfigHome() + QLatin1String("/user-dirs.dirs"), text)) return QString();
  for (QByteArray line : text.split('\n')) {
    line = line.trimmed();
    if (!line.startsWith(key + "=")) continue;
    QByteArray value = line.mid(key.size() + 1);
    // The size test turns away a lone quote, which would pass as both the opening and the closing
    // one.
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) continue;
    value = value.mid(1, value.size() - 2);
    QByteArray unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
      if (value.at(i) == '\\' && i + 1 < value.size()) ++i;
      unescaped.append(value.at(i));
    }
    if (unescaped.startsWith("$HOME")) {
      QByteArray rest = unescaped.mid(5);
      // "$HOME" must stand alone or be followed by '/': "$HOMEWORK" is no home path, so the search
      // goes on with the later lines.
      if (!rest.isEmpty() && !rest.startsWith('/')) continue;
      QString home = HomeFolder();
      if (home == QLatin1String("/")) home.clear();
      QString result = StripTrailingSlashes(home + PathCodec::Decode(rest));
      // "$HOME" with a home of "/" leaves nothing; returning that would read as "no entry" in
      // XdgUserDir().
      return result.isEmpty() ? QStringLiteral("/") : result;
    }
    if (unescaped.startsWith('/')) return StripTrailingSlashes(PathCodec::Decode(unescaped));
  }
  return QString();
}
}  // namespace

QString HomeFolder() {
  QString home = AbsoluteEnvPath("HOME");
  if (!home.isEmpty()) return StripTrailingSlashes(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() gives -1 when it knows no limit. The strings of the entry lie in this buffer, so it
  // must live until pw_dir is decoded.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return StripTrailingSlashes(PathCodec::Decode(found->pw_dir, qstrlen(found->pw_dir)));
  return QStringLiteral("/");
}

QString XdgConfigHome() {
  QString value = AbsoluteEnvPath("XDG_CONFIG_HOME");
  return value.isEmpty() ? UnderHome(".config") : StripTrailingSlashes(value);
}

QString XdgDataHome() {
  QString value = AbsoluteEnvPath("XDG_DATA_HOME");
  return value.isEmpty() ? UnderHome(".local/share") : StripTrailingSlashes(value);
}

QString XdgCacheHome() {
  QString value = AbsoluteEnvPath("XDG_CACHE_HOME");
  return value.isEmpty() ? UnderHome(".cache") : StripTrailingSlashes(value);
}

QString XdgRuntimeDir() {
  return StripTrailingSlashes(AbsoluteEnvPath("XDG_RUNTIME_DIR"));
}

QString XdgUserDir(TXdgUserDir which) {
  struct TRow {
    const char* Key;
    const char* Default;
  };
  static const TRow kRows[] = {
      {"XDG_DESKTOP_DIR", "Desktop"},     {"XDG_DOCUMENTS_DIR", "Documents"},
      {"XDG_DOWNLOAD_DIR", "Downloads"},  {"XDG_MUSIC_DIR", "Music"},
      {"XDG_PICTURES_DIR", "Pictures"},   {"XDG_PUBLICSHARE_DIR", "Public"},
      {"XDG_TEMPLATES_DIR", "Templates"}, {"XDG_VIDEOS_DIR", "Videos"},
  };
  // The enum value is the row index, so kRows must keep the order of TXdgUserDir.
  const TRow& row = kRows[static_cast<int>(which)];
  QString fromFile = UserDirFromFile(QByteArray(row.Key));
  return fromFile.isEmpty() ? UnderHome(row.Default) : fromFile;
}

QString CommonAppDataFolder() {
  const char* over = std::getenv("STEADFILE_COMMON_APPDATA");
  if (over && over[0] == '/') return StripTrailingSlashes(PathCodec::Decode(over, qstrlen(over)));
  // access() judges by the real user id, not the effective one.
  if (::access("/var/lib", W_OK) == 0) return QStringLiteral("/var/lib");
  return XdgDataHome();
}

QString TempFolder() {
  QString value = AbsoluteEnvPath("TMPDIR");
  if (!value.isEmpty() && IsFolder(value)) return StripTrailingSlashes(value);
  return QStringLiteral("/tmp");
}
