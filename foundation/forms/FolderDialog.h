#pragma once
// The folder selection dialog of the desktop program: a QFileDialog in folder mode,
// opened in the start folder it is given (the process's current folder is left alone).

#include "foundation/system/ShellTools.h"

class QFileDialog;

class TQtFolderDialog : public IFolderDialog {
 public:
  bool Execute(QObject* owner, const QString& title, QString& folder, unsigned flags) override;

 protected:
  // Runs the prepared dialog modally; tests answer it here instead.
  virtual int Exec(QFileDialog& dialog);
};
