// A copy job killed at any moment leaves nothing a repair run cannot mend: every target
// byte that differs from its source lies in a recorded bad block, the repair completes
// the files, and no damaged file is ever counted as fully copied.
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/fixtures/SfcopyChild.h"

#include <csignal>
#include <regex>

namespace {

struct TMediaFile {
  const char* Name;
  std::int64_t Size;
  int Seed;
  // One unreadable range, or none when Bad == 0.
  std::int64_t BadStart, Bad;
};

const TMediaFile kFiles[] = {
    {"a.bin", 3 << 20, 11, (1 << 20) + 8192, 8192},
    {"b.bin", 1 << 20, 12, 0, 0},
    {"c.bin", 2 << 20, 13, 512 << 10, 4096},
    {"d.bin", 256 << 10, 14, 0, 0},
};

std::string MediaConfig() {
  std::string config;
  for (const TMediaFile& f : kFiles) {
    config += "file " + std::string(f.Name) + " " + std::to_string(f.Size) + " seed=" + std::to_string(f.Seed) + "\n";
    if (f.Bad > 0)
      config += "rule " + std::string(f.Name) + " " + std::to_string(f.BadStart) + " " +
                std::to_string(f.BadStart + f.Bad) + " errno=EIO\n";
  }
  return config;
}

int JsonCount(const std::string& AOutput, const char* AKey) {
  std::smatch m;
  const std::regex re(std::string("\"") + AKey + "\": ([0-9]+)");
  return std::regex_search(AOutput, m, re) ? std::stoi(m[1]) : -1;
}

class KilledJobTest : public CopyJobTestBase {
 protected:
  // The target's bytes outside its recorded blocks, against the source's; empty when
  // they agree, else where they first differ.
  static std::string Mismatch(const QString& ATarget, const TMediaFile& AFile, std::int64_t* ABadBytes) {
    TSFCopyInfo record;
    record.LoadInfoForFile(ATarget);
    QByteArray target = Read(ATarget);
    const QByteArray source = BadFsMount::Content(AFile.Seed, 0, AFile.Size);
    if (target.size() != source.size())
      return "size " + std::to_string(target.size()) + " instead of " + std::to_string(source.size());
    QByteArray expected = source;
    *ABadBytes = 0;
    for (int i = 0; i < record.BadSectorCount(); ++i) {
      const TBadSectorInfo& b = record.BadSectors(i);
      *ABadBytes += b.Size();
      for (std::int64_t p = b.WritePosition(); p < b.WritePosition() + b.Size() && p < target.size(); ++p)
        target[qsizetype(p)] = expected[qsizetype(p)] = 0;
    }
    for (qsizetype p = 0; p < target.size(); ++p)
      if (target[p] != expected[p]) return "differs unrecorded at " + std::to_string(p);
    return {};
  }
};

TEST_F(KilledJobTest, EveryKillIsMendedByTheRepairAndNoDamagedFileCountsFull) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(MediaConfig());
  // Where the job dies: the start, the middle and the end of files, before and after
  // a bad range.
  const struct {
    const char* File;
    std::int64_t At;
  } kKills[] = {{"a.bin", 0},        {"a.bin", 512 << 10}, {"a.bin", 2 << 20},   {"a.bin", (3 << 20) - 65536},
                {"b.bin", 256 << 10}, {"c.bin", 0},         {"c.bin", 1 << 20},   {"c.bin", (2 << 20) - 4096},
                {"d.bin", 128 << 10}};
  const std::string records = Path(QStringLiteral("records")).toStdString();
  const std::string work = Path(QStringLiteral("child")).toStdString();
  int point = 0;
  int repairsKilled = 0;
  for (const auto& kill : kKills) {
    SCOPED_TRACE(std::string(kill.File) + " at " + std::to_string(kill.At));
    const std::string target = Path(QStringLiteral("t%1").arg(point++)).toStdString();
    const std::string common[] = {"job", "Source=" + fs.MountPoint().toStdString(), "Target=" + target,
                                  "RecordFolder=" + records, "BadSectorReadAttempt=1"};
    std::vector<std::string> args(std::begin(common), std::end(common));

    const std::string killRule = "rule " + std::string(kill.File) + " " + std::to_string(kill.At) + " " +
                                 std::to_string(kill.At + 1) + " signal=KILL heal=1\n";
    fs.Control(MediaConfig() + killRule);
    args.push_back("ReplaceAction=1");
    const TSfcopyRun killed = RunSfcopy(args, work, std::chrono::seconds(60));
    ASSERT_TRUE(killed.Ended) << killed.Output;
    EXPECT_EQ(killed.Signal, SIGKILL) << "the job was to die there: " << killed.Output;

    // A repair that dies at the same place, where it reads there at all, leaves no
    // less for the next one.
    args.back() = "ReplaceAction=4";
    fs.Control(MediaConfig() + killRule);
    const TSfcopyRun killedRepair = RunSfcopy(args, work, std::chrono::seconds(60));
    ASSERT_TRUE(killedRepair.Ended) << killedRepair.Output;
    if (killedRepair.Signal == SIGKILL) ++repairsKilled;

    fs.Control(MediaConfig());
    const TSfcopyRun repair = RunSfcopy(args, work, std::chrono::seconds(60));
    ASSERT_TRUE(repair.Ended) << repair.Output;
    EXPECT_EQ(repair.ExitCode, 1) << "two files stay damaged: " << repair.Output;
    // The mount's control file is copied too. A healthy file the killed run had finished
    // has no record left: the repair cannot check it and says so, as skipped, instead of
    // counting it full or failed.
    EXPECT_EQ(JsonCount(repair.Output, "partial"), 2) << repair.Output;
    EXPECT_EQ(JsonCount(repair.Output, "not_copied"), 0) << repair.Output;
    EXPECT_EQ(JsonCount(repair.Output, "full") + JsonCount(repair.Output, "skipped"),
              JsonCount(repair.Output, "files") - 2)
        << repair.Output;
    for (const auto& line : QString::fromStdString(repair.Output).split(QLatin1Char('\n'))) {
      if (line.contains(QStringLiteral(": skipped: "))) {
        EXPECT_TRUE(line.endsWith(QStringLiteral("no bad-block record: not checked"))) << line.toStdString();
      }
    }

    const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
    for (const TMediaFile& f : kFiles) {
      SCOPED_TRACE(f.Name);
      const QString file = QString::fromStdString(target) + QLatin1Char('/') + folder + QLatin1Char('/') +
                           QLatin1String(f.Name);
      std::int64_t bad = 0;
      EXPECT_EQ(Mismatch(file, f, &bad), "");
      if (f.Bad > 0)
        EXPECT_GE(bad, f.Bad) << "a damaged file keeps its record";
      else
        EXPECT_EQ(bad, 0) << "a healthy file ends complete";
    }
  }
  EXPECT_GT(repairsKilled, 0) << "some repairs read where the job died and died there too";
}

