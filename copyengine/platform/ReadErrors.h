#pragma once
// How the copy engine treats a failed read. One classifier decides, from the errno
// that ended a read and whether the read came back short, which handling the block
// gets: a lost file ends the file and records its rest as bad; no memory ends the
// file recording nothing; a media error flags a head piece as unreadable and splits
// the rest; any other error splits without a head piece.

#include <QString>

#include <cstddef>

enum class TReadErrorClass {
  Success,
  LostFile,
  NoMemory,
  // Kept so the classes stay complete; never produced: it would write zeros and
  // record nothing for data that was not read.
  EndOfFile,
  Media,
  Other,
};

// The code a read that delivered fewer bytes than asked, without any errno, is
// handled under: a data (CRC) error, so a media error.
inline constexpr int kShortReadErrorCode = 23;

struct TReadErrorInfo {
  TReadErrorClass Class = TReadErrorClass::Success;
  // The errno that ended the read; 0 on success and for a short read without one.
  int Errno = 0;
  // The code the failure is handled under: the errno, or kShortReadErrorCode for a
  // short read without one; 0 on success.
  int Code = 0;
};

// The class of a read that ended with `err` (0: no error) after delivering
// `delivered` of `requested` bytes.
TReadErrorInfo ClassifyRead(int err, std::size_t requested, std::size_t delivered);

// The class of a single errno (0 is success).
TReadErrorClass ReadErrorClassOf(int err);

// The text stored as the record's error message for a classified read.
QString ReadErrorText(const TReadErrorInfo& info);

const char* ReadErrorClassName(TReadErrorClass c);
