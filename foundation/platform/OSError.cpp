/*
 * Translates Linux errno values into Windows-class codes, error classes and message text, and
 * turns failures into exceptions. Lookup by errno uses a fixed table that yields both code and
 * class; lookup by code uses a separate switch that has to agree with the table, so a new row may
 * need a new case. Message text comes from the system, not from the table. The exception
 * constructors join both, storing errno, code and text together.
 */
#include "foundation/platform/OSError.h"

#include <string.h>

#include <cerrno>

#include <array>

namespace {
// Several errnos may share a code, so a code cannot be turned back into its errno: EIO, EREMOTEIO
// and ETIMEDOUT all give ReadFault.
struct TErrnoRow {
  int Errno;
  int Code;
  TOSErrorClass Class;
};

using C = TOSErrorClass;

// The one table. Media errors map to codes of the media class and lost-file errors to
// codes of the lost-file class, so classifying by errno or by code agrees.
constexpr std::array kErrnoTable{
    // media: the data is there but cannot be read
    TErrnoRow{EIO, WinCode::ReadFault, C::Media},
    TErrnoRow{ENODATA, WinCode::SectorNotFound, C::Media},
    TErrnoRow{EILSEQ, WinCode::InvalidData, C::Media},
    TErrnoRow{EBADMSG, WinCode::Crc, C::Media},
    TErrnoRow{EUCLEAN, WinCode::InvalidData, C::Media},
    TErrnoRow{EREMOTEIO, WinCode::ReadFault, C::Media},
    TErrnoRow{ETIMEDOUT, WinCode::ReadFault, C::Media},
    // lost file: the file or its medium is gone
    TErrnoRow{ENOENT, WinCode::FileNotFound, C::LostFile},
    TErrnoRow{ESTALE, WinCode::InvalidHandle, C::LostFile},
    TErrnoRow{EACCES, WinCode::AccessDenied, C::LostFile},
    TErrnoRow{EPERM, WinCode::AccessDenied, C::LostFile},
    TErrnoRow{EBADF, WinCode::InvalidHandle, C::LostFile},
    TErrnoRow{ENODEV, WinCode::NotReady, C::LostFile},
    TErrnoRow{ENXIO, WinCode::NotReady, C::LostFile},
    TErrnoRow{ENOMEDIUM, WinCode::NotReady, C::LostFile},
    // no memory
    TErrnoRow{ENOMEM, WinCode::NotEnoughMemory, C::NoMemory},
    TErrnoRow{ENOBUFS, WinCode::OutOfMemory, C::NoMemory},
    // transient: the caller repeats the call
    TErrnoRow{EINTR, WinCode::Retry, C::Retry},
    TErrnoRow{EAGAIN, WinCode::Retry, C::Retry},
    // other
    TErrnoRow{ENOTDIR, WinCode::Directory, C::Other},
    TErrnoRow{EISDIR, WinCode::DirectoryNotSupported, C::Other},
    TErrnoRow{EMFILE, WinCode::TooManyOpenFiles, C::Other},
    TErrnoRow{ENFILE, WinCode::TooManyOpenFiles, C::Other},
    TErrnoRow{EXDEV, WinCode::NotSameDevice, C::Other},
    TErrnoRow{EROFS, WinCode::WriteProtect, C::Other},
    TErrnoRow{ESPIPE, WinCode::Seek, C::Other},
    TErrnoRow{ETXTBSY, WinCode::SharingViolation, C::Other},
    TErrnoRow{EOPNOTSUPP, WinCode::NotSupported, C::Other},
    TErrnoRow{ECONNRESET, WinCode::NetnameDeleted, C::Other},
    TErrnoRow{EEXIST, WinCode::FileExists, C::Other},
    TErrnoRow{EINVAL, WinCode::InvalidParameter, C::Other},
    TErrnoRow{EPIPE, WinCode::BrokenPipe, C::Other},
    TErrnoRow{ENOSPC, WinCode::DiskFull, C::Other},
    TErrnoRow{EDQUOT, WinCode::DiskFull, C::Other},
    TErrnoRow{ENOSYS, WinCode::CallNotImplemented, C::Other},
    TErrnoRow{ENOTEMPTY, WinCode::DirNotEmpty, C::Other},
    TErrnoRow{EBUSY, WinCode::Busy, C::Other},
    TErrnoRow{ENAMETOOLONG, WinCode::FilenameExcedRange, C::Other},
    TErrnoRow{EFBIG, WinCode::FileTooLarge, C::Other},
    TErrnoRow{ECANCELED, WinCode::OperationAborted, C::Other},
    TErrnoRow{ECONNREFUSED, WinCode::ConnectionRefused, C::Other},
    TErrnoRow{ENETUNREACH, WinCode::NetworkUnreachable, C::Other},
    TErrnoRow{EHOSTUNREACH, WinCode::HostUnreachable, C::Other},
    TErrnoRow{ELOOP, WinCode::CantResolveFilename, C::Other},
    TErrnoRow{ENOTCONN, WinCode::NotConnected, C::Other},
};

// Returns the first match, so a second row for the same value would never be reached; on Linux
// EWOULDBLOCK equals EAGAIN and is covered by its row. Null means the errno has no row, which also
// holds for 0, so callers test for 0 first.
const TErrnoRow* FindRow(int errnoValue) {
  for (const auto& row : kErrnoTable)
    if (row.Errno == errnoValue) return &row;
  return nullptr;
}

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* StrErrorResult(const char* result, const char*) {
  return result;
}
// The return type of strerror_r selects the overload, which leaves the other one unused. A
// non-zero result means failure and becomes null, so that SystemErrorText supplies its own
// wording.
[[maybe_unused]] const char* StrErrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

// Walks back from the end, so dots inside the text stay. "Busy. \r\n" is cut from 8 characters to
// 4; text made up only of such characters becomes empty.
QString TrimMessageTail(QString text) {
  int end = text.size();
  while (end > 0) {
    QChar c = text.at(end - 1);
    if (c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('.') ||
        c == QLatin1Char('\t'))
      --end;
    else
      break;
  }
  text.truncate(end);
  return text;
}

}  // namespace

