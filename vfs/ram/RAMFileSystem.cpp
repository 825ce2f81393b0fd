/*
 * Keeps folders and files in memory as a tree of shared objects and serves them through the file
 * system interfaces. A full path is resolved from the root, one name at a time, through each
 * container's name index; folders create children, and a file hands out streams over its one byte
 * array. Containers store their full name while files work theirs out from the parent, so a folder
 * rename has to refresh the stored names below it. Changes to the tree and the bytes happen under
 * one process-wide recursive lock.
 */
#include "vfs/ram/RAMFileSystem.h"

#include "foundation/language/LangTools.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/ListingColumns.h"
#include "vfs/util/RangeError.h"

#include <algorithm>
#include <cstring>

const QString TRAMFileSystem::kPrefix = QStringLiteral("ram://");
const QString TRAMFileSystem::kName = QStringLiteral("RAM");
const QString TRAMFileSystem::kRootFolder = QStringLiteral("Local");

namespace {

QString Translated(const char* key, const char* fallback) {
  return LocaleData()->TranslateString(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

}  // namespace

// ---------------------------------------------------------------- item

std::recursive_mutex& TRAMFSItem::Lock() {
  // It has to be recursive: a file's GetFullName locks, then calls the parent's GetFullName, which
  // locks again on the same thread.
  static std::recursive_mutex lock;
  return lock;
}

namespace {
// Bind the result to a named variable: an unnamed guard unlocks at the end of its own statement.
std::unique_lock<std::recursive_mutex> LockTree() {
  return std::unique_lock<std::recursive_mutex>(TRAMFSItem::Lock());
}
}  // namespace

TRAMFSItem::TRAMFSItem(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& shortName,
                       const QString& shortTitle)
    : FRAMParent(ramParent), FRAMShortName(shortName), FRAMShortTitle(shortTitle) {}

QString TRAMFSItem::GetShortName() {
  const auto treeGuard = LockTree();
  return FRAMShortName;
}

QString TRAMFSItem::GetShortCaption() {
  const auto treeGuard = LockTree();
  return FRAMShortTitle;
}

void TRAMFSItem::SetLastDateTimeGMT(TDateTime value) {
  const auto treeGuard = LockTree();
  FUpdateDTGMT = value;
}

void TRAMFSItem::SetLastAccessTimeGMT(TDateTime value) {
  const auto treeGuard = LockTree();
  FLastAccessDTGMT = value;
}

// Files keep no stored path; it is put together from the parent's at each call, so renaming a
// folder needs no update of its files. Containers override this with their stored name.
QString TRAMFSItem::GetFullName() {
  const auto treeGuard = LockTree();
  const auto parent = RAMParent();
  return FSPaths::Join(parent ? parent->GetFullName() : QString(), FRAMShortName);
}

ICommonContainerFSItemPtr TRAMFSItem::GetParent() {
  return RAMParent();
}

ICommonFileSystemPtr TRAMFSItem::GetFileSystem() {
  const auto parent = RAMParent();
  if (!parent) return nullptr;
  if (auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  return parent->GetFileSystem();
}

// The lock is held from the duplicate check to the index update, so no other thread can take the
// name in between. Taking the present name again succeeds without a change.
bool TRAMFSItem::TakeNewName(const QString& newShortName) {
  const auto treeGuard = LockTree();
  if (!FSPaths::IsValidShortName(newShortName)) return false;
  if (newShortName == FRAMShortName) return true;
  // Two children of one name would make the second unreachable and let a delete of
  // one take the other's data.
  const auto parent = RAMParent();
  if (parent && parent->GetItemByShortName(newShortName)) return false;
  const QString oldName = FRAMShortName;
  FRAMShortName = newShortName;
  FRAMShortTitle = newShortName;
  if (parent) parent->ChildRenamed(std::dynamic_pointer_cast<IRAMFSItem>(shared_from_this()), oldName, newShortName);
  return true;
}

TDateTime TRAMFSItem::ElementUpdateLocal() const {
  const auto treeGuard = LockTree();
  return GMTToLocal(FUpdateDTGMT);
}

void TRAMFSItem::ElementGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) const {
  const auto treeGuard = LockTree();
  creation = FCreateDTGMT;
  lastAccess = FLastAccessDTGMT;
  lastWrite = FUpdateDTGMT;
}

// Marks this item only, then drops it from the parent's list. Items below a deleted folder keep
// their own flag unset, and objects someone still holds stay alive until released.
bool TRAMFSItem::ElementDelete() {
  const auto treeGuard = LockTree();
  FDeleted = true;
  if (const auto parent = RAMParent())
    parent->ExcludeItem(std::dynamic_pointer_cast<IRAMFSItem>(shared_from_this()));
  return true;
}

// ---------------------------------------------------------------- container

TRAMFSContainer::TRAMFSContainer(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& fullName,
                                 const QString& shortName, const QString& shortTitle)
    : TRAMFSItem(ramParent, shortName, shortTitle), FRAMFullName(fullName) {}

QString TRAMFSContainer::GetFullName() {
  const auto treeGuard = LockTree();
  return FRAMFullName;
}

std::shared_ptr<TRAMFSContainer> TRAMFSContainer::Self() {
  return std::dynamic_pointer_cast<TRAMFSContainer>(shared_from_this());
}

// An empty name means this container itself, which GetItemByFullName relies on for doubled
// slashes. Callers that want a real child must rule the empty name out themselves. An unknown name
// gives null.
ICommonFSItemPtr TRAMFSContainer::GetItemByShortName(const QString& shortName) {
  if (shortName.isEmpty()) return std::dynamic_pointer_cast<ICommonFSItem>(shared_from_this());
  const auto treeGuard = LockTree();
  return FByName.value(shortName);
}

// With two children "a" added directly and the first renamed to "b", "a" then leads to the second
// child and "b" to the first. If the renamed child was not the indexed one, the old entry stays.
void TRAMFSContainer::ChildRenamed(const IRAMFSItemPtr& item, const QString& oldName, const QString& newName) {
  const auto treeGuard = LockTree();
  if (FByName.value(oldName) == item) {
    FByName.remove(oldName);
    // Another child of the old name (added directly) becomes reachable by it.
    for (const IRAMFSItemPtr& other : FInnerItems)
      if (other != item && other->GetShortName() == oldName) {
        FByName.insert(oldName, other);
        break;
      }
  }
  if (!FByName.contains(newName)) FByName.insert(newName, item);
}

void TRAMFSContainer::FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                                      TUTF8NamedInterfaceList& target,
                                      const ICommonFSEnumerateItemsProgressPtr& progress, bool) {
  // A copy, taken under the lock: the progress sink and other threads may change the
  // tree while the listing runs.
  std::vector<IRAMFSItemPtr> items;
  {
    const auto treeGuard = LockTree();
    items = FInnerItems;
  }
  for (const IRAMFSItemPtr& item : items) {
    bool skip = false;
    // With includeMask "a*" and maskContainers false, a file "b.txt" is still listed while a
    // folder "b" is skipped. An empty mask is not tested.
    if (maskContainers || Supports<ICommonContainerFSItem>(item)) {
      const QString dotted = FileNameWithDot(item->GetShortName());
      skip = (!includeMask.isEmpty() && !IsMatchesMask(dotted, includeMask)) ||
             (!excludeMask.isEmpty() && IsMatchesMask(dotted, excludeMask));
    }
    // Reported for skipped items too. The copy's lock is already released, so a slow sink does not
    // hold up other threads by it.
    if (progress) progress->OnScanProgress(item->GetFullName());
    if (!skip) target.Add(item->GetShortName(), item);
  }
}

void TRAMFSContainer::ExcludeItem(const IRAMFSItemPtr& item) {
  const auto treeGuard = LockTree();
  const auto found = std::find(FInnerItems.begin(), FInnerItems.end(), item);
  if (found == FInnerItems.end()) return;
  // Erased before the index is mended, so the search below cannot pick the removed item again.
  FInnerItems.erase(found);
  const QString name = item->GetShortName();
  if (FByName.value(name) != item) return;
  FByName.remove(name);
  for (const IRAMFSItemPtr& other : FInnerItems)
    if (other->GetShortName() == name) {
      FByName.insert(name, other);
      break;
    }
}

// There is no duplicate check here, so callers look the name up first, under the same lock, if
// names are to stay unique. A second child of one name is listed but not found by name.
void TRAMFSContainer::AddItem(const IRAMFSItemPtr& item) {
  const auto treeGuard = LockTree();
  FInnerItems.push_back(item);
  const QString name = item->GetShortName();
  if (!FByName.contains(name)) FByName.insert(name, item);
}

void TRAMFSContainer::RebuildFullName(const QString& parentFullName) {
  const auto treeGuard = LockTree();
  FRAMFullName = FSPaths::Join(parentFullName, FRAMShortName);
  for (const IRAMFSItemPtr& item : FInnerItems)
    if (const auto container = Supports<IRAMFSContainer>(item)) container->RebuildFullName(FRAMFullName);
}

IColumnDetailsPtr TRAMFSContainer::GetColumnByIndex(qint32 index) {
  return ListingColumns::Column(QStringLiteral("RAMFileSystem"), index);
}

QString TRAMFSContainer::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  return ListingColumns::Value(index, item);
}

