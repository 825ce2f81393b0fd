/*
 * Builds a boxed text from a format string and its arguments.
 */
#include "foundation/core/SimpleClasses.h"

#include "foundation/rtl/Format.h"

std::unique_ptr<TString> TString::CreateFmt(const QString& format, std::initializer_list<TVarRec> args) {
  return std::make_unique<TString>(Format(format, args));
}
