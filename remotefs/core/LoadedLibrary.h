#pragma once
// A system library loaded on its first use instead of linked (libcurl, OpenSSL) and kept
// for the rest of the process: the loading and the look-up of each function of its
// table, a failure raised as the caller's error (TError) naming what is missing.

#include <QString>

#include <dlfcn.h>

// Loads AFile; raises "The <AWhat> could not be loaded: <the loader's reason>".
template <typename TError>
void* SFLoadLibrary(const char* AFile, const QString& AWhat) {
  void* handle = ::dlopen(AFile, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw TError(QStringLiteral("The %1 could not be loaded: %2")
                     .arg(AWhat, QString::fromLocal8Bit(reason ? reason : AFile)));
  }
  return handle;
}

// Sets AFunction to the function AName of the library AFile loaded as AHandle; raises
// "The <AWhat> <AFile> has no <AName>".
template <typename TError, typename TFunction>
void SFLoadFunction(void* AHandle, const char* AFile, const QString& AWhat, const char* AName,
                    TFunction& AFunction) {
  AFunction = reinterpret_cast<TFunction>(::dlsym(AHandle, AName));
  if (!AFunction)
    throw TError(QStringLiteral("The %1 %2 has no %3").arg(AWhat, QLatin1String(AFile), QLatin1String(AName)));
}
