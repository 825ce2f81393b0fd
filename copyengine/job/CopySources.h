#pragma once
// What a copy job is asked to do and which files that makes: the command keys of a
// "DoCopy" command, and the walk of its sources into the entry list. Every entry pairs
// a source with its target as one line "encoded source=encoded target", so a '=' in a
// name cannot split it; folder entries end in '/' on both sides.
//
// Sources and the target must be absolute: a local path, or a URL a registered file
// system claims (kept as given, less trailing '/'; those go through the file-system
// manager, as do local folders with a stream filter at or below them). Targets are always made under the target
// folder: a source outside the job's source root is rooted at its own parent, and the
// walk takes regular files and real folders only, never following a link.

#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/settings/SFSpecialPaths.h"
#include "copyengine/walk/WalkMasks.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/text/HashedStringList.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TThreadSafeSFCopyInfo;

class TStringList;

// The keys of the command as the copy window reads them.
struct TSFCopyCommand {
  QStringList Source;  // absolute, lexically normalised; or a claimed URL
  QString Target;      // absolute, without a trailing '/' except for "/" itself; or a claimed URL
  bool CopyFolderToSubFolder = true;
  bool MoveItems = false;
  bool Silent = false;
  std::uint8_t ReplaceAction = 0;  // a TSFInstruction ordinal, 0..6
  bool NoTargetThenSkip = false;
  bool HintCopyMultimedia = false;
  bool HintTargetIsRemote = false;
  bool ExploreTargetAtEnd = false;
  QString FlagToNotifyAtEnd;
  QString IncludeFilesMask;
  QString ExcludeFilesMask;
  QString IncludeFoldersMask;
  QString ExcludeFoldersMask;

  bool HasMasks() const;
};

// The walk filter made of the command's four mask keys.
TSFWalkMasks SFWalkMasksOf(const TSFCopyCommand& ACommand);

// The class library's text-to-Boolean: a number is true unless 0, else "True" or
// "False" in any case, else the default.
bool SFTextToBool(const QString& AText, bool ADefault);

// Reads the keys of a Name=Value command list. Raises ECheckError for a missing or
// empty Source, an empty source item, an empty Target, a relative path in either, a
// URL no file system claims or one with a ".." in it, and EMaskException for an
// invalid mask.
TSFCopyCommand ReadCopyCommand(const TStringList& AParams);

// The entry line of a source and its target, and its two sides back.
QString SFMakeEntryLine(const QString& ASource, const QString& ATarget);
QString SFEntrySource(const QString& ALine);
QString SFEntryTarget(const QString& ALine);
inline bool SFIsFolderPath(const QString& APath) {
  return APath.endsWith(QLatin1Char('/'));
}
// SFIsFolderPath of the entry's source, read off the line without decoding it.
bool SFEntryIsFolder(const QString& ALine);

// Walks the sources of one job into its entry list.
class TSFSourceParser {
 public:
  // Called for the first entry, every 40th entry and every scanned folder; it may
  // raise (EAbort) to stop the walk.
  using TParseProgress = std::function<void()>;
  using TSpecialPathLookup =
      std::function<IEffectiveSpecialPathInfoPtr(const QString& ASource, const QString& ATarget)>;

  // Without a lookup the stored special-path rules are used. Raises EMaskException
  // for an invalid mask.
  explicit TSFSourceParser(TSFCopyCommand ACommand, TSpecialPathLookup ALookup = {});

  // Refills the entry list. A source that does not exist, or is neither a regular
  // file nor a folder, still gets an entry, with a record that skips it and says why.
  void ParseSource(const TParseProgress& AOnProgress);

