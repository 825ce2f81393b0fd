#pragma once
// Enter in a browse pane's path edit. The text runs by the modifiers held:
//   none   a folder is shown in the pane; another item opens with the desktop's
//          handler in the pane's folder; a web address opens in the browser; a
//          program name found on PATH starts in the pane's folder; anything else runs
//          in a terminal's shell in the pane's folder. The text is always one
//          argument, never pasted into a command line. A path of a file system the
//          pane cannot show (not this computer's) raises ENotSupported saying so.
//   Ctrl   the text goes to the clipboard.
//   Shift  the text opens with the desktop's handler, in its parent folder when the
//          namespace knows it.
// What starts anything is a port, so tests see what would run.

#include <QString>
#include <QStringList>
#include <Qt>

class ISFPathRunnerPorts {
 public:
  virtual ~ISFPathRunnerPorts() = default;
  virtual void Navigate(const QString& AFolder) = 0;
  virtual void OpenItem(const QString& APath, const QString& AWorkFolder) = 0;
  virtual void OpenUrl(const QString& AUrl) = 0;
  // Starts the program with the argument list (the program's name first); false
  // when it could not be started.
  virtual bool Spawn(const QStringList& AArguments, const QString& AWorkFolder) = 0;
  virtual void CopyToClipboard(const QString& AText) = 0;
};

// Url, Spawned and Terminal are the texts that were no item: the pane keeps them in
// its history and clears the edit.
enum class TSFPathRun { Nothing, Navigated, Opened, Url, Spawned, Terminal, Copied };

// ARootItem: the pane's folder (empty for a virtual one). ATerminal: the terminal
// program and the argument before the command ("x-terminal-emulator", "-e").
TSFPathRun SFRunPathText(const QString& AText, Qt::KeyboardModifiers AModifiers, const QString& ARootItem,
                         ISFPathRunnerPorts& APorts, const QStringList& ATerminal = {});

// Where a program name is found along PATH; empty when nowhere.
QString SFFindOnPath(const QString& AName);
