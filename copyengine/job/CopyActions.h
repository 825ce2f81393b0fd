#pragma once
// Before any data is copied: gives every file entry of a job its copy record (with the
// bad blocks stored for its target), decides what is done with each target, and tells
// whether the whole job is a move that renaming alone can do; then does that renaming.
//
// The existing-target question is a port. The process-wide record lock is never held
// while it is open, so other jobs' workers do not stall behind a waiting dialog.
// Renames never replace: an existing target, another device or a file system without
// no-replace renames leaves the entry for the copy pass.

#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/records/CopyRecord.h"

#include <QString>

#include <cstdint>
#include <optional>

class TUTF8RTHashedStringList;

// Replaces the line of an entry that has been moved.
inline constexpr char kSFItemDeletedMarker[] = "7FF4C47A807D4D71821FFE2D77CD3266ItemDeleted";

// The existing-target question dialog of one job.
class ISFTargetQueryPort {
 public:
  virtual ~ISFTargetQueryPort() = default;
  // Before the first question: makes the dialog and applies a choice made beforehand
  // (as "do this for all files"); the beforehand choice is then dropped.
  virtual void OpenQuery() = 0;
  // "Do this for all files" is ticked.
  virtual bool DoForAll() = 0;
  virtual TSFInstruction LastInstruction() = 0;
  // Shows the question; false when the user cancelled.
  virtual bool Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
                   bool AEnableReplaceBad) = 0;
  // Detection is over: any choice made beforehand is dropped.
  virtual void DetectionEnded() = 0;
};

// What detection and the move need of the copy window.
class ISFCopyActionsHost {
 public:
  virtual ~ISFCopyActionsHost() = default;
  virtual void AnalyzeFilesBegin() = 0;
  virtual void AnalyzeFilesEnd() = 0;
  virtual void SetTotalGauge(int AValue) = 0;  // 0..1000
  virtual void ProcessMessages() = 0;
  // The job was cancelled or the application is ending.
  virtual bool Canceled() = 0;
  virtual bool Terminating() = 0;
  // The move's progress texts and the job's byte count, as queued GUI commands.
  virtual void ShowMoveProgress(const QString& ACurrentCopy, const QString& AProgress,
                                std::int64_t ATotalCopied) = 0;
  virtual void WaitIfPaused() = 0;
  virtual void ExploreTargetIfAsked() = 0;
  // Milliseconds of a monotonic clock.
  virtual std::uint64_t TickMs() = 0;
};

struct TSFCopyActionOptions {
  std::uint8_t ReplaceAction = 0;  // a TSFInstruction ordinal
  bool NoTargetThenSkip = false;
  bool HasMasks = false;
  // Whether the answer (may the job move by renaming?) is wanted at all: a copy
  // spares every file the look for the target's device.
  bool RenameWanted = true;
  // The job's paths that go through the file-system manager (null: none). Their
  // targets are looked up as items; a remote one is never renamed into place, and a
  // local one only as far as each entry's own folders allow (RenameUnfiltered).
  const TSFRoutedRoots* Routes = nullptr;
};

class TSFCopyActions {
 public:
  TSFCopyActions(TUTF8RTHashedStringList& APaths, TSFCopyActionOptions AOptions, ISFCopyActionsHost& AHost,
                 ISFTargetQueryPort& AQuery);

  // Attaches the records and decides every instruction. True when the whole job can
  // be done by renaming: no masks, every file copied anew, and each source on the
  // device of its target's nearest existing folder. EUserAbort on a cancel.
  bool DetectActions();
  // Sets the record's instruction; false when the user cancelled the question.
  bool QueryInstruction(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
                        bool AEnableReplaceBad);
  // Moves the entries by renaming; true when every entry moved. When some did not,
  // the moved ones are dropped so the list holds exactly what is still to be copied.
  bool DoMoveItems();

  std::int64_t TotalCopied() const { return FTotalCopied; }
  void SetTotalCopied(std::int64_t AValue) { FTotalCopied = AValue; }
  // Files moved by renaming whose entries the move then dropped: the list no longer
  // shows them, yet they are moved whole.
  int DroppedMovedFiles() const { return FDroppedMovedFiles; }

  // The instruction a ReplaceAction chosen beforehand gives one file: replacing or
  // keeping acts on an existing target only, a file without one is copied (skipped
  // with ANoTargetThenSkip). False when the value leaves it to a question.
  static bool ChosenInstruction(int AReplaceAction, bool ANoTargetThenSkip, bool AExists, const QString& ASource,
                                const QString& ATarget, const TSFRoutedRoots* ARoutes, TSFInstruction& AInstruction);
  // sfiReplaceFull when the source was modified later than the target (a missing or
  // unreadable time counts as the earliest), else sfiSkip.
  static TSFInstruction DecideByDates(const QString& ASource, const QString& ATarget,
                                      const TSFRoutedRoots* ARoutes = nullptr);
  // Source and the target's nearest existing folder are on one device.
  static bool SameDevice(const QString& ASource, const QString& ATarget);
  // renameat2 with RENAME_NOREPLACE; false for any failure.
  static bool RenameNoReplace(const QString& ASource, const QString& ATarget);
  // The same for one entry of a move, unless the folder it leaves or the folder it
  // lands in (a folder entry: or anything inside it) passes a filter chain; false then,
  // and the entry is left for the copy pass.
  static bool RenameUnfiltered(const QString& ASource, const QString& ATarget);

 private:
  // AExists: whether the target exists, when already known.
  bool QueryInstruction(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
                        bool AEnableReplaceBad, std::optional<bool> AExists);
  bool ConfiguredInstruction(bool AExists, const QString& ASource, const QString& ATarget,
                             TSFInstruction& AInstruction) const;
  // The stored record of the target could not be read: the file fails unless its
  // instruction copies it anew or skips it.
  static void FailWithoutRecord(TThreadSafeSFCopyInfo& ARep, const QString& ATarget, const QString& AError);
  // A repair of a whole target without a record: not checked, said so, not counted full.
  // One rule for every route: the source may be routed; a routed target is copied whole.
  static void MarkUncheckedRepair(TThreadSafeSFCopyInfo& ARep, const QString& ASource,
                                  const QString& ATarget, const TSFRoutedRoots* ARoutes);

  TUTF8RTHashedStringList& FPaths;
  TSFCopyActionOptions FOptions;
  ISFCopyActionsHost& FHost;
  ISFTargetQueryPort& FQuery;
  bool FQueryOpened = false;
  std::int64_t FTotalCopied = 0;
  int FDroppedMovedFiles = 0;
};
