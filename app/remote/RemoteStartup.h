#pragma once
// Start-up of the remote-folder dialogs, on the main thread once the file-system
// manager exists: the credentials dialog becomes the source of context credentials,
// and the setup forms are registered in their order (FTP, then Quillmere).
void SFStartRemoteFolders();
// The setup forms alone, in their order.
void SFRegisterRemoteFolderForms();
