/*
 * Reads integers from text. TryStrToInt64() does all the parsing and reports failure by its
 * result; StrToInt() and StrToIntDef() narrow its value to 32 bits and differ in raising or
 * returning the default.
 */
#include "foundation/rtl/Conversions.h"

#include "foundation/rtl/Exceptions.h"

#include <cstdint>

[[noreturn]] void RaiseNotAnInteger(QStringView text) {
  throw EConvertError(QStringLiteral("'") + text.toString() +
                      QStringLiteral("' is not a valid integer value"));
}

int HexDigitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

bool TryStrToInt64(QStringView s, qint64& result) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && s[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  bool hex = false;
  if (i < n && s[i] == u'$') {
    hex = true;
    ++i;
  } else if (i < n && (s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // Nothing follows the sign or prefix, as in "-" or "$".
  if (i >= n) return false;
  quint64 value = 0;
  for (; i < n; ++i) {
    int d = HexDigitValue(s[i]);
    if (d < 0 || (!hex && d > 9)) return false;
    if (hex) {
      // One more hex digit would push the top four bits out.
      if (value > (~quint64(0) >> 4)) return false;
      value = value * 16 + quint64(d);
    } else {
      // Decimals may reach 2^63, one above INT64_MAX, so that the lowest negative number can be
      // read; without a minus it is refused below.
      if (value > (quint64(1) << 63) / 10) return false;
      value = value * 10 + quint64(d);
      if (value > (quint64(1) << 63)) return false;
    }
  }
  if (!hex && !negative && value > quint64(INT64_MAX)) return false;
  // Negated while unsigned, as 2^63 has no positive signed form. Hex that fills all 64 bits wraps:
  // "$FFFFFFFFFFFFFFFF" is -1.
  result = negative ? qint64(0 - value) : qint64(value);
  return true;
}

int StrToInt(QStringView s) {
  qint64 v;
  // "$FFFFFFFF" is 4294967295 here, not -1, and so is refused.
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) RaiseNotAnInteger(s);
  return static_cast<int>(v);
}

int StrToIntDef(QStringView s, int defaultValue) {
  qint64 v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return defaultValue;
  return static_cast<int>(v);
}

