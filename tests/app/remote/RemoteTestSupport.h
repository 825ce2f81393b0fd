#pragma once
// Helpers of the remote-folder dialog tests: the file systems registered once, and
// the caption and text of a message box. Fixtures keep a TSFPrivateUser (AppTestSupport.h)
// so settings and runtime files stay in their own folders.

#include "foundation/forms/MessageDialog.h"
#include "tests/app/AppTestSupport.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QDialog>
#include <QLabel>

#include <mutex>

inline IFileSystemManagerPtr RemoteTestFileSystems() {
  static std::once_flag once;
  std::call_once(once, [] { InitializeFileSystemManager(); });
  return FileSystemManager();
}

struct TShownMessage {
  QString Caption;
  QString Text;
};

// Notes what the message box says and closes it with OK.
inline TShownMessage ReadAndClose(QDialog* ADialog) {
  TShownMessage shown;
  if (auto* box = qobject_cast<TfmMessageDlg*>(ADialog)) {
    shown.Caption = box->windowTitle();
    shown.Text = box->LabelCaption()->text();
  }
  ADialog->done(mrOk);
  return shown;
}
