/*
 * Checks the record of one file's bad blocks, from the list in memory to the info file on disk and
 * the locked wrapper that threads share. Blocks enter through AddBadSector, which splits large
 * ones and trims them against those already stored. SaveInfoForFile writes the list through the
 * installed storage, and LoadInfoForFile reads it back, validates it and fits it to the target's
 * current size. Tests that touch the disk therefore need the InfoFileStore fixture, which installs
 * a storage over temporary folders first. The last tests cover the lock that all wrapped records
 * share and the report object that uses it.
 */
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/Trace.h"
#include "tests/foundation/platform/EnvGuardForTests.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Also the largest size of a single stored block. It is 64 bits wide so that products such as 6 *
// GiB do not overflow int.
constexpr std::int64_t GiB = std::int64_t(1) << 30;

struct Block {
  std::int64_t read, write, size;
  bool operator==(const Block&) const = default;
};

// Keeps the stored order, so comparisons also check indexes. The unreadable flag and the attempts
// are not carried over and need checks of their own.
std::vector<Block> Blocks(const TSFCopyInfo& info) {
  std::vector<Block> out;
  for (int i = 0; i < info.BadSectorCount(); ++i) {
    const auto& e = info.BadSectors(i);
    out.push_back({e.ReadPosition(), e.WritePosition(), std::int64_t(e.Size())});
  }
  return out;
}

// Goes through the normal insert rules, so blocks in the list that overlap are trimmed or dropped
// and the record can hold fewer than were passed.
void Fill(TSFCopyInfo& info, const std::vector<Block>& blocks) {
  for (const auto& b : blocks) info.AddBadSector(b.read, b.write, b.size, false, kSFNoAttemptCount);
}

QByteArray Hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text));
}

// A four-byte little-endian length and the 48 bytes it announces, 52 bytes in all. It closes every
// valid info file.
const char* const kMarkerHex =
    "30000000"  // L = 48
    "7B456E644F6646696C655F39413943344144392D424138332D344645322D394446312D313444434645313731363333"
    "7D";

}  // namespace

TEST(SFInstructionText, OrdinalsAndTexts) {
  const char* texts[] = {"AskMe", "Copy", "Skip", "ReplaceFull", "ReplaceBad", "Append", "ReplaceOld"};
  // The array index doubles as the enumerator's ordinal, so reordering either one breaks the
  // pairing.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(SFInstructionToStr(i), QString::fromLatin1(texts[i]));
    EXPECT_EQ(StrToSFInstruction(QString::fromLatin1(texts[i])), TSFInstruction(i));
  }
  EXPECT_EQ(SFInstructionToStr(129), QStringLiteral("Copy"));  // only the low 7 bits count
  // 7 is the first ordinal without a text. 135 is 128 + 7, so it masks down to the same gap, while
  // 129 masks to 1.
  EXPECT_EQ(SFInstructionToStr(7), QString());
  EXPECT_EQ(SFInstructionToStr(135), QString());
  // The match is case-sensitive, and any text that is not found falls back to sfiAskMe.
  EXPECT_EQ(StrToSFInstruction(QStringLiteral("copy")), sfiAskMe);
  EXPECT_EQ(StrToSFInstruction(QString()), sfiAskMe);
}

// An ordinary block takes the setting and ignores the count passed in. A flagged one keeps a
// passed count, even 0, and without one gets the setting less one: 4 gives 3.
TEST(BadSectorInfo, AttemptsFollowTheSetting) {
  struct Case {
    int setting;
    bool cantBeReaded;
    int passed;
    int expected;
  } cases[] = {
      {2, false, 7, 2},
      {2, true, kSFNoAttemptCount, 1},
      {2, true, 7, 7},
      {4, false, kSFNoAttemptCount, 4},
      {4, true, kSFNoAttemptCount, 3},
      {4, true, 0, 0},
  };
  for (const auto& c : cases) {
    SetSFBadSectorReadAttemptCountSource([&] { return c.setting; });
    TBadSectorInfo info(0, 0, 1, c.cantBeReaded, c.passed);
    EXPECT_EQ(info.AttemptsHave(), c.expected) << c.setting << ' ' << c.cantBeReaded << ' ' << c.passed;
  }
  // The source refers to the loop's variable, so it has to be replaced before the test ends. The
  // default it falls back to is 2.
  SetSFBadSectorReadAttemptCountSource({});
  EXPECT_EQ(SFBadSectorReadAttemptCount(), 2);
}

