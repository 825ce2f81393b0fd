/*
 * Exercises a log that keeps its lines in memory under an upper bound and hands them out as
 * copies. Writes add stamped entries; when the count reaches MaxLineCount, the oldest are cut so
 * that MaxLineCount - DeleteLineCount - 1 remain. Numbered messages and a fixed clock let the
 * tests tell exactly which lines survived. Further tests cover the process-wide log fed by
 * TraceLine, and copying while several threads write.
 */
#include "foundation/logs/InMemoryLog.h"

#include "foundation/system/WinTools.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The fixed clock gives all lines the same 14-character prefix "14:03:27.015: ", so comparisons
// depend only on the message.
std::shared_ptr<TInMemoryLog> MakeLog() {
  auto log = std::make_shared<TInMemoryLog>();
  log->SetClock([] { return EncodeDateTime(2026, 12, 13, 14, 3, 27, 15); });
  return log;
}

// Starts from an empty list because CopyLines appends to what it is given.
QStringList Lines(TInMemoryLog& log) {
  QStringList lines;
  log.CopyLines(lines);
  return lines;
}

// Both ends are included, and the number in the text identifies the line after a cut.
void Fill(TInMemoryLog& log, int from, int to) {
  for (int i = from; i <= to; ++i) log.Write(QString::number(i));
}

}  // namespace

TEST(InMemoryLog, LinesCarryTimeAndMessageUnchanged) {
  auto log = MakeLog();
  log->Write(QStringLiteral("TfmFSBrowseForFolder.BuildTree action"));
  log->Write(QStringLiteral("first\r\nsecond"));
  log->Write(QStringLiteral("%s: %d"), {QStringLiteral("count"), 3});
  // An embedded line break does not split an entry: three writes give three lines.
  EXPECT_EQ(Lines(*log), (QStringList{QStringLiteral("14:03:27.015: TfmFSBrowseForFolder.BuildTree action"),
                                      QStringLiteral("14:03:27.015: first\r\nsecond"),
                                      QStringLiteral("14:03:27.015: count: 3")}));
}

TEST(InMemoryLog, ExceptionIsOneEntryWithClassMessageAndStack) {
  auto log = MakeLog();
  const ECheckError error(QStringLiteral("Check failed"));
  log->Write(error);
  const QStringList lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0],
            QStringLiteral("14:03:27.015: ECheckError: Check failed. Stack: ") + error.StackTrace());
}

TEST(InMemoryLog, ReachingTheBoundCutsTheOldest101Lines) {
  auto log = MakeLog();
  Fill(*log, 1, 19999);
  EXPECT_EQ(log->LineCount(), 19999);
  log->Write(QStringLiteral("20000"));
  const QStringList lines = Lines(*log);
  // The 20000th line reaches the bound and 101 lines go: 20000 - 101 = 19899, so the oldest one
  // left is 102. Another 100 lines bring the count to 19999, still below the bound, and the next
  // triggers the same cut.
  ASSERT_EQ(lines.size(), 19899);
  EXPECT_EQ(lines.first(), QStringLiteral("14:03:27.015: 102"));
  EXPECT_EQ(lines.last(), QStringLiteral("14:03:27.015: 20000"));
  // The next cut comes 101 lines later.
  Fill(*log, 20001, 20100);
  EXPECT_EQ(log->LineCount(), 19999);
  log->Write(QStringLiteral("20101"));
  EXPECT_EQ(log->LineCount(), 19899);
}

TEST(InMemoryLog, BoundAtOrBelowDeleteCountEmptiesTheLog) {
  auto log = MakeLog();
  Fill(*log, 1, 10);
  // A setter cuts down to the target even when the bound has not been reached. Here the target is
  // 100 - 100 - 1 = -1, so all 10 lines go. Later writes collect up to 99 lines, and the 100th
  // empties the log again.
  log->SetMaxLineCount(100);  // equal to DeleteLineCount
  EXPECT_EQ(log->LineCount(), 0);
  log->Write(QStringLiteral("one"));
  EXPECT_EQ(log->LineCount(), 1);
  Fill(*log, 2, 99);
  EXPECT_EQ(log->LineCount(), 99);
  log->Write(QStringLiteral("100"));
  EXPECT_EQ(log->LineCount(), 0);
}

