// The four functions the extension library exports, and nothing else (see the version
// script beside this file). No exception crosses them.
#include "shellext/com/ComServer.h"

#define SF_EXPORT extern "C" __attribute__((visibility("default")))

SF_EXPORT HRESULT DllGetClassObject(const TGUID* AClassID, const TGUID* AIID, void** AObject) {
  if (!AClassID || !AIID) return E_POINTER;
  return SFDllGetClassObject(*AClassID, *AIID, AObject);
}

SF_EXPORT HRESULT DllCanUnloadNow() {
  return SFDllCanUnloadNow();
}

SF_EXPORT HRESULT DllRegisterServer() {
  return SFDllRegisterServer();
}

SF_EXPORT HRESULT DllUnregisterServer() {
  return SFDllUnregisterServer();
}
