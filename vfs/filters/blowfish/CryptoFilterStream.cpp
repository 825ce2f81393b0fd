#include "vfs/filters/blowfish/CryptoFilterStream.h"

#include "foundation/text/LiteTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/blowfish/BlowfishCipher.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
constexpr qint64 kUnit = TUnitCipher::kUnitSize;
// Rewrites go out in slices of this size, so a far write into an empty stream
// does not need its whole gap in memory.
constexpr qint64 kSlice = 256 * kUnit;
constexpr qint64 kMaxIo = std::numeric_limits<quint32>::max() & ~(kUnit - 1);

qint64 UnitStart(qint64 position) { return position / kUnit * kUnit; }
qint64 UnitEnd(qint64 position) { return (position + kUnit - 1) / kUnit * kUnit; }
}  // namespace

TCryptoFilterStream::TCryptoFilterStream(const IStreamPtr& innerStream, const ICommonOptionsPtr& config,
                                         const QString& sectionPath)
    : TFilterStream(innerStream, config, sectionPath) {
  quint64 position = 0;
  OleCheck(InnerStream()->Seek(0, STREAM_SEEK_CUR, &position));
  FLastSeekPos = static_cast<qint64>(position);
  FInnerPos = FLastSeekPos;
}

void TCryptoFilterStream::SeekInner(qint64 position) {
  if (FInnerPos == position) return;
  FInnerPos = -1;
  quint64 reached = 0;
  OleCheck(InnerStream()->Seek(position, STREAM_SEEK_SET, &reached));
  Check(static_cast<qint64>(reached) == position, QStringLiteral("Positioning in the stream failed"));
  FInnerPos = position;
}

qint64 TCryptoFilterStream::InnerSize() {
  FInnerPos = -1;
  quint64 size = 0;
  OleCheck(InnerStream()->Seek(0, STREAM_SEEK_END, &size));
  FInnerPos = static_cast<qint64>(size);
  return FInnerPos;
}

// S_OK when the stream ends exactly there.
HRESULT TCryptoFilterStream::InnerEndsAt(qint64 position) {
  FInnerPos = -1;
  quint64 size = 0;
  if (Failed(InnerStream()->Seek(0, STREAM_SEEK_END, &size))) return E_FAIL;
  FInnerPos = static_cast<qint64>(size);
  return FInnerPos == position ? S_OK : E_FAIL;
}

// Moves bytes in steps until the length is reached, a step moves nothing or fails.
HRESULT TCryptoFilterStream::TransferInner(qint64 length, qint64& done,
                                          const std::function<HRESULT(qint64 offset, quint32 count, quint32* moved)>& step) {
  done = 0;
  const qint64 start = FInnerPos;
  FInnerPos = -1;
  HRESULT result = S_OK;
  while (done < length) {
    quint32 moved = 0;
    result = step(done, static_cast<quint32>(std::min(length - done, kMaxIo)), &moved);
    done += moved;
    if (Failed(result) || moved == 0) break;
  }
  if (Succeeded(result) && start >= 0) FInnerPos = start + done;
  return result;
}

// Reads until the length is reached, the data ends or the inner stream fails.
HRESULT TCryptoFilterStream::ReadInner(quint8* buffer, qint64 length, qint64& got) {
  const HRESULT result = TransferInner(length, got, [&](qint64 offset, quint32 count, quint32* moved) {
    return InnerStream()->Read(buffer + offset, count, moved);
  });
  return Failed(result) ? result : S_OK;
}

HRESULT TCryptoFilterStream::WriteInner(const quint8* buffer, qint64 length, qint64& written) {
  return TransferInner(length, written, [&](qint64 offset, quint32 count, quint32* moved) {
    return InnerStream()->Write(buffer + offset, count, moved);
  });
}

void TCryptoFilterStream::DecipherSpan(quint8* buffer, qint64 length) {
  for (qint64 offset = 0; offset < length; offset += kUnit)
    FCrypto->DecipherUnit(buffer + offset, buffer + offset, static_cast<std::size_t>(std::min(kUnit, length - offset)));
}

