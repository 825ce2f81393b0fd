// The four functions the extension library exports, and nothing else (see the version
// script beside this file). No exception crosses them.
#include "shellext/com/ComServer.h"
#include "shellext/handoff/SteadfileCommon.h"
#include "shellext/menus/SFShellContextMenuHandler.h"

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

namespace {
// Unloading closes the hand-over segments of handlers that are gone (their files stay
// for the program to read) and forgets the last chosen folder.
struct TLibraryFinalization {
  ~TLibraryFinalization() {
    try {
      SFCloseParkedTransfers();
      SFClearLastTargetFolder();
    } catch (...) {
    }
  }
} gFinalization;
}  // namespace
