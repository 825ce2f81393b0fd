#include "app/startup/FileSystemsStep.h"

#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

void SFCreateFileSystemManager() { InitializeFileSystemManager(); }

void SFPersonalizeFileSystems() { FileSystemManager()->Personalize(); }

void SFDisposeFileSystems() { FileSystemManager()->DisposeFileSystems(); }
