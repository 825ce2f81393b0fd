// One job whose sources land partly in target folders that do not exist yet and partly
// in one that holds old files and an old bad-block record, reached directly or through
// a linked folder: the new files are copied without a question, the old ones are asked
// about and skipped, replaced or repaired as answered.
#include "tests/copyengine/job/CopyJobSupport.h"

#include "foundation/rtl/PathCodec.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TMixedCase {
  TSFInstruction Answer;
  bool LinkedFolder;
};

class MixedTargetsJobTest : public CopyJobTestBase, public ::testing::WithParamInterface<TMixedCase> {};

TEST_P(MixedTargetsJobTest, NewTargetsAreCopiedAndOldOnesHandledAsAnswered) {
  const TMixedCase c = GetParam();
  const QByteArray damagedData(3 * 4096, 'd');
  const QByteArray holed = QByteArray(4096, 'd') + QByteArray(4096, '\0') + QByteArray(4096, 'd');
  Write("src/new/a.bin", "a-new");
  Write("src/new/deeper/b.bin", "b-new");
  Write("src/old/damaged.bin", damagedData);
  Write("src/old/plain.bin", "plain-new");
  Write("src/top.bin", "top-new");
  // The old target folder, maybe behind a link.
  const char* oldFolder = c.LinkedFolder ? "elsewhere" : "dst/src/old";
  Write(QStringLiteral("%1/damaged.bin").arg(QLatin1String(oldFolder)), holed);
  Write(QStringLiteral("%1/plain.bin").arg(QLatin1String(oldFolder)), "plain-old");
  if (c.LinkedFolder) {
    ASSERT_TRUE(QDir().mkpath(Path("dst/src")));
    ASSERT_EQ(::symlink(PathCodec::Encode(Path("elsewhere")).constData(),
                        PathCodec::Encode(Path("dst/src/old")).constData()),
              0);
  }
  const QString damaged = Path("dst/src/old/damaged.bin");
  TSFCopyInfo record;
  record.AddBadSector(4096, 4096, 4096, false, kSFNoAttemptCount);
  record.SaveInfoForFile(damaged);
  ASSERT_TRUE(FStore->InfoForFileExists(damaged));

  FOwner.Configure = [&c](TRecordingView& v) { v.Query.Answer = c.Answer; };
  ASSERT_TRUE(Run({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=0"}));

  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
  QStringList asked = FOwner.Outcome.Asked;
  asked.sort();  // in the order the folder lists its files
  EXPECT_EQ(asked, (QStringList{Path("src/old/damaged.bin"), Path("src/old/plain.bin")}));
  EXPECT_EQ(Read(Path("dst/src/new/a.bin")), "a-new");
  EXPECT_EQ(Read(Path("dst/src/new/deeper/b.bin")), "b-new");
  EXPECT_EQ(Read(Path("dst/src/top.bin")), "top-new");
  switch (c.Answer) {
    case sfiSkip:
      EXPECT_EQ(Read(damaged), holed);
      EXPECT_EQ(Read(Path("dst/src/old/plain.bin")), "plain-old");
      EXPECT_TRUE(FStore->InfoForFileExists(damaged)) << "a skipped target keeps its record";
      break;
    case sfiReplaceBad:
      EXPECT_EQ(Read(damaged), damagedData) << "the recorded block is read again";
      EXPECT_EQ(Read(Path("dst/src/old/plain.bin")), "plain-old") << "nothing recorded, nothing to repair";
      EXPECT_FALSE(FStore->InfoForFileExists(damaged)) << "a repaired target needs no record";
      break;
    default:
      EXPECT_EQ(Read(damaged), damagedData);
      EXPECT_EQ(Read(Path("dst/src/old/plain.bin")), "plain-new");
      EXPECT_FALSE(FStore->InfoForFileExists(damaged));
      break;
  }
  if (c.LinkedFolder) {
    struct stat st {};
    ASSERT_EQ(::lstat(PathCodec::Encode(Path("dst/src/old")).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the linked folder is written through, not replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, MixedTargetsJobTest,
                         ::testing::Values(TMixedCase{sfiSkip, false}, TMixedCase{sfiReplaceBad, false},
                                           TMixedCase{sfiReplaceFull, false}, TMixedCase{sfiSkip, true},
                                           TMixedCase{sfiReplaceBad, true}, TMixedCase{sfiReplaceFull, true}),
                         [](const ::testing::TestParamInfo<TMixedCase>& AInfo) {
                           return SFInstructionToStr(AInfo.param.Answer).toStdString() +
                                  (AInfo.param.LinkedFolder ? "Linked" : "Direct");
                         });

}  // namespace
