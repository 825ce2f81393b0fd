/*
 * Checks how byte counts and ratios become text: the unit chosen, the three decimals, the
 * rounding, and independence from the locale. The default locale and the text lookup are shared by
 * the process, so the tests that replace them restore or clear them at the end.
 */
#include "foundation/text/SteadfileCommon.h"

#include "foundation/rtl/TextLookup.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(SizeToText, EnglishTexts) {
  // 5130 is 5 * 1024 + 10, and 10/1024 rounds to .010. Gigabytes start at 512 MB, hence 0.500. The
  // smallest int64_t has no positive counterpart, so simply negating it would overflow.
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 byte(s)"},
      {1034, "1034 byte(s)"},  // stays in bytes below 4,096
      {4095, "4095 byte(s)"},
      {4096, "4.000 KByte(s)"},
      {5130, "5.010 KByte(s)"},
      {1048575, "1023.999 KByte(s)"},  // 1023/1024 rounds to 999
      {1048576, "1.000 MByte(s)"},
      {536870911, "511.999 MByte(s)"},
      {536870912, "0.500 GByte(s)"},
      {int64_t(5) << 30, "5.000 GByte(s)"},
      {-2048, "-2048 byte(s)"},
      {-5130, "-5.010 KByte(s)"},
      {std::numeric_limits<int64_t>::max(), "8589934591.999 GByte(s)"},
      {std::numeric_limits<int64_t>::min(), "-8589934592.000 GByte(s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeToText(c.size), QString::fromLatin1(c.text)) << c.size;
}

TEST(SizeToText, DecimalMarkIgnoresLocale) {
  // A default-constructed QLocale copies the current default, which is put back below.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SizeToText(5130), "5.010 KByte(s)");
  QLocale::setDefault(saved);
}

TEST(SizeToText, UsesTranslatedUnitsAndFallsBackOnBrokenOnes) {
  SetTextLookup([](const QString& key, const QString& english) {
    if (key == "USteadfileCommon_BSize") return QStringLiteral("%s Byte (100%%)");
    if (key == "USteadfileCommon_KBSize") return QStringLiteral("%d KB");     // wrong directive
    if (key == "USteadfileCommon_MBSize") return QStringLiteral("%s MB %s");  // two numbers
    return english;
  });
  // The doubled percent sign in the translated text comes out as one.
  EXPECT_EQ(SizeToText(12), "12 Byte (100%)");
  EXPECT_EQ(SizeToText(5130), "5.010 KByte(s)");
  EXPECT_EQ(SizeToText(1048576), "1.000 MByte(s)");
  // An empty function removes the lookup, so later tests get the built-in texts.
  SetTextLookup({});
}

TEST(RatioText, ThousandthsWithThreeDigits) {
  struct Case {
    int64_t part, whole;
    const char* text;
  } cases[] = {
      {0, 1024, ".000"},   {5, 1000, ".005"},          {50, 1000, ".050"},
      {999, 1000, ".999"}, {1048575, 1048576, ".999"},  // rounds to 1000 thousandths, still three digits
      {1, 16, ".062"},                                  // 62.5: half goes to the even neighbour
      {3, 16, ".188"},                                  // 187.5
      {10, 1024, ".010"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RatioText(c.part, c.whole), QString::fromLatin1(c.text)) << c.part << "/" << c.whole;
}