TEST(BadSectorInfo, FlaggedBlockRunsOutOfAttempts) {
  // With the default setting of 2 and no count given, a flagged block starts with a single
  // attempt.
  TBadSectorInfo flagged(0, 0, 512, true, kSFNoAttemptCount);
  EXPECT_TRUE(flagged.IsReadable());
  EXPECT_TRUE(flagged.CheckIsReadableWithDecrementAttemptCount());
  EXPECT_FALSE(flagged.IsReadable());
  // A call with nothing left must fail without pushing the count below zero.
  EXPECT_FALSE(flagged.CheckIsReadableWithDecrementAttemptCount());
  EXPECT_EQ(flagged.AttemptsHave(), 0);

  // The 0 is ignored for an ordinary block, and the checks use up nothing: it still has 2 attempts
  // after five of them.
  TBadSectorInfo ordinary(0, 0, 512, false, 0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ordinary.CheckIsReadableWithDecrementAttemptCount());
  EXPECT_EQ(ordinary.AttemptsHave(), 2);

  // The flag can be lost, never gained.
  ordinary.UpgradeReadable(false);
  EXPECT_FALSE(ordinary.CantBeReaded());
  flagged.UpgradeReadable(false);
  EXPECT_TRUE(flagged.CantBeReaded());
  flagged.UpgradeReadable(true);
  EXPECT_FALSE(flagged.CantBeReaded());
  // Its attempts had run out, so it is the loss of the flag that makes it readable again.
  EXPECT_TRUE(flagged.IsReadable());
}

TEST(AddBadSector, OverlapRules) {
  struct Case {
    const char* name;
    std::vector<Block> before;
    Block add;
    // The index of the entry that now holds the block, or -1 when it lies inside another or has no
    // size. A block covered by an entry with the same start still gets that entry's index.
    int result;
    std::vector<Block> after;
  } cases[] = {
      {"covered by same start", {{100, 100, 200}}, {100, 100, 100}, 0, {{100, 100, 200}}},
      {"replaces shorter same start", {{100, 100, 100}}, {100, 100, 200}, 0, {{100, 100, 200}}},
      {"head cut", {{100, 100, 100}}, {150, 150, 250}, 1, {{100, 100, 100}, {200, 200, 200}}},
      {"inside", {{100, 100, 100}}, {120, 120, 60}, -1, {{100, 100, 100}}},
      {"tail cut", {{100, 100, 100}}, {50, 50, 100}, 1, {{100, 100, 100}, {50, 50, 50}}},
      {"covers, same end", {{100, 100, 100}}, {50, 50, 150}, 0, {{50, 50, 150}}},
      {"covers, beyond", {{100, 100, 100}}, {50, 50, 200}, 0, {{50, 50, 200}}},
      {"apart", {{100, 100, 100}}, {300, 300, 10}, 1, {{100, 100, 100}, {300, 300, 10}}},
      {"touching after", {{100, 100, 100}}, {200, 200, 10}, 1, {{100, 100, 100}, {200, 200, 10}}},
      {"between two, both cut",
       {{0, 0, 100}, {200, 200, 100}},
       {50, 50, 200},
       2,
       {{0, 0, 100}, {200, 200, 100}, {100, 100, 100}}},
      {"append keeps the read offset",
       {{100, 1100, 100}},
       {50, 1050, 100},
       1,
       {{100, 1100, 100}, {50, 1050, 50}}},
      {"head cut moves the read position too",
       {{0, 1000, 100}},
       {50, 1050, 100},
       1,
       {{0, 1000, 100}, {100, 1100, 50}}},
      {"zero size", {}, {0, 0, 0}, -1, {}},
  };
  // A cut moves both positions by the same length. With 1000 to 1100 stored, adding write 1050,
  // read 50, size 100 loses its first 50 bytes and is stored as write 1100, read 100, size 50.
  // Stored blocks that the new one covers entirely are deleted, which is why the index can be 0
  // again.
  for (const auto& c : cases) {
    TSFCopyInfo info;
    Fill(info, c.before);
    EXPECT_EQ(info.AddBadSector(c.add.read, c.add.write, c.add.size, false, kSFNoAttemptCount), c.result)
        << c.name;
    EXPECT_EQ(Blocks(info), c.after) << c.name;
  }
}

