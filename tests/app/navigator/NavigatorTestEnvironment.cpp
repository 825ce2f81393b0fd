// The file systems every test of this program reaches through the manager, registered
// once after the application object exists.
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

namespace {

class TFileSystemsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitializeFileSystemManager(); }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TFileSystemsEnvironment);

}  // namespace
