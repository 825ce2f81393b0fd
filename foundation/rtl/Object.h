#pragma once

#include "foundation/rtl/Interface.h"
// The common roots of the object model.
//
// TObject is the polymorphic base of plain objects that containers may own and
// free through a base pointer (owning lists, value boxes). A Qt class that must
// live in such a container adds TObject as a second base.
//
// IInterface is the basic interface: every interface that supports asking an
// object for its implementing object (IInternalObject) derives from it virtually,
// so one object that implements several interfaces has one IInterface.

class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};


