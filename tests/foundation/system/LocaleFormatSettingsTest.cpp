/*
 * Turns Qt locales into TFormatSettings and compares the dates, times and log stamps made with
 * them against fixed texts. FormatSettingsOfLocale supplies the settings, and the first two tests
 * hand them straight to FormatDateTime. The in-memory log is given none and follows the
 * process-wide settings that the guard installs, while the file log gets its own through
 * SetFormatSettings. Constant moments and fixed clocks keep the expected texts the same on each
 * run.
 */
#include "foundation/logs/InMemoryLog.h"
#include "foundation/system/WinTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

namespace {

// 9 March 2026, a Monday, 07:05:03.250 and 19:05:03.
const TDateTime kMorning = EncodeDateTime(2026, 3, 9, 7, 5, 3, 250);
const TDateTime kEvening = EncodeDateTime(2026, 3, 9, 19, 5, 3, 0);
const TDateTime kMidnight = EncodeDate(2026, 3, 9);

// Puts the process-wide settings back to the user's locale after a test.
class TLocaleSettingsGuard {
 public:
  explicit TLocaleSettingsGuard(const char* ALocale) {
    SetLocaleFormatSettings(std::make_shared<TFormatSettings>(FormatSettingsOfLocale(QLocale(ALocale))));
  }
  // Installs null, not what was set before, so guards do not nest: the end of an inner one would
  // end the outer one's locale too.
  ~TLocaleSettingsGuard() { SetLocaleFormatSettings(nullptr); }
};

}  // namespace

TEST(LocaleFormatSettings, PatternsSeparatorsAndNamesOfTheLocale) {
  struct TCase {
    const char* Locale;
    QChar DateSeparator, TimeSeparator;
    // In the patterns '/' and ':' are placeholders that formatting replaces with the locale's
    // separators: fi_FI keeps "h:nn:ss" but prints 7.05.03, and its "d/m/yyyy" prints 9.3.2026.
    const char* ShortDate;
    const char* LongTime;
    const char* Morning;   // "c"
    const char* Evening;   // "c"
    const char* Midnight;  // "c": the time is left out
    const char* Names;     // "dddd d mmmm"
  };
  const TCase cases[] = {
      {"de_DE", u'.', u':', "dd/mm/yy", "hh:nn:ss", "09.03.26 07:05:03", "09.03.26 19:05:03", "09.03.26",
       "Montag 9 März"},
      {"fi_FI", u'.', u'.', "d/m/yyyy", "h:nn:ss", "9.3.2026 7.05.03", "9.3.2026 19.05.03", "9.3.2026",
       "maanantaina 9 maaliskuuta"},
      {"en_US", u'/', u':', "m/d/yy", "h:nn:ss ampm", "3/9/26 7:05:03 AM", "3/9/26 7:05:03 PM", "3/9/26",
       "Monday 9 March"},
      // No locale chosen: the invariant settings.
      {"C", u'/', u':', "mm/dd/yyyy", "hh:nn:ss", "03/09/2026 07:05:03", "03/09/2026 19:05:03", "03/09/2026",
       "Monday 9 March"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Locale);
    const TFormatSettings s = FormatSettingsOfLocale(QLocale(QString::fromLatin1(c.Locale)));
    EXPECT_EQ(s.DateSeparator, c.DateSeparator);
    EXPECT_EQ(s.TimeSeparator, c.TimeSeparator);
    EXPECT_EQ(s.ShortDateFormat, QString::fromUtf8(c.ShortDate));
    EXPECT_EQ(s.LongTimeFormat, QString::fromUtf8(c.LongTime));
    EXPECT_EQ(FormatDateTime(QStringLiteral("c"), kMorning, s), QString::fromUtf8(c.Morning));
    EXPECT_EQ(FormatDateTime(QStringLiteral("c"), kEvening, s), QString::fromUtf8(c.Evening));
    EXPECT_EQ(FormatDateTime(QStringLiteral("c"), kMidnight, s), QString::fromUtf8(c.Midnight));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d mmmm"), kMorning, s), QString::fromUtf8(c.Names));
  }
}

TEST(LocaleFormatSettings, LiteralTextOfThePatternStaysText) {
  // "dddd 'den' d. MMMM yyyy" and "HH 'h' mm 'min' ss 's' t": quoted words hold
  // letters that are format letters here.
  const TFormatSettings da = FormatSettingsOfLocale(QLocale(QStringLiteral("da_DK")));
  // Without the quotes the d of "den" would print the day and its n the minutes.
  EXPECT_EQ(FormatDateTime(QStringLiteral("dddddd"), kMorning, da),
            QStringLiteral("mandag den 9. marts 2026"));
  const TFormatSettings fr = FormatSettingsOfLocale(QLocale(QStringLiteral("fr_CA")));
  // The pattern's closing t, Qt's time zone, leaves nothing behind, not even the space before it:
  // the text ends at "03 s".
  EXPECT_EQ(FormatDateTime(QStringLiteral("tt"), kMorning, fr), QStringLiteral("07 h 05 min 03 s"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("ddddd"), kMorning, fr), QStringLiteral("2026-03-09"));
}

TEST(LocaleFormatSettings, TraceLogStampsAndStartLineFollowTheLocale) {
  struct TCase {
    const char* Locale;
    const char* Start;
    const char* Line;
  };
  for (const TCase& c :
       {TCase{"de_DE", "07:05:03.250: Log started at 09.03.26 07:05:03", "07:05:03.250: x"},
        TCase{"fi_FI", "07.05.03.250: Log started at 9.3.2026 7.05.03", "07.05.03.250: x"}}) {
    SCOPED_TRACE(c.Locale);
    TLocaleSettingsGuard locale(c.Locale);
    auto log = std::make_shared<TInMemoryLog>();
    log->SetClock([] { return kMorning; });
    log->WriteStartLine();
    log->Write(QStringLiteral("x"));
    QStringList lines;
    log->CopyLines(lines);
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8(c.Start), QString::fromUtf8(c.Line)}));
  }
}

TEST(LocaleFormatSettings, FileLogRecordsUseTheTimeSeparator) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = dir.path() + QStringLiteral("/log.txt");
  auto log = std::make_shared<TFileLog>(name, false, [] { return kMorning; });
  log->SetFormatSettings(FormatSettingsOfLocale(QLocale(QStringLiteral("fi_FI"))));
  log->Write(QStringLiteral("one"));
  log->SetActive(false);
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The text is UTF-16 after two leading bytes, so this check keeps the offset and the length
  // below in range. The 18 characters expected take 36 bytes, 38 with those two, and (38 - 2) / 2
  // gives 18 again.
  ASSERT_GE(bytes.size(), 2);
  const QString text =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(text, QStringLiteral("07.05.03.250 one\r\n"));
}
