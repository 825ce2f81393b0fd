#include "vfs/startup/FileSystemsStartup.h"

#include "vfs/core/FileSystemManager.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/null/NullFileSystem.h"
#include "vfs/ram/RAMFileSystem.h"

void InitializeFileSystemManager() {
  const IFileSystemManagerPtr manager = FileSystemManager();
  manager->RegisterFileSystem(std::make_shared<TWindowsFileSystem>());
  manager->RegisterFileSystem(std::make_shared<TNullFileSystem>());
  manager->RegisterFileSystem(TRAMFileSystem::Create());
}
