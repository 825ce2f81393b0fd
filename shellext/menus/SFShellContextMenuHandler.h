#pragma once
// The handler of the context menu of files, folders and drives: "Copy with Steadfile"
// and "Move with Steadfile", owner-drawn with the program's icon (plain text items in
// the applications menu), asking for the target folder in the folder picker before the
// command is handed to the main program.

#include "shellext/menus/MenuHandlerBase.h"

#include <functional>

class TKeyStore;
class TExtTypedComObjectFactory;

class TSFShellContextMenuHandler : public TSFShellMenuHandlerBase {
 public:
  TSFShellContextMenuHandler();
  ~TSFShellContextMenuHandler() override;

  HRESULT SFInitialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) override;
  // Asks for the target in the picker, starting from the folder of the initialisation
  // or the last one chosen in this process. True when one was chosen.
  bool SelectTargetFolder();
  bool WarnNoOwndraw() const { return FWarnNoOwndraw; }

  // The registration hooks: the handler keys and the file managers' action files.
  static void OnRegisterProc(TExtTypedComObjectFactory& ASender, TKeyStore& AKeys);
  static void OnUnRegisterProc(TExtTypedComObjectFactory& ASender, TKeyStore& AKeys);

  // The picker the handlers ask (the folder picker unless a test installs another):
  // gets the caption and the folder to preselect, answers the chosen one.
  using TFolderPicker = std::function<bool(const QString& ACaption, QString& AFolder)>;
  static void SetFolderPicker(TFolderPicker APicker);

 protected:
  bool OwnerDrawn() const override { return !FWarnNoOwndraw; }
  bool PrepareTarget() override { return SelectTargetFolder(); }
  int ExtraTransferBytes() const override { return 0; }
  void MeasureItem(TMeasureItemStruct& AItem) override;

 private:
  bool FWarnNoOwndraw = false;
};

// The folder last chosen in the picker by any handler of this process.
QString SFLastTargetFolder();
void SFClearLastTargetFolder();

// The keys the handler writes, in order.
QStringList SFContextMenuHandlerKeys();