qint32 TRAMFSContainer::CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                 const ICommonFSItemPtr& item2) {
  return ListingColumns::Compare(index, item1, item2);
}

qint32 TRAMFSContainer::GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  // Icons follow the name's extension, as if the item lay in the temp folder.
  return ListingColumns::ImageIndex(large, item);
}

// ---------------------------------------------------------------- folder

TRAMFSFolder::TRAMFSFolder(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& fullName,
                           const QString& shortName, const QString& shortTitle, TDateTime createDTGMT,
                           TDateTime lastAccessDTGMT, TDateTime updateDTGMT, quint32 flags)
    : TRAMFSContainer(ramParent, fullName, shortName, shortTitle) {
  FCreateDTGMT = createDTGMT;
  FLastAccessDTGMT = lastAccessDTGMT;
  FUpdateDTGMT = updateDTGMT;
  FFlags = flags;
}

// TakeNewName has to run first, since RebuildFullName reads the new short name. Holding the lock
// across both keeps other threads from seeing the new name with the old path.
bool TRAMFSFolder::Rename(const QString& newShortName) {
  const auto treeGuard = LockTree();
  if (!TakeNewName(newShortName)) return false;
  // A folder right below the root is named from the prefix, not the root's short name.
  const auto parent = RAMParent();
  // The root stores "RAM" as its own full name, so a path joined from it would lack the prefix
  // that IsMyPrefix looks for.
  RebuildFullName(Supports<IRAMFileSystem>(parent) ? TRAMFileSystem::kPrefix
                                                   : (parent ? parent->GetFullName() : QString()));
  return true;
}

