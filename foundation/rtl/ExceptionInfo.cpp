/*
 * Rethrows the held exception so that catch clauses can sort it by type, Exception before its base
 * std::exception; the pointer must not be null, as std::rethrow_exception requires.
 */
#include "foundation/rtl/ExceptionInfo.h"

#include "foundation/rtl/Exceptions.h"

QString ExceptionMessage(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

bool IsSilentAbort(const std::exception_ptr& AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}
