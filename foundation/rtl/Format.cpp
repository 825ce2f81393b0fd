/*
 * Expands Delphi-style format texts with a checked list of arguments. TFormatter walks the text
 * once, copying literal runs and handing each specifier to Convert, which picks the conversion by
 * letter and raises EConvertError when the argument's kind does not fit. Floating-point values are
 * first split into decimal digits and an exponent, then rounded and laid out as text here, so the
 * output does not depend on the C locale. FormatTranslated tries a translated text first and falls
 * back to the default one.
 */
#include "foundation/rtl/Format.h"

#include "foundation/rtl/TextLookup.h"

#include "foundation/rtl/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Widths and precisions beyond this come only from broken or hostile format texts.
constexpr int kMaxNumber = 1 << 20;
constexpr int kMaxFloatDigits = 18;

[[noreturn]] void Invalid(const QString& format) {
  throw EConvertError(QStringLiteral("Format '") + format +
                      QStringLiteral("' invalid or incompatible with argument"));
}

// A finite value as decimal digits: value = 0.D1D2D3... x 10^Exponent. Zero has no digits.
struct TDecimal {
  // 1234.5 is held as Digits "12345" with Exponent 4, and 0.05 as "5" with Exponent -1.
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

// Keeps one form for each value: no trailing zeros, and zero as empty Digits with Exponent 0,
// which the formatters test for.
void DropTrailingZeros(TDecimal& d) {
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits.empty()) d.Exponent = 0;
}

TDecimal Decompose(double value) {
  TDecimal d;
  d.Negative = std::signbit(value);
  char buf[64];
  // The precision counts digits after the point, so one less than the maximum yields 18 digits in
  // all.
  std::snprintf(buf, sizeof buf, "%.*e", kMaxFloatDigits - 1, std::fabs(value));
  // buf is "d.ddddddddddddddddde[+-]XX".
  std::string s(buf);
  auto e = s.find('e');
  d.Digits = s.substr(0, 1) + s.substr(2, e - 2);
  // printf puts one digit before the point and TDecimal none, hence the 1 added: 1.2345e+03
  // becomes Exponent 4.
  d.Exponent = std::atoi(s.c_str() + e + 1) + 1;
  DropTrailingZeros(d);
  return d;
}

// Keeps `keep` leading digits, rounding half away from zero.
void RoundDigits(TDecimal& d, int keep) {
  if (keep >= static_cast<int>(d.Digits.size())) return;
  // The first digit lies more than one place below the last one kept, so the value cannot round up
  // and becomes zero.
  if (keep < 0) {
    d.Digits.clear();
    d.Exponent = 0;
    return;
  }
  bool up = d.Digits[keep] >= '5';
  d.Digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
    if (i >= 0) {
      ++d.Digits[i];
    } else {
      // The carry ran past the first digit: 9.99 kept to two digits turns into "00", then "100"
      // with Exponent 2, which is 10. With keep 0 the same step rounds 0.005 up to 0.01 at two
      // decimals.
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    }
  }
  DropTrailingZeros(d);
}

// Places outside the stored digits read as '0', on the left as well as on the right; FormatFixed
// relies on both.
char DigitAt(const TDecimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.Digits.size()) ? d.Digits[index] : '0';
}

// A value rounded to zero loses its sign, so -0.001 at two decimals prints 0.00.
QString SignOf(const TDecimal& d) {
  return d.Negative && !d.Digits.empty() ? QStringLiteral("-") : QString();
}

QString ExponentText(int exponent) {
  QString digits = QString::number(std::abs(exponent));
  return QStringLiteral("E") + (exponent < 0 ? u'-' : u'+') + digits.rightJustified(3, u'0');
}

QString FormatExponent(TDecimal d, int precision) {
  RoundDigits(d, precision);
  QString s;
  s += QLatin1Char(DigitAt(d, 0));
  if (precision > 1) {
    s += u'.';
    for (int i = 1; i < precision; ++i) s += QLatin1Char(DigitAt(d, i));
  }
  // Zero has Exponent 0, which would print as E-001 without the special case.
  return SignOf(d) + s + ExponentText(d.Digits.empty() ? 0 : d.Exponent - 1);
}

QString FormatGeneral(TDecimal d, int precision) {
  RoundDigits(d, precision);
  if (d.Digits.empty()) return QStringLiteral("0");
  QString s;
  const int n = static_cast<int>(d.Digits.size());
  // Plain notation holds while the point falls within the requested digits or at most four zeros
  // follow it: 0.00001234 stays plain, 0.000001234 becomes 1.234E-006.
  if (d.Exponent > precision || d.Exponent < -4) {
    s += QLatin1Char(d.Digits[0]);
    if (n > 1) s += u'.' + QString::fromLatin1(d.Digits.data() + 1, n - 1);
    s += ExponentText(d.Exponent - 1);
  } else if (d.Exponent <= 0) {
    s = QStringLiteral("0.") + QString(-d.Exponent, u'0') + QString::fromLatin1(d.Digits.data(), n);
  } else {
    for (int i = 0; i < d.Exponent; ++i) s += QLatin1Char(DigitAt(d, i));
    if (n > d.Exponent) s += u'.' + QString::fromLatin1(d.Digits.data() + d.Exponent, n - d.Exponent);
  }
  return SignOf(d) + s;
}

