// The record a running copy saves: its entries plus the range not yet copied, cut
// around the entries, in the unchanged ".SFBadData" layout.
#include "copyengine/records/CopyRecord.h"

#include "foundation/rtl/Streams.h"
#include "foundation/text/StreamingTools.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using TEntry = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // read, write, size
// Widened before the shift so that products stay 64-bit: 2 * GiB + 5 is 2147483653, which no
// longer fits a signed 32-bit int.
constexpr std::int64_t GiB = std::int64_t(1) << 30;

// Read and Write are the source and target offsets where the uncopied range starts, and Size is
// its length.
struct UncopiedCase {
  const char* What;
  std::vector<TEntry> Entries;
  std::int64_t Read, Write, Size;
  std::vector<TEntry> Expected;  // in file order
};

class UncopiedRange : public ::testing::TestWithParam<UncopiedCase> {};

TEST_P(UncopiedRange, IsSavedAroundTheEntries) {
  const UncopiedCase& c = GetParam();
  // The attempt count comes from a global source. Fixing it at 2 makes the first integer of the
  // record predictable, and the source is cleared again at the end.
  SetSFBadSectorReadAttemptCountSource([] { return 2; });
  TSFCopyInfo info;
  for (const auto& [r, w, s] : c.Entries) info.AddBadSector(r, w, s, false, kSFNoAttemptCount);
  const QByteArray bytes = info.InfoFileBytesWithUncopied(c.Read, c.Write, c.Size);

  TMemoryStream stream(bytes);
  EXPECT_EQ(StreamReadInteger(stream), 2);
  const qint32 count = StreamReadInteger(stream);
  // Each entry takes 20 bytes, two 64-bit offsets and a 32-bit size, on top of 60 fixed bytes; a
  // record with one entry is 80 bytes long.
  EXPECT_EQ(bytes.size(), 60 + 20 * count) << "the layout is the usual one";
  std::vector<TEntry> got;
  for (qint32 i = 0; i < count; ++i) {
    const std::int64_t r = StreamReadInt64(stream);
    const std::int64_t w = StreamReadInt64(stream);
    got.emplace_back(r, w, StreamReadDWord(stream));
  }
  // The comparison is sensitive to order: recorded entries come first, and the uncovered pieces
  // follow them instead of being sorted in between.
  EXPECT_EQ(got, c.Expected);
  SetSFBadSectorReadAttemptCountSource(nullptr);
}

// In the second case the range runs from 150 to 500. The entries hold 100 to 200 and 300 to 400,
// so 200 to 300 and 400 to 500 are left, giving two added pieces of 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, UncopiedRange,
    ::testing::Values(
        UncopiedCase{"nothing recorded yet: the whole rest, in 1 GiB pieces", {}, 0, 0, 2 * GiB + 5,
                     {{0, 0, GiB}, {GiB, GiB, GiB}, {2 * GiB, 2 * GiB, 5}}},
        UncopiedCase{"the gaps between entries inside the range",
                     {{100, 100, 100}, {300, 300, 100}}, 150, 150, 350,
                     {{100, 100, 100}, {300, 300, 100}, {200, 200, 100}, {400, 400, 100}}},
        UncopiedCase{"an entry holding all of it adds nothing", {{0, 0, 1000}}, 10, 10, 90, {{0, 0, 1000}}},
        UncopiedCase{"an append: source offsets apart from target offsets", {}, 0, 4096, 500,
                     {{0, 4096, 500}}},
        UncopiedCase{"nothing left", {{0, 0, 10}}, 10, 10, 0, {{0, 0, 10}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so spaces and
      // punctuation in the description are replaced.
      std::string name = info.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
