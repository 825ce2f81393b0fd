/*
 * Keeps a string and a list of named statuses that threads share, each behind a reader/writer
 * lock. A status write first stores the value under the write side, then sets the matching events
 * under the read side. The events carry no value, so a woken thread fetches it with GetItems.
 */
#include "foundation/threads/SafeValues.h"

#include "foundation/rtl/Trace.h"

#include <algorithm>

QString TSafeString::GetValue() {
  TReadGuard<TMREWSync> guard(*this);
  // The copy is made before the guard lets go of the lock.
  return FValue;
}

void TSafeString::SetValue(const QString& AValue) {
  TWriteGuard<TMREWSync> guard(*this);
  FValue = AValue;
}

TSafeStatusListCustom::~TSafeStatusListCustom() {
  bool leftOver;
  {
    TReadGuard<TMREWSync> guard(FSync);
    leftOver = !FSubscribeList.empty();
  }
  if (leftOver && FOnError) {
    try {
      FOnError(this);
    } catch (const std::exception& e) {
      TraceException(e);  // a destructor lets nothing out
    } catch (...) {
      TraceLine(QStringLiteral("TSafeStatusListCustom: unknown exception in OnError"));
    }
  }
  // Comes after the handler, which can therefore still read the statuses.
  Clear();
}

void TSafeStatusListCustom::Subscribe(const QString& AStatusName, TEvent* AEvent) {
  TWriteGuard<TMREWSync> guard(FSync);
  FSubscribeList.emplace_back(AStatusName, AEvent);
}

void TSafeStatusListCustom::UnSubscribe(const QString& AStatusName, TEvent* AEvent) {
  TWriteGuard<TMREWSync> guard(FSync);
  // Walks backwards so an erase shifts only entries already checked; a pair subscribed twice loses
  // both entries.
  for (auto i = static_cast<int>(FSubscribeList.size()) - 1; i >= 0; --i) {
    const auto& entry = FSubscribeList[i];
    if (entry.first == AStatusName && entry.second == AEvent)
      FSubscribeList.erase(FSubscribeList.begin() + i);
  }
}

QVariant TSafeStatusListCustom::GetItems(const QString& AName) {
  TReadGuard<TMREWSync> guard(FSync);
  for (const auto& status : FStatusList)
    if (status.first.compare(AName, Qt::CaseInsensitive) == 0) return status.second;
  return QVariant();
}

void TSafeStatusListCustom::SetItems(const QString& AName, const QVariant& AValue) {
  {
    TWriteGuard<TMREWSync> guard(FSync);
    // After "Ready", writing "READY" replaces the value and keeps the first spelling.
    auto it = std::find_if(FStatusList.begin(), FStatusList.end(), [&](const auto& status) {
      return status.first.compare(AName, Qt::CaseInsensitive) == 0;
    });
    if (it == FStatusList.end())
      FStatusList.emplace_back(AName, AValue);
    else
      it->second = AValue;
  }
  // Woken after the write lock is gone: a subscriber may already see a later value.
  TReadGuard<TMREWSync> guard(FSync);
  // Case counts here: writing "READY" does not wake a subscriber to "Ready". UnSubscribe needs the
  // write side, so it cannot remove an entry while another thread runs this loop.
  for (auto it = FSubscribeList.rbegin(); it != FSubscribeList.rend(); ++it)
    if (it->first == AName) it->second->SetEvent();
}

void TSafeStatusListCustom::Clear() {
  TWriteGuard<TMREWSync> guard(FSync);
  FStatusList.clear();
  FSubscribeList.clear();
}
