#pragma once
// Byte counts as the texts shown in copy windows, bad-sector views and lists.

#include <QString>

#include <cstdint>

// "." and the fraction part / whole in thousandths, rounded half to even and
// never above ".999" (a fraction that rounds up to a whole stays below it).
// Callers pass 0 <= part < whole; anything else is kept inside ".000".. ".999".
QString RatioText(int64_t part, int64_t whole);

// The size with a translated unit: bytes below 4,096, KByte(s) below 1 MiB,
// MByte(s) below 512 MiB, GByte(s) above; three decimals, '.' in every locale.
QString SizeToText(int64_t size);
