/*
 * Runs HTTP requests over one libcurl easy handle and turns what libcurl reports into statuses,
 * headers and exceptions. Get, GetTo, Post and Options each fill a TRequest, name a sink and go
 * through Perform, which resets the handle, sets its options anew and blocks until the transfer
 * ends. Meanwhile the C callbacks reach the sink, the header list and the progress function
 * through a TTransfer on Perform's stack; an exception raised there is kept and rethrown once
 * libcurl has returned. Failures leave as typed exceptions, which HttpFailureAttempt later sorts
 * for the host policy. New clients pass through a configurator shared under a mutex.
 */
#include "remotefs/http/HttpClient.h"

#include "remotefs/http/CurlLibrary.h"
#include "foundation/threads/CancelSignal.h"

#include <cstdlib>
#include <mutex>

HttpStatusError::HttpStatusError(long AStatus, const QByteArray& ABody)
    : EHttpError(QStringLiteral("The server answered with HTTP status %1").arg(AStatus)),
      FStatus(AStatus),
      FBody(ABody) {}

namespace {

// What the callbacks know of the running request. All but Error is borrowed: the caller and the
// client own the sink, the header list, the progress function and the flag, and they stay alive
// because Perform does not return before the transfer is over.
struct TTransfer {
  const THttpClient::TSink* Sink = nullptr;
  THttpHeaders* Headers = nullptr;
  const THttpClient::TProgress* Progress = nullptr;
  const std::atomic<bool>* Cancelled = nullptr;
  // The cancel signal of the thread running the request, when it has one.
  const TCancelSignal* ThreadCancel = nullptr;
  // Set by a callback that then ends the transfer. Perform looks here before it looks at libcurl's
  // result, so the caller gets its own exception and not a general write or abort error.
  std::exception_ptr Error;
};

size_t WriteCallback(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* transfer = static_cast<TTransfer*>(AUser);
  const size_t bytes = ASize * ACount;
  // Exceptions must not cross libcurl's C frames: keep it and end the transfer.
  try {
    (*transfer->Sink)(AData, bytes);
  } catch (...) {
    transfer->Error = std::current_exception();
    // libcurl stops when the count returned differs from the count offered. For 4096 bytes 0
    // differs; for an empty piece 0 would mean success, so 1 is returned.
    return bytes == 0 ? 1 : 0;
  }
  return bytes;
}

// Collects the headers of each answer; a new status line starts a new answer (a
// redirect, an authentication round or an interim 100).
size_t HeaderCallback(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* transfer = static_cast<TTransfer*>(AUser);
  const size_t bytes = ASize * ACount;
  // The full count is returned even when nobody wants the headers, since a smaller one would end
  // the transfer.
  if (!transfer->Headers) return bytes;
  const QByteArray line = QByteArray(AData, qsizetype(bytes)).trimmed();
  if (line.startsWith("HTTP/")) {
    transfer->Headers->clear();
    // "HTTP/1.1 206 Partial Content" gives "206". A status line without a second word gives an
    // empty value.
    transfer->Headers->append({QByteArrayLiteral(":status"), line.split(' ').value(1)});
  } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
    // The cut is at the first colon, so "X: a:b" keeps "a:b" as its value. Lines without a name
    // before a colon, such as the blank line that closes the headers, are dropped.
    transfer->Headers->append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  return bytes;
}

// A result other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; this is how
// a cancel reaches a request that is waiting for its peer.
int ProgressCallback(void* AUser, curl_off_t ADownTotal, curl_off_t ADownNow, curl_off_t AUpTotal, curl_off_t AUpNow) {
  auto* transfer = static_cast<TTransfer*>(AUser);
  // libcurl calls this at least once a second, also while the peer is silent.
  if (transfer->Cancelled->load() || (transfer->ThreadCancel && transfer->ThreadCancel->Cancelled())) return 1;
  if (*transfer->Progress) {
    try {
      // While a body is going up and no answer length is known, the upload is reported: 400 of
      // 1000 posted bytes arrive as (400, 1000). Once the answer names its length, the download
      // counts take over.
      if (AUpTotal > 0 && ADownTotal == 0)
        (*transfer->Progress)(AUpNow, AUpTotal);
      else
        (*transfer->Progress)(ADownNow, ADownTotal);
    } catch (...) {
      transfer->Error = std::current_exception();
      return 1;
    }
  }
  return 0;
}

}  // namespace

