/*
 * Serves the right-drag menu by leaving the selection, the items and the commands to the base
 * class and supplying its own texts and keys. SFInitialize turns an exception into E_FAIL after
 * reporting it, and the target stays the one the base class read. Both registration hooks walk the
 * same key list, so a key added there is written and deleted alike.
 */
#include "shellext/menus/SFShellCopyHookHandler.h"

#include "foundation/rtl/Trace.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ServerIds.h"
#include "shellext/registration/KeyStore.h"

namespace {
const TMenuHandlerTexts kTexts{"DoCopyWithSteadfile",
                               "DoMoveWithSteadfile",
                               "USFShellCopyHookHandler_Copy",
                               "USFShellCopyHookHandler_Move",
                               "USFShellCopyHookHandler_HelpCopyText",
                               "USFShellCopyHookHandler_HelpMoveText"};
}  // namespace

QStringList SFDropMenuHandlerKeys() {
  // The list has no "*" entry, unlike the context menu's.
  const QString tail = QStringLiteral("\\shellex\\DragDropHandlers\\") + QLatin1String(kHandlerKeyName);
  return {QStringLiteral("Directory") + tail, QStringLiteral("Drive") + tail};
}

TSFShellCopyHookHandler::TSFShellCopyHookHandler()
    : TSFShellMenuHandlerBase(IID_ISFShellCopyHookHandler64, kTexts) {}

HRESULT TSFShellCopyHookHandler::SFInitialize(const char* AFolder, IDataObjectLite* AData, void*) {
  TraceLine(QStringLiteral("TSFShellCopyHookHandler.SFInitialize"));
  try {
    return ReadSelection(AFolder, AData);
  } catch (...) {
    SFShowShellException(std::current_exception());
    return E_FAIL;
  }
}

HRESULT TSFShellCopyHookHandler::HandleMenuMsg2(std::uint32_t AMsg, std::uintptr_t AWParam,
                                                std::intptr_t ALParam, std::intptr_t* AResult) {
  // The result pointer may be null; otherwise it is zeroed first, so the caller finds 0 there
  // whatever HandleMenuMsg returns.
  if (AResult) *AResult = 0;
  return HandleMenuMsg(AMsg, AWParam, ALParam);
}

void TSFShellCopyHookHandler::MeasureItem(TMeasureItemStruct& AItem) {
  // A fixed size needs no font; OwnerDrawn answers false for this handler.
  AItem.itemWidth = 300;
  AItem.itemHeight = 24;
}

void TSFShellCopyHookHandler::OnRegisterProc(TExtTypedComObjectFactory&, TKeyStore& AKeys) {
  const QString clsid = GUIDToString(CLASS_SFShellCopyHookHandler64);
  for (const QString& key : SFDropMenuHandlerKeys()) AKeys.WriteValue(key, {}, clsid);
}

void TSFShellCopyHookHandler::OnUnRegisterProc(TExtTypedComObjectFactory&, TKeyStore& AKeys) {
  for (const QString& key : SFDropMenuHandlerKeys()) AKeys.DeleteKey(key);
}
