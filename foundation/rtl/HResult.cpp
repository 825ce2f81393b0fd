/*
 * Turns result codes into readable texts and, on request, into exceptions. OleCheck lets success
 * codes through and throws an EOleSysError for failures; the exception gets its message from
 * OleErrorText unless the caller supplies one, and keeps the numeric code either way.
 */
#include "foundation/rtl/HResult.h"

QString OleErrorText(HRESULT result) {
  struct Entry {
    HRESULT Code;
    const char* Text;
  };
  // Texts are read as Latin-1 below, so entries must stay within that character set.
  static const Entry kTexts[] = {
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_ACCESSDENIED, "Access is denied"},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {STG_E_INVALIDFUNCTION, "Unable to perform requested operation"},
      {STG_E_FILENOTFOUND, "The file could not be found"},
      {STG_E_ACCESSDENIED, "Access Denied"},
      {STG_E_INVALIDPOINTER, "Invalid pointer error"},
      {STG_E_WRITEFAULT, "A disk error occurred during a write operation"},
      {STG_E_READFAULT, "A disk error occurred during a read operation"},
      {STG_E_INVALIDPARAMETER, "Invalid parameter error"},
      {STG_E_MEDIUMFULL, "There is insufficient disk space to complete operation"},
  };
  // The unsigned cast keeps a negative code from printing with a minus sign. The prefix is joined
  // separately so that toUpper leaves its "x" alone: E_OUTOFMEMORY gives "0x8007000E".
  const QString code =
      QStringLiteral("0x") +
      QStringLiteral("%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0')).toUpper();
  for (const Entry& e : kTexts)
    if (e.Code == result) return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(e.Text), code);
  return QStringLiteral("OLE error %1").arg(code);
}

EOleSysError::EOleSysError(HRESULT errorCode) : Exception(OleErrorText(errorCode)), FErrorCode(errorCode) {}

EOleSysError::EOleSysError(HRESULT errorCode, const QString& message)
    : Exception(message), FErrorCode(errorCode) {}

HRESULT OleCheck(HRESULT result) {
  // S_FALSE is 1 and passes, so callers can still tell it from S_OK.
  if (Failed(result)) throw EOleSysError(result);
  return result;
}

