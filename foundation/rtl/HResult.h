#pragma once
// Result codes of the interfaces modelled on the component object model (streams,
// shell folders): negative means failure. EOleSysError carries a failure code as
// an exception.

#include "foundation/rtl/Exceptions.h"

#include <QString>
#include <QtGlobal>

using HRESULT = qint32;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

inline constexpr bool Succeeded(HRESULT result) {
  return result >= 0;
}
inline constexpr bool Failed(HRESULT result) {
  return result < 0;
}

// A failure code turned into an exception.
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(HRESULT errorCode);
  EOleSysError(HRESULT errorCode, const QString& message);
  HRESULT ErrorCode() const { return FErrorCode; }
  const char* ClassName() const override { return "EOleSysError"; }

 private:
  HRESULT FErrorCode;
};

// A readable text for a result code ("Unspecified error (0x80004005)").
QString OleErrorText(HRESULT result);
// Raises EOleSysError when the result is a failure code; passes success codes back.
HRESULT OleCheck(HRESULT result);
