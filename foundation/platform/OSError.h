#pragma once

// errno and the Windows-class error codes the copy engine classifies.
//
// Every failing system call reports errno; the copy engine and the record files
// speak in Windows-class codes (23 = CRC error, 5 = access denied...).
// One table maps each errno to such a code and its class, so classification never
// drifts between callers. Errnos the table does not know keep their value, tagged
// with the application bit (0x20000000), and fall in the "other" class.

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/HResult.h"

#include <QString>

#include <cerrno>
#include <cstdint>

namespace WinCode {
constexpr int Success = 0;
constexpr int InvalidFunction = 1;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidHandle = 6;
constexpr int NotEnoughMemory = 8;
constexpr int InvalidBlock = 9;
constexpr int InvalidData = 13;
constexpr int OutOfMemory = 14;
constexpr int NotSameDevice = 17;
constexpr int WriteProtect = 19;
constexpr int NotReady = 21;
constexpr int Crc = 23;
constexpr int Seek = 25;
constexpr int SectorNotFound = 27;
constexpr int ReadFault = 30;
constexpr int GenFailure = 31;
constexpr int SharingViolation = 32;
constexpr int HandleEof = 38;
constexpr int NotSupported = 50;
constexpr int NetnameDeleted = 64;
constexpr int FileExists = 80;
constexpr int InvalidParameter = 87;
constexpr int BrokenPipe = 109;
constexpr int DiskFull = 112;
constexpr int CallNotImplemented = 120;
constexpr int DirNotEmpty = 145;
constexpr int Busy = 170;
constexpr int FilenameExcedRange = 206;
constexpr int FileTooLarge = 223;
constexpr int Directory = 267;
constexpr int DirectoryNotSupported = 336;
constexpr int OperationAborted = 995;
constexpr int ConnectionRefused = 1225;
constexpr int NetworkUnreachable = 1231;
constexpr int HostUnreachable = 1232;
constexpr int Retry = 1237;
constexpr int CantResolveFilename = 1921;
constexpr int NotConnected = 2250;
// Codes with this bit carry an errno the table does not map.
constexpr int ApplicationBit = 0x20000000;
}  // namespace WinCode

// How the copy engine treats a failed read.
enum class TOSErrorClass {
  Success,    // 0
  LostFile,   // the rest of the file is one bad block; the file ends
  NoMemory,   // nothing recorded; the file ends
  EndOfFile,  // nothing recorded; the loop goes on
  Media,      // the head piece is unreadable, the rest is split
  Retry,      // interrupted or would block: call again
  Other,
};

// The Windows-class code of an errno (0 gives 0).
int WinCodeFromErrno(int errnoValue);
TOSErrorClass ClassifyErrno(int errnoValue);
TOSErrorClass ClassifyWinCode(int code);
inline bool IsMediaErrno(int errnoValue) {
  return ClassifyErrno(errnoValue) == TOSErrorClass::Media;
}
inline bool IsLostFileErrno(int errnoValue) {
  return ClassifyErrno(errnoValue) == TOSErrorClass::LostFile;
}
inline bool IsNoMemoryErrno(int errnoValue) {
  return ClassifyErrno(errnoValue) == TOSErrorClass::NoMemory;
}
inline bool IsRetryErrno(int errnoValue) {
  return ClassifyErrno(errnoValue) == TOSErrorClass::Retry;
}

// An error that waiting does not mend: no space, no right, a read-only or missing path, a
// name the file system refuses. A copy that failed with one gains nothing by a pause.
bool IsLastingErrno(int errnoValue);

// The system's text of an errno (thread-safe), e.g. "Input/output error".
QString SystemErrorText(int errnoValue);

// The system's text of the errno as it stands ("No space left on device"), trailing
// blanks, line breaks and dots removed.
QString GetWinErrorMessageString(int errnoValue);
QString GetLastWinErrorMessageString();
// The system text as it stands, cut to 512 characters.
QString GetWinErrorMessageWide(int errnoValue);
QString GetLastWinErrorMessageWide();

// An operating-system failure. `Errno()` is the errno of the failing call, `Code()` its
// Windows-class code. Capture errno right at the failing call: `throw ELastWin32Error();`
// directly after it, or pass the saved value.
class ELastWin32Error : public EOSError {
 public:
  ELastWin32Error() : ELastWin32Error(errno) {}
  explicit ELastWin32Error(int errnoValue);
  ELastWin32Error(int errnoValue, const QString& message);
  int ErrorCode() const { return Code(); }
  const char* ClassName() const override { return "ELastWin32Error"; }
};

// A failed COM-style result code with no system error behind it.

// Nothing for a result that is not negative; otherwise ELastWin32Error when a system
// error is pending (errno at the call site), else EOleSysError of the result.
void OleWinCheck(std::int32_t result, int lastErrno = errno);