// A block above 1 GiB is stored as consecutive pieces, and the result is the index of the first.
// The last piece takes the remainder, and the flag and attempts go along with it.
TEST(AddBadSector, SplitsIntoGibPieces) {
  TSFCopyInfo info;
  EXPECT_EQ(info.AddBadSector(10, 20, 2 * GiB, false, kSFNoAttemptCount), 0);
  EXPECT_EQ(Blocks(info), (std::vector<Block>{{10, 20, GiB}, {10 + GiB, 20 + GiB, GiB}}));

  TSFCopyInfo rest;
  EXPECT_EQ(rest.AddBadSector(0, 0, 2 * GiB + 5, true, 3), 0);
  EXPECT_EQ(Blocks(rest), (std::vector<Block>{{0, 0, GiB}, {GiB, GiB, GiB}, {2 * GiB, 2 * GiB, 5}}));
  EXPECT_EQ(rest.BadSectors(2).AttemptsHave(), 3);
  EXPECT_TRUE(rest.BadSectors(2).CantBeReaded());
}

TEST(AddBadSector, ResultFollowsTheFirstPieceWhenLaterPiecesDeleteEntries) {
  TSFCopyInfo info;
  Fill(info, {{GiB + 10, GiB + 10, 100}});
  // Piece 0 is appended at index 1, then piece 1 deletes index 0 beneath it.
  EXPECT_EQ(info.AddBadSector(0, 0, 2 * GiB, false, kSFNoAttemptCount), 0);
  // The deletion moves piece 0 down from index 1 to 0. A result left at 1 would point at the
  // second piece.
  EXPECT_EQ(info.BadSectors(0).WritePosition(), 0);
}

TEST(AddBadSector, RejectsBadInput) {
  TSFCopyInfo info;
  // A negative size is answered with a return value, while a negative position or an end past the
  // 64-bit range throws.
  EXPECT_EQ(info.AddBadSector(0, 0, -1, false, kSFNoAttemptCount), kSFNoAttemptCount);
  EXPECT_THROW(info.AddBadSector(-1, 0, 10, false, kSFNoAttemptCount), Exception);
  EXPECT_THROW(info.AddBadSector(0, -1, 10, false, kSFNoAttemptCount), Exception);
  EXPECT_THROW(
      info.AddBadSector(0, std::numeric_limits<std::int64_t>::max() - 5, 10, false, kSFNoAttemptCount),
      Exception);
  try {
    info.AddBadSector(5, -5, 10, false, kSFNoAttemptCount);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Wrong bad sector"));
  }
  // None of the refused calls may leave anything behind in the list.
  EXPECT_EQ(info.BadSectorCount(), 0);
}

