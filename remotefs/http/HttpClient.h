#pragma once
// One libcurl easy handle with the rules every network service of the program follows:
// TLS is always verified, statuses of 400 and above raise, a silent peer ends a request
// after the read time-out, every request ends at its overall deadline (a peer dripping a
// byte now and then must not hold a caller for ever; large downloads set a longer one),
// a body read into memory may not outgrow its cap, and Cancel from any thread ends the
// running request. One thread uses a client at a time.

#include "foundation/core/ComTools.h"
#include "foundation/rtl/Exceptions.h"
#include "remotefs/core/RemoteHostPolicy.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>
#include <memory>

typedef void CURL;

// A transfer that failed below HTTP: no connection, TLS refused, the peer went silent.
SF_DECLARE_EXCEPTION(EHttpError, Exception);
// The TLS layer refused the peer or failed its handshake.
SF_DECLARE_EXCEPTION(ETlsError, EHttpError);
// The peer let the read time-out or the request's deadline pass (a silent or trickling peer).
SF_DECLARE_EXCEPTION(EHttpTimeout, EHttpError);
// An answer read into memory grew past the cap its caller set.
SF_DECLARE_EXCEPTION(EHttpBodyTooLarge, EHttpError);

// The peer answered with a status the caller does not take (400 and above).
class HttpStatusError : public EHttpError {
 public:
  HttpStatusError(long AStatus, const QByteArray& ABody);
  long Status() const { return FStatus; }
  // What the peer sent with the status (empty when the request failed on the status).
  const QByteArray& Body() const { return FBody; }
  const char* ClassName() const override { return "HttpStatusError"; }

 private:
  long FStatus;
  QByteArray FBody;
};

// Answer headers as received (names as the peer spelt them); the first entry is the
// status code under the name ":status".
using THttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The value of the first header of that name (names compared without case); empty when missing.
QByteArray HttpHeaderValue(const THttpHeaders& AHeaders, const QByteArray& AName);
bool HttpHasHeader(const THttpHeaders& AHeaders, const QByteArray& AName);

struct THttpResponse {
  long Status = 0;
  QByteArray ContentType;
  QByteArray Body;
  // The headers of the final answer (after redirects and authentication rounds).
  THttpHeaders Headers;
  QByteArray Header(const QByteArray& AName) const { return HttpHeaderValue(Headers, AName); }
};

// What a failed request tells of its server, by the one host policy: a time-out is a
// Deadline; no connection, a reset, a drop and a busy server or gateway (408, 429, 502,
// 503, 504) are Brief; any other status is the server's answer that brought nothing
// (Barren), as is anything that is no HTTP failure.
TRemoteAttempt HttpFailureAttempt(const std::exception_ptr& AFailure);

// How a client presents its login: never, Basic on every request from the start, or
// only in answer to a challenge (the scheme the peer offers).
enum class THttpAuth { None, BasicAlways, OnChallenge };

class THttpClient {
 public:
  // Receives the body as it arrives; may raise to end the transfer.
  using TSink = std::function<void(const char* AData, size_t ASize)>;
  // Bytes so far and the expected total (0 when unknown).
  using TProgress = std::function<void(qint64 ANow, qint64 ATotal)>;

  static constexpr int kDefaultReadTimeoutSecs = 60;
  static constexpr int kDefaultConnectTimeoutSecs = 30;
  static constexpr int kDefaultDeadlineSecs = 300;
  static constexpr qint64 kDefaultBodyCap = 4 * 1024 * 1024;

  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  void SetReadTimeout(int ASeconds) { FReadTimeoutSecs = ASeconds; }
  void SetConnectTimeout(int ASeconds) { FConnectTimeoutSecs = ASeconds; }
  // The most a whole request may take, connecting and every byte included.
  void SetDeadline(int ASeconds) { FDeadlineSecs = ASeconds; }
  int Deadline() const { return FDeadlineSecs; }
  // The most Get, Post and Options keep of an answer's body (error bodies too); a larger
  // one ends the transfer with EHttpBodyTooLarge. GetTo leaves the body to its sink.
  void SetBodyCap(qint64 ABytes) { FBodyCap = ABytes; }
  qint64 BodyCap() const { return FBodyCap; }
  // A further trust anchor (PEM file) instead of the system's store; certificates are
  // still checked. Defaults to $STEADFILE_HTTP_CA_FILE when that is set.
  void SetCaFile(const QString& APath) { FCaFile = APath; }
  // On (the default): a status of 400 and above ends the transfer at once and its body
  // is not read. Off: the body is read and travels in the HttpStatusError.
  void SetFailOnError(bool AValue) { FFailOnError = AValue; }
  void SetProgress(TProgress AProgress) { FProgress = std::move(AProgress); }
  void SetLogin(THttpAuth AMode, const QString& AUser = QString(), const QString& APassword = QString());
  // Headers sent with every request of this client, before the per-request ones.
  void SetStandingHeaders(const QList<QByteArray>& AHeaders) { FStandingHeaders = AHeaders; }
  // Keeps the cookies peers set and sends them back (off by default).
  void SetCookiesEnabled(bool AValue) { FCookies = AValue; }
  // The cookie store in the Netscape line format, and a whole store put in its place.
  QList<QByteArray> Cookies() const;
  void ReplaceCookies(const QList<QByteArray>& ALines);
  // The status of the last answer this client received (0 before the first).
  long LastStatus() const { return FLastStatus; }

