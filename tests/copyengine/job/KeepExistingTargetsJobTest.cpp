// "Skip" as the instruction for existing targets keeps what is already there and still
// copies what is not; only NoTargetSkip leaves out files whose target does not exist.
// The totals and the exit code follow: a kept target is skipped, not failed.
#include "tests/copyengine/job/CopyJobSupport.h"

namespace {

class KeepExistingTargetsJobTest : public CopyJobTestBase {};

TEST_F(KeepExistingTargetsJobTest, ExistingTargetsAreKeptAndMissingOnesCopiedUnlessNoTargetSkip) {
  const struct {
    const char* Name;
    QStringList Extra;
    bool NewCopied;
    int Full, Skipped;
  } cases[] = {
      {"skip existing", {}, true, 1, 1},
      {"skip existing, move", {"MoveContents=1"}, true, 1, 1},
      {"skip existing and missing", {"NoTargetSkip=True"}, false, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString dir = QString::fromLatin1(c.Name).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
    Write(dir + "/s/new.txt", "new");
    Write(dir + "/s/old.txt", "source");
    Write(dir + "/t/old.txt", "OLD");
    FOwner.Ended = false;
    FOwner.Outcome = TJobOutcome();
    ASSERT_TRUE(Run(QStringList{"Source=" + Path(dir + "/s/new.txt") + "," + Path(dir + "/s/old.txt"),
                                "Target=" + Path(dir + "/t"), "ReplaceAction=2"} +
                    c.Extra));
    const TSFConsoleJobSummary& s = FOwner.Outcome.Summary;
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
    EXPECT_TRUE(FOwner.Outcome.Asked.isEmpty()) << "nobody is asked";
    EXPECT_EQ(Read(Path(dir + "/t/old.txt")), QByteArray("OLD")) << "the existing target is kept";
    EXPECT_EQ(Read(Path(dir + "/t/new.txt")), c.NewCopied ? QByteArray("new") : QByteArray("<missing>"));
    EXPECT_EQ(s.Files, 2);
    EXPECT_EQ(s.Full, c.Full);
    EXPECT_EQ(s.Skipped, c.Skipped);
    EXPECT_EQ(s.NotCopied, 0) << s.Problems.join('\n').toStdString();
    EXPECT_EQ(s.ExitCode(), 0);
    // A move takes only what it copied; a kept target leaves its source where it is.
    EXPECT_EQ(QFile::exists(Path(dir + "/s/new.txt")), !c.Extra.contains("MoveContents=1") || !c.NewCopied);
    EXPECT_TRUE(QFile::exists(Path(dir + "/s/old.txt")));
  }
}

}  // namespace
