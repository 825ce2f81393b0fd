#pragma once
// The context menu of one shell item: our own menu of the desktop verbs (open, open
// with, cut, copy, paste, rename, move to trash, properties, show in folder). A view
// that implements IShellCommandVerb hears each chosen verb first and may handle it
// itself (the list view edits the name in place for "rename"), and then hears how
// it ended.

#include "app/shell/folders/ShellFolderRoutines.h"

#include <QPoint>

#include <functional>

class QMenu;
class QWidget;

// Asks which program opens a file; an empty answer cancels.
using TOpenWithChooser = std::function<QString(QWidget* owner, const QString& path)>;
void SetOpenWithChooser(TOpenWithChooser chooser);

// Fills the menu with the verbs that apply to the item; each action's data is its verb.
// With a paste folder (a list's own folder), Paste follows Cut and Copy for any item
// and pastes there.
void BuildShellContextMenu(QMenu& menu, const TShellFolderPtr& folder, const TShellFolderPtr& pasteFolder = nullptr);
// Shows the menu at the point (owner's coordinates) and runs the chosen verb.
void ShowShellContextMenu(QWidget* owner, const TShellFolderPtr& folder, const QPoint& pos,
                          const TShellFolderPtr& pasteFolder = nullptr);
// Runs one verb as a menu choice does: the owner's ExecuteCommand first, the desktop
// unless handled, then the owner's CommandCompleted. True when it succeeded.
bool RunContextMenuVerb(QWidget* owner, const TShellFolderPtr& folder, const QString& verb);
// Starts the program for the file from an argument list, in the file's folder. The
// program is a name found on PATH or an absolute executable file; false otherwise.
bool OpenWithProgram(const QString& program, const QString& path);
