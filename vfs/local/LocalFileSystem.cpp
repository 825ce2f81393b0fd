/*
 * Presents the local disk as a tree of items: a file system object lists the drives, folders make
 * their child items, and files open streams. Items hold their owner by shared pointer and read
 * their details on first need, unless the listing already supplied them. Mount roots are
 * recognised from the mount table before anything is asked of the path, so that a listing does not
 * have to stat them. Streams pass through the filter chain chosen by where the open really led.
 * Operations that answer with a bool mostly leave the reason in errno, so nothing may disturb it
 * before the caller reads it. The column functions at the end serve every folder alike.
 */
#include "vfs/local/LocalFileSystem.h"

#include "foundation/language/LangTools.h"
#include "foundation/platform/OSError.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/ShellTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/Launcher.h"
#include "vfs/local/LocalIdentity.h"
#include "vfs/local/LocalStream.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

const QString TWindowsFileSystem::kName = QStringLiteral("Computer");

namespace {

const QString kFilePrefix = QStringLiteral("file://");

QString Translate(const char* key, const char* defaultText) {
  return LocaleData()->TranslateString(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}

// Reads the table anew on each call, so mounts made or removed meanwhile are seen. Loops should
// take the set once instead of asking per entry.
QSet<QString> MountPoints() {
  QSet<QString> result;
  try {
    for (const TMountEntry& mount : TVolumeInfo().Mounts()) result.insert(mount.MountPoint);
  } catch (const Exception&) {
    // Without a mount table every folder is stat'ed as an ordinary one.
  }
  return result;
}

// An empty mask sets no condition. A name that matches both masks is refused, since the exclude
// mask is tested after the include mask and has the last word.
bool PassesMasks(const QString& name, const QString& includeMask, const QString& excludeMask) {
  const QString dotted = FileNameWithDot(name);
  if (!includeMask.isEmpty() && !IsMatchesMask(dotted, includeMask)) return false;
  if (!excludeMask.isEmpty() && IsMatchesMask(dotted, excludeMask)) return false;
  return true;
}

// Describes a link itself, not its target. On failure errno is left for the caller, which tells a
// missing name from an unreadable one by it.
bool LStat(const QString& path, struct stat& st) {
  return ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
}

// A directory, or a link that leads to one.
bool IsFolderEntry(const QString& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  struct stat target;
  // Following a dangling link fails and sets errno; the old value is put back so that this
  // question leaves no trace. Such a link counts as a file.
  const int saved = errno;
  const bool result = ::stat(PathCodec::Encode(path).constData(), &target) == 0 && S_ISDIR(target.st_mode);
  errno = saved;
  return result;
}

TDateTime LocalUpdateTime(const TLocalFindData& data) {
  const TDateTime gmt = LocalFindData::TimespecToDateTime(data.LastWriteTime);
  try {
    // A time the conversion cannot handle comes out as a failed check, so callers meet one kind of
    // error here.
    return UTCToLocal(gmt);
  } catch (const EConvertError&) {
    throw ECheckError(QStringLiteral("Check failed"));
  }
}

void GMTTimesOf(const TLocalFindData& data, TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  creation = LocalFindData::TimespecToDateTime(data.CreationTime);
  lastAccess = LocalFindData::TimespecToDateTime(data.LastAccessTime);
  lastWrite = LocalFindData::TimespecToDateTime(data.LastWriteTime);
}

const QString& LinkedFileText() {
  static const QString text = QStringLiteral(
      "The file has other hard links on a disk with a filtered folder; it is not written in place");
  return text;
}

// The chain is chosen by where the open really went (the kernel's name of the open
// file), so a link on the way cannot lead past a filter or into the wrong one.
IStreamPtr Filtered(const std::shared_ptr<TWindowsStream>& stream, const QString& path) {
  const QString reached = LocalIdentity::OpenPath(stream->Fd());
  // When the descriptor yields no name, the path as asked for has to do.
  return FileSystemManager()->BuildStreamFilterChain(stream, reached.isEmpty() ? path : reached);
}

[[noreturn]] void RaiseListError(const QString& path, int err) {
  throw ELastWin32Error(err, QStringLiteral("Failed to list folder %1. %2").arg(path, SystemErrorText(err)));
}

// Makes a refused name fail the way a system call does, with false and errno set, so callers can
// report both alike.
bool RefuseName() {
  errno = EINVAL;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- file operations

namespace LocalFileOps {

// Renames without ever taking over a name that is in use, by the strongest means the file system
// offers: the kernel's own no-replace rename, then a hard link for files or a look beforehand for
// folders.
bool RenameNoReplace(const QString& oldPath, const QString& newPath, bool isFolder) {
  const QByteArray from = PathCodec::Encode(oldPath);
  const QByteArray to = PathCodec::Encode(newPath);
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
  // These three codes can mean that the kernel or the file system does not know the flag, so the
  // other ways are tried. Anything else, such as EEXIST, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (!isFolder) {
    // link fails on a taken name, so nothing is ever replaced.
    if (::link(from.constData(), to.constData()) != 0) return false;
    // If the old name cannot be removed, the new one is taken back, so the file does not end up
    // with two names. errno is kept across that second unlink, because the first failure is the
    // one to report.
    if (::unlink(from.constData()) != 0) {
      const int err = errno;
      ::unlink(to.constData());
      errno = err;
      return false;
    }
    return true;
  }
  // Folders cannot be hard linked. The look is needed because a plain rename would silently
  // replace an empty folder of the new name.
  struct stat st;
  if (::lstat(to.constData(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.constData(), to.constData()) == 0;
}

bool ForceFolders(const QString& path, unsigned mode) {
  const QByteArray native = PathCodec::Encode(path);
  // Makes each prefix that ends before a '/' and at last the whole path: "/a/b" gives "/a" at i =
  // 2 and "/a/b" at i = 4. Starting at 1 keeps the leading '/' from producing an empty prefix.
  for (qsizetype i = 1; i <= native.size(); ++i) {
    if (i < native.size() && native.at(i) != '/') continue;
    // A name already there is no failure, though it may be a file; the stat at the end decides
    // whether a folder really stands at the path. That stat also turns down an empty path, for
    // which the loop does nothing.
    if (::mkdir(native.left(i).constData(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares text only, so the path must be spelt as in the mount table, without a closing slash or
// links on the way.
bool IsMountPoint(const QString& path) {
  return MountPoints().contains(path);
}

}  // namespace LocalFileOps

// ---------------------------------------------------------------- file

TWindowsFile::TWindowsFile(const std::shared_ptr<TWindowsFolder>& owner, const QString& shortName,
                           const std::optional<TLocalFindData>& findData)
    : FShortName(shortName), FOwner(owner), FSearchRec(findData) {}

// Loaded at the first question and kept, so size, times and flags describe one moment and later
// changes on the disk do not show in this object. Items made by a listing bring the data with them
// and skip the load.
const TLocalFindData& TWindowsFile::FindData() {
  if (!FSearchRec) {
    TLocalFindData data;
    LocalFindData::LoadFromPath(GetFullName(), data, true);
    FSearchRec = data;
  }
  return *FSearchRec;
}

// Joined anew each time from the owner's present name, so a file object follows when its folder
// object is renamed.
QString TWindowsFile::GetFullName() {
  return FSPaths::Join(FOwner->GetFullName(), FShortName);
}

ICommonContainerFSItemPtr TWindowsFile::GetParent() {
  return FOwner;
}

ICommonFileSystemPtr TWindowsFile::GetFileSystem() {
  return FOwner->GetFileSystem();
}

qint64 TWindowsFile::GetSize() {
  return FindData().Size;
}

IStreamPtr TWindowsFile::GetStream(bool writeMode) {
  const QString path = GetFullName();
  // Refused for what the file is: no retry or wait can change that, so it is a lasting
  // error (EPERM), not a failure that may pass.
  if (writeMode && FileSystemManager()->HasLinksOnFilteredDisk(path))
    throw ELastWin32Error(EPERM, QStringLiteral("Cannot open file \"%1\". %2").arg(path, LinkedFileText()));
  // The stream is opened first because Filtered asks its descriptor where the open went.
  return Filtered(std::make_shared<TWindowsStream>(path, writeMode ? fmOpenReadWrite : fmOpenRead), path);
}

TDateTime TWindowsFile::GetUpdateDateTimeLocal() {
  return LocalUpdateTime(FindData());
}

TDateTime TWindowsFile::GetUpdateDateTimeGMT() {
  return LocalFindData::TimespecToDateTime(FindData().LastWriteTime);
}

void TWindowsFile::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  GMTTimesOf(FindData(), creation, lastAccess, lastWrite);
}

// For a link this removes the link and leaves its target alone.
bool TWindowsFile::Delete() {
  return ::unlink(PathCodec::Encode(GetFullName()).constData()) == 0;
}

bool TWindowsFile::Rename(const QString& newShortName) {
  if (!FSPaths::IsValidShortName(newShortName)) return RefuseName();
  if (!LocalFileOps::RenameNoReplace(GetFullName(), FSPaths::Join(FOwner->GetFullName(), newShortName), false))
    return false;
  // Changed only after the disk has agreed, so on failure the object still names the existing
  // file.
  FShortName = newShortName;
  return true;
}

// Asks whether a file is still there: a folder that has the name by now also means that the file
// is gone.
bool TWindowsFile::IsSuccessfullyDeleted() {
  struct stat st;
  const QString path = GetFullName();
  return !LStat(path, st) || IsFolderEntry(path, st);
}

quint32 TWindowsFile::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  return UpdateFileFlags(GetFullName(), flagsToSet, flagsToClear);
}

quint32 TWindowsFile::GetFlags() {
  return FindData().Attributes;
}

void TWindowsFile::Execute() {
  const ILauncherPtr launcher = GetLauncher();
  if (!launcher) throw ENotSupported(QStringLiteral("No program is set up to open files"));
  launcher->open(GetFullName(), FOwner->GetFullName());
}

// ---------------------------------------------------------------- folder

TWindowsFolder::TWindowsFolder(const ICommonContainerFSItemPtr& owner, const QString& fullName, bool disk,
                               const std::optional<TLocalFindData>& findData)
    : FOwner(owner), FFullName(FSPaths::ExcludeSlash(fullName)), FSearchRec(findData), FDisk(disk) {
  FShortName = FSPaths::Name(FFullName);
  // A path without a last name, such as the root, is shown by its full name.
  if (FShortName.isEmpty()) FShortName = FFullName;
}

const TLocalFindData& TWindowsFolder::FindData() {
  if (!FSearchRec) {
    // A mount root is described from its name alone, with no look at the path, which could wait on
    // a mount that does not answer.
    if (FDisk) {
      FSearchRec = LocalFindData::DiskFindData(FShortName);
    } else {
      TLocalFindData data;
      LocalFindData::LoadFromPath(FFullName, data, true);
      FSearchRec = data;
    }
  }
  return *FSearchRec;
}

QString TWindowsFolder::ChildPath(const QString& shortName) const {
  return FSPaths::Join(FFullName, shortName);
}

// Finds the owner on first need when none was given, and keeps it. For "/a/b" that is the item of
// "/a"; where there is no other parent, as at the root, the file system itself becomes the owner.
ICommonContainerFSItemPtr TWindowsFolder::GetParent() {
  if (FOwner) return FOwner;
  Assert(!FFullName.isEmpty(), QStringLiteral("TWindowsFolder.GetParent: empty full name"));
  const QString parent = FSPaths::Parent(FFullName);
  if (!parent.isEmpty() && parent != FFullName)
    FOwner = Supports<ICommonContainerFSItem>(FileSystemManager()->GetItemByFullName(parent));
  else
    FOwner = FileSystemManager()->GetFileSystemByPrefix(kFilePrefix);
  return FOwner;
}

// Climbs by recursion: each parent that is not the file system passes the question on to its own
// parent, until one is.
ICommonFileSystemPtr TWindowsFolder::GetFileSystem() {
  const ICommonContainerFSItemPtr parent = GetParent();
  if (const auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  if (const auto child = Supports<ICommonFSChild>(parent)) return child->GetFileSystem();
  throw Exception(QStringLiteral("FileSystem object can not be accessed by Object name %1").arg(FShortName));
}

ICommonFSItemPtr TWindowsFolder::GetItemByShortName(const QString& shortName) {
  if (!FSPaths::IsValidShortName(shortName)) return nullptr;
  const QString path = ChildPath(shortName);
  // The child gets a shared pointer to this folder and keeps it alive. This requires that the
  // folder itself is held by a shared pointer, as shared_from_this raises otherwise.
  const auto self = std::dynamic_pointer_cast<TWindowsFolder>(shared_from_this());
  // Comes before the lstat so that a mount root is not touched, only named.
  if (LocalFileOps::IsMountPoint(path)) return std::make_shared<TWindowsFolder>(self, path, true);
  struct stat st;
  if (!LStat(path, st)) {
    // With these codes there is no such item, and null says so.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return nullptr;
    // There but not describable (EIO, EACCES): a file whose size and stream raise why.
    return std::make_shared<TWindowsFile>(self, shortName);
  }
  if (IsFolderEntry(path, st)) return std::make_shared<TWindowsFolder>(self, path);
  return std::make_shared<TWindowsFile>(self, shortName);
}

// The masks apply to files in every case, to folders only when maskContainers is set. Progress is
// told the full path of a folder but the bare name of a file, and hears of entries before the
// masks drop them.
void TWindowsFolder::FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                                     TUTF8NamedInterfaceList& target,
                                     const ICommonFSEnumerateItemsProgressPtr& progress, bool) {
  // A folder reached through a link lists the link's target (a loop fails with
  // ELOOP). O_NONBLOCK: should the name have become a FIFO since, the open must not
  // wait for a writer.
  const int fd = ::open(PathCodec::Encode(FFullName).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) RaiseListError(FFullName, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Once fdopendir succeeds the descriptor belongs to dir; until then it must be closed by hand.
    // The close could change errno, so the reason is saved first.
    const int err = errno;
    ::close(fd);
    RaiseListError(FFullName, err);
  }
  // Closed also when the progress sink stops the listing by raising.
  const std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  // Taken once for the whole listing, as IsMountPoint would read the mount table again for each
  // entry.
  const QSet<QString> mounts = MountPoints();
  const auto self = std::dynamic_pointer_cast<TWindowsFolder>(shared_from_this());
  // Entries are looked up relative to the open folder, so their details come from the folder being
  // read even if its path changes meaning meanwhile.
  const int dirFd = ::dirfd(dir);

  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // does not reset errno at the end, so a value left by the previous entry would pass for an
    // error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    // A folder that fails half-way must not pass for a complete listing.
    if (!entry) {
      if (errno != 0) RaiseListError(FFullName, errno);
      break;
    }
    const QString name = PathCodec::Decode(QByteArray(entry->d_name));
    if (name == u"." || name == u"..") continue;
    const QString path = ChildPath(name);
    TLocalFindData data;
    // The comparison is by full path, since the table holds whole mount points and not bare names.
    const bool mountRoot = mounts.contains(path);
    if (mountRoot)
      data = LocalFindData::DiskFindData(name);
    else if (!LocalFindData::LoadFromDirEntry(dirFd, name, data)) {
      if (errno == ENOENT) continue;  // gone since readdir saw it
      // Unreadable (EIO, EACCES): listed with what the folder says of it, so that
      // opening it reports the reason instead of the entry vanishing.
      data = LocalFindData::UnreadableEntry(name, entry->d_type == DT_DIR);
    }
    if (data.Attributes & kFileAttrDirectory) {
      if (progress) progress->OnScanProgress(path);
      if (maskContainers && !PassesMasks(name, includeMask, excludeMask)) continue;
      // The data just read goes along, so asking the item for its size or time costs no second
      // look at the disk.
      target.Add(name, std::make_shared<TWindowsFolder>(self, path, mountRoot, data));
    } else {
      if (progress) progress->OnScanProgress(name);
      if (!PassesMasks(name, includeMask, excludeMask)) continue;
      target.Add(name, std::make_shared<TWindowsFile>(self, name, data));
    }
  }
}

bool TWindowsFolder::SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) {
  if (!FSPaths::IsValidShortName(shortName)) return RefuseName();
  return SetDateTimeOfFile(ChildPath(shortName), dateTime, fttUpdate, false, true);
}

bool TWindowsFolder::CreateFolderByShortName(const QString& shortName) {
  if (!FSPaths::IsValidShortName(shortName)) return RefuseName();
  // The process's umask still takes its bits from 0777. A name already in use makes this fail with
  // EEXIST.
  return ::mkdir(PathCodec::Encode(ChildPath(shortName)).constData(), 0777) == 0;
}

IStreamPtr TWindowsFolder::CreateFileStreamByShortName(const QString& shortName) {
  // Built before the name is checked because the error text shows it; nothing is done on the disk
  // until the check has passed.
  const QString path = ChildPath(shortName);
  if (!FSPaths::IsValidShortName(shortName))
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, SystemErrorText(EINVAL)));
  // Another name of the file may lie in a filtered folder: the file there keeps its
  // bytes, this name gets a new file.
  if (FileSystemManager()->HasLinksOnFilteredDisk(path) && ::unlink(PathCodec::Encode(path).constData()) != 0 &&
      errno != ENOENT)
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, SystemErrorText(errno)));
  // Emptied only once the chain is built: a refused stream (a filter without its pass
  // phrase) leaves no new file behind and an existing one as it was.
  const auto stream = std::make_shared<TWindowsStream>(path, fmCreate, false);
  IStreamPtr result;
  try {
    result = Filtered(stream, path);
  } catch (...) {
    // Undoes the creation before the error goes on to the caller.
    stream->RemoveIfMade();
    throw;
  }
  // Done on the unfiltered stream, before the caller has had a chance to write through the chain.
  stream->EmptyCreated();
  return result;
}

TDateTime TWindowsFolder::GetUpdateDateTimeLocal() {
  return LocalUpdateTime(FindData());
}

TDateTime TWindowsFolder::GetUpdateDateTimeGMT() {
  return LocalFindData::TimespecToDateTime(FindData().LastWriteTime);
}

void TWindowsFolder::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  GMTTimesOf(FindData(), creation, lastAccess, lastWrite);
}

