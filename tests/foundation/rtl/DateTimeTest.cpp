/*
 * Checks date values held as a double: whole days counted from 1899-12-30 plus a fraction for the
 * time of day. The tests encode calendar fields, decode them again, format them with Delphi
 * letters and convert them to Unix time, file time ticks and between local time and UTC. Most
 * comparisons go through ExpectStamp, which decodes to milliseconds and so tolerates the tiny
 * errors of a binary fraction. Tests that depend on the time zone use the DateTimeZone fixture,
 * which must select its zone before converting.
 */
#include "foundation/rtl/DateTime.h"

#include "foundation/rtl/Exceptions.h"

#include "tests/foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the previous value back.
class DateTimeZone : public ::testing::Test {
 protected:
  void UseZone(const char* zone) { FZone.Use(zone); }

 private:
  // GoogleTest builds a new fixture object for each test, so every one starts in UTC whatever zone
  // the last one chose.
  TTimeZoneGuard FZone{"UTC"};
};

// Calendar fields in the order EncodeDateTime takes them. The minutes are n because m is already
// the month.
struct Stamp {
  int y, m, d, h, n, s, ms;
};

// Decodes once and compares each field with EXPECT instead of ASSERT, so a single failure shows
// all the fields that differ.
void ExpectStamp(TDateTime value, const Stamp& e) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  EXPECT_EQ(y, e.y);
  EXPECT_EQ(m, e.m);
  EXPECT_EQ(d, e.d);
  EXPECT_EQ(h, e.h);
  EXPECT_EQ(n, e.n);
  EXPECT_EQ(s, e.s);
  EXPECT_EQ(ms, e.ms);
}

}  // namespace

TEST(DateTime, EncodesAndDecodesDayCounts) {
  struct Case {
    Stamp stamp;
    // At 12:00 on 2000-01-01 the value is 36526 whole days plus 0.5. For -1.25 the day is -1, or
    // 1899-12-29, and the fraction 0.25 still means 06:00.
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2024, 1, 1, 6, 0, 0, 0}, 45292.25},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the fraction counts forward before day 0 too
      {{1, 1, 1, 0, 0, 0, 0}, -693593},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465},
  };
  for (const auto& c : cases) {
    const Stamp& s = c.stamp;
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(s.y, s.m, s.d, s.h, s.n, s.s, s.ms), c.value);
    ExpectStamp(c.value, s);
  }
  // The last millisecond of a second has no exact binary fraction, so a round trip is checked
  // instead of a fixed number.
  const TDateTime v = EncodeDateTime(2013, 8, 31, 23, 59, 58, 999);
  ExpectStamp(v, {2013, 8, 31, 23, 59, 58, 999});
  // A date before day 0 with a time of day needs the negative form both when encoding and when
  // decoding.
  ExpectStamp(EncodeDateTime(1800, 2, 3, 4, 5, 6, 7), {1800, 2, 3, 4, 5, 6, 7});
}

