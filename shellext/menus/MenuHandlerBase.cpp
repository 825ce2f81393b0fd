/*
 * Carries a copy/move menu handler from selection to hand-off. Initialize stores the selected
 * names and the target folder, QueryContextMenu adds a copy and a move item, and InvokeCommand
 * passes the stored selection on for the chosen one. Offset 0 means copy and 1 means move
 * throughout, whether the host names an item by number, by verb or by command id. Initialize must
 * come before InvokeCommand, and QueryContextMenu before owner drawing, because the later calls
 * use what the earlier ones stored.
 */
#include "shellext/menus/MenuHandlerBase.h"

#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/handoff/SteadfileCommon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <cstring>

// Cuts the text to fit and always terminates it when there is room for at least one character:
// ACchMax 5 holds 4 bytes and the zero. A null or zero-sized buffer is left alone.
void SFCopyCommandString(const QByteArray& AText, char* ABuffer, std::uint32_t ACchMax) {
  if (!ABuffer || ACchMax == 0) return;
  const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(AText.size()), ACchMax - 1);
  std::memcpy(ABuffer, AText.constData(), n);
  ABuffer[n] = '\0';
}

// Here ACchMax counts UTF-16 units, not bytes, hence the multiplication in the copy.
void SFCopyCommandString(const QString& AText, char16_t* ABuffer, std::uint32_t ACchMax) {
  if (!ABuffer || ACchMax == 0) return;
  const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(AText.size()), ACchMax - 1);
  std::memcpy(ABuffer, AText.utf16(), n * sizeof(char16_t));
  ABuffer[n] = u'\0';
}

TSFShellMenuHandlerBase::TSFShellMenuHandlerBase(const TGUID& AOwnIID, const TMenuHandlerTexts& ATexts)
    : FOwnIID(AOwnIID), FTexts(ATexts) {
  TComServerCounts::ObjectCreated();
}

TSFShellMenuHandlerBase::~TSFShellMenuHandlerBase() {
  // The segment must outlive this object: the program reads it after it starts.
  SFParkTransfer(std::move(FTransfer));
  TComServerCounts::ObjectDestroyed();
}

// The object has separate interface bases, and the caller uses the void pointer as the interface
// it asked for, so each branch must cast to the matching base first. IID_IUnknown takes the same
// branch as IShellExtInit, so repeated requests for it return the same pointer.
HRESULT TSFShellMenuHandlerBase::QueryInterface(const TGUID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AIID == IID_IUnknown || AIID == FOwnIID || AIID == IID_IShellExtInit)
    *AObject = static_cast<IShellExtInitLite*>(this);
  else if (AIID == IID_IContextMenu || AIID == IID_IContextMenu2 || AIID == IID_IContextMenu3)
    *AObject = static_cast<IContextMenu3Lite*>(this);
  else
    return E_NOINTERFACE;
  // This reference belongs to the caller, who gives it back with Release.
  AddRef();
  return S_OK;
}

std::uint32_t TSFShellMenuHandlerBase::AddRef() {
  return ++FRefCount;
}

std::uint32_t TSFShellMenuHandlerBase::Release() {
  // The count is kept in a local because the member is gone once the object has deleted itself.
  const std::uint32_t count = --FRefCount;
  if (count == 0) delete this;
  return count;
}

HRESULT TSFShellMenuHandlerBase::Initialize(const char* AFolder, IDataObjectLite* AData, void* AProgIdKey) {
  try {
    return SFInitialize(AFolder, AData, AProgIdKey);
  } catch (...) {
    SFShowShellException(std::current_exception());
    return E_FAIL;
  }
}

// Clears the previous target and names first, so initialising the same object again cannot mix two
// selections.
HRESULT TSFShellMenuHandlerBase::ReadSelection(const char* AFolder, IDataObjectLite* AData) {
  InitializeSFLanguageData();
  FTargetPath.clear();
  FSourceList.Clear();
  return ReadInitializeParams(AFolder, AData, FTargetPath, FSourceList) ? S_OK : E_FAIL;
}

QString SFMenuItemText(const TMenuHandlerTexts& ATexts, bool AMove) {
  return AMove ? TranslateText(QLatin1String(ATexts.MoveKey), QStringLiteral("Move with Steadfile"))
               : TranslateText(QLatin1String(ATexts.CopyKey), QStringLiteral("Copy with Steadfile"));
}

