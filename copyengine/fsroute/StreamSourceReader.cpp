#include "copyengine/fsroute/StreamSourceReader.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>

TSFStreamSourceReader::~TSFStreamSourceReader() {
  Close();
}

void TSFStreamSourceReader::Open(const QString& APath) {
  Close();
  FPath = APath;
  ICommonFSItemPtr item;
  try {
    // The file system's own reason (a refused login, a server that went quiet) is
    // what the user needs to read, not "not found".
    item = SFRoutedFind(APath);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw ELastWin32Error(EIO, e.Message());
  }
  const auto file = Supports<ICommonFileFSItem>(item);
  if (!file) throw ELastWin32Error(ENOENT);
  try {
    // A file system that cannot tell the size leaves it unknown: the stream tells.
    try {
      FSize = SFKnownSize(file->GetSize());
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      TraceException(e);
      FSize = -1;
    }
    FWriteTime = SFRoutedWriteTime(item);
    FStream = file->GetStream(false);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw ELastWin32Error(EIO, e.Message());
  }
  if (!FStream) throw ELastWin32Error(EACCES, QStringLiteral("The file system gives no stream to read %1").arg(APath));
  FPosition = 0;
  if (FSize < 0) Spool();
  FDevice = 0;
  FInode = 0;
  if (struct stat st {}; APath.startsWith(u'/') && ::lstat(PathCodec::Encode(APath).constData(), &st) == 0) {
    FDevice = st.st_dev;
    FInode = st.st_ino;
  }
}

void TSFStreamSourceReader::Reopen() {
  const QString path = FPath;
  Open(path);
}

void TSFStreamSourceReader::Close() {
  FStream.reset();
  FPosition = -1;
  if (FSpool >= 0) ::close(FSpool);
  FSpool = -1;
}

void TSFStreamSourceReader::Spool() {
  QByteArray folder = qgetenv("TMPDIR");
  if (folder.isEmpty()) folder = "/tmp";
  const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    throw ELastWin32Error(errno, QStringLiteral("No temporary file for %1 of unknown size").arg(FPath));
  FSpool = fd;
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  try {
    for (;;) {
      quint32 got = 0;
      const HRESULT hr = FStream->Read(buffer.data(), quint32(buffer.size()), &got);
      // With no size to tell the end, a failing read is an error, never the end.
      if (Failed(hr)) throw ELastWin32Error(EIO, QStringLiteral("Reading %1 failed").arg(FPath));
      if (got == 0) break;
      for (quint32 done = 0; done < got;) {
        const ssize_t n = ::pwrite(FSpool, buffer.data() + done, got - done, total + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int error = n < 0 ? errno : ENOSPC;
          throw ELastWin32Error(error, QStringLiteral("The temporary folder %1 cannot hold %2 of unknown size: %3")
                                           .arg(QString::fromLocal8Bit(folder), FPath, GetWinErrorMessageString(error)));
        }
        done += quint32(n);
      }
      total += got;
    }
  } catch (const EOSError&) {
    Close();
    throw;
  } catch (const Exception& e) {
    Close();
    throw ELastWin32Error(EIO, e.Message());
  }
  FStream.reset();
  FSize = total;
}

std::int64_t TSFStreamSourceReader::Seek(std::int64_t APosition) {
  if (FSpool >= 0) return FPosition = APosition;
  if (!FStream) return -1;
  if (APosition == FPosition) return APosition;
  try {
    quint64 reached = 0;
    if (Failed(FStream->Seek(APosition, STREAM_SEEK_SET, &reached))) {
      FPosition = -1;
      return -1;
    }
    FPosition = std::int64_t(reached);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    // A stream that reaches its server only now (a server that cannot be reached) fails
    // with the server's reason, which a position of -1 would hide.
    TraceException(e);
    FPosition = -1;
    throw Exception(e.Message());
  }
  return FPosition;
}

TReadResult TSFStreamSourceReader::Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool) {
  TReadResult result;
  if (FSpool >= 0) {
    while (result.Bytes < ALength) {
      const ssize_t n = ::pread(FSpool, static_cast<char*>(ABuffer) + result.Bytes, ALength - result.Bytes,
                                AOffset + std::int64_t(result.Bytes));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result.Errno = errno;
      if (n <= 0) break;
      result.Bytes += std::size_t(n);
    }
    return result;
  }
  if (!FStream) {
    result.Errno = EBADF;
    return result;
  }
  try {
    if (Seek(AOffset) != AOffset) {
      result.Errno = EIO;
      return result;
    }
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    result.Errno = EIO;
    result.Reason = e.Message();
    return result;
  }
  auto* to = static_cast<std::uint8_t*>(ABuffer);
  try {
    while (result.Bytes < ALength) {
      const quint32 want = quint32(std::min<std::size_t>(ALength - result.Bytes, 1u << 30));
      quint32 got = 0;
      const HRESULT hr = FStream->Read(to + result.Bytes, want, &got);
      result.Bytes += got;
      FPosition += got;
      // Some streams end a read at the end of the data with a failure code: the
      // count tells the end, and a read inside the file that fails is an error.
      if (Failed(hr) && AOffset + std::int64_t(result.Bytes) < FSize) {
        result.Errno = EIO;
        break;
      }
      if (got == 0 || Failed(hr)) break;
    }
  } catch (const EOSError& e) {
    // A stream that refuses the data for good says so with EPROTO: re-reading cannot help.
    // Bytes that came before the refusal count: the block is short, and the next read
    // meets the refusal.
    TraceException(e);
    result.Errno = EIO;
    result.Reason = e.Message();
    result.Refused = e.Errno() == EPROTO && result.Bytes == 0;
  } catch (const Exception& e) {
    TraceException(e);
    result.Errno = EIO;
    result.Reason = e.Message();
  }
  if (result.Errno != 0) {
    FPosition = -1;
  } else if (result.Bytes < ALength && AOffset + std::int64_t(ALength) <= FSize) {
    // A stream that ends before the file's listed size: a read that came up short, and
    // one that brings nothing meets the stream's end, which no re-read moves. The bytes
    // that came count; the rest is recorded damaged, with the reason.
    result.Errno = EIO;
    result.Reason = QStringLiteral("%1 ends at byte %2, before its listed size of %3 bytes")
                        .arg(FPath)
                        .arg(AOffset + std::int64_t(result.Bytes))
                        .arg(FSize);
    result.Refused = result.Bytes == 0;
  }
  return result;
}

bool TSFStreamSourceReader::Stat(struct stat& AStat) const {
  if (!IsOpen()) return false;
  AStat = {};
  AStat.st_mode = S_IFREG | 0644;
  AStat.st_size = FSize;
  AStat.st_mtim = FWriteTime;
  AStat.st_atim = FWriteTime;
  AStat.st_dev = FDevice;
  AStat.st_ino = FInode;
  return true;
}
