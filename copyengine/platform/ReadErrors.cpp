#include "copyengine/platform/ReadErrors.h"

#include "foundation/platform/FileIO.h"
#include "foundation/platform/OSError.h"

#include <cerrno>

TReadErrorClass ReadErrorClassOf(int err) {
  // The foundation's errno table decides; a read that is still interrupted after
  // its retries is just another failure.
  switch (ClassifyErrno(err)) {
    case TOSErrorClass::Success:
      return TReadErrorClass::Success;
    case TOSErrorClass::LostFile:
      return TReadErrorClass::LostFile;
    case TOSErrorClass::NoMemory:
      return TReadErrorClass::NoMemory;
    case TOSErrorClass::EndOfFile:
      return TReadErrorClass::EndOfFile;
    case TOSErrorClass::Media:
      return TReadErrorClass::Media;
    case TOSErrorClass::Retry:
    case TOSErrorClass::Other:
      return TReadErrorClass::Other;
  }
  return TReadErrorClass::Other;
}

TReadErrorInfo ClassifyRead(int err, std::size_t requested, std::size_t delivered) {
  if (err != 0) return {ReadErrorClassOf(err), err, err};
  if (delivered < requested) return {TReadErrorClass::Media, 0, kShortReadErrorCode};
  return {};
}

QString ReadErrorText(const TReadErrorInfo& info) {
  if (info.Class == TReadErrorClass::Success) return QString();
  // A short read has no errno of its own; the nearest system text is the I/O error's.
  return ErrnoText(info.Errno != 0 ? info.Errno : EIO);
}

const char* ReadErrorClassName(TReadErrorClass c) {
  switch (c) {
    case TReadErrorClass::Success:
      return "Success";
    case TReadErrorClass::LostFile:
      return "LostFile";
    case TReadErrorClass::NoMemory:
      return "NoMemory";
    case TReadErrorClass::EndOfFile:
      return "EndOfFile";
    case TReadErrorClass::Media:
      return "Media";
    case TReadErrorClass::Other:
      return "Other";
  }
  return "?";
}
