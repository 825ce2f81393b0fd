// A copy job takes a folder tree to the online storage and another brings it back,
// byte-exact, against the Quillmere test peer.
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"
#include "tests/remotefs/quillmere/QuillmereJobSupport.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

class QuillmereCopyJobTest : public QuillmereJobTestBase {};

TEST_F(QuillmereCopyJobTest, AFolderTreeRoundTripsThroughTheOnlineStorage) {
  QByteArray big(3 * 65540 + 17, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) ^ (i >> 5));
  Write("src/tree/a.txt", "alpha\r\nbeta\n");
  Write("src/tree/empty.bin", QByteArray());
  Write("src/tree/sub/big.bin", big);
  Write("src/tree/sub/deeper/c d.txt", "with a blank");
  QDir().mkpath(FPeer.StorePath("up"));
  // The server takes part of each block only: the writer goes on where it stopped.
  FPeer.SetModes({{"partial_upload", 30000}});
  ASSERT_TRUE(FileSystemManager()->FindItemByFullName(FBase + "/up"));

  TJobOutcome up = RunJob({"Source=" + Path("src/tree"), "Target=" + FBase + "/up", "Silent=1"});
  EXPECT_EQ(up.Summary.Problems, QStringList());
  EXPECT_EQ(up.Summary.Full, 4);
  EXPECT_EQ(Snapshot(FPeer.StorePath("up/tree")), Snapshot(Path("src/tree")));

  TJobOutcome down = RunJob({"Source=" + FBase + "/up/tree", "Target=" + Path("back"), "Silent=1"});
  EXPECT_EQ(down.Summary.Problems, QStringList());
  EXPECT_EQ(down.Summary.Full, 4);
  EXPECT_EQ(Snapshot(Path("back/tree")), Snapshot(Path("src/tree")));
}

}  // namespace