QString FormatFixed(TDecimal d, int decimals, bool thousands) {
  // Beyond 18 whole digits the stored digits run out, so scientific notation is used and decimals
  // and separators are dropped: 1e18 prints as 1E+018.
  if (d.Exponent > kMaxFloatDigits) return FormatGeneral(d, kMaxFloatDigits);
  // Rounding comes before the whole part is laid out because a carry can lengthen it: 999.996 at
  // two decimals becomes 1000.00.
  RoundDigits(d, d.Exponent + decimals);
  QString whole;
  if (d.Exponent <= 0) {
    whole = QStringLiteral("0");
  } else {
    for (int i = 0; i < d.Exponent; ++i) {
      // A separator goes where the digits still to come are a multiple of three; with seven digits
      // that is before the second and the fifth.
      if (thousands && i > 0 && (d.Exponent - i) % 3 == 0) whole += u',';
      whole += QLatin1Char(DigitAt(d, i));
    }
  }
  QString s = SignOf(d) + whole;
  if (decimals > 0) {
    s += u'.';
    // The index is negative for zeros right after the point: 0.05 has Exponent -1 and reads places
    // -1 and 0, giving "05".
    for (int i = 0; i < decimals; ++i) s += QLatin1Char(DigitAt(d, d.Exponent + i));
  }
  return s;
}

QString FormatFloat(double value, QChar type, int precision) {
  // NaN and infinity must leave here, since Decompose expects printed text with an exponent.
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  TDecimal d = Decompose(value);
  switch (type.unicode()) {
    case 'E':
      return FormatExponent(d, std::clamp(precision < 0 ? 15 : precision, 1, kMaxFloatDigits));
    case 'G':
      return FormatGeneral(d, std::clamp(precision < 0 ? 15 : precision, 1, kMaxFloatDigits));
    case 'F':
      return FormatFixed(d, std::min(precision < 0 ? 2 : precision, kMaxFloatDigits), false);
    default:  // 'N' and 'M'
      return FormatFixed(d, std::min(precision < 0 ? 2 : precision, kMaxFloatDigits), true);
  }
}

// Precision is a minimum count of digits. The sign is added by the caller afterwards, so -42 with
// precision 5 gives -00042.
QString ZeroPad(QString digits, int precision) {
  if (precision > digits.size()) digits = QString(precision - digits.size(), u'0') + digits;
  return digits;
}

// Good for one Run, as the positions are not reset. The format is held by reference and the
// arguments as a span, so both must outlive the object.
class TFormatter {
 public:
  TFormatter(const QString& format, std::span<const TVarRec> args) : FFormat(format), FArgs(args) {}

  QString Run() {
    QString out;
    out.reserve(FFormat.size());
    const qsizetype n = FFormat.size();
    while (FPos < n) {
      qsizetype next = FFormat.indexOf(u'%', FPos);
      if (next < 0) next = n;
      out += QStringView(FFormat).mid(FPos, next - FPos);
      FPos = next;
      if (FPos >= n) break;
      ++FPos;  // '%'
      if (Peek() == u'%') {
        out += u'%';
        ++FPos;
        continue;
      }
      out += Specifier();
    }
    return out;
  }

 private:
  QChar Peek() const { return FPos < FFormat.size() ? FFormat[FPos] : QChar(); }

  // Arguments are taken in order; running out raises, while surplus ones are ignored.
  const TVarRec& NextArg() {
    if (FArgIndex >= FArgs.size()) Invalid(FFormat);
    return FArgs[FArgIndex++];
  }

  // Value for a '*'. A negative one is accepted: as a width it pads nothing, as a precision it
  // counts as not given.
  int IntegerArg() {
    const TVarRec& a = NextArg();
    if (a.kind() == TVarRec::Kind::Int || a.kind() == TVarRec::Kind::Int64) {
      if (a.AsInt64() < -kMaxNumber || a.AsInt64() > kMaxNumber) Invalid(FFormat);
      return static_cast<int>(a.AsInt64());
    }
    if (a.kind() == TVarRec::Kind::UInt64 && a.AsUInt64() <= quint64(kMaxNumber))
      return static_cast<int>(a.AsUInt64());
    Invalid(FFormat);
  }

