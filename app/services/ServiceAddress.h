#pragma once
// Addresses of the maker's web services. Each is a user setting; an environment variable
// of the same role takes its place (test peers, private mirrors). There are no built-in
// addresses: an empty one is reported to the caller as a clear error.

#include "foundation/options/CommonOptions.h"

#include <QString>

struct TSFServiceAddress {
  const char* Key;     // the settings path, e.g. "Services/Update/UpdateInfoURL"
  const char* EnvVar;  // its override
};

inline constexpr TSFServiceAddress kUpdateInfoAddress{"Services/Update/UpdateInfoURL", "STEADFILE_UPDATE_URL"};
inline constexpr TSFServiceAddress kSiteAddress{"Links/SiteURL", "STEADFILE_SITE_URL"};
inline constexpr TSFServiceAddress kErrorReportingAddress{"Services/ErrorReporting/ErrorReportingURL",
                                                          "STEADFILE_ERROR_REPORTING_URL"};
inline constexpr TSFServiceAddress kQuillmereServiceAddress{"Services/QuillmereOnline/QuillmereServiceURL",
                                                            "STEADFILE_QUILLMERE_SERVICE_URL"};
inline constexpr TSFServiceAddress kQuillmereNamespace{"Services/QuillmereOnline/QuillmereServiceNamespace",
                                                       "STEADFILE_QUILLMERE_SERVICE_NAMESPACE"};

// The override when set, else the setting (options may be null), else empty.
QString SFServiceAddress(const ICommonOptionsPtr& AOptions, const TSFServiceAddress& AAddress);
// The same, raising Exception "No web address is set under "<key>" in the settings." when empty.
QString SFRequiredServiceAddress(const ICommonOptionsPtr& AOptions, const TSFServiceAddress& AAddress);
// The address itself, raising that error when it is empty.
QString SFCheckedServiceAddress(const QString& AValue, const TSFServiceAddress& AAddress);
