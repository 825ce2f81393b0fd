/*
 * Checks how the outcome of a job travels to a waiting helper: totals, a failure reason and a list
 * of missing sources are left under the helper's event name and taken from there. Taking consumes,
 * so a second take finds nothing. Leftovers are swept only when they are old enough and no event
 * of that name exists. Each test works in its own scoped runtime directory.
 */
#include "foundation/ipc/JobTotals.h"

#include "foundation/platform/NamedObjects.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QStringList Left(const TScopedRuntimeDir& ART) {
  return QDir(QString::fromStdString(ART.Folder()))
      .entryList({QStringLiteral("totals.*"), QStringLiteral("reason.*"), QStringLiteral("missing.*")},
                 QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Backdates every file the program left for a helper, as if written a minute ago.
void Age(const TScopedRuntimeDir& ART) {
  for (const QString& name : Left(ART)) {
    // The pair holds access and modification time, both 60 seconds back.
    const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, (ART.Folder() + '/' + name.toStdString()).c_str(), times, 0);
  }
}

}  // namespace

TEST(JobTotals, TotalsReasonAndMissingSourcesReachTheHelperOnce) {
  TScopedRuntimeDir rt;
  const QString name = QStringLiteral("SFWait0123456789ABCDEF0123456789ABCDEF");
  // With Skipped set to 2 below, the three files are one full and two skipped, so AllFull must
  // hold although Full is less than the file count.
  TSFJobTotals totals{3, 1, 0, 0, 0, false};
  totals.Skipped = 2;
  ASSERT_TRUE(SFWriteJobTotals(name, totals));
  const std::optional<TSFJobTotals> taken = SFTakeJobTotals(name);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Text(), QStringLiteral("files 3, full 1, partial 0, not copied 0, not moved 0, skipped 2"));
  EXPECT_TRUE(taken->AllFull()) << "skipped is not failed";
  EXPECT_FALSE(SFTakeJobTotals(name)) << "taken once";

  // Only a helper that waits, and so made the companion event, is told of a failure.
  SFReportJobFailure(name, QStringLiteral("nobody listens"));
  // The report above came before the Failed event existed, so it left nothing to take.
  EXPECT_EQ(SFTakeJobFailureReason(name), QString());
  TNamedEvent failed = TNamedEvent::Create(name + QStringLiteral("Failed"), true, false);
  SFReportJobFailure(name, QStringLiteral("The key Cmd names no known command: \"DoCpy\""));
  EXPECT_TRUE(failed.IsSet());
  EXPECT_EQ(SFTakeJobFailureReason(name), QStringLiteral("The key Cmd names no known command: \"DoCpy\""));
  EXPECT_EQ(SFTakeJobFailureReason(name), QString());

  QStringList paths;
  // Commas, line breaks and a lone surrogate (0xDC80 or 0xDC81) would break a list split on
  // separators or a plain UTF-8 conversion; the first path must come back unchanged.
  for (int i = 0; i < 30; ++i) paths << QStringLiteral("/src/gone %1,\n%2.txt").arg(i).arg(QChar(0xDC80 + i % 2));
  SFReportMissingSources(name, paths);
  const TSFMissingSources missing = SFTakeMissingSources(name);
  EXPECT_EQ(missing.Count, 30);
  ASSERT_EQ(missing.Paths.size(), 20) << "the first names, the rest counted";
  EXPECT_EQ(missing.Paths.first(), paths.first());
  EXPECT_EQ(SFTakeMissingSources(name).Count, 0);
  EXPECT_TRUE(Left(rt).isEmpty());
}

// What a killed helper never took goes once its event is gone; a waiting helper's and a
// fresh one stay.
TEST(JobTotals, TheSweepTakesOnlyWhatNoHelperWaitsFor) {
  TScopedRuntimeDir rt;
  const QString gone = QStringLiteral("SFWait00000000000000000000000000000001");
  const QString waiting = QStringLiteral("SFWait00000000000000000000000000000002");
  // Must stay alive until the sweeps are done, since this event alone tells the two names apart.
  TNamedEvent held = TNamedEvent::Create(waiting, true, false);
  for (const QString& name : {gone, waiting}) {
    ASSERT_TRUE(SFWriteJobTotals(name, {}));
    SFReportMissingSources(name, {QStringLiteral("/x")});
  }
  EXPECT_EQ(SFSweepAbandonedJobTotals(), 0) << "written just now: maybe still on its way";
  Age(rt);
  // Each name left a totals and a missing file, four in all; the two under the name without an
  // event go.
  EXPECT_EQ(SFSweepAbandonedJobTotals(), 2);
  EXPECT_EQ(Left(rt).size(), 2);
  EXPECT_TRUE(SFTakeJobTotals(waiting));
}
