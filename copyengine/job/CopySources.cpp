#include "copyengine/job/CopySources.h"

#include "foundation/threads/CancelSignal.h"

#include "copyengine/platform/UniqueFd.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/fsroute/RoutedWalk.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/HeapTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/threads/CancelSignal.h"
#include "foundation/threads/ProgressPace.h"
#include "foundation/threads/ThreadTools.h"
#include "foundation/text/WideTools.h"
#include "foundation/platform/FileIO.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Conversions.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/InputError.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/logs/SecretMask.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr QChar kSep = u'/';

QString Encode(const QString& APath) {
  return EncodeExcludeChar(APath, u'=', u'#', u'@', u'\\');
}
QString Decode(const QString& AText) {
  return DecodeReturnChar(AText, u'=', u'#', u'@', u'\\');
}

QString WithSep(const QString& APath) {
  return APath.endsWith(kSep) ? APath : APath + kSep;
}

// The folder holding the path, with a trailing '/'.
QString ParentWithSep(const QString& APath) {
  QString p = APath;
  while (p.size() > 1 && p.endsWith(kSep)) p.chop(1);
  const qsizetype i = p.lastIndexOf(kSep);
  return i < 0 ? QString(kSep) : p.left(i + 1);
}

// An absolute path in its lexical form; relative and empty paths are refused so a job
// never depends on whichever folder the running instance was started in.
// A mistake in the command: the caller's, reported as such.
void CheckInput(bool ACondition, const QString& AMessage) {
  if (!ACondition) throw EInputError(AMessage);
}

QString CheckedAbsolute(const QString& APath, const QString& AKey) {
  CheckInput(!APath.isEmpty(), QStringLiteral("The copy command has an empty %1 path").arg(AKey));
  // A URL stays as given: lexical cleaning would turn "ftp://" into "ftp:/".
  if (SFHasUrlScheme(APath) && !APath.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    CheckInput(!SFUrlClimbs(APath),
               QStringLiteral("The copy command's %1 path climbs with \"..\": %2").arg(AKey, APath));
    CheckInput(SFPathRoute(APath) == TSFPathRoute::Routed,
               QStringLiteral("The copy command's %1 path names no known file system: %2").arg(AKey, APath));
    // Schemes know no letter case; the names below the host do.
    return SFTrimUrl(SFLowerUrlScheme(APath));
  }
  CheckInput(APath.startsWith(kSep), QStringLiteral("The copy command's %1 path is not absolute: %2").arg(AKey, APath));
  return NormalizeAbsolutePath(APath);
}

