/*
 * Keeps one stretch of a resource in an unnamed file or, failing that, in a byte array, addressed
 * by positions in the resource. Begin picks the store, Append extends FEnd, and Read hands bytes
 * out and moves FStart when it reads from the front. Both stores turn a position into an offset by
 * subtracting FBase. Begin and EndAt go through Drop first, so no state of an earlier stretch
 * survives.
 */
#include "remotefs/http/AnswerSpool.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Shared by all spools; 0 stands for the default bound.
std::atomic<std::int64_t> gLimit{0};
}

std::int64_t TAnswerSpool::Limit() {
  const std::int64_t limit = gLimit.load();
  return limit > 0 ? limit : kDefaultLimit;
}

void TAnswerSpool::SetLimit(std::int64_t ABytes) {
  gLimit.store(ABytes);
}

QString TAnswerSpool::Folder() {
  const QByteArray folder = qgetenv("TMPDIR");
  return folder.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(folder);
}

TAnswerSpool::~TAnswerSpool() {
  Drop();
}

void TAnswerSpool::Drop() {
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
  FInMemory = false;
  FMemory.clear();
  FMemory.squeeze();
  FBase = FStart = FEnd = 0;
  FEndConfirmed = false;
  FFull = false;
  FProblem.clear();
}

void TAnswerSpool::EndAt(std::int64_t APosition) {
  Drop();
  FBase = FStart = FEnd = APosition;
  // With no store behind it, Read at exactly APosition returns 0 before it would touch a file, and
  // -1 anywhere else.
  FEndConfirmed = true;
}

void TAnswerSpool::Begin(std::int64_t APosition) {
  Drop();
  FBase = FStart = FEnd = APosition;
  const QString folder = Folder();
  FFile = ::open(folder.toLocal8Bit().constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (FFile >= 0) return;
  // Saved at once, since building the message may change errno.
  const int error = errno;
  FInMemory = true;
  FProblem = QStringLiteral("No file for the rest of the answer in the temporary folder %1: %2; up to %3 bytes of it "
                            "are kept in memory")
                 .arg(folder, QString::fromLocal8Bit(std::strerror(error)))
                 .arg(std::min(Limit(), kMemoryLimit));
}

std::int64_t TAnswerSpool::Room() const {
  // Only unread bytes count: with a limit of 100 and a stretch of [40, 130), 10 more fit, and
  // reading from the front makes room again.
  return (FInMemory ? std::min(Limit(), kMemoryLimit) : Limit()) - (FEnd - FStart);
}

bool TAnswerSpool::Append(const char* AData, std::size_t ASize) {
  if (FFull) return false;
  // Room is negative when the limit was lowered below what is already held; the clamp then takes
  // nothing.
  const std::size_t take = std::size_t(std::clamp<std::int64_t>(Room(), 0, std::int64_t(ASize)));
  if (FInMemory) {
    // What was read from the front goes before the stretch grows.
    if (FStart > FBase && FStart - FBase >= FEnd - FStart) {
      // Waiting until the read part is at least as long as the unread one keeps the moving cheap:
      // with FBase 0, FStart 60 and FEnd 100, 60 bytes go and 40 move.
      FMemory.remove(0, qsizetype(FStart - FBase));
      FBase = FStart;
    }
    FMemory.append(AData, qsizetype(take));
    FEnd += std::int64_t(take);
  }
  for (std::size_t done = 0; !FInMemory && done < take;) {
    const ssize_t n = ::pwrite(FFile, AData + done, take - done, FEnd - FBase);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so a full folder is reported.
      const int error = n < 0 ? errno : ENOSPC;
      FFull = true;
      FProblem = QStringLiteral("The temporary folder %1 holds no more of the answer: %2")
                     .arg(Folder(), QString::fromLocal8Bit(std::strerror(error)));
      return false;
    }
    done += std::size_t(n);
    // Advanced per write, so bytes stored before a later failure stay readable.
    FEnd += n;
  }
  if (take == ASize) return true;
  FFull = true;
  FProblem = QStringLiteral("The answer is kept only up to %1 bytes at a time")
                 .arg(FInMemory ? std::min(Limit(), kMemoryLimit) : Limit());
  return false;
}

std::int64_t TAnswerSpool::Read(std::int64_t APosition, void* AData, std::int64_t ACount) {
  // An unconfirmed end gives -1, not 0: more of the resource may follow.
  if (APosition < FStart || APosition > FEnd || (APosition == FEnd && !FEndConfirmed)) return -1;
  if (APosition == FEnd) return 0;
  std::int64_t done = 0;
  const std::int64_t want = std::min(ACount, FEnd - APosition);
  if (FInMemory) {
    std::memcpy(AData, FMemory.constData() + (APosition - FBase), std::size_t(want));
    if (APosition == FStart) FStart += want;
    return want;
  }
  while (done < want) {
    const ssize_t n =
        ::pread(FFile, static_cast<char*>(AData) + done, std::size_t(want - done), APosition + done - FBase);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  // A spool that cannot be read back is no spool: the server is asked.
  if (done == 0) {
    Drop();
    return -1;
  }
  // Read from its front, as a copy reads: what was handed on leaves the folder, so a
  // reader that keeps its own copy (a file of unknown size) does not hold it twice.
  if (APosition == FStart && ::fallocate(FFile, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, FStart - FBase, done) == 0)
    FStart += done;
  return done;
}
