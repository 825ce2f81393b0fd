/*
 * Converts TDateTime values to and from calendar parts, Unix time, file-time ticks and text. The
 * value counts days from 1899-12-30 with the time of day as its fraction, and the fraction runs
 * forward even before day 0: -1.25 is 06:00 on 1899-12-29. Conversions therefore go through whole
 * milliseconds, where plain arithmetic holds: ToMSecs() rounds and checks the range, FromMSecs()
 * goes back. Split() builds on this to give the parts that decoding, formatting and LocalToUTC()
 * use. Values outside the years 1 to 9999 raise EConvertError.
 */
#include "foundation/rtl/DateTime.h"

#include "foundation/rtl/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

// 0001-01-01 and 10000-01-01 as day counts.
constexpr qint64 kMinDay = -693593;
// Exclusive: the last valid day is 2958465, 9999-12-31.
constexpr qint64 kEndDay = 2958466;
constexpr qint64 kFileTimeDayDelta = 109205;  // 1601-01-01 .. 1899-12-30

// Plain division rounds toward zero, which would put moments before an epoch in the wrong day or
// second. FloorDiv(-1, 1000) is -1, which leaves a remainder of 999 rather than -1.
qint64 FloorDiv(qint64 a, qint64 b) {
  qint64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 DaysFromCivil(qint64 y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * m + 2) / 5 gives the days before a month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The inverse of DaysFromCivil(), with the same March-based years and 400-year eras.
void CivilFromDays(qint64 z, int& year, int& month, int& day) {
  z += 719468;
  const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take the leap days out of doe, so that dividing by 365 gives a year of the era
  // from 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: day 30 gives 152 / 153 = 0, March 31, and day 31 gives 157 / 153 =
  // 1, April 1.
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<qint64>(yoe) + era * 400 + (month <= 2));
}

[[noreturn]] void InvalidValue(TDateTime value) {
  throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(value, 0, 'g', 17));
}

// Milliseconds since 1899-12-30 00:00 of a date-time.
qint64 ToMSecs(TDateTime value) {
  // Checked before the cast, because converting NaN or a huge double to an integer is undefined.
  // The lower bound is a whole day below kMinDay, since noon of that first day is written
  // -693593.5.
  if (!std::isfinite(value) || value <= kMinDay - 1 || value >= kEndDay) InvalidValue(value);
  qint64 day = static_cast<qint64>(std::trunc(value));
  // fabs() because the fraction of a negative value still counts forward from midnight.
  qint64 time = std::llround(std::fabs(value - static_cast<double>(day)) * MSecsPerDay);
  // Rounding can fill the day: 1.9999999999 is within half a millisecond of midnight and becomes
  // day 2, 00:00.
  if (time >= MSecsPerDay) {
    ++day;
    time -= MSecsPerDay;
  }
  // Checked again because that carry can move the last instant of 9999 to kEndDay.
  if (day < kMinDay || day >= kEndDay) InvalidValue(value);
  return day * MSecsPerDay + time;
}

// Bounds of the millisecond counts since 1899-12-30 that years 1..9999 allow.
constexpr qint64 kMinMSecs = kMinDay * MSecsPerDay;
constexpr qint64 kEndMSecs = kEndDay * MSecsPerDay;

[[noreturn]] void InvalidCount(qint64 count) {
  throw EConvertError(QStringLiteral("%1 is out of the date-time range").arg(count));
}

