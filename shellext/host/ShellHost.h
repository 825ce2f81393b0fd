#pragma once
// steadfile-shellhost: what the file managers' actions run. It does what a shell does
// with a menu handler: finds the handlers registered for the kind of item in the key
// store, loads each one's library, creates the handler through its class factory,
// initialises it with the selection, lets it fill a menu, and invokes the item whose
// verb the action names.
//
//   steadfile-shellhost --menu=context|drop --verb=<verb> [--folder=<dir>] -- <file>...
//
// A <file> may be a local file's URI (file:///..., as Nemo's actions give them).
// --menu=drop reaches the right-drag handler with the drop folder as --folder; no file
// manager offers that hook, so only this host and the tests use it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>

struct TShellHostRequest {
  bool DropMenu = false;
  QString Verb;
  bool HasFolder = false;
  QByteArray Folder;
  // Absolute names as file-name bytes (local URIs decoded); relative ones are taken from
  // the current folder.
  QList<QByteArray> Files;
};

// Raises ECheckError with the reason when the arguments are not understood.
TShellHostRequest SFParseShellHostArguments(const QList<QByteArray>& AArguments,
                                            const QByteArray& ACurrentFolder);

struct TShellHandlerEntry {
  QString ClassID;
  QString Library;
};

// The handlers registered under "<AClassKey>\shellex\ContextMenuHandlers" (or
// "DragDropHandlers"), from the user's key store and then the system's, each with the
// library of its class. Handlers whose class has no library are left out. A key store
// that another user could have written (itself, or a folder or link on the way) raises.
QList<TShellHandlerEntry> SFFindShellHandlers(const QString& AClassKey, bool ADropMenu);

// Runs the request; 0 when a handler carried out the verb, 1 otherwise. Why nothing was
// done goes to AErr, and into a message box when there is a screen (the handlers show
// their own errors). Only libraries that pass the same checks as the key store are loaded.
int SFRunShellHost(const TShellHostRequest& ARequest, std::FILE* AErr);
// Whether a handler's library said it could not be unloaded: work of its own (a window's
// listing held by a medium) still runs on its threads, and uses what the process's end
// would destroy.
bool SFShellHostLeftWorkRunning();
