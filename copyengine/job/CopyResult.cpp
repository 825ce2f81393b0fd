/*
 * Sorts the file records of a run into copied fully, partially or not at all, and builds the
 * counts, repeat lists, split lists and reason texts on that. One function holds the rule for a
 * plain record; a second applies it under the record's read lock, and the list walkers go through
 * that one. No verdict is stored, so each call judges the records afresh.
 */
#include "copyengine/job/CopyResult.h"

#include "copyengine/job/CopySources.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/TextLookup.h"

TSFCopyOutcome SFCopyOutcomeOf(const TSFCopyInfo& AInfo) {
  // Must come before the skip test below: a file with bad sectors skipped in the second stage
  // would otherwise count as not copied. One skipped earlier fails this test and falls through to
  // it.
  if (AInfo.HaveBadSectors() && (!AInfo.SkipFile() || AInfo.SkippedInSecondStage()))
    return sfoCopiedPartially;
  if (AInfo.NotCopiedYet() || AInfo.Unaccessible() || AInfo.SkipFile() || AInfo.Instruction() == sfiSkip)
    return sfoNotCopied;
  return sfoCopiedFully;
}

bool SFSkippedByInstruction(const TSFCopyInfo& AInfo) {
  return SFCopyOutcomeOf(AInfo) == sfoNotCopied && AInfo.Instruction() == sfiSkip && !AInfo.Unaccessible();
}

TSFCopyOutcome SFCopyOutcome(TThreadSafeSFCopyInfo& AInfo) {
  TSFCopyInfoReader info(AInfo);
  return SFCopyOutcomeOf(*info);
}

TThreadSafeSFCopyInfo* SFEntryRecord(const TStringList& APaths, int AIndex) {
  // The cast gives null for a line with no object or one of another type, so callers test the
  // result before use.
  return dynamic_cast<TThreadSafeSFCopyInfo*>(APaths.Objects(AIndex));
}

TSFCopyResultCounts SFCountCopyOutcomes(const TStringList& APaths) {
  TSFCopyResultCounts counts;
  for (int i = 0; i < APaths.Count(); ++i) {
    TThreadSafeSFCopyInfo* record = SFEntryRecord(APaths, i);
    if (!record) continue;
    switch (SFCopyOutcome(*record)) {
      case sfoCopiedPartially:
        ++counts.PartialCount;
        break;
      case sfoNotCopied:
        ++counts.NotCopied;
        break;
      case sfoCopiedFully:
        ++counts.FullCount;
        // A second, short read lock, as SFCopyOutcome has released its own. NotMoved is a subset:
        // three full files, one not moved, give FullCount 3 and NotMoved 1.
        if (TSFCopyInfoReader(*record)->NotMoved()) ++counts.NotMoved;
        break;
    }
  }
  return counts;
}

bool SFCopyResultWorthShowing(const TSFCopyResultCounts& ACounts) {
  return !(ACounts.FullCount > 0 && ACounts.PartialCount == 0 && ACounts.NotCopied == 0 &&
           ACounts.NotMoved == 0);
}

bool SFRepeatTakes(TSFRepeatWhich AWhich, TSFCopyOutcome AOutcome) {
  switch (AWhich) {
    case sfrPartial:
      return AOutcome == sfoCopiedPartially;
    case sfrNotCopied:
      return AOutcome == sfoNotCopied;
    case sfrBoth:
      return AOutcome == sfoCopiedPartially || AOutcome == sfoNotCopied;
  }
  return false;
}

void SFCollectSourcesToRepeat(const TStringList& APaths, TSFRepeatWhich AWhich, TStringList& AOut) {
  // AOut must not be the list passed as APaths, which would be emptied before the walk.
  AOut.Clear();
  for (int i = 0; i < APaths.Count(); ++i) {
    TThreadSafeSFCopyInfo* record = SFEntryRecord(APaths, i);
    if (record && SFRepeatTakes(AWhich, SFCopyOutcome(*record)))
      AOut.AddObject(SFEntrySource(APaths[i]), record);
  }
}

QStringList SFSourcesToRepeat(const TStringList& APaths, TSFRepeatWhich AWhich) {
  TStringList list;
  SFCollectSourcesToRepeat(APaths, AWhich, list);
  return list.ToQStringList();
}

void SFSplitByOutcome(const TStringList& APaths, TStringList& AFull, TStringList& APartial,
                      TStringList& ANotCopied) {
  for (int i = 0; i < APaths.Count(); ++i) {
    TThreadSafeSFCopyInfo* record = SFEntryRecord(APaths, i);
    if (!record) continue;
    switch (SFCopyOutcome(*record)) {
      case sfoCopiedFully:
        // The line goes in still encoded, unlike in SFCollectSourcesToRepeat.
        AFull.AddObject(APaths[i], record);
        break;
      case sfoCopiedPartially:
        APartial.AddObject(APaths[i], record);
        break;
      case sfoNotCopied:
        ANotCopied.AddObject(APaths[i], record);
        break;
    }
  }
}

QString SFNotCopiedReason(const TSFCopyInfo& AInfo) {
  // The first match wins: a skipped file that also has an error message reads as skipped.
  if (AInfo.Unaccessible())
    return TranslateText(QStringLiteral("UReportDetailsFM_Unaccessible"), QStringLiteral("Unaccessible"));
  if (AInfo.SkipFile() || AInfo.Instruction() == sfiSkip)
    return TranslateText(QStringLiteral("UReportDetailsFM_Skipped"), QStringLiteral("Skipped"));
  if (!AInfo.ErrorMessage().isEmpty())
    return TranslateText(QStringLiteral("UReportDetailsFM_Error"), QStringLiteral("Error"));
  return QString();
}
