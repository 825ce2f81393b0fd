#include "remotefs/http/HTTPStream.h"

#include "foundation/text/LiteTools.h"
#include "foundation/text/StreamingTools.h"
#include "vfs/cache/FileSystemCache.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

SF_DECLARE_EXCEPTION(EArgumentException, Exception);

namespace {

// Thrown by a sink to end a transfer once it has what it needs.
struct TEnoughBytes {};

QByteArray RangeHeader(qint64 AFirst, qint64 ACount) {
  return "Range: bytes=" + QByteArray::number(AFirst) + '-' + QByteArray::number(AFirst + ACount - 1);
}

long StatusOf(const THttpHeaders& AHeaders) {
  return HttpHeaderValue(AHeaders, ":status").toLong();
}

}  // namespace

THttpContentRange ParseContentRange(const QByteArray& AValue) {
  THttpContentRange range;
  const QByteArray text = AValue.trimmed();
  if (!text.startsWith("bytes ")) return range;
  const QByteArray value = text.mid(6).trimmed();
  const qsizetype dash = value.indexOf('-');
  const qsizetype slash = value.indexOf('/');
  if (dash <= 0 || slash <= dash) return range;
  bool ok = false;
  range.First = value.left(dash).toLongLong(&ok);
  if (!ok || range.First < 0) return range;
  range.Last = value.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
  if (!ok || range.Last < range.First) return range;
  const QByteArray total = value.mid(slash + 1);
  if (total != "*") {
    range.Total = total.toLongLong(&ok);
    if (!ok || range.Total < 0) return range;
  }
  range.Valid = true;
  return range;
}

QByteArray HttpDateText(TDateTime AGmt) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMSec(AGmt), Qt::UTC);
  return QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

TIHTTPStream::TIHTTPStream(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache,
                           TDateTime ACacheUTC)
    : FContextedCache(std::move(AContextedCache)), FURL(AURL), FCacheUTC(ACacheUTC) {}

void TIHTTPStream::EnsureStreamOpened() {
  if (FClient) return;
  FOpenedUTC = GMTNow();
  auto client = std::make_shared<TIIdHTTPClient>(NewConfiguredHttpClient(FURL));
  qint64 size = -1;
  if (FContextedCache) {
    bool ok = false;
    const qint64 cached = FContextedCache->ReceiveItem(FURL, QStringLiteral("Size"), kSizeCacheSecs).toLongLong(&ok);
    if (ok && cached >= 0) size = cached;
  }
  FClient = client;
  if (size < 0) {
    try {
      size = ProbeSize();
    } catch (...) {
      FClient.reset();
      throw;
    }
    if (FContextedCache) FContextedCache->SetItem(FURL, QStringLiteral("Size"), QString::number(size));
  }
  FSize = size;
}

// One byte is asked for; a peer that ignores Range starts sending the whole resource,
// which is cut off at once: its Content-Length is the size. The Content-Length of a
// 206 is the length of the part, never the size.
qint64 TIHTTPStream::ProbeSize() {
  THttpHeaders headers;
  const THttpClient::TSink sink = [&headers](const char*, size_t) {
    if (StatusOf(headers) == 200) throw TEnoughBytes();
  };
  long status = 0;
  try {
    status = FClient->Client().GetTo(FURL, sink, {RangeHeader(0, 1), "Date: " + HttpDateText(GMTNow())}, &headers);
  } catch (const TEnoughBytes&) {
    status = 200;
  } catch (const HttpStatusError& e) {
    // Not even the first byte exists: the resource is empty.
    if (e.Status() == 416) return 0;
    throw;
  }
  if (status == 206) {
    const THttpContentRange range = ParseContentRange(HttpHeaderValue(headers, "Content-Range"));
    if (range.Valid && range.Total >= 0) return range.Total;
    throw EHttpError(QStringLiteral("%1: the server did not name the size of the resource").arg(FURL));
  }
  if (status == 200) {
    bool ok = false;
    const qint64 length = HttpHeaderValue(headers, "Content-Length").toLongLong(&ok);
    if (ok && length >= 0) return length;
    throw EHttpError(QStringLiteral("%1: the server did not name the size of the resource").arg(FURL));
  }
  throw EHttpError(QStringLiteral("%1: unexpected answer %2 to a size request").arg(FURL).arg(status));
}