TDateTime FromMSecs(qint64 msecs) {
  if (msecs < kMinMSecs || msecs >= kEndMSecs) InvalidCount(msecs);
  // For -64800000 the day is -1 and 21600000 ms remain, a fraction of 0.25. Below day 0 the
  // fraction is subtracted, giving -1.25, which ToMSecs() reads back as the same count.
  const qint64 day = FloorDiv(msecs, MSecsPerDay);
  const double fraction = static_cast<double>(msecs - day * MSecsPerDay) / MSecsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

struct TParts {
  int Year, Month, Day, Hour, Min, Sec, MSec, DayOfWeek;
};

// Rounding happens once, before the date and time are separated, so a value just short of midnight
// gives the next day's date together with 00:00 and not a mix of the two.
TParts Split(TDateTime value) {
  const qint64 ms = ToMSecs(value);
  const qint64 day = FloorDiv(ms, MSecsPerDay);
  qint64 time = ms - day * MSecsPerDay;
  TParts p;
  // CivilFromDays() counts from 1970, hence the shift.
  CivilFromDays(day - static_cast<qint64>(UnixDateDelta), p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(time / 3600000);
  time %= 3600000;
  p.Min = static_cast<int>(time / 60000);
  time %= 60000;
  p.Sec = static_cast<int>(time / 1000);
  p.MSec = static_cast<int>(time % 1000);
  // Day 0 (1899-12-30) was a Saturday.
  p.DayOfWeek = static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
  return p;
}

// struct tm counts years from 1900 and months from 0. A leap second (60) is held at 59, since
// EncodeTime() would refuse it.
TDateTime FromTm(const struct tm& t, int msec) {
  return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        t.tm_sec > 59 ? 59 : t.tm_sec, msec);
}

// The name lists must start with January and Sunday, because AppendFormat() indexes them with
// Month - 1 and DayOfWeek - 1.
TFormatSettings MakeInvariantFormatSettings() {
  TFormatSettings s;
  s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return s;
}

// Caller-supplied settings may hold short or empty lists; a missing name then adds no text.
QString NameAt(const QStringList& ANames, int AIndex) {
  return AIndex >= 0 && AIndex < ANames.size() ? ANames.at(AIndex) : QString();
}

bool StartsWithText(const QString& s, qsizetype pos, QLatin1StringView what) {
  return QStringView(s).mid(pos).startsWith(what, Qt::CaseInsensitive);
}

// digits is a minimum width: 7 with three digits is "007", while 12 with one digit stays "12".
void AppendNumber(QString& out, int value, int digits) {
  out += QString::number(value).rightJustified(digits, u'0');
}

// Whether an am/pm marker follows before the next hour letter (quoted text skipped).
bool Uses12Hour(const QString& format, qsizetype pos) {
  QChar quote;
  for (; pos < format.size(); ++pos) {
    const QChar c = format[pos];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u'h' || c == u'H') {
      return false;
    } else if (c == u'a' || c == u'A') {
      // The first unquoted 'a' settles the question, so a stray one that starts no marker leaves
      // the hour on the 24-hour clock.
      return StartsWithText(format, pos, QLatin1StringView("am/pm")) ||
             StartsWithText(format, pos, QLatin1StringView("a/p")) ||
             StartsWithText(format, pos, QLatin1StringView("ampm"));
    }
  }
  return false;
}