// Once the medium reads again, the repair after a kill makes every recorded file whole:
// it ends with 0, the files the killed run had finished count as skipped, none as failed.
TEST_F(KilledJobTest, ARepairAfterAKillEndsWithZeroWhenEveryRecordedFileIsWhole) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(MediaConfig());
  std::string healed;
  for (const TMediaFile& f : kFiles)
    healed += "file " + std::string(f.Name) + " " + std::to_string(f.Size) + " seed=" + std::to_string(f.Seed) + "\n";
  const std::string target = Path(QStringLiteral("t")).toStdString();
  const std::string work = Path(QStringLiteral("child")).toStdString();
  std::vector<std::string> args = {"job", "Source=" + fs.MountPoint().toStdString(), "Target=" + target,
                                   "RecordFolder=" + Path(QStringLiteral("records")).toStdString(),
                                   "BadSectorReadAttempt=1", "ReplaceAction=1"};
  fs.Control(MediaConfig() + "rule c.bin 1048576 1048577 signal=KILL heal=1\n");
  const TSfcopyRun killed = RunSfcopy(args, work, std::chrono::seconds(60));
  ASSERT_TRUE(killed.Ended) << killed.Output;
  ASSERT_EQ(killed.Signal, SIGKILL) << killed.Output;

  fs.Control(healed);
  args.back() = "ReplaceAction=4";
  const TSfcopyRun repair = RunSfcopy(args, work, std::chrono::seconds(60));
  ASSERT_TRUE(repair.Ended) << repair.Output;
  EXPECT_EQ(repair.ExitCode, 0) << repair.Output;
  EXPECT_EQ(JsonCount(repair.Output, "partial"), 0) << repair.Output;
  EXPECT_EQ(JsonCount(repair.Output, "not_copied"), 0) << repair.Output;
  EXPECT_GE(JsonCount(repair.Output, "skipped"), 1) << "b.bin was finished before the kill: " << repair.Output;
  const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
  for (const TMediaFile& f : kFiles) {
    SCOPED_TRACE(f.Name);
    std::int64_t bad = 0;
    EXPECT_EQ(Mismatch(QString::fromStdString(target) + QLatin1Char('/') + folder + QLatin1Char('/') +
                           QLatin1String(f.Name),
                       f, &bad),
              "");
    EXPECT_EQ(bad, 0) << "whole again";
  }
}

}  // namespace