// Random blocks, checked against a plain interval union after every insert.
TEST(AddBadSector, RandomInsertsKeepTheInvariants) {
  using Range = std::pair<std::int64_t, std::int64_t>;
  // Touching ranges are joined as well, because splitting and trimming leave neighbours such as
  // 0-100 and 100-150. After merging, only the covered bytes count and not where the cuts fall.
  auto merge = [](std::vector<Range> r) {
    std::sort(r.begin(), r.end());
    std::vector<Range> out;
    for (const auto& x : r) {
      if (!out.empty() && x.first <= out.back().second)
        out.back().second = std::max(out.back().second, x.second);
      else
        out.push_back(x);
    }
    return out;
  };
  // The fixed seed, used with plain remainders, repeats the same sequence on every run, so a
  // failing step can be reproduced.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 40; ++round) {
    TSFCopyInfo info;
    std::vector<Range> expected;
    // The small span forces constant overlaps, and the large one exercises offsets beyond 32 bits.
    const std::int64_t span = round % 2 ? 4096 : 6 * GiB;
    for (int step = 0; step < 60; ++step) {
      const std::int64_t w = std::int64_t(rng() % span);
      // About one block in eight can reach almost 3 GiB, which makes AddBadSector split it. The
      // others stay within an eighth of the span, at most 768 MiB.
      const std::int64_t s =
          rng() % 8 == 0 ? std::int64_t(rng() % (3 * GiB)) : std::int64_t(rng() % (span / 8)) + 1;
      info.AddBadSector(w, w, s, false, kSFNoAttemptCount);
      // The first branch above can yield 0, and a block without size must leave the record
      // unchanged.
      if (s > 0) expected.push_back({w, w + s});

      std::vector<Range> got;
      for (const auto& b : Blocks(info)) {
        ASSERT_GT(b.size, 0);
        ASSERT_LE(b.size, GiB);
        ASSERT_GE(b.write, 0);
        // Every insert uses equal positions, so a difference would mean that a trim or split moved
        // only one of them.
        ASSERT_EQ(b.read, b.write);
        got.push_back({b.write, b.write + b.size});
      }
      std::sort(got.begin(), got.end());
      // Once sorted, checking neighbours is enough to rule out any overlap. Equal ends are fine,
      // since blocks may touch.
      for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1].second, got[i].first) << "overlap";
      ASSERT_EQ(merge(got), merge(expected));
    }
  }
}

// Blocks of equal size are ordered by read position, the highest first: of the two with 30 bytes,
// 300 comes before 100.
TEST(CopyRecord, SortBySizeThenReadPositionDescending) {
  TSFCopyInfo info;
  Fill(info, {{0, 0, 10}, {100, 100, 30}, {200, 200, 10}, {300, 300, 30}, {400, 400, 5}});
  info.SortBadBlocksBySizeDesc();
  EXPECT_EQ(Blocks(info),
            (std::vector<Block>{{300, 300, 30}, {100, 100, 30}, {200, 200, 10}, {0, 0, 10}, {400, 400, 5}}));
}

TEST(CopyRecord, DeleteAndRemove) {
  TSFCopyInfo info;
  Fill(info, {{0, 0, 10}, {100, 100, 10}, {200, 200, 10}});
  // The entry is identified by its address, not by an index.
  info.RemoveBadSector(&info.BadSectors(1));
  EXPECT_EQ(Blocks(info), (std::vector<Block>{{0, 0, 10}, {200, 200, 10}}));
  info.DeleteBadSector(0);
  EXPECT_EQ(Blocks(info), (std::vector<Block>{{200, 200, 10}}));
  // One entry is left, so index 1 is just past the end.
  EXPECT_THROW(info.DeleteBadSector(1), EListError);
  EXPECT_THROW(info.BadSectors(-1), EListError);
  info.EmptyBadSectors();
  EXPECT_FALSE(info.HaveBadSectors());
}

TEST(CopyRecord, ReadableBadSectors) {
  TSFCopyInfo info;
  EXPECT_FALSE(info.HaveReadableBadSectors());
  info.AddBadSector(0, 0, 10, true, 0);
  EXPECT_TRUE(info.HaveBadSectors());
  EXPECT_FALSE(info.HaveReadableBadSectors());
  // It touches the first block but stays an entry of its own, and being ordinary it is readable
  // despite the 0.
  info.AddBadSector(10, 10, 10, false, 0);
  EXPECT_TRUE(info.HaveReadableBadSectors());
}

TEST(CopyRecord, NewRecordAndErrorMessage) {
  TSFCopyInfo info;
  EXPECT_TRUE(info.NotCopiedYet());
  EXPECT_EQ(info.Instruction(), sfiAskMe);
  EXPECT_EQ(info.TotalSize(), 0);

  QStringList lines;
  // The sink writes to a local list, so it must be removed before the test returns. Clearing the
  // message must not trace a line.
  SetTraceSink([&](const QString& line) { lines << line; });
  info.SetErrorMessage(QStringLiteral("Input/output error"));
  info.SetErrorMessage(QString());
  SetTraceSink({});
  EXPECT_EQ(lines, QStringList{QStringLiteral("Error message: Input/output error")});
  EXPECT_TRUE(info.ErrorMessage().isEmpty());
}

