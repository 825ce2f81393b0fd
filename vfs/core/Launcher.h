#pragma once
// Opening a file with its default program and showing a folder in the file manager
// are the desktop's business: the program installs a launcher at start-up, and
// headless users (tests, the shell host) may install their own or none.

#include "foundation/rtl/Interface.h"

#include <QString>

#include <memory>

class ILauncher : public virtual IInterface {
 public:
  // Local paths only. Raise when the desktop refuses.
  virtual void open(const QString& path, const QString& workDir) = 0;
  virtual void explore(const QString& folder) = 0;
};
using ILauncherPtr = std::shared_ptr<ILauncher>;

void SetLauncher(const ILauncherPtr& launcher);
// Nil while none is installed.
ILauncherPtr GetLauncher();
