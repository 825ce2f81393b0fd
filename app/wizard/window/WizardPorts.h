#pragma once
// What the wizard needs from the rest of the program: the main window's late-command
// queue, the navigator, help, and the dialogs of other parts (create folder, delete,
// connect folder). The program fills these at start-up; tests install fakes. A port
// left empty makes its action do nothing, or report that it is missing.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QWidget;

struct TSFWizardPorts {
  // Appends a command text to the main window's late commands and posts the message.
  std::function<void(const QString& ACommand)> QueueLateCommand;
  // The main window's New navigator action.
  std::function<void(QWidget* AOwner)> NewNavigator;
  // The main window's help link.
  std::function<void(QWidget* AOwner)> ShowHelp;
  // The create-folder dialog over a parent folder; true when a folder was made.
  std::function<bool(QWidget* AOwner, const QString& AParentPath)> CreateFolder;
  // The delete dialog over the items; true when the user went ahead.
  std::function<bool(QWidget* AOwner, const QStringList& AItems)> DeleteItems;
  // The connect-folder dialog; true with the chosen path.
  std::function<bool(QWidget* AOwner, QString& APath)> ConnectCustomFolder;
  // Yes/No warning box; true for Yes. Default: the program's message box.
  std::function<bool(QWidget* AOwner, const QString& ACaption, const QString& AText)> AskYesNo;
  // Error box with OK. Default: the program's message box.
  std::function<void(QWidget* AOwner, const QString& ACaption, const QString& AText)> ShowError;
  // File dialogs; an empty answer means cancelled.
  std::function<QString(QWidget* AOwner)> AskImportFile;
  std::function<QString(QWidget* AOwner)> AskExportFile;
  // The application's exception handler. Default: traced and shown in an error box.
  std::function<void(const std::exception_ptr& AError)> HandleException;
};

// The process's ports (main thread). Message boxes and file dialogs have defaults.
TSFWizardPorts& SFWizardPorts();

// Runs a button's or a link's work; its errors go to the exception handler, so
// nothing escapes a slot.
void SFRunGuarded(QWidget* AOwner, const std::function<void()>& AWork);
