#pragma once
// The root of every interface in the system. Objects reached through interfaces are
// owned by std::shared_ptr: a counted reference is a shared_ptr copy, and asking
// whether an object supports another interface is std::dynamic_pointer_cast.

#include <memory>

class IInterface {
 public:
  virtual ~IInterface() = default;

 protected:
  IInterface() = default;
  IInterface(const IInterface&) = default;
  IInterface& operator=(const IInterface&) = default;
};

using IInterfacePtr = std::shared_ptr<IInterface>;
