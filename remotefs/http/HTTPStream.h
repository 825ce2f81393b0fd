#pragma once
// A stream over one HTTP resource read by byte ranges. The size comes from a
// one-byte range request (kept 300 s in the contexted cache, so streams of the same
// address share it); each read asks for exactly the bytes wanted and goes through the
// block cache, confirming a cached block with the server when it can.
//
// Peers that ignore Range, or answer another range than asked, never put wrong bytes
// into a reader: a 206 must start at the position, a 200 is the whole resource, skipped
// up to the position, anything else fails. A 200 is read on past the asked bytes and
// its rest kept for the reads that follow (TAnswerSpool), so the resource travels once.
// The server's host policy (TRemoteHostPolicy, shared by address) judges each answer:
// one that ends early is followed from where it ended while answers bring bytes; a few
// in a row without any fail the read with EPROTO and their reason; a brief failure is
// asked again after a pause, then left to the re-reads (EIO); a server that let its
// deadline pass ends the reads of every stream of its address at once for a while.
// A peer that names no size (a 200 without a length) leaves the size unknown (-1):
// the resource is read to the end of the peer's answers, once when the peer ignores Range.

#include "foundation/core/SimpleClasses.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/IStream.h"
#include "remotefs/http/AnswerSpool.h"
#include "remotefs/http/HttpClient.h"

#include <exception>
#include <functional>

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
  // The resource's size as the peer names it; -1 when it names none.
  qint64 Size() {
    EnsureStreamOpened();
    return FSize;
  }
  // Answers in a row that bring no byte before a read fails for good (EPROTO).
  static constexpr int kMaxBarrenAttempts = TRemoteHostPolicy::kMaxBarrenAttempts;
  // How long the place where answers kept ending without a byte stands for the address.
  static constexpr qint32 kBarrenEndSecs = 30;

 private:
  // What one range request brought: the bytes of [FPosition, FPosition + ACount) that
  // arrived, checked, and what ended the answer early, never in place of those bytes.
  struct TFetched {
    QByteArray Bytes;
    std::exception_ptr Failure;
    long Status = 0;
    bool Whole = false;  // a 200: the peer ignored Range
    bool Ended = false;  // the answer came to its end
    bool Answered = false;  // the peer's answer was taken: it reached the resource
  };
  // Takes the bytes after the asked ones of a whole answer; false: no more.
  using TRest = std::function<bool(const char* AData, size_t ASize)>;
  void EnsureStreamOpened();
  qint64 ProbeSize();
  // True when answers for the address ended at or before APosition without a byte a
  // moment ago (the reason goes to FBarrenReason).
  bool KnownBarrenEnd(qint64 APosition);
  QString BarrenKey() const;
  TFetched FetchRange(qint64 ACount, const QList<QByteArray>& AHeaders, bool AAccept304, const TRest& ARest);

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
  // The rest of a whole answer, for the reads that follow.
  TAnswerSpool FSpool;
  std::shared_ptr<TRemoteHostPolicy> FHostPolicy;
  std::unique_ptr<TRemoteReadAttempts> FAttempts;
  // Where answers ended without a byte again and again, and why: reads there end at once.
  qint64 FBarrenEndAt = -1;
  QString FBarrenReason;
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