// Walks the format once, a run of equal letters at a time. The 'c', 't' and long 'd' tokens
// recurse into the formats from fs, so those formats must not lead back to themselves: a 'c' in
// ShortDateFormat would recurse without end.
void AppendFormat(QString& out, const QString& format, const TParts& p, const TFormatSettings& fs) {
  QChar lastToken = u' ';
  qsizetype i = 0;
  const qsizetype n = format.size();
  while (i < n) {
    const QChar starter = format[i];
    if (starter == u'\'' || starter == u'"') {
      qsizetype end = format.indexOf(starter, i + 1);
      // An unclosed quote takes the rest of the format as literal text.
      if (end < 0) end = n;
      out += QStringView(format).mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Restricted to ASCII because some other letters have an ASCII capital: the long s (U+017F)
    // would turn into the seconds token.
    QChar token = starter.unicode() < 128 ? starter.toUpper() : starter;
    const bool letter = token.unicode() >= 'A' && token.unicode() <= 'Z';
    if (letter) {
      // 'm' right after an hour token means minutes: "hh:mm" gives hour and minute, "yyyy-mm" a
      // month. Separators don't touch lastToken, so the ':' between them doesn't matter.
      if (token == u'M' && lastToken == u'H') token = u'N';
      lastToken = token;
    }
    // Measures the run and moves i past it. Each case that uses a run must call it exactly once,
    // even where the length is of no interest, or the loop would stay in place or skip text.
    // Letters are compared as written, so "dD" is two tokens.
    auto count = [&]() {
      qsizetype j = i;
      while (j < n && format[j] == starter) ++j;
      const int c = static_cast<int>(j - i);
      i = j;
      return c;
    };
    switch (token.unicode()) {
      case 'Y':
        if (count() <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        break;
      case 'M': {
        const int c = count();
        if (c <= 2)
          AppendNumber(out, p.Month, c);
        else
          out += NameAt(c == 3 ? fs.ShortMonthNames : fs.LongMonthNames, p.Month - 1);
        break;
      }
      case 'D': {
        const int c = count();
        if (c <= 2)
          AppendNumber(out, p.Day, c);
        else if (c == 3)
          out += NameAt(fs.ShortDayNames, p.DayOfWeek - 1);
        else if (c == 4)
          out += NameAt(fs.LongDayNames, p.DayOfWeek - 1);
        else
          AppendFormat(out, c == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, fs);
        break;
      }
      case 'H': {
        const int c = count();
        int h = p.Hour;
        // i already stands behind the hour letters here; otherwise Uses12Hour() would stop at this
        // very token.
        if (Uses12Hour(format, i)) {
          // Hour 0 shows as 12, 12 stays and 13 becomes 1.
          if (h == 0)
            h = 12;
          else if (h > 12)
            h -= 12;
        }
        AppendNumber(out, h, std::min(c, 2));
        break;
      }
      case 'N':
        AppendNumber(out, p.Min, std::min(count(), 2));
        break;
      case 'S':
        AppendNumber(out, p.Sec, std::min(count(), 2));
        break;
      case 'Z':
        AppendNumber(out, p.MSec, std::min(count(), 3));
        break;
      case 'T':
        AppendFormat(out, count() == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs);
        break;
      case 'C':
        count();
        AppendFormat(out, fs.ShortDateFormat, p, fs);
        // At exactly midnight the date stands alone.
        if (p.Hour || p.Min || p.Sec || p.MSec) {
          out += u' ';
          AppendFormat(out, fs.LongTimeFormat, p, fs);
        }
        break;
      case 'A':
        if (StartsWithText(format, i, QLatin1StringView("am/pm"))) {
          // The text is copied from the format, which keeps its case: "AM/PM" at 13:00 skips three
          // characters and yields "PM".
          out += QStringView(format).mid(p.Hour >= 12 ? i + 3 : i, 2);
          i += 5;
        } else if (StartsWithText(format, i, QLatin1StringView("a/p"))) {
          out += format[p.Hour >= 12 ? i + 2 : i];
          i += 3;
        } else if (StartsWithText(format, i, QLatin1StringView("ampm"))) {
          out += p.Hour >= 12 ? fs.TimePMString : fs.TimeAMString;
          i += 4;
        } else {
          out += starter;
          ++i;
        }
        break;
      case '/':
        out += fs.DateSeparator;
        ++i;
        break;
      case ':':
        out += fs.TimeSeparator;
        ++i;
        break;
      default:
        out += starter;
        ++i;
        break;
    }
  }
}

}  // namespace

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A bad month has 0 days rather than an index outside the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The month is tested before DaysInMonth() is asked, and the range makes the unsigned casts
  // below exact. On failure result is left unset.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, unsigned(month), unsigned(day)) +
                               static_cast<qint64>(UnixDateDelta));
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The largest count is 86399999, which fits an int.
  result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
  return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result))
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, min, sec, msec);
  // Adding before day 0 would be wrong: 1899-12-29 06:00 would become -0.75, which reads as 18:00
  // on 1899-12-30.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TParts p = Split(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TParts p = Split(value);
  hour = p.Hour;
  min = p.Min;
  sec = p.Sec;
  msec = p.MSec;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  const TParts p = Split(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
  hour = p.Hour;
  min = p.Min;
  sec = p.Sec;
  msec = p.MSec;
}

