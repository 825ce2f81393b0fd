/*
 * Turns the choices gathered in a TSFWizardCommand into the text of one copy command, and supplies
 * preset answers for each task index. The text is built in two layers: SFWizardCommandEntries
 * makes the list of named values, and SFWizardCommandText joins that list into one line. Nothing
 * is kept between calls.
 */
#include "app/wizard/window/WizardCommand.h"

#include "app/commands/CommandText.h"
#include "app/wizard/window/MainTasksInterfaces.h"
#include "foundation/rtl/StringList.h"

namespace {
QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }
}  // namespace

QString SFWizardKey(const QString& APageClass, const QString& AKey) {
  return QStringLiteral("Wizard/") + APageClass + QLatin1Char('/') + AKey;
}

QStringList SFWizardCommandEntries(const TSFWizardCommand& ACommand) {
  // The sources are folded into one comma text first. The later join of all entries quotes this
  // one as a whole, so its commas do not split it.
  TStringList sources;
  for (const QString& source : ACommand.Sources) sources.Add(source);
  // ReplaceAction goes out as the enumerator's number, so renumbering TSFInstruction changes the
  // command. TaskIndex 4 gives HintTargetIsRemote=True and HintCopyMultimedia=False.
  QStringList entries{
      QStringLiteral("Cmd=DoCopy"),
      QStringLiteral("Source=") + sources.CommaText(),
      QStringLiteral("Target=") + ACommand.Target,
      QStringLiteral("CopyFolderToSubFolder=false"),
      QStringLiteral("ReplaceAction=") + QString::number(static_cast<int>(ACommand.ReplaceAction)),
      QStringLiteral("NoTargetSkip=") + BoolText(ACommand.NoTargetSkip),
      QStringLiteral("HintCopyMultimedia=") + BoolText(ACommand.TaskIndex == 1),
      QStringLiteral("HintTargetIsRemote=") + BoolText(ACommand.TaskIndex == 4),
      QStringLiteral("ExploreTargetAtEnd=") + BoolText(ACommand.ExploreTargetAtEnd),
  };
  // A task-file run is waited for: its job must say when it has ended.
  if (!ACommand.NotifyFlag.isEmpty())
    entries.append(QLatin1String(kSFNotifyFlagKey) + QLatin1Char('=') + ACommand.NotifyFlag);
  return entries;
}

QString SFWizardCommandText(const TSFWizardCommand& ACommand) {
  TStringList list;
  for (const QString& entry : SFWizardCommandEntries(ACommand)) list.Add(entry);
  return list.CommaText();
}

TSFWizardDefaults SFWizardDefaultsForTask(int ATaskIndex) {
  switch (ATaskIndex) {
    case 0:
    case 1:
    case 3:
    case 4:
      return {sfiReplaceOld, false};
    case 2:
      return {sfiReplaceBad, true};
    default:
      return {sfiAskMe, false};
  }
}
