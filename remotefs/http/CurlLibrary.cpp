/*
 * Loads libcurl on first use and hands out one process-wide table of its functions. The first
 * successful call to CurlLibrary opens the library, resolves each name into a local table, runs
 * the global set-up and only then publishes the table; later calls just return it. A failure on
 * the way closes the handle, where one was opened, and throws.
 */
#include "remotefs/http/CurlLibrary.h"

#include "remotefs/http/HttpClient.h"

#include "remotefs/core/LoadedLibrary.h"

#include <mutex>

#ifndef SF_LIBCURL_SONAME
#define SF_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace {
std::mutex gLoadLock;
TCurlLibrary gLibrary{};
bool gLoaded = false;

QString What() { return QStringLiteral("web client library"); }

// The pointer's own type is deduced from the table's field, so each field must match the signature
// of the function named.
template <typename TFunction>
void Resolve(void* AHandle, const char* AName, TFunction& AFunction) {
  SFLoadFunction<EHttpError>(AHandle, SF_LIBCURL_SONAME, What(), AName, AFunction);
}
}  // namespace

const TCurlLibrary& CurlLibrary() {
  std::lock_guard lock(gLoadLock);
  if (gLoaded) return gLibrary;
  // Kept loaded for the rest of the process: handles outlive any one client.
  void* handle = SFLoadLibrary<EHttpError>(SF_LIBCURL_SONAME, What());
  // Filled aside, so a missing function leaves gLibrary untouched.
  TCurlLibrary library{};
  // Not part of the table: it is called only here, once per load.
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
  // Set last: a throw before this leaves it false, and the next call starts over.
  gLoaded = true;
  return gLibrary;
}