bool TWindowsFolder::Delete() {
  const QByteArray native = PathCodec::Encode(FFullName);
  struct stat st;
  // A link to a folder is shown as a folder, but rmdir refuses links; unlink removes the link and
  // leaves the target's contents untouched. A real folder has to be empty for rmdir to succeed.
  if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) return ::unlink(native.constData()) == 0;
  return ::rmdir(native.constData()) == 0;
}

bool TWindowsFolder::Rename(const QString& newShortName) {
  if (!FSPaths::IsValidShortName(newShortName)) return RefuseName();
  const QString newFullName = FSPaths::Join(FSPaths::Parent(FFullName), newShortName);
  if (!LocalFileOps::RenameNoReplace(FFullName, newFullName, true)) return false;
  // Both names change together and only after the disk has agreed. File objects made from this
  // folder follow, as they ask their owner for its path; subfolder objects store their own full
  // name and keep the old one.
  FShortName = newShortName;
  FFullName = newFullName;
  return true;
}

// The counterpart of the file's test: a file that now has the name also means that the folder is
// gone.
bool TWindowsFolder::IsSuccessfullyDeleted() {
  struct stat st;
  return !LStat(FFullName, st) || !IsFolderEntry(FFullName, st);
}

quint32 TWindowsFolder::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  return UpdateFileFlags(FFullName, flagsToSet, flagsToClear);
}

