/*
 * Deletes or wipes items depth first, gathers failures as it goes, and also holds the folder
 * search by mask and the trash operations. DeleteItem and WipeItem both pass through Enter, which
 * reports progress, checks for a stop, applies the guard and disposes of links; then come the
 * children and last the item itself. Exceptions raised while a folder is listed or an item is
 * deleted or wiped become entries in the error list, so the siblings still run, while EAbort is
 * passed on and ends the run. Local files are overwritten through a checked descriptor, other
 * items through a stream, and both ways share WritePasses.
 */
#include "app/navigator/delete/DeleteRun.h"

#include "app/shell/folders/TrashMove.h"

#include "foundation/platform/OSError.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/HResult.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/shellns/nodes/ShellNamespace.h"
#include "vfs/shellns/nodes/ShellTrash.h"

#include <QDesktopServices>
#include <QRandomGenerator>
#include <QUrl>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Read-only, hidden and system.
constexpr quint32 kClearedAttributes = 7;
// WipeLength rounds up to a multiple of this many bytes, so that a pass also covers the slack
// behind the end of the file.
constexpr qint64 kWipeBlock = 4096;

// The message alone: the error column shows what went wrong, not the class or the code.
QString MessageOf(const std::exception& AError) {
  // An errno of 0 has no system text worth showing, so such an error falls through to the tests
  // below.
  if (const auto* e = dynamic_cast<const EOSError*>(&AError); e && e->Errno() != 0) return SystemErrorText(e->Errno());
  if (const auto* e = dynamic_cast<const Exception*>(&AError)) return e->Message();
  return QString::fromUtf8(AError.what());
}

int Rounded(double AValue) { return static_cast<int>(std::lround(AValue)); }

