#include "remotefs/http/HttpClient.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

HttpStatusError::HttpStatusError(long AStatus, const QByteArray& ABody)
    : EHttpError(QStringLiteral("The server answered with HTTP status %1").arg(AStatus)),
      FStatus(AStatus),
      FBody(ABody) {}

void HttpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct TTransfer {
  const THttpClient::TSink* Sink = nullptr;
  const THttpClient::TProgress* Progress = nullptr;
  const std::atomic<bool>* Cancelled = nullptr;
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
    return bytes == 0 ? 1 : 0;
  }
  return bytes;
}

int ProgressCallback(void* AUser, curl_off_t ADownTotal, curl_off_t ADownNow, curl_off_t AUpTotal, curl_off_t AUpNow) {
  auto* transfer = static_cast<TTransfer*>(AUser);
  if (transfer->Cancelled->load()) return 1;
  if (*transfer->Progress) {
    try {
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

THttpClient::THttpClient() {
  HttpGlobalInit();
  FCurl = curl_easy_init();
  if (!FCurl) throw EHttpError(QStringLiteral("The HTTP client could not be created"));
  if (const char* ca = std::getenv("STEADFILE_HTTP_CA_FILE"); ca && *ca) FCaFile = QString::fromLocal8Bit(ca);
}

THttpClient::~THttpClient() {
  if (FCurl) curl_easy_cleanup(FCurl);
}

THttpResponse THttpClient::Get(const QString& AUrl, const QList<QByteArray>& AHeaders) {
  THttpResponse response;
  const TSink sink = [&response](const char* AData, size_t ASize) { response.Body.append(AData, qsizetype(ASize)); };
  response.Status = Perform(AUrl, AHeaders, sink, nullptr, {}, &response.ContentType);
  // Reached with fail-on-error off: the body goes with the error (a SOAP fault).
  if (response.Status >= 400) throw HttpStatusError(response.Status, response.Body);
  return response;
}

long THttpClient::GetTo(const QString& AUrl, const TSink& ASink, const QList<QByteArray>& AHeaders) {
  const long status = Perform(AUrl, AHeaders, ASink, nullptr, {}, nullptr);
  if (status >= 400) throw HttpStatusError(status, {});
  return status;
}

THttpResponse THttpClient::Post(const QString& AUrl, const QByteArray& ABody, const QByteArray& AContentType,
                                const QList<QByteArray>& AHeaders) {
  THttpResponse response;
  const TSink sink = [&response](const char* AData, size_t ASize) { response.Body.append(AData, qsizetype(ASize)); };
  response.Status = Perform(AUrl, AHeaders, sink, &ABody, AContentType, &response.ContentType);
  if (response.Status >= 400) throw HttpStatusError(response.Status, response.Body);
  return response;
}

long THttpClient::Perform(const QString& AUrl, const QList<QByteArray>& AHeaders, const TSink& ASink,
                          const QByteArray* APostBody, const QByteArray& AContentType, QByteArray* AContentTypeOut) {
  if (FCancelled.load()) throw EUserAbort(QStringLiteral("The transfer was cancelled"));
  CURL* c = FCurl;
  curl_easy_reset(c);
  const QByteArray url = AUrl.toUtf8();
  TTransfer transfer;
  transfer.Sink = &ASink;
  transfer.Progress = &FProgress;
  transfer.Cancelled = &FCancelled;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may only lead to verified https.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const QByteArray caFile = FCaFile.toLocal8Bit();
  if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(FConnectTimeoutSecs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(FReadTimeoutSecs));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, FFailOnError ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  curl_slist* headers = nullptr;
  for (const QByteArray& h : AHeaders) headers = curl_slist_append(headers, h.constData());
  QByteArray contentTypeHeader;
  if (APostBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, APostBody->constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(APostBody->size()));
    contentTypeHeader = "Content-Type: " + AContentType;
    headers = curl_slist_append(headers, contentTypeHeader.constData());
    // The body goes at once; no waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode result = curl_easy_perform(c);
  if (headers) curl_slist_free_all(headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (AContentTypeOut) {
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) *AContentTypeOut = type;
  }
  if (transfer.Error) std::rethrow_exception(transfer.Error);
  if (result == CURLE_ABORTED_BY_CALLBACK && FCancelled.load())
    throw EUserAbort(QStringLiteral("The transfer was cancelled"));
  if (result == CURLE_HTTP_RETURNED_ERROR) throw HttpStatusError(status, {});
  if (result != CURLE_OK) {
    const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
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
  GetInternetProxyConfigurator()->ConfigureHttp(*client, AUrl);
  return client;
}
