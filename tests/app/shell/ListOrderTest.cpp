// Size and date keys, the history values and the deferred refresh of the list view.
#include "app/shell/listview/DeferredRefresh.h"
#include "app/shell/listview/ShellListHistory.h"
#include "app/shell/listview/ShellListSort.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellListSortTest, SizeKeysOrderByBytes) {
  // Plain text order would put "12 345 KB" before "999 KB". Neighbours alone are compared below,
  // which is enough to prove the whole sequence.
  const QStringList ascending{QStringLiteral("0 KB"), QStringLiteral("999 KB"), QStringLiteral("1 MB"),
                              QStringLiteral("12 345 KB"), QStringLiteral("2 GB")};
  // The keys are hexadecimal numbers padded with zeros to one width, so comparing text compares
  // values. 999 KB is F9C00 and 1 MB is 100000; padded, 0F9C00 sorts before 100000.
  for (int i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(ShellListSort::SizeKey(ascending[i]).compare(ShellListSort::SizeKey(ascending[i + 1]), Qt::CaseInsensitive), 0)
        << ascending[i].toStdString();
  struct Case {
    const char* Text;
    QString Key;
  } cases[] = {
      {"12 345 KB", QString::number(12345LL * 1024, 16).toUpper().rightJustified(32, u'0')},
      {"1 MB", QString::number(1024LL * 1024, 16).toUpper().rightJustified(32, u'0')},
      {"1,234 KB", QStringLiteral("1,234 KB")},  // not a number: ordered by its text
      {"Folder", QStringLiteral("Folder")},
      {"", QString()},
      {"500 kb", QString::number(500, 16).toUpper().rightJustified(64, u'0')},  // units compare exactly
  };
  // "500 kb" shows that the unit must match in case: the number is not multiplied by 1024 and is
  // padded to 64 places instead of 32. Text that is no size at all is its own key.
  for (const Case& c : cases) EXPECT_EQ(ShellListSort::SizeKey(QString::fromLatin1(c.Text)), c.Key) << c.Text;
}

TEST(ShellListSortTest, SizesAreWrittenInTheFormTheOrderReads) {
  struct Case {
    qint64 Bytes;
    const char* Text;
  } cases[] = {{0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {12345 * 1024LL, "12 345 KB"},
               {1024LL * 1024 * 1024, "1 048 576 KB"}};
  for (const Case& c : cases) EXPECT_EQ(ShellListSort::FormatSize(c.Bytes), QLatin1String(c.Text));
}

TEST(ShellListSortTest, DateKeysReadTheOneFixedForm) {
  // Year, month, day, hour, minute, second and three digits of milliseconds, each at a fixed
  // width, so that the order of the text is the order in time.
  EXPECT_EQ(ShellListSort::DateKey(QStringLiteral("12/14/2026 09:05:07")), QStringLiteral("20261214090507000"));
  // A date without a time counts as midnight.
  EXPECT_EQ(ShellListSort::DateKey(QStringLiteral("01/02/2026")), QStringLiteral("20260102000000000"));
  EXPECT_EQ(ShellListSort::DateKey(QStringLiteral("14.12.2026 09:05")), QStringLiteral("14.12.2026 09:05"));
  // The form is right but 30 February does not exist, so the text comes back unchanged, as it does
  // for the foreign form above.
  EXPECT_EQ(ShellListSort::DateKey(QStringLiteral("02/30/2026 00:00:00")), QStringLiteral("02/30/2026 00:00:00"));
  // As shown, "12/31/2025" would sort after "01/01/2026"; the key puts the year first.
  EXPECT_LT(ShellListSort::DateKey(QStringLiteral("12/31/2025 23:59:59")),
            ShellListSort::DateKey(QStringLiteral("01/01/2026 00:00:01")));
}

TEST(ShellListHistoryTest, ValuesQuoteWhatNeedsItAndReadBack) {
  struct Case {
    QString Focused;
    QStringList Selected;
    const char* Value;
  } cases[] = {
      {QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("b")}, "\"a\"/a/b"},
      {QString(), {QStringLiteral("b")}, "/b"},
      {QStringLiteral("my file"), {QStringLiteral("my file"), QStringLiteral("x\"y"), QStringLiteral("p/q")},
       "\"my file\"/\"my file\"/\"x\"\"y\"/\"p/q\""},
      {QStringLiteral("f"), {}, "\"f\"/"},
  };
  for (const Case& c : cases) {
    // The focused name comes first, in quotes unless it is empty, then a slash and the selected
    // names parted by slashes. A selected name is quoted only when it holds a space, a quote or a
    // slash, and a quote inside is doubled: x"y becomes "x""y".
    const QString value = TShellListHistory::EncodeValue(c.Focused, c.Selected);
    EXPECT_EQ(value, QLatin1String(c.Value));
    QStringList decoded = TShellListHistory::DecodeValue(value);
    ASSERT_FALSE(decoded.isEmpty());
    EXPECT_EQ(decoded.takeFirst(), c.Focused);
    // An empty selection still leaves the slash behind the focused name, and decoding reads one
    // empty name after it. Code that restores a selection meets that empty name rather than an
    // empty list.
    if (c.Selected.isEmpty())
      EXPECT_EQ(decoded, QStringList{QString()});
    else
      EXPECT_EQ(decoded, c.Selected);
  }
}