// An empty result stands for a missing header as well as for one with an empty value;
// HttpHasHeader tells the two apart.
QByteArray HttpHeaderValue(const THttpHeaders& AHeaders, const QByteArray& AName) {
  for (const auto& [name, value] : AHeaders)
    if (name.compare(AName, Qt::CaseInsensitive) == 0) return value;
  return {};
}

bool HttpHasHeader(const THttpHeaders& AHeaders, const QByteArray& AName) {
  for (const auto& header : AHeaders)
    if (header.first.compare(AName, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Rethrows the exception to sort it by type, so AFailure must hold one. The first handler that
// fits wins: the derived HTTP exceptions have to stand before EHttpError, or a time-out and a
// refused certificate would both count as Brief.
TRemoteAttempt HttpFailureAttempt(const std::exception_ptr& AFailure) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const HttpStatusError& e) {
    const long status = e.Status();
    // A busy or overloaded server, or a gateway that could not reach it; any other
    // status is the server's answer to the request.
    return status == 408 || status == 429 || status == 502 || status == 503 || status == 504 ? TRemoteAttempt::Brief
                                                                                               : TRemoteAttempt::Barren;
  } catch (const EHttpTimeout&) {
    return TRemoteAttempt::Deadline;
  } catch (const ETlsError&) {
    return TRemoteAttempt::Barren;
  } catch (const EHttpBodyTooLarge&) {
    return TRemoteAttempt::Barren;
  } catch (const EHttpError&) {
    return TRemoteAttempt::Brief;
  } catch (...) {
    return TRemoteAttempt::Barren;
  }
}

THttpClient::THttpClient() {
  const TCurlLibrary& curl = CurlLibrary();
  FCurl = curl.EasyInit();
  if (!FCurl) throw EHttpError(QStringLiteral("The HTTP client could not be created"));
  // An unset or empty variable leaves FCaFile empty; Perform then names no file and libcurl's
  // default trust store applies.
  if (const char* ca = std::getenv("STEADFILE_HTTP_CA_FILE"); ca && *ca) FCaFile = QString::fromLocal8Bit(ca);
}

THttpClient::~THttpClient() {
  // A handle means the library is loaded.
  if (FCurl) CurlLibrary().EasyCleanup(FCurl);
}

// The sink holds ABody by reference, so the body must outlive it. The cap is copied: a later
// SetBodyCap does not touch a sink already made.
THttpClient::TSink THttpClient::CappedSink(const QString& AUrl, QByteArray& ABody) const {
  const qint64 cap = FBodyCap;
  return [&ABody, cap, AUrl](const char* AData, size_t ASize) {
    // Checked before appending, so the body never exceeds the cap. With 4190000 bytes held and a
    // cap of 4194304, a piece of 8192 would make 4198192 and raises; a body of exactly the cap
    // passes.
    if (qint64(ABody.size()) + qint64(ASize) > cap)
      throw EHttpBodyTooLarge(QStringLiteral("%1: the answer is larger than %2 bytes, the most this request takes")
                                  .arg(AUrl.section(QLatin1Char('?'), 0, 0))
                                  .arg(cap));
    ABody.append(AData, qsizetype(ASize));
  };
}

THttpResponse THttpClient::Get(const QString& AUrl, const QList<QByteArray>& AHeaders) {
  THttpResponse response;
  const TSink sink = CappedSink(AUrl, response.Body);
  TRequest request;
  request.ContentTypeOut = &response.ContentType;
  request.HeadersOut = &response.Headers;
  response.Status = Perform(AUrl, AHeaders, sink, request);
  // Reached with fail-on-error off: the body goes with the error (a SOAP fault).
  if (response.Status >= 400) throw HttpStatusError(response.Status, response.Body);
  return response;
}

long THttpClient::GetTo(const QString& AUrl, const TSink& ASink, const QList<QByteArray>& AHeaders) {
  return GetTo(AUrl, ASink, AHeaders, nullptr);
}

long THttpClient::GetTo(const QString& AUrl, const TSink& ASink, const QList<QByteArray>& AHeaders,
                        THttpHeaders* AHeadersOut) {
  TRequest request;
  request.HeadersOut = AHeadersOut;
  const long status = Perform(AUrl, AHeaders, ASink, request);
  // With fail-on-error off, the body of the error answer has already gone to the sink by now. A
  // sink that must not take it has to look at ":status" itself.
  if (status >= 400) throw HttpStatusError(status, {});
  return status;
}

THttpResponse THttpClient::Options(const QString& AUrl) {
  THttpResponse response;
  const TSink sink = CappedSink(AUrl, response.Body);
  TRequest request;
  request.Method = "OPTIONS";
  request.ContentTypeOut = &response.ContentType;
  request.HeadersOut = &response.Headers;
  response.Status = Perform(AUrl, {}, sink, request);
  if (response.Status >= 400) throw HttpStatusError(response.Status, response.Body);
  return response;
}

// Only stores the login. Perform sets it on the handle for each request, so a change counts from
// the next request on.
void THttpClient::SetLogin(THttpAuth AMode, const QString& AUser, const QString& APassword) {
  FAuth = AMode;
  FUser = AUser.toUtf8();
  FPassword = APassword.toUtf8();
}

QList<QByteArray> THttpClient::Cookies() const {
  const TCurlLibrary& curl = CurlLibrary();
  QList<QByteArray> lines;
  curl_slist* list = nullptr;
  if (curl.EasyGetinfo(FCurl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    // The lines are copied because the list is libcurl's allocation and is freed right after.
    for (curl_slist* it = list; it; it = it->next) lines.append(QByteArray(it->data));
    curl.SlistFreeAll(list);
  }
  return lines;
}

void THttpClient::ReplaceCookies(const QList<QByteArray>& ALines) {
  // The store lives in the handle and a cookie line makes it when missing. No cookie
  // file is named here: its list would be dropped unfreed by the next request's reset
  // (each request switches the engine on itself).
  const TCurlLibrary& curl = CurlLibrary();
  // "ALL" is libcurl's command to erase the cookies held. It has to come first, or the new lines
  // would be merged into the old store.
  curl.EasySetopt(FCurl, CURLOPT_COOKIELIST, "ALL");
  for (const QByteArray& line : ALines) curl.EasySetopt(FCurl, CURLOPT_COOKIELIST, line.constData());
}

THttpResponse THttpClient::Post(const QString& AUrl, const QByteArray& ABody, const QByteArray& AContentType,
                                const QList<QByteArray>& AHeaders) {
  THttpResponse response;
  const TSink sink = CappedSink(AUrl, response.Body);
  TRequest request;
  request.Method = "POST";
  // Borrowed, not copied: libcurl reads the body from ABody while Perform runs.
  request.PostBody = &ABody;
  request.ContentType = AContentType;
  request.ContentTypeOut = &response.ContentType;
  request.HeadersOut = &response.Headers;
  response.Status = Perform(AUrl, AHeaders, sink, request);
  if (response.Status >= 400) throw HttpStatusError(response.Status, response.Body);
  return response;
}

// Returns the status of the final answer, also one of 400 and above when fail-on-error is off; the
// public methods turn that into HttpStatusError.
long THttpClient::Perform(const QString& AUrl, const QList<QByteArray>& AHeaders, const TSink& ASink,
                          const TRequest& ARequest) {
  const QByteArray* APostBody = ARequest.PostBody;
  const QByteArray& AContentType = ARequest.ContentType;
  QByteArray* AContentTypeOut = ARequest.ContentTypeOut;
  // A cancel set before the start ends the request here, with nothing sent and the handle
  // untouched.
  if (FCancelled.load()) throw EUserAbort(QStringLiteral("The transfer was cancelled"));
  CheckThisThreadNotCancelled();
  const TCurlLibrary& curl = CurlLibrary();
  CURL* c = FCurl;
  // A reset drops the cookie engine's file list without freeing it. Switching the engine
  // off frees the list (and the cookies), so the cookies are taken out first and put back
  // once the engine is on again.
  QList<QByteArray> cookies;
  // With the engine not switched on by an earlier request there is no file list to free, and the
  // reset leaves the handle's cookies alone, so lines given to ReplaceCookies survive it.
  if (FCookieEngineOn) {
    cookies = Cookies();
    curl.EasySetopt(c, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    FCookieEngineOn = false;
  }
  curl.EasyReset(c);
  const QByteArray url = AUrl.toUtf8();
  TTransfer transfer;
  transfer.Sink = &ASink;
  transfer.Progress = &FProgress;
  transfer.Cancelled = &FCancelled;
  transfer.ThreadCancel = TCancelSignal::OfThisThread();
  transfer.Headers = ARequest.HeadersOut;
  if (transfer.Headers) transfer.Headers->clear();
  // Lives on this stack frame while the handle lives on, which is why the pointer is taken off the
  // handle after the transfer.
  char errorText[CURL_ERROR_SIZE] = {};

  curl.EasySetopt(c, CURLOPT_URL, url.constData());
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl.EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.EasySetopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl.EasySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may only lead to verified https.
  curl.EasySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl.EasySetopt(c, CURLOPT_MAXREDIRS, 5L);
  curl.EasySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.EasySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.EasySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const QByteArray caFile = FCaFile.toLocal8Bit();
  if (!caFile.isEmpty()) curl.EasySetopt(c, CURLOPT_CAINFO, caFile.constData());
  curl.EasySetopt(c, CURLOPT_CONNECTTIMEOUT, long(FConnectTimeoutSecs));
  // Less than one byte a second for the whole read time-out, 60 seconds by default, ends the
  // request with the same code as the overall deadline; both become EHttpTimeout.
  curl.EasySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.EasySetopt(c, CURLOPT_LOW_SPEED_TIME, long(FReadTimeoutSecs));
  curl.EasySetopt(c, CURLOPT_TIMEOUT, long(FDeadlineSecs));
  curl.EasySetopt(c, CURLOPT_FAILONERROR, FFailOnError ? 1L : 0L);
  curl.EasySetopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl.EasySetopt(c, CURLOPT_WRITEDATA, &transfer);
  // libcurl leaves progress calls off by default; without this line ProgressCallback would not run
  // and Cancel could not end a running request.
  curl.EasySetopt(c, CURLOPT_NOPROGRESS, 0L);
  curl.EasySetopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl.EasySetopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl.EasySetopt(c, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl.EasySetopt(c, CURLOPT_HEADERDATA, &transfer);
  // GET is what a reset handle does and CURLOPT_POST chooses POST, so only other methods need
  // their name set.
  if (qstrcmp(ARequest.Method, "GET") != 0 && qstrcmp(ARequest.Method, "POST") != 0)
    curl.EasySetopt(c, CURLOPT_CUSTOMREQUEST, ARequest.Method);
  if (FAuth != THttpAuth::None) {
    curl.EasySetopt(c, CURLOPT_USERNAME, FUser.constData());
    curl.EasySetopt(c, CURLOPT_PASSWORD, FPassword.constData());
    curl.EasySetopt(c, CURLOPT_HTTPAUTH, FAuth == THttpAuth::BasicAlways ? long(CURLAUTH_BASIC) : long(CURLAUTH_ANY));
  }
  // If cookies were switched off since the last request, the ones taken out above are not put
  // back.
  if (FCookies) {
    curl.EasySetopt(c, CURLOPT_COOKIEFILE, "");
    FCookieEngineOn = true;
    for (const QByteArray& line : cookies) curl.EasySetopt(c, CURLOPT_COOKIELIST, line.constData());
  }

  curl_slist* headers = nullptr;
  for (const QByteArray& h : FStandingHeaders) headers = curl.SlistAppend(headers, h.constData());
  for (const QByteArray& h : AHeaders) headers = curl.SlistAppend(headers, h.constData());
  QByteArray contentTypeHeader;
  if (APostBody) {
    curl.EasySetopt(c, CURLOPT_POST, 1L);
    curl.EasySetopt(c, CURLOPT_POSTFIELDS, APostBody->constData());
    // The explicit size lets the body hold zero bytes; without it libcurl would measure the body
    // as a C string.
    curl.EasySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(APostBody->size()));
    contentTypeHeader = "Content-Type: " + AContentType;
    headers = curl.SlistAppend(headers, contentTypeHeader.constData());
    // The body goes at once; no waiting for a "100 Continue".
    headers = curl.SlistAppend(headers, "Expect:");
  }
  if (headers) curl.EasySetopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode result = curl.EasyPerform(c);
  // Freed only now, because the handle refers to the list during the transfer without copying it.
  if (headers) curl.SlistFreeAll(headers);
  curl.EasySetopt(c, CURLOPT_ERRORBUFFER, nullptr);

  long status = 0;
  curl.EasyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Recorded before any exception leaves, so LastStatus also tells of a failed request; it is 0
  // when no answer came.
  FLastStatus = status;
  if (AContentTypeOut) {
    char* type = nullptr;
    if (curl.EasyGetinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) *AContentTypeOut = type;
  }
  if (transfer.Error) std::rethrow_exception(transfer.Error);
  // An abort counts as the user's only when one of the two cancel signals is really set.
  if (result == CURLE_ABORTED_BY_CALLBACK && (FCancelled.load() || ThisThreadCancelled()))
    throw EUserAbort(QStringLiteral("The transfer was cancelled"));
  if (result == CURLE_HTTP_RETURNED_ERROR) throw HttpStatusError(status, {});
  if (result != CURLE_OK) {
    const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl.EasyStrerror(result));
    // TLS failures and time-outs get types of their own because HttpFailureAttempt judges them
    // differently; the rest becomes a plain EHttpError, which counts as Brief. The messages name
    // the address without its query.
    switch (result) {
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_USE_SSL_FAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
        throw ETlsError(QStringLiteral("%1: %2").arg(AUrl.section(QLatin1Char('?'), 0, 0), detail));
      case CURLE_OPERATION_TIMEDOUT:
        throw EHttpTimeout(QStringLiteral("%1: %2").arg(AUrl.section(QLatin1Char('?'), 0, 0), detail));
      default:
        break;
    }
    throw EHttpError(QStringLiteral("%1: %2").arg(AUrl.section(QLatin1Char('?'), 0, 0), detail));
  }
  return status;
}

TIIdHTTPClient::TIIdHTTPClient(std::unique_ptr<THttpClient> AClient)
    : FClient(AClient ? std::move(AClient) : std::make_unique<THttpClient>()) {}

namespace {
std::mutex gConfiguratorLock;
IInternetProxyConfiguratorPtr gConfigurator;
}  // namespace

// The caller gets a shared pointer, so a configurator in use stays alive even if another thread
// replaces it meanwhile.
IInternetProxyConfiguratorPtr GetInternetProxyConfigurator() {
  std::lock_guard lock(gConfiguratorLock);
  if (!gConfigurator) gConfigurator = std::make_shared<TDefaultInternetProxyConfigurator>();
  return gConfigurator;
}

void SetDefaultInternetProxyConfigurator() {
  std::lock_guard lock(gConfiguratorLock);
  gConfigurator = std::make_shared<TDefaultInternetProxyConfigurator>();
}

std::unique_ptr<THttpClient> NewConfiguredHttpClient(const QString& AUrl) {
  auto client = std::make_unique<THttpClient>();
  // Runs after the lock has been given back, so a slow configurator does not hold up other threads
  // asking for it.
  GetInternetProxyConfigurator()->ConfigureHttp(*client, AUrl);
  return client;
}
