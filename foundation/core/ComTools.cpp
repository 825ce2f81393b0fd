#include "foundation/core/ComTools.h"

#include "foundation/core/SimpleClasses.h"

TSkipRefObject::TSkipRefObject() : FRefCount(std::make_shared<std::atomic<int>>(0)) {}

// Freed unconditionally: outstanding handles stay safe to drop.
TSkipRefObject::~TSkipRefObject() = default;

int TSkipRefObject::_AddRef() {
  return FRefCount->fetch_add(1) + 1;
}

int TSkipRefObject::_Release() {
  return FRefCount->fetch_sub(1) - 1;
}

namespace {

std::shared_ptr<IInterface> NonOwning(IInterface* intf) {
  // Aliasing an empty owner: a handle that never frees anything.
  return std::shared_ptr<IInterface>(std::shared_ptr<void>(), intf);
}

}  // namespace

std::shared_ptr<IInterface> GetObjectInterface(TObject* object) {
  if (!object) return nullptr;
  if (auto* skip = dynamic_cast<TSkipRefObject*>(object)) return skip->GetInterface<IInterface>();
  if (auto* counted = dynamic_cast<TCountedInterfacedObject*>(object))
    return std::static_pointer_cast<IInterface>(counted->weak_from_this().lock());
  if (auto* component = dynamic_cast<QObject*>(object)) return GetObjectInterface(component);
  return nullptr;
}

std::shared_ptr<IInterface> GetObjectInterface(QObject* object) {
  if (!object) return nullptr;
  if (auto* asObject = dynamic_cast<TObject*>(object)) {
    if (dynamic_cast<TSkipRefObject*>(asObject) || dynamic_cast<TCountedInterfacedObject*>(asObject))
      return GetObjectInterface(asObject);
  }
  if (auto* intf = dynamic_cast<IInterface*>(object)) return NonOwning(intf);
  return nullptr;
}

void comtools_detail::FreeInternalObject(TObject* object) {
  // An object a shared_ptr owns is freed by its owners; deleting it here would
  // free it twice.
  if (auto* counted = dynamic_cast<TCountedInterfacedObject*>(object))
    if (!counted->weak_from_this().expired()) return;
  delete object;
}
