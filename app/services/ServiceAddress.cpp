#include "app/services/ServiceAddress.h"

#include "foundation/rtl/Exceptions.h"

QString SFServiceAddress(const ICommonOptionsPtr& AOptions, const TSFServiceAddress& AAddress) {
  const QString fromEnv = qEnvironmentVariable(AAddress.EnvVar);
  if (!fromEnv.isEmpty()) return fromEnv;
  if (!AOptions) return {};
  return AOptions->GetAsWideStringDef(QString::fromLatin1(AAddress.Key), {}).trimmed();
}

QString SFRequiredServiceAddress(const ICommonOptionsPtr& AOptions, const TSFServiceAddress& AAddress) {
  return SFCheckedServiceAddress(SFServiceAddress(AOptions, AAddress), AAddress);
}

QString SFCheckedServiceAddress(const QString& AValue, const TSFServiceAddress& AAddress) {
  const QString address = AValue;
  if (address.isEmpty())
    throw Exception(QStringLiteral("No web address is set under \"%1\" in the settings.")
                        .arg(QString::fromLatin1(AAddress.Key)));
  return address;
}
