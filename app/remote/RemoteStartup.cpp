#include "app/remote/RemoteStartup.h"

#include "app/remote/credentials/EnterContextCredentialsFM.h"

void SFStartRemoteFolders() { EnterContextCredentials()->SetAsAuthenticationManager(); }
