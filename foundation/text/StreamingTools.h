#pragma once
// The small binary encoding of the system's own record files (little-endian, no
// padding), stream copying, and a byte stream over an IStream.
//
//   32-bit value         4 bytes, least significant first (signed or unsigned alike)
//   64-bit integer       8 bytes, least significant first
//   8-bit string         32-bit byte count n, then the n bytes, no terminator
//
// Every primitive transfers the whole item or raises the stream's read / write error.

#include "foundation/rtl/IStream.h"
#include "foundation/rtl/Streams.h"

#include <QByteArray>

#include <functional>
#include <memory>

void StreamWriteInteger(TStream& stream, qint32 value);
void StreamWriteDWord(TStream& stream, quint32 value);
void StreamWriteInt64(TStream& stream, qint64 value);
void StreamWriteAnsiString(TStream& stream, const QByteArray& value);

qint32 StreamReadInteger(TStream& stream);
quint32 StreamReadDWord(TStream& stream);
qint64 StreamReadInt64(TStream& stream);
// A declared length beyond the bytes left raises EReadError before anything is
// reserved, so a damaged record cannot ask for gigabytes.
QByteArray StreamReadAnsiString(TStream& stream);

using TCopyStreamProgress = std::function<void(qint64 copiedSoFar)>;

// Copies up to count bytes from the source's position to the target's, in blocks of
// 64 KiB (count below 1 MiB) or 1 MiB. The progress event, when set, is called before
// each block with the bytes copied so far. A source that ends early is no error: the
// bytes copied are returned. A target that takes fewer bytes than given raises
// EInOutError; a failing source raises through its own Read.
qint64 CopyStream(TStream& source, TStream& target, qint64 count,
                  const TCopyStreamProgress& progress = TCopyStreamProgress());

// Moves a file descriptor's position (origin 0 = start, 1 = current, 2 = end) and
// answers the new one; a failure raises EOSError.
qint64 FileSeek64(int handle, qint64 offset, int origin);

// A byte stream over an IStream. Reads pass the stream's count through and end the
// data on a short read; a failure code from any operation, Read included, raises
// EOleSysError carrying that code.
class TIStreamWrapper : public TStream {
 public:
  explicit TIStreamWrapper(IStreamPtr stream);

  qint64 Read(void* buffer, qint64 count) override;
  qint64 Write(const void* buffer, qint64 count) override;
  qint64 Seek(qint64 offset, TSeekOrigin origin) override;
  // The 32-bit form: origin 0, 1 or 2; answers the low 32 bits of the new position.
  qint32 Seek(qint32 offset, quint16 origin);
  void SetSize(qint64 newSize) override;

  const IStreamPtr& InnerIStream() const { return FStream; }

 private:
  IStreamPtr FStream;
};