TEST(InfoFileFormat, EmptyRecordGolden) {
  TSFCopyInfo info;
  const QByteArray bytes = info.InfoFileBytes();
  // 4 bytes of version, 4 of entry count and the 52-byte marker.
  EXPECT_EQ(bytes.size(), 60);
  EXPECT_EQ(bytes, Hex("02000000"
                       "00000000") +
                       Hex(kMarkerHex));
}

// An entry takes 20 bytes, little-endian: read position (8), write position (8) and size (4), so
// 4096 (0x1000) appears as 00100000. The flag and attempts of the second block leave no bytes in
// the file.
TEST(InfoFileFormat, TwoEntriesGolden) {
  TSFCopyInfo info;
  info.AddBadSector(512, 512, 4096, false, kSFNoAttemptCount);
  info.AddBadSector(0x100000000LL, 0x100000200LL, GiB, true, 1);
  const QByteArray bytes = info.InfoFileBytes();
  EXPECT_EQ(bytes.size(), 60 + 2 * 20);
  EXPECT_EQ(bytes, Hex("02000000"
                       "02000000"
                       "0002000000000000"
                       "0002000000000000"
                       "00100000"
                       "0000000001000000"
                       "0002000001000000"
                       "00000040") +
                       Hex(kMarkerHex));
}

// Records in the real storage, with the common users folder and the named objects in
// private temporary folders.
class InfoFileStore : public ::testing::Test {
 protected:
  // The data folder is redirected before the storage is created and installed, so that the tests
  // do not use the real user folder.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FEnv.Set("XDG_DATA_HOME", FDir.filePath(QStringLiteral("data")));
    FStore = std::make_shared<TSFCopyInfoPersistentStorage>();
    SetSFCopyInfoPersistentStorage(FStore);
  }
  // The installed storage is global and would otherwise outlive the fixture and its temporary
  // folder.
  void TearDown() override { SetSFCopyInfoPersistentStorage(nullptr); }

  // Only the length of the target matters: loading clips blocks to it and derives the sizes from
  // it.
  QString Target(std::int64_t size) {
    const QString path = FDir.filePath(QStringLiteral("target.bin"));
    TFileStream file(path, fmCreate);
    file.SetSize(size);
    return path;
  }
  QString InfoPath(const QString& target) {
    return TCommonUserFolderFileBackend::ResolvePath(FStore->MakeBadInfoFileNameForBadFile(target, true));
  }
  // Puts handmade bytes where LoadInfoForFile will look, which allows old versions and damaged
  // contents that SaveInfoForFile would not produce.
  void Store(const QString& target, const QByteArray& bytes) {
    TMemoryStream stream(bytes);
    CommonUserFolderClient().SaveStreamToFile(stream, FStore->MakeBadInfoFileNameForBadFile(target, true),
                                              false);
  }

  // Members are destroyed in reverse order, so this folder goes last, after everything that may
  // still refer to it.
  QTemporaryDir FDir;
  TScopedRuntimeDir FRuntime;
  TEnvGuard FEnv;
  std::shared_ptr<TSFCopyInfoPersistentStorage> FStore;
};

TEST_F(InfoFileStore, SaveAndLoadRoundTrip) {
  const QString target = Target(10000);
  TSFCopyInfo saved;
  Fill(saved, {{512, 512, 4096}, {9000, 9000, 500}});
  saved.SaveInfoForFile(target);
  EXPECT_EQ(ReadWholeFile(InfoPath(target)), saved.InfoFileBytes());

  TSFCopyInfo loaded;
  loaded.AddBadSector(0, 0, 1, true, 0);  // cleared by the load
  loaded.LoadInfoForFile(target);
  EXPECT_EQ(Blocks(loaded), (std::vector<Block>{{512, 512, 4096}, {9000, 9000, 500}}));
  // The file holds neither flag nor attempts, so every loaded block starts as ordinary, with the
  // default of 2.
  EXPECT_FALSE(loaded.BadSectors(0).CantBeReaded());
  EXPECT_EQ(loaded.BadSectors(0).AttemptsHave(), 2);
  // 4096 + 500 bytes, none of them broken because no loaded block is flagged.
  EXPECT_EQ(loaded.RecoverSize(), 4596);
  EXPECT_EQ(loaded.GoodSize(), 10000 - 4596);
  EXPECT_EQ(loaded.BrokenSize(), 0);

  loaded.DeleteInfoForFile(target);
  EXPECT_FALSE(FStore->InfoForFileExists(target));
  loaded.DeleteInfoForFile(target);  // nothing left to delete
}

