#pragma once
// The file managers' actions that call the host program for the context menu:
// a Dolphin service menu, two Nautilus scripts, two Nemo actions and two entries in
// Thunar's custom actions. Each action runs
//   steadfile-shellhost --menu=context --verb=<verb> -- <selected files>
// Writing twice gives the same files; removing takes away only these. A file at one of
// these places that holds anything but what a registration wrote is the user's: it is
// left alone and noted in the session.

#include <QString>
#include <QStringList>

class TRegistrationSession;

struct TMenuAction {
  QString Verb;
  QString Name;
  QString HelpText;
};

// The host's command line before the selected files, for the action files and tests.
QStringList SFHostCommand(const QString& AHostFile, const QString& AVerb);

// Shell quoting as the file managers' own parsers read it ('...' with '\'' inside).
QString SFShellQuote(const QString& AArgument);
// An argument of a desktop entry's Exec key (quoted only where the format needs it).
QString SFDesktopExecArgument(const QString& AArgument);

void SFWriteActionFiles(TRegistrationSession& ASession, const QString& AHostFile,
                        const QList<TMenuAction>& AActions);
// AHostFile: the host this registration would name (the recorded one is tried too).
void SFRemoveActionFiles(TRegistrationSession& ASession, const QString& AHostFile,
                         const QList<TMenuAction>& AActions);

// The files written, by file manager, for tests and messages.
QString SFDolphinServiceMenuFile(const TRegistrationSession& ASession);
QString SFNautilusScriptFile(const TRegistrationSession& ASession, const TMenuAction& AAction);
QString SFNemoActionFile(const TRegistrationSession& ASession, const TMenuAction& AAction);
// The Thunar action's unique id.
QString SFThunarUniqueId(const TMenuAction& AAction);
