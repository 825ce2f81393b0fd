/*
 * Checks how a file's bad blocks are turned into coloured strips, byte totals and size texts. Most
 * tests add blocks to a TSFCopyInfo, hand it to SFCalculateBadSectorsMap with a position, a file
 * size and a width in pixels, and compare the strips that come back. Strip order matters as well
 * as content: background first, then the blocks, then the position mark. The attempt setting is
 * shared by the whole program, so a test that needs a certain count holds an AttemptCount while it
 * adds blocks.
 */
#include "copyengine/records/BadSectorsMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Ordinary blocks get the attempts this returns while it lives.
class AttemptCount {
 public:
  // The count is captured by value, because the source is called long after this parameter is
  // gone.
  explicit AttemptCount(int ACount) {
    SetSFBadSectorReadAttemptCountSource([ACount] { return ACount; });
  }
  // An empty source brings back the default count, so one test's setting does not reach the next.
  ~AttemptCount() { SetSFBadSectorReadAttemptCountSource({}); }
};

struct Block {
  std::int64_t pos, size;
  bool unreadable = false;
};

// Read and write positions are the same here. An unreadable block needs the explicit 0: with
// kSFNoAttemptCount it would take its attempts from the setting and could still count as readable.
void Fill(TSFCopyInfo& AInfo, const std::vector<Block>& ABlocks) {
  for (const Block& b : ABlocks)
    AInfo.AddBadSector(b.pos, b.pos, b.size, b.unreadable, b.unreadable ? 0 : kSFNoAttemptCount);
}

// These equal the sfiCopy row of the first test. Tests that never set an instruction expect them
// too.
constexpr std::uint32_t kBefore = 0x00FF00, kAfter = 0x008000, kBad = 0xFF0000, kLast = 0x00000A,
                        kUnreadable = 0x800080, kMark = 0xFFFFFF;

}  // namespace

TEST(BadSectorsMapColors, ByInstructionAndAccess) {
  struct Case {
    TSFInstruction instruction;
    bool unaccessible;
    TSFBadSectorsMapColors expected;
  } cases[] = {
      {sfiCopy, false, {0x00FF00, 0xFF0000, 0x00000A, 0x800080, 0x008000, 0xFFFFFF}},
      {sfiReplaceFull, true, {0x808080, 0x800080, 0x800000, 0x800080, 0x888888, 0xFFFFFF}},
      {sfiReplaceBad, false, {0x00FF00, 0xFF0000, 0x00000A, 0x800080, 0x00FF00, 0xFFFFFF}},
      {sfiReplaceBad, true, {0x808080, 0x888888, 0x555555, 0x000000, 0x808080, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    const TSFBadSectorsMapColors got = SFBadSectorsMapColors(c.instruction, c.unaccessible);
    SCOPED_TRACE(testing::Message() << int(c.instruction) << " " << c.unaccessible);
    EXPECT_EQ(got.BeforeReadPosition, c.expected.BeforeReadPosition);
    EXPECT_EQ(got.BadBlock, c.expected.BadBlock);
    EXPECT_EQ(got.LastAttemptBadBlock, c.expected.LastAttemptBadBlock);
    EXPECT_EQ(got.UnreadableBlock, c.expected.UnreadableBlock);
    EXPECT_EQ(got.AfterReadPosition, c.expected.AfterReadPosition);
    EXPECT_EQ(got.Position, c.expected.Position);
  }
}

// Both limits belong to the smaller unit: 131072 (128 * 1024) is still shown in bytes and 2097152
// (2048 * 1024) in KBytes. There is no unit above MByte, so 5 * 2^40 bytes become 5242880
// MByte(s).
TEST(BadSectorsMapSizeText, Thresholds) {
  struct Case {
    std::int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 byte(s)"},
      {-5, "-5 byte(s)"},
      {131072, "131072 byte(s)"},
      {131073, "128 KByte(s)"},
      {2097152, "2048 KByte(s)"},
      {2097153, "2 MByte(s)"},
      {std::int64_t(5) << 40, "5242880 MByte(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SFBadSectorsSizeText(c.size), QString::fromLatin1(c.text)) << c.size;
}

TEST(BadSectorsMap, BackgroundPositionAndHalvesToEven) {
  AttemptCount attempts(2);
  TSFCopyInfo info;
  info.SetInstruction(sfiCopy);
  info.AddBadSector(0, 0, 1, false, kSFNoAttemptCount);
  struct Case {
    std::int64_t pos;
    int x0;  // rounded, halves to even
    int xp;  // truncated
  } cases[] = {{4, 2, 2}, {12, 8, 7}, {15, 9, 9}, {0, 0, 0}};
  // 16 bytes over 10 pixels: 0.625 pixel a byte, so 4 and 12 land on halves.
  for (const Case& c : cases) {
    const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, c.pos, 16, 10);
    SCOPED_TRACE(c.pos);
    std::vector<TSFMapStrip> expected;
    // A background strip without width is left out, so position 0 gives no read part at all.
    if (c.x0 > 0) expected.push_back({0, c.x0, kBefore, 3});
    if (c.x0 < 10) expected.push_back({c.x0, 10, kAfter, 3});
    expected.push_back({0, 1, kBad, 3});
    // The mark truncates while the background rounds, so they can differ by a pixel: position 12
    // is 7.5 pixels, which ends the read part at 8 but puts the mark on 7.
    expected.push_back({c.xp, c.xp + 1, kMark, 1});
    EXPECT_EQ(map.Strips, expected);
  }
}

TEST(BadSectorsMap, BlocksSharingAColumnMoveRightOnce) {
  AttemptCount attempts(2);
  TSFCopyInfo info;
  // 100 bytes a pixel: 1000 -> 10, 1040 -> 10.4 -> 10, 1060 -> 10.6 -> 11, 1100 -> 11.
  Fill(info, {{1000, 10}, {1040, 10}, {1060, 10}, {1100, 10}});
  const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, 0, 10000, 100);
  // Only left edges are compared. The second block rounds to 10, finds it taken by the first and
  // moves to 11.
  std::vector<int> xs;
  for (const TSFMapStrip& s : map.Strips)
    if (s.Color == kBad) xs.push_back(s.X1);
  // The third lands on 11, taken by the second, and moves to 12; the fourth lands on
  // 11 too and moves to 12 without a second check.
  EXPECT_EQ(xs, (std::vector<int>{10, 11, 12, 12}));
}

TEST(BadSectorsMap, WidthsRoundAreAtLeastOnePixelAndAreCutAtTheEdge) {
  AttemptCount attempts(2);
  TSFCopyInfo info;
  // 128 bytes a pixel, so sizes of 2.5 and 3.5 pixels are exact halves.
  Fill(info, {{1280, 320}, {3840, 448}, {6400, 1}, {16256, 640}, {16384, 16}, {32768, 16}});
  const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, 0, 16384, 128);
  // The block at 16256 starts at pixel 127 and is 5 pixels wide, so it would end at 132 without
  // the cut.
  std::vector<TSFMapStrip> blocks;
  for (const TSFMapStrip& s : map.Strips)
    if (s.Color == kBad) blocks.push_back(s);
  EXPECT_EQ(blocks, (std::vector<TSFMapStrip>{
                        {10, 12, kBad, 3},    // 2.5 px -> 2
                        {30, 34, kBad, 3},    // 3.5 px -> 4
                        {50, 51, kBad, 3},    // under a pixel -> 1
                        {127, 128, kBad, 3},  // reaches past the edge: cut
                    }));                      // starting at or past the edge: not drawn
}

TEST(BadSectorsMap, BlockColoursAndShading) {
  // A block takes its attempts when it is added: both AttemptCount scopes have ended before the
  // map is calculated, yet the block added under a setting of 0 still gets kLast.
  TSFCopyInfo info;
  {
    AttemptCount attempts(2);
    Fill(info, {{1000, 100}});
  }
  {
    AttemptCount attempts(0);
    Fill(info, {{3000, 100}});
  }
  Fill(info, {{5000, 100, true}});
  const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, 7000, 10000, 100);
  EXPECT_EQ(map.Strips, (std::vector<TSFMapStrip>{{0, 70, kBefore, 3},
                                                  {70, 100, kAfter, 3},
                                                  {10, 11, kBad, 3},
                                                  {30, 31, kLast, 3},
                                                  {50, 51, kUnreadable, 1},
                                                  {70, 71, kMark, 1}}));
  EXPECT_EQ(map.Sizes.Good, 10000 - 300);
  EXPECT_EQ(map.Sizes.Recover, 200);
  EXPECT_EQ(map.Sizes.Broken, 100);
  EXPECT_FALSE(map.Empty);
}