HRESULT TCryptoFilterStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (cb == 0) return S_OK;
  const qint64 position = FLastSeekPos;
  const qint64 start = UnitStart(position);
  const qint64 head = position - start;
  QByteArray buffer(UnitEnd(position + cb) - start, Qt::Uninitialized);
  auto* bytes = reinterpret_cast<quint8*>(buffer.data());

  SeekInner(start);
  qint64 got = 0;
  HRESULT result = ReadInner(bytes, buffer.size(), got);
  // Some streams answer a read that meets the end with a failure code: it is the end
  // when nothing lies beyond what arrived.
  if (Failed(result) && Succeeded(InnerEndsAt(start + got))) result = S_OK;
  // A unit cut short by a failure cannot be deciphered: only whole ones are delivered.
  if (Failed(result)) got = UnitStart(got);
  DecipherSpan(bytes, got);
  const qint64 delivered = std::clamp<qint64>(got - head, 0, cb);
  std::memcpy(pv, bytes + head, static_cast<std::size_t>(delivered));
  FLastSeekPos = position + delivered;
  if (pcbRead) *pcbRead = static_cast<quint32>(delivered);
  return Failed(result) ? result : S_OK;
}

HRESULT TCryptoFilterStream::ReadPlainUnit(qint64 start, qint64 size, std::vector<TKeptUnit>& kept) {
  for (const TKeptUnit& unit : kept)
    if (unit.Start == start) return S_OK;
  const qint64 length = std::min(kUnit, size - start);
  QByteArray plain(length, Qt::Uninitialized);
  SeekInner(start);
  qint64 got = 0;
  const HRESULT result = ReadInner(reinterpret_cast<quint8*>(plain.data()), length, got);
  if (Failed(result)) return result;
  if (got < length) {  // shorter than its own size said: nothing sound to keep
    FInnerPos = -1;
    return STG_E_READFAULT;
  }
  DecipherSpan(reinterpret_cast<quint8*>(plain.data()), length);
  kept.push_back({start, plain});
  return S_OK;
}

HRESULT TCryptoFilterStream::Rewrite(qint64 from, qint64 to, const std::vector<TKeptUnit>& kept, const quint8* data,
                                     qint64 dataPos, qint64 dataLength, qint64& written) {
  written = 0;
  QByteArray slice;
  for (qint64 sliceStart = from; sliceStart < to;) {
    const qint64 sliceEnd = std::min(sliceStart + kSlice, to);
    const qint64 length = sliceEnd - sliceStart;
    slice.fill('\0', length);
    auto* bytes = reinterpret_cast<quint8*>(slice.data());
    for (const TKeptUnit& unit : kept) {
      if (unit.Start < sliceStart || unit.Start >= sliceEnd) continue;
      std::memcpy(bytes + (unit.Start - sliceStart), unit.Plain.constData(),
                  static_cast<std::size_t>(std::min<qint64>(unit.Plain.size(), sliceEnd - unit.Start)));
    }
    const qint64 dataFrom = std::max(dataPos, sliceStart);
    const qint64 dataTo = std::min(dataPos + dataLength, sliceEnd);
    if (dataFrom < dataTo)
      std::memcpy(bytes + (dataFrom - sliceStart), data + (dataFrom - dataPos), static_cast<std::size_t>(dataTo - dataFrom));
    for (qint64 offset = 0; offset < length; offset += kUnit)
      FCrypto->EncipherUnit(bytes + offset, bytes + offset, static_cast<std::size_t>(std::min(kUnit, length - offset)));

    SeekInner(sliceStart);
    qint64 count = 0;
    const HRESULT result = WriteInner(bytes, length, count);
    written += count;
    if (Failed(result) || count < length) return result;
    sliceStart = sliceEnd;
  }
  return S_OK;
}

