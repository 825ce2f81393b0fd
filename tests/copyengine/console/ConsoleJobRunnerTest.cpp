// The console runner: its exit code never calls a job complete that copied nothing,
// and SIGINT or SIGTERM cancel a running job the way the Cancel button does.
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include "copyengine/console/ConsoleJobRunner.h"
#include "foundation/rtl/StringList.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

class ConsoleJobRunnerTest : public CopyJobTestBase {
 protected:
  TSFConsoleJobSummary RunConsole(const QStringList& AParams, const TSFCancelSignals* ASignals = nullptr) {
    TStringList params;
    for (const QString& p : AParams) params.Add(p);
    // Not a terminal: a question about an existing target counts as cancelled.
    FILE* in = std::fopen("/dev/null", "r");
    FILE* out = std::fopen("/dev/null", "w");
    TSFConsoleJobSummary s = SFRunConsoleJob(params, {}, ASignals, in, out);
    std::fclose(in);
    std::fclose(out);
    return s;
  }
};

// A file skipped by instruction is no failure: it is counted apart.
TEST_F(ConsoleJobRunnerTest, ExitCodeIsZeroOnlyWhenEveryFileWasCopiedOrSkipped) {
  const struct {
    const char* Name;  // also the case's folder
    const char* ReplaceAction;
    bool TargetExists;
    int Exit;
    bool Cancelled;
  } cases[] = {
      {"fresh-copy", "1", false, 0, false},
      {"question-cancelled", "0", true, 1, true},
      {"no-such-instruction-asks-and-is-cancelled", "7", true, 1, true},
      {"every-file-skipped", "2", true, 0, false},
  };
  for (const auto& c : cases) {
    const QString root = Path(QLatin1String(c.Name));
    Write(QLatin1String(c.Name) + "/src/a.txt", "alpha");
    if (c.TargetExists) Write(QLatin1String(c.Name) + "/dst/src/a.txt", "old");
    const TSFConsoleJobSummary s = RunConsole({"Source=" + root + "/src", "Target=" + root + "/dst",
                                               QStringLiteral("ReplaceAction=") + c.ReplaceAction});
    EXPECT_FALSE(s.Failed) << c.Name << ": " << s.Error.toStdString();
    EXPECT_EQ(s.ExitCode(), c.Exit) << c.Name;
    EXPECT_EQ(s.Cancelled, c.Cancelled) << c.Name;
    EXPECT_EQ(s.Files, 1) << c.Name;
    EXPECT_EQ(Read(root + "/dst/src/a.txt"), c.TargetExists ? "old" : "alpha") << c.Name;
    if (c.Exit != 0) {
      EXPECT_EQ(s.Problems.size(), 1) << c.Name;
    }
    EXPECT_EQ(s.Skipped, QByteArray(c.Name) == "every-file-skipped" ? 1 : 0) << c.Name;
  }
}

TEST_F(ConsoleJobRunnerTest, BytesCountOnlyWhatWasWritten) {
  // A repair writes only the recorded block, not the whole file.
  const QByteArray data(16384, 'a');
  Write("src/a.bin", data);
  QByteArray damaged = data;
  damaged.replace(4096, 4096, QByteArray(4096, '\0'));
  Write("dst/src/a.bin", damaged);
  {
    TSFCopyInfo record;
    record.AddBadSector(4096, 4096, 4096, false, kSFNoAttemptCount);
    record.SaveInfoForFile(Path("dst/src/a.bin"));
  }
  const TSFConsoleJobSummary s =
      RunConsole({"Source=" + Path("src"), "Target=" + Path("dst"), "ReplaceAction=4"});
  EXPECT_EQ(Read(Path("dst/src/a.bin")), data);
  EXPECT_EQ(s.Full, 1) << s.Problems.join('\n').toStdString();
  EXPECT_EQ(s.Bytes, 4096);
}

// A move on one file system is done by renaming alone, and that is a complete move: its
// files count as full, its folders not at all. When some entry cannot be renamed, those
// that were are dropped from the job's list before the copy pass, and still count.
TEST_F(ConsoleJobRunnerTest, AMoveDoneByRenamingCountsItsFilesAsFull) {
  const struct {
    const char* Name;  // also the case's folder
    const char* TargetFolder;
  } cases[] = {
      // The source folder is renamed into the target folder whole.
      {"whole", "dst"},
      // "src" cannot be renamed onto the folder that stands in its place: "top.txt" is
      // renamed on its own, "sub" whole with "inner.txt" inside it.
      {"in-part", "dst/src"},
  };
  for (const auto& c : cases) {
    const QString root = Path(QLatin1String(c.Name));
    Write(QLatin1String(c.Name) + "/src/top.txt", "top");
    Write(QLatin1String(c.Name) + "/src/sub/inner.txt", "inner");
    ASSERT_TRUE(QDir().mkpath(root + "/src/empty"));
    ASSERT_TRUE(QDir().mkpath(root + "/" + QLatin1String(c.TargetFolder)));
    const TSFConsoleJobSummary s = RunConsole(
        {"Source=" + root + "/src", "Target=" + root + "/dst", "ReplaceAction=1", "MoveContents=1"});
    EXPECT_FALSE(s.Failed) << c.Name << ": " << s.Error.toStdString();
    EXPECT_EQ(Read(root + "/dst/src/top.txt"), "top") << c.Name;
    EXPECT_EQ(Read(root + "/dst/src/sub/inner.txt"), "inner") << c.Name;
    EXPECT_FALSE(QFileInfo::exists(root + "/src")) << c.Name;
    EXPECT_EQ(s.Files, 2) << c.Name;
    EXPECT_EQ(s.Full, 2) << c.Name;
    EXPECT_EQ(s.NotCopied, 0) << c.Name;
    EXPECT_TRUE(s.Problems.isEmpty()) << c.Name << ": " << s.Problems.join('\n').toStdString();
    EXPECT_EQ(s.ExitCode(), 0) << c.Name;
  }
}

TEST_F(ConsoleJobRunnerTest, ASignalCancelsARunningJob) {
  SF_REQUIRE_FUSE();
  // Every read takes a while: the job is still copying when the signal comes.
  BadFsMount fs(
      "file slow.bin 8388608 seed=3\n"
      "rule slow.bin 0 8388608 short=8388608 delay=100\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    const QString dst = Path(QStringLiteral("dst%1").arg(signal));
    const TSFCancelSignals cancelSignals;
    std::thread sender([signal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ::kill(::getpid(), signal);
    });
    const TSFConsoleJobSummary s =
        RunConsole({"Source=" + fs.Path("slow.bin"), "Target=" + dst, "ReplaceAction=1"}, &cancelSignals);
    sender.join();
    EXPECT_EQ(TSFCancelSignals::Received(), signal);
    EXPECT_FALSE(s.Failed) << s.Error.toStdString();
    EXPECT_TRUE(s.Cancelled) << signal;
    EXPECT_EQ(s.ExitCode(), 1) << signal;
    EXPECT_EQ(s.Full, 0) << signal;
    ASSERT_EQ(s.Problems.size(), 1);
    EXPECT_TRUE(s.Problems[0].endsWith(QLatin1String("the job was cancelled")))
        << s.Problems[0].toStdString();
  }
}

}  // namespace
