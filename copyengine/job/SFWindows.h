#pragma once
// The registry of the program's open work windows (copy windows, navigators, task
// wizards, bad-sectors windows) and of those who want to hear about them: the main
// window keeps its Windows menu, tiles and tray progress in step through it, and
// browse panes hear when a copy into their folder has ended.
//
// Windows are plain QObject handles, so the registry needs no widgets. It owns
// neither windows nor subscribers: both leave the registry from their own
// destructors. Everything here runs on the main thread and takes no lock.
//
// Notifications walk a snapshot of the subscriber list and skip entries that left
// meanwhile, so a subscriber may unregister itself or others from any callback.

#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class TThreadSafeSFCopyInfo;

class ISFWindowsSubscriber {
 public:
  virtual ~ISFWindowsSubscriber() = default;
  virtual void OnWindowAdded(QObject* AForm) = 0;
  // Called while the form is still registered.
  virtual void OnWindowRemoved(QObject* AForm) = 0;
  // The caption or translated texts changed.
  virtual void OnWindowUpdated(QObject* AForm) = 0;
  virtual void OnNavigatorWindowUpdated(QObject* AForm) = 0;
  virtual void OnWizardWindowUpdated(QObject* AForm) = 0;
  // AChildForms holds the copy window's bad-sectors window when it has one; AInfo is
  // the record of the file being copied or null; percentages are 0..100.
  virtual void OnCopyWindowUpdated(QObject* ACopyWindow, const QObjectList& AChildForms,
                                   TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText, int ATotalPercent,
                                   const QString& ACurrentText, int ACurrentPercent) = 0;
  // The implementing object: two subscriber pointers with the same object are the same subscriber.
  virtual const void* AsObject() const = 0;
};

class ISFCopyCompleteSubscriber {
 public:
  virtual ~ISFCopyCompleteSubscriber() = default;
  virtual void OnCopyComplete(const QString& ATargetFolder) = 0;
};

class TSFWindows : public QObject {
  Q_OBJECT

 public:
  explicit TSFWindows(QObject* AOwner);
  ~TSFWindows() override;

  void AddWindow(QObject* AForm);
  // Tells the subscribers, then forgets the form. Does nothing without a registry.
  static void RemoveWindow(QObject* AForm);
  void UpdateWindow(QObject* AForm);
  void NotifySubsribersNavigatorUpdate(QObject* AForm);
  void NotifySubsribersWizardUpdate(QObject* AForm);
  // Percentages are clamped to 0..100 on their way through.
  void NotifySubscribersUpdate(QObject* ACopyWindow, const QObjectList& AChildForms,
                               TThreadSafeSFCopyInfo* AInfo, const QString& ATotalText, int ATotalPercent,
                               const QString& ACurrentText, int ACurrentPercent);

  // A late subscriber hears OnWindowAdded for every window already registered.
  void RegisterSubscriber(ISFWindowsSubscriber* ASubscriber);
  // Removes the first entry whose AsObject matches. Does nothing without a registry.
  static void UnRegisterSubscriber(ISFWindowsSubscriber* ASubscriber);

  void AddCopyEndSubscriber(ISFCopyCompleteSubscriber* ASubscriber);
  void RemoveCopyEndSubscriber(ISFCopyCompleteSubscriber* ASubscriber);
  void NotifySubscribersOnCopyEnd(const QString& ATargetFolder);

  // Asks every window to close; each closes later through its own close handling.
  void CloseAll();
  // Brings minimised, maximised or full-screen windows back to their normal state.
  void RestoreAll();

  const std::vector<QObject*>& Windows() const { return FWindowList; }
  int SubscriberCount() const { return static_cast<int>(FSubsriberList.size()); }
  int CopyEndSubscriberCount() const { return static_cast<int>(FCopyEndSubsriberList.size()); }

 private:
  bool IsSubscribed(const ISFWindowsSubscriber* ASubscriber) const;
  template <class F>
  void ForEachSubscriber(F AFunction);
  void DoRemoveWindow(QObject* AForm);
  void DoUnRegisterSubscriber(ISFWindowsSubscriber* ASubscriber);

  std::vector<QObject*> FWindowList;
  std::vector<ISFWindowsSubscriber*> FSubsriberList;
  std::vector<ISFCopyCompleteSubscriber*> FCopyEndSubsriberList;
};

// The registry. Made on first use with the owner set below as its parent, so it goes
// with the main window; while the application terminates none is made and null is
// returned.
TSFWindows* SFWindows();
// The object the registry is made under (the main window). Set before the first SFWindows().
void SetSFWindowsOwner(QObject* AOwner);

// True once the program has begun to shut down (set by the program when it is asked
// to quit) or while the Qt application object is being torn down or is gone.
bool SFApplicationTerminating();
void SetSFApplicationTerminating(bool AValue);