// A local path that is a link now, whatever an earlier listing said.
bool IsLocalLinkNow(const QString& AFullName) {
  // A name without a leading slash is not a local path; lstat would look it up in the working
  // directory.
  if (!AFullName.startsWith(QLatin1Char('/'))) return false;
  struct stat st;
  // A path that cannot be examined counts as no link.
  return ::lstat(PathCodec::Encode(AFullName).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// With a trailing slash lstat would follow a link to its target, so the slashes go first. A lone
// "/" is kept, and "//" becomes "/".
QString WithoutTrailingSlash(const QString& APath) {
  QString path = APath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// Closes the descriptor however the overwrite ends.
struct TFileHandle {
  // -1 means there is nothing to close, which is also how a descriptor is handed over to another
  // owner.
  int Fd = -1;
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

// Mount points are kept by path, but the protected folders by device and inode, so that these are
// recognised under whatever path leads to them. A failure to read the mounts or the trashes leaves
// the guard with what it has.
TSFDeleteGuard::TSFDeleteGuard() {
  try {
    for (const TMountEntry& mount : TVolumeInfo().Mounts()) FMountPoints.insert(mount.MountPoint);
  } catch (const std::exception&) {
    // Without the table a mount point still shows by its device differing from its parent's.
  }
  // The home folder must stay first: the loop below tells it from the trashes by its place in the
  // list.
  QStringList kept{HomeFolder(), XdgDataHome() + QStringLiteral("/Trash")};
  try {
    QList<TTrashFolder> trashes;
    QList<QString> topDirs;
    TShellNamespace(TShellEnvironment::FromProcess()).Trashes(trashes, topDirs);
    for (const TTrashFolder& trash : trashes) kept << trash.Root;
  } catch (const std::exception&) {
  }
  for (const QString& folder : kept) {
    // For the home folder only the first of the three paths is taken, so ordinary folders named
    // "files" or "info" in it can still be deleted.
    for (const QString& path : {folder, folder + QStringLiteral("/files"), folder + QStringLiteral("/info")}) {
      struct stat st;
      // stat follows links, so a home or trash reached through a link is recorded as the folder it
      // leads to. One that does not exist is skipped.
      if (::stat(PathCodec::Encode(path).constData(), &st) == 0) FKept.emplace_back(st.st_dev, st.st_ino);
      // Only the trash has the two inner folders.
      if (folder == kept.front()) break;
    }
  }
}

// Answers from statx where the kernel can tell; otherwise from the device numbers, then from the
// mount table by the path as given, then by the resolved path.
bool TSFDeleteGuard::IsMountRoot(const QString& APath, const struct stat& AStat) const {
  // Asked of the mount itself, whatever the spelling (a linked folder on the way) and
  // whether or not its device differs: a bind mount of the same file system is one too.
  const QByteArray native = PathCodec::Encode(APath);
  struct statx sx {};
  // The mask says whether the attribute is reported at all; without it a clear bit would prove
  // nothing. AT_NO_AUTOMOUNT keeps the question from mounting something itself.
  if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels without the attribute: the device against the parent's, and the mount table
  // against the path the disk resolves (its folder's real path and its own name).
  const QString parent = APath.left(std::max<qsizetype>(APath.lastIndexOf(QLatin1Char('/')), 1));
  // For "/mnt" the last slash is at 0, and the minimum of 1 makes the parent "/" instead of an
  // empty path.
  struct stat up;
  if (::stat(PathCodec::Encode(parent).constData(), &up) == 0 && up.st_dev != AStat.st_dev) return true;
  if (FMountPoints.contains(NormalizeAbsolutePath(APath))) return true;
  char resolved[PATH_MAX];
  // Only the parent is resolved. If "/home/u/link" leads to "/srv", the item "/home/u/link/vol" is
  // looked up as "/srv/vol".
  if (::realpath(PathCodec::Encode(parent).constData(), resolved) == nullptr) return false;
  const QString real = PathCodec::Decode(QByteArray(resolved));
  const QString name = APath.mid(APath.lastIndexOf(QLatin1Char('/')) + 1);
  return FMountPoints.contains(NormalizeAbsolutePath(real + u'/' + name));
}

// The name is checked first, on the text alone, so these refusals hold for paths that are not
// local as well. The remaining checks need the disk.
QString TSFDeleteGuard::Refusal(const QString& APath) const {
  const QString path = WithoutTrailingSlash(APath);
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (path.isEmpty() || path == QLatin1String("/") || name.isEmpty() || name == QLatin1String(".") ||
      name == QLatin1String(".."))
    return QStringLiteral("This item has no name of its own; it is never deleted");
  if (!path.startsWith(QLatin1Char('/'))) return QString();
  struct stat st;
  // What cannot be examined is not refused here; the delete that follows reports its own failure.
  if (::lstat(PathCodec::Encode(path).constData(), &st) != 0) return QString();
  // Deleting a link leaves its target alone, so even a link to the home folder may go. This test
  // must stay ahead of the ones below.
  if (S_ISLNK(st.st_mode)) return QString();
  if (IsMountRoot(path, st))
    return QStringLiteral("This is a mount point (a volume of its own); it is never deleted");
  for (const auto& [dev, ino] : FKept) {
    if (dev == st.st_dev && ino == st.st_ino)
      return QStringLiteral("This is the home folder or a trash folder; it is never deleted");
  }
  return QString();
}

bool SFSharesData(const QString& APath) {
  // The mode belongs to the data, which the other names keep: removing this name needs
  // no write right on the file, only on its folder.
  struct stat st;
  // False also for a path that is not local or cannot be examined; the callers then go on to clear
  // its attributes.
  return APath.startsWith(QLatin1Char('/')) && ::lstat(PathCodec::Encode(APath).constData(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_nlink > 1;
}

int SFOpenForWipe(const QString& APath, const struct stat& AExamined) {
  // No following of a link that took the name, and no waiting on a pipe that did.
  TFileHandle file;
  file.Fd = ::open(PathCodec::Encode(APath).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.Fd < 0) {
    // ELOOP is how O_NOFOLLOW reports that the last part of the path is a link.
    if (errno == ELOOP) throw Exception(QStringLiteral("The file was replaced by a link; nothing was overwritten"));
    throw Exception(SystemErrorText(errno) + QStringLiteral("; the file was not wiped"));
  }
  struct stat st;
  // The descriptor is examined, not the name: whatever happens to the name from here on, the
  // answer holds for the file that will be written.
  if (::fstat(file.Fd, &st) != 0) throw Exception(SystemErrorText(errno) + QStringLiteral("; the file was not wiped"));
  if (!S_ISREG(st.st_mode) || st.st_dev != AExamined.st_dev || st.st_ino != AExamined.st_ino)
    throw Exception(QStringLiteral("The file was replaced since it was examined; nothing was overwritten"));
  // WipeItem saw a single link when it examined the file. A name added since would lose its data
  // with this one.
  if (st.st_nlink > 1)
    throw Exception(QStringLiteral("The file has gained another hard link; nothing was overwritten"));
  // Leaves -1 behind, so the destructor does not close the descriptor the caller now owns.
  return std::exchange(file.Fd, -1);
}

// The flags come from the item's listing and may be old, so a local path is also asked of the
// disk. Either answer is enough.
bool SFIsLinkItem(const ICommonFSItemPtr& AItem) {
  if (const auto element = Supports<ICommonFSElement>(AItem)) {
    if (element->GetFlags() & kFileAttrReparsePoint) return true;
  }
  return IsLocalLinkNow(AItem->GetFullName());
}

TSFDeleteRun::TSFDeleteRun(ISFDeleteRunView& AView, TSFWipeOptions AOptions)
    : FView(AView), FOptions(AOptions) {
  // A count of 0 or less would skip the loops in WritePasses and RenameRandomly, and files would
  // be deleted without being overwritten.
  FOptions.WipeCount = std::max(FOptions.WipeCount, 1);
}

// A file just under 1 MiB gets 64 KiB, one of exactly 1 MiB gets 256 KiB.
int TSFDeleteRun::WipeBufferSize(qint64 ASize) { return ASize < 1024 * 1024 ? 64 * 1024 : 256 * 1024; }

qint64 TSFDeleteRun::WipeLength(qint64 ASize, bool AAfterEndOfFile) {
  // 5000 bytes become (1 + 1) * 4096 = 8192. A size of 0 or 8192 is a multiple already and stays
  // as it is.
  if (AAfterEndOfFile && ASize % kWipeBlock != 0) return (ASize / kWipeBlock + 1) * kWipeBlock;
  return ASize;
}

// Draws the class first and the character second, so about a third of the characters are digits
// although there are fewer digits than letters.
QString TSFDeleteRun::RandomName(int ALength) {
  static const char* const kClasses[] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"};
  QRandomGenerator* random = QRandomGenerator::global();
  QString name;
  name.reserve(ALength);
  for (int i = 0; i < ALength; ++i) {
    const char* cls = kClasses[random->bounded(3)];
    name.append(QLatin1Char(cls[random->bounded(static_cast<int>(std::strlen(cls)))]));
  }
  return name;
}

// Records and returns without raising, which lets the run go on to the next item.
void TSFDeleteRun::AddError(const QString& AFullName, const QString& AMessage) {
  TraceLine(QStringLiteral("[Error]: ") + AFullName + QStringLiteral(": ") + AMessage);
  FErrors.push_back({AFullName, AMessage});
}

// Relies on the caller having set errno to 0 right before the attempt; otherwise the code of some
// earlier call would be reported.
void TSFDeleteRun::AddLastOSError(const QString& AFullName) {
  // Some file systems answer false without setting errno.
  AddError(AFullName, errno != 0 ? SystemErrorText(errno) : QStringLiteral("The item could not be deleted"));
}

std::vector<TSFDeleteError> TSFDeleteRun::Refusals(const QStringList& APaths) const {
  std::vector<TSFDeleteError> refused;
  for (const QString& path : APaths) {
    const QString reason = FGuard.Refusal(path);
    if (!reason.isEmpty()) refused.push_back({path, reason});
  }
  return refused;
}

// The list is complete before any child is processed, so removing children cannot disturb the
// enumeration. An item that is no container gives an empty list.
std::vector<ICommonFSItemPtr> TSFDeleteRun::Children(const ICommonFSItemPtr& AItem) {
  std::vector<ICommonFSItemPtr> result;
  const auto container = Supports<ICommonContainerFSItem>(AItem);
  if (!container) return result;
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(QStringLiteral("*.*"), QString(), false, list, nullptr, true);
  for (int i = 0; i < list.GetCount(); ++i) {
    if (auto child = std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i))) result.push_back(child);
  }
  return result;
}

// True means the item was a link and has been dealt with, even if its deletion failed and was
// recorded. The caller must not go on with it in either case.
bool TSFDeleteRun::RemoveLink(const ICommonFSItemPtr& AItem) {
  if (!SFIsLinkItem(AItem)) return false;
  const QString name = AItem->GetFullName();
  const auto element = Supports<ICommonFSElement>(AItem);
  errno = 0;
  if (!element || !element->Delete())
    AddLastOSError(name);
  else
    ++FRemoved;
  return true;
}

// Expects the children to have been processed. A folder is tried even when a child of it failed,
// and gets an entry of its own if its delete fails as well.
void TSFDeleteRun::DeleteElement(const ICommonFSItemPtr& AItem) {
  const QString name = AItem->GetFullName();
  try {
    const auto element = Supports<ICommonFSElement>(AItem);
    if (!element) throw Exception(QStringLiteral("The item cannot be deleted"));
    if (!SFSharesData(name)) element->SetFlags(0, kClearedAttributes);
    errno = 0;
    if (!element->Delete())
      AddLastOSError(name);
    else
      ++FRemoved;
  } catch (const EAbort&) {
    // The abort must not end up as an error entry, or the run would continue after a stop.
    throw;
  } catch (const std::exception& e) {
    AddError(name, MessageOf(e));
  }
}

// The stop is checked before anything is removed, and the guard is asked before the link test.
// False means the caller is done with this item: it was refused, or it was a link.
bool TSFDeleteRun::Enter(const ICommonFSItemPtr& AItem, double AStart) {
  const QString name = AItem->GetFullName();
  FView.ShowItem(name);
  FView.SetGauge(Rounded(AStart));
  FView.CheckStop();
  // Also below a selected folder: a volume mounted there is not part of the folder.
  if (const QString reason = FGuard.Refusal(name); !reason.isEmpty()) {
    AddError(name, reason);
    return false;
  }
  // Links are taken out here, before the callers ask for a container, so a linked folder is never
  // entered.
  return !RemoveLink(AItem);
}

bool TSFDeleteRun::ProcessChildren(const ICommonFSItemPtr& AItem, double ARange, double AStart,
                                   void (TSFDeleteRun::*AProcess)(const ICommonFSItemPtr&, double, double)) {
  std::vector<ICommonFSItemPtr> children;
  try {
    children = Children(AItem);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // A folder that cannot be listed cannot be emptied; its own delete would fail too.
    AddError(AItem->GetFullName(), MessageOf(e));
    return false;
  }
  // At least 1, so that an empty folder does not divide by zero.
  const double m = std::max<double>(children.size(), 1);
  // With a range of 1000 from 0 and four children each gets 250, and the third starts at 500. The
  // range is split by number of children, not by their size.
  for (size_t k = 0; k < children.size(); ++k) (this->*AProcess)(children[k], ARange / m, AStart + ARange * k / m);
  return true;
}

// Children go before their folder. If the folder cannot be listed, that failure is already
// recorded and its own delete is not tried.
void TSFDeleteRun::DeleteItem(const ICommonFSItemPtr& AItem, double ARange, double AStart) {
  if (!Enter(AItem, AStart)) return;
  if (Supports<ICommonContainerFSItem>(AItem) && !ProcessChildren(AItem, ARange, AStart, &TSFDeleteRun::DeleteItem))
    return;
  DeleteElement(AItem);
}

// Same walk as DeleteItem, but each file is overwritten before its rename and delete. An exception
// on the way skips the remaining steps, so a file whose overwrite raised an error keeps its place
// on disk.
void TSFDeleteRun::WipeItem(const ICommonFSItemPtr& AItem, double ARange, double AStart) {
  if (!Enter(AItem, AStart)) return;
  const bool folder = Supports<ICommonContainerFSItem>(AItem) != nullptr;
  if (folder && !ProcessChildren(AItem, ARange, AStart, &TSFDeleteRun::WipeItem)) return;
  try {
    const auto element = Supports<ICommonFSElement>(AItem);
    if (!element) throw Exception(QStringLiteral("The item cannot be deleted"));
    if (!SFSharesData(AItem->GetFullName())) element->SetFlags(0, kClearedAttributes);
    // A folder has no data of its own to overwrite; it is only renamed and deleted.
    if (!folder) {
      const auto file = Supports<ICommonFileFSItem>(AItem);
      if (!file) throw Exception(QStringLiteral("The item cannot be overwritten"));
      const QString name = AItem->GetFullName();
      if (name.startsWith(QLatin1Char('/'))) {
        // Examined afresh here rather than taken from the listing. SFOpenForWipe compares the
        // opened file with this record.
        struct stat st;
        if (::lstat(PathCodec::Encode(name).constData(), &st) != 0) throw ELastWin32Error();
        if (!S_ISREG(st.st_mode)) {
          // A device or pipe: writing to it would reach something else than a file's data.
          FNotices.push_back({name, QStringLiteral("Not a regular file: removed, not overwritten")});
        } else if (st.st_nlink > 1) {
          // Other names outside the selection share this data; only this name goes.
          FNotices.push_back({name, QStringLiteral("The file has other hard links: this name was removed, "
                                                   "the data was not overwritten")});
        } else {
          OverwriteLocal(name, st, ARange, AStart);
        }
      } else {
        Overwrite(file, ARange, AStart);
      }
    }
    // Must follow the overwrite, which opens a local file by the name taken above.
    if (FOptions.WipeFileNames) RenameRandomly(*element);
    errno = 0;
    if (!element->Delete())
      AddLastOSError(AItem->GetFullName());
    else
      ++FRemoved;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // The name is asked for again because a rename may have changed it since the start.
    AddError(AItem->GetFullName(), MessageOf(e));
  }
}

// Runs the passes for both kinds of target. AWrite gets data, count and position and returns the
// bytes written; ACommit pushes them out. Committing after each pass keeps the next one from
// merely replacing it in a cache.
void TSFDeleteRun::WritePasses(qint64 ASize, int ABufferSize, double ARange, double AStart,
                               const std::function<qint64(const quint8*, qint64, qint64)>& AWrite,
                               const std::function<void()>& ACommit) {
  const qint64 size = WipeLength(ASize, FOptions.WipeAfterEndOfFile);
  std::vector<quint8> buffer(ABufferSize);
  const int passes = FOptions.WipeCount;
  const double total = std::max<double>(static_cast<double>(size) * passes, 1);
  QRandomGenerator* random = QRandomGenerator::global();
  for (int pass = 0; pass < passes; ++pass) {
    // Fresh random bytes for each pass; within a pass the same buffer repeats along the file.
    for (quint8& b : buffer) b = static_cast<quint8>(random->bounded(256));
    qint64 position = 0;
    while (position < size) {
      // Checked before each chunk, so a large file can be stopped midway. The abort leaves it
      // partly overwritten and not deleted.
      FView.CheckStop();
      const qint64 chunk = std::min<qint64>(ABufferSize, size - position);
      const qint64 written = AWrite(buffer.data(), chunk, position);
      position += written;
      // With 8192 bytes, 4 passes and a range of 100 from 0, the end of the second pass gives 100
      // * (8192 + 8192) / 32768 = 50.
      FView.SetGauge(Rounded(AStart + ARange * (static_cast<double>(pass) * size + position) / total));
      if (written < chunk) break;
    }
    ACommit();
  }
  ACommit();
}

void TSFDeleteRun::Overwrite(const ICommonFileFSItemPtr& AFile, double ARange, double AStart) {
  const qint64 fileSize = AFile->GetSize();
  IStreamPtr stream = AFile->GetStream(true);
  // Deleting a file that was never overwritten would pass for a wipe.
  if (!stream) throw Exception(QStringLiteral("The file cannot be opened for writing; it was not wiped"));
  WritePasses(
      fileSize, WipeBufferSize(fileSize), ARange, AStart,
      [&stream](const quint8* AData, qint64 ACount, qint64 APosition) -> qint64 {
        // Each pass begins at position 0 and needs the rewind; later chunks continue where the
        // stream stands.
        if (APosition == 0) OleCheck(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        quint32 written = 0;
        OleCheck(stream->Write(AData, static_cast<quint32>(ACount), &written));
        return written;
      },
      [&stream] { OleCheck(stream->Commit(STGC_DEFAULT)); });
}

void TSFDeleteRun::OverwriteLocal(const QString& APath, const struct stat& AExamined, double ARange,
                                  double AStart) {
  // Owns the descriptor, so it is closed also when a stop or a write error leaves this method.
  TFileHandle file;
  file.Fd = SFOpenForWipe(APath, AExamined);
  const int fd = file.Fd;
  WritePasses(
      AExamined.st_size, WipeBufferSize(AExamined.st_size), ARange, AStart,
      [fd](const quint8* AData, qint64 ACount, qint64 APosition) -> qint64 {
        for (;;) {
          // pwrite takes the position with it, so no seek is needed between passes.
          const ssize_t written = ::pwrite(fd, AData, static_cast<size_t>(ACount), APosition);
          if (written >= 0) return written;
          // A signal that interrupted the call before anything was written is no failure; the same
          // chunk is tried again.
          if (errno != EINTR) throw Exception(SystemErrorText(errno));
        }
      },
      [fd] {
        // A failed flush raises, and WipeItem then neither renames nor deletes the file.
        if (::fsync(fd) != 0) throw Exception(SystemErrorText(errno));
      });
}

// Only a successful rename advances the loop. Failures are counted over the whole loop, not per
// rename, and the tenth ends it without an error.
void TSFDeleteRun::RenameRandomly(ICommonFSElement& AElement) {
  int failures = 0;
  for (int i = 0; i < FOptions.WipeCount;) {
    // The new name is as long as the present one: "report.txt" becomes ten letters and digits,
    // without a dot.
    const int length = std::max<int>(AElement.GetShortName().size(), 1);
    // Renames never replace, so a name that is taken fails and another is drawn.
    if (AElement.Rename(RandomName(length))) {
      ++i;
      continue;
    }
    if (++failures >= kMaxFailedRenames) return;
  }
}

// ---------------------------------------------------------------- automatic mode

int SFDeletionMethodIndex(const QString& AMode) {
  // Unknown text falls through to 0, the same as "Recycle", so a misspelt mode never selects
  // Delete or Wipe.
  if (AMode == QLatin1String("Delete")) return 1;
  if (AMode == QLatin1String("Wipe")) return 2;
  return 0;
}

// Searches level by level, with the list of pending folders growing while it is walked. An APath
// that is no container gives an empty result.
QStringList SFFindFoldersByMask(const QString& APath, const QString& AMask, bool ARecursive,
                                const ICommonFSEnumerateItemsProgressPtr& AProgress) {
  QStringList found;
  std::vector<ICommonContainerFSItemPtr> pending;
  if (auto root = Supports<ICommonContainerFSItem>(FileSystemManager()->GetItemByFullName(APath)))
    pending.push_back(root);
  // Walked by index because the insert at the end of the loop may reallocate the vector, which
  // would invalidate iterators.
  for (size_t next = 0; next < pending.size(); ++next) {
    TUTF8NamedInterfaceList list;
    pending[next]->FillItemsByMask(QStringLiteral("*.*"), QString(), false, list, AProgress, false);
    std::vector<ICommonContainerFSItemPtr> deeper;
    for (int i = 0; i < list.GetCount(); ++i) {
      const auto child = std::dynamic_pointer_cast<ICommonContainerFSItem>(list.GetInterface(i));
      // Links to folders are listed as folders; they are neither deleted as matches
      // nor searched.
      if (!child || SFIsLinkItem(child)) continue;
      // A match is not searched further, since deleting it takes everything below it along. For
      // the same reason no result lies inside another.
      if (WideMatchesMask(child->GetShortName(), AMask))
        found.append(child->GetFullName());
      else if (ARecursive)
        deeper.push_back(child);
    }
    pending.insert(pending.end(), deeper.begin(), deeper.end());
  }
  return found;
}

// ---------------------------------------------------------------- trash

namespace {

class TDesktopTrash : public ISFTrash {
 public:
  bool MoveToTrash(const QString& APath, QString& AError) override {
    if (TrashMove::MoveToTrash(APath, XdgDataHome(), ::getuid())) return true;
    AError = GetLastWinErrorMessageString();
    return false;
  }

  // Stops at the first failure: entries handled before it are gone, those after it remain.
  bool Empty(QString& AError) override {
    QList<TTrashFolder> trashes;
    QList<QString> topDirs;
    // The trashes of the user as the environment names them now.
    TShellNamespace(TShellEnvironment::FromProcess()).Trashes(trashes, topDirs);
    for (int i = 0; i < trashes.size(); ++i) {
      // The number i ties a trash to its top folder. value(i) gives an empty string where that
      // list is shorter.
      for (const TTrashEntry& entry : ShellTrash::Entries(trashes[i], i, topDirs.value(i))) {
        if (!ShellTrash::DeleteEntry(entry)) {
          AError = entry.FilePath + QStringLiteral(": ") + GetLastWinErrorMessageString();
          return false;
        }
      }
    }
    return true;
  }

  void Open() override { QDesktopServices::openUrl(QUrl(QStringLiteral("trash:///"))); }
};

}  // namespace

std::shared_ptr<ISFTrash> SFCreateDesktopTrash() { return std::make_shared<TDesktopTrash>(); }

// A failure does not stop the paths after it; an empty result means that all were moved.
std::vector<TSFDeleteError> SFMoveToTrash(ISFTrash& ATrash, const QStringList& APaths) {
  std::vector<TSFDeleteError> errors;
  for (const QString& path : APaths) {
    QString error;
    if (!ATrash.MoveToTrash(path, error)) errors.push_back({path, error});
  }
  return errors;
}