QString SFMenuHelpText(const TMenuHandlerTexts& ATexts, bool AMove) {
  const QString tail = QStringLiteral(
      " with Steadfile. Can catch bad sectors and temporarily unavailable unstable connections.");
  return AMove ? TranslateText(QLatin1String(ATexts.HelpMoveKey), QStringLiteral("Move") + tail)
               : TranslateText(QLatin1String(ATexts.HelpCopyKey), QStringLiteral("Copy") + tail);
}

// AItemId is the full command id, not an offset. With a first id of 1, id 1 is copy, 2 is move,
// and any other id gets the general text.
QString TSFShellMenuHandlerBase::ItemText(std::uint32_t AItemId) const {
  if (AItemId == std::uint32_t(FIdCmdFirst)) return SFMenuItemText(FTexts, false);
  if (AItemId == std::uint32_t(FIdCmdFirst) + 1) return SFMenuItemText(FTexts, true);
  return QStringLiteral("Open Steadfile");
}

HRESULT TSFShellMenuHandlerBase::QueryContextMenu(IMenuLite* AMenu, std::uint32_t AIndexMenu,
                                                  std::uint32_t AIdCmdFirst, std::uint32_t,
                                                  std::uint32_t AFlags) {
  try {
    // Stored before the early returns, since ItemText needs it to tell the two items apart.
    FIdCmdFirst = std::int32_t(AIdCmdFirst);
    // Zero is a success code that reports no items added.
    if (AFlags & CMF_DEFAULTONLY) return 0;
    if (!AMenu) return E_INVALIDARG;
    const std::uint32_t kind = MF_BYPOSITION | (OwnerDrawn() ? MF_OWNERDRAW : MF_STRING);
    const QString copy = SFMenuItemText(FTexts, false);
    const QString move = SFMenuItemText(FTexts, true);
    // The text pointers reach into the two local strings, which must therefore live until both
    // insertions are done.
    AMenu->InsertItem(AIndexMenu, kind, AIdCmdFirst, reinterpret_cast<const char16_t*>(copy.utf16()));
    AMenu->InsertItem(AIndexMenu + 1, kind, AIdCmdFirst + 1, reinterpret_cast<const char16_t*>(move.utf16()));
    // The low word of the result is the number of items. The host reads 2 from it and asks for the
    // verbs at offsets 0 and 1.
    return MakeResultSuccess(2);
  } catch (...) {
    SFShowShellException(std::current_exception());
    return E_FAIL;
  }
}

// AVerb is either a real string or a small number stored in the pointer. Values below 65536 are
// taken as the offset and must not be dereferenced: 1 gives move, 2 gives -1. Real strings are
// compared with the two verbs regardless of case.
int TSFShellMenuHandlerBase::VerbOffset(const char* AVerb) const {
  const auto value = reinterpret_cast<std::uintptr_t>(AVerb);
  if (value < 65536) {
    const std::uint16_t offset = std::uint16_t(value & 0xFFFF);
    return offset <= 1 ? offset : -1;
  }
  const QString verb = QString::fromUtf8(AVerb);
  if (verb.compare(QLatin1String(FTexts.CopyVerb), Qt::CaseInsensitive) == 0) return 0;
  if (verb.compare(QLatin1String(FTexts.MoveVerb), Qt::CaseInsensitive) == 0) return 1;
  return -1;
}

HRESULT TSFShellMenuHandlerBase::InvokeCommand(const TCMInvokeCommandInfo* AInfo) {
  if (!AInfo) return E_INVALIDARG;
  const int offset = VerbOffset(AInfo->lpVerb);
  if (offset < 0) return E_FAIL;
  try {
    if (!PrepareTarget()) return E_FAIL;
    // FTransfer stays a member after the call, so what it holds is kept until the destructor parks
    // it.
    SFHandOffCommand(FSourceList.ToQStringList(), FTargetPath, offset == 1, ExtraTransferBytes(), FTransfer);
    return S_OK;
  } catch (...) {
    SFShowShellException(std::current_exception());
    return E_FAIL;
  }
}

