#include "remotefs/http/HTTPStream.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/StreamingTools.h"
#include "vfs/cache/FileSystemCache.h"

#include <QDateTime>
#include <QUrl>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <limits>

SF_DECLARE_EXCEPTION(EArgumentException, Exception);
// An answer that is no such range: the peer was reached and refused what was asked.
SF_DECLARE_EXCEPTION(EHttpRefusal, Exception);

namespace {

// Thrown by a sink to end a transfer once it has what it needs.
struct TEnoughBytes {};
// Thrown by a sink for an answer that is not the range asked.
struct TRefusal {
  QString Text;
};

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
  if (!FHostPolicy) {
    const QUrl url(FURL);
    const QString server = QStringLiteral("%1:%2").arg(url.host()).arg(url.port(url.scheme() == u"https" ? 443 : 80));
    FHostPolicy = RemoteHostPolicyOf(url.scheme().toLower() + QStringLiteral("://") + server, server);
    FAttempts = std::make_unique<TRemoteReadAttempts>(*FHostPolicy);
  }
  // A server that let its deadline pass a moment ago ends the next files at once.
  if (const auto pause = FHostPolicy->Paused()) throw EHttpError(pause->Reason);
  FOpenedUTC = GMTNow();
  auto client = std::make_shared<TIIdHTTPClient>(NewConfiguredHttpClient(FURL));
  qint64 size = -1;
  bool known = false;  // probed: a size, or -1 for a peer that names none
  if (FContextedCache) {
    const qint64 cached = FContextedCache->ReceiveItem(FURL, QStringLiteral("Size"), kSizeCacheSecs).toLongLong(&known);
    if (known && cached >= -1) size = cached;
    else known = false;
  }
  FClient = client;
  if (!known) {
    try {
      size = ProbeSize();
    } catch (const EAbort&) {
      FClient.reset();
      throw;
    } catch (const Exception& e) {
      FClient.reset();
      FHostPolicy->Note(HttpFailureAttempt(std::current_exception()), e.Message());
      throw;
    }
    if (FContextedCache) FContextedCache->SetItem(FURL, QStringLiteral("Size"), QString::number(size));
  }
  FSize = size;
}

// One byte is asked for; a peer that ignores Range starts sending the whole resource,
// which is cut off at once: its Content-Length is the size. The Content-Length of a
// 206 is the length of the part, never the size. A peer that names no size (a 200
// without a length, a 206 of "*") leaves it unknown (-1): the resource is then read to
// the end of what the peer serves.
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
    if (range.Valid) return range.Total;
    throw EHttpError(QStringLiteral("%1: the server did not name the size of the resource").arg(FURL));
  }
  if (status == 200) {
    bool ok = false;
    const qint64 length = HttpHeaderValue(headers, "Content-Length").toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
  }
  throw EHttpError(QStringLiteral("%1: unexpected answer %2 to a size request").arg(FURL).arg(status));
}

TIHTTPStream::TFetched TIHTTPStream::FetchRange(qint64 ACount, const QList<QByteArray>& AHeaders, bool AAccept304,
                                                const TRest& ARest) {
  TFetched fetched;
  THttpHeaders headers;
  QByteArray& bytes = fetched.Bytes;
  bool judged = false;
  bool restDone = !ARest;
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
        throw TRefusal{QStringLiteral("%1: the server answered another range than asked (bytes %2-%3)")
                           .arg(url)
                           .arg(position)
                           .arg(position + ACount - 1)};
    } else if (status == 200) {
      // The whole resource from its first byte: skip to the position.
      skip = position;
      fetched.Whole = true;
    } else if (status != 304 || !AAccept304) {
      throw TRefusal{QStringLiteral("%1: unexpected answer %2 to a range request").arg(url).arg(status)};
    }
  };
  const THttpClient::TSink sink = [&](const char* AData, size_t ASize) {
    judge();
    if (StatusOf(headers) == 304) return;
    qint64 offset = 0;
    const qint64 size = qint64(ASize);
    if (skip > 0) {
      offset = std::min(skip, size);
      skip -= offset;
    }
    const qint64 take = std::min(size - offset, ACount - qint64(bytes.size()));
    if (take > 0) bytes.append(AData + offset, qsizetype(take));
    if (bytes.size() < ACount) return;
    // The rest of a whole answer is read on, not asked for again block by block.
    if (fetched.Whole && !restDone) {
      if (offset + take == size || ARest(AData + offset + take, size_t(size - offset - take))) return;
      restDone = true;
    }
    throw TEnoughBytes();
  };
  try {
    FClient->Client().GetTo(FURL, sink, AHeaders, &headers);
    fetched.Ended = true;
    judge();
  } catch (const TEnoughBytes&) {
  } catch (const TRefusal& e) {
    // An answer that is not the range asked: the peer answered, and refused.
    fetched.Failure = std::make_exception_ptr(EHttpRefusal(e.Text));
  } catch (const EAbort&) {
    throw;
  } catch (const HttpStatusError& e) {
    // Nothing lies at or past the end of the resource.
    if (e.Status() == 416) {
      fetched.Ended = true;
      return fetched;
    }
    fetched.Failure = std::current_exception();
  } catch (const std::exception&) {
    fetched.Failure = std::current_exception();
  }
  fetched.Status = StatusOf(headers);
  fetched.Answered = judged;
  return fetched;
}

