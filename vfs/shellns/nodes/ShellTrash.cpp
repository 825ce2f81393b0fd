/*
 * Lists, looks up and deletes entries of trash folders that pair files/<name> with
 * info/<name>.trashinfo. Entries scans info/, has ParseInfo read each text and keeps an entry only
 * if its data still exists under files/. FindEntry turns a "<k>:<name>" string back into an entry
 * by running that same scan, and DeleteEntry works from the Name and FilePath the scan filled in.
 * Nothing is cached between calls, and failures show as skipped entries, nullopt, or false with
 * errno.
 */
#include "vfs/shellns/nodes/ShellTrash.h"

#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/shellns/nodes/ShellFileText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// Guards names before they are joined to a folder or handed to the *at calls: a slash or ".."
// would lead out of the folder, and a NUL would cut the C string short.
bool IsPlainName(const QByteArray& name) {
  return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Removes a name below an open folder without following links: folders are
// emptied first, through descriptors, so no path is ever resolved again.
bool RemoveTreeAt(int dirFd, const char* name) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0;
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // From here the stream owns fd, so closedir closes it; only a failed fdopendir leaves the close
  // to us.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    // A child that fails doesn't stop its siblings from being removed, but the folder itself then
    // stays and the result is false.
    if (!RemoveTreeAt(::dirfd(dir), e->d_name)) ok = false;
  }
  // closedir may change errno, so it is kept for the caller first.
  const int saved = errno;
  ::closedir(dir);
  if (!ok) {
    errno = saved;
    return false;
  }
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}
}  // namespace

QString TTrashEntry::Caption() const {
  const qsizetype slash = OriginalPath.lastIndexOf(u'/');
  // Without a slash lastIndexOf gives -1 and mid(0) keeps the whole text. A path ending in a
  // slash, such as "/", leaves nothing, so the name below files/ is used.
  const QString name = OriginalPath.mid(slash + 1);
  return name.isEmpty() ? Name : name;
}