bool TRAMFSFolder::IsSuccessfullyDeleted() {
  const auto treeGuard = LockTree();
  return FDeleted;
}

quint32 TRAMFSFolder::GetFlags() {
  const auto treeGuard = LockTree();
  return FFlags;
}

quint32 TRAMFSFolder::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const auto treeGuard = LockTree();
  // Clearing comes last, so a bit in both masks ends up off: flags 1, set 6, clear 2 gives 7, then
  // 5.
  FFlags = (FFlags | flagsToSet) & ~flagsToClear;
  return 0;
}

bool TRAMFSFolder::SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) {
  const auto item = Supports<IRAMFSItem>(GetItemByShortName(shortName));
  // The empty name is refused because the lookup answers it with this folder itself, whose own
  // time would change.
  if (!item || shortName.isEmpty()) return false;
  item->SetLastDateTimeGMT(dateTime);
  return true;
}

bool TRAMFSFolder::CreateFolderByShortName(const QString& shortName) {
  Assert(!shortName.contains(u'\\') && !shortName.contains(u'/'),
         QStringLiteral("Folder name holds a separator: %1").arg(shortName));
  // Lookup and insert share one lock, so two threads asking for the same folder end up with one.
  // An empty name finds this folder and returns true with nothing made.
  const auto treeGuard = LockTree();
  if (const ICommonFSItemPtr existing = GetItemByShortName(shortName))
    return Supports<ICommonContainerFSItem>(existing) != nullptr;
  const TDateTime now = GMTNow();
  AddItem(std::make_shared<TRAMFSFolder>(Self(), FSPaths::Join(FRAMFullName, shortName), shortName, shortName, now,
                                         now, now, 0));
  return true;
}