// Version one has 16-byte entries of position and size, both 64 bits wide. The single position
// serves for reading and writing: 0x100 and 0x200 become read 256, write 256, size 512.
TEST_F(InfoFileStore, VersionOneEntriesWriteWhereTheyRead) {
  const QString target = Target(100000);
  Store(target, Hex("01000000"
                    "02000000"
                    "0001000000000000"
                    "0002000000000000"
                    "0080000000000000"
                    "1000000000000000") +
                    Hex(kMarkerHex));
  TSFCopyInfo info;
  info.LoadInfoForFile(target);
  EXPECT_EQ(Blocks(info), (std::vector<Block>{{256, 256, 512}, {0x8000, 0x8000, 16}}));
}

// Version 7 is read with the 20-byte layout of version two. In version 0 the marker follows the
// version at once, without a count.
TEST_F(InfoFileStore, LaterVersionsReadAsTwoAndEarlierHaveNoEntries) {
  const QString target = Target(1000);
  Store(target, Hex("07000000"
                    "01000000"
                    "0A00000000000000"
                    "1400000000000000"
                    "05000000") +
                    Hex(kMarkerHex));
  TSFCopyInfo info;
  info.LoadInfoForFile(target);
  EXPECT_EQ(Blocks(info), (std::vector<Block>{{10, 20, 5}}));

  Store(target, Hex("00000000") + Hex(kMarkerHex));
  // The same record is reused, so this also shows that a load drops the blocks it held before.
  info.LoadInfoForFile(target);
  EXPECT_FALSE(info.HaveBadSectors());
}

TEST_F(InfoFileStore, LoadClipsToTheTargetSize) {
  const QString target = Target(1000);
  TSFCopyInfo saved;
  Fill(saved, {{0, 0, 100}, {900, 900, 300}, {1000, 1000, 50}, {5000, 5000, 10}});
  saved.SaveInfoForFile(target);

  TSFCopyInfo loaded;
  loaded.LoadInfoForFile(target);
  // The block at 900 claims 300 bytes, but only 100 remain before the end at 1000. The one at 5000
  // starts past the end and is dropped.
  EXPECT_EQ(Blocks(loaded), (std::vector<Block>{{0, 0, 100}, {900, 900, 100}}));
  EXPECT_EQ(loaded.RecoverSize(), 200);
  EXPECT_EQ(loaded.GoodSize(), 800);
}

TEST_F(InfoFileStore, EmptyTargetDeletesTheInfoFile) {
  const QString target = Target(0);
  TSFCopyInfo saved;
  Fill(saved, {{0, 0, 100}});
  saved.SaveInfoForFile(target);

  TSFCopyInfo loaded;
  // A telltale value: had the load recalculated the sizes, the 7 would be gone.
  loaded.SetGoodSize(7);
  loaded.LoadInfoForFile(target);
  EXPECT_FALSE(FStore->InfoForFileExists(target));
  EXPECT_FALSE(loaded.HaveBadSectors());
  EXPECT_EQ(loaded.GoodSize(), 7);  // sizes are left alone
}

TEST_F(InfoFileStore, NoInfoFileOnlyCountsSizes) {
  const QString target = Target(300);
  TSFCopyInfo info;
  // Here the sizes are recalculated even without an info file, so the stale 9 must turn into 0.
  info.SetBrokenSize(9);
  info.LoadInfoForFile(target);
  EXPECT_FALSE(info.HaveBadSectors());
  EXPECT_EQ(info.GoodSize(), 300);
  EXPECT_EQ(info.BrokenSize(), 0);
  EXPECT_EQ(info.TotalSize(), 300);
}

