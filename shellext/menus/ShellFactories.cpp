// The library's two classes, added to the server on first use (a static library has
// no unit initialisations that are sure to run).
#include "shellext/com/ComServer.h"
#include "shellext/com/ServerIds.h"
#include "shellext/menus/SFShellContextMenuHandler.h"
#include "shellext/menus/SFShellCopyHookHandler.h"

#include <mutex>

void SFRegisterShellFactories() {
  static std::once_flag once;
  // Later callers wait until the first has added both factories, so neither is added twice. If
  // adding throws, the next call runs the whole block again.
  std::call_once(once, [] {
    TComServer& server = TComServer::Instance();
    // The handler has two interface bases, so the cast fixes which of them the factory receives. A
    // new object's reference count is 0.
    server.AddFactory(std::make_unique<TExtTypedComObjectFactory>(
        QStringLiteral("SFShellContextMenuHandler64"), CLASS_SFShellContextMenuHandler64,
        QStringLiteral("ISFShellContextMenuHandler64"), IID_ISFShellContextMenuHandler64,
        [] { return static_cast<IShellExtInitLite*>(new TSFShellContextMenuHandler); },
        TClassInstancing::ciMultiInstance, TThreadingModel::tmApartment,
        &TSFShellContextMenuHandler::OnRegisterProc, &TSFShellContextMenuHandler::OnUnRegisterProc));
    // The interface identifier must be the one the handler's constructor passes to its base, and
    // the hooks must belong to the same class as the creator.
    server.AddFactory(std::make_unique<TExtTypedComObjectFactory>(
        QStringLiteral("SFShellCopyHookHandler64"), CLASS_SFShellCopyHookHandler64,
        QStringLiteral("ISFShellCopyHookHandler64"), IID_ISFShellCopyHookHandler64,
        [] { return static_cast<IShellExtInitLite*>(new TSFShellCopyHookHandler); },
        TClassInstancing::ciMultiInstance, TThreadingModel::tmApartment,
        &TSFShellCopyHookHandler::OnRegisterProc, &TSFShellCopyHookHandler::OnUnRegisterProc));
  });
}
