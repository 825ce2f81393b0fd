#include "foundation/system/ShellTools.h"

#include "foundation/platform/IconRegistry.h"
#include "foundation/platform/OSError.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <vector>

namespace {
std::mutex GDialogLock;
std::shared_ptr<IFolderDialog> GDialog;

[[noreturn]] void Malformed() {
  throw ECheckError(QStringLiteral("Malformed item ID list"));
}

int CountAt(const QByteArray& bytes, int offset) {
  if (offset < 0 || offset + 2 > bytes.size()) Malformed();
  return static_cast<unsigned char>(bytes.at(offset)) |
         (static_cast<unsigned char>(bytes.at(offset + 1)) << 8);
}

// The offsets of the items and, last, of the terminator. Every count is checked
// against the block, so a damaged list is an error and never a read past its end.
std::vector<int> ItemOffsets(const QByteArray& bytes) {
  std::vector<int> offsets;
  int pos = 0;
  for (;;) {
    const int count = CountAt(bytes, pos);
    offsets.push_back(pos);
    if (count == 0) return offsets;
    if (count < 2 || pos + count > bytes.size()) Malformed();
    pos += count;
  }
}

QString SlashTerminated(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString DriveIconName(TDriveType type) {
  switch (type) {
    case dtRemovable:
      return QStringLiteral("drive-removable-media");
    case dtRemote:
      return QStringLiteral("folder-remote");
    case dtCDRom:
      return QStringLiteral("media-optical");
    case dtFixed:
    case dtRamDisk:
      return QStringLiteral("drive-harddisk");
    default:
      return QString();
  }
}

// A folder whose device differs from its parent's is the root of a mount.
bool IsMountRoot(const QString& path, const struct stat& st) {
  if (path == QLatin1String("/")) return true;
  QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
  if (parent.isEmpty()) parent = QStringLiteral("/");
  struct stat parentSt;
  if (::stat(PathCodec::Encode(parent).constData(), &parentSt) != 0) return false;
  return parentSt.st_dev != st.st_dev;
}

QString FolderIconName(const QString& path, const struct stat& st, bool openIcon) {
  if (IsMountRoot(path, st)) {
    try {
      TVolumeInfo volumes;
      const auto mounts = volumes.Mounts();
      for (const auto& drive : TVolumeInfo::DrivesOf(mounts, volumes))
        if (drive.Mount.MountPoint == path) {
          QString name = DriveIconName(drive.Type);
          if (!name.isEmpty()) return name;
        }
    } catch (const ELastWin32Error&) {
      // No mount table: an ordinary folder icon will do.
    }
  }
  return openIcon ? QStringLiteral("folder-open") : QStringLiteral("folder");
}
}  // namespace

QString GetFolderPath(int csidl) {
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return XdgUserDir(TXdgUserDir::Desktop);
    case CSIDL_PERSONAL:
      return XdgUserDir(TXdgUserDir::Documents);
    case CSIDL_MYMUSIC:
      return XdgUserDir(TXdgUserDir::Music);
    case CSIDL_MYVIDEO:
      return XdgUserDir(TXdgUserDir::Videos);
    case CSIDL_MYPICTURES:
      return XdgUserDir(TXdgUserDir::Pictures);
    case CSIDL_TEMPLATES:
      return XdgUserDir(TXdgUserDir::Templates);
    case CSIDL_PROFILE:
      return HomeFolder();
    case CSIDL_APPDATA:
      return XdgConfigHome();
    case CSIDL_LOCAL_APPDATA:
      return XdgDataHome();
    case CSIDL_INTERNET_CACHE:
      return XdgCacheHome();
    case CSIDL_STARTMENU:
      return XdgDataHome() + QLatin1String("/applications");
    // Shared by every user of the machine.
    case CSIDL_COMMON_APPDATA:
    case CSIDL_COMMON_DOCUMENTS:
      return CommonAppDataFolder();
    default:
      throw ECheckError(QStringLiteral("Failed to find folder path"));
  }
}

QString GetCommonSettingsPathPrefix() {
  return SlashTerminated(GetFolderPath(CSIDL_COMMON_APPDATA));
}
QString GetUserSettingsPathPrefix() {
  return SlashTerminated(GetFolderPath(CSIDL_APPDATA));
}
QString GetLocalUserSettingsPathPrefix() {
  return SlashTerminated(GetFolderPath(CSIDL_LOCAL_APPDATA));
}

void SetFolderDialog(std::shared_ptr<IFolderDialog> dialog) {
  std::lock_guard lock(GDialogLock);
  GDialog = std::move(dialog);
}

std::shared_ptr<IFolderDialog> GetFolderDialog() {
  std::lock_guard lock(GDialogLock);
  return GDialog;
}

bool BrowseForFolder(QObject* owner, const QString& title, QString& folder, unsigned flags) {
  // The dialog is given the start folder; the process's current folder is never
  // touched, since other threads resolve relative paths against it.
  std::shared_ptr<IFolderDialog> dialog = GetFolderDialog();
  if (!dialog) return false;
  return dialog->Execute(owner, title, folder, flags != 0 ? flags : kDefaultBrowseFlags);
}

