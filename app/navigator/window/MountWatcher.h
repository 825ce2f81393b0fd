#pragma once
// Tells when a file system is mounted or unmounted, so that drive menus list what is
// there now. The kernel marks the process's mount table with an urgent-data event on
// every change; the watcher reads the table again to wait for the next one.

#include <QObject>

class QSocketNotifier;

class TSFMountWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TSFMountWatcher(QObject* AParent = nullptr);
  ~TSFMountWatcher() override;
  // False when the mount table cannot be watched here; the watcher then stays quiet.
  bool Watching() const { return FHandle >= 0; }

 signals:
  void MountsChanged();

 private:
  void Rearm();
  void OnChange();

  int FHandle = -1;
  QSocketNotifier* FNotifier = nullptr;
};
