/*
 * Decides, for a path or URL, whether it is handled by plain POSIX calls, goes through the file
 * system manager or is refused, and then looks up, stats, creates and deletes on the routed side.
 * Questions to the manager mostly turn an Exception into a traced default, and that default
 * differs by function. TSFFilteredFolders keeps the filter answer per folder, so a run over many
 * files need not ask for each one; it checks a kept answer by age, folder identity and the watch's
 * change count. TSFRoutedRoots holds path prefixes, which SFStatOnRoute consults to choose between
 * a routed stat and lstat.
 */
#include "copyengine/fsroute/PathRoute.h"

#include "copyengine/fsroute/RoutedWalk.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FileSystemManager.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr QLatin1String kSchemeEnd("://");

qsizetype SchemeLength(const QString& APath) {
  // A local path starts with '/': it is told apart without a search of the whole path.
  if (APath.isEmpty() || APath.at(0).unicode() > 127 || !APath.at(0).isLetter()) return -1;
  const qsizetype end = APath.indexOf(kSchemeEnd);
  if (end <= 0) return -1;
  for (qsizetype i = 1; i < end; ++i) {
    const QChar c = APath.at(i);
    if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')) return -1;
  }
  return end;
}

}  // namespace

bool SFHasUrlScheme(const QString& APath) { return SchemeLength(APath) > 0; }

bool SFUrlClimbs(const QString& APath) {
  const qsizetype end = SchemeLength(APath);
  const QString rest = end > 0 ? APath.mid(end + kSchemeEnd.size()) : APath;
  for (const QString& part : rest.split(u'/'))
    if (part == QLatin1String("..")) return true;
  return false;
}

QString SFTrimUrl(const QString& APath) {
  QString p = APath;
  while (p.size() > 1 && p.endsWith(u'/') && !p.endsWith(kSchemeEnd)) p.chop(1);
  return p;
}

QString SFLowerUrlScheme(const QString& APath) {
  const qsizetype scheme = SchemeLength(APath);
  if (scheme <= 0) return APath;
  return APath.left(scheme).toLower() + APath.mid(scheme);
}

// Zero is a known size and passes through; negative values and those above 2^62 both become -1, so
// a caller has one value to test for "unknown".
std::int64_t SFKnownSize(std::int64_t ASize) {
  constexpr std::int64_t kLargest = std::int64_t(1) << 62;
  return ASize < 0 || ASize > kLargest ? -1 : ASize;
}

