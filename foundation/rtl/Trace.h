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
void SetTraceSink(TTraceSink sink);
