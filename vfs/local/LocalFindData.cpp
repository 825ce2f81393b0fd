/*
 * Turns what statx reports about a file into a TLocalFindData record, and its times into date or
 * file-time values. Look-ups by path and by folder entry share Load, which looks through a link
 * once; the descriptor look-up goes straight to Fill. Two further builders make records without
 * touching the disk, for entries that cannot be read and for mount roots. Failures arrive through
 * errno, so it is copied before other calls can overwrite it.
 */
#include "vfs/local/LocalFindData.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kSecondsFrom1601To1970 = 11644473600LL;

timespec ToTimespec(const statx_timestamp& t) {
  timespec result{};
  result.tv_sec = t.tv_sec;
  result.tv_nsec = t.tv_nsec;
  return result;
}

void Fill(const struct statx& sx, bool linkToFolder, const QString& name, TLocalFindData& target) {
  target = TLocalFindData();
  target.Name = name;
  const mode_t mode = sx.stx_mode;
  // A link to a folder gets this bit and the reparse bit below, 0x10 | 0x400 = 0x410, so callers
  // can tell it from a real folder.
  if (S_ISDIR(mode) || linkToFolder) target.Attributes |= kFileAttrDirectory;
  if (S_ISLNK(mode)) target.Attributes |= kFileAttrReparsePoint;
  if (!S_ISDIR(mode) && !S_ISLNK(mode) && !S_ISREG(mode)) target.Attributes |= kFileAttrDevice;
  if (!(mode & S_IWUSR)) target.Attributes |= kFileAttrReadOnly;
  if (name.startsWith(u'.')) target.Attributes |= kFileAttrHidden;
  target.Size = S_ISREG(mode) ? static_cast<qint64>(sx.stx_size) : 0;
  target.LastAccessTime = ToTimespec(sx.stx_atime);
  target.LastWriteTime = ToTimespec(sx.stx_mtime);
  // The kernel sets STATX_BTIME in the returned mask only when it filled in the birth time; asking
  // for it is no guarantee.
  target.CreationTime = (sx.stx_mask & STATX_BTIME) ? ToTimespec(sx.stx_btime) : target.LastWriteTime;
}

bool Load(int dirFd, const QByteArray& native, const QString& name, TLocalFindData& target) {
  struct statx sx;
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(dirFd, native.constData(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return false;
  bool linkToFolder = false;
  // -1 means no regular file was reached, which keeps a linked empty file (0) distinct from a
  // dangling link.
  qint64 linkedSize = -1;
  if (S_ISLNK(sx.stx_mode)) {
    // Flag a linked folder as a folder; a dangling or looping link is a file. A linked
    // file has the size of the bytes a stream opened through it reads.
    struct stat st;
    // A dangling link makes fstatat fail although Load still succeeds, so the caller's errno is
    // put back.
    const int saved = errno;
    if (::fstatat(dirFd, native.constData(), &st, 0) == 0) {
      linkToFolder = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) linkedSize = st.st_size;
    }
    errno = saved;
  }
  Fill(sx, linkToFolder, name, target);
  // Must follow Fill, which resets the record and gives a link size 0.
  if (linkedSize >= 0) target.Size = linkedSize;
  return true;
}

}  // namespace

namespace LocalFindData {

bool LoadFromPath(const QString& path, TLocalFindData& target, bool raiseException) {
  // A failed look-up thus leaves an empty record, whereas LoadFromDirEntry leaves the target as it
  // was.
  target = TLocalFindData();
  if (Load(AT_FDCWD, PathCodec::Encode(path), FSPaths::Name(FSPaths::ExcludeSlash(path)), target)) return true;
  const int err = errno;
  if (raiseException)
    throw ELastWin32Error(err, QStringLiteral("Failed to open file: %1. Error: %2").arg(path, SystemErrorText(err)));
  errno = err;
  return false;
}

bool LoadFromDirEntry(int dirFd, const QString& name, TLocalFindData& target) {
  return Load(dirFd, PathCodec::Encode(name), name, target);
}

void LoadFromDescriptor(int fd, const QString& path, TLocalFindData& target) {
  struct statx sx;
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself; the path serves only for
  // the record's name and the error text.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    const int err = errno;
    throw ELastWin32Error(err, QStringLiteral("Failed to open file: %1. Error: %2").arg(path, SystemErrorText(err)));
  }
  Fill(sx, false, FSPaths::Name(FSPaths::ExcludeSlash(path)), target);
}

TLocalFindData UnreadableEntry(const QString& name, bool folder) {
  TLocalFindData result;
  result.Name = name;
  result.Size = -1;
  if (folder) result.Attributes |= kFileAttrDirectory;
  if (name.startsWith(u'.')) result.Attributes |= kFileAttrHidden;
  return result;
}

TLocalFindData DiskFindData(const QString& shortName) {
  TLocalFindData result;
  result.Attributes = kFileAttrDirectory;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  result.CreationTime = result.LastAccessTime = result.LastWriteTime = now;
  result.Name = shortName;
  return result;
}

TDateTime TimespecToDateTime(const timespec& time) {
  // Round to the nearest millisecond, half away from the past.
  const qint64 ms = static_cast<qint64>(time.tv_sec) * 1000 + (static_cast<qint64>(time.tv_nsec) + 500000) / 1000000;
  // Tested after rounding, in milliseconds: 1 s and 499600000 ns gives 1000 + 500 = 1500.
  Check(ms >= -kSecondsFrom1601To1970 * 1000, QStringLiteral("Failed to convert file time"));
  try {
    return UnixMSecToDateTime(ms);
  } catch (const EConvertError&) {
    throw ECheckError(QStringLiteral("Failed to convert file time"));
  }
}

quint64 TimespecToFileTime(const timespec& time) {
  const qint64 seconds = static_cast<qint64>(time.tv_sec) + kSecondsFrom1601To1970;
  // Times before 1601 become 0 here instead of raising, since the unsigned result cannot hold
  // them.
  if (seconds < 0) return 0;
  // Part intervals are dropped: 250 ns adds 2. The Unix epoch gives 116444736000000000.
  return static_cast<quint64>(seconds) * 10000000ULL + static_cast<quint64>(time.tv_nsec) / 100;
}

}  // namespace LocalFindData
