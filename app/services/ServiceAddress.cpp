#include "app/services/ServiceAddress.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/InputError.h"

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
    // A gap in the settings, not a failure of the service: the user is told which one.
    throw EInputError(QStringLiteral("No web address is set under \"%1\" in the settings.")
                          .arg(QString::fromLatin1(AAddress.Key)));
  return address;
}
