#pragma once
// A size or position outside what a 32-bit memory store can hold, or a range that
// does not fit the request it was cut from.

#include "foundation/rtl/Exceptions.h"

SF_DECLARE_EXCEPTION(ERangeError, Exception);

// Raises ERangeError "Range check error" when the value does not fit 31 bits.
inline void CheckInt32Range(qint64 value) {
  if (value < 0 || value > 0x7FFFFFFF) throw ERangeError(QStringLiteral("Range check error"));
}
