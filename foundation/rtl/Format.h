#pragma once
// A checked Delphi-style Format. Format texts come from language files, so they
// are outside input: any bad specifier, missing argument or argument of the wrong
// kind raises EConvertError("Format '<format>' invalid or incompatible with
// argument"); nothing reads past the argument list.
//
// Specifier: '%' [index ':'] ['-'] [width] ['.' precision] type, where index,
// width and precision are decimal digits or '*' (taken from the next argument,
// which must be an integer). "%%" writes '%'. An indexed specifier moves the
// argument position: later unindexed specifiers continue after it, so
// Format("%d %d %0:d %d", {10, 20}) is "10 20 10 20". Type letters ignore case.
//
//   d  signed decimal of an integer; precision = minimum digits (zero padded)
//   u  unsigned decimal of an integer (a negative 32-bit int reads as its
//      unsigned 32-bit value, a negative 64-bit one as unsigned 64-bit)
//   x  upper-case hex of an integer (two's complement of its own width);
//      precision = minimum digits
//   e  scientific "-d.ddd...E+ddd"; precision = significant digits (default 15);
//      the exponent has a sign and at least 3 digits
//   f  fixed "-ddd.ddd"; precision = decimals (default 2)
//   g  shortest of fixed or scientific; precision = significant digits
//      (default 15), trailing zeros dropped
//   n  like f with ',' thousands separators
//   m  money: like n with the same default of 2 decimals and no currency sign
//      (invariant: '.' decimal mark, ',' thousands, '-' before negatives)
//   p  pointer as upper-case hex, two digits per byte of a pointer
//   s  a text or a character; precision = maximum characters
// Floating-point output is locale-independent ('.' decimal mark). A value is
// first taken to 18 significant digits and then rounded half away from zero,
// so Format("%.2f", {0.125}) is "0.13". Infinities and NaN print as "INF",
// "-INF" and "NAN". Precision is capped at 18 digits for floating-point types;
// widths and precisions above 1,048,576 are refused as invalid.

#include <QChar>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <span>

class TVarRec {
 public:
  enum class Kind { Int, Int64, UInt64, Double, String, Char, Pointer };

  TVarRec(int v) : FKind(Kind::Int), FInt(v) {}
  TVarRec(unsigned v) : FKind(Kind::UInt64), FUInt(v) {}
  TVarRec(long v) : FKind(Kind::Int64), FInt(v) {}
  TVarRec(unsigned long v) : FKind(Kind::UInt64), FUInt(v) {}
  TVarRec(long long v) : FKind(Kind::Int64), FInt(v) {}
  TVarRec(unsigned long long v) : FKind(Kind::UInt64), FUInt(v) {}
  TVarRec(double v) : FKind(Kind::Double), FDouble(v) {}
  TVarRec(const QString& v) : FKind(Kind::String), FString(v) {}
  TVarRec(QStringView v) : FKind(Kind::String), FString(v.toString()) {}
  TVarRec(QLatin1StringView v) : FKind(Kind::String), FString(v) {}
  TVarRec(const char* v) : FKind(Kind::String), FString(QString::fromUtf8(v)) {}
  TVarRec(QChar v) : FKind(Kind::Char), FChar(v) {}
  // Character literals are characters (for %s), as in the class library, not numbers.
  TVarRec(char v) : FKind(Kind::Char), FChar(QLatin1Char(v)) {}
  TVarRec(char16_t v) : FKind(Kind::Char), FChar(v) {}
  TVarRec(const void* v) : FKind(Kind::Pointer), FPointer(v) {}
  // A Boolean is no Format argument; refuse it rather than print it as a number.
  TVarRec(bool) = delete;

  Kind kind() const { return FKind; }
  bool IsInteger() const { return FKind == Kind::Int || FKind == Kind::Int64 || FKind == Kind::UInt64; }
  qint64 AsInt64() const { return FInt; }
  quint64 AsUInt64() const { return FUInt; }
  double AsDouble() const { return FDouble; }
  const QString& AsString() const { return FString; }
  QChar AsChar() const { return FChar; }
  const void* AsPointer() const { return FPointer; }

 private:
  Kind FKind;
  union {
    qint64 FInt = 0;
    quint64 FUInt;
    double FDouble;
    const void* FPointer;
  };
  QChar FChar;
  QString FString;
};

QString Format(const QString& format, std::initializer_list<TVarRec> args);
QString Format(const QString& format, std::span<const TVarRec> args);

// A format text looked up by key (TranslateText) and filled by the checked Format.
// Translations are outside input: one that does not fit the arguments falls back
// to the default format given at the call site.
QString FormatTranslated(const QString& key, const QString& defaultFormat, std::initializer_list<TVarRec> args);
