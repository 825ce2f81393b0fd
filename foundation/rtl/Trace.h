#pragma once
// Trace lines ("TClass.Method", "[Error]: ...") go to the process's trace sink.
// The in-memory trace log installs itself as the sink at start-up; until then,
// lines are dropped. Safe from any thread.

#include <QString>

#include <exception>
#include <functional>

using TTraceSink = std::function<void(const QString& line)>;

void TraceLine(const QString& line);
// Writes "<class name>: <message>. Stack: <stack>" for an exception.
void TraceException(const std::exception& e);
// For a catch-all handler: traces the exception being handled, or "<where>: unknown
// exception" when it is not a std::exception. Call only inside a catch block.
void TraceCurrentException(const char* where);
// A sink once set is kept, with whatever it holds, until the process ends: a thread may
// still be inside it when it is replaced. Set it rarely (start-up does, once).
void SetTraceSink(TTraceSink sink);
