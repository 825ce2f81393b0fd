#include "app/remote/RemoteStartup.h"

#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/remote/setup/FTPFolderSetup.h"
#include "app/remote/setup/FileSystemFormManager.h"
#include "app/remote/setup/QuillmereFolderSetup.h"

void SFRegisterRemoteFolderForms() {
  // Registry order is the order of the kinds in the dialogs.
  FileSystemFormManager().RegisterFormFactory(NewFTPFolderFormFactory());
  FileSystemFormManager().RegisterFormFactory(NewQuillmereFolderFormFactory());
}

void SFStartRemoteFolders() {
  EnterContextCredentials()->SetAsAuthenticationManager();
  SFRegisterRemoteFolderForms();
}
