// trace_bench: the cost of one trace line in the in-memory trace log, as the copy
// threads pay it, and of copying the log out as the crash report does.
//
//   trace_bench [lines per thread, default 200000] [threads, default 2]
//
// Prints nanoseconds per line written and milliseconds per copy of the whole log.
#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/Trace.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
  InitializeInMemoryLog();
  const QString path = QStringLiteral("/data/some/folder/with/a/file-name-0001.bin");
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < lines; ++i) {
        // The shapes the copy path writes: a fixed text, and one with a path.
        if (i % 2)
          TraceLine(QStringLiteral("TCopyFileThread.Execute"));
        else
          TraceLine(QStringLiteral("TSFCopyJob.CopyFile ") + path);
      }
    });
  for (auto& w : workers) w.join();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  const auto copyStart = Clock::now();
  QStringList copy;
  GetInMemoryLogLines(copy);
  const double copyMs = std::chrono::duration<double, std::milli>(Clock::now() - copyStart).count();
  std::printf(
      "{\"lines\": %d, \"threads\": %d, \"ns_per_line_per_thread\": %.1f, \"copy_ms\": %.2f, \"copied\": "
      "%lld}\n",
      lines * threads, threads, ns / (static_cast<double>(lines) * threads) * threads, copyMs,
      static_cast<long long>(copy.size()));
  return 0;
}
