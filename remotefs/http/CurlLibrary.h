#pragma once
// libcurl, loaded on the first web request instead of at the program's start. Linked
// directly it and the ~25 libraries it needs (Kerberos, LDAP, GnuTLS, SSH, IDN...) are
// mapped and relocated by every start, though a copy job never makes a web request.

#include <curl/curl.h>

struct TCurlLibrary {
  CURL* (*EasyInit)();
  void (*EasyCleanup)(CURL*);
  void (*EasyReset)(CURL*);
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...);
  CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...);
  CURLcode (*EasyPerform)(CURL*);
  const char* (*EasyStrerror)(CURLcode);
  curl_slist* (*SlistAppend)(curl_slist*, const char*);
  void (*SlistFreeAll)(curl_slist*);
};

// The library, loaded and globally initialised once per process (thread-safe). Raises
// EHttpError naming the loader's reason when it or one of its functions is missing; the
// next call tries again.
const TCurlLibrary& CurlLibrary();
