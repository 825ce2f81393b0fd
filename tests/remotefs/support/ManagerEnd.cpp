// The remote file systems hold pools, caches and threads: end them in order before the
// program's static objects go, as the program itself does.
#include "vfs/core/FileSystemManager.h"

#include <gtest/gtest.h>

namespace {
class TFileSystemManagerEnd : public ::testing::Environment {
 public:
  void TearDown() override { EndWorkWithFileSystemManager(); }
};

const auto* const GManagerEnd = ::testing::AddGlobalTestEnvironment(new TFileSystemManagerEnd);
}  // namespace
