#pragma once
// The shell's side of a menu handler, as the host program and the handlers share it:
// initialisation with a folder and a selection, the menu model the handler fills, the
// command invocation, verb and help texts, and owner drawing of items. Layouts follow
// the shell's records; a painter stands in for the device context.

#include "shellext/com/ComLite.h"

#include <cstdint>

class QPainter;

inline constexpr TGUID IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IContextMenu2{0x000214F4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IContextMenu3{
    0xBCFCE0A0, 0xEC17, 0x11D0, {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};
inline constexpr TGUID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The selection as a list of local file names (bytes, as the file system holds them).
class IDataObjectLite : public IUnknownLite {
 public:
  // S_OK when the object carries a file list, DV_E_FORMATETC when it does not.
  virtual HRESULT QueryDropFiles() = 0;
  // Index 0xFFFFFFFF: the number of names. A null buffer: the name's length in bytes
  // without its terminator. Otherwise copies at most ASize - 1 bytes and a NUL and
  // returns the number copied; 0 for an index out of range.
  virtual std::uint32_t DragQueryFile(std::uint32_t AIndex, char* ABuffer, std::uint32_t ASize) = 0;

 protected:
  ~IDataObjectLite() = default;
};

class IShellExtInitLite : public IUnknownLite {
 public:
  // AFolder: the folder's path (bytes) when the shell names one, null otherwise; an
  // empty text is a folder without a local path. AProgIdKey is not used.
  virtual HRESULT Initialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) = 0;

 protected:
  ~IShellExtInitLite() = default;
};

inline constexpr std::uint32_t MF_STRING = 0x0000;
inline constexpr std::uint32_t MF_OWNERDRAW = 0x0100;
inline constexpr std::uint32_t MF_BYPOSITION = 0x0400;

// The host's menu, filled by position as InsertMenuW does.
class IMenuLite {
 public:
  // AText is the item's text (UTF-16, NUL-terminated), also for owner-drawn items,
  // whose text the host keeps only as a name. False when the item cannot be added.
  virtual bool InsertItem(std::uint32_t APosition, std::uint32_t AFlags, std::uint32_t AId,
                          const char16_t* AText) = 0;

 protected:
  ~IMenuLite() = default;
};

inline constexpr std::uint32_t CMF_NORMAL = 0x0000;
inline constexpr std::uint32_t CMF_DEFAULTONLY = 0x0001;

inline constexpr std::uint32_t GCS_VERBA = 0x0000;
inline constexpr std::uint32_t GCS_HELPTEXTA = 0x0001;
inline constexpr std::uint32_t GCS_VALIDATEA = 0x0002;
inline constexpr std::uint32_t GCS_VERBW = 0x0004;
inline constexpr std::uint32_t GCS_HELPTEXTW = 0x0005;
inline constexpr std::uint32_t GCS_VALIDATEW = 0x0006;
inline constexpr std::uint32_t GCS_UNICODE = 0x0004;

struct TCMInvokeCommandInfo {
  std::uint32_t cbSize = sizeof(TCMInvokeCommandInfo);
  std::uint32_t fMask = 0;
  void* hwnd = nullptr;
  // A verb text, or an item offset below 65536 given as the pointer's value.
  const char* lpVerb = nullptr;
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  std::int32_t nShow = 1;
};

// An item offset as the verb field carries it.
inline const char* MakeIntVerb(std::uint16_t AOffset) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(AOffset));
}

inline constexpr std::uint32_t WM_DRAWITEM = 0x002B;
inline constexpr std::uint32_t WM_MEASUREITEM = 0x002C;
inline constexpr std::uint32_t ODS_SELECTED = 0x0001;

struct TDrawItemStruct {
  std::uint32_t CtlType = 1;
  std::uint32_t CtlID = 0;
  std::uint32_t itemID = 0;
  std::uint32_t itemAction = 1;
  std::uint32_t itemState = 0;
  QPainter* hDC = nullptr;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct TMeasureItemStruct {
  std::uint32_t CtlType = 1;
  std::uint32_t CtlID = 0;
  std::uint32_t itemID = 0;
  std::uint32_t itemWidth = 0;
  std::uint32_t itemHeight = 0;
};

class IContextMenuLite : public IUnknownLite {
 public:
  virtual HRESULT QueryContextMenu(IMenuLite* AMenu, std::uint32_t AIndexMenu, std::uint32_t AIdCmdFirst,
                                   std::uint32_t AIdCmdLast, std::uint32_t AFlags) = 0;
  virtual HRESULT InvokeCommand(const TCMInvokeCommandInfo* AInfo) = 0;
  // ABuffer is char for the ANSI (UTF-8) forms and char16_t for the wide forms;
  // ACchMax counts bytes or UTF-16 units.
  virtual HRESULT GetCommandString(std::uintptr_t AIdCmd, std::uint32_t AFlags, std::uint32_t* AReserved,
                                   char* ABuffer, std::uint32_t ACchMax) = 0;

 protected:
  ~IContextMenuLite() = default;
};

class IContextMenu2Lite : public IContextMenuLite {
 public:
  virtual HRESULT HandleMenuMsg(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam) = 0;

 protected:
  ~IContextMenu2Lite() = default;
};

class IContextMenu3Lite : public IContextMenu2Lite {
 public:
  virtual HRESULT HandleMenuMsg2(std::uint32_t AMsg, std::uintptr_t AWParam, std::intptr_t ALParam,
                                 std::intptr_t* AResult) = 0;

 protected:
  ~IContextMenu3Lite() = default;
};