TEST_F(InfoFileStore, DamagedFilesAreRefused) {
  const QString target = Target(100000);
  // A valid version two entry, read 256, write 256, size 512, so that the cases using it fail only
  // for what surrounds it.
  const QByteArray entry =
      Hex("0001000000000000"
          "0001000000000000"
          "00020000");
  struct Case {
    const char* name;
    QByteArray bytes;
    // The marker comes after the entries, so when it is wrong the entry has already been added. A
    // bad count or a bad entry stops the load before anything is stored.
    int entriesKept;
  } cases[] = {
      {"wrong marker",
       Hex("02000000"
           "01000000") +
           entry + Hex("30000000") + QByteArray(48, 'x'),
       1},
      {"short marker",
       Hex("02000000"
           "01000000") +
           entry + Hex("05000000") + QByteArray("{EndO"),
       1},
      {"marker length beyond the end",
       Hex("02000000"
           "00000000"
           "FFFFFFFF") +
           QByteArray(48, 'x'),
       0},
      {"count beyond the end",
       Hex("02000000"
           "FFFFFF7F") +
           entry + Hex(kMarkerHex),
       0},
      {"version one count beyond the end",
       Hex("01000000"
           "02000000") +
           Hex(kMarkerHex),
       0},
      // Entries no copy can write: checked without overflow, never dropped in silence.
      {"write position at the lowest offset",
       Hex("02000000"
           "01000000"
           "0000000000000000"
           "0000000000000080"
           "00020000") +
           Hex(kMarkerHex),
       0},
      {"negative read position",
       Hex("02000000"
           "01000000"
           "FFFFFFFFFFFFFFFF"
           "0001000000000000"
           "00020000") +
           Hex(kMarkerHex),
       0},
      {"read position plus size past the largest offset",
       Hex("02000000"
           "01000000"
           "FFFFFFFFFFFFFF7F"
           "0001000000000000"
           "00020000") +
           Hex(kMarkerHex),
       0},
      {"version one negative size",
       Hex("01000000"
           "01000000"
           "0001000000000000"
           "0000000000000080") +
           Hex(kMarkerHex),
       0},
  };
  for (const auto& c : cases) {
    Store(target, c.bytes);
    TSFCopyInfo info;
    // Caught by hand because the message is checked too. It carries the storage's own name for the
    // file, not the resolved path.
    try {
      info.LoadInfoForFile(target);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const ECheckError& e) {
      EXPECT_EQ(
          e.Message(),
          QStringLiteral("File %1 is corrupted").arg(FStore->MakeBadInfoFileNameForBadFile(target, true)))
          << c.name;
    }
    EXPECT_EQ(info.BadSectorCount(), c.entriesKept) << c.name;
  }

  // A file that ends in the middle of a field is reported as a read error, not as a corrupted
  // file.
  Store(target, Hex("02000000"
                    "00000000"
                    "3000"));  // cut short inside the length
  TSFCopyInfo info;
  EXPECT_THROW(info.LoadInfoForFile(target), EReadError);
}

// The first save writes 60 + 50 * 20 = 1060 bytes. If the second only overwrote the beginning,
// 1000 old bytes would remain after it.
TEST_F(InfoFileStore, SaveReplacesTheWholeFile) {
  const QString target = Target(100000);
  TSFCopyInfo big;
  for (int i = 0; i < 50; ++i) big.AddBadSector(i * 1000, i * 1000, 10, false, kSFNoAttemptCount);
  big.SaveInfoForFile(target);
  TSFCopyInfo small;
  small.SaveInfoForFile(target);
  EXPECT_EQ(ReadWholeFile(InfoPath(target)).size(), 60);
}

TEST(ThreadSafeCopyInfo, OneNamedLockNestedAccess) {
  EXPECT_EQ(SFCopyInfoLock().Name(), QByteArray("ThreadSafeSFCopyInfoLock"));
  // Each call has to return the same object, since exclusion between records depends on it.
  EXPECT_EQ(&SFCopyInfoLock(), &SFCopyInfoLock());

  TThreadSafeSFCopyInfo record;
  {
    TSFCopyInfoReader reader(record);
    EXPECT_EQ(reader->Instruction(), sfiAskMe);
    EXPECT_FALSE(record.HaveBadSectors());  // read inside read
    TSFCopyInfoWriter writer(record);       // upgrade inside read
    EXPECT_TRUE(writer.Untouched());
    writer->SetInstruction(sfiReplaceBad);
    writer->AddBadSector(0, 0, 10, false, kSFNoAttemptCount);
    EXPECT_EQ(record.Instruction(), sfiReplaceBad);  // read inside write
  }
  // Access without a guard object: the caller must match BeginRead with EndRead, or the section
  // stays open.
  TSFCopyInfo& raw = record.BeginRead();
  EXPECT_TRUE(raw.HaveBadSectors());
  record.EndRead();
}