quint32 TWindowsFolder::GetFlags() {
  return FindData().Attributes;
}

// The column questions all go to class functions of the file system, so every folder shows the
// same columns and sorts by the same rules.
qint32 TWindowsFolder::GetColumnCount() {
  return TWindowsFileSystem::ClassGetColumnCount();
}

IColumnDetailsPtr TWindowsFolder::GetColumnByIndex(qint32 index) {
  return TWindowsFileSystem::ClassGetColumnByIndex(index);
}

QString TWindowsFolder::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  return TWindowsFileSystem::ClassGetColumnValueByIndex(index, item);
}

qint32 TWindowsFolder::CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                const ICommonFSItemPtr& item2) {
  return TWindowsFileSystem::ClassCompareItemsByColumIndex(index, item1, item2);
}

qint32 TWindowsFolder::GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  return TWindowsFileSystem::ClassGetColumnImageIndex(large, item);
}

// ---------------------------------------------------------------- drive

TWindowsDrive::TWindowsDrive(const ICommonContainerFSItemPtr& owner, const QString& fullName)
    : TWindowsFolder(owner, fullName, true) {}

// Answers without asking the disk: creation and last write get the lowest date and last access the
// present moment, so none of the three comes from the mount.
void TWindowsDrive::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  creation = kMinDateTime;
  lastWrite = kMinDateTime;
  lastAccess = GMTNow();
}

