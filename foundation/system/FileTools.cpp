/*
 * Reads and changes file times, sizes, volume labels and the write permission through Linux calls,
 * and walks folders into a tree of nodes. The time functions share one route: open the path, check
 * it with statx, then convert between day numbers and milliseconds since 1970, refusing values
 * outside a fixed range. A scan starts in ScanDir, which gathers limits, masks and callbacks into
 * one context; ScanFolder then calls itself for each sub-folder it enters, handing that context
 * down by reference. Child folders are opened relative to the parent's descriptor, so parents stay
 * open while their children are walked.
 */
#include "foundation/system/FileTools.h"

#include "foundation/platform/OSError.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/DateTime.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/WideTools.h"
#include "foundation/threads/ProgressPace.h"


#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// ---------------------------------------------------------------------------
// Small helpers

constexpr quint32 kErrorNotSupported = 50;

// Owns one descriptor and closes it on every way out, exceptions included. A negative value means
// nothing is held. Copying is disabled because two owners would close the same number twice.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Gives up ownership: the caller, or whatever took the descriptor over, must close it from now
  // on.
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// Returns the descriptor, or -1 with errno set. O_NONBLOCK keeps a FIFO without a writer from
// hanging the open, O_NOCTTY keeps a terminal from becoming the controlling one, and an open
// interrupted by a signal is repeated.
int OpenNoBlock(const QString& path, int flags) {
  const QByteArray p = PathCodec::Encode(path);
  int fd;
  do {
    fd = ::open(p.constData(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---------------------------------------------------------------------------
// Date-times, kept as milliseconds since 1970 UTC between the stat call and the day number.

// 1601-01-01 00:00 and 9999-12-31 23:59:59.999 as milliseconds since 1970.
constexpr qint64 kFirstFileTimeMs = -11644473600000LL;
constexpr qint64 kLastDateMs = 253402300799999LL;

// Both ends are inclusive. Reading and writing use the same check, so a time outside it is refused
// in either direction.
bool InFileTimeRange(qint64 ms) {
  return ms >= kFirstFileTimeMs && ms <= kLastDateMs;
}

qint64 TimespecToMs(const statx_timestamp& t) {
  // Floor division, so times before 1970 round down like later ones.
  qint64 ms = static_cast<qint64>(t.tv_sec) * 1000;
  // The nanosecond part counts forward even before 1970: -1 s with 500000000 ns gives -1000 + 500
  // = -500 ms.
  return ms + t.tv_nsec / 1000000;
}

[[noreturn]] void RaiseOpenError(const QString& path) {
  throw EFOpenError(QStringLiteral("Failed to open file name %1").arg(path));
}

// Opens a path the way the time functions need it: existing only, and a folder only
// with backup semantics. -1 with errno set when that fails.
int OpenForTimes(const QString& path, bool backupSemantics) {
  const int fd = OpenNoBlock(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  if (!backupSemantics && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after close, which could change errno; callers see a folder as an ordinary open failure.
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// The empty path with AT_EMPTY_PATH queries the descriptor itself, so the times belong to the file
// that was opened even if its name now leads elsewhere.
bool ReadTimes(int fd, struct statx& sx) {
  return ::statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) == 0;
}

}  // namespace

// The raise flag governs only a failed open and an unknown time type. Unreadable times, a date
// that cannot be converted and a failed write throw ECheckError whatever the flag says.
bool SetDateTimeOfPath(const QString& path, double dateTime, TFileTimeType timeType, bool raiseOnError,
                       bool backupSemantics, bool utc) {
  TFd fd(OpenForTimes(path, backupSemantics));
  if (fd.Get() < 0) {
    if (raiseOnError) RaiseOpenError(path);
    return false;
  }
  struct statx sx;
  if (!ReadTimes(fd.Get(), sx)) throw ECheckError(QStringLiteral("Failed to get date/time of file"));
  if (timeType != fttCreation && timeType != fttLastAccess && timeType != fttUpdate) {
    if (raiseOnError) throw ECheckError(QStringLiteral("Failed to set file time"));
    return false;
  }
  TDateTime utcValue = dateTime;
  if (!utc) {
    try {
      utcValue = LocalToUTC(dateTime);
    } catch (const EConvertError&) {
      throw ECheckError(QStringLiteral("Can't convert file time"));
    }
  }
  std::optional<qint64> ms;
  try {
    ms = DateTimeToUnixMSec(utcValue);
  } catch (const EConvertError&) {
  }
  // An empty value means the conversion threw; it shares one error with a result outside the
  // range.
  if (!ms || !InFileTimeRange(*ms)) throw ECheckError(QStringLiteral("Failed to convert file time"));
  int err = 0;
  if (timeType == fttCreation) {
    // No Linux call sets a creation time.
    err = ENOTSUP;
  } else {
    struct timespec ts[2];
    // UTIME_OMIT leaves a time as it is. Both slots start that way and only the chosen one is
    // overwritten, so setting the access time keeps the modification time and the reverse.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    // futimens fixes the order: slot 0 is the access time, slot 1 the modification time.
    struct timespec& t = ts[timeType == fttLastAccess ? 0 : 1];
    qint64 sec = *ms / 1000;
    qint64 msRest = *ms % 1000;
    // Division truncates toward zero, but tv_nsec must not be negative. For -1500 ms it gives -1 s
    // and -500 ms, which becomes -2 s and +500 ms, the same instant.
    if (msRest < 0) {
      msRest += 1000;
      --sec;
    }
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(msRest * 1000000);
    if (::futimens(fd.Get(), ts) != 0) err = errno;
  }
  if (err != 0) throw ECheckError(QStringLiteral("Failed to set date/time of file. %1 ").arg(ErrnoText(err)));
  return true;
}

bool SetDateTimeOfFile(const QString& path, double dateTime, TFileTimeType timeType, bool raiseOnError,
                       bool utc) {
  return SetDateTimeOfPath(path, dateTime, timeType, raiseOnError, false, utc);
}

// Without the raise flag, 0 stands for a failed open or an unknown time type. Failing to read the
// times, or a time out of range, throws either way.
double GetDateTimeOfPath(const QString& path, TFileTimeType timeType, bool raiseOnError, bool backupSemantics,
                         bool utc) {
  TFd fd(OpenForTimes(path, backupSemantics));
  if (fd.Get() < 0) {
    if (raiseOnError) RaiseOpenError(path);
    return 0;
  }
  struct statx sx;
  if (!ReadTimes(fd.Get(), sx)) throw ECheckError(QStringLiteral("Failed to get date/time of file"));
  qint64 ms;
  switch (timeType) {
    case fttCreation:
      // File systems without a birth time give "no time".
      if (!(sx.stx_mask & STATX_BTIME)) return 0;
      // The mask had to be tested first: statx can succeed without filling in the birth time.
      ms = TimespecToMs(sx.stx_btime);
      break;
    case fttLastAccess:
      ms = TimespecToMs(sx.stx_atime);
      break;
    case fttUpdate:
      ms = TimespecToMs(sx.stx_mtime);
      break;
    default:
      if (raiseOnError) throw ECheckError(QStringLiteral("Failed to get file time"));
      return 0;
  }
  if (!InFileTimeRange(ms)) throw ECheckError(QStringLiteral("Failed to convert file time"));
  try {
    const TDateTime value = UnixMSecToDateTime(ms);
    return utc ? value : UTCToLocal(value);
  } catch (const EConvertError&) {
    throw ECheckError(QStringLiteral("Failed to convert file time"));
  }
}

double GetDateTimeOfFile(const QString& path, TFileTimeType timeType, bool raiseOnError, bool utc) {
  return GetDateTimeOfPath(path, timeType, raiseOnError, false, utc);
}

// Folds "cannot be opened" into 0, so a caller that must tell it from an empty file needs
// FileSizeIfOpens.
qint64 GetFileSizeByPath(const QString& path) {
  return FileSizeIfOpens(path).value_or(0);
}

std::optional<qint64> FileSizeIfOpens(const QString& path) {
  TFd fd(OpenNoBlock(path, O_RDONLY));
  if (fd.Get() < 0) return std::nullopt;
  struct stat st;
  // The path did open, so a folder or a failed fstat gives 0 rather than no value.
  if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return st.st_size;
}

// ---------------------------------------------------------------------------
// Volumes

namespace {
// Undoes udev's \xNN escapes of link names under /dev/disk.
QString DecodeUdevName(const QByteArray& name) {
  // Bytes are collected first and decoded once at the end, because one UTF-8 character may be
  // spread over several escapes.
  QByteArray out;
  for (qsizetype i = 0; i < name.size(); ++i) {
    // For "My\x20Disk" the escape starts at index 2, the digits "20" add a blank, and i moves to 5
    // so that the loop goes on at "D". An incomplete or non-hex escape is kept literally.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      bool ok = false;
      const int v = name.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return PathCodec::Decode(out);
}

std::optional<QByteArray> RealPath(const QByteArray& path) {
  // With a null buffer realpath allocates the result, which has to be freed here once copied.
  char* r = ::realpath(path.constData(), nullptr);
  if (!r) return std::nullopt;
  QByteArray out(r);
  std::free(r);
  return out;
}

// Finds the label by comparing devices: the source and each link under by-label are resolved to
// real paths, and the first link ending at the same device supplies its name. Sources outside
// /dev, such as network or memory file systems, have no label, and any failure gives an empty
// string.
QString LabelOfDevice(const QString& source) {
  if (!source.startsWith(QLatin1String("/dev/"))) return QString();
  const std::optional<QByteArray> device = RealPath(PathCodec::Encode(source));
  if (!device) return QString();
  DIR* dir = ::opendir("/dev/disk/by-label");
  if (!dir) return QString();
  QString label;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::optional<QByteArray> target = RealPath(QByteArray("/dev/disk/by-label/") + e->d_name);
    if (target && *target == *device) {
      label = DecodeUdevName(QByteArray(e->d_name));
      break;
    }
  }
  ::closedir(dir);
  return label;
}
}  // namespace

void GetVolumeNameAndFileSystem(const QString& rootPath, bool raiseOnError, QString& volumeName,
                                QString& fileSystemName) {
  volumeName.clear();
  fileSystemName.clear();
  // Throws only with the raise flag; otherwise the caller returns with both outputs still empty
  // from the clearing above.
  auto fail = [&](int err) {
    if (raiseOnError) throw ELastWin32Error(err);
  };
  // Links are resolved before the mount lookup, so a link into another volume reports the volume
  // of its target.
  const std::optional<QByteArray> resolved = RealPath(PathCodec::Encode(rootPath));
  if (!resolved) return fail(errno);
  std::optional<TMountEntry> mount;
  try {
    mount = TVolumeInfo().FindMountForPath(PathCodec::Decode(*resolved));
  } catch (const Exception&) {
    return fail(EIO);
  }
  if (!mount) return fail(ENOENT);
  fileSystemName = mount->FsType;
  // A volume without a label is not a failure: the type is filled in and the name stays empty.
  volumeName = LabelOfDevice(mount->Source);
}

QString FileNameWithDot(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('.'))) return name;
  return name + QLatin1Char('.');
}

// ---------------------------------------------------------------------------
// Attributes

namespace {
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Builds the flags from the path text and an lstat result, so a link is described as itself. Only
// the owner's write bit decides read-only: mode 0464 counts as read-only although the group may
// write.
quint32 FlagsOf(const QString& path, const struct stat& st) {
  quint32 flags = 0;
  if (S_ISDIR(st.st_mode))
    flags |= kFileAttrDirectory;
  else if (S_ISLNK(st.st_mode))
    flags |= kFileAttrReparsePoint;
  else if (!S_ISREG(st.st_mode))
    flags |= kFileAttrDevice;
  if (!(st.st_mode & S_IWUSR)) flags |= kFileAttrReadOnly;
  // A trailing slash is skipped in the search. For "/a/.b/" starting at -2 finds the slash at
  // index 2 and leaves ".b/", which is hidden; starting at -1 would leave an empty name.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
  if (path.mid(slash + 1).startsWith(QLatin1Char('.'))) flags |= kFileAttrHidden;
  return flags;
}
}  // namespace

quint32 UpdateFileFlags(const QString& path, quint32 setFlags, quint32 clearFlags) {
  const QByteArray p = PathCodec::Encode(path);
  struct stat st;
  if (::lstat(p.constData(), &st) != 0) return static_cast<quint32>(WinCodeFromErrno(errno));
  const quint32 oldFlags = FlagsOf(path, st);
  // Clearing wins over setting: a bit present in both arguments ends up off.
  const quint32 newFlags = (oldFlags | setFlags) & ~clearFlags;
  // Hidden is the name and system has no counterpart: they can only be dropped.
  const quint32 added = newFlags & ~oldFlags;
  // Only newly added bits are refused, so setting hidden on a name that already starts with a dot
  // passes.
  if (added & (kFileAttrHidden | kFileAttrSystem)) return kErrorNotSupported;
  // Nothing else can be stored, so a request that leaves read-only unchanged succeeds without
  // touching the file.
  if ((newFlags & kFileAttrReadOnly) == (oldFlags & kFileAttrReadOnly)) return 0;
  // Setting turns 0644 into 0444. Clearing turns 0444 into 0644: the owner gets write back, while
  // group and others do not, since their former bits are not known.
  const mode_t mode = (newFlags & kFileAttrReadOnly) ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
  // Never through a link: a link itself has no mode to change.
  if (::fchmodat(AT_FDCWD, p.constData(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    return static_cast<quint32>(WinCodeFromErrno(err));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Directory scanner

namespace {
// A comma mask list, compiled once per scan on first use.
class TMaskList {
 public:
  explicit TMaskList(const QString& commaMasks) {
    if (commaMasks.isEmpty()) return;
    TStringList items;
    items.SetCommaText(commaMasks);
    for (int i = 0; i < items.Count(); ++i) FTexts << items.Get(i).trimmed();
    // Creates one empty slot per text, so the same index serves both lists; Matches fills a slot
    // when it first reaches that mask.
    FMasks.resize(FTexts.size());
  }
  bool Given() const { return !FTexts.isEmpty(); }
  bool Matches(const QString& name) {
    for (qsizetype i = 0; i < FTexts.size(); ++i) {
      if (!FMasks[i]) FMasks[i] = std::make_unique<TWideMask>(FTexts.at(i));
      if (FMasks[i]->Matches(name)) return true;
    }
    return false;
  }

 private:
  QStringList FTexts;
  std::vector<std::unique_ptr<TWideMask>> FMasks;
};
}  // namespace

// Settings and state shared by all folders of one scan. Child nodes do not carry the filter,
// watcher, limits or masks themselves; they work from this. The counts compared with the two
// limits are local to each ScanFolder call, so the limits apply per folder.
struct TFTDirTree::TScanContext {
  TFTStopEvent stop;
  int maxDirList;
  int maxFileListInOneDir;
  TMaskList include;
  TMaskList exclude;
  TFTEntryFilter filter;
  // The folders on the current path, so a bind-mount loop is not walked forever.
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  TFTScanWatcher* watcher = nullptr;
  bool measureFiles = false;

  bool Stopped() const { return stop && stop(); }
};

TFTDirTree::TFTDirTree() = default;
TFTDirTree::~TFTDirTree() = default;

// An empty mask text matches nothing here, whereas ScanDir takes an empty include text as no
// restriction.
bool TFTDirTree::IsMatchesMask(const QString& fileName, const QString& commaMasks) {
  TStringList items;
  items.SetCommaText(commaMasks);
  for (int i = 0; i < items.Count(); ++i)
    if (WideMatchesMask(fileName, items.Get(i).trimmed())) return true;
  return false;
}

void TFTDirTree::ScanDir(const QString& dirPath, const TFTStopEvent& stopEvent, int maxDirDepth,
                         int maxDirList, int maxFileListInOneDir, const QString& includeFileMasks,
                         const QString& excludeFileMasks, const TFTProgressEvent& onProgress) {
  FFolderPath = dirPath;
  FDirList.clear();
  FFileList.clear();
  // Comes after the reset, so depth 0 leaves the node with the new path and no entries from an
  // earlier scan.
  if (maxDirDepth == 0) return;
  TScanContext context{
      stopEvent,    maxDirList, maxFileListInOneDir, TMaskList(includeFileMasks), TMaskList(excludeFileMasks),
      FEntryFilter, {}};
  context.watcher = FWatcher;
  context.measureFiles = FMeasureFiles;
  // Entry names are appended directly to this text, hence the slash; FFolderPath keeps the
  // caller's spelling.
  const QString folder = dirPath.endsWith(QLatin1Char('/')) ? dirPath : dirPath + QLatin1Char('/');
  // The root is what the caller named, so a link there is followed; below it no link is.
  const int fd = OpenNoBlock(folder, O_RDONLY | O_DIRECTORY);
  // A failed open is passed on too, so that ScanFolder tells the callbacks and the watcher about
  // the root just as it does for a sub-folder.
  ScanFolder(fd, fd < 0 ? errno : 0, folder, maxDirDepth, context, onProgress);
}

void TFTDirTree::ScanDirWithObjectProgress(const QString& dirPath, int maxDirDepth, int maxDirList,
                                           int maxFileListInOneDir, const QString& includeFileMasks,
                                           const QString& excludeFileMasks,
                                           const TFTObjectEvent& onProgress) {
  FOnObjectEvent = onProgress;
  TFTProgressEvent progress;
  TFTStopEvent everyFewEntries;
  if (FOnObjectEvent) {
    progress = [this](TObject*) {
      if (FOnObjectEvent) FOnObjectEvent();
    };
    // Sub-folders get no progress event, yet whoever walks must be able to stop inside a
    // large one on a slow medium: the event, which may throw to stop, also runs every
    // few hundred entries of any folder, and at least every 50 ms while entries come
    // slowly.
    everyFewEntries = [this, pace = TProgressPace()]() mutable {
      // Never answers true, so throwing from the event is the only way to end this kind of scan.
      // The pace lives in the shared context and therefore runs on across folders.
      if (pace.Due() && FOnObjectEvent) FOnObjectEvent();
      return false;
    };
  }
  ScanDir(dirPath, everyFewEntries, maxDirDepth, maxDirList, maxFileListInOneDir, includeFileMasks,
          excludeFileMasks, progress);
}

// Takes ownership of dirFd; openError matters only when dirFd is negative. Entries are handled as
// they are listed, and a sub-folder is walked completely before the next entry is read. A stop
// ends the loop but keeps what was collected.
void TFTDirTree::ScanFolder(int dirFd, int openError, const QString& folderPath, int maxDirDepth,
                            TScanContext& context, const TFTProgressEvent& onProgress) {
  TFd fd(dirFd);
  if (context.Stopped()) return;
  if (onProgress) onProgress(this);
  TStringList names;
  if (FOnScanningFolder) FOnScanningFolder(folderPath, names);

  struct stat self;
  DIR* dir = nullptr;
  // After a successful fdopendir the stream owns the descriptor, so fd must release it below or it
  // would be closed twice. On failure fd still closes it.
  if (fd.Get() >= 0 && ::fstat(fd.Get(), &self) == 0) dir = ::fdopendir(fd.Get());
  if (!dir) {
    if (fd.Get() >= 0) openError = errno;
    if (context.watcher) context.watcher->FolderUnreadable(folderPath, openError ? openError : EIO);
    if (FOnScanningFolder) FOnScanningFolder(folderPath, names);
    return;
  }
  fd.Release();
  // Undoes the setup on every exit, including a stop or a throwing callback: it closes the listing
  // and takes this folder off the ancestor stack, which must again match the parent's path when
  // control returns there.
  struct TDirCloser {
    DIR* d;
    std::vector<std::pair<dev_t, ino_t>>& ancestors;
    ~TDirCloser() {
      ::closedir(d);
      ancestors.pop_back();
    }
  } closer{dir, context.ancestors};
  context.ancestors.emplace_back(self.st_dev, self.st_ino);
  const int dirFdOfDir = ::dirfd(dir);

  int dirsCounted = 0;
  int filesTaken = 0;
  for (;;) {
    if (context.Stopped()) return;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      // A failed listing is not the end of the folder: whoever walks must hear of it.
      if (errno != 0 && context.watcher) context.watcher->FolderUnreadable(folderPath, errno);
      break;
    }
    const char* rawName = e->d_name;
    // Matches exactly "." and "..", so ".git" or "..." are treated as ordinary entries.
    const bool dotEntry = rawName[0] == '.' && (rawName[1] == 0 || (rawName[1] == '.' && rawName[2] == 0));
    if (!dotEntry) {
      bool isDir = false;
      bool isFile = false;
      struct stat st {};
      bool statted = false;
      unsigned leftOutMode = 0;
      int leftOutError = 0;
      if (e->d_type == DT_REG) {
        isFile = true;
      } else if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        // An unknown type needs this look to be settled, and a known folder needs it for the
        // device and inode used by the watcher and the loop check. Regular files skip it, which
        // saves a call per file.
        if (::fstatat(dirFdOfDir, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          statted = true;
          isDir = S_ISDIR(st.st_mode);
          isFile = S_ISREG(st.st_mode);
          if (!isDir && !isFile) leftOutMode = st.st_mode & S_IFMT;
        } else {
          leftOutError = errno;
        }
      } else {
        // Converts the listing type to mode bits without a stat: a link, type 10, becomes 0120000,
        // the form st_mode uses.
        leftOutMode = DTTOIF(e->d_type);
      }
      const QString name = PathCodec::Decode(rawName, static_cast<qsizetype>(std::strlen(rawName)));
      // What the filter refuses is neither listed, entered nor reported as left out.
      const bool refused = context.filter && !context.filter(name, isDir);
      // The filter has been asked about these entries as well, with isFolder false, so it can
      // silence reports about links or unreadable entries by name.
      if ((leftOutMode || leftOutError) && context.watcher && !refused)
        context.watcher->EntryLeftOut(folderPath + name, leftOutMode, leftOutError);
      // Clearing isDir is enough to drop the folder: isFile is false for it, so neither branch
      // below applies.
      if (isDir && refused) isDir = false;
      if (isDir && context.watcher &&
          !context.watcher->EnterFolder(folderPath + name + QLatin1Char('/'), st.st_dev, st.st_ino))
        isDir = false;
      // The watcher has already been asked by now, so an approved folder can still be skipped by
      // this limit or by the loop check.
      if (isDir && (context.maxDirList == -1 || dirsCounted < context.maxDirList)) {
        const QString childPath = folderPath + name + QLatin1Char('/');
        if (maxDirDepth == -1 || maxDirDepth > 1) {
          bool onPath = false;
          // A limited depth ends a loop by itself. Without a limit, a folder already on the
          // current path gets no node and does not count toward maxDirList.
          if (maxDirDepth == -1)
            for (const auto& [dev, ino] : context.ancestors)
              if (dev == st.st_dev && ino == st.st_ino) onPath = true;
          if (!onPath) {
            ++dirsCounted;
            auto child = std::make_unique<TFTDirTree>();
            child->FOnScanningFolder = FOnScanningFolder;
            child->FFolderPath = childPath;
            TFTDirTree* node = child.get();
            // Attached before it is scanned, so a callback that throws leaves the partial subtree
            // in place. The raw pointer stays valid because the parent now owns the node.
            FDirList.push_back(std::move(child));
            int childFd;
            do {
              // Opening by name relative to the parent avoids resolving the full path again, and
              // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since it
              // was examined.
              childFd = ::openat(dirFdOfDir, rawName,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            } while (childFd < 0 && errno == EINTR);
            // Each level lowers a limited depth by one, while -1 is passed on unchanged. The null
            // progress callback keeps progress events to the root's own entries.
            node->ScanFolder(childFd, childFd < 0 ? errno : 0, childPath,
                             maxDirDepth == -1 ? -1 : maxDirDepth - 1, context, nullptr);
          }
        } else {
          // At the last level sub-folders are listed by path only: they are not opened, get no
          // folder callback and do not raise dirsCounted, so a maxDirList of 2 still lists five of
          // them.
          auto child = std::make_unique<TFTDirTree>();
          child->FFolderPath = childPath;
          FDirList.push_back(std::move(child));
        }
      } else if (isFile && (context.maxFileListInOneDir == -1 || filesTaken < context.maxFileListInOneDir)) {
        // With an include list a name must match it and not the exclude list; without one, only
        // the exclude list can reject. With include "*.txt" and exclude "a*", "b.txt" is taken and
        // "a.txt" is not. Rejected files do not use up the per-folder limit.
        bool take;
        if (context.include.Given())
          take = context.include.Matches(name) && !(context.exclude.Given() && context.exclude.Matches(name));
        else
          take = !(context.exclude.Given() && context.exclude.Matches(name));
        if (refused) take = false;
        if (take) {
          qint64 size = -1;
          if (context.measureFiles) {
            // Reuses the earlier look when there was one. If the file has vanished or changed
            // type, it is still listed, with size -1.
            if (!statted) statted = ::fstatat(dirFdOfDir, rawName, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (statted && S_ISREG(st.st_mode)) size = st.st_size;
          }
          FFileList.push_back(std::make_unique<TFTDirFile>(folderPath + name, size));
          if (FOnScanningFolder) names.Add(name);
          ++filesTaken;
        }
      }
    }
    // Runs for the dot entries and skipped entries too, so the number of calls is not the number
    // of files taken.
    if (onProgress) onProgress(this);
  }
  // Closes the pair of folder callbacks, also after a listing that failed part-way. A stopped scan
  // returns earlier and does not make this call.
  if (FOnScanningFolder) FOnScanningFolder(folderPath, names);
}

void TFTDirTree::SaveFileList(TStringList& target, bool allSubDirs) const {
  for (const auto& file : FFileList) target.Add(file->FilePath());
  if (!allSubDirs) return;
  for (const auto& dir : FDirList) dir->SaveFileList(target, true);
}

// The pointers still belong to the tree: they become invalid when it is scanned again or
// destroyed.
void TFTDirTree::SaveFileList(std::vector<const TFTDirFile*>& target, bool allSubDirs) const {
  for (const auto& file : FFileList) target.push_back(file.get());
  if (!allSubDirs) return;
  for (const auto& dir : FDirList) dir->SaveFileList(target, true);
}

// For "/a" holding "/a/b/", which holds "/a/b/c/", the result is "/a" and "/a/b/"; with allSubDirs
// "/a/b/c/" follows. In the recursive case each child adds its own path first, so none appears
// twice.
void TFTDirTree::SaveFolderList(TStringList& target, bool allSubDirs) const {
  target.Add(FFolderPath);
  for (const auto& dir : FDirList) {
    if (allSubDirs)
      dir->SaveFolderList(target, true);
    else
      target.Add(dir->FFolderPath);
  }
}
