/*
 * Stores byte ranges of remote files as local block files and answers reads from them when the
 * whole range is there. A short-lived item is built for each call and learns everything from the
 * disk: cache.ini maps a remote name to a key, block file names carry key, position and size, and
 * the file's modification time carries the remote one. TFileSystemCache wraps these items with its
 * lock, the check that the root is private, and the size limit. Writes add to a running byte
 * count, which a walk over the root replaces and trims when it reaches the limit.
 */
#include "vfs/cache/PermanentBuffer.h"

#include "foundation/core/AppInstance.h"
#include "foundation/options/IniTools.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/LiteTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FSPaths.h"
#include "vfs/util/RangeError.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Local file flags: a link, and anything that is neither a file nor a folder.
constexpr quint32 kLinkFlag = 0x400;
constexpr quint32 kOtherFlag = 0x40;

// Atomic because caches with different locks share it and read it before taking their own.
std::atomic<qint64> gMaxCacheFolderSize{0};

IFileSystemManagerPtr Manager() {
  return FileSystemManager();
}

// The key comes from cache.ini and becomes part of a file name. Exactly 32 characters, each a
// digit or a letter from A to F, leave no room for a slash or a dot.
bool IsFileKey(const QString& key) {
  if (key.size() != 32) return false;
  for (const QChar c : key)
    if (!c.isDigit() && !(c >= u'A' && c <= u'F') && !(c >= u'a' && c <= u'f')) return false;
  return true;
}

// Reads from the stream's current position, and takes a short read as the end: 100,000 bytes
// arrive as 65,536 and then 34,464. After an error the bytes read so far are still returned, so a
// caller can't tell the two apart.
QByteArray ReadWhole(const IStreamPtr& stream) {
  QByteArray result;
  char buffer[65536];
  for (;;) {
    quint32 got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    result.append(buffer, got);
    if (hr < 0 || got < sizeof buffer) break;
  }
  return result;
}

// Each level from the first that may be missing down to the folder is a real
// folder of ours, closed to everyone else; made with 0700 where missing.
bool EnsurePrivateFolder(const QString& base, const QStringList& levels, bool create) {
  QString path = FSPaths::ExcludeSlash(base);
  // The result is ignored because the base usually exists. Only this one level is made; if its
  // parent is missing too, the first level below fails and the answer is false.
  if (create) ::mkdir(PathCodec::Encode(path).constData(), 0700);
  for (const QString& level : levels) {
    path = FSPaths::Join(path, level);
    const QByteArray bytes = PathCodec::Encode(path);
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a folder fails the S_ISDIR test below.
    // After a mkdir it runs again, so that the owner and mode tests see what is really there.
    if (::lstat(bytes.constData(), &st) != 0) {
      if (!create || errno != ENOENT || ::mkdir(bytes.constData(), 0700) != 0 || ::lstat(bytes.constData(), &st) != 0)
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // A folder with mode 0755 gives 055 here and is narrowed to 0700. This also happens when
    // create is false, so a mere lookup can change the mode.
    if ((st.st_mode & 077) != 0 && ::chmod(bytes.constData(), 0700) != 0) return false;
  }
  return true;
}

// These levels must stay the ones GetCacheRoot puts together, or the test would cover another
// folder than the one the blocks go to.
bool CacheRootIsPrivate(bool create) {
  return EnsurePrivateFolder(XdgCacheHome(),
                             {QStringLiteral("Quillmere"), QStringLiteral("Cache"),
                              ApplicationInstance().GetInstanceHash()},
                             create);
}

}  // namespace

// Block times are compared in whole milliseconds through this function, both for validity and for
// the trim order.
qint64 BlockTimeMs(TDateTime value) {
  return DateTimeToUnixMSec(value);
}

// ---------------------------------------------------------------- one file's view

