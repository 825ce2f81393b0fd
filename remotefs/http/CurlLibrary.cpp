#include "remotefs/http/CurlLibrary.h"

#include "remotefs/http/HttpClient.h"

#include <dlfcn.h>

#include <mutex>

#ifndef SF_LIBCURL_SONAME
#define SF_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace {
std::mutex gLoadLock;
TCurlLibrary gLibrary{};
bool gLoaded = false;

template <typename TFunction>
void Resolve(void* AHandle, const char* AName, TFunction& AFunction) {
  AFunction = reinterpret_cast<TFunction>(::dlsym(AHandle, AName));
  if (!AFunction)
    throw EHttpError(QStringLiteral("The web client library %1 has no %2")
                         .arg(QLatin1String(SF_LIBCURL_SONAME), QLatin1String(AName)));
}
}  // namespace

const TCurlLibrary& CurlLibrary() {
  std::lock_guard lock(gLoadLock);
  if (gLoaded) return gLibrary;
  // Kept loaded for the rest of the process: handles outlive any one client.
  void* handle = ::dlopen(SF_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw EHttpError(QStringLiteral("The web client library could not be loaded: %1")
                         .arg(QString::fromLocal8Bit(reason ? reason : SF_LIBCURL_SONAME)));
  }
  TCurlLibrary library{};
  CURLcode (*globalInit)(long) = nullptr;
  try {
    Resolve(handle, "curl_global_init", globalInit);
    Resolve(handle, "curl_easy_init", library.EasyInit);
    Resolve(handle, "curl_easy_cleanup", library.EasyCleanup);
    Resolve(handle, "curl_easy_reset", library.EasyReset);
    Resolve(handle, "curl_easy_setopt", library.EasySetopt);
    Resolve(handle, "curl_easy_getinfo", library.EasyGetinfo);
    Resolve(handle, "curl_easy_perform", library.EasyPerform);
    Resolve(handle, "curl_easy_strerror", library.EasyStrerror);
    Resolve(handle, "curl_slist_append", library.SlistAppend);
    Resolve(handle, "curl_slist_free_all", library.SlistFreeAll);
  } catch (...) {
    ::dlclose(handle);
    throw;
  }
  // The library's global set-up, under the lock: no other thread of ours is in it.
  const CURLcode init = globalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    ::dlclose(handle);
    throw EHttpError(QStringLiteral("The web client library could not be set up (code %1)").arg(int(init)));
  }
  gLibrary = library;
  gLoaded = true;
  return gLibrary;
}
