/*
 * Turns the text of user-dirs.dirs into a list of key and path pairs. Parse works on the text
 * alone and drops a line it cannot accept without failing the rest. Load reads the file, passes
 * its text through Parse, then checks the results against the disk, so its list can be shorter
 * than Parse's.
 */
#include "vfs/shellns/nodes/XdgUserFolders.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/shellns/nodes/ShellFileText.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {
bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

namespace XdgUserFolders {

QList<TXdgUserFolder> Parse(const QByteArray& text, const QString& home) {
  QList<TXdgUserFolder> result;
  for (QByteArray line : text.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#') || !line.startsWith("XDG_")) continue;
    // Spaces around '=' are not trimmed, so a line such as XDG_MUSIC_DIR = "/m" fails the suffix
    // test below.
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray name = line.left(eq);
    // The prefix and suffix take four bytes each. The size test rejects XDG_DIR, where they
    // overlap, and XDG__DIR, whose key would be empty. XDG_DOCUMENTS_DIR has 17 bytes, so mid(4,
    // 9) gives DOCUMENTS.
    if (!name.endsWith("_DIR") || name.size() <= 8) continue;
    const QByteArray key = name.mid(4, name.size() - 8);
    bool keyOk = true;
    for (char c : key) keyOk = keyOk && IsKeyChar(c);
    if (!keyOk) continue;
    const QByteArray quoted = line.mid(eq + 1);
    if (quoted.size() < 2 || !quoted.startsWith('"') || !quoted.endsWith('"')) continue;
    QByteArray value;
    bool closedEarly = false;
    const QByteArray inner = quoted.mid(1, quoted.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
      char c = inner.at(i);
      if (c == '\\' && i + 1 < inner.size()) {
        // The escaped byte is taken literally and skips the test below, so a\"b yields a"b.
        value.append(inner.at(++i));
        continue;
      }
      // An unescaped quote, backquote or '$' past the start is shell syntax we do not speak.
      if (c == '"' || c == '`' || (c == '$' && !(i == 0 && inner.mid(0, 5) == "$HOME"))) {
        closedEarly = true;
        break;
      }
      value.append(c);
    }
    // A zero byte would cut the path short in the C string Load gives to stat().
    if (closedEarly || value.contains('\0')) continue;
    QString path;
    if (value.startsWith("$HOME")) {
      const QByteArray rest = value.mid(5);
      if (!rest.isEmpty() && !rest.startsWith('/')) continue;  // "$HOMEX" is another variable
      path = home + PathCodec::Decode(rest);
    } else if (value.startsWith('/')) {
      path = PathCodec::Decode(value);
    } else {
      continue;  // relative values are ignored
    }
    path = NormalizeAbsolutePath(path);
    bool replaced = false;
    for (TXdgUserFolder& folder : result)
      if (folder.Key == key) {
        folder.Path = path;
        replaced = true;
      }
    if (!replaced) result.append({key, path});
  }
  return result;
}

QList<TXdgUserFolder> Load(const QString& configHome, const QString& home) {
  QByteArray text;
  if (!ShellFileText::ReadSmallRegularFile(AT_FDCWD, PathCodec::Encode(configHome + QLatin1String("/user-dirs.dirs")),
                                           text, 1 << 16, false))
    return {};
  QList<TXdgUserFolder> result;
  // Parse normalizes its paths, so home must be too for the comparison to match.
  const QString normalHome = NormalizeAbsolutePath(home);
  for (const TXdgUserFolder& folder : Parse(text, home)) {
    if (folder.Path == normalHome) continue;
    struct stat st;
    // stat() follows symbolic links, so a link to a directory is kept.
    if (::stat(PathCodec::Encode(folder.Path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    result.append(folder);
  }
  return result;
}

}  // namespace XdgUserFolders
