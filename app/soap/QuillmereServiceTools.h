#pragma once
// The client of the online-services front end: SOAP 1.1, document/literal, UTF-8, over
// verified https. Every request carries a WS-Security UsernameToken header with the
// user's name and password (PasswordText, as the service expects); the debug log sees
// the request with the password masked. Not thread-safe: each caller makes its own
// connection. Calls block until the answer arrives.

#include "foundation/logs/CommonLogs.h"
#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Exceptions.h"

#include <QByteArray>
#include <QString>

#include <memory>

class THttpClient;

inline constexpr const char* kWsseNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kPasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText";
inline constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kQuillmereServicePath =
    "/Quillmere/CorvelleBusinessFrontService/TarnwellSocialFrontService.svc";

// A SOAP fault the service answered with.
class ESOAPFault : public Exception {
 public:
  ESOAPFault(const QString& AFaultCode, const QString& AFaultString)
      : Exception(AFaultString), FFaultCode(AFaultCode) {}
  const QString& FaultCode() const { return FFaultCode; }
  const char* ClassName() const override { return "ESOAPFault"; }

 private:
  QString FFaultCode;
};

// Inserts the security header into every request before it is sent.
class TBeforeSoapSendHandler {
 public:
  QString Username;
  QString Password;
  // The debug log, or null: without one nothing is logged.
  IWriteLogPtr DebugLog;

  // Rewrites the request: a missing SOAP-ENV:Header becomes the envelope's first child, a
  // missing wsse:Security is appended to it; an existing one is left as it is. A request
  // without an envelope raises EAssertionFailed.
  void OnBeforeSOAPSendHandler(const QString& AOperation, QByteArray& ARequest) const;
};

// One operation of the profile service the program uses.
class ITarnwellSocialFrontService {
 public:
  static constexpr const char* IID = "{0DB83DA2-486C-41AB-91AC-C31B3D89DB15}";
  virtual ~ITarnwellSocialFrontService() = default;
  virtual QString GetPortalPassword(const QString& AUsername) = 0;
};
using ITarnwellSocialFrontServicePtr = std::shared_ptr<ITarnwellSocialFrontService>;

// The request body of an operation with string parameters, in the service's namespace.
QByteArray SFSoapRequest(const QString& ANamespace, const QString& AOperation,
                         const QList<std::pair<QString, QString>>& AParameters);
// Raises ESOAPFault when the text is a SOAP fault; anything else is left to the caller.
void SFRaiseSoapFault(const QByteArray& AResponse);
// The text of <Operation>Result in the answer; a Fault raises ESOAPFault.
QString SFSoapResult(const QByteArray& AResponse, const QString& AOperation);

class TQuillmereOnlineServicesConnect {
 public:
  // AOptions: the user settings (may be null: only the environment's address counts).
  explicit TQuillmereOnlineServicesConnect(ICommonOptionsPtr AOptions = nullptr, IWriteLogPtr ADebugLog = nullptr);

  // The configured address; raises when none is set or when it is not https.
  QString GetQuillmereServiceURL() const;
  QString GetServiceNamespace() const;
  ITarnwellSocialFrontServicePtr ConnectToProfileService(const QString& AUsername, const QString& APassword) const;

 private:
  ICommonOptionsPtr FOptions;
  IWriteLogPtr FDebugLog;
};
