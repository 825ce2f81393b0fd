#pragma once
// Which paths a copy job reaches through the file-system manager instead of POSIX
// calls: URLs a registered file system claims (never "file://"), and local folders
// with a stream-filter chain at or below them. The decision is taken once per source
// item and once for the target, and the files under them follow by prefix; a local
// file outside them is asked about by itself (SFFilteredLocalFile), since a link or a
// bind mount below a plain root may lead into a filtered folder.

#include "copyengine/fsroute/FolderWatch.h"
#include "vfs/core/FSInterfaces.h"
#include "vfs/local/LocalIdentity.h"

#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

enum class TSFPathRoute {
  Local,    // POSIX calls, as always
  Routed,   // through the file-system manager
  Refused,  // empty, relative, "file://", or a URL no file system claims
};

// "scheme://..." with a scheme of letters, digits, '+', '-', '.' starting with a letter.
bool SFHasUrlScheme(const QString& APath);
// A URL with a ".." component after its scheme; the walk would leave the folder named.
bool SFUrlClimbs(const QString& APath);
// The URL without trailing '/' (the bare "scheme://" is kept as it is).
QString SFTrimUrl(const QString& APath);
// The URL with its scheme in lower case ("FTP://h/x" is "ftp://h/x"); other text as given.
QString SFLowerUrlScheme(const QString& APath);

// A size a listing gave, or -1 when it is unknown: missing, negative, or beyond any
// real file (2^62 bytes).
std::int64_t SFKnownSize(std::int64_t ASize);

// Asks the manager once. A manager that is gone, or a file system that raises, leaves
// a URL refused and a local path local.
TSFPathRoute SFPathRoute(const QString& APath);

// True when a local file's stream would pass a filter chain: decided for each file by
// the folder its name really reaches (a link below a plain root into an encrypting
// folder, a bind mount of one), not by the root it was found under. False for URLs,
// and at once when no filter is configured.
bool SFFilteredLocalFile(const QString& APath);
// A local target with other hard links on the disk of a filtered folder: written
// through the file systems, which never write it in place.
bool SFLinkedOnFilteredDisk(const QString& APath);
// The same, told by the status (not followed when a link) of a target that exists.
bool SFLinkedOnFilteredDisk(const struct stat& AStatus);

// SFFilteredLocalFile for the files of one job, decided once per folder: every file of
// a folder the job reaches passes the same filters, so after the first, a file is told
// by its folder's name. An answer taken by what the folder is holds while the name
// still reaches that folder (not replaced, not mounted over, no mount taken away), as a
// watch of the names on its way and of the mount table tells without a look per file;
// where the kernel refuses a watch, one look per file tells it. Either holds a second
// at most, as long as the chain above a folder is trusted. Where the files of a folder
// may differ (the folder not made yet, a configured path naming one of its entries)
// each file is asked by itself. The few folders last reached are kept: a copy goes
// folder by folder, between a source and a target folder. With no filter configured
// nothing is looked at or watched. Any thread.
class TSFFilteredFolders {
 public:
  // The answer for the files of the folder, and the folder it was taken by, if any.
  using TFolderQuestion =
      std::function<std::optional<bool>(const QString& AFolder, std::optional<TLocalFolderId>& AReached)>;
  using TFileQuestion = std::function<bool(const QString& APath)>;
  using TIdentityQuestion = std::function<std::optional<TLocalFolderId>(const QString& AFolder)>;
  // By default the file-system manager answers and the kernel watches.
  TSFFilteredFolders() : TSFFilteredFolders(std::make_shared<TSFFolderWatch>()) {}
  explicit TSFFilteredFolders(std::shared_ptr<TSFFolderWatch> AWatch);
  // Without a watch, every answer taken by a folder is looked at again for each file.
  TSFFilteredFolders(TFolderQuestion AFolderQuestion, TFileQuestion AFileQuestion,
                     TIdentityQuestion AIdentityQuestion, std::shared_ptr<TSFFolderWatch> AWatch = nullptr);
  bool FileFiltered(const QString& APath);

