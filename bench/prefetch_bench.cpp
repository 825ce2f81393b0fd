// Copies one file block by block the way the copy worker does, either reading each
// block from the source itself or taking it from the read-ahead; prints the seconds.
//
//   prefetch_bench evict SOURCE                  drop SOURCE from the page cache
//   prefetch_bench plain SOURCE TARGET BLOCK_KB
//   prefetch_bench prefetch SOURCE TARGET BLOCK_KB
#include "copyengine/platform/SourceFile.h"
#include "copyengine/prefetch/SFPrefetchManager.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the exit code, so main can report and leave in a single return statement.
int Fail(const char* AText) {
  std::fprintf(stderr, "prefetch_bench: %s\n", AText);
  return 2;
}

// write may take only part of the data, so the loop advances past what was accepted until nothing
// is left. An interrupted call is retried; a return of zero counts as failure, which keeps the
// loop from spinning without progress.
bool WriteAll(int AFd, const char* AData, std::size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::write(AFd, AData, ALength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return Fail("usage: prefetch_bench evict|plain|prefetch SOURCE [TARGET BLOCK_KB]");
  const std::string mode = argv[1];
  const QString source = QString::fromLocal8Bit(argv[2]);
  if (mode == "evict") {
    // The flush has to precede the advice, because DONTNEED leaves dirty pages in the cache.
    // Offset 0 with length 0 covers the whole file.
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot open the source");
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return 0;
  }
  if (argc < 5) return Fail("plain and prefetch need TARGET and BLOCK_KB");
  const QString target = QString::fromLocal8Bit(argv[3]);
  const int block = std::stoi(argv[4]) * 1024;
  if (block <= 0) return Fail("BLOCK_KB must be positive");

  // The clock starts before the files are opened and the read-ahead is set up, so that cost is
  // part of the total.
  const auto start = std::chrono::steady_clock::now();
  SourceFile src(source);
  const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Fail("cannot create the target");
  // Stays null in plain mode, which the copy loop takes as the sign to read from the source.
  std::shared_ptr<TSFPrefetchManager> manager;
  if (mode == "prefetch") {
    manager = TSFPrefetchManager::Create();
    manager->PrefetchFileBegin(source, target, block, nullptr);
    manager->NoFilesMore();
  } else if (mode != "plain") {
    return Fail("unknown mode");
  }

  std::vector<char> buffer(static_cast<std::size_t>(block));
  std::int64_t fromBuffer = 0;
  double readSeconds = 0;
  double writeSeconds = 0;
  for (std::int64_t pos = 0; pos < src.Size();) {
    // The last block is cut to what remains: 2,500,000 bytes at 1024 KB go as 1,048,576, 1,048,576
    // and 402,848. An empty source never enters the loop.
    const int want = static_cast<int>(std::min<std::int64_t>(block, src.Size() - pos));
    std::uint32_t got = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // A refused or short block from the read-ahead is read again in full from the source at the
    // same offset, overwriting the buffer, and isn't counted in fromBuffer. The time of the failed
    // try still counts as reading.
    if (!manager || !manager->ReadBlockOfThePrefetchedFile(source, pos, want, buffer.data(), got) ||
        got < static_cast<std::uint32_t>(want)) {
      const TReadResult r = src.Read(pos, buffer.data(), static_cast<std::size_t>(want));
      if (r.Bytes != static_cast<std::size_t>(want)) return Fail("read failed");
      got = static_cast<std::uint32_t>(want);
    } else {
      fromBuffer += got;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!WriteAll(out, buffer.data(), got)) return Fail("write failed");
    readSeconds += std::chrono::duration<double>(t1 - t0).count();
    writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    pos += got;
  }
  if (manager) manager->PrefetchFileCancel(source);
  ::fdatasync(out);
  ::close(out);
  // Taken after fdatasync, so the total includes the wait for the disk, which writeSeconds leaves
  // out.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %lld\n", seconds, static_cast<long long>(fromBuffer));
  std::fprintf(stderr, "reading %.3f s, writing %.3f s\n", readSeconds, writeSeconds);
  return 0;
}