HRESULT TCryptoFilterStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (cb == 0) return S_OK;
  const qint64 position = FLastSeekPos;
  const qint64 end = position + cb;
  const qint64 size = InnerSize();
  const qint64 newSize = std::max(size, end);
  // From the unit of the old end when the write lies beyond it (the gap becomes
  // enciphered zeros), to the end of the last unit touched or of the stream.
  const qint64 from = UnitStart(std::min(position, size));
  const qint64 to = std::min(UnitEnd(end), newSize);

  // Stored bytes the write does not replace: before it in its first unit, after it in its last.
  std::vector<TKeptUnit> kept;
  HRESULT result = S_OK;
  if (from < std::min(position, size)) result = ReadPlainUnit(from, size, kept);
  if (Succeeded(result) && end < std::min(to, size)) result = ReadPlainUnit(UnitStart(end), size, kept);
  if (Failed(result)) return result;

  qint64 written = 0;
  result = Rewrite(from, to, kept, static_cast<const quint8*>(pv), position, cb, written);
  const qint64 reached = from + written;
  const qint64 stored = std::clamp<qint64>(reached - position, 0, cb);
  FLastSeekPos = reached >= position ? position + stored : reached;
  if (pcbWritten) *pcbWritten = static_cast<quint32>(stored);
  return result;
}

HRESULT TCryptoFilterStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  // The inner stream may stand elsewhere after a unit's work: a move from the current
  // position is made from this filter's own.
  if (dwOrigin == STREAM_SEEK_CUR) {
    dlibMove += FLastSeekPos;
    dwOrigin = STREAM_SEEK_SET;
  }
  FInnerPos = -1;
  quint64 position = 0;
  const HRESULT result = InnerStream()->Seek(dlibMove, dwOrigin, &position);
  if (Succeeded(result)) {
    FLastSeekPos = static_cast<qint64>(position);
    FInnerPos = FLastSeekPos;
  }
  if (plibNewPosition) *plibNewPosition = position;
  return result;
}

HRESULT TCryptoFilterStream::SetSize(quint64 libNewSize) {
  const qint64 newSize = static_cast<qint64>(libNewSize);
  const qint64 size = InnerSize();
  if (newSize == size) return InnerStream()->SetSize(libNewSize);
  // The unit that holds the end changes its length, and with it its cipher text.
  const qint64 unit = UnitStart(std::min(size, newSize));
  std::vector<TKeptUnit> kept;
  if (unit < std::min(size, newSize)) {
    const HRESULT result = ReadPlainUnit(unit, size, kept);
    if (Failed(result)) return result;
  }
  FInnerPos = -1;
  HRESULT result = InnerStream()->SetSize(libNewSize);
  if (Failed(result)) return result;
  // Growing: the new bytes read back as zeros. Shrinking: the cut unit is re-enciphered.
  const qint64 to = newSize;
  if (!kept.empty()) kept.front().Plain.truncate(static_cast<qsizetype>(std::min<qint64>(kUnit, newSize - unit)));
  qint64 written = 0;
  result = Rewrite(unit, to, kept, nullptr, 0, 0, written);
  if (Succeeded(result) && written < to - unit) result = STG_E_WRITEFAULT;
  return result;
}

HRESULT TCryptoFilterStream::CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) { return E_NOTIMPL; }

HRESULT TCryptoFilterStream::Commit(quint32 grfCommitFlags) { return InnerStream()->Commit(grfCommitFlags); }

HRESULT TCryptoFilterStream::Revert() { return InnerStream()->Revert(); }

HRESULT TCryptoFilterStream::LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) {
  return InnerStream()->LockRegion(libOffset, cb, dwLockType);
}

HRESULT TCryptoFilterStream::UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) {
  return InnerStream()->UnlockRegion(libOffset, cb, dwLockType);
}

HRESULT TCryptoFilterStream::Stat(STATSTG* pstatstg, quint32 grfStatFlag) {
  return InnerStream()->Stat(pstatstg, grfStatFlag);
}

HRESULT TCryptoFilterStream::Clone(IStreamPtr* ppstm) {
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}

TBlowfishCryptoFilterStream::TBlowfishCryptoFilterStream(const IStreamPtr& innerStream,
                                                         const ICommonOptionsPtr& config, const QString& sectionPath)
    : TCryptoFilterStream(innerStream, config, sectionPath) {
  SetCipher(std::make_unique<TBlowfishCipher>(config->GetAsString(sectionPath + QStringLiteral("/Password"))));
}

void RegisterCryptoFilters() {
  FileSystemManager()->RegisterStreamFilter(
      FilterStreamClassOf<TBlowfishCryptoFilterStream>(QStringLiteral("TBlowfishCryptoFilterStream")));
}