TItemIDList TItemIDList::FromBytes(const QByteArray& bytes) {
  TItemIDList list;
  list.FBytes = bytes;
  list.FNil = false;
  // The checks of ItemOffsets without keeping the offsets.
  for (int pos = 0, count = CountAt(bytes, pos); count != 0; pos += count, count = CountAt(bytes, pos))
    if (count < 2 || pos + count > bytes.size()) Malformed();
  return list;
}

TItemIDList CreatePIDL(int size) {
  if (size < 0) throw ECheckError(QStringLiteral("Invalid item ID list size"));
  TItemIDList list;
  list.FBytes = QByteArray(size, '\0');
  list.FNil = false;
  return list;
}

int NextPIDL(const TItemIDList& list, int offset) {
  if (list.IsNil()) Malformed();
  const int count = CountAt(list.Bytes(), offset);
  if (count != 0 && (count < 2 || offset + count > list.Bytes().size())) Malformed();
  return offset + count;
}

int GetPIDLSize(const TItemIDList& list) {
  if (list.IsNil()) return 0;
  return ItemOffsets(list.Bytes()).back() + 2;
}

int GetPidlItemCount(const TItemIDList& list) {
  if (list.IsNil()) return 0;
  return static_cast<int>(ItemOffsets(list.Bytes()).size()) - 1;
}

TItemIDList CopyPIDL(const TItemIDList& list) {
  if (list.IsNil()) return TItemIDList();
  return TItemIDList::FromBytes(list.Bytes().left(GetPIDLSize(list)));
}

TItemIDList ConcatPIDLs(const TItemIDList& first, const TItemIDList& second) {
  QByteArray bytes;
  if (!first.IsNil()) bytes = first.Bytes().left(GetPIDLSize(first) - 2);
  if (!second.IsNil())
    bytes += second.Bytes().left(GetPIDLSize(second));
  else
    bytes += QByteArray(2, '\0');
  return TItemIDList::FromBytes(bytes);
}

void StripLastID(TItemIDList& list) {
  if (list.IsNil()) return;
  const std::vector<int> offsets = ItemOffsets(list.Bytes());
  if (offsets.size() < 2) return;
  const int last = offsets[offsets.size() - 2];
  QByteArray bytes = list.Bytes().left(last);
  bytes += QByteArray(2, '\0');
  list = TItemIDList::FromBytes(bytes);
}

TItemIDList GetParentPIDL(const TItemIDList& list) {
  TItemIDList parent = CopyPIDL(list);
  StripLastID(parent);
  return parent;
}

TItemIDList RelativeFromAbsolute(const TItemIDList& list) {
  if (list.IsNil()) return TItemIDList();
  const std::vector<int> offsets = ItemOffsets(list.Bytes());
  if (offsets.size() < 2) return CopyPIDL(list);
  const int last = offsets[offsets.size() - 2];
  return TItemIDList::FromBytes(list.Bytes().mid(last, offsets.back() - last) + QByteArray(2, '\0'));
}

void DisposePIDL(TItemIDList& list) {
  list = TItemIDList();
}

void FreePIDL(TItemIDList list) {}

TItemIDList MakeItemIDList(const QList<QByteArray>& items) {
  QByteArray bytes;
  for (const QByteArray& item : items) {
    const qsizetype count = item.size() + 2;
    if (count > 0xFFFF) throw ECheckError(QStringLiteral("Item ID too large"));
    bytes.append(static_cast<char>(count & 0xFF));
    bytes.append(static_cast<char>(count >> 8));
    bytes.append(item);
  }
  bytes += QByteArray(2, '\0');
  return TItemIDList::FromBytes(bytes);
}

QList<QByteArray> ItemIDListItems(const TItemIDList& list) {
  QList<QByteArray> items;
  if (list.IsNil()) return items;
  const std::vector<int> offsets = ItemOffsets(list.Bytes());
  for (size_t i = 0; i + 1 < offsets.size(); ++i)
    items.append(list.Bytes().mid(offsets[i] + 2, offsets[i + 1] - offsets[i] - 2));
  return items;
}

QString StrRetToString(const QString& text) {
  auto isMark = [](QChar c) { return c == QLatin1Char('?') || c == QChar(0x200E) || c == QChar(0x200F); };
  const bool digitSecond =
      text.size() >= 2 && text.at(1) >= QLatin1Char('0') && text.at(1) <= QLatin1Char('9');
  if (!digitSecond || !isMark(text.at(0))) return text;
  QString result;
  result.reserve(text.size());
  for (QChar c : text)
    if (!isMark(c)) result.append(c);
  return result;
}