HRESULT TIHTTPStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  EnsureStreamOpened();
  if (pcbRead) *pcbRead = 0;
  // Without a size the resource ends where the peer's answers end.
  const bool sized = FSize >= 0;
  const qint64 n = sized ? std::min<qint64>(cb, FSize - FPosition) : qint64(cb);
  if (n <= 0) return S_OK;
  auto* to = static_cast<char*>(pv);
  IStreamPtr cached;
  if (FContextedCache) cached = FContextedCache->ReceivePermanentStream(FURL, FPosition, qint32(n), FCacheUTC);
  if (cached) {
    // The peer confirms the cached block with 304; once it has, later blocks of this
    // stream are taken as they are.
    QList<QByteArray> headers{RangeHeader(FPosition, n), "Date: " + HttpDateText(GMTNow()),
                              "Last-Modified: " + HttpDateText(FCacheUTC)};
    long status = FClient->Client().LastStatus();
    QByteArray bytes;
    if (status != 304) {
      const TFetched fetched = FetchRange(n, headers, true, nullptr);
      if (fetched.Failure) std::rethrow_exception(fetched.Failure);
      status = fetched.Status;
      bytes = fetched.Bytes;
    }
    if (status == 304) {
      bytes.resize(qsizetype(n));
      quint32 got = 0;
      OleCheck(cached->Read(bytes.data(), quint32(n), &got));
      bytes.truncate(got);
    }
    const qint64 got = std::min<qint64>(bytes.size(), n);
    memcpy(pv, bytes.constData(), size_t(got));
    if (pcbRead) *pcbRead = quint32(got);
    FPosition += got;
    return S_OK;
  }
  qint64 done = 0;
  while (done < n) {
    if (const qint64 spooled = FSpool.Read(FPosition, to + done, n - done); spooled > 0) {
      done += spooled;
      FPosition += spooled;
      continue;
    } else if (spooled == 0) {
      if (!sized) break;  // the end of the resource
      FSpool.Drop();      // an answer that ended before the size: the server is asked again
    }
    // The host's rules decide: an answer that brings bytes is followed from where it
    // ended; answers in a row that bring none end the file here (EPROTO: asking again
    // block by block cannot change it); a brief failure is asked again after a pause and
    // then left to the re-reads (EIO); a paused host ends the read at once.
    if (FBarrenEndAt == FPosition || KnownBarrenEnd(FPosition) || FAttempts->HostPaused()) {
      if (done > 0) break;
      throw ELastWin32Error(EPROTO, FBarrenEndAt == FPosition ? FBarrenReason : FAttempts->Reason());
    }
    const qint64 start = FPosition;
    const qint64 want = n - done;
    // A peer that ignores Range sends the whole resource: its rest is kept for the reads
    // that follow, up to the size.
    bool spooling = false;
    const TRest rest = [&](const char* AData, size_t ASize) {
      if (!spooling) {
        spooling = true;
        FSpool.Begin(start + want);
        if (!FSpool.Problem().isEmpty()) TraceLine(FSpool.Problem());
      }
      const size_t take = sized ? size_t(std::clamp<qint64>(FSize - FSpool.End(), 0, qint64(ASize))) : ASize;
      const bool more = FSpool.Append(AData, take);
      if (!more && !FSpool.Problem().isEmpty()) TraceLine(FSpool.Problem());
      return more && take == ASize && (!sized || FSpool.End() < FSize);
    };
    const TFetched fetched =
        FetchRange(want, {RangeHeader(start, want), "Date: " + HttpDateText(GMTNow())}, false,
                   !sized || FSize > start + want ? rest : TRest());
    const qint64 got = std::min<qint64>(fetched.Bytes.size(), want);
    memcpy(to + done, fetched.Bytes.constData(), size_t(got));
    if (FContextedCache && got > 0 && !fetched.Failure)
      FContextedCache->SetPermanentBuffer(FURL, start, fetched.Bytes.constData(), qint32(got), FOpenedUTC);
    done += got;
    FPosition += got;
    if (spooling && (fetched.Ended || (sized && FSpool.End() >= FSize))) FSpool.MarkEnd();
    else if (!spooling && !sized && fetched.Ended && (fetched.Whole || got == 0) && got < want)
      FSpool.EndAt(FPosition);  // the whole resource ended inside the asked bytes
    if (got > 0) {
      // Bytes are progress, unless the answer then ran into its deadline: that pauses
      // the host, and the next round ends the read with the bytes that came.
      if (fetched.Failure && HttpFailureAttempt(fetched.Failure) == TRemoteAttempt::Deadline)
        FAttempts->After(TRemoteAttempt::Deadline, FPosition, ExceptionMessage(fetched.Failure));
      else
        FAttempts->After(TRemoteAttempt::Progress, FPosition);
      continue;
    }
    TRemoteAttempt outcome = TRemoteAttempt::Barren;
    QString reason;
    if (fetched.Failure) {
      outcome = HttpFailureAttempt(fetched.Failure);
      // A drop of an answer the peer had begun, with nothing new: it reached the
      // resource, and ends there again and again.
      if (outcome == TRemoteAttempt::Brief && fetched.Answered) outcome = TRemoteAttempt::Barren;
      reason = ExceptionMessage(fetched.Failure);
    } else if (!sized) {
      break;  // an answer that ends here, or nothing past it: the end of the resource
    } else {
      reason = QStringLiteral("%1: the server ends the resource at byte %2, before its size of %3 bytes")
                   .arg(FURL)
                   .arg(FPosition)
                   .arg(FSize);
    }
    switch (FAttempts->After(outcome, FPosition, reason)) {
      case TRemoteReadAttempts::TNext::Again:
        continue;
      case TRemoteReadAttempts::TNext::EndHere:
        if (outcome == TRemoteAttempt::Barren) {
          // For a moment that answer stands for every stream of the address: later reads
          // at or past it (the next block, the re-reads of a second pass) are not asked again.
          FBarrenEndAt = FPosition;
          FBarrenReason = FAttempts->Reason();
          if (FContextedCache)
            FContextedCache->SetItem(BarrenKey(), QStringLiteral("At"),
                                     QString::number(FPosition) + u'\n' + FBarrenReason);
        }
        if (done > 0) break;
        throw ELastWin32Error(EPROTO, FAttempts->Reason());
      case TRemoteReadAttempts::TNext::Leave:
        if (done > 0) break;
        throw ELastWin32Error(EIO, FAttempts->Reason());
    }
    break;
  }
  if (pcbRead) *pcbRead = quint32(done);
  return S_OK;
}

// An entry of its own: its short age must not expire the size kept under the address.
QString TIHTTPStream::BarrenKey() const {
  return FURL + QStringLiteral("#BarrenEnd");
}

bool TIHTTPStream::KnownBarrenEnd(qint64 APosition) {
  if (!FContextedCache) return false;
  const QString noted = FContextedCache->ReceiveItem(BarrenKey(), QStringLiteral("At"), kBarrenEndSecs);
  const qsizetype line = noted.indexOf(u'\n');
  bool ok = false;
  const qint64 at = noted.left(line).toLongLong(&ok);
  if (line < 0 || !ok || APosition < at) return false;
  FBarrenReason = noted.mid(line + 1);
  FBarrenEndAt = APosition;
  return true;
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
    case STREAM_SEEK_END:
      if (FSize < 0) return STG_E_INVALIDFUNCTION;  // the end is where the answers end
      position = FSize + dlibMove;
      break;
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
  CopyStream(source, target, FSize < 0 ? std::numeric_limits<qint64>::max() : std::max<qint64>(0, FSize - FPosition));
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