// 1 is Sunday and 7 is Saturday.
int DayOfWeek(TDateTime value) {
  return Split(value).DayOfWeek;
}

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  time_t secs = ts.tv_sec;
  // Falls back to UTC when the zone conversion fails, so the caller still gets a time.
  if (!localtime_r(&secs, &local)) return NowUTC();
  return FromTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime NowUTC() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixMSecToDateTime(static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

TDateTime LocalToUTC(TDateTime local) {
  const TParts p = Split(local);
  struct tm t = {};
  t.tm_year = p.Year - 1900;
  t.tm_mon = p.Month - 1;
  t.tm_mday = p.Day;
  t.tm_hour = p.Hour;
  t.tm_min = p.Min;
  t.tm_sec = p.Sec;
  t.tm_isdst = -1;  // let the zone rules of that date decide
  // mktime() returns -1 on failure but also for the last second of 1969 in UTC. errno tells the
  // two apart, so it must be cleared first.
  errno = 0;
  const time_t utc = mktime(&t);
  if (utc == time_t(-1) && errno != 0) throw EConvertError(QStringLiteral("Can't convert local time to UTC"));
  // struct tm holds whole seconds, so the milliseconds are put back here.
  return UnixMSecToDateTime(static_cast<qint64>(utc) * 1000 + p.MSec);
}

TDateTime UTCToLocal(TDateTime utc) {
  const qint64 ms = DateTimeToUnixMSec(utc);
  // Floored so that the milliseconds left over are 0 to 999 before 1970 too: -1 ms is second -1
  // plus 999 ms.
  const qint64 secs = FloorDiv(ms, 1000);
  const time_t t = static_cast<time_t>(secs);
  struct tm local;
  if (!localtime_r(&t, &local)) throw EConvertError(QStringLiteral("Can't convert UTC to local time"));
  return FromTm(local, static_cast<int>(ms - secs * 1000));
}

qint64 DateTimeToUnixMSec(TDateTime value) {
  return ToMSecs(value) - static_cast<qint64>(UnixDateDelta) * MSecsPerDay;
}

TDateTime UnixMSecToDateTime(qint64 msecs) {
  constexpr qint64 delta = static_cast<qint64>(UnixDateDelta) * MSecsPerDay;
  // Checked before the shift, which could overflow for extreme counts; the error also shows the
  // caller's own number.
  if (msecs < kMinMSecs - delta || msecs >= kEndMSecs - delta) InvalidCount(msecs);
  return FromMSecs(msecs + static_cast<qint64>(UnixDateDelta) * MSecsPerDay);
}

qint64 DateTimeToUnix(TDateTime value) {
  return FloorDiv(DateTimeToUnixMSec(value), 1000);
}

TDateTime UnixToDateTime(qint64 seconds) {
  // A coarse bound that keeps the product below from overflowing; UnixMSecToDateTime() applies the
  // exact one.
  if (seconds < -kEndMSecs / 1000 || seconds > kEndMSecs / 1000) InvalidCount(seconds);
  return UnixMSecToDateTime(seconds * 1000);
}

qint64 DateTimeToFileTimeTicks(TDateTime value) {
  // A tick is 100 ns, so a millisecond has 10000. Dates before 1601 give negative ticks.
  return (ToMSecs(value) + kFileTimeDayDelta * MSecsPerDay) * 10000;
}

TDateTime FileTimeTicksToDateTime(qint64 ticks) {
  // Flooring drops the part below a millisecond, so a round trip from ticks can lose up to 9999 of
  // them.
  return FromMSecs(FloorDiv(ticks, 10000) - kFileTimeDayDelta * MSecsPerDay);
}

const TFormatSettings& InvariantFormatSettings() {
  // Built on first use and kept for the life of the program, so the reference stays valid.
  static const TFormatSettings settings = MakeInvariantFormatSettings();
  return settings;
}

QString FormatDateTime(const QString& format, TDateTime value) {
  return FormatDateTime(format, value, InvariantFormatSettings());
}

QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings) {
  const TParts p = Split(value);
  QString out;
  // An empty format means "c": the short date, then the long time unless it is midnight.
  AppendFormat(out, format.isEmpty() ? QStringLiteral("c") : format, p, settings);
  return out;
}
