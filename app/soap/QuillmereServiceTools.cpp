/*
 * Builds SOAP requests, puts the user's name and password into their header, posts them and reads
 * the result or the fault out of the answer. A call runs from SFSoapRequest through the handler,
 * which rewrites the bytes in place, to the HTTP client and then to SFSoapResult. The connector
 * reads address and namespace from the options at each connect and passes them to a new service
 * object, which holds its own handler and client.
 */
#include "app/soap/QuillmereServiceTools.h"

#include "app/services/ServiceAddress.h"
#include "remotefs/http/HttpClient.h"

#include <QUrl>

#include <pugixml.hpp>

#include <cstring>
#include <sstream>

namespace {

QByteArray Save(const pugi::xml_document& ADoc) {
  std::ostringstream out;
  ADoc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return QByteArray::fromStdString(out.str());
}

// Cuts off the prefix, so a search does not depend on the one the service chose: "s:Fault" and
// "Fault" both give "Fault". The result points into AName and lives no longer than it.
const char* LocalName(const char* AName) {
  const char* colon = std::strrchr(AName, ':');
  return colon ? colon + 1 : AName;
}

// The first element below (at any depth) with the local name.
pugi::xml_node FindLocal(pugi::xml_node ARoot, const char* ALocal) {
  // The search runs depth first and gives a null node when nothing matches, which callers test or
  // read as empty text.
  return ARoot.find_node([ALocal](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), ALocal) == 0;
  });
}

class TProfileService : public ITarnwellSocialFrontService {
 public:
  TProfileService(QString AUrl, QString ANamespace, TBeforeSoapSendHandler AHandler)
      : FUrl(std::move(AUrl)), FNamespace(std::move(ANamespace)), FHandler(std::move(AHandler)),
        FClient(NewConfiguredHttpClient(FUrl)) {
    // A fault comes with status 500: its body is needed.
    FClient->SetFailOnError(false);
  }

  QString GetPortalPassword(const QString& AUsername) override {
    return Call(QStringLiteral("GetPortalPassword"), {{QStringLiteral("username"), AUsername}});
  }

 private:
  QString Call(const QString& AOperation, const QList<std::pair<QString, QString>>& AParameters) {
    QByteArray request = SFSoapRequest(FNamespace, AOperation, AParameters);
    // Changes request itself, so it has to run before the post; otherwise the credentials would be
    // left out.
    FHandler.OnBeforeSOAPSendHandler(AOperation, request);
    // The namespace is joined without a separator and so has to bring its own: "urn:x/" gives
    // "urn:x/ITarnwellSocialFrontService/GetPortalPassword". The quotes belong to the header's
    // value in SOAP 1.1.
    const QByteArray action =
        "SOAPAction: \"" + (FNamespace + QStringLiteral("ITarnwellSocialFrontService/") + AOperation).toUtf8() + "\"";
    QByteArray response;
    try {
      response = FClient->Post(FUrl, request, "text/xml; charset=utf-8", {action}).Body;
    } catch (const HttpStatusError& e) {
      // A SOAP fault travels with status 500; any other error status stays as it is.
      if (e.Status() == 500) SFRaiseSoapFault(e.Body());
      // Also reached for a 500 whose body is no SOAP fault, because SFRaiseSoapFault then simply
      // returns.
      throw;
    }
    return SFSoapResult(response, AOperation);
  }

  // Has to stay declared before FClient: members are built in this order, and the client is made
  // from FUrl because AUrl has been moved from by then.
  QString FUrl;
  QString FNamespace;
  TBeforeSoapSendHandler FHandler;
  std::unique_ptr<THttpClient> FClient;
};

}  // namespace

void TBeforeSoapSendHandler::OnBeforeSOAPSendHandler(const QString&, QByteArray& ARequest) const {
  pugi::xml_document doc;
  if (!doc.load_buffer(ARequest.constData(), size_t(ARequest.size())))
    AssertionFailed(QStringLiteral("The SOAP request is not XML"));
  // pugixml does not resolve namespaces, so the prefix is matched literally, as SFSoapRequest
  // writes it. The same envelope under another prefix counts as missing.
  pugi::xml_node envelope = doc.child("SOAP-ENV:Envelope");
  Assert(bool(envelope), QStringLiteral("The SOAP request has no envelope"));
  pugi::xml_node header = envelope.child("SOAP-ENV:Header");
  // SOAP 1.1 wants the header ahead of the body, hence the insertion at the front.
  if (!header) header = envelope.first_child() ? envelope.prepend_child("SOAP-ENV:Header") : envelope.append_child("SOAP-ENV:Header");
  if (!header.child("wsse:Security")) {
    pugi::xml_node security = header.append_child("wsse:Security");
    security.append_attribute("xmlns:wsse") = kWsseNamespace;
    pugi::xml_node token = security.append_child("wsse:UsernameToken");
    token.append_child("wsse:Username").text() = Username.toUtf8().constData();
    pugi::xml_node password = token.append_child("wsse:Password");
    password.append_attribute("Type") = kPasswordTextType;
    password.text() = Password.toUtf8().constData();
  }
  // Saved before the masking below, which alters the same document; in the other order the service
  // would receive the asterisks. Parsing dropped the XML declaration, so pugixml writes a plain
  // one without an encoding, which XML readers take as UTF-8.
  ARequest = Save(doc);
  if (DebugLog) {
    // The log shows the request with the password masked; the request keeps it.
    for (pugi::xml_node token : header.child("wsse:Security").children("wsse:UsernameToken"))
      if (pugi::xml_node password = token.child("wsse:Password")) password.text() = "*******";
    DebugLog->Write(QString::fromUtf8(Save(doc)));
  }
}

