#include "copyengine/records/SFBadSectorStorage.h"

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Streams.h"
#include "foundation/system/AccessTools.h"
#include "foundation/text/LiteTools.h"

#include <QHash>
#include <QLatin1String>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

namespace {

// The normal form is kept to stored paths of at most 259 characters, as it always has
// been, so a target's record stays where earlier runs put it; this also keeps the
// whole path far below PATH_MAX.
constexpr qsizetype kMaxNormalInfoPathLength = 259;

QString Latin1(const char* AText) {
  return QString::fromLatin1(AText);
}

TNamedMutex CreatePersistentLock() {
  TDACLBuilder dacl;
  dacl.BuildRegisteredUsersFileAccessDACL();
  return TNamedMutex::Create(QString::fromLatin1(kSFCopyInfoPersistentStorageMutexName), false,
                             dacl.DACLPointer());
}

class TMutexHolder {
 public:
  explicit TMutexHolder(TNamedMutex& AMutex) : FMutex(AMutex) { Check(FMutex.Acquire(kWaitInfinite)); }
  ~TMutexHolder() { FMutex.Release(); }
  TMutexHolder(const TMutexHolder&) = delete;
  TMutexHolder& operator=(const TMutexHolder&) = delete;

 private:
  TNamedMutex& FMutex;
};

bool IsKeyEscaped(QChar c) {
  return c == QLatin1Char('=') || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\\');
}

// Removes what a save killed between writing and renaming left beside the info file:
// "<name>.tmp" and up to eight hex digits.
void RemoveLeftTemporaries(const QString& AInfoPath) {
  const QByteArray path = PathCodec::Encode(AInfoPath);
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return;
  const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
  const QByteArray prefix = path.mid(slash + 1) + ".tmp";
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!name.startsWith(prefix)) continue;
    const QByteArray digits = name.mid(prefix.size());
    if (digits.isEmpty() || digits.size() > 8) continue;
    if (!std::all_of(digits.cbegin(), digits.cend(), [](char c) { return std::isxdigit(uchar(c)); })) continue;
    ::unlinkat(::dirfd(dir), name.constData(), 0);
  }
  ::closedir(dir);
}

// A record file (or the association list) that is a FIFO, a device or a link would
// hang or mislead the load.
void CheckRegularInfoFile(const QString& AInfoPath) {
  struct stat st {};
  if (::lstat(PathCodec::Encode(AInfoPath).constData(), &st) != 0) return;  // the load says why
  if (!S_ISREG(st.st_mode))
    throw EFOpenError(QStringLiteral("The bad-block record \"%1\" is not a regular file").arg(AInfoPath));
}

// The entries of one record folder as FileExists sees them: a folder does not count;
// a link, or an entry the listing gives no type for, needs a look of its own.
class TRecordFolderListing {
 public:
  // False when the folder could not be listed to its end.
  bool Read(const QString& AFolder) {
    DIR* dir = ::opendir(PathCodec::Encode(AFolder).constData());
    // A folder that is not there holds no record.
    if (!dir) return errno == ENOENT || errno == ENOTDIR;
    bool complete = true;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        complete = errno == 0;
        break;
      }
      if (entry->d_type == DT_DIR) continue;
      (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN ? FUnsure : FFiles).insert(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return complete;
  }

  // The answer for an info file, given where its name resolves to, when the listing of
  // AFolder gives one.
  std::optional<bool> Exists(const QString& AFolder, const QString& path) const {
    if (!path.startsWith(AFolder)) return std::nullopt;
    const QString name = path.mid(AFolder.size());
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    return ExistsName(PathCodec::Encode(name));
  }

  // The same for a name already in bytes.
  std::optional<bool> ExistsName(const QByteArray& AName) const {
    if (FUnsure.contains(AName)) return std::nullopt;
    return FFiles.contains(AName);
  }

  bool Empty() const { return FFiles.isEmpty() && FUnsure.isEmpty(); }

 private:
  QSet<QByteArray> FFiles;
  QSet<QByteArray> FUnsure;
};

}  // namespace

class TSFCopyInfoPersistentStorage::TPresence : public TSFInfoPresence {
 public:
  // The folder prefix is taken once: an analysis asks for every target of the job.
  explicit TPresence(TSFCopyInfoPersistentStorage& AStorage)
      : FStorage(AStorage),
        FPrefix(TCommonUserFolderFileBackend::FolderPrefix()),
        FNormalFolder(Resolve(Latin1(kSFBadSectorsInFilesFolder))) {
    FNormalListed = FNormal.Read(FNormalFolder);
  }

