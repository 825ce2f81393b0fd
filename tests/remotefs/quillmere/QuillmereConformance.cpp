// The online storage in the file-system conformance suite. Its streams keep rules of
// their own (a write stream does not read, streams neither clone nor report a status),
// so it runs the parts that do not store data; its storage is covered by its own tests.
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

namespace {

class TQuillmereTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    TestFileSystemManager();
    RegisterQuillmereFileSystem();
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override { return nullptr; }
  QStringList MissingClaimedNames() override {
    return {QStringLiteral("quillmere://nohost:1/x"), QStringLiteral("QUILLMERE://other:2"),
            QStringLiteral("quillmere://127.0.0.1:9/a/b")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("model://x/y"), QStringLiteral("/tmp"), QStringLiteral("quillmere:/x"),
            QStringLiteral("http://127.0.0.1/quillmere/")};
  }
};

const int registered = RegisterConformanceTarget(
    {"Quillmere", [] { return std::unique_ptr<TConformanceTarget>(new TQuillmereTarget()); }, false});

}  // namespace
