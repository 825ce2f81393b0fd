#pragma once
// Date-times as the class library counts them: days since 1899-12-30 00:00, the
// fraction being the time of day. Before that day the value is negative and the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
// Values are decoded to the nearest millisecond; years run from 1 to 9999, and a
// value outside that range raises EConvertError.

#include <QString>
#include <QStringList>

using TDateTime = double;

constexpr qint64 MSecsPerDay = 86400000;
constexpr TDateTime UnixDateDelta = 25569;  // 1970-01-01

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The current local time and the current UTC time, to the millisecond.
TDateTime Now();
TDateTime NowUTC();

// Conversions between local time and UTC with the zone rules in force on the
// date in question (so a summer date gets the summer offset even in winter).
// A local time inside a daylight-saving gap or fold is resolved by the C library.
// Raise EConvertError when the C library cannot convert.
TDateTime LocalToUTC(TDateTime local);
TDateTime UTCToLocal(TDateTime utc);

// Unix time: the date-time read as UTC. Seconds round down (towards the past).
qint64 DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(qint64 seconds);
qint64 DateTimeToUnixMSec(TDateTime value);
TDateTime UnixMSecToDateTime(qint64 msecs);
// 100-nanosecond intervals since 1601-01-01 00:00 of the same calendar time
// (the FILETIME count); negative before 1601.
qint64 DateTimeToFileTimeTicks(TDateTime value);
TDateTime FileTimeTicksToDateTime(qint64 ticks);

// How dates and times are written: the class library's format settings. In a pattern
// '/' stands for DateSeparator and ':' for TimeSeparator. The defaults are the invariant
// locale's, apart from the names, which InvariantFormatSettings fills.
struct TFormatSettings {
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  QString ShortDateFormat = QStringLiteral("mm/dd/yyyy");
  QString LongDateFormat = QStringLiteral("dddd, dd mmmm yyyy");
  QString ShortTimeFormat = QStringLiteral("hh:nn");
  QString LongTimeFormat = QStringLiteral("hh:nn:ss");
  QString TimeAMString = QStringLiteral("AM");
  QString TimePMString = QStringLiteral("PM");
  QStringList ShortMonthNames, LongMonthNames;  // January first
  QStringList ShortDayNames, LongDayNames;      // Sunday first
};

// English names, mm/dd/yyyy, hh:nn:ss: texts that files and peers read back.
const TFormatSettings& InvariantFormatSettings();

// Delphi format letters, case-insensitive:
//   y yy (2-digit year), yyy yyyy (4-digit year)
//   m mm (month, or minutes right after h/hh), mmm mmmm (month names)
//   d dd (day), ddd dddd (day names), ddddd (short date), dddddd (long date)
//   h hh (hour; 12-hour when an am/pm or a/p follows before the next h)
//   n nn (minutes), s ss (seconds), z zzz (milliseconds)
//   am/pm, a/p (the letters of the format, in its case), ampm (the settings' AM/PM texts)
//   c (short date, then long time unless midnight), t (short time), tt (long time)
//   '...' and "..." literal text; any other character is copied.
// '/' and ':' write the settings' separators; names and the patterns of
// ddddd, dddddd, c, t and tt come from the settings. An empty format means "c".
QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& settings);
// With the invariant settings.
QString FormatDateTime(const QString& format, TDateTime value);