TSFPathRoute SFPathRoute(const QString& APath) {
  if (APath.isEmpty()) return TSFPathRoute::Refused;
  const qsizetype scheme = SchemeLength(APath);
  try {
    if (scheme > 0) {
      // Local names go through POSIX calls; a "file://" name would be a second
      // spelling of them that skips every local check.
      if (APath.left(scheme).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return TSFPathRoute::Refused;
      return FileSystemManager()->GetFileSystemByURL(APath) ? TSFPathRoute::Routed : TSFPathRoute::Refused;
    }
    if (!APath.startsWith(u'/')) return TSFPathRoute::Refused;
    // A chain further down is enough to route the whole path, so a folder is not treated as local
    // while something inside it is filtered.
    return FileSystemManager()->HasStreamFilterChainAtOrBelow(APath) ? TSFPathRoute::Routed
                                                                     : TSFPathRoute::Local;
  } catch (const Exception& e) {
    TraceException(e);
  }
  // Reached only after an exception: an absolute local path falls back to Local, whereas a URL has
  // no POSIX way to fall back on and is refused.
  return scheme > 0 || !APath.startsWith(u'/') ? TSFPathRoute::Refused : TSFPathRoute::Local;
}

bool SFFilteredLocalFile(const QString& APath) {
  if (!APath.startsWith(u'/')) return false;
  try {
    return FileSystemManager()->HasStreamFilterChain(APath);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return false;
}

// Here doubt answers true, for a path that is not absolute as well as for a failed question, the
// opposite of SFFilteredLocalFile. A folder also counts as filtered for a chain anywhere below it.
bool SFFilteredLocalEntry(const QString& APath, bool AFolder) {
  if (!APath.startsWith(u'/')) return true;
  try {
    const IFileSystemManagerPtr manager = FileSystemManager();
    return AFolder ? manager->HasStreamFilterChainAtOrBelow(APath) : manager->HasStreamFilterChain(APath);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return true;
}

bool SFLinkedOnFilteredDisk(const QString& APath) {
  if (!APath.startsWith(u'/')) return false;
  try {
    return FileSystemManager()->HasLinksOnFilteredDisk(APath);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return false;
}

// Works from a status the caller already holds, so no path is needed; a failed question answers
// false, as in the overload above.
bool SFLinkedOnFilteredDisk(const struct stat& AStatus) {
  try {
    return FileSystemManager()->StatusHasLinksOnFilteredDisk(AStatus);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return false;
}

TSFFilteredFolders::TSFFilteredFolders(std::shared_ptr<TSFFolderWatch> AWatch)
    : TSFFilteredFolders(
          [](const QString& AFolder, std::optional<TLocalFolderId>& AReached) -> std::optional<bool> {
            try {
              TLocalFolderId reached;
              const std::optional<bool> filtered =
                  FileSystemManager()->HasStreamFilterChainForFilesIn(AFolder, &reached);
              // Device and inode both zero mean that no folder was identified; AReached then stays
              // empty, and FileFiltered has no identity to compare later.
              if (reached.Device != 0 || reached.Inode != 0) AReached = reached;
              return filtered;
            } catch (const Exception& e) {
              TraceException(e);
            }
            // An empty answer is not "unfiltered": it makes FileFiltered ask about the single file
            // instead.
            return std::nullopt;
          },
          SFFilteredLocalFile, LocalIdentity::IdOfPath, std::move(AWatch)) {}

TSFFilteredFolders::TSFFilteredFolders(TFolderQuestion AFolderQuestion, TFileQuestion AFileQuestion,
                                       TIdentityQuestion AIdentityQuestion,
                                       std::shared_ptr<TSFFolderWatch> AWatch)
    : FFolderQuestion(std::move(AFolderQuestion)),
      FFileQuestion(std::move(AFileQuestion)),
      FIdentityQuestion(std::move(AIdentityQuestion)),
      FWatch(std::move(AWatch)) {}

// Answers for the file's folder, cut at the last slash: "/a/b.txt" asks about "/a", "/b.txt" about
// "/". The lock covers only the table, not the questions, which may reach the disk; another thread
// can therefore change the slot in between, and it is checked again before storing.
bool TSFFilteredFolders::FileFiltered(const QString& APath) {
  if (!APath.startsWith(u'/')) return false;
  const qsizetype slash = APath.lastIndexOf(u'/');
  const QStringView folder = slash == 0 ? QStringView(u"/") : QStringView(APath).left(slash);
  const auto now = std::chrono::steady_clock::now();
  // Read before anything is decided, so a change during the decision counts against it.
  const std::uint64_t changes = FWatch ? FWatch->Changes() : 0;
  std::optional<std::size_t> slot;
  std::optional<TLocalFolderId> reached;
  bool filtered = false;
  {
    std::lock_guard lock(FLock);
    for (std::size_t i = 0; i < FKnown.size(); ++i)
      if (!FKnown[i].Folder.isNull() && FKnown[i].Folder == folder) {
        const TKnown& known = FKnown[i];
        slot = i;
        filtered = known.Filtered;
        // Without an identity there is nothing to compare, so such an answer holds for as long as
        // it keeps its slot.
        if (!known.Reached) return filtered;
        // A second is the longest any identified answer lasts, watched or not. Within it, a
        // watched folder costs only a comparison of counts, an unwatched one a fresh look at its
        // identity.
        if (now - known.Time < std::chrono::seconds(1)) {
          // A change seen may have moved what the watch follows: asked again in full.
          if (known.Watched) {
            if (known.Changes == changes) return filtered;
          } else {
            reached = known.Reached;
          }
        }
        break;
      }
  }
  const QString name = folder.toString();
  const auto reachesNow = [this, &name](const TLocalFolderId& AReached) {
    // The same object through the same mount: a folder replaced or renamed, a link
    // turned elsewhere, a mount made over the folder or taken away all differ here.
    const std::optional<TLocalFolderId> current = FIdentityQuestion(name);
    return current && *current == AReached && current->MountId == AReached.MountId;
  };
  if (reached && reachesNow(*reached)) return filtered;
  std::optional<TLocalFolderId> newlyReached;
  const std::optional<bool> answer = FFolderQuestion(name, newlyReached);
  // Watched once the answer is known, then one look covers a change made before the
  // watch took hold; every later change is counted.
  const bool watched = answer && newlyReached && FWatch && FWatch->Watch(name) && reachesNow(*newlyReached);
  {
    std::lock_guard lock(FLock);
    // The slot found earlier may have been given to another folder while the lock was released.
    const bool kept = slot && FKnown[*slot].Folder == name;
    if (!answer) {
      // Its files are asked one by one until the folder answers for them all.
      if (kept) FKnown[*slot] = {};
    } else {
      // A folder asked again keeps its place; a new one takes the oldest.
      std::size_t at = FNext;
      if (kept)
        at = *slot;
      else
        FNext = (FNext + 1) % FKnown.size();
      // Both the time and the count date from before the question, so a change that came during it
      // leaves a count that no longer matches on the next call.
      FKnown[at] = {name, *answer, newlyReached, now, watched, changes};
    }
  }
  return answer ? *answer : FFileQuestion(APath);
}

void TSFRoutedRoots::Add(const QString& ARoot) {
  // The closing slash keeps a root from matching a sibling: "/a/b/" covers "/a/b/c" but not
  // "/a/bc".
  const QString root = ARoot.endsWith(u'/') ? ARoot : ARoot + u'/';
  if (!FRoots.contains(root)) FRoots.append(root);
}

void TSFRoutedRoots::AskAhead(const QString& APath) {
  if (!APath.startsWith(u'/')) return;
  const QStringView folder = QStringView(APath).left(std::max<qsizetype>(APath.lastIndexOf(u'/'), 1));
  for (const QString& asked : FAskedAhead)
    if (!asked.isNull() && asked == folder) return;
  // Noted before asking, so a folder whose question fails is not asked again for each file, until
  // newer folders push it out of the ring.
  FAskedAhead[FAskedNext] = folder.toString();
  FAskedNext = (FAskedNext + 1) % FAskedAhead.size();
  try {
    (void)RoutesFile(APath);
  } catch (const std::exception& e) {
    TraceException(e);
  }
}

bool TSFRoutedRoots::ContainsSlow(const QString& APath) const {
  // The second test accepts the root itself written without its slash: "/a/b" is one character
  // shorter than "/a/b/" and is its beginning.
  for (const QString& root : FRoots)
    if (APath.startsWith(root) || (APath.size() + 1 == root.size() && root.startsWith(APath))) return true;
  return false;
}

// Null can mean a missing item or a failed lookup; SFRoutedFind lets the exception through for
// callers that need the reason.
ICommonFSItemPtr SFRoutedItem(const QString& APath) {
  try {
    return FileSystemManager()->FindItemByFullName(APath);
  } catch (const Exception& e) {
    TraceException(e);
  }
  return nullptr;
}

ICommonFSItemPtr SFRoutedFind(const QString& APath) {
  return FileSystemManager()->GetItemByFullName(APath);
}

// A zero time stands for an unknown one: no element interface, no date or a failed read.
struct timespec SFRoutedWriteTime(const ICommonFSItemPtr& AItem) {
  struct timespec time {};
  const auto element = Supports<ICommonFSElement>(AItem);
  if (!element) return time;
  try {
    const TDateTime write = element->GetUpdateDateTimeGMT();
    if (write == 0) return time;
    const qint64 ms = DateTimeToUnixMSec(write);
    time.tv_sec = ms / 1000;
    time.tv_nsec = (ms % 1000) * 1000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder, which
    // timespec does not allow: -1500 ms gives -1 s and -500000000 ns, corrected to -2 s and
    // 500000000 ns.
    if (time.tv_nsec < 0) {
      time.tv_nsec += 1000000000;
      --time.tv_sec;
    }
  } catch (const Exception& e) {
    TraceException(e);
  }
  return time;
}

bool SFRoutedStat(const QString& APath, struct stat& AStat) {
  AStat = {};
  const ICommonFSItemPtr item = SFRoutedItem(APath);
  if (!item) return false;
  // Asked before the container interface, so an item offering both is reported as a file. The
  // permission bits are fixed values, not read from the item.
  if (const auto file = Supports<ICommonFileFSItem>(item)) {
    AStat.st_mode = S_IFREG | 0644;
    try {
      // An unknown size, -1 from SFKnownSize, is reported as 0.
      AStat.st_size = std::max<std::int64_t>(SFKnownSize(file->GetSize()), 0);
    } catch (const Exception& e) {
      TraceException(e);
    }
  } else if (Supports<ICommonContainerFSItem>(item)) {
    AStat.st_mode = S_IFDIR | 0755;
  }
  AStat.st_mtim = SFRoutedWriteTime(item);
  return true;
}

bool SFStatOnRoute(const QString& APath, struct stat& AStat, const TSFRoutedRoots* ARoutes) {
  if (ARoutes && ARoutes->Contains(APath)) {
    if (SFRoutedStat(APath, AStat)) return true;
    // The routed lookup sets no errno of its own, so callers can read errno after either branch.
    errno = ENOENT;
    return false;
  }
  QString p = APath;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  // The slashes had to go first: with one at the end, lstat would follow a link to a folder
  // instead of describing the link.
  return ::lstat(PathCodec::Encode(p).constData(), &AStat) == 0;
}

void SFRoutedForceFolders(const QString& AFolder) {
  const QString folder = SFTrimUrl(AFolder);
  try {
    if (Supports<ICommonContainerFSItem>(SFRoutedItem(folder))) return;
    // Also reached when the lookup failed, since SFRoutedItem gives null for that too.
    FileSystemManager()->CreateFolder(folder);
  } catch (const EAbort&) {
    // An abort must pass unchanged; the handler below would turn it into an I/O error.
    throw;
  } catch (const Exception& e) {
    throw ELastWin32Error(EIO, e.Message());
  }
}

bool SFRoutedDelete(const QString& APath, bool AFolder) {
  try {
    const ICommonFSItemPtr item = SFRoutedItem(AFolder ? SFTrimUrl(APath) : APath);
    const auto element = Supports<ICommonFSElement>(item);
    if (!element) return false;
    // A link goes as itself; what it leads to is not its content.
    if (AFolder && !SFIsRoutedLink(item)) {
      // Only what is truly empty goes, as rmdir does for a local folder.
      const auto container = Supports<ICommonContainerFSItem>(item);
      if (!container) return false;
      TUTF8NamedInterfaceList children;
      container->FillItemsByMask(QString(), QString(), false, children, nullptr, true);
      // A folder with content is refused by a plain false, without a trace.
      if (children.GetCount() != 0) return false;
    }
    return element->Delete();
  } catch (const Exception& e) {
    TraceException(e);
  }
  return false;
}