IStreamPtr TRAMFSFolder::CreateFileStreamByShortName(const QString& shortName) {
  IRAMFSFilePtr file;
  QString fullName;
  {
    const auto treeGuard = LockTree();
    fullName = FSPaths::Join(FRAMFullName, shortName);
    if (const ICommonFSItemPtr existing = GetItemByShortName(shortName)) {
      file = Supports<IRAMFSFile>(existing);
      // Reached for a folder of that name, and for an empty name, which finds this folder itself.
      if (!file) throw Exception(QStringLiteral("Not file"));
    } else {
      const TDateTime now = GMTNow();
      const auto made = std::make_shared<TRAMFSFile>(Self(), shortName, shortName, now, now, now, 0);
      AddItem(made);
      file = made;
    }
  }
  // The chain is built outside the lock: filters seek and read their inner stream.
  return FileSystemManager()->BuildStreamFilterChain(std::make_shared<TRAMFileStream>(file, true), fullName);
}

// ---------------------------------------------------------------- file

TRAMFSFile::TRAMFSFile(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& shortName,
                       const QString& shortTitle, TDateTime createDTGMT, TDateTime lastAccessDTGMT,
                       TDateTime updateDTGMT, quint32 flags)
    : TRAMFSItem(ramParent, shortName, shortTitle) {
  FCreateDTGMT = createDTGMT;
  FLastAccessDTGMT = lastAccessDTGMT;
  FUpdateDTGMT = updateDTGMT;
  FFlags = flags;
}

bool TRAMFSFile::IsSuccessfullyDeleted() {
  const auto treeGuard = LockTree();
  return FDeleted;
}

quint32 TRAMFSFile::GetFlags() {
  const auto treeGuard = LockTree();
  return FFlags;
}

qint64 TRAMFSFile::GetSize() {
  const auto treeGuard = LockTree();
  // The bytes are not created until a stream first needs them, so an untouched file counts as 0
  // without allocating.
  return FData ? FData->Bytes.size() : 0;
}

quint32 TRAMFSFile::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const auto treeGuard = LockTree();
  FFlags = (FFlags | flagsToSet) & ~flagsToClear;
  return 0;
}

// Each call makes a new stream with its own position over the same bytes. The stream holds the
// file item, so it goes on working after the file is deleted from the tree.
IStreamPtr TRAMFSFile::GetStream(bool writeMode) {
  const auto self = std::dynamic_pointer_cast<IRAMFSFile>(shared_from_this());
  return FileSystemManager()->BuildStreamFilterChain(std::make_shared<TRAMFileStream>(self, writeMode),
                                                     GetFullName());
}

// Creates the bytes on first use; later calls return the same object, which is how a write through
// one stream shows up in another. FData is set only here, so a reference to its Bytes stays valid
// while the file item lives.
TRAMFileDataPtr TRAMFSFile::GetInnerStream() {
  const auto treeGuard = LockTree();
  if (!FData) FData = std::make_shared<TRAMFileData>();
  return FData;
}

// ---------------------------------------------------------------- file system

TRAMFileSystem::TRAMFileSystem() : TRAMFSContainer(nullptr, kName, kName, kName) {
  FRAMShortTitle = Translated("RAMFileSystemTools_RAMFileSystemTitle", "RAM");
}