// The quick questions of the progress reports take no lock: another thread gets what
// the last finished write section left, at once, and the change once it ends.
TEST(ThreadSafeCopyInfo, QuickAnswersFollowEachFinishedWriteSection) {
  TThreadSafeSFCopyInfo record;
  // The thread is joined while the caller may hold a write section. If these questions took the
  // lock, the thread would wait for the writer and the writer for the thread, and the test would
  // hang.
  const auto askElsewhere = [&record] {
    std::pair<bool, TSFInstruction> seen;
    std::thread([&] { seen = {record.HaveBadSectors(), record.Instruction()}; }).join();
    return seen;
  };
  {
    TSFCopyInfoWriter writer(record);
    writer->SetInstruction(sfiReplaceBad);
    writer->AddBadSector(0, 0, 10, false, kSFNoAttemptCount);
    // The unfinished section is invisible from outside: the other thread still gets the values of
    // a new record.
    EXPECT_EQ(askElsewhere(), std::make_pair(false, sfiAskMe));
  }
  EXPECT_EQ(askElsewhere(), std::make_pair(true, sfiReplaceBad));
  {
    TSFCopyInfoWriter writer(record);
    writer->EmptyBadSectors();
    writer->SetInstruction(sfiCopy);
    {
      TSFCopyInfoWriter nested(record);  // a nested section ends inside the outer one
    }
    // The writer's own thread sees its change already, before the outer section ends.
    EXPECT_FALSE(record.HaveBadSectors());
  }
  EXPECT_EQ(askElsewhere(), std::make_pair(false, sfiCopy));
}

// With one lock for all records, the reader of the second record cannot get in until the writer of
// the first is done. With a lock for each record it would get in during the sleep and see released
// still false.
TEST(ThreadSafeCopyInfo, AWriterOnOneRecordHoldsBackReadersOfAnother) {
  TThreadSafeSFCopyInfo first, second;
  std::atomic<bool> released{false};
  std::atomic<bool> readerSawRelease{false};
  std::thread reader;
  {
    TSFCopyInfoWriter writer(first);
    reader = std::thread([&] {
      TSFCopyInfoReader r(second);
      readerSawRelease = released.load();
    });
    // Gives the reader time to arrive and block. If it starts later than that it still sees true,
    // so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
  }
  // Joined only after the writer's scope: inside it, the join would wait for a reader that is
  // waiting for this writer.
  reader.join();
  EXPECT_TRUE(readerSawRelease);
}

TEST(CheckedReport, PathPartsAndLockedFields) {
  // The report hands back these same two pointers, so both objects are declared first and outlive
  // it.
  TThreadSafeSFCopyInfo record;
  TObject tag;
  TSFCheckedReport report(QStringLiteral("/media/disk/dir/file.bin"), &record, &tag);
  EXPECT_EQ(report.FileDir(), QStringLiteral("/media/disk/dir"));
  EXPECT_EQ(report.FileName(), QStringLiteral("file.bin"));
  EXPECT_EQ(report.FilePath(), QStringLiteral("/media/disk/dir/file.bin"));
  EXPECT_EQ(report.Report(), &record);
  EXPECT_EQ(report.TagObject(), &tag);
  EXPECT_EQ(report.ReadPosition(), 0);
  {
    TSFCopyInfoReader held(record);  // the setters nest inside a held read
    report.SetReadPosition(4096);
    report.SetTagObject(nullptr);
  }
  EXPECT_EQ(report.ReadPosition(), 4096);
  EXPECT_EQ(report.TagObject(), nullptr);

  // The directory of a file in the root is empty, not a slash, and joining the parts must still
  // give back the leading slash.
  TSFCheckedReport root(QStringLiteral("/file"), &record, nullptr);
  EXPECT_EQ(root.FileDir(), QString());
  EXPECT_EQ(root.FilePath(), QStringLiteral("/file"));
}
