#include "copyengine/records/BadSectorsMap.h"

#include "foundation/rtl/Format.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// A pixel column from a fraction of the width. Anything at or past the right edge
// is drawn nowhere, so clamping it just past the edge keeps the cast defined for
// blocks or positions far beyond the file's size.
int NearestColumn(double AValue, int AWidth) {
  const double limit = static_cast<double>(AWidth) + 1.0;
  if (!(AValue < limit)) return AWidth + 1;  // also NaN
  if (AValue < 0) return 0;
  return static_cast<int>(std::nearbyint(AValue));  // default rounding mode: halves to even
}

}  // namespace

TSFBadSectorsMapColors SFBadSectorsMapColors(TSFInstruction AInstruction, bool AUnaccessible) {
  const bool replaceBad = AInstruction == sfiReplaceBad;
  if (!AUnaccessible)
    return {0x00FF00, 0xFF0000, 0x00000A, 0x800080, replaceBad ? 0x00FF00u : 0x008000u, 0xFFFFFF};
  if (!replaceBad) return {0x808080, 0x800080, 0x800000, 0x800080, 0x888888, 0xFFFFFF};
  return {0x808080, 0x888888, 0x555555, 0x000000, 0x808080, 0xFFFFFF};
}

TSFBadSectorsSizes SFCalculateBadSectorsSizes(const TSFCopyInfo& AInfo, std::int64_t AFileSize) {
  TSFBadSectorsSizes sizes;
  sizes.Good = AFileSize;
  if (AFileSize == 0) return sizes;
  for (int i = 0; i < AInfo.BadSectorCount(); ++i) {
    const TBadSectorInfo& block = AInfo.BadSectors(i);
    const std::int64_t size = block.Size();
    sizes.Good -= size;
    if (block.IsReadable())
      sizes.Recover += size;
    else
      sizes.Broken += size;
  }
  return sizes;
}

TSFBadSectorsMap SFCalculateBadSectorsMap(const TSFCopyInfo& AInfo, std::int64_t APos, std::int64_t AFileSize,
                                          int AWidth) {
  TSFBadSectorsMap map;
  map.Sizes = SFCalculateBadSectorsSizes(AInfo, AFileSize);
  map.Empty = AFileSize == 0;
  const std::int64_t fileSize = map.Empty ? 100 : AFileSize;
  const std::int64_t pos = map.Empty ? 0 : APos;
  const int W = AWidth > 0 ? AWidth : 0;
  const TSFBadSectorsMapColors colors = SFBadSectorsMapColors(AInfo.Instruction(), AInfo.Unaccessible());

  // Only strips with at least one column inside the map are kept; a strip of no
  // width there would be covered by the next one anyway.
  auto fill = [&](int X1, int X2, std::uint32_t AColor, int AFade) {
    if (X1 < X2 && X1 < W && X2 > 0) map.Strips.push_back({X1, std::min(X2, W), AColor, AFade});
  };

  const double fileSizeF = static_cast<double>(fileSize);
  const int x0 = NearestColumn(static_cast<double>(pos) / fileSizeF * W, W);
  fill(0, x0, colors.BeforeReadPosition, 3);
  fill(x0, W, colors.AfterReadPosition, 3);
  if (map.Empty) return map;

  std::set<int> used;
  for (int i = 0; i < AInfo.BadSectorCount(); ++i) {
    const TBadSectorInfo& block = AInfo.BadSectors(i);
    std::uint32_t color = colors.BadBlock;
    if (!block.IsReadable())
      color = colors.UnreadableBlock;
    else if (block.AttemptsHave() <= 0)
      color = colors.LastAttemptBadBlock;
    int x = NearestColumn(static_cast<double>(block.ReadPosition()) / fileSizeF * W, W);
    if (used.count(x) != 0) ++x;
    used.insert(x);
    int w = NearestColumn(static_cast<double>(block.Size()) / fileSizeF * W, W);
    if (w < 1) w = 1;
    const int fade = block.IsReadable() ? 3 : 1;
    if (x + w < W)
      fill(x, x + w, color, fade);
    else if (x < W)
      fill(x, W, color, fade);
  }

  // Exact integer arithmetic: the product can pass 64 bits for huge files.
  const __int128 xp = static_cast<__int128>(pos) * W / fileSize;
  if (xp >= 0 && xp < W) fill(static_cast<int>(xp), static_cast<int>(xp) + 1, colors.Position, 1);
  return map;
}

QString SFBadSectorsSizeText(std::int64_t ASize) {
  if (ASize > 2097152)
    return FormatTranslated(QStringLiteral("USFBadSectorsInFileFrame_MB"), QStringLiteral("%d MByte(s)"),
                            {ASize / 1048576});
  if (ASize > 131072)
    return FormatTranslated(QStringLiteral("USFBadSectorsInFileFrame_KB"), QStringLiteral("%d KByte(s)"),
                            {ASize / 1024});
  return FormatTranslated(QStringLiteral("USFBadSectorsInFileFrame_B"), QStringLiteral("%d byte(s)"),
                          {ASize});
}