std::shared_ptr<TRAMFileSystem> TRAMFileSystem::Create() {
  auto fileSystem = std::make_shared<TRAMFileSystem>();
  const TDateTime now = GMTNow();
  fileSystem->AddItem(std::make_shared<TRAMFSFolder>(fileSystem, fileSystem->JoinPath(kPrefix, kRootFolder),
                                                     kRootFolder, kRootFolder, now, now, now, 0));
  return fileSystem;
}

QString TRAMFileSystem::GetShortCaption() {
  return Translated("RAMFileSystemTools_RAMFileSystemTitle", "RAM");
}

// The root has no RAM parent, so the base version would return null here; the manager takes that
// place.
ICommonContainerFSItemPtr TRAMFileSystem::GetParent() {
  return FileSystemManager();
}

ICommonFileSystemPtr TRAMFileSystem::GetFileSystem() {
  return std::dynamic_pointer_cast<ICommonFileSystem>(shared_from_this());
}

QString TRAMFileSystem::GetDescription() {
  return Translated("RAMFileSystemTools_RAMFileSystemDescription", "RAM File System");
}

bool TRAMFileSystem::IsMyPrefix(const QString& prefix) {
  return !prefix.isEmpty() && prefix.startsWith(kPrefix, Qt::CaseInsensitive);
}

bool TRAMFileSystem::IsMyItem(const ICommonFSItemPtr& item) {
  return Supports<IRAMFSItem>(item) != nullptr;
}

ICommonFSItemPtr TRAMFileSystem::GetItemByFullName(const QString& fullPath) {
  if (!IsMyPrefix(fullPath)) return nullptr;
  const auto treeGuard = LockTree();
  QString rest = fullPath.mid(kPrefix.size());
  if (rest.endsWith(u'/') || rest.endsWith(u'\\')) rest.chop(1);
  if (rest.isEmpty()) return nullptr;
  ICommonContainerFSItemPtr current = Supports<ICommonContainerFSItem>(shared_from_this());
  ICommonFSItemPtr answer;
  for (const QString& part : rest.split(u'/')) {
    // An empty part names the container itself, so "a//b" finds "a/b".
    if (!current) return nullptr;
    answer = current->GetItemByShortName(part);
    if (!answer) return nullptr;
    current = Supports<ICommonContainerFSItem>(answer);
  }
  return answer;
}

void TRAMFileSystem::Dispose() {
  const auto treeGuard = LockTree();
  FInnerItems.clear();
  FByName.clear();
}

QString TRAMFileSystem::AddSeparator(const QString& source) {
  return FSPaths::AddSlash(source);
}

QString TRAMFileSystem::ExcludeSeparator(const QString& source) {
  return FSPaths::RemoveOneSlash(source);
}

QString TRAMFileSystem::JoinPath(const QString& path1, const QString& path2) {
  return FSPaths::Join(path1, path2);
}

// Makes each missing folder along the path. No lock spans the loop, and folders already made stay
// when a later part fails: with a file "b" in "a", the path "a/b/c" returns false and "a" remains.
bool TRAMFileSystem::CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) {
  Assert(folder != nullptr, QStringLiteral("No folder to create %1 in").arg(relativePath));
  QString relative = relativePath;
  if (IsMyPrefix(relativePath)) {
    const QString base = AddSeparator(folder->GetFullName());
    Assert(AddSeparator(relativePath).startsWith(base, Qt::CaseSensitive),
           QStringLiteral("%1 is outside %2").arg(relativePath, base));
    relative = relativePath.mid(base.size());
  }
  const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return false;
  ICommonFolderFSItemPtr current = folder;
  for (const QString& part : parts) {
    if (const ICommonFSItemPtr existing = current->GetItemByShortName(part)) {
      if (Supports<ICommonFileFSItem>(existing)) return false;
    } else if (!current->CreateFolderByShortName(part)) {
      return false;
    }
    // Looked up again because CreateFolderByShortName reports only success. The same line steps
    // into a folder that was there before.
    current = Supports<ICommonFolderFSItem>(current->GetItemByShortName(part));
    if (!current) return false;
  }
  return true;
}

