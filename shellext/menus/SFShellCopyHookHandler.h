#pragma once
// The handler of the menu that opens when files are dropped with the right mouse
// button onto a folder or a drive: the same two items as plain text, the drop folder as
// the target, no picker. No file manager on Linux offers this hook; the host program
// reaches it with --menu=drop.

#include "shellext/menus/MenuHandlerBase.h"

class TKeyStore;
class TExtTypedComObjectFactory;

class TSFShellCopyHookHandler : public TSFShellMenuHandlerBase {
 public:
  TSFShellCopyHookHandler();

  HRESULT SFInitialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) override;
  HRESULT HandleMenuMsg2(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam,
                         std::intptr_t* AResult) override;

  static void OnRegisterProc(TExtTypedComObjectFactory& ASender, TKeyStore& AKeys);
  static void OnUnRegisterProc(TExtTypedComObjectFactory& ASender, TKeyStore& AKeys);

 protected:
  bool OwnerDrawn() const override { return false; }
  bool PrepareTarget() override { return true; }
  int ExtraTransferBytes() const override { return 1; }
  void MeasureItem(TMeasureItemStruct& AItem) override;
};

// The keys the handler writes, in order.
QStringList SFDropMenuHandlerKeys();