// ---------------------------------------------------------------- file system

QString TWindowsFileSystem::GetDescription() {
  return Translate("WindowsFileSystemTools_WindowsFileSystemDescription", "Computer namespace");
}

bool TWindowsFileSystem::IsMyPrefix(const QString& prefix) {
  return prefix.startsWith(u'/') || prefix.startsWith(kFilePrefix, Qt::CaseSensitive);
}

bool TWindowsFileSystem::IsMyItem(const ICommonFSItemPtr& item) {
  return Supports<IWindowsFSCommonItem>(item) != nullptr;
}

ICommonFSItemPtr TWindowsFileSystem::GetItemByFullName(const QString& fullPath) {
  QString path = fullPath;
  if (path.startsWith(kFilePrefix)) path = path.mid(kFilePrefix.size());
  if (!path.startsWith(u'/')) return nullptr;
  path = FSPaths::ExcludeSlash(path);
  // Folders made here get the file system as their direct owner, so GetParent on them answers with
  // it and does not look up the folder above.
  const auto self = std::dynamic_pointer_cast<ICommonContainerFSItem>(shared_from_this());
  if (LocalFileOps::IsMountPoint(path)) return std::make_shared<TWindowsFolder>(self, path, true);
  struct stat st;
  if (!LStat(path, st)) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return nullptr;
    // There but not describable (EIO, EACCES): a file whose size and stream raise why.
    return std::make_shared<TWindowsFile>(std::make_shared<TWindowsFolder>(self, FSPaths::Parent(path)),
                                          FSPaths::Name(path));
  }
  if (IsFolderEntry(path, st)) return std::make_shared<TWindowsFolder>(self, path);
  // A file has no full path of its own and joins it from its owner, so a folder object for the
  // parent is made first.
  const auto owner = std::make_shared<TWindowsFolder>(self, FSPaths::Parent(path));
  return std::make_shared<TWindowsFile>(owner, FSPaths::Name(path));
}

