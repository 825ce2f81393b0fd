/*
 * Gives exceptions a message, the call stack of the place they were made, and a class name for
 * logs. The constructor stores raw frame addresses only, and turning them into text waits until
 * StackTrace is called. what() builds its byte string on first use and keeps it, so SetMessage has
 * to drop that copy. ExceptionText joins name and message, and also serves exceptions from outside
 * this hierarchy.
 */
#include "foundation/rtl/Exceptions.h"

#include <execinfo.h>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace {
constexpr int kMaxFrames = 48;

std::vector<void*> CaptureFrames() {
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  // Drop the constructor frames themselves.
  int skip = n > 2 ? 2 : 0;
  return std::vector<void*>(frames + skip, frames + n);
}
}  // namespace

Exception::Exception(const QString& message) : FMessage(message), FFrames(CaptureFrames()) {}
Exception::~Exception() = default;
Exception::Exception(const Exception&) = default;
Exception& Exception::operator=(const Exception&) = default;

void Exception::SetMessage(const QString& message) {
  FMessage = message;
  // The cached bytes belong to the old message; without the reset what() would go on returning
  // them.
  FWhat.reset();
}

QString Exception::StackTrace() const {
  QString result;
  if (FFrames.empty()) return result;
  char** symbols = backtrace_symbols(FFrames.data(), static_cast<int>(FFrames.size()));
  if (!symbols) return result;
  for (size_t i = 0; i < FFrames.size(); ++i) {
    if (i) result += QLatin1Char('\n');
    result += QString::fromLocal8Bit(symbols[i]);
  }
  std::free(symbols);
  return result;
}

const char* Exception::what() const noexcept {
  try {
    // The string is held in a member because the returned pointer must outlive this call.
    if (!FWhat) FWhat = std::make_shared<const std::string>(FMessage.toStdString());
    return FWhat->c_str();
  } catch (...) {
    // Converting or allocating may throw, and an exception leaving a noexcept function would end
    // the program.
    return "Exception";
  }
}

EOSError::EOSError(int errnoValue, const QString& message)
    : Exception(message), FErrno(errnoValue), FCode(errnoValue) {}
EOSError::EOSError(int errnoValue, int code, const QString& message)
    : Exception(message), FErrno(errnoValue), FCode(code) {}

void AssertionFailed(const QString& text) { throw EAssertionFailed(text); }

QString ExceptionClassName(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return QString::fromLatin1(ex->ClassName());
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below; on failure the raw type
  // name is used.
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
  std::free(demangled);
  return name;
}

QString ExceptionText(const std::exception& e) {
  QString message;
  if (auto* ex = dynamic_cast<const Exception*>(&e))
    message = ex->Message();
  else
    message = QString::fromLocal8Bit(e.what());
  return ExceptionClassName(e) + QStringLiteral(": ") + message;
}