namespace {
int TypeIconIndexLookedUp(const QString& name) {
  const QMimeDatabase database;
  const QList<QMimeType> types = database.mimeTypesForFileName(name);
  if (types.isEmpty()) return 0;
  return IconRegistry().IndexOf(types.first().iconName());
}

// The icon of a file's type by its name, kept per name ending. A type database lookup
// costs tens of microseconds, and a screen of a large folder asks for hundreds of
// names that differ only before their suffix.
//
// The type of a name is decided by the type database's glob patterns. A pattern
// "*.<text>" without wildcards matches exactly the names that end in ".<text>", and
// that depends only on the part of the name from its first dot on: names alike there
// match the same such patterns. Any other pattern ("Makefile", "README*", "*.[1-9]",
// "*~") may tell names with the same ending apart, so a name that could match one of
// them (compared without case, to be sure) is always looked up. The patterns are read
// from the globs2 files of the same data folders the type database reads; when one of
// those folders has none, every name is looked up.
class TTypeIconCache {
 public:
  int IndexOf(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString ending = dot < 0 ? QString() : name.mid(dot);
    std::unique_lock lock(FLock);
    CheckPatternsLocked();
    const bool cached = FUsable && !FIrregular.match(name).hasMatch();
    if (cached) {
      const auto found = FByEnding.constFind(ending);
      if (found != FByEnding.constEnd()) return *found;
    }
    const quint64 readings = FReadings;
    lock.unlock();
    const int index = TypeIconIndexLookedUp(name);
    lock.lock();
    // Not when the patterns were read again meanwhile.
    if (cached && readings == FReadings) FByEnding.insert(ending, index);
    return index;
  }

 private:
  struct TSource {
    QString Path;
    qint64 ModifiedNs = 0;
    qint64 Size = 0;
  };

  static std::optional<TSource> SourceOf(const QString& path) {
    struct stat st;
    if (::stat(PathCodec::Encode(path).constData(), &st) != 0) return std::nullopt;
    return TSource{path, static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<qint64>(st.st_size)};
  }

  // The database is read again when it changes (a package installed while the program
  // runs): its files are looked at again at most every few seconds.
  void CheckPatternsLocked() {
    if (FChecked.isValid() && FChecked.elapsed() < 5000) return;
    const bool first = !FChecked.isValid();
    FChecked.start();
    std::vector<TSource> sources;
    bool complete = true;
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                   QStandardPaths::LocateDirectory)) {
      std::optional<TSource> source = SourceOf(folder + QLatin1String("/globs2"));
      if (!source) complete = false;
      else sources.push_back(*source);
    }
    if (!first && SameSources(sources, FSources) && complete == FComplete) return;
    FSources = sources;
    FComplete = complete;
    FByEnding.clear();
    ++FReadings;
    FUsable = complete && !sources.empty() && ReadIrregularPatterns(sources);
  }

  static bool SameSources(const std::vector<TSource>& a, const std::vector<TSource>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].Path != b[i].Path || a[i].ModifiedNs != b[i].ModifiedNs || a[i].Size != b[i].Size) return false;
    return true;
  }

  bool ReadIrregularPatterns(const std::vector<TSource>& sources) {
    static const QRegularExpression wildcard(QStringLiteral("[*?\\[]"));
    QStringList alternatives;
    for (const TSource& source : sources) {
      QFile file(source.Path);
      if (!file.open(QIODevice::ReadOnly)) return false;
      while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // weight:type:pattern[:flags]
        const qsizetype first = line.indexOf(QLatin1Char(':'));
        const qsizetype second = first < 0 ? -1 : line.indexOf(QLatin1Char(':'), first + 1);
        if (second < 0) return false;
        // The flags after a last colon; a pattern with a colon of its own is taken
        // both ways.
        const QString field = line.mid(second + 1);
        QStringList patterns{field};
        if (const qsizetype flags = field.lastIndexOf(QLatin1Char(':')); flags >= 0) patterns.append(field.left(flags));
        for (const QString& pattern : patterns)
          if (!pattern.isEmpty() && !(pattern.startsWith(QLatin1String("*.")) && !pattern.mid(2).contains(wildcard)))
            alternatives.append(QRegularExpression::wildcardToRegularExpression(pattern));
      }
    }
    if (alternatives.isEmpty()) {
      FIrregular = QRegularExpression(QStringLiteral("(?!)"));
      return true;
    }
    FIrregular = QRegularExpression(QStringLiteral("(?:") + alternatives.join(QStringLiteral(")|(?:")) +
                                        QLatin1Char(')'),
                                    QRegularExpression::CaseInsensitiveOption);
    FIrregular.optimize();
    return FIrregular.isValid();
  }

  std::mutex FLock;
  QElapsedTimer FChecked;
  std::vector<TSource> FSources;
  bool FComplete = false;
  bool FUsable = false;
  QRegularExpression FIrregular;
  QHash<QString, int> FByEnding;
  quint64 FReadings = 0;
};

TTypeIconCache& TypeIconCache() {
  static TTypeIconCache cache;
  return cache;
}
}  // namespace

int GetImageIndexForPath(const QString& path, bool openIcon, bool largeIcon) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  struct stat st;
  if (!p.isEmpty() && ::stat(PathCodec::Encode(p).constData(), &st) == 0 && S_ISDIR(st.st_mode))
    return IconRegistry().IndexOf(FolderIconName(p, st, openIcon));
  // Files (present or not) by the type their name tells; the content is not read.
  return TypeIconCache().IndexOf(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
}