TPermanentBufferItem::TPermanentBufferItem(const QString& cacheRoot, const QString& fullName)
    : FCacheRoot(cacheRoot), FPath(fullName) {
  // The local folder depends on the remote folder only, so all files of one remote folder share a
  // cache.ini. The first two hash digits form a level of their own, which spreads the folders out.
  const QString folderPath = VariousExtractFileDir(fullName);
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(folderPath.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
  FCacheFolder = FCacheRoot + hash.left(2) + u'/' + hash + u'/';
  LoadItemNames();

  const QString folderSection = FItemNames->BuildPath({QStringLiteral("Folder"), EncodeViewableUTF8(folderPath)});
  QString folderKey;
  // The stored value is compared with the full path, so two paths that end up in the same section
  // still get separate keys.
  if (const auto lines = FItemNames->GetAsStrings(folderSection))
    for (int i = 0; i < lines->Count() && folderKey.isEmpty(); ++i)
      if (lines->ValueFromIndex(i) == folderPath) folderKey = lines->Names(i);
  if (folderKey.isEmpty()) {
    // New keys are set in memory only. They reach the disk when SetBuffer adds a block and calls
    // Save, so looking up an unknown file leaves no entry behind.
    folderKey = NewGuidDigits();
    FItemNames->SetValue(FItemNames->BuildPath({folderSection, folderKey}), folderPath);
  }
  const QString fileName = VariousExtractFileName(fullName);
  FFileSectionPath = FItemNames->BuildPath(
      {QStringLiteral("File"), folderKey, PathSafe(EncodeExcludeChar(fileName, u'=', u'#', u'@', u'\\'))});
  FCacheFileName = FItemNames->GetAsStringDef(FFileSectionPath, QString());
  // The key names files: anything but our own digits is not used as a name.
  if (!IsFileKey(FCacheFileName)) {
    FCacheFileName = NewGuidDigits();
    FItemNames->SetValue(FFileSectionPath, FCacheFileName);
  }
  // Has to come last: the search for blocks needs both FCacheFolder and FCacheFileName.
  LoadItemBlocks();
}

void TPermanentBufferItem::LoadItemNames() {
  // Made before the file is looked for, so a missing cache.ini leaves an empty set of names and
  // not a null pointer.
  FItemNames = std::make_shared<TINIOptions>();
  const auto file = Supports<ICommonFileFSItem>(Manager()->FindItemByFullName(FCacheFolder + "cache.ini"));
  if (!file) return;
  QByteArray bytes = ReadWhole(file->GetStream(false));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  FItemNames->LoadFromStream(buffer);
}

void TPermanentBufferItem::LoadItemBlocks() {
  const auto folder = Supports<ICommonFolderFSItem>(Manager()->FindItemByFullName(FSPaths::ExcludeSlash(FCacheFolder)));
  if (!folder) return;
  TUTF8NamedInterfaceList list;
  folder->FillItemsByMask(FCacheFileName + QStringLiteral("_*-*.tmp"), QString(), false, list, nullptr, false);
  const QString head = FCacheFileName + u'_';
  for (int i = 0; i < list.GetCount(); ++i) {
    const QString name = list.GetItem(i);
    const auto element = std::dynamic_pointer_cast<ICommonFSElement>(list.GetInterface(i));
    // The name is tested again after the mask, because the cutting below relies on this exact head
    // and on the four characters of ".tmp".
    if (!element || !std::dynamic_pointer_cast<ICommonFileFSItem>(list.GetInterface(i)) ||
        (element->GetFlags() & (kLinkFlag | kOtherFlag)) || !name.startsWith(head) || !name.endsWith(u".tmp"))
      continue;
    // For a name ending in "_65536-4096.tmp" this leaves "65536-4096", which gives position 65536
    // and size 4096. Names that don't parse, or that give a negative position or an empty size,
    // are passed over and stay on disk.
    const QString range = name.mid(head.size(), name.size() - head.size() - 4);
    const qsizetype dash = range.indexOf(u'-');
    bool positionOk = false, sizeOk = false;
    const qint64 position = range.left(dash).toLongLong(&positionOk);
    const qint32 size = range.mid(dash + 1).toInt(&sizeOk);
    if (dash < 0 || !positionOk || !sizeOk || position < 0 || size <= 0) continue;
    // The file's own modification time is the block's time; StoreData sets it to that of the
    // remote file.
    FBlocks.push_back({position, size, element->GetUpdateDateTimeGMT()});
  }
}

QString TPermanentBufferItem::BlockFileName(const TPermanentBlockItem& block) const {
  return QStringLiteral("%1_%2-%3.tmp").arg(FCacheFileName).arg(block.FPosition).arg(block.FSize);
}

// Returns the whole range or nothing; an empty result is the sign of a miss. With readData false
// only the coverage is tested, and the bytes returned are zeros.
QByteArray TPermanentBufferItem::ReceiveBuffer(qint64 position, qint32 size, TDateTime modifiedGMT, bool readData) {
  if (size <= 0) return QByteArray();
  const qint64 wanted = BlockTimeMs(modifiedGMT);
  for (auto block = FBlocks.begin(); block != FBlocks.end();) {
    // Blocks older than the wanted time are deleted from disk as well. Newer ones stay and may
    // serve the request.
    if (BlockTimeMs(block->FUpdateUTC) < wanted) {
      DeleteData(*block);
      block = FBlocks.erase(block);
    } else {
      ++block;
    }
  }
  QByteArray result(size, '\0');
  // Ranges still to be found. For 0 to 100 with blocks 0-40 and 30-100, the first block fills 0 to
  // 40 and puts 40 to 100 back; the second then gives 60 bytes from its offset 10. Each round
  // takes a part out of a range, so the loop ends.
  std::vector<std::pair<qint64, qint64>> missing{{position, position + size}};
  while (!missing.empty()) {
    const auto [from, to] = missing.back();
    missing.pop_back();
    const auto block = std::find_if(FBlocks.begin(), FBlocks.end(),
                                    [&](const TPermanentBlockItem& b) { return b.FPosition < to && from < b.End(); });
    // One uncovered byte is enough to give up, even if other parts have been read already.
    if (block == FBlocks.end()) return QByteArray();
    const qint64 start = std::max(from, block->FPosition);
    const qint64 end = std::min(to, block->End());
    if (readData && !ReadData(*block, result.data() + (start - position), start - block->FPosition,
                              static_cast<qint32>(end - start)))
      return QByteArray();
    if (from < start) missing.emplace_back(from, start);
    if (end < to) missing.emplace_back(end, to);
  }
  return result;
}

bool TPermanentBufferItem::IsBufferExists(qint64 position, qint32 size, TDateTime modifiedGMT) {
  // Really reads the data, so a block whose file has vanished or is too short doesn't count as
  // present.
  return !ReceiveBuffer(position, size, modifiedGMT, true).isEmpty();
}

// Returns the bytes of new blocks only, which the caller adds to its running count. Bytes written
// over an existing block were counted before.
qint32 TPermanentBufferItem::SetBuffer(qint64 position, const void* source, qint32 size, TDateTime modifiedGMT) {
  if (size <= 0) return 0;
  const char* bytes = static_cast<const char*>(source);
  // A block of another time would be stamped with this one by the write below and
  // its old bytes then read as bytes of this time.
  const qint64 now = BlockTimeMs(modifiedGMT);
  for (auto block = FBlocks.begin(); block != FBlocks.end();) {
    // Stricter than ReceiveBuffer: newer blocks go too, since all blocks left must carry exactly
    // the time that is about to be written.
    if (BlockTimeMs(block->FUpdateUTC) != now) {
      DeleteData(*block);
      block = FBlocks.erase(block);
    } else {
      ++block;
    }
  }
  const qint64 end = position + size;
  std::vector<std::pair<qint64, qint64>> covered;
  for (const TPermanentBlockItem& block : FBlocks) {
    const qint64 from = std::max(position, block.FPosition);
    const qint64 to = std::min(end, block.End());
    if (from >= to) continue;
    // The overlap is overwritten in place. The block keeps its position and size, and with them
    // its file name.
    StoreData(block, bytes + (from - position), static_cast<qint32>(to - from), from - block.FPosition, modifiedGMT);
    covered.emplace_back(from, to);
  }
  // What no stored block holds becomes new blocks, one per gap.
  std::sort(covered.begin(), covered.end());
  // Writing 100 to 200 over a block at 120-150 leaves the gaps 100-120 and 150-200, so added
  // becomes 70.
  std::vector<std::pair<qint64, qint64>> gaps;
  qint64 at = position;
  for (const auto& [from, to] : covered) {
    if (at < from) gaps.emplace_back(at, from);
    // Stored blocks may overlap each other; the maximum keeps a shorter one from moving the mark
    // back.
    at = std::max(at, to);
  }
  if (at < end) gaps.emplace_back(at, end);
  qint32 added = 0;
  for (const auto& [from, to] : gaps) {
    const TPermanentBlockItem block{from, static_cast<qint32>(to - from), modifiedGMT};
    StoreData(block, bytes + (from - position), block.FSize, 0, modifiedGMT);
    // Listed only after StoreData has succeeded, because a failed write raises.
    FBlocks.push_back(block);
    added += block.FSize;
  }
  // Without a new block the key was already in the cache.ini that led to the existing ones, so
  // there is nothing to save.
  if (added > 0) Save();
  return added;
}

// A missing or short file gives false, which ReceiveBuffer turns into a miss; a failed seek raises
// instead. The offset counts from the start of the block, not of the remote file.
bool TPermanentBufferItem::ReadData(const TPermanentBlockItem& block, char* target, qint64 fileOffset,
                                    qint32 count) {
  const auto file = Supports<ICommonFileFSItem>(Manager()->FindItemByFullName(FCacheFolder + BlockFileName(block)));
  if (!file) return false;
  const IStreamPtr stream = file->GetStream(false);
  if (!stream) return false;
  quint64 reached = 0;
  OleCheck(stream->Seek(fileOffset, STREAM_SEEK_SET, &reached));
  if (reached != static_cast<quint64>(fileOffset)) throw ECheckError(QStringLiteral("Bad read offset"));
  qint32 done = 0;
  // A single Read may deliver less than asked for, so it is repeated until the count is reached or
  // nothing more comes.
  while (done < count) {
    quint32 got = 0;
    const HRESULT hr = stream->Read(target + done, static_cast<quint32>(count - done), &got);
    done += static_cast<qint32>(got);
    if (hr < 0 || got == 0) break;
  }
  return done == count;
}

void TPermanentBufferItem::StoreData(const TPermanentBlockItem& block, const char* source, qint32 count,
                                     qint64 fileOffset, TDateTime modifiedGMT) {
  const QString folderName = FSPaths::ExcludeSlash(FCacheFolder);
  // The folder is made on the first store and then looked up again, as the item is needed to
  // create files in it.
  ICommonFSItemPtr item = Manager()->FindItemByFullName(folderName);
  if (!item) {
    Manager()->CreateFolder(folderName);
    item = Manager()->FindItemByFullName(folderName);
  }
  const auto folder = Supports<ICommonFolderFSItem>(item);
  if (!folder) throw ECheckError(QStringLiteral("%1 is not folder").arg(folderName));
  const QString name = BlockFileName(block);
  {
    // The stream is released at the end of this scope, before the time is set. A write or close
    // after that could replace the time with the current one, and the block would pass for a
    // version it doesn't hold.
    IStreamPtr stream;
    if (const auto file = Supports<ICommonFileFSItem>(folder->GetItemByShortName(name)))
      stream = file->GetStream(true);
    else
      stream = folder->CreateFileStreamByShortName(name);
    quint64 reached = 0;
    OleCheck(stream->Seek(fileOffset, STREAM_SEEK_SET, &reached));
    if (reached != static_cast<quint64>(fileOffset)) throw ECheckError(QStringLiteral("Bad write offset"));
    quint32 written = 0;
    stream->Write(source, static_cast<quint32>(count), &written);
    if (written != static_cast<quint32>(count)) throw ECheckError(QStringLiteral("Cache write error"));
  }
  folder->SetLastDateTimeGMTOfItem(name, modifiedGMT);
}

void TPermanentBufferItem::DeleteData(const TPermanentBlockItem& block) {
  if (const auto element = Supports<ICommonFSElement>(Manager()->FindItemByFullName(FCacheFolder + BlockFileName(block))))
    element->Delete();
}

void TPermanentBufferItem::Save() {
  const auto folder = Supports<ICommonFolderFSItem>(Manager()->FindItemByFullName(FSPaths::ExcludeSlash(FCacheFolder)));
  if (!folder) return;
  // The names are put together in memory first, so an error while building them leaves the old
  // cache.ini untouched.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  FItemNames->SaveToStream(buffer);
  const IStreamPtr stream = folder->CreateFileStreamByShortName(QStringLiteral("cache.ini"));
  quint32 written = 0;
  stream->Write(bytes.constData(), static_cast<quint32>(bytes.size()), &written);
  if (written != static_cast<quint32>(bytes.size())) throw ECheckError(QStringLiteral("Cache write error"));
}

// ---------------------------------------------------------------- the cache's block operations

void TFileSystemCache::SetMaxCacheFolderSize(qint64 size) {
  const qint64 free = GetVolumeFreeSpace(GetCacheRoot(), false);
  if (free <= 0) {
    gMaxCacheFolderSize = size;
    return;
  }
  // With 2 GiB free, a request for 10 GiB becomes 1.5 GiB. With 300 MiB free the difference is
  // negative and becomes 0, which switches the block cache off.
  gMaxCacheFolderSize = std::max<qint64>(0, std::min(size, free - 536870912));
}

qint64 TFileSystemCache::GetMaxCacheFolderSize() {
  return gMaxCacheFolderSize;
}

QString TFileSystemCache::GetCacheRoot() {
  return FSPaths::AddSlash(XdgCacheHome()) + QStringLiteral("Quillmere/Cache/") +
         ApplicationInstance().GetInstanceHash() + u'/';
}

QString TFileSystemCache::GetCacheFolder() const {
  return GetCacheRoot() + PathSafe(FUsername) + u'/';
}

std::unique_ptr<TPermanentBufferItem> TFileSystemCache::GetPermanentBufferItem(const QString& fullName) {
  return std::make_unique<TPermanentBufferItem>(GetCacheFolder(), fullName);
}

QByteArray TFileSystemCache::ReceiveBufferLocked(const QString& fullName, qint64 position, qint32 size,
                                                 TDateTime modifiedGMT) {
  TReadGuard guard(FSync);
  // Passing false keeps a lookup from making folders; a root that doesn't exist yet is simply a
  // miss.
  if (!CacheRootIsPrivate(false)) return QByteArray();
  return GetPermanentBufferItem(fullName)->ReceiveBuffer(position, size, modifiedGMT, true);
}

QByteArray TFileSystemCache::ReceivePermanentBuffer(const QString& fullName, qint64 position, qint32 size,
                                                    TDateTime modifiedGMT) {
  if (GetMaxCacheFolderSize() == 0) return QByteArray();
  return ReceiveBufferLocked(fullName, position, size, modifiedGMT);
}

IStreamPtr TFileSystemCache::ReceivePermanentStream(const QString& fullName, qint64 position, qint32 size,
                                                    TDateTime modifiedGMT) {
  const QByteArray bytes = ReceivePermanentBuffer(fullName, position, size, modifiedGMT);
  return bytes.isEmpty() ? nullptr : std::make_shared<TMemoryIStream>(bytes);
}

bool TFileSystemCache::IsPermanentBufferExists(const QString& fullName, qint64 position, qint32 size,
                                               TDateTime modifiedGMT) {
  return !ReceiveBufferLocked(fullName, position, size, modifiedGMT).isEmpty();
}

void TFileSystemCache::SetPermanentBuffer(const QString& fullName, qint64 position, const void* source, qint32 size,
                                          TDateTime modifiedGMT) {
  const qint64 limit = GetMaxCacheFolderSize();
  if (limit == 0 || size <= 0) return;
  TWriteGuard guard(FSync);
  // The running count is tested first, as it costs nothing. Only when it leaves no room is the
  // root walked and trimmed, and if that doesn't help the range is silently not stored. The walk
  // takes no lock itself, so it can run under the write guard.
  if (limit < FCacheFolderSize + size) {
    CorrectAndCalculateCurrentFolderSize();
    if (limit < FCacheFolderSize + size) return;
  }
  try {
    if (!CacheRootIsPrivate(true))
      throw ECheckError(QStringLiteral("%1 is not a private folder").arg(GetCacheRoot()));
    FCacheFolderSize += GetPermanentBufferItem(fullName)->SetBuffer(position, source, size, modifiedGMT);
  } catch (const Exception&) {
    // Some blocks may have been written before the failure without being added to the count, so
    // the disk is measured again.
    CorrectAndCalculateCurrentFolderSize();
  }
}

void TFileSystemCache::SetPermanentStream(const QString& fullName, qint64 position, const IStreamPtr& stream,
                                          TDateTime modifiedGMT) {
  quint64 size = 0;
  OleCheck(stream->Seek(0, STREAM_SEEK_END, &size));
  // Tested before the stream is read into memory, because block sizes are 32-bit.
  CheckInt32Range(static_cast<qint64>(size));
  // Starts at 1 so that a seek that leaves it unset fails the check below.
  quint64 start = 1;
  OleCheck(stream->Seek(0, STREAM_SEEK_SET, &start));
  Check(start == 0);
  const QByteArray bytes = ReadWhole(stream);
  // Leaves the stream at its start, so the caller can go on to read it from there. The position
  // argument is the place in the remote file and has nothing to do with the stream's own.
  OleCheck(stream->Seek(0, STREAM_SEEK_SET, &start));
  Check(start == 0);
  SetPermanentBuffer(fullName, position, bytes.constData(), static_cast<qint32>(bytes.size()), modifiedGMT);
}

void TFileSystemCache::CorrectAndCalculateCurrentFolderSize() {
  struct TEntry {
    qint64 Time;
    qint64 Size;
    std::shared_ptr<ICommonFSElement> Element;
  };
  try {
    std::vector<TEntry> files;
    const QString root = FSPaths::ExcludeSlash(GetCacheRoot());
    const ICommonFSItemPtr rootItem = Manager()->FindItemByFullName(root);
    // A root that doesn't exist passes and counts as 0 bytes. The exception for one that isn't
    // private is caught at the end of this method.
    if (rootItem && !CacheRootIsPrivate(false))
      throw ECheckError(QStringLiteral("%1 is not a private folder").arg(root));
    // Inside the root only: links are neither entered nor counted.
    std::function<void(const ICommonContainerFSItemPtr&)> collect = [&](const ICommonContainerFSItemPtr& folder) {
      TUTF8NamedInterfaceList list;
      folder->FillItemsByMask(QStringLiteral("*.*"), QString(), false, list, nullptr, false);
      for (int i = 0; i < list.GetCount(); ++i) {
        const IInterfacePtr item = list.GetInterface(i);
        const auto element = std::dynamic_pointer_cast<ICommonFSElement>(item);
        if (!element || (element->GetFlags() & (kLinkFlag | kOtherFlag))) continue;
        if (const auto container = std::dynamic_pointer_cast<ICommonContainerFSItem>(item))
          collect(container);
        else if (const auto file = std::dynamic_pointer_cast<ICommonFileFSItem>(item))
          files.push_back({BlockTimeMs(element->GetUpdateDateTimeGMT()), file->GetSize(), element});
      }
    };
    if (const auto folder = Supports<ICommonFolderFSItem>(rootItem)) collect(folder);
    qint64 total = 0;
    for (const TEntry& entry : files) total += entry.Size;
    const qint64 limit = GetMaxCacheFolderSize();
    // Trimming starts above about two thirds of the limit and stops once below it. With a limit of
    // 900 and a total of 800 in files of 100, the total goes through 700 and 600 to 500, as 600
    // gives exactly 900 and doesn't stop it. With a limit of 0 the stop is never reached, so every
    // file found is tried.
    if (limit < (total / 2) * 3) {
      // A block's time is that of the remote file, so the first to go are those whose remote file
      // has gone unchanged longest, not those stored first.
      std::stable_sort(files.begin(), files.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
      for (const TEntry& entry : files) {
        // A file that can't be deleted stays in the total, and the loop moves on to the next.
        if (entry.Element->Delete()) total -= entry.Size;
        if ((total / 2) * 3 < limit) break;
      }
    }
    // Replaces the running count with the size of the whole root, including the folders of other
    // users' caches.
    FCacheFolderSize = total;
  } catch (const std::exception&) {
    FCacheFolderSize = std::numeric_limits<qint64>::max();
  }
}