  THttpResponse Get(const QString& AUrl, const QList<QByteArray>& AHeaders = {});
  // Streams the body into the sink; returns the status.
  long GetTo(const QString& AUrl, const TSink& ASink, const QList<QByteArray>& AHeaders = {});
  THttpResponse Post(const QString& AUrl, const QByteArray& ABody, const QByteArray& AContentType,
                     const QList<QByteArray>& AHeaders = {});
  // Streams the body into the sink and the headers into AHeadersOut as they arrive, so
  // the sink may judge the bytes by the answer's headers; returns the status.
  long GetTo(const QString& AUrl, const TSink& ASink, const QList<QByteArray>& AHeaders, THttpHeaders* AHeadersOut);
  THttpResponse Options(const QString& AUrl);

  // Any thread: the running request and every later one end with EUserAbort until ResetCancel.
  // A request also ends with EUserAbort once the cancel signal of the thread running it
  // is set (the copy worker's cancel).
  void Cancel() { FCancelled.store(true); }
  void ResetCancel() { FCancelled.store(false); }
  bool Cancelled() const { return FCancelled.load(); }

  CURL* Handle() const { return FCurl; }

 private:
  struct TRequest {
    const char* Method = "GET";
    const QByteArray* PostBody = nullptr;
    QByteArray ContentType;
    QByteArray* ContentTypeOut = nullptr;
    THttpHeaders* HeadersOut = nullptr;
  };
  long Perform(const QString& AUrl, const QList<QByteArray>& AHeaders, const TSink& ASink, const TRequest& ARequest);
  // A sink that appends to ABody up to the cap.
  TSink CappedSink(const QString& AUrl, QByteArray& ABody) const;

  CURL* FCurl = nullptr;
  int FReadTimeoutSecs = kDefaultReadTimeoutSecs;
  int FConnectTimeoutSecs = kDefaultConnectTimeoutSecs;
  int FDeadlineSecs = kDefaultDeadlineSecs;
  qint64 FBodyCap = kDefaultBodyCap;
  QString FCaFile;
  bool FFailOnError = true;
  TProgress FProgress;
  THttpAuth FAuth = THttpAuth::None;
  QByteArray FUser;
  QByteArray FPassword;
  QList<QByteArray> FStandingHeaders;
  bool FCookies = false;
  bool FCookieEngineOn = false;  // a cookie file list is set on the handle
  long FLastStatus = 0;
  std::atomic<bool> FCancelled{false};
};

// A reference-counted holder of one client, so clients can be pooled and handed around
// like the other file-system objects. Both AsObject calls give the holder itself: the
// connection pool compares holders by that identity.
class IIdHTTPClient : public virtual IInternalObject {
 public:
  virtual THttpClient& Client() = 0;
  virtual const void* AsObject() const = 0;
};
using IIdHTTPClientPtr = std::shared_ptr<IIdHTTPClient>;

class TIIdHTTPClient : public TObject, public IIdHTTPClient {
 public:
  // Takes the client over, or makes a new one when none is given.
  explicit TIIdHTTPClient(std::unique_ptr<THttpClient> AClient = nullptr);
  THttpClient& Client() override { return *FClient; }
  const void* AsObject() const override { return this; }
  TObject* GetInternalObject() override { return this; }

 private:
  std::unique_ptr<THttpClient> FClient;
};

// The one place where proxy settings meet a new client, before its first request.
class IInternetProxyConfigurator : public virtual IInterface {
 public:
  virtual void ConfigureHttp(THttpClient& AClient, const QString& AUrl) = 0;
};
using IInternetProxyConfiguratorPtr = std::shared_ptr<IInternetProxyConfigurator>;

// Leaves the client alone: libcurl's own handling of the proxy environment applies.
class TDefaultInternetProxyConfigurator : public IInternetProxyConfigurator {
 public:
  void ConfigureHttp(THttpClient&, const QString&) override {}
};

// Never null: the default configurator is installed on first use.
IInternetProxyConfiguratorPtr GetInternetProxyConfigurator();
void SetDefaultInternetProxyConfigurator();

// A new client already passed through the installed configurator for that address.
std::unique_ptr<THttpClient> NewConfiguredHttpClient(const QString& AUrl);