// A comma or blank in a URL's password splits the Source list inside the URL: the piece
// after the split holds the rest of the password and no scheme, so neither the mask nor
// the path checks would know it for part of a URL, and a message naming the piece shows
// the password. Such a Source is refused whole, named as written, masked.
void CheckNoSplitUrl(const QString& AWritten, const TStringList& APieces) {
  static const QRegularExpression kOpenAuthority(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#@]*$"));
  static const QRegularExpression kUserTail(QStringLiteral("^[^/?#]*@"));
  static const QRegularExpression kAuthorityGoesOn(QStringLiteral("^[^/?#@]*$"));
  for (int i = 0; i < APieces.Count(); ++i) {
    if (!kOpenAuthority.match(APieces[i]).hasMatch()) continue;
    int j = i + 1;
    while (j < APieces.Count() && kAuthorityGoesOn.match(APieces[j]).hasMatch()) ++j;
    CheckInput(j >= APieces.Count() || !kUserTail.match(APieces[j]).hasMatch(),
               QStringLiteral("The copy command's Source splits a URL at a comma or blank in its user part: %1. "
                              "Put that URL in quotes within the Source")
                   .arg(SFMaskSecrets(AWritten)));
  }
}

// Each mask key alone, so the message names the one that is wrong.
void CheckMask(const QString& AKey, const QString& AValue) {
  try {
    TSFWalkMasks(AValue, {}, {}, {});
  } catch (const EMaskException& e) {
    throw EInputError(QStringLiteral("The copy command's %1 is not a valid mask: %2").arg(AKey, e.Message()));
  }
}

// Why an entry that is neither a regular file nor a folder is not copied: reading a
// FIFO, socket or device would block the worker or never end, and links are not followed.
QString NotRegularReason(unsigned AMode) {
  switch (AMode & S_IFMT) {
    case S_IFLNK:
      return TranslateText(QStringLiteral("USteadfileFM_SymbolicLink"),
                           QStringLiteral("A symbolic link, not followed"));
    case S_IFIFO:
      return TranslateText(QStringLiteral("USteadfileFM_NamedPipe"), QStringLiteral("A named pipe (FIFO)"));
    case S_IFSOCK:
      return TranslateText(QStringLiteral("USteadfileFM_Socket"), QStringLiteral("A socket"));
    case S_IFCHR:
    case S_IFBLK:
      return TranslateText(QStringLiteral("USteadfileFM_Device"), QStringLiteral("A device"));
    default:
      return TranslateText(QStringLiteral("USteadfileFM_NotAFileOrFolder"),
                           QStringLiteral("Not a regular file or folder"));
  }
}

// Collects what a folder walk leaves out, so each becomes an entry that says why, and
// keeps the folders the job writes to out of the walk: a target inside a source would
// otherwise be copied into itself again on every run.
class TWalkWatcher : public TFTScanWatcher {
 public:
  struct TLeftOut {
    QString Path;
    QString Reason;
  };

  // AKeepOut: the job's target folder and the folder this source is copied to; those
  // that do not exist yet cannot be met.
  explicit TWalkWatcher(const QStringList& AKeepOut) {
    for (const QString& folder : AKeepOut) {
      struct stat st {};
      if (::stat(PathCodec::Encode(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        FKeepOut.emplace_back(st.st_dev, st.st_ino);
    }
  }

  void FolderUnreadable(const QString& AFolderPath, int AError) override {
    QString path = AFolderPath;
    while (path.size() > 1 && path.endsWith(kSep)) path.chop(1);
    LeftOut.push_back({path, Format(TranslateText(QStringLiteral("USteadfileFM_FolderUnreadable"),
                                                  QStringLiteral("The folder cannot be read: %s")),
                                    {ErrnoText(AError)})});
  }
  void EntryLeftOut(const QString& APath, unsigned AMode, int AError) override {
    LeftOut.push_back({APath, AMode != 0 ? NotRegularReason(AMode) : ErrnoText(AError)});
  }
  bool EnterFolder(const QString& AFolderPath, unsigned long long ADevice,
                   unsigned long long AInode) override {
    for (const auto& [dev, ino] : FKeepOut)
      if (dev == ADevice && ino == AInode) {
        TraceLine(QStringLiteral("A folder the job copies to lies inside a source and is left out: ") +
                  AFolderPath);
        return false;
      }
    return true;
  }

  std::vector<TLeftOut> LeftOut;

 private:
  std::vector<std::pair<unsigned long long, unsigned long long>> FKeepOut;
};

// What the walk keeps of a file: its size (-1 for a name that is no regular file any
// more) and its entry line.
struct TMeasuredFile {
  qint64 Size = -1;
  QString Line;
  TUTF8RTHashedStringList::TItemHashes Hashes;
};

// The files a walk took, in their order. The sizes are only for the progress total, yet
// a look at each name is most of a walk's time: folders are shared out among a few
// threads, each looking relative to its open folder, while the calling thread makes the
// entry lines of all files with ALineOf and their hashes for AList, then helps with the
// looks that are left. The lines are the walk's only lasting allocations, one per file:
// made on one thread, they do not queue behind each other where the threads share one
// allocator (the helpers' names are short-lived and mostly served by their own caches).
// AOnProgress runs on the calling thread every few hundred lines or looks (at least every
// 50 ms while looks come slowly), between folders and every 50 ms while helpers are
// waited for, and may throw to stop; the helpers are stopped and joined before it leaves.
std::vector<TMeasuredFile> MeasureFiles(const std::vector<const TFTDirFile*>& AFiles,
                                        const std::function<QString(const QString&)>& ALineOf,
                                        const TUTF8RTHashedStringList& AList,
                                        const std::function<void()>& AOnProgress) {
  std::vector<TMeasuredFile> measured(AFiles.size());
  // A file's folder is its path up to the last '/' (Cut long); a folder's files follow
  // one another. Names are encoded by the thread that looks at them.
  struct TFolder {
    std::size_t First;
    std::size_t End;
    qsizetype Cut;
  };
  std::vector<TFolder> folders;
  for (std::size_t i = 0; i < AFiles.size(); ++i) {
    const QString& path = AFiles[i]->FilePath();
    const qsizetype cut = path.lastIndexOf(u'/') + 1;
    if (folders.empty() || cut != folders.back().Cut ||
        QStringView(path).left(cut) != QStringView(AFiles[folders.back().First]->FilePath()).left(cut))
      folders.push_back({i, i + 1, cut});
    else
      folders.back().End = i + 1;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // AOnProgress is passed by the calling thread only: a folder of many files on a slow
  // medium is not looked at whole before a cancel is seen.
  auto measureFolder = [&](const TFolder& AFolder, const std::function<void()>* AProgress) {
    const QByteArray folder = PathCodec::Encode(AFiles[AFolder.First]->FilePath().left(AFolder.Cut));
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    TProgressPace pace;
    for (std::size_t i = AFolder.First; i < AFolder.End && !stop.load(std::memory_order_relaxed); ++i) {
      struct stat st {};
      const QString& path = AFiles[i]->FilePath();
      const bool found = fd.Valid() ? ::fstatat(fd.Get(), PathCodec::Encode(path.mid(AFolder.Cut)).constData(), &st,
                                                AT_SYMLINK_NOFOLLOW) == 0
                                    : ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
      if (found && S_ISREG(st.st_mode)) measured[i].Size = st.st_size;
      if (AProgress && *AProgress && pace.Due()) (*AProgress)();
    }
  };
  // What a helper throws (no memory for a line) ends the walk on the caller's thread.
  std::mutex failedLock;
  std::exception_ptr failed;
  // How many helpers have left their loop, under failedLock; the caller waits on it.
  std::size_t helpersDone = 0;
  std::condition_variable helperDone;
  auto work = [&] {
    try {
      for (std::size_t f; !stop.load(std::memory_order_relaxed) && (f = next.fetch_add(1)) < folders.size();)
        measureFolder(folders[f], nullptr);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failedLock);
      if (!failed) failed = std::current_exception();
      stop = true;
    }
    {
      const std::lock_guard<std::mutex> lock(failedLock);
      ++helpersDone;
    }
    helperDone.notify_all();
  };
  // Threads pay off only for many files; a few hundred are looked at before one starts.
  // Looking at names scales with the processors (and, on a cold disk, with the number
  // of requests the disk gets at once); more helpers than processors only take turns.
  constexpr std::size_t kFilesPerHelper = 2000;
  constexpr std::size_t kMostHelpers = 7;
  const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpersWanted = std::min({AFiles.size() / kFilesPerHelper, processors - 1, kMostHelpers});
  std::vector<std::thread> helpers;
  // Helpers end their folders, unless the walk is being left by an exception.
  struct TJoin {
    std::vector<std::thread>& Threads;
    std::atomic<bool>& Stop;
    const int Unwinding = std::uncaught_exceptions();
    ~TJoin() {
      if (std::uncaught_exceptions() > Unwinding) Stop = true;
      for (std::thread& t : Threads) t.join();
    }
  } join{helpers, stop};
  for (std::size_t h = 0; h < helpersWanted && folders.size() > 1; ++h) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the caller's thread measures the rest
    }
  }
  for (std::size_t i = 0; i < AFiles.size() && !stop.load(std::memory_order_relaxed); ++i) {
    measured[i].Line = ALineOf(AFiles[i]->FilePath());
    measured[i].Hashes = AList.HashesOf(measured[i].Line);
    if (AOnProgress && (i + 1) % TProgressPace::kItemsPerProgress == 0) AOnProgress();
  }
  for (std::size_t f; !stop.load(std::memory_order_relaxed) && (f = next.fetch_add(1)) < folders.size();) {
    measureFolder(folders[f], &AOnProgress);
    if (AOnProgress) AOnProgress();
  }
  // A helper may still be inside a folder of many files on a slow medium: the cancel is
  // read while it is waited for, not only once it is done.
  constexpr auto kProgressWhileWaiting = std::chrono::milliseconds(50);
  for (std::unique_lock<std::mutex> lock(failedLock);
       !helperDone.wait_for(lock, kProgressWhileWaiting, [&] { return helpersDone == helpers.size(); });) {
    lock.unlock();
    if (AOnProgress) AOnProgress();
    lock.lock();
  }
  for (std::thread& t : helpers) t.join();
  helpers.clear();
  if (failed) std::rethrow_exception(failed);
  return measured;
}

}  // namespace

bool TSFCopyCommand::HasMasks() const {
  return !IncludeFilesMask.isEmpty() || !ExcludeFilesMask.isEmpty() || !IncludeFoldersMask.isEmpty() ||
         !ExcludeFoldersMask.isEmpty();
}

TSFWalkMasks SFWalkMasksOf(const TSFCopyCommand& ACommand) {
  return TSFWalkMasks(ACommand.IncludeFilesMask, ACommand.ExcludeFilesMask, ACommand.IncludeFoldersMask,
                      ACommand.ExcludeFoldersMask);
}

bool SFTextToBool(const QString& AText, bool ADefault) {
  qint64 n = 0;
  if (TryStrToInt64(AText, n)) return n != 0;
  if (AText.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (AText.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  return ADefault;
}

TSFCopyCommand ReadCopyCommand(const TStringList& AParams) {
  TraceLine(QStringLiteral("ReadCopyCommand"));
  TSFCopyCommand c;
  TStringList sources;
  const QString written = AParams.Values(QStringLiteral("Source"));
  sources.SetCommaText(written);
  CheckInput(sources.Count() > 0, QStringLiteral("The copy command names no Source"));
  CheckNoSplitUrl(written, sources);
  for (int i = 0; i < sources.Count(); ++i)
    c.Source.append(CheckedAbsolute(sources[i], QStringLiteral("Source")));
  c.Target = CheckedAbsolute(AParams.Values(QStringLiteral("Target")), QStringLiteral("Target"));

  c.CopyFolderToSubFolder = StrAsBoolDef(AParams.Values(QStringLiteral("CopyFolderToSubFolder")), true);
  c.MoveItems = SFTextToBool(AParams.Values(QStringLiteral("MoveContents")), false);
  c.Silent = StrAsBoolDef(AParams.Values(QStringLiteral("Silent")), false);
  // An out-of-range value would wrap into a valid instruction; it asks instead.
  const int action = StrToIntDef(AParams.Values(QStringLiteral("ReplaceAction")), 0);
  c.ReplaceAction = static_cast<std::uint8_t>(action >= sfiAskMe && action <= sfiReplaceOld ? action : 0);
  c.NoTargetThenSkip = SFTextToBool(AParams.Values(QStringLiteral("NoTargetSkip")), false);
  c.HintCopyMultimedia = SFTextToBool(AParams.Values(QStringLiteral("HintCopyMultimedia")), false);
  c.HintTargetIsRemote = SFTextToBool(AParams.Values(QStringLiteral("HintTargetIsRemote")), false);
  c.ExploreTargetAtEnd = SFTextToBool(AParams.Values(QStringLiteral("ExploreTargetAtEnd")), false);
  c.FlagToNotifyAtEnd = AParams.Values(QStringLiteral("FlagToNotifyAtEnd"));
  c.IncludeFilesMask = AParams.Values(QStringLiteral("IncludeFilesMask"));
  c.ExcludeFilesMask = AParams.Values(QStringLiteral("ExcludeFilesMask"));
  c.IncludeFoldersMask = AParams.Values(QStringLiteral("IncludeFoldersMask"));
  c.ExcludeFoldersMask = AParams.Values(QStringLiteral("ExcludeFoldersMask"));
  // A bad mask stops the job here, before anything is copied.
  for (const char* key : {"IncludeFilesMask", "ExcludeFilesMask", "IncludeFoldersMask", "ExcludeFoldersMask"})
    CheckMask(QLatin1String(key), AParams.Values(QLatin1String(key)));
  SFWalkMasksOf(c);
  return c;
}

QString SFMakeEntryLine(const QString& ASource, const QString& ATarget) {
  // Held for the whole job, one per file: no room to grow.
  const QString source = Encode(ASource);
  const QString target = Encode(ATarget);
  QString line;
  line.reserve(source.size() + 1 + target.size());
  line.append(source).append(u'=').append(target);
  return line;
}

QString SFEntrySource(const QString& ALine) {
  const qsizetype i = ALine.indexOf(u'=');
  return Decode(i < 0 ? ALine : ALine.left(i));
}

bool SFEntryIsFolder(const QString& ALine) {
  // The escape leaves '/' as it is and no '=' in a path: the source ends where the
  // first '=' is, with a '/' when it is a folder.
  const qsizetype i = ALine.indexOf(u'=');
  return (i < 0 ? QStringView(ALine) : QStringView(ALine).left(i)).endsWith(u'/');
}

QString SFEntryTarget(const QString& ALine) {
  const qsizetype i = ALine.indexOf(u'=');
  return i < 0 ? QString() : Decode(ALine.mid(i + 1));
}

TSFSourceParser::TSFSourceParser(TSFCopyCommand ACommand, TSpecialPathLookup ALookup)
    : FCommand(std::move(ACommand)), FMasks(SFWalkMasksOf(FCommand)), FLookup(std::move(ALookup)) {
  FPaths.SetCaseSensitive(true);
  if (!FLookup) FLookup = &TSFBehaviour::GetEffectiveSpecialPathInfo;
}

void TSFSourceParser::ParseSource(const TParseProgress& AOnProgress) {
  TraceLine(QStringLiteral("TSFSourceParser.ParseSource"));
  FPaths.Clear();
  FFileCount = 0;
  FTotalSize = 0;
  FTick = 0;
  FLinkedFolders.clear();
  FLinksNotWhole.clear();
  FOnProgress = AOnProgress;
  // Decided once per source and for the target; the files below follow by prefix.
  FRoutes = TSFRoutedRoots();
  for (const QString& source : FCommand.Source) FRoutes.AddIfRouted(source);
  FRoutes.AddIfRouted(FCommand.Target);
  if (FSourceRoot.isEmpty()) ChooseSourceRoot();
  for (const QString& source : FCommand.Source) {
    if (FRoutes.Contains(source))
      AddRoutedSource(source);
    else
      AddSource(source);
  }

  FSpecialPathInfo = FLookup(FSourceRoot, FCommand.Target);
  if (FSpecialPathInfo && FSpecialPathInfo->GetFlushCacheOnEachWrite()) FCommand.HintTargetIsRemote = true;
}

void TSFSourceParser::ChooseSourceRoot() {
  if (FCommand.Source.isEmpty()) return;
  const QString first = FCommand.Source.first();
  struct stat st {};
  const bool found = FRoutes.Contains(first) ? SFRoutedStat(first, st)
                                             : ::lstat(PathCodec::Encode(first).constData(), &st) == 0;
  if (!FCommand.CopyFolderToSubFolder && FCommand.Source.size() == 1 && found && S_ISDIR(st.st_mode))
    FSourceRoot = WithSep(first);
  else
    FSourceRoot = ParentWithSep(first);
}

QString TSFSourceParser::RootFor(const QString& ASource) const {
  // Byte compare: a root that merely differs in case is another folder here.
  if (!FSourceRoot.isEmpty() && WithSep(ASource).startsWith(FSourceRoot)) return FSourceRoot;
  return ParentWithSep(ASource);
}

QString TSFSourceParser::TargetOf(const QString& APath, const QString& ARoot) const {
  // Both sides are lexically normal and walk names are single components, so the
  // rest holds no ".." and the result stays below the target folder.
  return WithSep(FCommand.Target) + APath.mid(ARoot.size());
}

void TSFSourceParser::AddSource(const QString& APath) {
  const QString root = RootFor(APath);
  struct stat st {};
  if (::lstat(PathCodec::Encode(APath).constData(), &st) != 0) {
    const int err = errno;
    const int i = AddFile(APath, root, 0);
    MarkSkipped(
        i, err == ENOENT || err == ENOTDIR
               ? TranslateText(QStringLiteral("USteadfileFM_FileNotFound"), QStringLiteral("File not found"))
               : QString::fromLocal8Bit(std::strerror(err)));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    AddFolder(APath, root);
  } else if (S_ISREG(st.st_mode)) {
    AddFile(APath, root, st.st_size);
  } else {
    MarkSkipped(AddFile(APath, root, 0), NotRegularReason(st.st_mode));
  }
}

int TSFSourceParser::AddFile(const QString& APath, const QString& ARoot, std::int64_t ASize) {
  return AddEntry(SFMakeEntryLine(APath, TargetOf(APath, ARoot)), ASize);
}

int TSFSourceParser::AddEntry(const QString& ALine, std::int64_t ASize,
                              const TUTF8RTHashedStringList::TItemHashes* AHashes) {
  const int index = AHashes ? FPaths.AddHashed(ALine, *AHashes) : FPaths.Add(ALine);
  ++FFileCount;
  FTotalSize += ASize;
  Tick();
  return index;
}

void TSFSourceParser::AddFolder(const QString& APath, const QString& ARoot) {
  TFTDirTree tree;
  TWalkWatcher watcher({FCommand.Target, TargetOf(WithSep(APath), ARoot)});
  tree.SetScanWatcher(&watcher);
  tree.SetEntryFilter(FMasks.EntryFilter());
  // Only the progress total needs the sizes, measured below once the walk is done; the
  // file itself is opened when copied.
  tree.ScanDirWithObjectProgress(WithSep(APath), -1, -1, -1, QString(), QString(), [this] {
    if (FOnProgress) FOnProgress();
  });
  TStringList folders;
  std::vector<const TFTDirFile*> files;
  tree.SaveFolderList(folders, true);
  tree.SaveFileList(files, true);
  // The list is kept for the whole job: sized once rather than grown by doubling.
  const qsizetype more = folders.Count() + qsizetype(files.size()) + qsizetype(watcher.LeftOut.size());
  if (FPaths.Count() + more <= std::numeric_limits<int>::max())
    FPaths.SetCapacity(std::max(FPaths.Capacity(), int(FPaths.Count() + more)));
  for (int i = 0; i < folders.Count(); ++i) {
    const QString folder = WithSep(folders[i]);
    FPaths.Add(SFMakeEntryLine(folder, WithSep(TargetOf(folder, ARoot))));
  }
  const std::vector<TMeasuredFile> measured = MeasureFiles(
      files, [this, &ARoot](const QString& AFile) { return SFMakeEntryLine(AFile, TargetOf(AFile, ARoot)); }, FPaths,
      [this] {
        if (FOnProgress) FOnProgress();
      });
  for (const TMeasuredFile& file : measured) AddEntry(file.Line, std::max<qint64>(file.Size, 0), &file.Hashes);
  // What could not be read or taken is not left out silently: it gets an entry whose
  // record says why, and counts as not copied.
  for (const auto& item : watcher.LeftOut) MarkSkipped(AddFile(item.Path, ARoot, 0), item.Reason);
  Tick();
}

void TSFSourceParser::AddRoutedSource(const QString& APath) {
  const QString root = RootFor(APath);
  ICommonFSItemPtr item;
  try {
    item = SFRoutedFind(APath);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    // The file system's own words: a login refused, a certificate not trusted, a server
    // that went quiet; never "not found" for what may well be there.
    MarkSkipped(AddFile(APath, root, 0), e.Message());
    return;
  }
  if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
    TSFRoutedWalk walk;
    SFWalkRoutedFolder(WithSep(APath), folder, FMasks, {WithSep(FCommand.Target), TargetOf(WithSep(APath), root)},
                       walk, [this] {
                         if (FOnProgress) FOnProgress();
                       });
    FPaths.Add(SFMakeEntryLine(WithSep(APath), WithSep(TargetOf(WithSep(APath), root))));
    for (const QString& sub : walk.Folders) FPaths.Add(SFMakeEntryLine(sub, WithSep(TargetOf(sub, root))));
    for (const QString& link : walk.Links) FLinkedFolders.insert(link);
    for (const QString& link : walk.LinksNotWhole) FLinksNotWhole.insert(link);
    for (const TSFRoutedWalk::TFile& file : walk.Files) {
      FPaths.Add(SFMakeEntryLine(file.Path, TargetOf(file.Path, root)));
      ++FFileCount;
      FTotalSize += file.Size;
      Tick();
    }
    for (const auto& left : walk.LeftOut) MarkSkipped(AddFile(left.Path, root, 0), left.Reason);
    // A link back into the walk leads to what is taken already: told, but no failure.
    for (const auto& loop : walk.Loops) MarkLeftAlone(AddFile(loop.Path, root, 0), loop.Reason);
    Tick();
  } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
    FPaths.Add(SFMakeEntryLine(APath, TargetOf(APath, root)));
    ++FFileCount;
    try {
      FTotalSize += std::max<std::int64_t>(SFKnownSize(file->GetSize()), 0);
    } catch (const Exception& e) {
      TraceException(e);
    }
    Tick();
  } else {
    MarkSkipped(AddFile(APath, root, 0),
                item ? NotRegularReason(0)
                     : TranslateText(QStringLiteral("USteadfileFM_FileNotFound"), QStringLiteral("File not found")));
  }
}

bool TSFSourceParser::BehindLink(const QString& ASource) const {
  if (FLinkedFolders.isEmpty()) return false;
  // Each folder above the entry in turn: a walk may hold many links and many files.
  for (qsizetype slash = ASource.lastIndexOf(u'/', ASource.size() - 2); slash > 0;
       slash = ASource.lastIndexOf(u'/', slash - 1))
    if (FLinkedFolders.contains(ASource.left(slash + 1))) return true;
  return false;
}

void TSFSourceParser::MarkSkipped(int AIndex, const QString& AError) {
  TSFCopyInfoWriter w(MarkLeftAlone(AIndex, AError));
  w->SetUnaccessible(true);
}

TThreadSafeSFCopyInfo& TSFSourceParser::MarkLeftAlone(int AIndex, const QString& AReason) {
  auto* record = new TThreadSafeSFCopyInfo();
  FPaths.PutObject(AIndex, record);
  TSFCopyInfoWriter w(*record);
  w->SetSkipFile(true);
  w->SetInstruction(sfiSkip);
  w->SetErrorMessage(AReason);
  return *record;
}

void TSFSourceParser::Tick() {
  if (FOnProgress && FTick % 40 == 0) FOnProgress();
  ++FTick;
}

QStringList TSFSourceParser::FileListLines() const {
  const bool foldersOnly = FPaths.Count() > 300;
  QStringList lines;
  for (int i = 0; i < FPaths.Count(); ++i) {
    if (SFEntryIsFolder(FPaths[i]) != foldersOnly) continue;
    lines.append(SFEntrySource(FPaths[i]) + QStringLiteral(" -> ") + SFEntryTarget(FPaths[i]));
  }
  return lines;
}

std::optional<QString> TSFSourceParser::ParseProgressText(int ACount) {
  if (ACount < 50) return QString(ACount / 5 + 1, u'.');
  if (ACount < 100) {
    if (ACount % 25 == 0) return QString(ACount / 25 + 10, u'.');
    return std::nullopt;
  }
  if (ACount % 50 == 0) return QStringLiteral("... %1 ...").arg(ACount);
  return std::nullopt;
}

void SFParseSourceInThread(TSFSourceParser& AParser, const std::function<bool()>& ACanceled,
                           const std::function<void()>& AOnProgress) {
  TraceLine(QStringLiteral("SFParseSourceInThread"));
  std::atomic<bool> breakRequested{false};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  // The walk's list is held for the whole job: its thread's heap is laid out for it, and
  // the entry lines of all files come from it.
  const TSFLargeHeapRoom room;
  // Installed as the walker's cancel signal: a cancel also ends a listing the walk waits
  // for (a silent server) and a retry pause, not only the walk between folders.
  TCancelSignal cancel;
  std::thread walker([&, unattended = TUnattendedScope::Active()] {
    SFPreferLargePagesForThreadHeap();
    const TUnattendedScope scope(unattended);
    const TCancelSignal::TScope cancelScope(cancel);
    try {
      AParser.ParseSource([&] {
        if (breakRequested.load())
          throw EAbort(
              TranslateText(QStringLiteral("USteadfileFM_ParseAbort"), QStringLiteral("Parsing aborted")));
        if (AOnProgress) AOnProgress();
      });
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
      if (ACanceled && ACanceled()) {
        breakRequested = true;
        cancel.Cancel();
      }
  }
  walker.join();
  if (failure) std::rethrow_exception(failure);
}

TSFDriveRoots SFDriveRoots(const std::vector<TDriveEntry>& ADrives) {
  const TDriveTypeSet local{dtRemovable, dtFixed, dtCDRom, dtRamDisk};
  TSFDriveRoots roots;
  for (const TDriveEntry& d : ADrives) {
    if (!local.Contains(d.Type) || IsNetworkFileSystem(d.Mount.FsType, d.Mount.Source)) continue;
    roots.Local.append(d.RootPath);
    if (d.Type == dtFixed) roots.Fixed.append(d.RootPath);
    if (d.Type == dtRamDisk) roots.Ram.append(d.RootPath);
  }
  return roots;
}
