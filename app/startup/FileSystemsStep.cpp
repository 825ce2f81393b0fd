#include "app/startup/FileSystemsStep.h"

#include "remotefs/core/RemoteInterfaces.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "remotefs/model/ModelFileSystem.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/Launcher.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/picker/FolderPickerModel.h"
#include "vfs/shellns/desktop/DesktopLauncher.h"
#include "vfs/startup/FileSystemsStartup.h"

void SFCreateFileSystemManager() {
  InitializeFileSystemManager();
  // Only the program encrypts; the shell-extension library registers no filter.
  RegisterCryptoFilters();
  // The remote file systems follow the local ones: "ftp://" names are theirs alone.
  FileSystemManager()->RegisterFileSystem(TFTPFSFileSystem::Create());
  RegisterQuillmereFileSystem();
  RegisterModelFileSystem();
  // The folder picker offers the hosts configured for the remote file systems.
  FolderPickerHooks().IsRemoteFileSystem = [](const ICommonFileSystemPtr& fileSystem) {
    return Supports<ICustomRemoteFileSystem>(fileSystem) != nullptr;
  };
  // Opening and exploring items goes to the desktop's handlers; only the program installs
  // them, so tests never start a file manager.
  SetLauncher(std::make_shared<TDesktopLauncher>());
}

void SFPersonalizeFileSystems() { FileSystemManager()->Personalize(); }

void SFDisposeFileSystems() { FileSystemManager()->DisposeFileSystems(); }