QByteArray SFSoapRequest(const QString& ANamespace, const QString& AOperation,
                         const QList<std::pair<QString, QString>>& AParameters) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node envelope = doc.append_child("SOAP-ENV:Envelope");
  envelope.append_attribute("xmlns:SOAP-ENV") = kSoapEnvelopeNamespace;
  pugi::xml_node body = envelope.append_child("SOAP-ENV:Body");
  pugi::xml_node operation = body.append_child(AOperation.toUtf8().constData());
  // A default namespace also covers the unprefixed parameter elements below, so they need no
  // declaration of their own.
  operation.append_attribute("xmlns") = ANamespace.toUtf8().constData();
  for (const auto& [name, value] : AParameters)
    operation.append_child(name.toUtf8().constData()).text() = value.toUtf8().constData();
  return Save(doc);
}

namespace {
// Returns normally when there is no Fault element. The text of a null node reads as empty, so a
// fault lacking its code or string is still raised, with that part empty.
void RaiseFaultOf(const pugi::xml_document& ADoc) {
  if (pugi::xml_node fault = FindLocal(ADoc, "Fault"))
    throw ESOAPFault(QString::fromUtf8(FindLocal(fault, "faultcode").text().get()),
                     QString::fromUtf8(FindLocal(fault, "faultstring").text().get()));
}
}  // namespace

// Text that does not parse is passed over silently, so the caller must still raise its own error
// afterwards, as Call does by rethrowing.
void SFRaiseSoapFault(const QByteArray& AResponse) {
  pugi::xml_document doc;
  if (doc.load_buffer(AResponse.constData(), size_t(AResponse.size()))) RaiseFaultOf(doc);
}

QString SFSoapResult(const QByteArray& AResponse, const QString& AOperation) {
  pugi::xml_document doc;
  if (!doc.load_buffer(AResponse.constData(), size_t(AResponse.size())))
    throw Exception(QStringLiteral("The online service's answer is not XML"));
  RaiseFaultOf(doc);
  // The answer to GetPortalPassword is searched for GetPortalPasswordResult. An element that is
  // present but empty gives an empty string, while a missing one raises.
  const QByteArray resultName = (AOperation + QStringLiteral("Result")).toUtf8();
  pugi::xml_node result = FindLocal(doc, resultName.constData());
  if (!result) throw Exception(QStringLiteral("The online service's answer holds no %1").arg(QString::fromUtf8(resultName)));
  return QString::fromUtf8(result.text().get());
}

TQuillmereOnlineServicesConnect::TQuillmereOnlineServicesConnect(ICommonOptionsPtr AOptions, IWriteLogPtr ADebugLog)
    : FOptions(std::move(AOptions)), FDebugLog(std::move(ADebugLog)) {}

QString TQuillmereOnlineServicesConnect::GetQuillmereServiceURL() const {
  QString address = SFRequiredServiceAddress(FOptions, kQuillmereServiceAddress);
  // A bare host address gets the service's own path.
  const QUrl url(address);
  // An address with a longer path is used as it stands. Trailing slashes go first because the
  // service path begins with one. An address without a scheme ends in the https error below, as
  // its scheme is empty.
  if (url.path().isEmpty() || url.path() == QLatin1String("/")) {
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    address += QLatin1String(kQuillmereServicePath);
  }
  // The password travels in clear inside the request: only verified https may carry it.
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    throw Exception(QStringLiteral("The online-services address must use https: %1").arg(address));
  return address;
}

QString TQuillmereOnlineServicesConnect::GetServiceNamespace() const {
  return SFRequiredServiceAddress(FOptions, kQuillmereNamespace);
}

// The address is checked while the arguments are evaluated, so a missing or non-https one raises
// before a service object exists. The service keeps the credentials for as long as it lives and
// does not refer back to this connector.
ITarnwellSocialFrontServicePtr TQuillmereOnlineServicesConnect::ConnectToProfileService(const QString& AUsername,
                                                                                       const QString& APassword) const {
  TBeforeSoapSendHandler handler;
  handler.Username = AUsername;
  handler.Password = APassword;
  handler.DebugLog = FDebugLog;
  return std::make_shared<TProfileService>(GetQuillmereServiceURL(), GetServiceNamespace(), std::move(handler));
}
