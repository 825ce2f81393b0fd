#pragma once
// Interfaces on objects whose lifetime is not tied to reference counting.
//
// A TSkipRefObject (and a form or component implementing IInternalObject) is
// freed by its owner, never by the last reference. The handles it gives out are
// non-owning std::shared_ptr: dropping them only counts down, and dropping one
// after the object is gone is harmless (the count lives apart from the object).

#include "foundation/rtl/Object.h"

#include <QObject>

#include <atomic>
#include <memory>

// {F9732FEB-B137-459A-88BA-AC8B085E6D67}: gives the object behind an interface.
class IInternalObject : public virtual IInterface {
 public:
  virtual TObject* GetInternalObject() = 0;
};

class TSkipRefObject : public TObject, public virtual IInternalObject {
 public:
  TSkipRefObject();
  ~TSkipRefObject() override;

  TObject* GetInternalObject() override { return this; }

  // Counting only: the object is never freed here. Both return the new count.
  int _AddRef();
  int _Release();
  int RefCount() const { return FRefCount->load(); }

  // A non-owning handle to interface I when this object implements it, else
  // nullptr (the unsupported-interface answer). Each handle counts one reference
  // until its last copy is dropped.
  template <class I>
  std::shared_ptr<I> GetInterface() {
    I* intf = dynamic_cast<I*>(this);
    if (!intf) return nullptr;
    FRefCount->fetch_add(1);
    return std::shared_ptr<I>(intf, [count = FRefCount](I*) { count->fetch_sub(1); });
  }

 private:
  std::shared_ptr<std::atomic<int>> FRefCount;
};

// The basic interface of an object: a counting handle for a TSkipRefObject, a
// shared reference for a TCountedInterfacedObject owned by a shared_ptr (nullptr
// when none owns it), a non-owning handle for a QObject that implements
// IInterface; nullptr for any other object.
std::shared_ptr<IInterface> GetObjectInterface(TObject* object);
std::shared_ptr<IInterface> GetObjectInterface(QObject* object);

namespace comtools_detail {
// Frees the object behind an IInternalObject unless a shared_ptr owns it.
void FreeInternalObject(TObject* object);
}  // namespace comtools_detail

// Clears the interface variable; when the interface supports IInternalObject the
// object behind it is freed as well. A null variable is left alone.
template <class I>
void FreeInternalObjectInterface(std::shared_ptr<I>& intf) {
  if (!intf) return;
  TObject* object = nullptr;
  if (auto internal = std::dynamic_pointer_cast<IInternalObject>(intf))
    object = internal->GetInternalObject();
  intf.reset();
  if (object) comtools_detail::FreeInternalObject(object);
}