TEST(DateTime, RefusesInvalidDatesAndTimes) {
  // 2000 is a leap year because it divides by 400, whereas 1900, refused below, divides only by
  // 100.
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
  TDateTime out;
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2023, 4, 31, out));
  // Valid years run from 1 to 9999, and these two calls lie just outside either end.
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
  try {
    EncodeDate(2023, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
  try {
    EncodeTime(0, 0, -1, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to time encode");
  }
  int y, m, d;
  // 2958466 is one day past 9999-12-31, and -1e7 lies well before year 1 at -693593. NaN, infinity
  // and 1e300 have no usable day number and must be refused before any conversion to an integer.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e7, 2958466.0})
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
}

TEST(DateTime, DecodesToTheNearestMillisecond) {
  // Just short of midnight rounds into the next day.
  const TDateTime almost = EncodeDate(2020, 12, 31) + 0.99999999999;
  ExpectStamp(almost, {2021, 1, 1, 0, 0, 0, 0});
  // Dividing by MSecsPerDay turns milliseconds into a fraction of a day: 0.4 ms rounds down to 0
  // and 0.6 ms up to 1.
  ExpectStamp(EncodeDate(2020, 6, 1) + 0.4 / MSecsPerDay, {2020, 6, 1, 0, 0, 0, 0});
  ExpectStamp(EncodeDate(2020, 6, 1) + 0.6 / MSecsPerDay, {2020, 6, 1, 0, 0, 0, 1});
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);  // Monday
  EXPECT_EQ(DayOfWeek(0), 7);                       // 1899-12-30, a Saturday
  // Sunday is 1 and Saturday 7, so the day before day 0 is a Friday, 6. The weekday calculation
  // therefore has to wrap correctly for negative days.
  EXPECT_EQ(DayOfWeek(-1), 6);
}

TEST(DateTime, FormatsWithDelphiLetters) {
  // Month, day, minute, second and milliseconds all have leading zeros to gain or lose, so padded
  // and unpadded letters give different texts.
  const TDateTime afternoon = EncodeDateTime(2009, 3, 7, 14, 5, 9, 45);  // a Saturday
  // Hour 0 has to appear as 12 on the 12-hour clock.
  const TDateTime morning = EncodeDateTime(2009, 3, 7, 0, 5, 9, 0);
  // With no time part, "c" writes the date alone, while the afternoon value gets both date and
  // time.
  const TDateTime midnight = EncodeDate(2009, 3, 7);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2009-03-07 14:05:09.045"},
      {"yyyy.mm.dd HH:nn:ss", afternoon, "2009.03.07 14:05:09"},
      {"yy/m/d", afternoon, "09/3/7"},
      {"y", afternoon, "09"},
      {"yyy", afternoon, "2009"},
      {"mmm mmmm", afternoon, "Mar March"},
      {"ddd dddd", afternoon, "Sat Saturday"},
      {"mm", afternoon, "03"},
      {"hh:mm", afternoon, "14:05"},  // minutes right after an hour
      {"h:m", afternoon, "14:5"},
      {"hh:mm mm", afternoon, "14:05 03"},    // only the first one follows the hour
      {"hh 'at' mm", afternoon, "14 at 05"},  // quoted text does not break the link
      {"n:s", afternoon, "5:9"},
      {"z zz zzz zzzz", afternoon, "45 45 045 045"},
      {"h:nn am/pm", afternoon, "2:05 pm"},
      {"h:nn AM/PM", afternoon, "2:05 PM"},
      {"h a/p", afternoon, "2 p"},
      {"hh ampm", afternoon, "02 PM"},
      {"h am/pm", morning, "12 am"},
      {"h A/P", morning, "12 A"},
      {"hh 'am/pm'", afternoon, "14 am/pm"},  // quoted: no 12-hour clock
      {"'yyyy' \"dd\" x", afternoon, "yyyy dd x"},
      {"dd/mm/yyyy", afternoon, "07/03/2009"},
      {"c", afternoon, "03/07/2009 14:05:09"},
      {"c", midnight, "03/07/2009"},
      {"", afternoon, "03/07/2009 14:05:09"},
      {"ddddd", afternoon, "03/07/2009"},
      {"dddddd", afternoon, "Saturday, 07 March 2009"},
      {"t", afternoon, "14:05"},
      {"tt", afternoon, "14:05:09"},
      {"yyyy", EncodeDate(5, 1, 1), "0005"},
      {"'unterminated", afternoon, "unterminated"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.format), c.value), QString::fromUtf8(c.expected))
        << c.format;
}