// AIdCmd is the offset from the first command id, so only 0 and 1 are valid. For the two wide
// flags ABuffer really holds char16_t, and ACchMax counts those units: 256 means 512 bytes.
HRESULT TSFShellMenuHandlerBase::GetCommandString(std::uintptr_t AIdCmd, std::uint32_t AFlags, std::uint32_t*,
                                                  char* ABuffer, std::uint32_t ACchMax) {
  if (AIdCmd > 1) return E_INVALIDARG;
  try {
    const bool move = AIdCmd == 1;
    const QString verb = QLatin1String(move ? FTexts.MoveVerb : FTexts.CopyVerb);
    switch (AFlags) {
      case GCS_VERBA:
        SFCopyCommandString(verb.toUtf8(), ABuffer, ACchMax);
        break;
      case GCS_HELPTEXTA:
        SFCopyCommandString(SFMenuHelpText(FTexts, move).toUtf8(), ABuffer, ACchMax);
        break;
      case GCS_VERBW:
        SFCopyCommandString(verb, reinterpret_cast<char16_t*>(ABuffer), ACchMax);
        break;
      case GCS_HELPTEXTW:
        SFCopyCommandString(SFMenuHelpText(FTexts, move), reinterpret_cast<char16_t*>(ABuffer), ACchMax);
        break;
      default:
        break;  // the validation flags and anything else write nothing
    }
    return S_OK;
  } catch (...) {
    SFShowShellException(std::current_exception());
    return E_FAIL;
  }
}

// Unlike the other entry points, a failure here is only traced and reported as S_OK, so no message
// box opens while the menu is being measured or drawn.
HRESULT TSFShellMenuHandlerBase::HandleMenuMsg(std::uint32_t AMsg, std::uintptr_t AWParam,
                                               std::intptr_t ALParam) {
  try {
    return OnHandleMenuMsg(AMsg, AWParam, ALParam);
  } catch (...) {
    TraceLine(QStringLiteral("[Error]: menu message %1 failed").arg(AMsg));
    return S_OK;
  }
}

HRESULT TSFShellMenuHandlerBase::HandleMenuMsg2(std::uint32_t AMsg, std::uintptr_t AWParam,
                                                std::intptr_t ALParam, std::intptr_t*) {
  return HandleMenuMsg(AMsg, AWParam, ALParam);
}

// ALParam carries the address of the draw or measure structure, so zero is turned away before the
// casts. Other messages are accepted and ignored.
HRESULT TSFShellMenuHandlerBase::OnHandleMenuMsg(std::uint32_t AMsg, std::uintptr_t, std::intptr_t ALParam) {
  if (!ALParam) return S_OK;
  if (AMsg == WM_DRAWITEM) DrawItem(*reinterpret_cast<const TDrawItemStruct*>(ALParam));
  if (AMsg == WM_MEASUREITEM) MeasureItem(*reinterpret_cast<TMeasureItemStruct*>(ALParam));
  return S_OK;
}

void TSFShellMenuHandlerBase::DrawItem(const TDrawItemStruct& AItem) {
  if (!AItem.hDC) return;
  QPainter& painter = *AItem.hDC;
  const QPalette palette = QGuiApplication::palette();
  const bool selected = AItem.itemState & ODS_SELECTED;
  // A QRect built from two points includes both, while right and bottom lie just outside the item:
  // left 0 and right 100 must end at 99 to be 100 wide.
  const QRect rect(QPoint(AItem.left, AItem.top), QPoint(AItem.right - 1, AItem.bottom - 1));
  painter.fillRect(rect, palette.color(selected ? QPalette::Highlight : QPalette::Window));
  painter.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
  // Without a readable program path the item is drawn without its icon.
  QIcon icon;
  try {
    icon = GetImageHandleForPath(SteadfilePath(), false, false);
  } catch (const Exception& e) {
    TraceException(e);
  }
  if (!icon.isNull()) icon.paint(&painter, QRect(AItem.left, AItem.top, 16, 16));
  // The text starts 20 pixels in, leaving 4 after the 16-pixel icon, and keeps that place without
  // an icon. An item narrower than 20 gets width 0 instead of a negative one.
  painter.drawText(QRect(AItem.left + 20, AItem.top, std::max(0, AItem.right - AItem.left - 20),
                         std::max(0, AItem.bottom - AItem.top)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ItemText(AItem.itemID));
}