int WinCodeFromErrno(int errnoValue) {
  if (errnoValue == 0) return WinCode::Success;
  if (const TErrnoRow* row = FindRow(errnoValue)) return row->Code;
  // An unmapped errno such as ECHILD (10) becomes 0x2000000A. ClassifyWinCode has no case for
  // tagged codes and answers Other, just as ClassifyErrno does for the errno itself.
  return WinCode::ApplicationBit | errnoValue;
}

TOSErrorClass ClassifyErrno(int errnoValue) {
  if (errnoValue == 0) return TOSErrorClass::Success;
  if (const TErrnoRow* row = FindRow(errnoValue)) return row->Class;
  return TOSErrorClass::Other;
}

// Also accepts codes that no table row produces, such as PathNotFound, InvalidBlock and HandleEof.
// No errno maps to the EndOfFile class, so ClassifyErrno cannot return it.
TOSErrorClass ClassifyWinCode(int code) {
  switch (code) {
    case WinCode::Success:
      return TOSErrorClass::Success;
    case WinCode::FileNotFound:
    case WinCode::PathNotFound:
    case WinCode::AccessDenied:
    case WinCode::InvalidHandle:
    case WinCode::NotReady:
      return TOSErrorClass::LostFile;
    case WinCode::NotEnoughMemory:
    case WinCode::OutOfMemory:
      return TOSErrorClass::NoMemory;
    case WinCode::HandleEof:
      return TOSErrorClass::EndOfFile;
    case WinCode::InvalidFunction:
    case WinCode::InvalidBlock:
    case WinCode::InvalidData:
    case WinCode::Crc:
    case WinCode::SectorNotFound:
    case WinCode::ReadFault:
      return TOSErrorClass::Media;
    case WinCode::Retry:
      return TOSErrorClass::Retry;
    default:
      return TOSErrorClass::Other;
  }
}

// Kept apart from the error class because lasting errors cut across classes: ENOENT is LostFile
// and ENOSPC is Other, yet both are lasting. Case labels must differ in value, so ENOTSUP, equal
// to EOPNOTSUPP on Linux, cannot be added beside it.
bool IsLastingErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EEXIST:
    case EINVAL:
    case EXDEV:
    case ETXTBSY:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

QString SystemErrorText(int errnoValue) {
  char buffer[256] = {};
  // The GNU form may return a static string and leave the buffer untouched, so the returned
  // pointer has to be read instead of the buffer.
  const char* text = StrErrorResult(strerror_r(errnoValue, buffer, sizeof buffer), buffer);
  if (!text || !*text) return QStringLiteral("Unknown error %1").arg(errnoValue);
  return QString::fromLocal8Bit(text);
}

QString GetWinErrorMessageString(int errnoValue) {
  // The system's own words, as every Linux tool gives them ("No space left on device"):
  // no number and no wrapping pattern, from a language file or otherwise.
  return TrimMessageTail(SystemErrorText(errnoValue));
}

// Reads errno on entry, so call it before anything else that could change errno.
QString GetLastWinErrorMessageString() {
  return GetWinErrorMessageString(errno);
}

QString GetWinErrorMessageWide(int errnoValue) {
  return SystemErrorText(errnoValue).left(512);
}

QString GetLastWinErrorMessageWide() {
  return GetWinErrorMessageWide(errno);
}

ELastWin32Error::ELastWin32Error(int errnoValue)
    : EOSError(errnoValue, WinCodeFromErrno(errnoValue), GetWinErrorMessageString(errnoValue)) {}

ELastWin32Error::ELastWin32Error(int errnoValue, const QString& message)
    : EOSError(errnoValue, WinCodeFromErrno(errnoValue), message) {}


void OleWinCheck(std::int32_t result, int lastErrno) {
  if (result >= 0) return;
  // The system error takes precedence over the result: -1 with EIO pending throws ELastWin32Error
  // with code ReadFault (30), while -1 with lastErrno 0 throws EOleSysError(-1).
  if (lastErrno != 0) throw ELastWin32Error(lastErrno);
  throw EOleSysError(result);
}