  // Reads digits or '*'; returns false (value untouched) when neither is there.
  bool Number(int& value) {
    if (Peek() == u'*') {
      ++FPos;
      value = IntegerArg();
      return true;
    }
    if (Peek().unicode() < '0' || Peek().unicode() > '9') return false;
    qint64 v = 0;
    while (Peek().unicode() >= '0' && Peek().unicode() <= '9') {
      v = v * 10 + (Peek().unicode() - '0');
      // Checking after each digit keeps v small enough that the next multiplication cannot
      // overflow.
      if (v > kMaxNumber) Invalid(FFormat);
      ++FPos;
    }
    value = static_cast<int>(v);
    return true;
  }

  // Reads [index:][-][width][.precision]type. A leading number is an index only if ':' follows,
  // otherwise it is the width.
  QString Specifier() {
    bool left = false;
    int width = -1;
    int precision = -1;
    if (Peek() == u'-') {
      ++FPos;
      left = true;
      Number(width);
    } else {
      int v = -1;
      if (Number(v)) {
        if (Peek() == u':') {
          ++FPos;
          if (v < 0) Invalid(FFormat);
          // The index moves the running position, so later specifiers continue from there: "%1:s
          // %s" takes arguments 1 and 2, counted from 0.
          FArgIndex = static_cast<size_t>(v);
          if (Peek() == u'-') {
            ++FPos;
            left = true;
          }
          Number(width);
        } else {
          width = v;
        }
      }
    }
    if (Peek() == u'.') {
      ++FPos;
      // A point with no number after it means precision 0, not the default.
      precision = 0;
      Number(precision);
    }
    if (FPos >= FFormat.size()) Invalid(FFormat);
    const QChar type = FFormat[FPos++].toUpper();
    // Any '*' arguments have been taken by now, so they precede the value in the list.
    QString text = Convert(type, precision);
    if (width > text.size()) {
      QString pad(width - text.size(), u' ');
      text = left ? text + pad : pad + text;
    }
    return text;
  }

  QString Convert(QChar type, int precision) {
    switch (type.unicode()) {
      case 'D': {
        const TVarRec& a = NextArg();
        if (!a.IsInteger()) Invalid(FFormat);
        if (a.kind() == TVarRec::Kind::UInt64) return ZeroPad(QString::number(a.AsUInt64()), precision);
        const qint64 v = a.AsInt64();
        // Negating in unsigned arithmetic also works for the lowest qint64, whose magnitude does
        // not fit the signed type.
        const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
        return (v < 0 ? QStringLiteral("-") : QString()) + ZeroPad(QString::number(magnitude), precision);
      }
      case 'U':
      case 'X': {
        const TVarRec& a = NextArg();
        quint64 v;
        switch (a.kind()) {
          case TVarRec::Kind::Int:
            // Narrowed to 32 bits so that a negative Int keeps its own size: -1 in hex is
            // FFFFFFFF, not sixteen digits.
            v = static_cast<quint32>(a.AsInt64());
            break;
          case TVarRec::Kind::Int64:
          case TVarRec::Kind::UInt64:
            v = a.AsUInt64();
            break;
          default:
            Invalid(FFormat);
        }
        return ZeroPad(type == u'U' ? QString::number(v) : QString::number(v, 16).toUpper(), precision);
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        const TVarRec& a = NextArg();
        if (a.kind() != TVarRec::Kind::Double) Invalid(FFormat);
        return FormatFloat(a.AsDouble(), type, precision);
      }
      case 'P': {
        const TVarRec& a = NextArg();
        if (a.kind() != TVarRec::Kind::Pointer) Invalid(FFormat);
        return QString::number(reinterpret_cast<quintptr>(a.AsPointer()), 16)
            .toUpper()
            .rightJustified(int(sizeof(void*) * 2), u'0');
      }
      case 'S': {
        const TVarRec& a = NextArg();
        QString s;
        if (a.kind() == TVarRec::Kind::String)
          s = a.AsString();
        else if (a.kind() == TVarRec::Kind::Char)
          s = QString(a.AsChar());
        else
          Invalid(FFormat);
        // For strings precision is a maximum length, counted in UTF-16 units.
        if (precision >= 0 && precision < s.size()) s.truncate(precision);
        return s;
      }
      default:
        Invalid(FFormat);
    }
  }

  const QString& FFormat;
  std::span<const TVarRec> FArgs;
  qsizetype FPos = 0;
  size_t FArgIndex = 0;
};

}  // namespace

QString Format(const QString& format, std::span<const TVarRec> args) {
  return TFormatter(format, args).Run();
}

QString Format(const QString& format, std::initializer_list<TVarRec> args) {
  return Format(format, std::span<const TVarRec>(args.begin(), args.size()));
}

QString FormatTranslated(const QString& key, const QString& defaultFormat, std::initializer_list<TVarRec> args) {
  const std::span<const TVarRec> list(args.begin(), args.size());
  try {
    return Format(TranslateText(key, defaultFormat), list);
  } catch (const EConvertError&) {
    // A translation whose specifiers do not fit the arguments ends up here. Formatting restarts
    // from the first argument, and an error in the default text itself reaches the caller.
    return Format(defaultFormat, list);
  }
}
