#pragma once
// The launcher the program installs: files open with the desktop's handler and
// folders show in the file manager (FileManager1 over the session bus when one
// answers, else the opener program). Only local absolute paths are taken, and the
// trash as "trash:///"; they go to the opener as one argument each, never through a
// shell.

#include "vfs/core/Launcher.h"

#include "foundation/core/SimpleClasses.h"

class TDesktopLauncher : public TCountedInterfacedObject, public ILauncher {
 public:
  explicit TDesktopLauncher(const QString& opener = QStringLiteral("xdg-open"), bool useFileManagerBus = true);
  // EInvalidPath-like Exception for anything but a local absolute path; raises when
  // the opener cannot be started.
  void open(const QString& path, const QString& workDir) override;
  void explore(const QString& folder) override;

 private:
  void Start(const QString& url, const QString& workDir);
  QString FOpener;
  bool FUseFileManagerBus;
};