QStringList TWindowsFileSystem::EnumerateAllDiskDrives() {
  QStringList result;
  try {
    for (const TDriveEntry& drive : TVolumeInfo().Drives())
      if (drive.Type >= dtRemovable && drive.Type <= dtRamDisk) result.append(drive.RootPath);
  } catch (const Exception&) {
    // No mount table: the root stands alone.
  }
  // At least one drive is listed, even without a mount table or when no entry is of a listed type.
  if (result.isEmpty()) result.append(QStringLiteral("/"));
  // Descending order puts the root behind everything below it: "/", "/home", "/mnt" come out as
  // "/mnt", "/home", "/". The sort must come before unique, which drops only neighbouring
  // duplicates.
  std::sort(result.begin(), result.end(), [](const QString& a, const QString& b) { return a > b; });
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

ICommonFSItemPtr TWindowsFileSystem::GetItemByShortName(const QString& shortName) {
  // Only a root from the drive list is accepted, spelt exactly as there; other folders are reached
  // by their full name.
  if (!EnumerateAllDiskDrives().contains(shortName)) return nullptr;
  const auto self = std::dynamic_pointer_cast<ICommonContainerFSItem>(shared_from_this());
  return std::make_shared<TWindowsDrive>(self, shortName);
}

// Drives are containers, so the masks matter only with maskContainers set. No progress is
// reported, and the drives are added without details, which are fetched when someone asks.
void TWindowsFileSystem::FillItemsByMask(const QString& includeMask, const QString& excludeMask,
                                         bool maskContainers, TUTF8NamedInterfaceList& target,
                                         const ICommonFSEnumerateItemsProgressPtr&, bool) {
  const auto self = std::dynamic_pointer_cast<ICommonContainerFSItem>(shared_from_this());
  for (const QString& root : EnumerateAllDiskDrives()) {
    const QString name = FSPaths::ExcludeSlash(root);
    if (maskContainers && !PassesMasks(name, includeMask, excludeMask)) continue;
    target.Add(name, std::make_shared<TWindowsDrive>(self, name));
  }
}

QString TWindowsFileSystem::AddSeparator(const QString& source) {
  return FSPaths::AddSlash(source);
}

QString TWindowsFileSystem::ExcludeSeparator(const QString& source) {
  return FSPaths::RemoveOneSlash(source);
}

QString TWindowsFileSystem::JoinPath(const QString& path1, const QString& path2) {
  return FSPaths::Join(path1, path2);
}

bool TWindowsFileSystem::CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder,
                                                    const QString& relativePath) {
  // Without a folder the second argument is used as the whole path.
  const QString path = folder ? JoinPath(folder->GetFullName(), relativePath) : relativePath;
  return LocalFileOps::ForceFolders(path, 0777);
}