namespace ShellTrash {

std::optional<TTrashEntry> ParseInfo(const QByteArray& text, const QString& topDir) {
  const QList<QByteArray> lines = text.split('\n');
  qsizetype first = 0;
  while (first < lines.size() && lines.at(first).trimmed().isEmpty()) ++first;
  if (first >= lines.size() || lines.at(first).trimmed() != "[Trash Info]") return std::nullopt;
  TTrashEntry entry;
  bool havePath = false;
  for (qsizetype i = first + 1; i < lines.size(); ++i) {
    const QByteArray line = lines.at(i).trimmed();
    if (line.startsWith('[')) break;  // another group
    // The first Path wins; later ones are ignored.
    if (line.startsWith("Path=") && !havePath) {
      const std::optional<QByteArray> decoded = ShellFileText::StrictPercentDecode(line.mid(5));
      if (!decoded || decoded->isEmpty() || decoded->contains('\0')) return std::nullopt;
      QString path = PathCodec::Decode(*decoded);
      if (!path.startsWith(u'/')) {
        if (topDir.isEmpty()) return std::nullopt;  // nothing to start from
        // With topDir "/mnt/usb", "Path=docs/a.txt" becomes "/mnt/usb/docs/a.txt".
        path = topDir + u'/' + path;
      }
      entry.OriginalPath = NormalizeAbsolutePath(path);
      havePath = true;
    } else if (line.startsWith("DeletionDate=")) {
      entry.DeletionDate = QString::fromUtf8(line.mid(13));
    }
  }
  if (!havePath) return std::nullopt;
  return entry;
}

QList<TTrashEntry> Entries(const TTrashFolder& trash, int index, const QString& topDir) {
  QList<TTrashEntry> result;
  const QByteArray infoDir = PathCodec::Encode(trash.Root + QLatin1String("/info"));
  const int infoFd = ::open(infoDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (infoFd < 0) return result;
  const QByteArray filesDir = PathCodec::Encode(trash.Root + QLatin1String("/files"));
  const int filesFd = ::open(filesDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = ::fdopendir(infoFd);
  // Either open may have failed. Once dir exists it owns infoFd, so exactly one of closedir and
  // close may release it.
  if (!dir || filesFd < 0) {
    if (dir) ::closedir(dir); else ::close(infoFd);
    if (filesFd >= 0) ::close(filesFd);
    return result;
  }
  while (dirent* e = ::readdir(dir)) {
    const QByteArray infoName(e->d_name);
    if (!infoName.endsWith(".trashinfo")) continue;
    // Drops the 10 characters of ".trashinfo": "a.txt.trashinfo" gives "a.txt". A file called just
    // ".trashinfo" gives an empty name, which the next check refuses.
    const QByteArray name = infoName.left(infoName.size() - 10);
    if (!IsPlainName(name)) continue;
    QByteArray text;
    if (!ShellFileText::ReadSmallRegularFile(::dirfd(dir), infoName, text, 65535, true)) continue;
    std::optional<TTrashEntry> entry = ParseInfo(text, topDir);
    if (!entry) continue;
    struct stat st;
    // Looks at the link itself, so a dangling link is still listed and a link to a folder doesn't
    // count as a folder.
    if (::fstatat(filesFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // data gone
    entry->TrashIndex = index;
    entry->Name = PathCodec::Decode(name);
    entry->FilePath = trash.Root + QLatin1String("/files/") + entry->Name;
    entry->InfoPath = trash.Root + QLatin1String("/info/") + PathCodec::Decode(infoName);
    entry->IsFolder = S_ISDIR(st.st_mode);
    result.append(*entry);
  }
  ::closedir(dir);
  ::close(filesFd);
  // readdir promises no order, so sorting keeps listings repeatable.
  std::sort(result.begin(), result.end(),
            [](const TTrashEntry& a, const TTrashEntry& b) { return a.Name < b.Name; });
  return result;
}

std::optional<TTrashEntry> FindEntry(const QList<TTrashFolder>& trashes, const QList<QString>& topDirs,
                                     const QString& shortName) {
  // Splits at the first colon, so names may hold colons: "0:a:b" is name "a:b" in trash 0.
  const qsizetype colon = shortName.indexOf(u':');
  if (colon <= 0) return std::nullopt;
  bool ok = false;
  const int index = shortName.left(colon).toInt(&ok);
  // Comparing with the number written back allows one spelling per index: "01:a" parses as 1 but
  // is refused.
  if (!ok || index < 0 || index >= trashes.size() || shortName.left(colon) != QString::number(index))
    return std::nullopt;
  const QString name = shortName.mid(colon + 1);
  if (!IsPlainName(PathCodec::Encode(name))) return std::nullopt;
  for (const TTrashEntry& entry : Entries(trashes.at(index), index, topDirs.value(index)))
    if (entry.Name == name) return entry;
  return std::nullopt;
}

bool DeleteEntry(const TTrashEntry& entry) {
  const QByteArray name = PathCodec::Encode(entry.Name);
  if (!IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  // Relies on FilePath being built as in Entries. For "/t/Trash/files/a", 16 - 1 - 7 leaves the 8
  // characters of "/t/Trash".
  const QString root = entry.FilePath.left(entry.FilePath.size() - entry.Name.size() - 7);  // strip "/files/<name>"
  const int filesFd = ::open(PathCodec::Encode(root + QLatin1String("/files")).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (filesFd < 0) return false;
  const bool removed = RemoveTreeAt(filesFd, name.constData());
  const int saved = errno;
  ::close(filesFd);
  // The info file stays when data remains, so the entry can still be listed and deleted again.
  if (!removed) {
    errno = saved;
    return false;
  }
  const int infoFd = ::open(PathCodec::Encode(root + QLatin1String("/info")).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (infoFd < 0) return false;
  // An info file already gone counts as success.
  const bool infoGone = ::unlinkat(infoFd, (name + ".trashinfo").constData(), 0) == 0 || errno == ENOENT;
  ::close(infoFd);
  return infoGone;
}

}  // namespace ShellTrash
