#include "foundation/rtl/Trace.h"

#include "foundation/rtl/Exceptions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {
std::mutex& SinkMutex() {
  static auto* m = new std::mutex;  // never destroyed: threads may trace during exit
  return *m;
}
// Every copy thread traces several lines per file: the sink is found by one atomic
// load, with no lock and no reference count to share between those threads.
std::atomic<const TTraceSink*>& CurrentSink() {
  static std::atomic<const TTraceSink*> s{nullptr};
  return s;
}
// A sink once set is kept for the process's life: another thread may still be calling
// it as it is replaced, and threads trace during exit. It is set once outside tests.
std::vector<std::unique_ptr<const TTraceSink>>& KeptSinks() {
  static auto* kept = new std::vector<std::unique_ptr<const TTraceSink>>;
  return *kept;
}
}  // namespace

void TraceLine(const QString& line) {
  if (const TTraceSink* sink = CurrentSink().load(std::memory_order_acquire)) (*sink)(line);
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
  std::lock_guard<std::mutex> lock(SinkMutex());
  const TTraceSink* next = nullptr;
  if (sink) {
    KeptSinks().push_back(std::make_unique<const TTraceSink>(std::move(sink)));
    next = KeptSinks().back().get();
  }
  CurrentSink().store(next, std::memory_order_release);
}
