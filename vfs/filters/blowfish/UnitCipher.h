#pragma once
// The cipher the encrypting filters run over 4096-byte units of a stream. Each unit
// starts again from the cipher's initial feedback, so any unit can be deciphered on
// its own, whatever order and sizes the stream's reads and writes came in. What a
// unit enciphers to depends on its length (a last block shorter than the cipher's
// block is treated differently), so a unit is always transformed as a whole: from
// its start to the unit's end or the end of the stream, whichever comes first.

#include "foundation/rtl/Exceptions.h"

#include <QtGlobal>

#include <cstddef>

SF_DECLARE_EXCEPTION(ECipherError, Exception);

class TUnitCipher {
 public:
  static constexpr qint64 kUnitSize = 4096;

  virtual ~TUnitCipher() = default;
  // In and out may be the same buffer; length is the unit's whole length.
  virtual void EncipherUnit(const quint8* in, quint8* out, std::size_t length) = 0;
  virtual void DecipherUnit(const quint8* in, quint8* out, std::size_t length) = 0;
};