  std::optional<bool> InfoForFileExists(const QString& ABadFile) override {
    // Most jobs meet no stored record at all: then no target's names need working out.
    if (NothingStored()) return false;
    // A job asks for every target: the usual one, whose record name is far from both
    // limits, is looked up in bytes without the exact measure below. A name has no
    // more characters than bytes, so within the path limit in bytes is within it.
    if (FNormalListed) {
      QByteArray name;
      AppendPathBytesAsFileName(PathCodec::Encode(ABadFile), name);
      name += kSFBadDataExtension;
      if (FNormalFolder.size() + name.size() <= kMaxNormalInfoPathLength &&
          name.size() <= NAME_MAX - kAtomicWriteSuffixBytes)
        return FNormal.ExistsName(name);
    }
    const QString normal = NormalInfoFileName(ABadFile);
    const QString normalPath = Resolve(normal);
    if (!NeedsLongPathForm(normal, normalPath))
      return FNormalListed ? FNormal.Exists(FNormalFolder, normalPath) : std::nullopt;
    if (!FLongTried) ReadLongForm();
    if (!FLongListed) return std::nullopt;
    const auto it = FAssociations.constFind(AssociationKey(ABadFile));
    if (it == FAssociations.cend() || it->isEmpty()) return false;
    return FLong.Exists(FLongFolder, Resolve(Latin1(kSFBadSectorsInLongFilePathFilesFolder) + *it));
  }

 private:
  // True when the record folder was listed empty and the long-name list holds no entry.
  bool NothingStored() {
    if (!FNormalListed || !FNormal.Empty()) return false;
    if (!FLongTried) ReadLongForm();
    return FLongListed && FAssociations.isEmpty();
  }

  void ReadLongForm() {
    FLongTried = true;
    try {
      TMutexHolder hold(FStorage.FPersistentLock);
      FStorage.ReloadAssociations();
      const TUTF8RTHashedStringList& list = FStorage.FInfoAssociations;
      // The first line of a name is the one a lookup finds.
      for (int i = 0; i < list.Count(); ++i)
        if (const QString name = list.Names(i); !FAssociations.contains(name))
          FAssociations.insert(name, list.ValueFromIndex(i));
    } catch (const Exception&) {
      return;  // each long-path target asks the storage, which fails that file alone
    }
    FLongFolder = Resolve(Latin1(kSFBadSectorsInLongFilePathFilesFolder));
    FLongListed = FLong.Read(FLongFolder);
  }

  QString Resolve(const QString& AName) const {
    return TCommonUserFolderFileBackend::ResolvePathUnder(FPrefix, AName);
  }

  TSFCopyInfoPersistentStorage& FStorage;
  const QString FPrefix;
  const QString FNormalFolder;
  TRecordFolderListing FNormal;
  bool FNormalListed = false;
  bool FLongTried = false;
  bool FLongListed = false;
  QString FLongFolder;
  TRecordFolderListing FLong;
  QHash<QString, QString> FAssociations;
};

TSFCopyInfoPersistentStorage::TSFCopyInfoPersistentStorage() : FPersistentLock(CreatePersistentLock()) {
  // Keys are local paths, which differ by case alone.
  FInfoAssociations.SetCaseSensitive(true);
}

TSFCopyInfoPersistentStorage::~TSFCopyInfoPersistentStorage() = default;

QString TSFCopyInfoPersistentStorage::NormalInfoFileName(const QString& ABadFile) {
  return Latin1(kSFBadSectorsInFilesFolder) + EncodePathAsFileName(ABadFile) + Latin1(kSFBadDataExtension);
}

bool TSFCopyInfoPersistentStorage::NeedsLongPathForm(const QString& ANormalInfoFileName) {
  return NeedsLongPathForm(ANormalInfoFileName, TCommonUserFolderFileBackend::ResolvePath(ANormalInfoFileName));
}

bool TSFCopyInfoPersistentStorage::NeedsLongPathForm(const QString& ANormalInfoFileName,
                                                     const QString& AResolvedPath) {
  // Measured where the files really are. The encoded path is one file name, so
  // NAME_MAX binds long before the whole path does: '/' costs three bytes, other
  // characters up to four.
  if (AResolvedPath.size() > kMaxNormalInfoPathLength) return true;
  const QString name = ANormalInfoFileName.mid(qsizetype(sizeof(kSFBadSectorsInFilesFolder) - 1));
  return PathCodec::Encode(name).size() > NAME_MAX - kAtomicWriteSuffixBytes;
}