TEST(ShellListHistoryTest, KeysAreExactPaths) {
  TShellListHistory history;
  history.Remember(QStringLiteral("/a/X"), QStringLiteral("one"), {});
  history.Remember(QStringLiteral("/a/x"), QStringLiteral("two"), {});
  EXPECT_EQ(history.Value(QStringLiteral("/a/X")), QStringLiteral("\"one\"/"));
  EXPECT_EQ(history.Value(QStringLiteral("/a/x")), QStringLiteral("\"two\"/"));
  // Remembering a path again replaces its value; the earlier "two" is gone.
  history.Remember(QStringLiteral("/a/x"), QString(), {QStringLiteral("z")});
  EXPECT_EQ(history.Value(QStringLiteral("/a/x")), QStringLiteral("/z"));
  EXPECT_FALSE(history.Contains(QStringLiteral("/A/x")));
}

// A timer driven by a hand clock: ticks fire at every interval since the last start.
class TClockTimer : public IRefreshTimer {
 public:
  // Keeps a reference to the test's own clock variable, so that moving the timer also moves the
  // time the test's callbacks read.
  explicit TClockTimer(qint64& now) : FNow(now) {}
  // Starting again while running sets the next tick anew from the present time and replaces the
  // callback, so a tick that was due earlier does not come.
  void Start(int intervalMs, std::function<void()> onTick) override {
    FInterval = intervalMs;
    FNext = FNow + intervalMs;
    FOnTick = std::move(onTick);
    FActive = true;
  }
  void Stop() override { FActive = false; }
  void AdvanceTo(qint64 time) {
    // FActive is tested again after every tick because the callback may call Stop. FNext is moved
    // on before the callback runs, so a Start from inside it sets a time that is not overwritten.
    while (FActive && FNext <= time) {
      // The clock shows the moment of the tick while the callback runs, not the later time being
      // moved to.
      FNow = FNext;
      FNext += FInterval;
      FOnTick();
    }
    FNow = time;
  }

 private:
  qint64& FNow;
  qint64 FNext = 0;
  int FInterval = 0;
  bool FActive = false;
  std::function<void()> FOnTick;
};

TEST(DeferredRefreshTest, ABurstOfNoticesGivesOneRefreshTwoAndAHalfSecondsAfterTheLast) {
  qint64 now = 0;
  auto timer = std::make_unique<TClockTimer>(now);
  // The timer is about to be moved into the refresher, so a plain pointer is kept to drive it. It
  // is valid for as long as deferred lives.
  TClockTimer* clock = timer.get();
  std::vector<qint64> refreshes;
  TDeferredRefresh deferred([&] { refreshes.push_back(now); }, std::move(timer));
  for (int i = 0; i < 10; ++i) {
    // Ten notices from 0 to 900 ms, each well within the wait started by the one before.
    clock->AdvanceTo(i * 100);
    deferred.Notice();
  }
  // One millisecond short of the wait after the last notice. Counted from the first notice, a
  // refresh would have come at 2500.
  clock->AdvanceTo(900 + 2499);
  EXPECT_TRUE(refreshes.empty());
  clock->AdvanceTo(900 + 2500);
  EXPECT_EQ(refreshes, std::vector<qint64>{3400});
  // The hand clock goes on ticking until stopped, so a refresher that left it running could
  // refresh again in this long stretch.
  clock->AdvanceTo(20000);
  EXPECT_EQ(refreshes.size(), 1u);
  EXPECT_FALSE(deferred.Pending());
}

}  // namespace
