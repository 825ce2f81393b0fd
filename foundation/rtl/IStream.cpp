/*
 * Implements the stream interface over a byte array that a stream and its clones hold in common.
 * The bytes, the name and one mutex live in a shared block, while the position belongs to each
 * stream object. Operations that touch the bytes or the position take the mutex and report
 * problems as result codes. CopyTo is built on Read and the target's Write, and leaves the locking
 * to them.
 */
#include "foundation/rtl/IStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// ---------------------------------------------------------------- TMemoryIStream

TMemoryIStream::TMemoryIStream(const QByteArray& bytes, const QString& name)
    : FShared(std::make_shared<Shared>()) {
  FShared->Data = bytes;
  FShared->Name = name;
}

TMemoryIStream::TMemoryIStream(std::shared_ptr<Shared> shared, quint64 position)
    : FShared(std::move(shared)), FPosition(position) {}

HRESULT TMemoryIStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv && cb != 0) return STG_E_INVALIDPOINTER;
  std::lock_guard guard(FShared->Lock);
  const quint64 size = static_cast<quint64>(FShared->Data.size());
  // The position may lie past the end after a Seek or a shrinking SetSize; testing that first
  // keeps the unsigned subtraction from wrapping. With 10 bytes, position 8 and cb 5, n is 2 and
  // the answer is S_FALSE.
  const quint64 n = FPosition >= size ? 0 : std::min<quint64>(cb, size - FPosition);
  if (n) std::memcpy(pv, FShared->Data.constData() + FPosition, n);
  FPosition += n;
  if (pcbRead) *pcbRead = static_cast<quint32>(n);
  return n == cb ? S_OK : S_FALSE;
}

HRESULT TMemoryIStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv && cb != 0) return STG_E_INVALIDPOINTER;
  // An empty write leaves the size alone even when the position is past the end.
  if (cb == 0) return S_OK;
  std::lock_guard guard(FShared->Lock);
  const quint64 end = FPosition + cb;
  QByteArray& data = FShared->Data;
  if (end > static_cast<quint64>(data.size())) {
    if (end > static_cast<quint64>(std::numeric_limits<qsizetype>::max())) return STG_E_MEDIUMFULL;
    const qsizetype old = data.size();
    try {
      data.resize(static_cast<qsizetype>(end));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    // resize leaves the added bytes uninitialized, so a gap between the old end and the position
    // must be cleared. With 4 bytes and position 6, writing 2 bytes grows the array to 8 and bytes
    // 4 and 5 read as zero.
    std::memset(data.data() + old, 0, static_cast<size_t>(end) - old);
  }
  std::memcpy(data.data() + FPosition, pv, cb);
  FPosition = end;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT TMemoryIStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  std::lock_guard guard(FShared->Lock);
  qint64 base;
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<qint64>(FPosition);
      break;
    case STREAM_SEEK_END:
      base = FShared->Data.size();
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // The new position is checked before it is stored, so a refused move changes nothing. The upper
  // limit is tested by subtraction because the sum itself could overflow. Positions past the end
  // are accepted.
  if ((dlibMove < 0 && base + dlibMove < 0) ||
      (dlibMove > 0 && dlibMove > std::numeric_limits<qint64>::max() - base))
    return STG_E_INVALIDFUNCTION;
  FPosition = static_cast<quint64>(base + dlibMove);
  if (plibNewPosition) *plibNewPosition = FPosition;
  return S_OK;
}

HRESULT TMemoryIStream::SetSize(quint64 libNewSize) {
  // The position is left where it was, even past a new shorter end; Read then finds no bytes and
  // Write fills the gap with zeros.
  std::lock_guard guard(FShared->Lock);
  if (libNewSize > static_cast<quint64>(std::numeric_limits<qsizetype>::max())) return STG_E_MEDIUMFULL;
  QByteArray& data = FShared->Data;
  const qsizetype old = data.size();
  try {
    data.resize(static_cast<qsizetype>(libNewSize));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  if (data.size() > old) std::memset(data.data() + old, 0, static_cast<size_t>(data.size() - old));
  return S_OK;
}

HRESULT TMemoryIStream::CopyTo(const std::shared_ptr<IStream>& stm, quint64 cb, quint64* pcbRead,
                               quint64* pcbWritten) {
  if (pcbRead) *pcbRead = 0;
  if (pcbWritten) *pcbWritten = 0;
  if (!stm) return STG_E_INVALIDPOINTER;
  // The mutex must not be held across this loop: Read takes it, and the target may be a clone that
  // locks the same, non-recursive mutex.
  std::vector<char> buffer(64 * 1024);
  quint64 readTotal = 0;
  quint64 writtenTotal = 0;
  HRESULT result = S_OK;
  while (readTotal < cb) {
    const quint32 chunk = static_cast<quint32>(std::min<quint64>(cb - readTotal, buffer.size()));
    quint32 got = 0;
    result = Read(buffer.data(), chunk, &got);
    if (Failed(result)) break;
    result = S_OK;  // the source ending first is no failure of the copy
    readTotal += got;
    // Getting nothing means the source has ended, so a cb larger than the remaining data simply
    // copies what is there.
    if (got == 0) break;
    quint32 put = 0;
    result = stm->Write(buffer.data(), got, &put);
    writtenTotal += put;
    if (Failed(result)) break;
    // A target that takes fewer bytes without reporting a failure would otherwise leave a hole in
    // the copy; the totals then show how far each side got.
    if (put != got) {
      result = STG_E_MEDIUMFULL;
      break;
    }
  }
  if (pcbRead) *pcbRead = readTotal;
  if (pcbWritten) *pcbWritten = writtenTotal;
  return result;
}

HRESULT TMemoryIStream::Commit(quint32) {
  return S_OK;
}

HRESULT TMemoryIStream::Revert() {
  return S_OK;
}

HRESULT TMemoryIStream::LockRegion(quint64, quint64, quint32) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT TMemoryIStream::UnlockRegion(quint64, quint64, quint32) {
  return STG_E_INVALIDFUNCTION;
}

HRESULT TMemoryIStream::Stat(STATSTG* pstatstg, quint32 grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  std::lock_guard guard(FShared->Lock);
  *pstatstg = STATSTG();
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize = static_cast<quint64>(FShared->Data.size());
  if (!(grfStatFlag & STATFLAG_NONAME)) pstatstg->pwcsName = FShared->Name;
  return S_OK;
}

HRESULT TMemoryIStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (!ppstm) return STG_E_INVALIDPOINTER;
  std::lock_guard guard(FShared->Lock);
  // The constructor used here is private, so std::make_shared could not call it. The clone gets
  // the same shared block and a copy of the current position.
  ppstm->reset(new TMemoryIStream(FShared, FPosition));
  return S_OK;
}

QByteArray TMemoryIStream::Bytes() const {
  std::lock_guard guard(FShared->Lock);
  // QByteArray shares its data until one side changes it, so the caller gets a snapshot that later
  // writes do not alter.
  return FShared->Data;
}

quint64 TMemoryIStream::Position() const {
  std::lock_guard guard(FShared->Lock);
  return FPosition;
}