QString TSFCopyInfoPersistentStorage::AssociationKey(const QString& ABadFile) {
  if (std::none_of(ABadFile.cbegin(), ABadFile.cend(), IsKeyEscaped)) return ABadFile;
  static const char kHex[] = "0123456789ABCDEF";
  QString key;
  key.reserve(ABadFile.size() + 8);
  for (QChar c : ABadFile) {
    if (IsKeyEscaped(c)) {
      key += QLatin1Char('\\');
      key += QLatin1Char(kHex[c.unicode() >> 4]);
      key += QLatin1Char(kHex[c.unicode() & 15]);
    } else {
      key += c;
    }
  }
  return key;
}

QString TSFCopyInfoPersistentStorage::MakeBadInfoFileNameForBadFile(const QString& ABadFile,
                                                                    bool ACreateAssociationIfNotExists) {
  const QString normal = NormalInfoFileName(ABadFile);
  if (!NeedsLongPathForm(normal)) return normal;

  // Read, change and write the list in one hold of the mutex, so an entry another
  // process adds meanwhile is neither missed nor overwritten.
  TMutexHolder hold(FPersistentLock);
  ReloadAssociations();
  const QString key = AssociationKey(ABadFile);
  QString value = FInfoAssociations.Values(key);
  if (value.isEmpty()) {
    if (!ACreateAssociationIfNotExists) return QString();
    value = NewGuidDigits() + Latin1(kSFBadDataExtension);
    FInfoAssociations.Add(key + QLatin1Char('=') + value);
    SaveAssociations();
  }
  return Latin1(kSFBadSectorsInLongFilePathFilesFolder) + value;
}

void TSFCopyInfoPersistentStorage::ReloadAssociations() {
  // The file-mode stamp only tells whether the list exists, not whether another
  // process changed it, so an existing list is always read afresh.
  TCommonUserFolderClient& client = CommonUserFolderClient();
  const QString listName = Latin1(kSFBadSectorsAssociationsList);
  FInfoAssociations.Clear();
  if (client.GetFileStamp(listName) == 0) return;
  CheckRegularInfoFile(TCommonUserFolderFileBackend::ResolvePath(listName));
  TMemoryStream stream;
  client.LoadStreamFromFile(stream, listName);
  QByteArray bytes = stream.Bytes();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // Keys are paths: the path codec keeps undecodable name bytes apart.
  FInfoAssociations.SetText(PathCodec::Decode(bytes));
}

void TSFCopyInfoPersistentStorage::SaveAssociations() {
  TMemoryStream stream(PathCodec::Encode(FInfoAssociations.Text()));
  Check(stream.Seek(0, soBeginning) == 0);
  RemoveLeftTemporaries(TCommonUserFolderFileBackend::ResolvePath(Latin1(kSFBadSectorsAssociationsList)));
  CommonUserFolderClient().SaveStreamToFile(stream, Latin1(kSFBadSectorsAssociationsList), true);
}

bool TSFCopyInfoPersistentStorage::InfoForFileExists(const QString& ABadFile) {
  const QString name = MakeBadInfoFileNameForBadFile(ABadFile, false);
  return !name.isEmpty() && CommonUserFolderClient().FileExists(name);
}

std::unique_ptr<TSFInfoPresence> TSFCopyInfoPersistentStorage::InfoPresence() {
  // The listings read the folder itself, which only the file mode keeps.
  if (!TCommonUserFolderClient::IsFileMode()) return nullptr;
  return std::make_unique<TPresence>(*this);
}

void TSFCopyInfoPersistentStorage::DeleteInfoForFile(const QString& ABadFile) {
  const QString name = MakeBadInfoFileNameForBadFile(ABadFile, false);
  if (!name.isEmpty()) CommonUserFolderClient().DeleteFile(name);
}

void TSFCopyInfoPersistentStorage::SaveInfoForBadFile(TStream& AInfo, const QString& ABadFile) {
  const QString name = MakeBadInfoFileNameForBadFile(ABadFile, true);
  RemoveLeftTemporaries(TCommonUserFolderFileBackend::ResolvePath(name));
  CommonUserFolderClient().SaveStreamToFile(AInfo, name, false);
}

void TSFCopyInfoPersistentStorage::LoadInfoForBadFile(TStream& AInfo, const QString& ABadFile) {
  const QString name = MakeBadInfoFileNameForBadFile(ABadFile, true);
  CheckRegularInfoFile(TCommonUserFolderFileBackend::ResolvePath(name));
  CommonUserFolderClient().LoadStreamFromFile(AInfo, name);
}
