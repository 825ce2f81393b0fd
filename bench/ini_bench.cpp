// ini_bench: the INI store's time and memory for deep section names, which must grow
// with the input, not with its square or cube.
//
//   ini_bench [largest depth, default 16000]
//
// For each depth (doubling up to the largest) it loads one "[a/a/.../a]" header, saves
// the store (every parent becomes a line of its own, so the saved text is quadratic in
// the depth by the file format) and loads that saved text again. Prints the input size,
// the time of each load, the time per input byte and the memory the loaded store holds
// per input byte; both stay flat when the store is linear in its input.
#include "foundation/options/IniTools.h"

#include <QBuffer>
#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {

// Bytes the heap has handed out and not taken back.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct TStep {
  double Seconds;
  long long HeldBytes;
};

TStep Load(const QByteArray& AText, TINIOptions& AStore) {
  const std::size_t before = HeapInUse();
  QBuffer buffer;
  buffer.setData(AText);
  buffer.open(QIODevice::ReadOnly);
  const auto start = std::chrono::steady_clock::now();
  AStore.LoadFromStream(buffer);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  buffer.close();
  buffer.setData(QByteArray());
  return {seconds, static_cast<long long>(HeapInUse()) - static_cast<long long>(before)};
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 16000;
  std::printf("%8s %10s %10s %10s %10s | %12s %10s %10s %10s\n", "depth", "line B", "load s", "ns/B", "held/B",
              "saved B", "load s", "ns/B", "held/B");
  for (int depth = 500; depth <= largest; depth *= 2) {
    QByteArray header = "[a";
    for (int i = 1; i < depth; ++i) header += "/a";
    header += "]\r\nX=1\r\n";
    TINIOptions one;
    const TStep first = Load(header, one);
    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    one.SaveToStream(saved);
    const QByteArray savedText = saved.data();
    TINIOptions again;
    const TStep second = Load(savedText, again);
    std::printf("%8d %10lld %10.3f %10.1f %10.1f | %12lld %10.3f %10.1f %10.1f\n", depth,
                static_cast<long long>(header.size()), first.Seconds, first.Seconds * 1e9 / double(header.size()),
                double(first.HeldBytes) / double(header.size()), static_cast<long long>(savedText.size()),
                second.Seconds, second.Seconds * 1e9 / double(savedText.size()),
                double(second.HeldBytes) / double(savedText.size()));
    std::fflush(stdout);
  }
  return 0;
}
