/*
 * Keeps one registry for the whole process and passes window and copy-end events on to its
 * subscribers. SFWindows creates it on demand under the object given to SetSFWindowsOwner, so the
 * owner has to be set first. The lists hold plain pointers, and the notifying methods walk copies
 * of them because callbacks may change the originals. The static removal calls use an existing
 * registry and never create one, so they can also be made during shutdown.
 */
#include "copyengine/job/SFWindows.h"

#include "foundation/rtl/Trace.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {
TSFWindows* GRegistry = nullptr;

// A QPointer turns null when the owner is destroyed, so a registry made after that gets no parent
// instead of a dangling one.
QPointer<QObject>& RegistryOwner() {
  static QPointer<QObject> owner;
  return owner;
}

std::atomic<bool> GTerminating{false};

int ClampPercent(int AValue) {
  return std::clamp(AValue, 0, 100);
}
}  // namespace

// Also true before the application object exists, so no registry can be made that early.
bool SFApplicationTerminating() {
  return GTerminating.load() || !QCoreApplication::instance() || QCoreApplication::closingDown();
}

void SetSFApplicationTerminating(bool AValue) {
  GTerminating.store(AValue);
}

void SetSFWindowsOwner(QObject* AOwner) {
  RegistryOwner() = AOwner;
}

// Shutdown stops only the creation: a registry that already exists is still returned.
TSFWindows* SFWindows() {
  if (!GRegistry && !SFApplicationTerminating()) GRegistry = new TSFWindows(RegistryOwner().data());
  return GRegistry;
}

TSFWindows::TSFWindows(QObject* AOwner) : QObject(AOwner) {
  TraceLine(QStringLiteral("TSFWindows.Create"));
}

TSFWindows::~TSFWindows() {
  TraceLine(QStringLiteral("TSFWindows.Destroy"));
  // Clears the global only if it points here, so destroying a separately made instance leaves the
  // shared one in place.
  if (GRegistry == this) GRegistry = nullptr;
}

bool TSFWindows::IsSubscribed(const ISFWindowsSubscriber* ASubscriber) const {
  return std::find(FSubsriberList.begin(), FSubsriberList.end(), ASubscriber) != FSubsriberList.end();
}

// Callbacks may unregister anyone: walk a copy and skip those that have left.
template <class F>
void TSFWindows::ForEachSubscriber(F AFunction) {
  // A subscriber that joins during the walk is not in the copy and misses this one event.
  const std::vector<ISFWindowsSubscriber*> snapshot = FSubsriberList;
  for (ISFWindowsSubscriber* subscriber : snapshot)
    if (IsSubscribed(subscriber)) AFunction(subscriber);
}

// The form is listed before anyone is told. A subscriber registered from one of these callbacks
// therefore hears of it once, through the replay in RegisterSubscriber, and not again from this
// walk.
void TSFWindows::AddWindow(QObject* AForm) {
  TraceLine(QStringLiteral("TSFWindows.AddWindow"));
  FWindowList.push_back(AForm);
  ForEachSubscriber([&](ISFWindowsSubscriber* s) { s->OnWindowAdded(AForm); });
}

void TSFWindows::RemoveWindow(QObject* AForm) {
  if (GRegistry) GRegistry->DoRemoveWindow(AForm);
}

void TSFWindows::DoRemoveWindow(QObject* AForm) {
  TraceLine(QStringLiteral("TSFWindows.RemoveWindow"));
  const std::vector<ISFWindowsSubscriber*> snapshot = FSubsriberList;
  const int count = static_cast<int>(snapshot.size());
  // Indexed instead of using ForEachSubscriber so that the trace can name the skipped entry,
  // counted from 0.
  for (int i = 0; i < count; ++i) {
    if (IsSubscribed(snapshot[i]))
      snapshot[i]->OnWindowRemoved(AForm);
    else
      TraceLine(QStringLiteral("TSFWindows.RemoveWindow subscriber %1 of %2 not found").arg(i).arg(count));
  }
  // Searched only after the callbacks, since they may change the list and make an earlier iterator
  // invalid.
  const auto found = std::find(FWindowList.begin(), FWindowList.end(), AForm);
  if (found != FWindowList.end()) FWindowList.erase(found);
}

void TSFWindows::UpdateWindow(QObject* AForm) {
  ForEachSubscriber([&](ISFWindowsSubscriber* s) { s->OnWindowUpdated(AForm); });
}

void TSFWindows::NotifySubsribersNavigatorUpdate(QObject* AForm) {
  ForEachSubscriber([&](ISFWindowsSubscriber* s) { s->OnNavigatorWindowUpdated(AForm); });
}

