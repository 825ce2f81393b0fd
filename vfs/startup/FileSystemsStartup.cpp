#include "vfs/startup/FileSystemsStartup.h"

#include "vfs/core/FileSystemManager.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/null/NullFileSystem.h"
#include "vfs/ram/RAMFileSystem.h"
#include "vfs/shellns/fs/ShellFileSystem.h"

#include "foundation/rtl/Exceptions.h"

void InitializeFileSystemManager() {
  const IFileSystemManagerPtr manager = FileSystemManager();
  // The shell namespace answers local names first; the plain local disk stands in
  // when it cannot be built.
  ICommonFileSystemPtr local;
  try {
    local = TPhysicalShellFileSystem::Create();
  } catch (const Exception&) {
    local = std::make_shared<TWindowsFileSystem>();
  }
  manager->RegisterFileSystem(local);
  manager->RegisterFileSystem(std::make_shared<TNullFileSystem>());
  manager->RegisterFileSystem(TRAMFileSystem::Create());
}
