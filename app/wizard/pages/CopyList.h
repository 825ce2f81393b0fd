#pragma once
// The add-files page's copy list without widgets: which items are to be copied, their
// total size, how a tree item relates to the list (for colouring), and the list's
// part of a task file. Entries point at snapshots owned elsewhere (the page's roots
// and imported items) and are keyed by full name.
//
// An item is never listed together with anything below it: adding a folder removes
// every entry under it, and an item under a listed folder is not added, so no file
// goes into the command twice or counts twice in the total.

#include "app/wizard/snapshots/FolderSnapShotTools.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class ICommonOptions;

// A path as a task file holds it. A name that XML cannot carry as it stands (control
// characters, carriage returns, bytes that are not UTF-8) is written as a file URL
// with those bytes percent-escaped; any other path as it is. A path outside the
// local file system that would need the escape raises ECheckError naming it.
QString SFTaskFilePathText(const QString& APath);
// The path a task file's text names: a file URL holding percent escapes is decoded
// to its exact bytes when that names an existing item, otherwise the text as it is.
QString SFTaskFilePathFromText(const QString& AText);

// The sources a task file names, found and sized on a worker thread before any page
// changes: a source on a medium that is slow or gone never holds the window, and a
// cancelled import leaves everything as it was.
class TSFTaskSources {
 public:
  // Finds each path and sizes it (listing every folder below) on a worker thread; on
  // the main thread the window's events are served meanwhile. Raises EAbort as soon
  // as AStop says so (the worker is left to end on its own and drops what it found),
  // and the first error of a look-up once all are done.
  static std::unique_ptr<TSFTaskSources> Gather(const QStringList& APaths, const std::function<bool()>& AStop);
  // The snapshot made for the path, listed and sized; null when no file system knows
  // it as a file or folder. Each is handed out once.
  std::unique_ptr<TCommonItemSnapShot> Take(const QString& APath);

  struct TState;

 private:
  std::vector<std::pair<QString, std::unique_ptr<TCommonItemSnapShot>>> FFound;
};

// How a tree item relates to the copy list.
enum TSFCopyListRelation : int {
  crEmptyList = -1,
  crUnrelated = 0,
  crContainsListed = 1,
  crInsideListed = 2,
  crListed = 3,
};

class TSFCopyList {
 public:
  struct TEntry {
    TCommonItemSnapShot* Item = nullptr;
    QString FullName;
    // What the entry added to the total when it was listed.
    qint64 CountedSize = 0;
  };

  // AProgress is handed to every listing the list starts (sizing a folder).
  explicit TSFCopyList(ICommonFSEnumerateItemsProgressPtr AProgress = nullptr);

  void SetProgress(ICommonFSEnumerateItemsProgressPtr AProgress) { FProgress = std::move(AProgress); }
  // Asked while a folder is sized: when it says so the sizing ends with EAbort and
  // the list stays as it was before that item.
  void SetStop(std::function<bool()> AStop) { FStop = std::move(AStop); }
  // Folders below listed items that could not be listed since the last call: each
  // counts 0 and is marked, and is to be said once.
  QStringList TakeListingFailures() {
    QStringList result;
    result.swap(FListingFailures);
    return result;
  }
  int Count() const { return static_cast<int>(FEntries.size()); }
  const TEntry& At(int AIndex) const { return FEntries.at(static_cast<size_t>(AIndex)); }
  qint64 TotalSize() const { return FTotalSize; }
  int IndexOfName(const QString& AFullName) const;
  bool Contains(const TCommonItemSnapShot* AItem) const;

  // Lists the item; nothing when it or a folder above it is listed already.
  void AddIntoCopyList(TCommonItemSnapShot* AItem);
  // Removes the item, or replaces the nearest listed folder above it by that
  // folder's other parts; nothing when neither is listed.
  void ExcludeFromCopyList(TCommonItemSnapShot* AItem);
  void Clear();

  // The relation of a tree item to the list; cached until the list changes.
  TSFCopyListRelation Relation(const QString& AFullName);

  // Before a folder's snapshots below it are freed: entries there lose their item.
  void DetachBelow(const TFolderSnapShot* AFolder);
  // After the folder was listed again: detached entries find their item anew by
  // their path below the folder; those that are gone leave the list.
  void ReattachBelow(TFolderSnapShot* AFolder);

  // The task file's keys: Wizard/<page>/Path/Id0..Id(n-1). Export replaces the whole
  // section, so sources removed since an earlier export do not come back.
  void ExportTo(ICommonOptions& AOptions, const QString& APageClass) const;
  // The paths under the section, in file order (empty values left out).
  static QStringList ImportPaths(ICommonOptions& AOptions, const QString& APageClass);
  // Every path under the section, in file order: each one ASources found becomes a
  // new root snapshot (kept by AKeep) and is listed; the others are kept in NotFound
  // so the import can name them.
  void ImportFrom(ICommonOptions& AOptions, const QString& APageClass, TSFTaskSources& ASources,
                  const std::function<void(std::unique_ptr<TCommonItemSnapShot>)>& AKeep);
  // Paths imported task files named that are no file or folder here, in file order.
  const QStringList& NotFound() const { return FNotFound; }

  // Called after every change.
  std::function<void()> OnChanged;

 private:
  static bool IsBelow(const QString& AFolder, const QString& APath);
  qint64 SizeOf(TCommonItemSnapShot* AItem);
  void RemoveAt(int AIndex);
  void Append(TCommonItemSnapShot* AItem, qint64 ASize);
  void ReAddSiblings(TFolderSnapShot* AFolder, const TCommonItemSnapShot* AExcluded,
                     const std::vector<const TFolderSnapShot*>& AChain);
  void Changed();
  void Reindex();

  ICommonFSEnumerateItemsProgressPtr FProgress;
  std::function<bool()> FStop;
  QStringList FListingFailures;
  std::vector<TEntry> FEntries;
  QHash<QString, int> FIndex;
  qint64 FTotalSize = 0;
  QHash<QString, int> FKnownPathRelations;
  QStringList FNotFound;
};