// ---------------------------------------------------------------- columns

namespace {

// Marked as not returning, so the switches below need no value after their default branch.
[[noreturn]] void RaiseBadColumn() {
  throw ENotImplemented();
}

qint64 CachedSize(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFileFSItem>& file) {
  const auto cache = Supports<IWindowsCachedItem>(item);
  if (!cache) return file->GetSize();
  // -1 stands for not asked yet. Sorting asks for the same sizes again and again, and the cache
  // keeps that from going to the item each time; a file whose size really is -1 is asked anew on
  // each call.
  if (cache->GetCachedSize() == -1) cache->SetCachedSize(file->GetSize());
  return cache->GetCachedSize();
}

TDateTime CachedUpdateTime(const ICommonFSItemPtr& item, const std::shared_ptr<ICommonFSElement>& element) {
  const auto cache = Supports<IWindowsCachedItem>(item);
  if (!cache) return element->GetUpdateDateTimeLocal();
  // Here 0 stands for not asked yet. The cached time is the local one, ready to show and to
  // compare.
  if (cache->GetCachedUpdateDT() == 0) cache->SetCachedUpdateDT(element->GetUpdateDateTimeLocal());
  return cache->GetCachedUpdateDT();
}

// Compares instead of subtracting, because a difference of sizes may not fit the 32-bit result:
// 5368709120 - 1073741824 is 4294967296, which would be cut to 0 and make the two files look
// equal.
template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// The index numbers are a contract between this function, the value function and the comparison: 0
// name, 1 size, 2 type, 3 update time. A new column needs a branch in each of them and a matching
// column count.
IColumnDetailsPtr TWindowsFileSystem::ClassGetColumnByIndex(qint32 index) {
  switch (index) {
    case 0:
      return std::make_shared<TColumnDetails>(Translate("WindowsFileSystemTools_ColumnFileName", "Name"), 20,
                                              kColumnAlignLeft);
    case 1:
      return std::make_shared<TColumnDetails>(Translate("WindowsFileSystemTools_ColumnFileSize", "Size"), 20,
                                              kColumnAlignRight);
    case 2:
      return std::make_shared<TColumnDetails>(Translate("WindowsFileSystemTools_ColumnFileType", "Type"), 20,
                                              kColumnAlignLeft);
    case 3:
      return std::make_shared<TColumnDetails>(Translate("WindowsFileSystemTools_ColumnUpdateDT", "Updated"), 20,
                                              kColumnAlignLeft);
    default:
      RaiseBadColumn();
  }
}

QString TWindowsFileSystem::ClassGetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0:
      return item->GetShortCaption();
    case 1:
      if (const auto file = Supports<ICommonFileFSItem>(item)) {
        // An entry whose details cannot be read has no size to show.
        const qint64 size = CachedSize(item, file);
        return size < 0 ? QString() : GetSizeString(size);
      }
      // Folders and other items that are not files show an empty size.
      return QString();
    case 2:
      if (Supports<ICommonContainerFSItem>(item))
        return Translate("WindowsFileSystemTools_ColumnValueFolderType", "Folder");
      return Translate("WindowsFileSystemTools_ColumnValueFileType", "File");
    case 3: {
      const auto cache = Supports<IWindowsCachedItem>(item);
      // A cached time is used before the item is asked what it is, so even an item without times
      // of its own can show one. Otherwise CachedUpdateTime reads the time and fills the cache.
      if (cache && cache->GetCachedUpdateDT() != 0) return FormatDateTime(QStringLiteral("c"), cache->GetCachedUpdateDT());
      if (const auto element = Supports<ICommonFSElement>(item))
        return FormatDateTime(QStringLiteral("c"), CachedUpdateTime(item, element));
      return QString();
    }
    default:
      RaiseBadColumn();
  }
}