void TSFWindows::NotifySubsribersWizardUpdate(QObject* AForm) {
  ForEachSubscriber([&](ISFWindowsSubscriber* s) { s->OnWizardWindowUpdated(AForm); });
}

void TSFWindows::NotifySubscribersUpdate(QObject* ACopyWindow, const QObjectList& AChildForms,
                                         TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText,
                                         int ATotalPercent, const QString& ACurrentText,
                                         int ACurrentPercent) {
  // A source that grew after it was measured pushes the gauges past their end.
  const int total = ClampPercent(ATotalPercent);
  const int current = ClampPercent(ACurrentPercent);
  ForEachSubscriber([&](ISFWindowsSubscriber* s) {
    s->OnCopyWindowUpdated(ACopyWindow, AChildForms, AInfo, ATotalText, total, ACurrentText, current);
  });
}

// Added before the replay so that the check in the loop works: a subscriber that unregisters
// itself from OnWindowAdded hears of no further windows. Duplicates are not filtered; one
// registered twice is called twice and must be unregistered twice.
void TSFWindows::RegisterSubscriber(ISFWindowsSubscriber* ASubscriber) {
  TraceLine(QStringLiteral("TSFWindows.RegisterSubscriber"));
  FSubsriberList.push_back(ASubscriber);
  const std::vector<QObject*> windows = FWindowList;
  for (QObject* form : windows) {
    if (!IsSubscribed(ASubscriber)) break;
    ASubscriber->OnWindowAdded(form);
  }
}

void TSFWindows::UnRegisterSubscriber(ISFWindowsSubscriber* ASubscriber) {
  if (GRegistry) GRegistry->DoUnRegisterSubscriber(ASubscriber);
}

// Compares objects, not interface pointers, which can differ for the same object. AsObject is pure
// virtual in the interface, so a subscriber must call this no later than in its implementing
// class's destructor, and the listed entries up to the match must still be alive.
void TSFWindows::DoUnRegisterSubscriber(ISFWindowsSubscriber* ASubscriber) {
  TraceLine(QStringLiteral("TSFWindows.UnRegisterSubscriber"));
  if (!ASubscriber) return;
  const void* object = ASubscriber->AsObject();
  const auto found = std::find_if(FSubsriberList.begin(), FSubsriberList.end(),
                                  [&](ISFWindowsSubscriber* s) { return s->AsObject() == object; });
  if (found != FSubsriberList.end()) FSubsriberList.erase(found);
}

void TSFWindows::AddCopyEndSubscriber(ISFCopyCompleteSubscriber* ASubscriber) {
  FCopyEndSubsriberList.push_back(ASubscriber);
}

// Matches by pointer, unlike DoUnRegisterSubscriber, so the same interface pointer that was added
// must be passed. An unknown one is ignored.
void TSFWindows::RemoveCopyEndSubscriber(ISFCopyCompleteSubscriber* ASubscriber) {
  const auto found = std::find(FCopyEndSubsriberList.begin(), FCopyEndSubsriberList.end(), ASubscriber);
  if (found != FCopyEndSubsriberList.end()) FCopyEndSubsriberList.erase(found);
}

void TSFWindows::NotifySubscribersOnCopyEnd(const QString& ATargetFolder) {
  TraceLine(QStringLiteral("TSFWindows.NotifySubscribersOnCopyEnd"));
  const std::vector<ISFCopyCompleteSubscriber*> snapshot = FCopyEndSubsriberList;
  for (ISFCopyCompleteSubscriber* subscriber : snapshot)
    if (std::find(FCopyEndSubsriberList.begin(), FCopyEndSubsriberList.end(), subscriber) !=
        FCopyEndSubsriberList.end())
      subscriber->OnCopyComplete(ATargetFolder);
}

void TSFWindows::CloseAll() {
  TraceLine(QStringLiteral("TSFWindows.CloseAll"));
  const std::vector<QObject*> windows = FWindowList;
  // Called by name, so no widget type is needed here. Queued calls run from the event loop after
  // this method has returned, and Qt drops those whose window is destroyed first.
  for (QObject* form : windows) QMetaObject::invokeMethod(form, "close", Qt::QueuedConnection);
}

void TSFWindows::RestoreAll() {
  TraceLine(QStringLiteral("TSFWindows.RestoreAll"));
  const std::vector<QObject*> windows = FWindowList;
  for (QObject* form : windows) {
    // A handle without these properties yields invalid variants, which read as false, so it is
    // left untouched.
    const bool notNormal = form->property("minimized").toBool() || form->property("maximized").toBool() ||
                           form->property("fullScreen").toBool();
    if (notNormal) QMetaObject::invokeMethod(form, "showNormal", Qt::DirectConnection);
  }
}
