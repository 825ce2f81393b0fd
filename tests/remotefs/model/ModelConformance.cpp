// The model file system in the file-system conformance suite: a read-only tree, so it
// runs the parts that do not store data.
#include "remotefs/model/ModelFileSystem.h"
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

namespace {

class TModelTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    TestFileSystemManager();
    RegisterModelFileSystem();
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("model://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override { return nullptr; }
  QStringList MissingClaimedNames() override {
    return {QStringLiteral("model://nohost/x"), QStringLiteral("MODEL://other")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("quillmere://x/y"), QStringLiteral("/tmp"), QStringLiteral("model:/x")};
  }
};

const int registered =
    RegisterConformanceTarget({"Model", [] { return std::unique_ptr<TConformanceTarget>(new TModelTarget()); }, false});

}  // namespace
