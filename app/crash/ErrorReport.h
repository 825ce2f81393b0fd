#pragma once
// The error report sent to the maker's error-reporting service: one XML text without
// line breaks, every value written as pure ASCII with character references. No widgets:
// the dialog fills the data and shows the parts.

#include "foundation/logs/SecretMask.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <vector>

struct TSFScreenShot {
  QByteArray Bmp;  // the picture as a BMP file
  int Width = 0;
  int Height = 0;
};

struct TSFErrorReportData {
  QStringList ComputerInfo;  // empty when not wanted
  QString Email;
  QString ErrorInfo;
  QString Remarks;
  std::vector<TSFScreenShot> ScreenShots;  // empty when not wanted
  QStringList TraceInfo;                   // empty when not wanted
  QString Username;
};

inline constexpr const char* kErrorReportPath = "/ApplicationErrorReportingService.svc/SendErrorReport";

// A text value as character references that every XML reader takes: code points, not
// UTF-16 units, and U+FFFD for what XML forbids (C0 controls other than tab, CR and LF,
// lone surrogates, U+FFFE and U+FFFF). Valid text comes out as EncodeCharReferences makes it.
QString SFEncodeReportText(const QString& AText);

// The report; AStep is called after ComputerInfo, ErrorInfo, Remarks, each ScreenShot,
// TraceInfo and at the end.
QByteArray SFBuildErrorReport(const TSFErrorReportData& AData, const std::function<void()>& AStep = {});

// "Program version: …", "System version: …", "Computer drives: …", "Environment strings:",
// then the process's environment with secrets masked.
QStringList SFComputerInfoLines();
// The kernel version number major * 65536 + minor as four bytes, most significant first.
QString SFVersionLine(int AVersionNumber);
// NAME=value with the value masked when the name holds PASS, PWD, TOKEN, SECRET, KEY, AUTH,
// BEARER, COOKIE, CREDENTIAL, SESSION, JWT or WEBHOOK, or the word PAT; otherwise the
// value's URLs, tokens and pass phrases masked (SFMaskSecrets).
QString SFMaskEnvironmentLine(const QString& ALine);

// "Error: %s\r\nclass %s at address: %p\r\n%s version: %s\r\nDetails: %s"
QString SFErrorText(const QString& AMessage, const QString& AClassName, const QString& ATitle,
                    const QString& AVersion, const QString& ADetails);

// The same for an exception: its message, class and full text (with nested exceptions).
QString SFErrorTextOf(const std::exception_ptr& AError, const QString& ATitle, const QString& AVersion);

// Posts the report to <base address> + kErrorReportPath as "text/xml; charset=utf-8".
// A failed transfer or an error status raises; AProgress sees the bytes sent.
void SFSendErrorReport(const QString& ABaseAddress, const QByteArray& AReport,
                       const std::function<void()>& AProgress = {});
