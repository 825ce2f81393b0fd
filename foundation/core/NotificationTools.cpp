#include "foundation/core/NotificationTools.h"

void TSenderNotificationList::AddNotify(TNotifyReceiver event) {
  FList.append(std::make_shared<TSenderNotification>(std::move(event)));
}

void TSenderNotificationList::RemoveNotify(const void* receiver, const TMethodId& method) {
  for (qsizetype i = FList.size() - 1; i >= 0; --i) {
    const TNotifyReceiver& entry = FList[i]->FEventReceiver;
    if (entry.Receiver == receiver && entry.Method == method) {
      // A walk in progress may still hold the entry; the mark tells it to skip.
      FList[i]->FRemoved = true;
      FList.removeAt(i);
    }
  }
}

void TSenderNotificationList::NotifyAll() {
  const auto snapshot = FList;
  for (const auto& entry : snapshot)
    if (!entry->FRemoved && entry->FEventReceiver.Call) entry->FEventReceiver.Call(this);
}
