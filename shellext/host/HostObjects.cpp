/*
 * Host-side objects passed to a handler while it is asked for its menu. A handler reads the
 * selected names through the data object, and the items it inserts collect in the menu model.
 */
#include "shellext/host/HostObjects.h"

#include <cstring>

HRESULT THostDataObject::QueryInterface(const TGUID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (!(AIID == IID_IUnknown || AIID == IID_IDataObject)) return E_NOINTERFACE;
  *AObject = static_cast<IDataObjectLite*>(this);
  return S_OK;
}

// Index 0xFFFFFFFF asks for the count, and a null buffer asks for a name's length without the
// terminator. "/tmp/a" with ASize 4 gives "/tm" and returns 3.
std::uint32_t THostDataObject::DragQueryFile(std::uint32_t AIndex, char* ABuffer, std::uint32_t ASize) {
  if (AIndex == 0xFFFFFFFFu) return std::uint32_t(FFiles.size());
  if (AIndex >= std::uint32_t(FFiles.size())) return 0;
  const QByteArray& name = FFiles.at(qsizetype(AIndex));
  if (!ABuffer) return std::uint32_t(name.size());
  if (ASize == 0) return 0;
  const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(name.size()), ASize - 1);
  std::memcpy(ABuffer, name.constData(), n);
  ABuffer[n] = '\0';
  return n;
}

bool TMenuModel::InsertItem(std::uint32_t APosition, std::uint32_t AFlags, std::uint32_t AId,
                            const char16_t* AText) {
  TMenuModelItem item{AFlags, AId, AText ? QString::fromUtf16(AText) : QString()};
  FItems.insert(std::min<qsizetype>(qsizetype(APosition), FItems.size()), item);
  return true;
}