QByteArray TIHTTPStream::FetchRange(qint64 ACount, const QList<QByteArray>& AHeaders, bool AAccept304,
                                    long* AStatus) {
  THttpHeaders headers;
  QByteArray bytes;
  bool judged = false;
  qint64 skip = 0;
  const qint64 position = FPosition;
  const QString url = FURL;
  auto judge = [&] {
    if (judged) return;
    judged = true;
    const long status = StatusOf(headers);
    if (status == 206) {
      // Exactly the range asked: from its first byte, to it or past it.
      const THttpContentRange range = ParseContentRange(HttpHeaderValue(headers, "Content-Range"));
      if (!range.Valid || range.First != position || range.Last < position)
        throw EHttpError(QStringLiteral("%1: the server answered another range than asked (bytes %2-%3)")
                             .arg(url)
                             .arg(position)
                             .arg(position + ACount - 1));
    } else if (status == 200) {
      // The whole resource from its first byte: skip to the position.
      skip = position;
    } else {
      throw EHttpError(QStringLiteral("%1: unexpected answer %2 to a range request").arg(url).arg(status));
    }
  };
  const THttpClient::TSink sink = [&](const char* AData, size_t ASize) {
    judge();
    qint64 offset = 0;
    const qint64 size = qint64(ASize);
    if (skip > 0) {
      offset = std::min(skip, size);
      skip -= offset;
    }
    const qint64 take = std::min(size - offset, ACount - qint64(bytes.size()));
    if (take > 0) bytes.append(AData + offset, qsizetype(take));
    if (bytes.size() >= ACount) throw TEnoughBytes();
  };
  long status = 0;
  try {
    status = FClient->Client().GetTo(FURL, sink, AHeaders, &headers);
  } catch (const TEnoughBytes&) {
    status = StatusOf(headers);
  }
  if (status == 304 && AAccept304) {
    *AStatus = status;
    return {};
  }
  judge();
  *AStatus = status;
  return bytes;
}

HRESULT TIHTTPStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  EnsureStreamOpened();
  const qint64 n = std::min<qint64>(cb, FSize - FPosition);
  if (n <= 0) {
    if (pcbRead) *pcbRead = 0;
    return S_OK;
  }
  QList<QByteArray> headers{RangeHeader(FPosition, n), "Date: " + HttpDateText(GMTNow())};
  IStreamPtr cached;
  if (FContextedCache) cached = FContextedCache->ReceivePermanentStream(FURL, FPosition, qint32(n), FCacheUTC);
  QByteArray bytes;
  if (cached) {
    // The peer confirms the cached block with 304; once it has, later blocks of this
    // stream are taken as they are.
    headers.append("Last-Modified: " + HttpDateText(FCacheUTC));
    long status = FClient->Client().LastStatus();
    if (status != 304) bytes = FetchRange(n, headers, true, &status);
    if (status == 304) {
      bytes.resize(qsizetype(n));
      quint32 got = 0;
      OleCheck(cached->Read(bytes.data(), quint32(n), &got));
      bytes.truncate(got);
    }
  } else {
    long status = 0;
    bytes = FetchRange(n, headers, false, &status);
    if (FContextedCache && !bytes.isEmpty()) {
      FContextedCache->SetPermanentBuffer(FURL, FPosition, bytes.constData(), qint32(bytes.size()), FOpenedUTC);
    }
  }
  const qint64 got = std::min<qint64>(bytes.size(), n);
  memcpy(pv, bytes.constData(), size_t(got));
  if (pcbRead) *pcbRead = quint32(got);
  FPosition += got;
  return S_OK;
}

HRESULT TIHTTPStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  EnsureStreamOpened();
  if (cb == 0) {
    if (pcbWritten) *pcbWritten = 0;
    return S_OK;
  }
  const QByteArray body(static_cast<const char*>(pv), qsizetype(cb));
  FClient->Client().Post(FURL, body, "application/octet-stream", {RangeHeader(FPosition, cb)});
  if (pcbWritten) *pcbWritten = cb;
  FPosition += cb;
  return S_OK;
}

HRESULT TIHTTPStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  EnsureStreamOpened();
  qint64 position = 0;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: position = dlibMove; break;
    case STREAM_SEEK_CUR: position = FPosition + dlibMove; break;
    case STREAM_SEEK_END: position = FSize + dlibMove; break;
    default: throw EArgumentException(QStringLiteral("Unknown origin"));
  }
  if (position < 0) return STG_E_INVALIDFUNCTION;
  FPosition = position;
  if (plibNewPosition) *plibNewPosition = quint64(FPosition);
  return S_OK;
}

HRESULT TIHTTPStream::SetSize(quint64 libNewSize) {
  EnsureStreamOpened();
  FSize = qint64(libNewSize);
  return S_OK;
}

HRESULT TIHTTPStream::CopyTo(const IStreamPtr& stm, quint64, quint64*, quint64*) {
  EnsureStreamOpened();
  TIStreamWrapper source(std::dynamic_pointer_cast<IStream>(shared_from_this()));
  TIStreamWrapper target(stm);
  CopyStream(source, target, std::max<qint64>(0, FSize - FPosition));
  return S_OK;
}

HRESULT TIHTTPStream::Commit(quint32) {
  EnsureStreamOpened();
  return S_OK;
}

HRESULT TIHTTPStream::Revert() {
  EnsureStreamOpened();
  return S_OK;
}

HRESULT TIHTTPStream::LockRegion(quint64, quint64, quint32) {
  EnsureStreamOpened();
  return S_OK;
}

HRESULT TIHTTPStream::UnlockRegion(quint64, quint64, quint32) {
  EnsureStreamOpened();
  return S_OK;
}

HRESULT TIHTTPStream::Stat(STATSTG*, quint32) {
  throw ENotImplemented();
}

HRESULT TIHTTPStream::Clone(IStreamPtr* ppstm) {
  EnsureStreamOpened();
  *ppstm = std::make_shared<TIHTTPStream>(FURL, FContextedCache, FCacheUTC);
  return S_OK;
}
