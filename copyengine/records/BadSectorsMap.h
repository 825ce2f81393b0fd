#pragma once
// The map of one damaged file as the bad-sectors window draws it, worked out without
// widgets: which strips are filled in which colour, and how much of the file is good,
// can be recovered or is damaged. The second stage and the result dialog read the same
// sizes from the record, so they are computed here, apart from any drawing.

#include "copyengine/records/CopyRecord.h"

#include <QString>

#include <cstdint>
#include <vector>

// Colours as 0xRRGGBB.
struct TSFBadSectorsMapColors {
  std::uint32_t BeforeReadPosition;
  std::uint32_t BadBlock;
  std::uint32_t LastAttemptBadBlock;
  std::uint32_t UnreadableBlock;
  std::uint32_t AfterReadPosition;
  std::uint32_t Position;
};

// When only bad parts are replaced the whole file already counts as good; an
// unaccessible file is drawn in greys.
TSFBadSectorsMapColors SFBadSectorsMapColors(TSFInstruction AInstruction, bool AUnaccessible);

struct TSFBadSectorsSizes {
  std::int64_t Good = 0;
  std::int64_t Recover = 0;
  std::int64_t Broken = 0;
};

// Every bad block's size moves from good to recoverable (readable block) or damaged.
// A file of 0 bytes has three sizes of 0 whatever its blocks.
TSFBadSectorsSizes SFCalculateBadSectorsSizes(const TSFCopyInfo& AInfo, std::int64_t AFileSize);

// One fill over the full height of the map, columns X1 up to X2 (excluded).
struct TSFMapStrip {
  int X1;
  int X2;
  std::uint32_t Color;
  // The fade of the gradient: 3 for the background and readable blocks, 1 for
  // unreadable blocks and the position mark.
  int Fade;

  bool operator==(const TSFMapStrip&) const = default;
};

struct TSFBadSectorsMap {
  // In painting order: later strips cover earlier ones.
  std::vector<TSFMapStrip> Strips;
  TSFBadSectorsSizes Sizes;
  // The file was empty: background only, no blocks and no position mark.
  bool Empty = false;
};

// The map of a file AWidth pixels wide at read position APos. Positions round to the
// nearest pixel (halves to even); a block landing on a column an earlier block took
// moves one pixel right (once); a block is at least one pixel wide and is cut at the
// right edge. The position mark is truncated. Read the record under its lock.
TSFBadSectorsMap SFCalculateBadSectorsMap(const TSFCopyInfo& AInfo, std::int64_t APos, std::int64_t AFileSize,
                                          int AWidth);

// The size text of the map's caption: MByte(s) above 2 MiB, KByte(s) above 128 KiB,
// else byte(s); whole units, truncated.
QString SFBadSectorsSizeText(std::int64_t ASize);
