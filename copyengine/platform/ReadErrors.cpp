#include "copyengine/platform/ReadErrors.h"

#include "foundation/platform/FileIO.h"

#include <cerrno>

TReadErrorClass ReadErrorClassOf(int err) {
  switch (err) {
    case 0:
      return TReadErrorClass::Success;
    // The file or its medium is gone; reading on cannot help.
    case ENOENT:
    case ESTALE:
    case EACCES:
    case EPERM:
    case EBADF:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return TReadErrorClass::LostFile;
    case ENOMEM:
    case ENOBUFS:
      return TReadErrorClass::NoMemory;
    // Unreadable sectors, checksum failures and devices that stopped answering.
    case EIO:
    case ENODATA:
    case EILSEQ:
    case EBADMSG:
    case EUCLEAN:
    case EREMOTEIO:
    case ETIMEDOUT:
      return TReadErrorClass::Media;
    default:
      return TReadErrorClass::Other;
  }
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
