// A damaged local source copied to a routed target: the bad blocks are zero-filled and
// recorded, and the second stage, which copies such a target whole again each turn
// (streams are not patched in place), ends once the file's turns are used up.
#include "tests/copyengine/fsroute/RoutedJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

namespace {

using RoutedBadMediaJobTest = RAMCopyJobTestBase;

TEST_F(RoutedBadMediaJobTest, ABlockThatStaysBadIsZeroFilledAndTheSecondStageEnds) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file d.bin 262144 seed=5\n"
      "rule d.bin 131072 135168 errno=EIO\n");
  TSFBehaviour::SetAttemptCount(3);
  FileSystemManager()->CreateFolder(kRoot);
  ASSERT_TRUE(Run({"Source=" + fs.Path("d.bin"), "Target=" + kRoot, "ReplaceAction=1"}, 60000));

  const TJobOutcome& o = FOwner.Outcome;
  EXPECT_TRUE(o.Errors.isEmpty()) << o.Errors.join('\n').toStdString();
  EXPECT_EQ(o.Summary.Partial, 1);
  EXPECT_TRUE(o.Log.contains("bad-info"));
  const QByteArray copied = RoutedContent(kRoot + "/d.bin");
  ASSERT_EQ(copied.size(), 262144);
  EXPECT_EQ(copied.mid(131072, 4096), QByteArray(4096, '\0'));
  // Not narrowed down below the blocks of a remote copy: the blocks around the bad
  // range may be zeros too, everything beyond them is copied.
  constexpr int kBlock = 65540;
  EXPECT_EQ(copied.left(kBlock), BadFsMount::Content(5, 0, kBlock));
  EXPECT_EQ(copied.mid(3 * kBlock), BadFsMount::Content(5, 3 * kBlock, 262144 - 3 * kBlock));
}

}  // namespace