TEST(InMemoryLog, LoweringTheBoundCutsAtOnce) {
  auto log = MakeLog();
  Fill(*log, 1, 500);
  log->SetMaxLineCount(300);
  const QStringList lines = Lines(*log);
  ASSERT_EQ(lines.size(), 199);
  EXPECT_EQ(lines.first(), QStringLiteral("14:03:27.015: 302"));
  // 199 lines are below the bound of 300, yet the new count cuts at once to 300 - 250 - 1 = 49.
  log->SetDeleteLineCount(250);
  EXPECT_EQ(log->LineCount(), 49);
}

// The lines have gone round the store more than once when the bound is raised: they
// stay in order, and the cut still comes at the new bound.
TEST(InMemoryLog, RaisingTheBoundAfterLinesWentRoundKeepsTheirOrder) {
  auto log = MakeLog();
  log->SetMaxLineCount(150);
  Fill(*log, 1, 1000);
  // With a bound of 150, cuts leave 49 lines and come every 101 writes, so 91 lines remain after
  // 1000. Adding 200 gives 291, below the new bound of 400, so none may be missing: the first is
  // 1201 - 291 = 910.
  const int kept = log->LineCount();
  log->SetMaxLineCount(400);
  Fill(*log, 1001, 1200);
  QStringList lines = Lines(*log);
  ASSERT_EQ(lines.size(), kept + 200);
  for (int i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], QStringLiteral("14:03:27.015: %1").arg(1201 - lines.size() + i)) << i;
  Fill(*log, 1201, 1600);
  lines = Lines(*log);
  EXPECT_LT(lines.size(), 400);
  EXPECT_EQ(lines.last(), QStringLiteral("14:03:27.015: 1600"));
  EXPECT_EQ(lines.first(), QStringLiteral("14:03:27.015: %1").arg(1601 - lines.size()));
}

// A cut asked for (a lower bound, a new delete count, TruncateLog) lets go of the cut
// lines' texts at once, not when their room is next written.
TEST(InMemoryLog, ACutAskedForLetsGoOfTheCutLines) {
  struct TCase {
    const char* name;
    std::function<void(TInMemoryLog&)> cut;
  };
  const std::vector<TCase> cases = {
      {"lower bound", [](TInMemoryLog& log) { log.SetMaxLineCount(150); }},
      {"delete count", [](TInMemoryLog& log) { log.SetDeleteLineCount(400); }},
      {"truncate", [](TInMemoryLog& log) { log.TruncateLog(); }},
  };
  for (const TCase& c : cases) {
    auto log = MakeLog();
    log->SetMaxLineCount(500);
    // QString shares its data between copies, so isDetached() is false while the log still holds
    // this text and turns true once the log releases it. As the oldest line it is the first to be
    // cut.
    const QString kept = QStringLiteral("first ").repeated(20) + QString::number(1);
    log->Write(kept);
    // 450 lines stay under the bound of 500, so nothing has been cut before the case's own action.
    Fill(*log, 2, 450);
    EXPECT_FALSE(kept.isDetached()) << c.name << ": the log holds the line";
    c.cut(*log);
    EXPECT_TRUE(kept.isDetached()) << c.name;
    Fill(*log, 451, 460);
    const QStringList lines = Lines(*log);
    ASSERT_FALSE(lines.isEmpty()) << c.name;
    EXPECT_EQ(lines.last(), QStringLiteral("14:03:27.015: 460")) << c.name;
  }
}

// Counts that allow no cut keep every line, in order.
TEST(InMemoryLog, CountsThatAllowNoCutKeepEveryLine) {
  auto log = MakeLog();
  log->SetMaxLineCount(10);
  // The number of lines to keep becomes 10 + 1000000 - 1, far above the 50000 written, so passing
  // the bound of 10 removes nothing.
  log->SetDeleteLineCount(-1000000);
  Fill(*log, 1, 50000);
  const QStringList lines = Lines(*log);
  ASSERT_EQ(lines.size(), 50000);
  EXPECT_EQ(lines.first(), QStringLiteral("14:03:27.015: 1"));
  EXPECT_EQ(lines.last(), QStringLiteral("14:03:27.015: 50000"));
}

