#include "app/remote/RemoteStartup.h"

#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/remote/setup/FTPFolderSetup.h"
#include "app/remote/setup/FileSystemFormManager.h"
#include "app/remote/setup/QuillmereFolderSetup.h"

#include <QCoreApplication>

namespace {
// Stands in for the credentials dialog until a request needs it: most runs never ask
// for a login, and a start should not pay for a dialog's widgets and fonts. Making the
// dialog makes it the broker's prompt in place of this one.
class TCredentialsDialogOnDemand : public IContextCredentialsPrompt {
 public:
  bool IsShowing() override { return false; }
  void ShowForRequest() override { EnterContextCredentials()->ShowForRequest(); }
  void WaitForShowingEnd() override { EnterContextCredentials()->WaitForShowingEnd(); }
};
}  // namespace

void SFRegisterRemoteFolderForms() {
  // Registry order is the order of the kinds in the dialogs.
  FileSystemFormManager().RegisterFormFactory(NewFTPFolderFormFactory());
  FileSystemFormManager().RegisterFormFactory(NewQuillmereFolderFormFactory());
}

void SFStartRemoteFolders() {
  static TCredentialsDialogOnDemand onDemand;
  const TContextCredentialsPtr broker = ContextCredentials();
  broker->SetPrompt(&onDemand);
  broker->SetAsAuthenticationManager();
  // The dialog ends the broker's requests when it goes; without a dialog this does.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [broker] { broker->Shutdown(); });
  SFRegisterRemoteFolderForms();
}
