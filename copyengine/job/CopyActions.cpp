#include "copyengine/job/CopyActions.h"

#include "copyengine/analysis/TargetProbe.h"
#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/job/CopySources.h"
#include "copyengine/job/MovedFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/threads/ThreadTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/local/LocalIdentity.h"

#include <QStringList>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

namespace {

QByteArray Native(const QString& APath) {
  QString p = APath;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return PathCodec::Encode(p);
}

bool StatOf(const QString& APath, struct stat& AStat, const TSFRoutedRoots* ARoutes) {
  return SFStatOnRoute(APath, AStat, ARoutes);
}

bool Exists(const QString& APath, const TSFRoutedRoots* ARoutes) {
  struct stat st {};
  return StatOf(APath, st, ARoutes);
}

// An open folder, for calls relative to it.
struct TFolderFd {
  int Fd = -1;
  explicit TFolderFd(const QByteArray& APath)
      : Fd(::open(APath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~TFolderFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFolderFd(const TFolderFd&) = delete;
  TFolderFd& operator=(const TFolderFd&) = delete;
};

// The folder part and the last name of a native path; false when there is no name to move.
bool SplitName(const QByteArray& APath, QByteArray& AFolder, QByteArray& AName) {
  const qsizetype slash = APath.lastIndexOf('/');
  if (slash < 0) return false;
  AFolder = slash == 0 ? QByteArray("/") : APath.left(slash);
  AName = APath.mid(slash + 1);
  return !AName.isEmpty() && AName != "." && AName != "..";
}

// Whether the name, put into the open folder, lies under a filter chain: the folder is
// asked by the name the kernel gives it, so a link on the way cannot hide where it is.
bool FilteredIn(const TFolderFd& AFolder, const QByteArray& AName, bool AIsFolder) {
  const QString folder = LocalIdentity::OpenPath(AFolder.Fd);
  if (folder.isEmpty()) return true;
  return SFFilteredLocalEntry(FSPaths::Join(folder, PathCodec::Decode(AName)), AIsFolder);
}

[[noreturn]] void RaiseAborted() {
  throw EUserAbort(TranslateText(QStringLiteral("USteadfileFM_Aborted"), QStringLiteral("Aborted")));
}

}  // namespace

TSFCopyActions::TSFCopyActions(TUTF8RTHashedStringList& APaths, TSFCopyActionOptions AOptions,
                               ISFCopyActionsHost& AHost, ISFTargetQueryPort& AQuery)
    : FPaths(APaths), FOptions(AOptions), FHost(AHost), FQuery(AQuery) {}

TSFInstruction TSFCopyActions::DecideByDates(const QString& ASource, const QString& ATarget,
                                             const TSFRoutedRoots* ARoutes) {
  // A time that cannot be read counts as zero.
  struct stat src {}, dst {};
  const bool haveSource = StatOf(ASource, src, ARoutes);
  if (!haveSource) src = {};
  if (!StatOf(ATarget, dst, ARoutes)) {
    // A missing target is older than any source, also one dated before 1970: skipping it
    // would leave the file out of the copy altogether.
    if (errno == ENOENT && haveSource) return sfiReplaceFull;
    dst = {};
  }
  const timespec s = src.st_mtim;
  const timespec t = dst.st_mtim;
  const bool newer = s.tv_sec > t.tv_sec || (s.tv_sec == t.tv_sec && s.tv_nsec > t.tv_nsec);
  return newer ? sfiReplaceFull : sfiSkip;
}

bool TSFCopyActions::SameDevice(const QString& ASource, const QString& ATarget) {
  return TSFTargetProbe(nullptr).SameDevice(ASource, ATarget);
}

bool TSFCopyActions::RenameNoReplace(const QString& ASource, const QString& ATarget) {
  // Never plain rename: it replaces the target, and between two links to one file it
  // "succeeds" without doing anything.
  return ::renameat2(AT_FDCWD, Native(ASource).constData(), AT_FDCWD, Native(ATarget).constData(),
                     RENAME_NOREPLACE) == 0;
}

bool TSFCopyActions::RenameUnfiltered(const QString& ASource, const QString& ATarget) {
  QByteArray sourceFolder, sourceName, targetFolder, targetName;
  if (!SplitName(Native(ASource), sourceFolder, sourceName) ||
      !SplitName(Native(ATarget), targetFolder, targetName))
    return false;
  // The folder left and the folder landed in are opened once (links followed, as any
  // open follows them), asked, and the rename runs between those very folders: a link
  // swapped meanwhile cannot send the name elsewhere.
  const TFolderFd from(sourceFolder);
  const TFolderFd to(targetFolder);
  if (from.Fd < 0 || to.Fd < 0) return false;
  // A rename keeps the bytes as they are: across a filter (plain into an encrypting
  // folder, enciphered out of one) they would be wrong. Such an entry is copied, which
  // passes its bytes through the filters, and its source goes once that copy is full.
  // A folder takes along whatever lies in it, so a filtered folder inside it counts too.
  const bool folder = SFIsFolderPath(ASource);
  if (FilteredIn(from, sourceName, folder) || FilteredIn(to, targetName, folder)) return false;
  return ::renameat2(from.Fd, sourceName.constData(), to.Fd, targetName.constData(), RENAME_NOREPLACE) == 0;
}

bool TSFCopyActions::ChosenInstruction(int AReplaceAction, bool ANoTargetThenSkip, bool AExists,
                                       const QString& ASource, const QString& ATarget,
                                       const TSFRoutedRoots* ARoutes, TSFInstruction& AInstruction) {
  switch (AReplaceAction) {
    case sfiCopy:
    case sfiReplaceFull:
      AInstruction = AExists ? sfiReplaceFull : sfiCopy;
      break;
    case sfiSkip:
      // The key says what to do with existing targets: skipping them still copies the
      // files that are not there yet (NoTargetSkip below is what leaves those out).
      AInstruction = AExists ? sfiSkip : sfiCopy;
      break;
    case sfiReplaceBad:
    case sfiAppend:
      AInstruction = static_cast<TSFInstruction>(AReplaceAction);
      break;
    case sfiReplaceOld:
      AInstruction = DecideByDates(ASource, ATarget, ARoutes);
      break;
    default:
      return false;
  }
  if (!AExists && ANoTargetThenSkip) AInstruction = sfiSkip;
  return true;
}

bool TSFCopyActions::ConfiguredInstruction(bool AExists, const QString& ASource, const QString& ATarget,
                                           TSFInstruction& AInstruction) const {
  return ChosenInstruction(FOptions.ReplaceAction, FOptions.NoTargetThenSkip, AExists, ASource, ATarget,
                           FOptions.Routes, AInstruction);
}

bool TSFCopyActions::QueryInstruction(const QString& ASource, const QString& ATarget,
                                      TThreadSafeSFCopyInfo& ARep, bool AEnableReplaceBad) {
  return QueryInstruction(ASource, ATarget, ARep, AEnableReplaceBad, std::nullopt);
}

bool TSFCopyActions::QueryInstruction(const QString& ASource, const QString& ATarget,
                                      TThreadSafeSFCopyInfo& ARep, bool AEnableReplaceBad,
                                      std::optional<bool> AExists) {
  TraceLine(QStringLiteral("TSFCopyActions.QueryInstruction"));
  auto setInstruction = [&ARep](TSFInstruction AValue) {
    TSFCopyInfoWriter w(ARep);
    w->SetInstruction(AValue);
  };
  const bool exists = AExists ? *AExists : Exists(ATarget, FOptions.Routes);
  TSFInstruction instruction = sfiAskMe;
  if (ConfiguredInstruction(exists, ASource, ATarget, instruction)) {
    setInstruction(instruction);
    return true;
  }
  if (!exists) {
    setInstruction(FOptions.NoTargetThenSkip ? sfiSkip : sfiCopy);
    return true;
  }

  // The question runs without the record lock: every job's records share it.
  if (!FQueryOpened) {
    FQuery.OpenQuery();
    FQueryOpened = true;
  }
  if (FQuery.DoForAll()) {
    instruction = FQuery.LastInstruction();
  } else if (TUnattendedScope::Active()) {
    // Nobody is there to answer: the target stays as it is and the file counts as not
    // copied, with the way to say beforehand what to do; the others go on.
    TSFCopyInfoWriter w(ARep);
    w->SetInstruction(sfiSkip);
    w->SetSkipFile(true);
    w->SetUnaccessible(true);
    w->SetErrorMessage(TranslateText(
        QStringLiteral("USteadfileFM_TargetExistsUnattended"),
        QStringLiteral("The target exists and nobody is there to say what to do with it (give ReplaceAction)")));
    return true;
  } else {
    if (!FQuery.Ask(ASource, ATarget, ARep, AEnableReplaceBad)) {
      setInstruction(sfiSkip);
      return false;
    }
    FHost.ProcessMessages();
    instruction = FQuery.LastInstruction();
    if (FHost.Terminating()) RaiseAborted();
  }
  if (instruction == sfiReplaceOld) instruction = DecideByDates(ASource, ATarget, FOptions.Routes);
  setInstruction(instruction);
  return true;
}

bool TSFCopyActions::DetectActions() {
  TraceLine(QStringLiteral("TSFCopyActions.DetectActions"));
  FHost.AnalyzeFilesBegin();
  struct TEnd {
    TSFCopyActions& A;
    ~TEnd() {
      A.FHost.AnalyzeFilesEnd();
      A.FQuery.DetectionEnded();
    }
  } end{*this};

  bool eligible = FOptions.RenameWanted && !FOptions.HasMasks;
  bool anyBad = false;
  const int count = FPaths.Count();
  const int divisor = std::max(count, 1);
  // The window is served at the screen's pace, not every few entries: each serving runs
  // the GUI's event loop once, which cost a quarter of the analysis of many small files.
  constexpr std::uint64_t kServeEveryMs = 20;
  std::optional<std::uint64_t> served;
  auto step = [&](int i, int base) {
    if (i % 40 != 0) return;
    if (FHost.Canceled() || FHost.Terminating()) throw EUserAbort(QString());
    const std::uint64_t now = FHost.TickMs();
    if (served && now >= *served && now - *served < kServeEveryMs) return;
    served = now;
    FHost.SetTotalGauge(base + static_cast<int>(static_cast<std::int64_t>(i) * 500 / divisor));
    FHost.ProcessMessages();
    if (FHost.Canceled() || FHost.Terminating()) throw EUserAbort(QString());
  };
  // A record the parse gave a source it could not take (missing, not a regular file)
  // says why; it survives the analysis.
  auto keptSkip = [](TObject* AObject) {
    auto* rec = dynamic_cast<TThreadSafeSFCopyInfo*>(AObject);
    if (!rec) return false;
    TSFCopyInfoReader r(*rec);
    return r->SkipFile();
  };

  // Targets whose stored record could not be read, with the reason.
  std::map<int, QString> unreadableRecords;
  // Whether each file's target exists, as the first walk found it.
  std::vector<std::optional<bool>> targetExists(static_cast<std::size_t>(count));
  TSFTargetProbe probe(FOptions.Routes);
  for (int i = 0; i < count; ++i) {
    step(i, 0);
    const QString line = FPaths[i];
    if (SFEntryIsFolder(line)) continue;
    if (keptSkip(FPaths.Objects(i))) continue;
    const QString target = SFEntryTarget(line);
    const auto freshRecord = [this, i] {
      TObject* old = FPaths.Objects(i);
      auto* rec = new TThreadSafeSFCopyInfo();
      FPaths.PutObject(i, rec);
      if (FPaths.OwnObjects()) delete old;
      return rec;
    };
    QString loadError;
    {
      TSFCopyInfoWriter w(*freshRecord());
      try {
        const TSFTargetProbe::TFacts facts = probe.Probe(target);
        targetExists[static_cast<std::size_t>(i)] = facts.Exists;
        w->LoadInfoForFile(target, facts.Record);
        if (w->HaveBadSectors()) anyBad = true;
      } catch (const EAbort&) {
        throw;
      } catch (const Exception& e) {
        // One unreadable record fails its own file at most, never the whole job.
        loadError = e.Message();
      }
    }
    if (!loadError.isEmpty()) {
      TraceLine(QStringLiteral("The record of %1 cannot be read: %2").arg(target, loadError));
      freshRecord();  // nothing half-loaded stays behind
      unreadableRecords[i] = loadError;
    }
  }

  for (int i = 0; i < count; ++i) {
    step(i, 500);
    const QString line = FPaths[i];
    const QString source = SFEntrySource(line);
    const QString target = SFEntryTarget(line);
    // Only local names are renamed; whether a filter keeps an entry from being renamed
    // is asked of its own folders when it is moved.
    if (eligible && !(source.startsWith(u'/') && target.startsWith(u'/'))) eligible = false;
    if (eligible) eligible = probe.SameDevice(source, target);
    if (SFIsFolderPath(source)) continue;
    auto* rec = static_cast<TThreadSafeSFCopyInfo*>(FPaths.Objects(i));
    if (keptSkip(rec)) {
      eligible = false;
      continue;
    }
    if (!QueryInstruction(source, target, *rec, anyBad, targetExists[static_cast<std::size_t>(i)]))
      RaiseAborted();
    if (const auto bad = unreadableRecords.find(i); bad != unreadableRecords.end())
      FailWithoutRecord(*rec, target, bad->second);
    else if (targetExists[static_cast<std::size_t>(i)] == true)
      MarkUncheckedRepair(*rec, source, target, FOptions.Routes);
    eligible = eligible && rec->Instruction() == sfiCopy;
  }
  return eligible;
}

void TSFCopyActions::MarkUncheckedRepair(TThreadSafeSFCopyInfo& ARep, const QString& ASource,
                                         const QString& ATarget, const TSFRoutedRoots* ARoutes) {
  TSFCopyInfoWriter w(ARep);
  if (w->Instruction() != sfiReplaceBad || w->HaveBadSectors() || w->MayHaveStoredInfo()) return;
  // A stream cannot be patched in place: a routed target is copied whole again, so
  // nothing of it is taken unchecked.
  if (ARoutes && ARoutes->Contains(ATarget)) return;
  // A target as long as its source and without a record has nothing a repair can tell
  // apart from good data (a record made elsewhere, or for another path, does not count
  // here): calling it complete would hide whatever holes it has. A shorter one still
  // gets its missing tail. The source may lie on any route.
  const auto sizeOf = [ARoutes](const QString& APath) -> std::int64_t {
    if (!ARoutes || !ARoutes->Contains(APath)) return GetFileSizeByPath(APath);
    struct stat st {};
    return StatOf(APath, st, ARoutes) ? std::int64_t(st.st_size) : 0;
  };
  const std::int64_t sourceSize = sizeOf(ASource);
  if (sourceSize == 0 || GetFileSizeByPath(ATarget) < sourceSize) return;
  // Left as it is by the repair's own rule: skipped, neither full nor failed.
  w->SetInstruction(sfiSkip);
  w->SetSkipFile(true);
  w->SetErrorMessage(TranslateText(QStringLiteral("USteadfileFM_NoRecordNotChecked"),
                                   QStringLiteral("no bad-block record: not checked")));
}

void TSFCopyActions::FailWithoutRecord(TThreadSafeSFCopyInfo& ARep, const QString& ATarget,
                                       const QString& AError) {
  TSFCopyInfoWriter w(ARep);
  // A copy from scratch, or a skip, does not need the old record; anything that builds
  // on the target as it stands would take its unrecorded holes for good data.
  const TSFInstruction instruction = w->Instruction();
  if (instruction == sfiCopy || instruction == sfiReplaceFull || instruction == sfiSkip) return;
  w->SetSkipFile(true);
  w->SetUnaccessible(true);
  w->SetErrorMessage(FormatTranslated(QStringLiteral("USteadfileFM_RecordUnreadable"),
                                      QStringLiteral("The bad-block record of %s cannot be read: %s"),
                                      {ATarget, AError}));
}

bool TSFCopyActions::DoMoveItems() {
  TraceLine(QStringLiteral("TSFCopyActions.DoMoveItems"));
  const QString marker = QLatin1String(kSFItemDeletedMarker);
  TSFMovedFolders moved;
  bool all = true;
  int movedFiles = 0;
  std::uint64_t last = 0;
  const int count = FPaths.Count();
  for (int i = 0; i < count; ++i) {
    const std::uint64_t now = FHost.TickMs();
    const bool due = now < last || now - last > 10;
    if (due) last = now;
    const QString line = FPaths[i];
    const QString source = SFEntrySource(line);
    const QString target = SFEntryTarget(line);
    const bool inside = moved.Holds(source);
    if (!inside && due) {
      FHost.ShowMoveProgress(
          FormatTranslated(QStringLiteral("USteadfileFM_MovingFile"), QStringLiteral("Moving %s to %s"),
                           {source, target}),
          FormatTranslated(QStringLiteral("USteadfileFM_LabelMoved"), QStringLiteral("Moved %s of %s."),
                           {QString::number(i), QString::number(count)}),
          FTotalCopied);
      FHost.WaitIfPaused();
      if (FHost.Canceled() || FHost.Terminating()) break;
    }
    bool ok = inside;
    if (!inside) {
      ok = RenameUnfiltered(source, target);
      if (ok) {
        if (SFIsFolderPath(source)) moved.Add(source);
        FTotalCopied += GetFileSizeByPath(target);
      }
    }
    all = all && ok;
    if (ok) {
      if (!SFIsFolderPath(source)) ++movedFiles;
      FPaths.Put(i, marker);
    }
  }
  if (!all) {
    FDroppedMovedFiles += movedFiles;
    for (int i = FPaths.Count() - 1; i >= 0; --i)
      if (FPaths[i] == marker) FPaths.Delete(i);
  }
  FHost.ExploreTargetIfAsked();
  return all;
}
