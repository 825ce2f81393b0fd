#pragma once
// A first-in first-out queue of object pointers that can also be read by index.
// List index 0 holds the most recently pushed object, the last index the next to pop.
// With OwnObjects the queue deletes the objects still in it when it is destroyed.
// Single-threaded; TSafeObjectQueue guards one for sharing.

#include "foundation/rtl/Exceptions.h"

#include <deque>

template <class T>
class TObjectQueueUnLinear {
 public:
  explicit TObjectQueueUnLinear(bool AOwnObjects = true) : FOwnObjects(AOwnObjects) {}
  ~TObjectQueueUnLinear() {
    if (FOwnObjects)
      for (T* object : FList) delete object;
  }
  TObjectQueueUnLinear(const TObjectQueueUnLinear&) = delete;
  TObjectQueueUnLinear& operator=(const TObjectQueueUnLinear&) = delete;

  bool OwnObjects() const { return FOwnObjects; }
  void SetOwnObjects(bool AValue) { FOwnObjects = AValue; }

  int Count() const { return static_cast<int>(FList.size()); }
  bool AtLeast(int ACount) const { return Count() >= ACount; }

  T* Push(T* AObject) {
    FList.push_front(AObject);
    return AObject;
  }
  // Pop and Peek of an empty queue raise the list's index error.
  T* Pop() { return UnLinearPop(Count() - 1); }
  T* Peek() const { return UnLinearPeek(Count() - 1); }
  T* TryPop() { return FList.empty() ? nullptr : Pop(); }
  T* TryPeek() const { return FList.empty() ? nullptr : Peek(); }

  T* UnLinearPeek(int AIndex) const {
    CheckIndex(AIndex);
    return FList[AIndex];
  }
  T* UnLinearPop(int AIndex) {
    CheckIndex(AIndex);
    T* object = FList[AIndex];
    FList.erase(FList.begin() + AIndex);
    return object;
  }
  // Moves every object of AFrom, in its order, behind the newest of this queue, as if
  // pushed one by one; AFrom is left empty. Into an empty queue this costs no copying.
  void TakeAll(TObjectQueueUnLinear& AFrom) {
    if (FList.empty()) {
      FList.swap(AFrom.FList);
      return;
    }
    FList.insert(FList.begin(), AFrom.FList.begin(), AFrom.FList.end());
    AFrom.FList.clear();
  }

 private:
  void CheckIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
      throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  }

  std::deque<T*> FList;
  bool FOwnObjects;
};
