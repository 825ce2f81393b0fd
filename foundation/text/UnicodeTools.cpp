/*
 * Holds a UTF-16 string as a private buffer plus an explicit length, so zero units inside the text
 * are kept and counted. The factories funnel into the setters: 8-bit input is joined, decoded and
 * then stored as wide text. New text goes in through Assign, while SetLength puts in a zeroed
 * buffer for the caller to fill through GetPWideChar. GetLeft and GetRight are worked out by
 * GetMid, which checks the range for them. The constant variant fills itself through Assign and
 * raises from its setters.
 */
#include "foundation/text/UnicodeTools.h"

#include "foundation/rtl/PathCodec.h"

#include <algorithm>

namespace {

qint32 UnitsUpToZero(const char16_t* value) {
  if (!value) return 0;
  qint32 n = 0;
  while (value[n] != 0) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- class functions

IUnicodeStringPtr TUnicodeString::FromWideString(const QString& value) {
  auto result = std::make_shared<TUnicodeString>();
  result->SetWideString(value);
  return result;
}

IUnicodeStringPtr TUnicodeString::FromPWideChar(const char16_t* value) {
  auto result = std::make_shared<TUnicodeString>();
  result->SetPWideChar(value);
  return result;
}

IUnicodeStringPtr TUnicodeString::FromAnsiString(const QByteArray& value) {
  return FromWideString(PathCodec::Decode(value));
}

IUnicodeStringPtr TUnicodeString::FromPAnsiChar(const char* value) {
  return FromAnsiString(QByteArray(value));
}

IUnicodeStringPtr TUnicodeString::FromWideStrings(const QStringList& values) {
  return FromWideString(values.join(QString()));
}

IUnicodeStringPtr TUnicodeString::FromAnsiStrings(const QList<QByteArray>& values) {
  // Joined before decoding, so a character split between two pieces survives.
  return FromAnsiString(values.join(QByteArray()));
}

IUnicodeStringPtr TUnicodeString::Empty() {
  // One object serves every caller, so it has to be the constant kind: a settable string would let
  // one holder change the text seen by the others.
  static const IUnicodeStringPtr empty = std::make_shared<TConstantUnicodeString>(QString());
  return empty;
}

// ---------------------------------------------------------------- operations

void TUnicodeString::Assign(const char16_t* units, qint32 length) {
  // This constructor copies the units, so the buffer stays this object's own even when they come
  // from another string's data.
  FBuffer = length > 0 ? QString(reinterpret_cast<const QChar*>(units), length) : QString();
  FLength = length;
}

QString TUnicodeString::GetWideString() const {
  const QStringView units = Units();
  // Length still counts what follows the zero: for the units a, 0, b this answers "a" while Length
  // answers 3.
  const qsizetype zero = units.indexOf(QChar(0));
  return (zero < 0 ? units : units.left(zero)).toString();
}

void TUnicodeString::SetWideString(const QString& value) {
  Assign(reinterpret_cast<const char16_t*>(value.constData()), static_cast<qint32>(value.size()));
}

char16_t* TUnicodeString::GetPWideChar() {
  return FLength == 0 ? nullptr : reinterpret_cast<char16_t*>(FBuffer.data());
}

void TUnicodeString::SetPWideChar(const char16_t* value) {
  Assign(value, UnitsUpToZero(value));
}

bool TUnicodeString::SameText(const IUnicodeStringPtr& other) const {
  if (!other) return false;
  const QStringView theirs(other->GetPWideChar(), other->Length());
  return Units().compare(theirs, Qt::CaseInsensitive) == 0;
}

void TUnicodeString::SetLength(qint32 length) {
  if (length < 0) throw Exception(QStringLiteral("Invalid string length %1").arg(length));
  if (length != FLength) {
    FBuffer = length > 0 ? QString(length, QChar(0)) : QString();
    FLength = length;
  }
}

IUnicodeStringPtr TUnicodeString::GetLeft(qint32 count) const {
  return GetMid(1, count);
}

IUnicodeStringPtr TUnicodeString::GetMid(qint32 position, qint32 count) const {
  if (position <= 0)
    throw Exception(QStringLiteral("String range is [%1..%2] instead of [%3, %4]")
                        .arg(1)
                        .arg(FLength)
                        .arg(position)
                        .arg(count));
  const qint64 available = qint64(FLength) - position + 1;
  // With 5 units, position 4 and count 10, two units are available and two are taken. Position 7
  // makes available -1, and the result is empty, as it is for a negative count.
  const qint32 length = static_cast<qint32>(std::max<qint64>(0, std::min<qint64>(count, available)));
  auto result = std::make_shared<TUnicodeString>();
  if (length > 0)
    result->Assign(reinterpret_cast<const char16_t*>(FBuffer.constData()) + position - 1, length);
  return result;
}

IUnicodeStringPtr TUnicodeString::GetMid(qint32 position) const {
  // A position past the end gives a count of 0 or -1, which the other overload turns into the
  // empty string; a position below 1 is refused there.
  return GetMid(position,
                static_cast<qint32>(std::clamp<qint64>(qint64(FLength) - position + 1, -1, INT32_MAX)));
}

IUnicodeStringPtr TUnicodeString::GetRight(qint32 count) const {
  // With 5 units, count 2 starts at 4. Count 0 starts at 6, past the end, and gives the empty
  // string; count 7 starts at -1, which GetMid refuses.
  return GetMid(static_cast<qint32>(std::clamp<qint64>(qint64(FLength) - count + 1, INT32_MIN, INT32_MAX)),
                count);
}

// ---------------------------------------------------------------- constant

TConstantUnicodeString::TConstantUnicodeString(const QString& value) {
  // The inherited setters are overridden to raise, so the text goes in through Assign.
  Assign(reinterpret_cast<const char16_t*>(value.constData()), static_cast<qint32>(value.size()));
}

void TConstantUnicodeString::SetWideString(const QString&) {
  throw EUnicodeConstant(QStringLiteral("SetWideString is restricted"));
}

void TConstantUnicodeString::SetPWideChar(const char16_t*) {
  throw EUnicodeConstant(QStringLiteral("SetPWideChar is restricted"));
}

void TConstantUnicodeString::SetLength(qint32) {
  throw EUnicodeConstant(QStringLiteral("SetLength is restricted"));
}
