#pragma once
// The wizard's result as a command text, and the finish page's defaults per task.
// No widgets: the finish page and the tests share these.

#include "copyengine/records/CopyRecord.h"

#include <QString>
#include <QStringList>

struct TSFWizardCommand {
  QStringList Sources;
  QString Target;
  TSFInstruction ReplaceAction = sfiAskMe;
  bool NoTargetSkip = false;
  int TaskIndex = 0;
  bool ExploreTargetAtEnd = true;
  // The end-of-job event of a task-file run; empty for none.
  QString NotifyFlag;
};

// The command's entries in their fixed order (one "Name=Value" each).
QStringList SFWizardCommandEntries(const TSFWizardCommand& ACommand);
// The entries as one comma text, as the late-command queue takes it.
QString SFWizardCommandText(const TSFWizardCommand& ACommand);

// The finish page's defaults for a task index.
struct TSFWizardDefaults {
  TSFInstruction ReplaceAction;
  bool DontCopySourceFileIfTargetNotExists;
};
TSFWizardDefaults SFWizardDefaultsForTask(int ATaskIndex);
