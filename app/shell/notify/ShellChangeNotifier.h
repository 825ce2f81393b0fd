#pragma once
// Watches one file-system folder (optionally with the folders below it) and reports
// changes on the main thread. Watching runs in the main thread's event loop on the
// folder watcher's descriptor; a folder that cannot be watched (no file-system
// path, the system's watch limit reached) gives no notices and no message.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;
class TFolderWatcher;

enum TNotifyFilter : unsigned {
  nfFileNameChange = 0x1,
  nfDirNameChange = 0x2,
  nfAttributeChange = 0x4,
  nfSizeChange = 0x8,
  nfWriteChange = 0x10,
  nfSecurityChange = 0x100,
};
using TNotifyFilters = unsigned;

class TOVShellChangeNotifier : public QObject {
  Q_OBJECT
 public:
  // Root "/", the sub-tree watched, name changes of files and folders.
  explicit TOVShellChangeNotifier(QObject* owner = nullptr);
  ~TOVShellChangeNotifier() override;

  TNotifyFilters NotifyFilters() const { return FFilters; }
  void SetNotifyFilters(TNotifyFilters filters);
  const QString& Root() const { return FRoot; }
  void SetRoot(const QString& root);
  bool WatchSubTree() const { return FWatchSubTree; }
  void SetWatchSubTree(bool value);
  // Setting a handler starts watching; a later one only replaces it.
  void SetOnChange(std::function<void()> handler);
  // True while the folder is watched.
  bool Watching() const { return FWatcher != nullptr; }

  // How many folders one sub-tree watch takes at most.
  static constexpr int kMaxSubTreeFolders = 4096;

 private:
  void StartWatching();
  void UpdateWatchOptions();
  void StopWatching();
  void AddTree(const QString& folder, int& budget);
  void OnReadable();

  TNotifyFilters FFilters = nfFileNameChange | nfDirNameChange;
  QString FRoot = QStringLiteral("/");
  bool FWatchSubTree = true;
  std::function<void()> FOnChange;
  std::unique_ptr<TFolderWatcher> FWatcher;
  QSocketNotifier* FNotifier = nullptr;
  int FSubTreeBudget = 0;
};
