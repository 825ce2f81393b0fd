#pragma once
// Puts the task wizard into the program: the New wizard and ExecuteXml openers of the
// command processing, and the wizard's ports to the main window. Called once at
// start-up, on the main thread, after the main window exists.

#include <QString>

class QWidget;
class TfmMainTasksWizard;

void SFInstallWizard();

// A new wizard at its begin page, as a child window of the main window when there is
// one.
TfmMainTasksWizard* SFOpenNewWizard(QWidget* AOwner);

// Loads the task file into a wizard that is never shown, presses Finish and frees the
// wizard. Its copy command carries ANotifyFlag; when the task starts no copy (no
// task, the navigator) the flag is set at once. Raises for a missing or malformed
// file before anything runs.
void SFExecuteTaskFile(const QString& APath, const QString& ANotifyFlag);
