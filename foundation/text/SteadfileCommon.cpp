/*
 * Turns a byte count into display text. SizeToText picks a unit by magnitude, takes the whole part
 * by integer division and has RatioText add the remainder as three decimals, then puts the sign in
 * front of the translated unit text.
 */
#include "foundation/text/SteadfileCommon.h"

#include "foundation/rtl/Format.h"

#include <cmath>

namespace {
QString FormatUnit(const QString& key, const QString& english, const QString& number) {
  return FormatTranslated(key, english, {number});
}
}  // namespace

// A zero whole divides to infinity or NaN and gives ".000", as does a negative ratio. 1048575 of
// 1048576 rounds to 1000 and is held at ".999", so no carry into the whole part is ever needed.
QString RatioText(int64_t part, int64_t whole) {
  const double ratio = static_cast<double>(part) / static_cast<double>(whole) * 1000.0;
  // nearbyint rounds halves to even in the default rounding mode.
  const double r = std::isfinite(ratio) ? std::nearbyint(ratio) : 0.0;
  int thousandths = 0;
  if (r >= 1000.0)
    thousandths = 999;
  else if (r > 0.0)
    thousandths = static_cast<int>(r);
  return QStringLiteral(".%1").arg(thousandths, 3, 10, QLatin1Char('0'));
}

QString SizeToText(int64_t size) {
  // The magnitude is taken unsigned: negating INT64_MIN is undefined.
  const uint64_t magnitude = size < 0 ? 0 - static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
  const QString sign = size < 0 ? QStringLiteral("-") : QString();

  constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;
  // 5000 bytes in KiB: 5000 / 1024 is 4, remainder 904, and 904 / 1024 rounds to .883, giving
  // "4.883".
  auto scaled = [magnitude](uint64_t unit) {
    return QString::number(magnitude / unit) +
           RatioText(static_cast<int64_t>(magnitude % unit), static_cast<int64_t>(unit));
  };

  QString text;
  if (magnitude < 4096)
    text = FormatUnit(QStringLiteral("USteadfileCommon_BSize"), QStringLiteral("%s byte(s)"),
                      QString::number(magnitude));
  else if (magnitude < MiB)
    text = FormatUnit(QStringLiteral("USteadfileCommon_KBSize"), QStringLiteral("%s KByte(s)"), scaled(KiB));
  else if (magnitude < 512 * MiB)
    text = FormatUnit(QStringLiteral("USteadfileCommon_MBSize"), QStringLiteral("%s MByte(s)"), scaled(MiB));
  else
    text = FormatUnit(QStringLiteral("USteadfileCommon_GBSize"), QStringLiteral("%s GByte(s)"), scaled(GiB));
  return sign + text;
}
