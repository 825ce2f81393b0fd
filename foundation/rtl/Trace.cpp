#include "foundation/rtl/Trace.h"

#include "foundation/rtl/Exceptions.h"

#include <memory>
#include <mutex>

namespace {
std::mutex& SinkMutex() {
  static auto* m = new std::mutex;  // never destroyed: threads may trace during exit
  return *m;
}
std::shared_ptr<const TTraceSink>& Sink() {
  static auto* s = new std::shared_ptr<const TTraceSink>;
  return *s;
}
}  // namespace

void TraceLine(const QString& line) {
  std::shared_ptr<const TTraceSink> sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink && *sink) (*sink)(line);
}

void TraceException(const std::exception& e) {
  QString stack;
  QString message;
  if (auto* ex = dynamic_cast<const Exception*>(&e)) {
    stack = ex->StackTrace();
    message = ex->Message();
  } else {
    message = QString::fromLocal8Bit(e.what());
  }
  TraceLine(QStringLiteral("%1: %2. Stack: %3").arg(ExceptionClassName(e), message, stack));
}

void TraceCurrentException(const char* where) {
  try {
    throw;
  } catch (const std::exception& e) {
    TraceException(e);
  } catch (...) {
    TraceLine(QStringLiteral("%1: unknown exception").arg(QLatin1String(where)));
  }
}

void SetTraceSink(TTraceSink sink) {
  auto next = sink ? std::make_shared<const TTraceSink>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(next);
}