  const TSFCopyCommand& Command() const { return FCommand; }
  // Owns the records attached to its entries.
  TUTF8RTHashedStringList& Paths() { return FPaths; }
  const TUTF8RTHashedStringList& Paths() const { return FPaths; }
  int FileCount() const { return FFileCount; }
  std::int64_t TotalSize() const { return FTotalSize; }
  // Chosen by the first parse and kept for a repeat.
  const QString& SourceRoot() const { return FSourceRoot; }
  void SetSourceRoot(const QString& ARoot) { FSourceRoot = ARoot; }
  // The special-path rules for the source root and target, for the window to apply.
  const IEffectiveSpecialPathInfoPtr& SpecialPathInfo() const { return FSpecialPathInfo; }
  // The sources and the target that go through the file-system manager, as the parse
  // decided them.
  const TSFRoutedRoots& Routes() const { return FRoutes; }
  // Whether the source entry (a file, or a folder ending in '/') lies below a folder a
  // server serves through a link (a walked source that is a link itself among them): it
  // is copied, but it is not the source's own, so a move removes the link and keeps it.
  bool BehindLink(const QString& ASource) const;
  // Whether the source folder is such a link below which the job does not take all
  // there is (masks): a move keeps it, for it still leads to what was left.
  bool LinkNotWhole(const QString& AFolder) const { return FLinksNotWhole.contains(AFolder); }

  // The file list box: "source -> target" of the folder entries when there are more
  // than 300 entries, else of the file entries.
  QStringList FileListLines() const;
  // What the results label shows after the Nth progress call (1-based); nothing
  // when it keeps its text.
  static std::optional<QString> ParseProgressText(int ACount);

 private:
  void ChooseSourceRoot();
  QString RootFor(const QString& ASource) const;
  QString TargetOf(const QString& APath, const QString& ARoot) const;
  void AddSource(const QString& APath);
  // ASize: what the file adds to the job's total.
  int AddFile(const QString& APath, const QString& ARoot, std::int64_t ASize);
  // A file's entry line made already.
  // AHashes: the line's hashes made for FPaths ahead (by the walk's helpers).
  int AddEntry(const QString& ALine, std::int64_t ASize, const TUTF8RTHashedStringList::TItemHashes* AHashes = nullptr);
  void AddFolder(const QString& APath, const QString& ARoot);
  void AddRoutedSource(const QString& APath);
  void MarkSkipped(int AIndex, const QString& AError);
  // An entry left alone on purpose, neither copied nor failed: the reason is told.
  TThreadSafeSFCopyInfo& MarkLeftAlone(int AIndex, const QString& AReason);
  void Tick();

  TSFCopyCommand FCommand;
  TSFWalkMasks FMasks;
  TSpecialPathLookup FLookup;
  TUTF8RTHashedStringList FPaths{true};
  QString FSourceRoot;
  int FFileCount = 0;
  std::int64_t FTotalSize = 0;
  int FTick = 0;
  TParseProgress FOnProgress;
  IEffectiveSpecialPathInfoPtr FSpecialPathInfo;
  TSFRoutedRoots FRoutes;
  QSet<QString> FLinkedFolders;  // each ending in '/'
  QSet<QString> FLinksNotWhole;
};

// Runs the walk on a thread of its own and waits for it, asking ACanceled every 100 ms.
// A cancel ends the walk at its next progress call with EAbort "Parsing aborted".
// AOnProgress (may be empty) runs on the walk's thread; the window passes one that
// hands over to the main thread. The walk always reports its end, so a failure (a
// folder that cannot be read, ...) cannot leave the wait hanging: it is raised here.
void SFParseSourceInThread(TSFSourceParser& AParser, const std::function<bool()>& ACanceled,
                           const std::function<void()>& AOnProgress);

// The copy window's drive lists, as mount roots ending in '/'. Local: removable, fixed,
// optical and RAM drives (never a network file system); they decide which reads and
// writes may go uncached. Fixed: fixed drives only. Ram: RAM drives, whose data
// lives in memory alone, so flushing it after every block buys nothing.
struct TSFDriveRoots {
  QStringList Local;
  QStringList Fixed;
  QStringList Ram;
  bool IsLocal(const QString& ARoot) const { return Local.contains(ARoot); }
  // Writes to the drive are flushed when the file ends, not after every block.
  bool CachesWrites(const QString& ARoot) const { return Fixed.contains(ARoot) || Ram.contains(ARoot); }
};
TSFDriveRoots SFDriveRoots(const std::vector<TDriveEntry>& ADrives);