qint32 TWindowsFileSystem::ClassCompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                         const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0: {
      const int result = QString::localeAwareCompare(item1->GetShortCaption(), item2->GetShortCaption());
      // localeAwareCompare promises only the sign of its result, so it is brought to -1, 0 or 1
      // like the other columns.
      return Sign(result, 0);
    }
    case 1: {
      const auto file1 = Supports<ICommonFileFSItem>(item1);
      const auto file2 = Supports<ICommonFileFSItem>(item2);
      // Unreadable files have a negative size and so sort ahead of empty ones. Against an item
      // that is not a file, a file is the greater, which puts folders first in ascending order.
      if (file1 && file2) return Sign(CachedSize(item1, file1), CachedSize(item2, file2));
      if (file1) return 1;
      if (file2) return -1;
      return 0;
    }
    case 2: {
      const bool container1 = Supports<ICommonContainerFSItem>(item1) != nullptr;
      const bool container2 = Supports<ICommonContainerFSItem>(item2) != nullptr;
      if (container1 == container2) return 0;
      // In this column the container is the greater one, so ascending order puts files first, the
      // reverse of the size column.
      return container1 ? 1 : -1;
    }
    case 3: {
      const auto element1 = Supports<ICommonFSElement>(item1);
      const auto element2 = Supports<ICommonFSElement>(item2);
      // Items without a time sort ahead of those that have one, and two without a time are equal.
      if (element1 && element2) return Sign(CachedUpdateTime(item1, element1), CachedUpdateTime(item2, element2));
      if (element1) return 1;
      if (element2) return -1;
      return 0;
    }
    default:
      RaiseBadColumn();
  }
}

qint32 TWindowsFileSystem::ClassGetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  const auto cache = Supports<IPhysicalCachedIcon>(item);
  // 0 stands for not looked up yet, so an item whose index really is 0 is looked up again each
  // time.
  if (cache && cache->GetCachedImageIndex() != 0) return cache->GetCachedImageIndex();
  const qint32 index = GetImageIndexForPath(item->GetFullName(), false, large);
  if (cache) cache->SetCachedImageIndex(index);
  return index;
}