TEST(BadSectorsMap, EmptyFileShowsOnlyTheUnreadPartAndNoSizes) {
  AttemptCount attempts(2);
  TSFCopyInfo info;
  Fill(info, {{10, 100}, {500, 100, true}});
  // With a size of 0 there is no scale to place anything on, so neither the stored blocks nor
  // position 50 may produce a strip.
  const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, 50, 0, 80);
  EXPECT_TRUE(map.Empty);
  EXPECT_EQ(map.Strips, (std::vector<TSFMapStrip>{{0, 80, kAfter, 3}}));
  EXPECT_EQ(map.Sizes.Good, 0);
  EXPECT_EQ(map.Sizes.Recover, 0);
  EXPECT_EQ(map.Sizes.Broken, 0);
  const TSFBadSectorsSizes sizes = SFCalculateBadSectorsSizes(info, 0);
  EXPECT_EQ(sizes.Good + sizes.Recover + sizes.Broken, 0);
}

TEST(BadSectorsMap, HugeFilesAndPositionsPastTheEnd) {
  TSFCopyInfo info;
  info.AddBadSector(std::int64_t(1) << 61, std::int64_t(1) << 61, 4096, true, 0);
  const std::int64_t size = std::int64_t(1) << 62;
  // Position times width is 2^61 * 1000 here, which does not fit in 64 bits, yet the mark must
  // still land on exactly half the width.
  const TSFBadSectorsMap map = SFCalculateBadSectorsMap(info, size / 2, size, 1000);
  EXPECT_EQ(map.Strips.back(), (TSFMapStrip{500, 501, kMark, 1}));
  // A position far past the end fills the map with the read part and draws no mark.
  const TSFBadSectorsMap past = SFCalculateBadSectorsMap(info, std::int64_t(1) << 62, 1000, 100);
  EXPECT_EQ(past.Strips.front(), (TSFMapStrip{0, 100, kBefore, 3}));
  for (const TSFMapStrip& s : past.Strips) EXPECT_NE(s.Color, kMark);
}