TEST(InMemoryLog, CopyAppendsToWhatTheListHolds) {
  auto log = MakeLog();
  log->Write(QStringLiteral("a"));
  TStringList list;
  list.Add(QStringLiteral("kept"));
  log->CopyLines(list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], QStringLiteral("kept"));
  EXPECT_EQ(list[1], QStringLiteral("14:03:27.015: a"));
}

TEST(InMemoryLog, GlobalLogStartsWithItsStartLineAndTakesTraceLines) {
  InitializeInMemoryLog();
  InitializeInMemoryLog();  // later initializations do nothing
  IWriteLogPtr global = InMemoryLog();
  EXPECT_EQ(global, InMemoryLog());
  TraceLine(QStringLiteral("InMemoryLogTest.TraceReachesTheLog"));

  TStringList lines;
  lines.Add(QStringLiteral("header"));
  // The copy lands after "header", so the log's first line is at index 1; its time takes 12
  // characters, hence the position checked below. Other code in the process may write to the
  // shared log, so the line count is only a minimum.
  GetInMemoryLogLines(lines);
  ASSERT_GE(lines.Count(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("header"));
  // "HH:nn:ss.zzz: Log started at <short date> <long time>"
  EXPECT_EQ(lines[1].indexOf(QStringLiteral(": Log started at ")), 12) << lines[1].toStdString();
  EXPECT_TRUE(lines.Last().endsWith(QStringLiteral(": InMemoryLogTest.TraceReachesTheLog")));
}

// Writers and a copier run together; every copy must be a clean window of each
// writer's sequence: no line lost in the middle, none half-cut.
TEST(InMemoryLog, CopiesAreConsistentWhileOthersWrite) {
  auto log = MakeLog();
  log->SetMaxLineCount(500);
  log->SetDeleteLineCount(50);
  constexpr int kWriters = 3;
  constexpr int kLines = 3000;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&log, w] {
      for (int i = 0; i < kLines; ++i) log->Write(QStringLiteral("w%1 %2").arg(w).arg(i));
    });
  int copies = 0;
  bool consistent = true;
  std::thread copier([&] {
    // The second condition forces at least one copy even if the writers finish before this thread
    // starts.
    while (!done.load() || copies == 0) {
      QStringList lines;
      log->CopyLines(lines);
      ++copies;
      if (lines.size() >= 500) consistent = false;
      // -1 means the writer has not been seen in this copy. Its first number may be anything,
      // since older lines may be cut, but from there the numbers must rise by one.
      std::vector<int> last(kWriters, -1);
      for (const QString& line : lines) {
        // Skips the 14-character time prefix; "w1 42" then gives writer 1 and number 42.
        const QStringList parts = line.mid(14).split(QLatin1Char(' '));
        const int w = parts[0].mid(1).toInt();
        const int i = parts[1].toInt();
        if (last[w] >= 0 && i != last[w] + 1) consistent = false;
        last[w] = i;
      }
    }
  });
  for (auto& t : writers) t.join();
  done.store(true);
  copier.join();
  // The plain bool is read only after join, so it needs no lock.
  EXPECT_TRUE(consistent);
  EXPECT_GT(copies, 0);
  EXPECT_LT(log->LineCount(), 500);
}

// Without a clock of its own the log stamps each line with the local time of its
// write, not of the copy that formats it later.
TEST(InMemoryLog, SystemTimeStampIsTheTimeOfTheWrite) {
  auto log = std::make_shared<TInMemoryLog>();
  const TFormatSettingsPtr settings = LocaleFormatSettings();
  const auto stamp = [&](TDateTime t) {
    return FormatDateTime(QStringLiteral("HH:nn:ss.zzz"), t, *settings);
  };
  // The fixed-width time text sorts like the time itself, so the stamp can be checked by comparing
  // strings.
  const QString before = stamp(Now());
  log->Write(QStringLiteral("written"));
  const QString after = stamp(Now());
  // Waits over a second so that a stamp taken during the copy would be later than "after" and fail
  // the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const QStringList lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1);
  ASSERT_TRUE(lines[0].endsWith(QStringLiteral(": written"))) << lines[0].toStdString();
  const QString written = lines[0].left(12);
  if (before > after) return;  // the write straddled midnight: text order says nothing
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}