 private:
  struct TKnown {
    QString Folder;
    bool Filtered = false;
    std::optional<TLocalFolderId> Reached;
    std::chrono::steady_clock::time_point Time;
    // Watched from before the answer was taken, at this count of changes.
    bool Watched = false;
    std::uint64_t Changes = 0;
  };
  TFolderQuestion FFolderQuestion;
  TFileQuestion FFileQuestion;
  TIdentityQuestion FIdentityQuestion;
  std::shared_ptr<TSFFolderWatch> FWatch;
  std::mutex FLock;
  std::array<TKnown, 8> FKnown;
  std::size_t FNext = 0;
};

// True when a name placed at the local path would lie under a filter chain, asked of
// the folder the path's parent really is; for a folder (whose content goes along with
// it), also when a filtered folder lies inside it. Meant for a parent spelt as the
// kernel names an open descriptor of it, so the answer is about that very folder. A
// manager that cannot answer counts as a filter: the caller then leaves the name where
// it is rather than place it unchecked.
bool SFFilteredLocalEntry(const QString& APath, bool AFolder);

// The routed roots of one job: prefixes decided once, tested per file by prefix.
class TSFRoutedRoots {
 public:
  TSFRoutedRoots() = default;
  // The folder answers from the given cache rather than the file-system manager's.
  explicit TSFRoutedRoots(std::shared_ptr<TSFFilteredFolders> AFiltered) : FFiltered(std::move(AFiltered)) {}
  // The root holds itself and everything below it; "/a/secret" never holds "/a/secrets".
  void Add(const QString& ARoot);
  // Adds a source or target of the job when SFPathRoute routes it.
  void AddIfRouted(const QString& APath) {
    if (SFPathRoute(APath) == TSFPathRoute::Routed) Add(APath);
  }
  bool Empty() const { return FRoots.isEmpty(); }
  bool Contains(const QString& APath) const { return !FRoots.isEmpty() && ContainsSlow(APath); }
  // Whether one file the worker copies goes through the file-system manager: below a
  // routed root, or a local file whose name reaches a filtered folder.
  bool RoutesFile(const QString& APath) const { return Contains(APath) || FFiltered->FileFiltered(APath); }
  // Takes the folder answer for a file the worker will copy soon, on the caller's
  // thread: the worker then finds it ready instead of asking the disk itself, and the
  // answer holds as every other one does. Only a file in another folder than the two
  // asked last costs anything; a question that fails is left to the worker. One thread
  // at a time.
  void AskAhead(const QString& APath);

 private:
  bool ContainsSlow(const QString& APath) const;
  QStringList FRoots;  // each ending in '/'
  // The folders AskAhead last asked, a source's and a target's.
  std::array<QString, 2> FAskedAhead;
  std::size_t FAskedNext = 0;
  // The filters of the folders this job's files reach, asked once per folder.
  std::shared_ptr<TSFFilteredFolders> FFiltered = std::make_shared<TSFFilteredFolders>();
};

// ---- Items of routed paths.

// The item of the full name; nil when it is missing or the file system refuses.
ICommonFSItemPtr SFRoutedItem(const QString& APath);
// The same, but a failure of the file system (a login refused, a server that does not
// answer, a listing that fails) is raised with the file system's own text; nil only
// when the item is truly missing.
ICommonFSItemPtr SFRoutedFind(const QString& APath);
// A status of the item as the worker and the replace decisions read a local one: a
// regular file or folder, its size and its last-write time; false when missing.
bool SFRoutedStat(const QString& APath, struct stat& AStat);
// lstat of a path, or the item's status when it lies below one of the roots (none: lstat);
// false with errno ENOENT for a missing item.
bool SFStatOnRoute(const QString& APath, struct stat& AStat, const TSFRoutedRoots* ARoutes);
// Makes the folder and every missing parent; raises ELastWin32Error on failure.
void SFRoutedForceFolders(const QString& AFolder);
// Deletes a file, or a folder only when it is empty; false when it is not deleted.
bool SFRoutedDelete(const QString& APath, bool AFolder);
// The last-write time of an item as a Unix time.
struct timespec SFRoutedWriteTime(const ICommonFSItemPtr& AItem);
