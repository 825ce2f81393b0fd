/*
 * Gives the stream base class its common helpers and implements streams over memory and over POSIX
 * file descriptors. The helpers are built on the virtual Read, Write and Seek, so they work for
 * either kind; a transfer that must be complete goes through ReadBuffer or WriteBuffer, which turn
 * a short count into an exception. The memory stream keeps a byte array and a position, and the
 * file stream leaves its position to the system. Errors are raised as exceptions rather than
 * returned.
 */
#include "foundation/rtl/Streams.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString OSText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void RaiseOS(int error, const QString& what) {
  throw EOSError(error, QStringLiteral("%1. %2").arg(what, OSText(error)));
}

}  // namespace

// ---------------------------------------------------------------- TStream

qint64 TStream::Size() {
  // Finding the size moves the stream to its end, so the old position is noted first and restored
  // afterwards.
  const qint64 position = Seek(qint64(0), soCurrent);
  const qint64 size = Seek(qint64(0), soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(qint64) {
  throw ENotSupported(QStringLiteral("The stream size cannot be changed"));
}

void TStream::ReadBuffer(void* buffer, qint64 count) {
  // A short count from Read is normal at the end of the data; here it is an error. A count of zero
  // never reaches Read.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, qint64 count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(QStringLiteral("Stream write error"));
}

qint64 TStream::CopyFrom(TStream& source, qint64 count) {
  // Zero stands for the whole source, which is rewound first; any other count is taken from the
  // source's current position. The target is not rewound in either case.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const qint64 result = count;
  constexpr qint64 kBlock = 1024 * 1024;
  // The buffer is no larger than the copy needs: 10 bytes get a 10-byte buffer, while 2.5 MiB pass
  // through a 1 MiB buffer as blocks of 1, 1 and 0.5 MiB. The lower limit of 1 keeps it from being
  // empty.
  std::vector<char> buffer(static_cast<size_t>(std::clamp<qint64>(count, 1, kBlock)));
  while (count > 0) {
    const qint64 n = std::min<qint64>(count, kBlock);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// ---------------------------------------------------------------- TMemoryStream

TMemoryStream::TMemoryStream(const QByteArray& bytes) : FData(bytes) {}

qint64 TMemoryStream::Read(void* buffer, qint64 count) {
  // With the position past the end this difference is negative, which the next line treats as end
  // of data.
  const qint64 n = std::min(count, FData.size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, FData.constData() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

qint64 TMemoryStream::Write(const void* buffer, qint64 count) {
  if (count <= 0) return 0;
  // Compared by subtraction, since adding first could overflow the signed end position.
  if (count > std::numeric_limits<qint64>::max() - FPosition)
    throw EOutOfMemory(QStringLiteral("Out of memory"));
  const qint64 end = FPosition + count;
  // SetSize also clears any gap between the old end and the position. It does not move the
  // position here, because end lies beyond it.
  if (end > FData.size()) SetSize(end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

qint64 TMemoryStream::Seek(qint64 offset, TSeekOrigin origin) {
  qint64 base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case TSeekOrigin::soEnd:
      base = FData.size();
      break;
  }
  // A negative position would let the next write land before the block.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > std::numeric_limits<qint64>::max() - base))
    throw EStreamError(QStringLiteral("Invalid stream position %1").arg(offset));
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::SetSize(qint64 newSize) {
  if (newSize < 0) throw EStreamError(QStringLiteral("Invalid stream size %1").arg(newSize));
  const qsizetype old = FData.size();
  try {
    FData.resize(newSize);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(QStringLiteral("Out of memory"));
  }
  // The bytes added by resize are uninitialized, so they are cleared before anyone can read them.
  if (newSize > old) std::memset(FData.data() + old, 0, static_cast<size_t>(newSize - old));
  // A shrink pulls the position back to the new end; growing leaves it alone.
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const qint64 size = source.Size();
  // The old content is given up before the read, so a source that fails midway does not leave the
  // previous data in place.
  SetSize(size);
  if (size != 0) source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
  // The whole block is written whatever this stream's position is, starting at the target's
  // current position.
  target.WriteBuffer(FData.constData(), FData.size());
}

void TMemoryStream::SaveToFile(const QString& fileName) {
  // Whole-file saves replace the target only once the new content is on disk.
  WriteFileAtomically(fileName, FData);
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const QString& fileName, quint16 mode) : FFileName(fileName) {
  const QByteArray path = PathCodec::Encode(fileName);
  // All bits of fmCreate must be set, so a mode that shares only some of them still opens an
  // existing file.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    // The low two bits select the access; a value that is neither of the two write modes opens
    // read-only.
    switch (mode & 3) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
      default:
        flags |= O_RDONLY;
        break;
    }
  }
  do {
    FHandle = ::open(path.constData(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) {
    // errno is saved at once because building the message may call functions that change it.
    const int error = errno;
    const QString text = create ? QStringLiteral("Cannot create file \"%1\". %2")
                                : QStringLiteral("Cannot open file \"%1\". %2");
    const QString message = text.arg(fileName, OSText(error));
    if (create) throw EFCreateError(message);
    throw EFOpenError(message);
  }
}

TFileStream::~TFileStream() {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (FHandle >= 0) ::close(FHandle);
}

qint64 TFileStream::Read(void* buffer, qint64 count) {
  char* p = static_cast<char*>(buffer);
  qint64 done = 0;
  // One read call may deliver less than asked, for example from a pipe, so the loop goes on until
  // count is reached or the data ends. A result below count therefore means the end was met, which
  // is what ReadBuffer relies on.
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<qint64>(count - done, 0x7FFFF000));
    const ssize_t n = ::read(FHandle, p + done, chunk);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived; done is unchanged, so the same
      // request is repeated.
      if (errno == EINTR) continue;
      RaiseOS(errno, QStringLiteral("Cannot read file \"%1\"").arg(FFileName));
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

qint64 TFileStream::Write(const void* buffer, qint64 count) {
  const char* p = static_cast<const char*>(buffer);
  qint64 done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<qint64>(count - done, 0x7FFFF000));
    const ssize_t n = ::write(FHandle, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOS(errno, QStringLiteral("Cannot write file \"%1\"").arg(FFileName));
    }
    // A write that accepts nothing would repeat this loop forever, so it is raised as an I/O
    // error.
    if (n == 0) RaiseOS(EIO, QStringLiteral("Cannot write file \"%1\"").arg(FFileName));
    done += n;
  }
  return done;
}

qint64 TFileStream::Seek(qint64 offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0) RaiseOS(errno, QStringLiteral("Cannot seek in file \"%1\"").arg(FFileName));
  return result;
}

qint64 TFileStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0)
    RaiseOS(errno, QStringLiteral("Cannot read the size of \"%1\"").arg(FFileName));
  // Devices and pipes report no size in stat; ask the end of the file instead.
  if (S_ISREG(st.st_mode)) return st.st_size;
  return TStream::Size();
}

void TFileStream::SetSize(qint64 newSize) {
  int result;
  do {
    result = ::ftruncate(FHandle, static_cast<off_t>(newSize));
  } while (result != 0 && errno == EINTR);
  if (result != 0) RaiseOS(errno, QStringLiteral("Cannot set the size of \"%1\"").arg(FFileName));
  // ftruncate does not move the file position, so it is set to the new end here. TMemoryStream
  // differs: it moves its position only when that lies past the new end.
  Seek(newSize, soBeginning);
}