TEST(DateTime, ConvertsToUnixTimeAndFileTimeCounts) {
  EXPECT_DOUBLE_EQ(UnixToDateTime(0), 25569);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
  EXPECT_EQ(DateTimeToUnixMSec(EncodeDateTime(2001, 9, 9, 1, 46, 40, 123)), 1000000000123);
  // Before 1970 seconds round towards the past.
  const TDateTime before = EncodeDateTime(1969, 12, 31, 23, 59, 59, 500);
  // Half a second before the epoch is -500 ms. In whole seconds -0.5 goes down to -1, where
  // cutting off the fraction would give 0, the epoch itself.
  EXPECT_EQ(DateTimeToUnixMSec(before), -500);
  EXPECT_EQ(DateTimeToUnix(before), -1);
  ExpectStamp(UnixMSecToDateTime(-500), {1969, 12, 31, 23, 59, 59, 500});
  // 1969 had 365 days, so going back that many lands exactly on its first day.
  ExpectStamp(UnixToDateTime(-86400 * 365), {1969, 1, 1, 0, 0, 0, 0});

  // Ticks are 100 ns long and count from 1601-01-01, so earlier dates give negative numbers.
  EXPECT_EQ(DateTimeToFileTimeTicks(EncodeDate(1601, 1, 1)), 0);
  EXPECT_EQ(DateTimeToFileTimeTicks(EncodeDate(1970, 1, 1)), 116444736000000000);
  EXPECT_EQ(DateTimeToFileTimeTicks(EncodeDateTime(2011, 2, 3, 4, 5, 6, 0)), 129411795060000000);
  EXPECT_LT(DateTimeToFileTimeTicks(EncodeDate(1600, 12, 31)), 0);
  // The extra ticks amount to 7.9999 ms, yet 7 is expected: the tick conversion drops the part
  // below a millisecond, whereas decoding a date value rounds to the nearest one.
  ExpectStamp(FileTimeTicksToDateTime(129411795060000000 + 7 * 10000 + 9999), {2011, 2, 3, 4, 5, 6, 7});
  // Counts this large lie far outside the years 1 to 9999 and must raise, not wrap round to a
  // plausible date.
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<qint64>::max()), EConvertError);
  EXPECT_THROW(UnixMSecToDateTime(std::numeric_limits<qint64>::min()), EConvertError);
  EXPECT_THROW(FileTimeTicksToDateTime(std::numeric_limits<qint64>::max()), EConvertError);
}

TEST_F(DateTimeZone, LocalAndUtcUseTheRulesOfTheDate) {
  UseZone("Europe/Berlin");
  struct Case {
    Stamp local;
    Stamp utc;
  } cases[] = {
      {{2021, 7, 1, 12, 0, 0, 250}, {2021, 7, 1, 10, 0, 0, 250}},  // summer: UTC+2
      {{2021, 1, 15, 12, 0, 0, 0}, {2021, 1, 15, 11, 0, 0, 0}},    // winter: UTC+1
      {{2021, 1, 1, 0, 30, 0, 0}, {2020, 12, 31, 23, 30, 0, 0}},   // across a year
      {{1960, 7, 1, 12, 0, 0, 0}, {1960, 7, 1, 11, 0, 0, 0}},      // before 1970, no summer time then
  };
  // Every row is checked in both directions. In the third, 00:30 on 1 January less one hour is
  // 23:30 on 31 December, so the year changes too.
  for (const auto& c : cases) {
    const Stamp& l = c.local;
    const Stamp& u = c.utc;
    const TDateTime local = EncodeDateTime(l.y, l.m, l.d, l.h, l.n, l.s, l.ms);
    const TDateTime utc = EncodeDateTime(u.y, u.m, u.d, u.h, u.n, u.s, u.ms);
    SCOPED_TRACE(FormatDateTime("yyyy-mm-dd hh:nn", local).toStdString());
    ExpectStamp(LocalToUTC(local), u);
    ExpectStamp(UTCToLocal(utc), l);
  }
  // A local time inside the spring-forward gap still converts.
  const TDateTime gap = EncodeDateTime(2021, 3, 28, 2, 30, 0, 0);
  // Clocks jump from 02:00 to 03:00 that night, so 02:30 never occurs. Only the absence of an
  // exception is required, not a particular result.
  EXPECT_NO_THROW(LocalToUTC(gap));

  UseZone("UTC");
  const TDateTime t = EncodeDateTime(2021, 7, 1, 12, 0, 0, 0);
  EXPECT_DOUBLE_EQ(LocalToUTC(t), t);
  EXPECT_DOUBLE_EQ(UTCToLocal(t), t);
}

TEST_F(DateTimeZone, NowMatchesTheSystemClock) {
  UseZone("Europe/Berlin");
  // The two clock readings enclose the calls, so the UTC value must lie between them however
  // slowly the test runs.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const TDateTime utc = NowUTC();
  const TDateTime local = Now();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GE(DateTimeToUnixMSec(utc), before);
  EXPECT_LE(DateTimeToUnixMSec(utc), after);
  // Compared on the local side, which is unambiguous even in the autumn fold hour.
  EXPECT_NEAR(double(DateTimeToUnixMSec(UTCToLocal(utc))), double(DateTimeToUnixMSec(local)), 1000.0);
}
