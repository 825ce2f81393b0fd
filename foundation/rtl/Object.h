#pragma once
// The root of objects that lists and boxes may own: a virtual destructor is all
// that owning containers need.
class TObject {
 public:
  virtual ~TObject() = default;
};
