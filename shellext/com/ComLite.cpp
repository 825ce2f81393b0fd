/*
 * Turns GUIDs into their braced text and back, and holds the two counters behind TComServerCounts.
 */
#include "shellext/com/ComLite.h"

#include <QRegularExpression>

QString GUIDToString(const TGUID& AGuid) {
  QString text = QStringLiteral("{%1-%2-%3-%4%5-")
                     .arg(AGuid.D1, 8, 16, QLatin1Char('0'))
                     .arg(AGuid.D2, 4, 16, QLatin1Char('0'))
                     .arg(AGuid.D3, 4, 16, QLatin1Char('0'))
                     .arg(AGuid.D4[0], 2, 16, QLatin1Char('0'))
                     .arg(AGuid.D4[1], 2, 16, QLatin1Char('0'));
  // The first two bytes of D4 stand before the last hyphen, the other six after it; width 2 with
  // '0' fill keeps a byte such as 7 as "07".
  for (int i = 2; i < 8; ++i) text += QStringLiteral("%1").arg(AGuid.D4[i], 2, 16, QLatin1Char('0'));
  text += QLatin1Char('}');
  return text.toUpper();
}

bool GUIDFromString(const QString& AText, TGUID& AGuid) {
  static const QRegularExpression kForm(QStringLiteral(
      "\\A\\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\\}\\z"));
  const QRegularExpressionMatch m = kForm.match(AText);
  // Malformed text leaves AGuid untouched.
  if (!m.hasMatch()) return false;
  AGuid.D1 = m.captured(1).toUInt(nullptr, 16);
  AGuid.D2 = static_cast<std::uint16_t>(m.captured(2).toUInt(nullptr, 16));
  AGuid.D3 = static_cast<std::uint16_t>(m.captured(3).toUInt(nullptr, 16));
  // Joined, the last two groups are 16 digits, one pair per byte: "C000" and "000000000046" give
  // D4[0] = 0xC0 and D4[7] = 0x46.
  const QString rest = m.captured(4) + m.captured(5);
  for (int i = 0; i < 8; ++i) AGuid.D4[i] = static_cast<std::uint8_t>(rest.mid(i * 2, 2).toUInt(nullptr, 16));
  return true;
}

std::atomic<int>& TComServerCounts::Objects() {
  static std::atomic<int> count{0};
  return count;
}

std::atomic<int>& TComServerCounts::Locks() {
  static std::atomic<int> count{0};
  return count;
}
