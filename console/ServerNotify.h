#pragma once
// The installation notifier: tells the maker's notification service that the product
// was installed or removed (and, for callers that want it, the figures of a finished
// copy) in a hand-made SOAP 1.1 request over plain HTTP. The service's host and
// namespace are settings (an environment variable takes each one's place); an empty
// one is an error, there are no built-in addresses.

#include "app/services/ServiceAddress.h"
#include "remotefs/http/HttpClient.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

inline constexpr TSFServiceAddress kNotifyHostAddress{"Services/InstallNotify/NotifyHost",
                                                      "STEADFILE_NOTIFY_HOST"};
inline constexpr TSFServiceAddress kNotifyNamespace{"Services/InstallNotify/NotifyNamespace",
                                                    "STEADFILE_NOTIFY_NAMESPACE"};

class TServerNotify {
 public:
  // The host ("name" or "name:port") and the service namespace (ending in '/'); empty
  // ones are read from the settings. Raises when either is empty or malformed.
  explicit TServerNotify(const QString& AHost = {}, const QString& ANamespace = {});
  ~TServerNotify();

  void AppInstalled();
  void AppUninstalled();
  void FilesCopied(const QString& ASource, const QString& ATarget, const QString& AMenuWasUsed,
                   const QString& AMethodWasUsed, std::int32_t ASuccessFileCount,
                   std::int64_t ASucceessByteCount, std::int32_t ABadFileCount, std::int64_t ABadBytesCount,
                   std::int32_t AUnreadableFileCount, std::int64_t AUnreadableBytesCount,
                   std::int32_t ASecondsWasTaken);

  // The host name up to its first dot. Raises when it cannot be read.
  static QString GetComputerNameText();
  static QString GetVersionText();
  // The request body: CR LF after every line; field values as given (escape them first).
  static QByteArray BuildBody(const QString& ANamespace, const QString& AOperation,
                              const QList<std::pair<QString, QString>>& AFields);

  QString EndpointUrl() const;
  // The connect and the read time-out (20 s each); a request ends within their sum.
  void SetTimeout(int ASeconds);
  // Posts the body with the SOAPAction header and logs the exchange; the answer is not
  // read further. Connection failures, time-outs and error statuses raise.
  void SendSoapRequest(const QString& ASoapAction, const QByteArray& ABody);

 private:
  void Send(const QString& AOperation, const QList<std::pair<QString, QString>>& AFields);

  QString FHost;
  QString FNamespace;
  std::unique_ptr<THttpClient> FClient;
};