// ---------------------------------------------------------------- stream

TRAMFileStream::TRAMFileStream(const IRAMFSFilePtr& item, bool writeMode) : FItem(item), FWriteMode(writeMode) {}

// The whole buffer is zeroed first, so a short read leaves zeros after the data. With 10 bytes,
// position 8 and cb 4, two bytes are copied, two stay zero and the position becomes 10. At the end
// of the file the result is still S_OK with a count of 0, so callers go by pcbRead.
HRESULT TRAMFileStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  CheckInt32Range(cb);
  if (cb && pv) std::memset(pv, 0, cb);
  const auto treeGuard = LockTree();
  const QByteArray& bytes = FItem->GetInnerStream()->Bytes;
  qint64 count = 0;
  if (FPosition < bytes.size()) count = std::min<qint64>(cb, bytes.size() - FPosition);
  if (count > 0) std::memcpy(pv, bytes.constData() + FPosition, static_cast<size_t>(count));
  FPosition += count;
  if (pcbRead) *pcbRead = static_cast<quint32>(count);
  return S_OK;
}

HRESULT TRAMFileStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  // The end position is checked before anything changes, so an oversized write raises with bytes
  // and position untouched.
  CheckInt32Range(FPosition + cb);
  const auto treeGuard = LockTree();
  QByteArray& bytes = FItem->GetInnerStream()->Bytes;
  // The array grows only when the write ends past it. With 3 bytes, position 5 and cb 2 the size
  // becomes 7, and bytes 3 and 4 are zero.
  if (bytes.size() < FPosition + cb) bytes.resize(FPosition + cb, '\0');
  if (cb) std::memcpy(bytes.data() + FPosition, pv, cb);
  FPosition += cb;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

// With 10 bytes, STREAM_SEEK_END and -4 give position 6; STREAM_SEEK_SET and 15 give 15 while the
// size stays 10. An unknown origin keeps the present position.
HRESULT TRAMFileStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  const auto treeGuard = LockTree();
  const QByteArray& bytes = FItem->GetInnerStream()->Bytes;
  qint64 position = FPosition;
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      position = dlibMove;
      break;
    case STREAM_SEEK_CUR:
      position += dlibMove;
      break;
    case STREAM_SEEK_END:
      position = bytes.size() + dlibMove;
      break;
    default:
      break;
  }
  // Before the start there is nothing to stand on: refused, the position stays.
  if (position < 0) return STG_E_INVALIDFUNCTION;
  // The new position is a local value until this check has passed, so one out of range raises with
  // FPosition unchanged.
  CheckInt32Range(position);
  // The bytes stay as they are: a stream that merely looks past the end (a reader
  // above all) must not change the file. A write there fills the gap.
  FPosition = position;
  if (plibNewPosition) *plibNewPosition = static_cast<quint64>(FPosition);
  return S_OK;
}

HRESULT TRAMFileStream::SetSize(quint64 libNewSize) {
  if (libNewSize > 0x7FFFFFFFu) throw ERangeError(QStringLiteral("Range check error"));
  const auto treeGuard = LockTree();
  // Growth is filled with zeros, a smaller size cuts the tail. FPosition is not moved, so it can
  // lie past the new end; a read there returns 0 bytes.
  FItem->GetInnerStream()->Bytes.resize(static_cast<qsizetype>(libNewSize), '\0');
  return S_OK;
}

HRESULT TRAMFileStream::Stat(STATSTG* pstatstg, quint32) {
  // The structure is blanked although the call fails, so the caller finds no leftover values. The
  // size can be had by seeking to the end.
  if (pstatstg) *pstatstg = STATSTG();
  return E_FAIL;
}

HRESULT TRAMFileStream::Clone(IStreamPtr* ppstm) {
  // The clone holds the same file item, so writes through either stream are seen by the other.
  if (ppstm) *ppstm = std::make_shared<TRAMFileStream>(FItem, FWriteMode);
  return S_OK;
}
