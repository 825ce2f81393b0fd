#pragma once
// A stream over one HTTP resource read by byte ranges. The size comes from a
// one-byte range request (kept 300 s in the contexted cache, so streams of the same
// address share it); each read asks for exactly the bytes wanted and goes through the
// block cache, confirming a cached block with the server when it can.
//
// Peers that ignore Range, or answer another range than asked, never put wrong bytes
// into a reader: a 206 must start at or before the position and is skipped up to it, a
// 200 is the whole resource and is cut at the position, anything else fails. Only the
// bytes asked for are kept; the transfer ends as soon as they are in.

#include "foundation/core/SimpleClasses.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/IStream.h"
#include "remotefs/http/HttpClient.h"

#include <memory>

class TFileSystemCache;

class IHTTPStream {
 public:
  virtual ~IHTTPStream() = default;
  virtual QString GetURL() const = 0;
};

class TIHTTPStream : public TCountedInterfacedObject, public IStream, public IHTTPStream {
 public:
  static constexpr qint32 kSizeCacheSecs = 300;

  // Sends nothing yet. Cached blocks stamped before ACacheUTC do not count.
  TIHTTPStream(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache, TDateTime ACacheUTC);

  QString GetURL() const override { return FURL; }

  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  // POSTs the bytes with their range; the answer is not read.
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  // A move below 0 fails with the position unchanged.
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  // Only changes the size the stream believes in.
  HRESULT SetSize(quint64 libNewSize) override;
  // Copies from here to the end; the counts are not used.
  HRESULT CopyTo(const IStreamPtr& stm, quint64 cb, quint64* pcbRead, quint64* pcbWritten) override;
  HRESULT Commit(quint32 grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  // Raises ENotImplemented.
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  // A new stream of the same address at 0 with a client of its own.
  HRESULT Clone(IStreamPtr* ppstm) override;

  qint64 Position() const { return FPosition; }

 private:
  void EnsureStreamOpened();
  qint64 ProbeSize();
  // The bytes [FPosition, FPosition + ACount) as the peer sends them, checked.
  QByteArray FetchRange(qint64 ACount, const QList<QByteArray>& AHeaders, bool AAccept304, long* AStatus);

  std::shared_ptr<TFileSystemCache> FContextedCache;
  IIdHTTPClientPtr FClient;
  QString FURL;
  TDateTime FCacheUTC;
  qint64 FPosition = 0;
  qint64 FSize = -1;
  // The stamp of every block this stream stores. The block cache keeps one stamp per
  // resource, so one stamp per stream keeps a pass's blocks together; it is never
  // later than the bytes were fetched.
  TDateTime FOpenedUTC = 0;
};

struct THttpContentRange {
  bool Valid = false;
  qint64 First = -1;
  qint64 Last = -1;
  qint64 Total = -1;  // -1 when the peer wrote "*"
};
// "bytes <first>-<last>/<total or *>"
THttpContentRange ParseContentRange(const QByteArray& AValue);

// "Sun, 06 Nov 1994 08:49:37 GMT" of a GMT date-time.
QByteArray HttpDateText(TDateTime AGmt);
