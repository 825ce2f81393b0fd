/*
 * Checks the translation of errno values into Windows-style error codes and error classes, and the
 * exceptions and message texts built on it. An errno is classified directly and also by way of its
 * mapped code, and both routes must agree. The exception tests then follow the same value into
 * ELastWin32Error, and the last test checks how OleWinCheck chooses between a system error and a
 * result code. Several tests set errno by hand, and the call that reads it must follow at once.
 */
#include "foundation/platform/OSError.h"

#include "foundation/rtl/TextLookup.h"

#include <gtest/gtest.h>

namespace {
// Clears the process-wide text lookup on scope exit, even when an assertion leaves the test early,
// so a replaced lookup can't leak into later tests.
struct TextLookupGuard {
  ~TextLookupGuard() { SetTextLookup({}); }
};
}  // namespace

// Two rows pin the edges: 0 is Success, not Other, and the unmapped 9999 falls to Other by both
// routes.
TEST(OSError, ErrnoTableGivesTheCopyEngineClasses) {
  struct Case {
    int Errno;
    TOSErrorClass Class;
  } cases[] = {
      {EIO, TOSErrorClass::Media},          {ENODATA, TOSErrorClass::Media},
      {EILSEQ, TOSErrorClass::Media},       {EBADMSG, TOSErrorClass::Media},
      {EUCLEAN, TOSErrorClass::Media},      {EREMOTEIO, TOSErrorClass::Media},
      {ETIMEDOUT, TOSErrorClass::Media},    {ENOENT, TOSErrorClass::LostFile},
      {ESTALE, TOSErrorClass::LostFile},    {EACCES, TOSErrorClass::LostFile},
      {EPERM, TOSErrorClass::LostFile},     {EBADF, TOSErrorClass::LostFile},
      {ENODEV, TOSErrorClass::LostFile},    {ENXIO, TOSErrorClass::LostFile},
      {ENOMEDIUM, TOSErrorClass::LostFile}, {ENOMEM, TOSErrorClass::NoMemory},
      {ENOBUFS, TOSErrorClass::NoMemory},   {EINTR, TOSErrorClass::Retry},
      {EAGAIN, TOSErrorClass::Retry},       {ENOTCONN, TOSErrorClass::Other},
      {ENOSPC, TOSErrorClass::Other},       {0, TOSErrorClass::Success},
      {9999, TOSErrorClass::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyErrno(c.Errno), c.Class) << c.Errno;
    // The code an errno maps to lies in the same class, so either view agrees.
    EXPECT_EQ(ClassifyWinCode(WinCodeFromErrno(c.Errno)), c.Class) << c.Errno;
  }
}

TEST(OSError, ErrnoMapsToTheErrorCodesTheEngineClassifies) {
  EXPECT_EQ(WinCodeFromErrno(0), 0);
  EXPECT_EQ(WinCodeFromErrno(ENOENT), 2);
  EXPECT_EQ(WinCodeFromErrno(EACCES), 5);
  EXPECT_EQ(WinCodeFromErrno(EBADMSG), 23);
  EXPECT_EQ(WinCodeFromErrno(ENOMEM), 8);
  EXPECT_EQ(WinCodeFromErrno(ENOSPC), 112);
  // Unmapped errnos keep their value under the application bit.
  EXPECT_EQ(WinCodeFromErrno(9999), WinCode::ApplicationBit | 9999);
  // These codes are passed in directly because no errno in the table above is expected to give
  // EndOfFile.
  EXPECT_EQ(ClassifyWinCode(38), TOSErrorClass::EndOfFile);
  EXPECT_EQ(ClassifyWinCode(1), TOSErrorClass::Media);
  EXPECT_EQ(ClassifyWinCode(21), TOSErrorClass::LostFile);
}

TEST(OSError, ExceptionCapturesErrnoOfTheFailingCall) {
  // The default constructor takes its error from errno, so nothing that might change errno may
  // come between these two lines.
  errno = EACCES;
  ELastWin32Error e;
  EXPECT_EQ(e.Errno(), EACCES);
  EXPECT_EQ(e.ErrorCode(), 5);
  EXPECT_EQ(e.Message(), QStringLiteral("Permission denied"));  // the system's own message
  EXPECT_STREQ(e.ClassName(), "ELastWin32Error");
  // It is the operating-system error of the hierarchy.
  const EOSError& base = e;
  EXPECT_EQ(base.Code(), 5);

  ELastWin32Error withText(ENOENT, QStringLiteral("Failed to open file: x"));
  EXPECT_EQ(withText.Message(), QStringLiteral("Failed to open file: x"));
  EXPECT_EQ(withText.ErrorCode(), 2);
}

TEST(OSError, MessageTextIsTheSystemsOwnWhateverTheLanguageFileSays) {
  TextLookupGuard guard;
  // An old language file may still carry a pattern that wraps the text in a number.
  SetTextLookup([](const QString& key, const QString& english) {
    return key == QLatin1String("WinTools_OSErrorOccured") ? QStringLiteral("Win32 error code %d message \"%s\" occured")
                                                           : english;
  });
  EXPECT_EQ(GetWinErrorMessageString(ENOSPC), QStringLiteral("No space left on device"));
  EXPECT_EQ(GetWinErrorMessageWide(EIO), QStringLiteral("Input/output error"));
  EXPECT_EQ(ELastWin32Error(ENOSPC).Message(), QStringLiteral("No space left on device"));
}

TEST(OSError, SystemTextForUnknownErrno) {
  // Only a non-empty text is required here, since the wording for an unknown number belongs to the
  // C library.
  EXPECT_FALSE(SystemErrorText(123456).isEmpty());
  errno = ENOENT;
  EXPECT_EQ(GetLastWinErrorMessageWide(), QStringLiteral("No such file or directory"));
}

TEST(OSError, OleWinCheck) {
  // Zero and positive results count as success, so the EACCES passed along with 0 must not raise
  // anything.
  EXPECT_NO_THROW(OleWinCheck(0, EACCES));
  EXPECT_NO_THROW(OleWinCheck(1, 0));
  // A pending system error wins over the result code.
  try {
    // With the top bit set, the cast makes the code negative, which marks it as a failure.
    OleWinCheck(static_cast<std::int32_t>(0x80004005u), EACCES);
    FAIL();
  } catch (const ELastWin32Error& e) {
    EXPECT_EQ(e.ErrorCode(), 5);
  }
  try {
    OleWinCheck(static_cast<std::int32_t>(0x80004005u), 0);
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<std::int32_t>(0x80004005u));
    EXPECT_EQ(e.Message(), OleErrorText(static_cast<std::int32_t>(0x80004005u)));
  }
  // Without an explicit value, errno at the call is used.
  errno = EIO;
  // The negative result makes this a failure, and the non-zero errno selects ELastWin32Error
  // instead of EOleSysError.
  EXPECT_THROW(OleWinCheck(-1), ELastWin32Error);
}
