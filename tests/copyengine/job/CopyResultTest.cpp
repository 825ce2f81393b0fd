/*
 * Builds copy records with chosen end states and checks how the copy result code judges them:
 * copied fully, copied partially or not copied. A TRecordState goes through MakeRecord into a heap
 * record, which is either judged on its own or attached to an entry line in Paths and judged with
 * the whole list. The list tests cover the counts, the decision whether a result is worth showing,
 * the sources to repeat and the split by outcome.
 */
#include "copyengine/job/CopyResult.h"

#include "copyengine/job/CopySources.h"
#include "foundation/text/HashedStringList.h"

#include <gtest/gtest.h>

namespace {

// How a file's run ended, as the worker and the second stage leave its record.
struct TRecordState {
  bool Bad = false;
  bool Skip = false;
  bool SkippedInSecondStage = false;
  bool NotCopiedYet = false;
  bool Unaccessible = false;
  TSFInstruction Instruction = sfiCopy;
  QString Error = {};
};

// The caller takes ownership of the returned record: the single-record tests put it in a
// unique_ptr, Paths hands it to its list. The writer is a local, so it is gone before the caller
// sees the record.
TThreadSafeSFCopyInfo* MakeRecord(const TRecordState& AState) {
  auto* record = new TThreadSafeSFCopyInfo;
  TSFCopyInfoWriter info(*record);
  // One bad sector is enough to turn an otherwise complete file into a partial one.
  if (AState.Bad) info->AddBadSector(0, 0, 512, false, 1);
  info->SetSkipFile(AState.Skip);
  info->SetSkippedInSecondStage(AState.SkippedInSecondStage);
  info->SetNotCopiedYet(AState.NotCopiedYet);
  info->SetUnaccessible(AState.Unaccessible);
  info->SetInstruction(AState.Instruction);
  if (!AState.Error.isEmpty()) info->SetErrorMessage(AState.Error);
  return record;
}

const TRecordState kFull{};
const TRecordState kPartial{.Bad = true};
const TRecordState kNotCopied{.Skip = true};

// A job's entry list that owns its records, as the copy window keeps it.
class Paths {
 public:
  Paths() : List(true) { List.SetCaseSensitive(true); }
  // The returned pointer is for comparisons only; the list keeps ownership, so it is valid no
  // longer than this Paths. The target is the source with "/t" in front: "/s/a" goes to "/t/s/a".
  TThreadSafeSFCopyInfo* AddFile(const QString& ASource, const TRecordState& AState) {
    TThreadSafeSFCopyInfo* record = MakeRecord(AState);
    List.AddObject(SFMakeEntryLine(ASource, QStringLiteral("/t") + ASource), record);
    return record;
  }
  // Adds a line with no record attached, which is how the tests tell a folder from a file.
  void AddFolder(const QString& ASource) {
    List.Add(SFMakeEntryLine(ASource, QStringLiteral("/t") + ASource));
  }
  TUTF8RTHashedStringList List;
};

struct TOutcomeCase {
  const char* Name;
  TRecordState State;
  TSFCopyOutcome Expected;
};

TEST(CopyResultTest, OutcomeRule) {
  // Bad blocks outrank both NotCopiedYet and a skip instruction, since part of the data was read.
  // Skip outranks bad blocks in turn, unless SkippedInSecondStage is also set: Bad with Skip gives
  // sfoNotCopied, and adding SkippedInSecondStage gives sfoCopiedPartially.
  const TOutcomeCase cases[] = {
      {"copied", {}, sfoCopiedFully},
      {"replaced", {.Instruction = sfiReplaceFull}, sfoCopiedFully},
      {"never reached", {.NotCopiedYet = true}, sfoNotCopied},
      {"unaccessible", {.Unaccessible = true}, sfoNotCopied},
      {"skipped", {.Skip = true}, sfoNotCopied},
      {"to be skipped", {.Instruction = sfiSkip}, sfoNotCopied},
      {"bad blocks left", {.Bad = true}, sfoCopiedPartially},
      {"bad blocks, stopped before the end", {.Bad = true, .NotCopiedYet = true}, sfoCopiedPartially},
      {"bad blocks, skipped in the first pass", {.Bad = true, .Skip = true}, sfoNotCopied},
      {"bad blocks, skipped in the second stage",
       {.Bad = true, .Skip = true, .SkippedInSecondStage = true},
       sfoCopiedPartially},
      {"bad blocks, skip instruction but read", {.Bad = true, .Instruction = sfiSkip}, sfoCopiedPartially},
  };
  for (const TOutcomeCase& c : cases) {
    std::unique_ptr<TThreadSafeSFCopyInfo> record(MakeRecord(c.State));
    EXPECT_EQ(SFCopyOutcome(*record), c.Expected) << c.Name;
  }
}

// A file left alone by an instruction is neither copied nor failed; one that could not
// be reached, or that the user skipped while it was copied, failed.
TEST(CopyResultTest, SkippedByInstruction) {
  // Each row expected to be true has both sfiSkip and NotCopiedYet set; the false rows have at
  // most one of the two. The Skip flag does not decide: it appears in rows of both kinds.
  const struct {
    const char* Name;
    TRecordState State;
    bool Skipped;
  } cases[] = {
      {"existing target kept", {.NotCopiedYet = true, .Instruction = sfiSkip}, true},
      {"nothing recorded to repair", {.Skip = true, .NotCopiedYet = true, .Instruction = sfiSkip}, true},
      {"source not found", {.Skip = true, .Unaccessible = true, .Instruction = sfiSkip}, false},
      {"skipped by the user while copied", {.Skip = true}, false},
      {"never reached", {.NotCopiedYet = true}, false},
      {"copied", {}, false},
      {"bad blocks, skip instruction but read", {.Bad = true, .Instruction = sfiSkip}, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TThreadSafeSFCopyInfo> record(MakeRecord(c.State));
    // The temporary reader lives until the end of the full expression, so it outlasts the call
    // that uses its info.
    EXPECT_EQ(SFSkippedByInstruction(*TSFCopyInfoReader(*record)), c.Skipped) << c.Name;
  }
}

TEST(CopyResultTest, TenFilesCopiedCompletelyAreNotWorthShowing) {
  Paths paths;
  paths.AddFolder(QStringLiteral("/s/d/"));
  for (int i = 0; i < 10; ++i) paths.AddFile(QStringLiteral("/s/d/f%1").arg(i), kFull);
  const TSFCopyResultCounts counts = SFCountCopyOutcomes(paths.List);
  EXPECT_EQ(counts.FullCount, 10);
  EXPECT_EQ(counts.PartialCount, 0);
  EXPECT_EQ(counts.NotCopied, 0);
  EXPECT_FALSE(SFCopyResultWorthShowing(counts));
}

TEST(CopyResultTest, LinesWithoutRecordAreNotCounted) {
  Paths paths;
  paths.AddFolder(QStringLiteral("/s/d/"));
  paths.AddFolder(QStringLiteral("/s/d/e/"));
  const TSFCopyResultCounts counts = SFCountCopyOutcomes(paths.List);
  EXPECT_EQ(counts.FullCount + counts.PartialCount + counts.NotCopied, 0);
  // With all three counts at zero there is no complete file to vouch for the job, so the result is
  // still shown.
  EXPECT_TRUE(SFCopyResultWorthShowing(counts));
}

TEST(CopyResultTest, WorthShowingUnlessOnlyCompleteFiles) {
  // Only a result with at least one full file and zeros elsewhere is not worth showing: 1/0/0 is
  // false, while 0/0/0 and 1/0/1 are true.
  struct {
    TSFCopyResultCounts Counts;
    bool Worth;
  } cases[] = {
      {{0, 0, 0}, true}, {{1, 0, 0}, false}, {{1, 1, 0}, true},
      {{1, 0, 1}, true}, {{0, 1, 0}, true},  {{0, 0, 3}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SFCopyResultWorthShowing(c.Counts), c.Worth)
        << c.Counts.FullCount << "/" << c.Counts.PartialCount << "/" << c.Counts.NotCopied;
}

TEST(CopyResultTest, MixedRunCountsEachOutcome) {
  Paths paths;
  paths.AddFile(QStringLiteral("/s/a"), kFull);
  paths.AddFile(QStringLiteral("/s/b"), kPartial);
  paths.AddFile(QStringLiteral("/s/c"), kNotCopied);
  // Skipped without the second stage flag, this file joins "/s/c" as not copied; the next one has
  // the flag and joins "/s/b" as partial. That makes 1, 2 and 2.
  paths.AddFile(QStringLiteral("/s/d"), {.Bad = true, .Skip = true});
  paths.AddFile(QStringLiteral("/s/e"), {.Bad = true, .Skip = true, .SkippedInSecondStage = true});
  const TSFCopyResultCounts counts = SFCountCopyOutcomes(paths.List);
  EXPECT_EQ(counts.FullCount, 1);
  EXPECT_EQ(counts.PartialCount, 2);
  EXPECT_EQ(counts.NotCopied, 2);
}

TEST(CopyResultTest, RepeatListsFollowTheJobOrderOnce) {
  Paths paths;
  paths.AddFolder(QStringLiteral("/s/"));
  paths.AddFile(QStringLiteral("/s/n1"), kNotCopied);
  TThreadSafeSFCopyInfo* p1 = paths.AddFile(QStringLiteral("/s/p=1"), kPartial);
  paths.AddFile(QStringLiteral("/s/f"), kFull);
  // The comma and quotes here, like the equals sign in "/s/p=1", must come back unchanged from the
  // entry line.
  paths.AddFile(QStringLiteral("/s/n2,\"x\""), {.Unaccessible = true});
  paths.AddFile(QStringLiteral("/s/p2"), kPartial);

  EXPECT_EQ(SFSourcesToRepeat(paths.List, sfrPartial), (QStringList{"/s/p=1", "/s/p2"}));
  EXPECT_EQ(SFSourcesToRepeat(paths.List, sfrNotCopied), (QStringList{"/s/n1", "/s/n2,\"x\""}));
  // Both kinds are interleaved in job order, not grouped by outcome, and the folder and the full
  // file are left out.
  EXPECT_EQ(SFSourcesToRepeat(paths.List, sfrBoth), (QStringList{"/s/n1", "/s/p=1", "/s/n2,\"x\"", "/s/p2"}));

  TStringList out;
  // The output list must be emptied first: a leftover entry would make the count 3 instead of 2.
  out.Add(QStringLiteral("stale"));
  SFCollectSourcesToRepeat(paths.List, sfrPartial, out);
  ASSERT_EQ(out.Count(), 2);
  // The output line carries the job's own record, not a duplicate, so it must not be used after
  // the job list is gone.
  EXPECT_EQ(out.Objects(0), p1);
}

TEST(CopyResultTest, SplitByOutcomeKeepsLinesAndRecords) {
  Paths paths;
  paths.AddFolder(QStringLiteral("/s/"));
  TThreadSafeSFCopyInfo* full = paths.AddFile(QStringLiteral("/s/a"), kFull);
  paths.AddFile(QStringLiteral("/s/b"), kPartial);
  paths.AddFile(QStringLiteral("/s/c"), kNotCopied);
  TStringList a, b, c;
  SFSplitByOutcome(paths.List, a, b, c);
  ASSERT_EQ(a.Count(), 1);
  EXPECT_EQ(a[0], paths.List[1]);
  EXPECT_EQ(a.Objects(0), full);
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(c.Count(), 1);
}

TEST(CopyResultTest, NotCopiedReasonTakesTheFirstMatch) {
  // Rows run from the strongest reason to none: the first sets all three causes and yields
  // "Unaccessible", the second drops that flag and yields "Skipped". An error message counts only
  // when neither applies, and yields the fixed word "Error" rather than its own text.
  struct {
    TRecordState State;
    const char* Reason;
  } cases[] = {
      {{.Skip = true, .Unaccessible = true, .Error = "x"}, "Unaccessible"},
      {{.Skip = true, .Error = "x"}, "Skipped"},
      {{.Instruction = sfiSkip}, "Skipped"},
      {{.NotCopiedYet = true, .Error = "Read error"}, "Error"},
      {{.NotCopiedYet = true}, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TThreadSafeSFCopyInfo> record(MakeRecord(c.State));
    // Declared after the record, so it is destroyed before the record is deleted.
    TSFCopyInfoReader info(*record);
    EXPECT_EQ(SFNotCopiedReason(*info), QString::fromLatin1(c.Reason));
  }
}

}  // namespace
