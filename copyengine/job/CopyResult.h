#pragma once
// The outcome of every file of a finished run, as the result dialog, its details
// window and the console runner show it. Entry lines are "source=target" with both
// sides encoded; a file's line carries its record, a folder's line none. Lines
// without a record are never counted or listed.

#include "copyengine/records/CopyRecord.h"

#include <QString>
#include <QStringList>

class TStringList;

enum TSFCopyOutcome {
  sfoCopiedFully = 0,
  sfoCopiedPartially = 1,
  sfoNotCopied = 2,
};

// Partially copied: bad blocks were left, unless the user skipped the file in the
// first pass (a skip in the second stage keeps what was read). Not copied: never
// written, unaccessible, skipped or to be skipped. Anything else copied completely.
TSFCopyOutcome SFCopyOutcomeOf(const TSFCopyInfo& AInfo);
// The same under the record's read lock.
TSFCopyOutcome SFCopyOutcome(TThreadSafeSFCopyInfo& AInfo);

// The record of an entry line; null for a folder or a line without one.
TThreadSafeSFCopyInfo* SFEntryRecord(const TStringList& APaths, int AIndex);

struct TSFCopyResultCounts {
  int FullCount = 0;
  int PartialCount = 0;
  int NotCopied = 0;
  // Of the full ones: moves whose source stayed.
  int NotMoved = 0;
};

TSFCopyResultCounts SFCountCopyOutcomes(const TStringList& APaths);
// False only when some file was copied completely and none partially, not at all or
// without its move;
// a run without any counted file is worth showing.
bool SFCopyResultWorthShowing(const TSFCopyResultCounts& ACounts);

// Which outcomes a repeat takes.
enum TSFRepeatWhich {
  sfrPartial,
  sfrNotCopied,
  sfrBoth,
};

bool SFRepeatTakes(TSFRepeatWhich AWhich, TSFCopyOutcome AOutcome);
// Clears AOut, then adds the decoded source of every line whose outcome the repeat
// takes, in list order, with the line's record as object (not owned).
void SFCollectSourcesToRepeat(const TStringList& APaths, TSFRepeatWhich AWhich, TStringList& AOut);
QStringList SFSourcesToRepeat(const TStringList& APaths, TSFRepeatWhich AWhich);

// Appends every line with a record, with that record, to the list of its outcome.
// The lists are not cleared.
void SFSplitByOutcome(const TStringList& APaths, TStringList& AFull, TStringList& APartial,
                      TStringList& ANotCopied);

// Not copied because an instruction said so: an existing target kept (skip, a newer
// target under "replace older"), a missing target under "don't copy new files", or a
// repair that found nothing recorded to repair. Neither copied nor failed: a script
// counts it apart. A file that could not be reached, or that the user skipped while it
// was copied, is not one.
bool SFSkippedByInstruction(const TSFCopyInfo& AInfo);

// Why a file was not copied, translated: unaccessible, skipped, an error, or empty.
QString SFNotCopiedReason(const TSFCopyInfo& AInfo);
