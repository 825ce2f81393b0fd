#pragma once
// What the context-menu and the right-drag handlers share: reference counting and
// interface lookup, the selection and target of the last initialisation, the two
// items with their verbs and help texts, the verb decision of InvokeCommand, the
// command strings and the owner drawing. Each handler fills in its own texts and the
// steps where the two differ.

#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/rtl/StringList.h"
#include "shellext/com/ShellInterfaces.h"

#include <QString>

#include <atomic>
#include <memory>

struct TMenuHandlerTexts {
  const char* CopyVerb;
  const char* MoveVerb;
  const char* CopyKey;
  const char* MoveKey;
  const char* HelpCopyKey;
  const char* HelpMoveKey;
};

// A handler's item text and help text for the copy or the move item, translated.
QString SFMenuItemText(const TMenuHandlerTexts& ATexts, bool AMove);
QString SFMenuHelpText(const TMenuHandlerTexts& ATexts, bool AMove);

class TSFShellMenuHandlerBase : public IShellExtInitLite, public IContextMenu3Lite {
 public:
  TSFShellMenuHandlerBase(const TGUID& AOwnIID, const TMenuHandlerTexts& ATexts);
  virtual ~TSFShellMenuHandlerBase();

  HRESULT QueryInterface(const TGUID& AIID, void** AObject) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  HRESULT Initialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) override;
  HRESULT QueryContextMenu(IMenuLite* AMenu, std::uint32_t AIndexMenu, std::uint32_t AIdCmdFirst,
                           std::uint32_t AIdCmdLast, std::uint32_t AFlags) override;
  HRESULT InvokeCommand(const TCMInvokeCommandInfo* AInfo) override;
  HRESULT GetCommandString(std::uintptr_t AIdCmd, std::uint32_t AFlags, std::uint32_t* AReserved,
                           char* ABuffer, std::uint32_t ACchMax) override;
  HRESULT HandleMenuMsg(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam) override;
  HRESULT HandleMenuMsg2(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam,
                         std::intptr_t* AResult) override;

  // The shell's initialisation; S_OK when there is at least one source.
  virtual HRESULT SFInitialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) = 0;
  virtual HRESULT OnHandleMenuMsg(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam);

  const QString& TargetPath() const { return FTargetPath; }
  const TStringList& SourceList() const { return FSourceList; }
  const TGlobalShareMem* Transfer() const { return FTransfer.get(); }
  // The item texts: copy, move, and "Open Steadfile" for any other identifier.
  QString ItemText(std::uint32_t AItemId) const;

 protected:
  // Steps 2 to 4 of an initialisation: language, clearing, reading the selection.
  HRESULT ReadSelection(const char* AFolder, IDataObjectLite* AData);
  // Owner-drawn items (false: plain text items).
  virtual bool OwnerDrawn() const = 0;
  // Chooses the target when the item was picked; false stops the command silently.
  virtual bool PrepareTarget() = 0;
  // Bytes after the text's terminator in the hand-over segment.
  virtual int ExtraTransferBytes() const = 0;
  virtual void MeasureItem(TMeasureItemStruct& AItem) = 0;
  void DrawItem(const TDrawItemStruct& AItem);

  QString FTargetPath;
  TStringList FSourceList;
  std::unique_ptr<TGlobalShareMem> FTransfer;
  std::int32_t FIdCmdFirst = 0;

 private:
  // 0 copy, 1 move, -1 neither.
  int VerbOffset(const char* AVerb) const;

  TGUID FOwnIID;
  TMenuHandlerTexts FTexts;
  std::atomic<std::uint32_t> FRefCount{0};
};

// Copies the text with a terminator, at most ACchMax units in all (a longer text is cut
// one unit short so the terminator always fits). Nothing for ACchMax 0.
void SFCopyCommandString(const QByteArray& AText, char* ABuffer, std::uint32_t ACchMax);
void SFCopyCommandString(const QString& AText, char16_t* ABuffer, std::uint32_t ACchMax);
