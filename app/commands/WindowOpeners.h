#pragma once
// The windows that commands open and that belong to later parts of the program (the
// navigator, the task wizard, the first-steps guide, the delete and behaviour
// dialogs). Each part fills its opener at start-up; a command whose opener is missing
// fails with a clear message through the command's usual error path.

#include "foundation/rtl/Exceptions.h"

#include <QString>

#include <functional>

class QWidget;

struct TSFWindowOpeners {
  // Opens a navigator window; true when it was opened.
  std::function<bool(QWidget* AOwner)> Navigator;
  // Opens a new task wizard.
  std::function<void(QWidget* AOwner)> NewWizard;
  // Shows the first-steps guide modally.
  std::function<void(QWidget* AOwner)> FirstSteps;
  // Loads a task file into a wizard and finishes it; the wizard queues its copy
  // command (carrying ANotifyFlag when not empty) as a late command.
  std::function<void(QWidget* AOwner, const QString& APath, const QString& ANotifyFlag)> ExecuteXml;
  // Shows the behaviour dialog modally.
  std::function<void(QWidget* AOwner)> Behaviour;
  // Runs the delete dialog over a folder and returns when the deletion has ended.
  std::function<void(QWidget* AOwner, const QString& APath, const QString& AFolderMask, bool ARecursive,
                     const QString& ADeletionMode)>
      DeleteFolders;
};

// The process's openers (main thread).
TSFWindowOpeners& SFWindowOpeners();

// Raised when a command needs a window this build does not have yet.
SF_DECLARE_EXCEPTION(ESFWindowNotAvailable, Exception);

// "<what> is not available in this version of Steadfile."
[[noreturn]] void SFRaiseWindowNotAvailable(const QString& AWhat);
