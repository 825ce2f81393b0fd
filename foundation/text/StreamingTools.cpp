/*
 * Stores integers and length-prefixed byte strings on a TStream in little-endian order, copies
 * between streams, seeks in file handles and lets an IStream be used through the wrapper's Read,
 * Write, Seek and SetSize. The records carry no type marks, so a reader must call the matching
 * functions in the order in which the writer did. Failures surface as exceptions, while reaching
 * the end of the data in a copy or a wrapped read only gives a smaller count.
 */
#include "foundation/text/StreamingTools.h"

#include "foundation/rtl/Exceptions.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

// ---------------------------------------------------------------- primitives

void StreamWriteInteger(TStream& stream, qint32 value) {
  StreamWriteDWord(stream, static_cast<quint32>(value));
}

void StreamWriteDWord(TStream& stream, quint32 value) {
  uchar bytes[4];
  // The byte order is fixed here whatever the machine uses: 0x01020304 is stored as 04 03 02 01.
  qToLittleEndian(value, bytes);
  stream.WriteBuffer(bytes, sizeof bytes);
}

void StreamWriteInt64(TStream& stream, qint64 value) {
  uchar bytes[8];
  qToLittleEndian(value, bytes);
  stream.WriteBuffer(bytes, sizeof bytes);
}

void StreamWriteAnsiString(TStream& stream, const QByteArray& value) {
  // The length field has 32 bits; a longer string cannot be recorded faithfully.
  if (static_cast<quint64>(value.size()) > 0xFFFFFFFFu)
    throw EWriteError(QStringLiteral("Stream write error"));
  StreamWriteDWord(stream, static_cast<quint32>(value.size()));
  // An empty string is just its four zero length bytes, which the reader turns back into an empty
  // array.
  if (!value.isEmpty()) stream.WriteBuffer(value.constData(), value.size());
}

qint32 StreamReadInteger(TStream& stream) {
  return static_cast<qint32>(StreamReadDWord(stream));
}

quint32 StreamReadDWord(TStream& stream) {
  uchar bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  return qFromLittleEndian<quint32>(bytes);
}

qint64 StreamReadInt64(TStream& stream) {
  uchar bytes[8];
  stream.ReadBuffer(bytes, sizeof bytes);
  return qFromLittleEndian<qint64>(bytes);
}

QByteArray StreamReadAnsiString(TStream& stream) {
  // The length is signed on the stream: a set top bit is a damaged record.
  const qint32 length = StreamReadInteger(stream);
  if (length == 0) return QByteArray();
  // Comparing with the bytes left in the stream comes before the allocation, so a damaged length
  // cannot request a huge buffer. The stream must therefore know its Size and Position.
  if (length < 0 || length > stream.Size() - stream.Position())
    throw EReadError(QStringLiteral("Stream read error"));
  QByteArray result(length, Qt::Uninitialized);
  stream.ReadBuffer(result.data(), length);
  return result;
}

// ---------------------------------------------------------------- copying

qint64 CopyStream(TStream& source, TStream& target, qint64 count, const TCopyStreamProgress& progress) {
  // A count of 100000 uses 64 KiB blocks: one of 65536 bytes, then one of 34464.
  const qint64 blockSize = count < 1048576 ? 65536 : 1048576;
  std::vector<char> buffer(static_cast<size_t>(blockSize));
  qint64 total = 0;
  qint64 remaining = count;
  do {
    // Called before each block with the bytes already copied, so the first call reports 0.
    if (progress) progress(total);
    const qint64 read = source.Read(buffer.data(), std::min(remaining, blockSize));
    // A source that ends early is not an error here; the caller must compare the returned total
    // with count.
    if (read <= 0) break;
    const qint64 written = target.Write(buffer.data(), read);
    if (written != read)
      throw EInOutError(QStringLiteral("Stream copy error: Has been read %1 bytes, but writen %2 bytes")
                            .arg(read)
                            .arg(written));
    total += read;
    remaining -= read;
  } while (total < count);
  if (total > count)
    throw EInOutError(QStringLiteral("Stream copy error, has been read to much: %1 bytes instead of %2 bytes")
                          .arg(total)
                          .arg(count));
  return total;
}

qint64 FileSeek64(int handle, qint64 offset, int origin) {
  const off_t result = ::lseek(handle, static_cast<off_t>(offset), origin);
  if (result < 0) {
    // errno is saved first because building the message calls library code that may change it.
    const int error = errno;
    throw EOSError(
        error, QStringLiteral("Cannot seek in file: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
  }
  return result;
}

// ---------------------------------------------------------------- TIStreamWrapper

namespace {
// IStream counts have 32 bits; larger transfers go in pieces of this size.
constexpr qint64 kMaxPiece = 0x40000000;
}  // namespace

TIStreamWrapper::TIStreamWrapper(IStreamPtr stream) : FStream(std::move(stream)) {
  // Tests the member, since the parameter has already been moved from.
  Assert(FStream != nullptr, QStringLiteral("Assertion failure"));
}

qint64 TIStreamWrapper::Read(void* buffer, qint64 count) {
  char* p = static_cast<char*>(buffer);
  qint64 done = 0;
  while (done < count) {
    const quint32 piece = static_cast<quint32>(std::min(count - done, kMaxPiece));
    quint32 got = 0;
    // A failed read must not pass for the end of the data: copies would end early
    // and be reported complete.
    OleCheck(FStream->Read(p + done, piece, &got));
    // Capping at the piece keeps done from passing count, even if the stream reports more than was
    // asked for.
    done += std::min(got, piece);
    if (got < piece) break;
  }
  return done;
}

qint64 TIStreamWrapper::Write(const void* buffer, qint64 count) {
  const char* p = static_cast<const char*>(buffer);
  qint64 done = 0;
  while (done < count) {
    const quint32 piece = static_cast<quint32>(std::min(count - done, kMaxPiece));
    quint32 put = 0;
    OleCheck(FStream->Write(p + done, piece, &put));
    done += std::min(put, piece);
    // A short write ends the loop without raising; CopyStream notices the smaller result and
    // raises EInOutError.
    if (put < piece) break;
  }
  return done;
}

qint64 TIStreamWrapper::Seek(qint64 offset, TSeekOrigin origin) {
  quint64 position = 0;
  // The origin's number is passed on unchanged, so TSeekOrigin values must match those IStream
  // expects.
  OleCheck(FStream->Seek(offset, static_cast<quint32>(origin), &position));
  return static_cast<qint64>(position);
}

qint32 TIStreamWrapper::Seek(qint32 offset, quint16 origin) {
  quint64 position = 0;
  OleCheck(FStream->Seek(static_cast<qint64>(offset), origin, &position));
  // Returns the low 32 bits of the position, exact up to 2147483647; the 64-bit overload returns
  // it whole.
  return static_cast<qint32>(static_cast<quint32>(position));
}

void TIStreamWrapper::SetSize(qint64 newSize) {
  OleCheck(FStream->SetSize(static_cast<quint64>(newSize)));
}
