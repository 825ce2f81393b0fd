#pragma once
// The one FTP root of a test process, registered with the file-system manager after
// the local file systems, as the program does.

#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/core/FileSystemManager.h"

inline std::shared_ptr<TFTPFSFileSystem> RegisteredFtpRoot() {
  static const std::shared_ptr<TFTPFSFileSystem> root = [] {
    TestFileSystemManager();
    auto made = TFTPFSFileSystem::Create();
    FileSystemManager()->RegisterFileSystem(made);
    return made;
  }();
  return root;
}
