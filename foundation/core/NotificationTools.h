#pragma once
// A list of receivers told about a change, each called with the list as sender.

#include "foundation/rtl/Object.h"

#include <QList>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

// Identifies a receiver's method so it can be removed again: the bytes of a
// member-function pointer, or any small value the caller picks.
using TMethodId = std::array<unsigned char, 2 * sizeof(void*)>;

template <class M>
TMethodId MethodIdOf(M method) {
  static_assert(std::is_trivially_copyable_v<M> && sizeof(M) <= sizeof(TMethodId));
  TMethodId id{};
  std::memcpy(id.data(), &method, sizeof(M));
  return id;
}

// A notify event: the receiving object, its method's id and the call itself.
struct TNotifyReceiver {
  const void* Receiver = nullptr;
  TMethodId Method{};
  std::function<void(TObject* Sender)> Call;

  template <class C>
  static TNotifyReceiver Bind(C* receiver, void (C::*method)(TObject*)) {
    return {receiver, MethodIdOf(method),
            [receiver, method](TObject* sender) { (receiver->*method)(sender); }};
  }
};

class TSenderNotification : public TObject {
 public:
  explicit TSenderNotification(TNotifyReceiver receiver) : FEventReceiver(std::move(receiver)) {}

  TNotifyReceiver FEventReceiver;
  bool FRemoved = false;
};

class TSenderNotificationList : public TObject {
 public:
  // Appends a receiver; the same receiver may be added twice.
  void AddNotify(TNotifyReceiver event);
  template <class C>
  void AddNotify(C* receiver, void (C::*method)(TObject*)) {
    AddNotify(TNotifyReceiver::Bind(receiver, method));
  }
  // Removes every entry whose receiver and method both match.
  void RemoveNotify(const void* receiver, const TMethodId& method);
  template <class C>
  void RemoveNotify(C* receiver, void (C::*method)(TObject*)) {
    RemoveNotify(static_cast<const void*>(receiver), MethodIdOf(method));
  }
  // Calls the receivers present at the start, in the order of adding. A receiver
  // may add or remove receivers meanwhile: removed ones not yet called are skipped,
  // added ones wait for the next call.
  void NotifyAll();
  int Count() const { return static_cast<int>(FList.size()); }

 private:
  QList<std::shared_ptr<TSenderNotification>> FList;
};
