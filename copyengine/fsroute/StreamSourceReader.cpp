#include "copyengine/fsroute/StreamSourceReader.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <cerrno>
#include <cstdint>

void TSFStreamSourceReader::Open(const QString& APath) {
  Close();
  FPath = APath;
  const ICommonFSItemPtr item = SFRoutedItem(APath);
  const auto file = Supports<ICommonFileFSItem>(item);
  if (!file) throw ELastWin32Error(ENOENT);
  try {
    FSize = file->GetSize();
    FWriteTime = SFRoutedWriteTime(item);
    FStream = file->GetStream(false);
  } catch (const Exception& e) {
    throw ELastWin32Error(EIO, e.Message());
  }
  if (!FStream) throw ELastWin32Error(EACCES, QStringLiteral("The file system gives no stream to read %1").arg(APath));
  FPosition = 0;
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
}

std::int64_t TSFStreamSourceReader::Seek(std::int64_t APosition) {
  if (!FStream) return -1;
  if (APosition == FPosition) return APosition;
  try {
    quint64 reached = 0;
    if (Failed(FStream->Seek(APosition, STREAM_SEEK_SET, &reached))) {
      FPosition = -1;
      return -1;
    }
    FPosition = std::int64_t(reached);
  } catch (const Exception& e) {
    TraceException(e);
    FPosition = -1;
  }
  return FPosition;
}

TReadResult TSFStreamSourceReader::Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool) {
  TReadResult result;
  if (!FStream) {
    result.Errno = EBADF;
    return result;
  }
  if (Seek(AOffset) != AOffset) {
    result.Errno = EIO;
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
  } catch (const Exception& e) {
    TraceException(e);
    result.Errno = EIO;
  }
  if (result.Errno != 0) FPosition = -1;
  // A file that ends before its listed size is a read that came up short.
  else if (result.Bytes < ALength && AOffset + std::int64_t(ALength) <= FSize)
    result.Errno = EIO;
  return result;
}

bool TSFStreamSourceReader::Stat(struct stat& AStat) const {
  if (!FStream) return false;
  AStat = {};
  AStat.st_mode = S_IFREG | 0644;
  AStat.st_size = FSize;
  AStat.st_mtim = FWriteTime;
  AStat.st_atim = FWriteTime;
  AStat.st_dev = FDevice;
  AStat.st_ino = FInode;
  return true;
}
