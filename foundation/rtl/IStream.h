#pragma once
// The stream interface file systems hand around: file contents travel as IStream,
// whether they come from a local file, memory, a server or a filter chain. Every
// operation answers a result code (negative = failure) and never throws across the
// interface by contract, though implementations over throwing code may let an
// exception pass; callers that want exceptions use OleCheck or TIStreamWrapper.
//
// Read contract: S_OK when all bytes asked for were read; S_FALSE or S_OK with a
// smaller count when the data ended first; a failure code when the read failed
// (the count then tells only how many bytes arrived before the failure).

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/HResult.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QtGlobal>

#include <memory>
#include <mutex>

// Seek origins (the same numbers as TSeekOrigin).
inline constexpr quint32 STREAM_SEEK_SET = 0;
inline constexpr quint32 STREAM_SEEK_CUR = 1;
inline constexpr quint32 STREAM_SEEK_END = 2;

// Stat flags and the kinds of storage element a status record describes.
inline constexpr quint32 STATFLAG_DEFAULT = 0;
inline constexpr quint32 STATFLAG_NONAME = 1;
inline constexpr quint32 STGTY_STORAGE = 1;
inline constexpr quint32 STGTY_STREAM = 2;
inline constexpr quint32 STGTY_LOCKBYTES = 3;
inline constexpr quint32 STGTY_PROPERTY = 4;

inline constexpr quint32 STGC_DEFAULT = 0;
// The data goes to the system's cache; the commit does not wait for the medium.
inline constexpr quint32 STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

// The status record of Stat. Times are file times: 100-ns intervals since 1601-01-01 UTC.
struct STATSTG {
  QString pwcsName;  // empty when asked with STATFLAG_NONAME
  quint32 type = 0;
  quint64 cbSize = 0;
  quint64 mtime = 0;
  quint64 ctime = 0;
  quint64 atime = 0;
  quint32 grfMode = 0;
  quint32 grfLocksSupported = 0;
  QUuid clsid;
  quint32 grfStateBits = 0;
};

class ISequentialStream {
 public:
  virtual ~ISequentialStream() = default;
  // pcbRead / pcbWritten may be null when the caller does not want the count.
  virtual HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) = 0;
};

class IStream : public ISequentialStream {
 public:
  virtual HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) = 0;
  virtual HRESULT SetSize(quint64 libNewSize) = 0;
  virtual HRESULT CopyTo(const std::shared_ptr<IStream>& stm, quint64 cb, quint64* pcbRead,
                         quint64* pcbWritten) = 0;
  virtual HRESULT Commit(quint32 grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) = 0;
  virtual HRESULT UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) = 0;
  // Streams that cannot be cloned clear *ppstm and answer E_NOTIMPL.
  virtual HRESULT Clone(std::shared_ptr<IStream>* ppstm) = 0;
};

using IStreamPtr = std::shared_ptr<IStream>;



// An IStream over bytes in memory. Clones share the bytes and start at the clone's
// position, as the interface prescribes; each keeps its own position afterwards.
// Operations are safe from several threads.
class TMemoryIStream : public IStream {
 public:
  explicit TMemoryIStream(const QByteArray& bytes = QByteArray(), const QString& name = QString());

  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, quint64 cb, quint64* pcbRead,
                 quint64* pcbWritten) override;
  HRESULT Commit(quint32 grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

  QByteArray Bytes() const;
  quint64 Position() const;

 private:
  struct Shared {
    std::mutex Lock;
    QByteArray Data;
    QString Name;
  };
  TMemoryIStream(std::shared_ptr<Shared> shared, quint64 position);

  std::shared_ptr<Shared> FShared;
  quint64 FPosition = 0;
};
