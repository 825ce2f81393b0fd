#include "app/remote/RemoteStartup.h"

#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/remote/setup/FileSystemFormManager.h"
#include "app/remote/setup/QuillmereFolderSetup.h"

void SFStartRemoteFolders() {
  EnterContextCredentials()->SetAsAuthenticationManager();
  FileSystemFormManager().RegisterFormFactory(NewQuillmereFolderFormFactory());
}
