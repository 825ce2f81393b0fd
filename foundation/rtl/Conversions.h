#pragma once
// The class library's integer reading: leading blanks, a sign, '$' or "0x" for hex
// (which may fill all 64 bits), digits, nothing after them.

#include <QString>
#include <QStringView>

bool TryStrToInt64(QStringView s, qint64& result);
// Raises EConvertError "'%s' is not a valid integer value" when the text is no 32-bit integer.
int StrToInt(QStringView s);
int StrToIntDef(QStringView s, int defaultValue);

// The value of one hex digit (either case), or -1.
int HexDigitValue(QChar c);
// Raises EConvertError "'%s' is not a valid integer value".
[[noreturn]] void RaiseNotAnInteger(QStringView text);
