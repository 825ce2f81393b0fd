// The file systems of this library that run the conformance suite.
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/core/FSPaths.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/null/NullFileSystem.h"

namespace {

class TLocalTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override {
    return Supports<ICommonFolderFSItem>(TestFileSystemManager()->GetItemByFullName(FTemp.Path()));
  }
  QStringList MissingClaimedNames() override {
    return {FTemp.Child(QStringLiteral("missing")), QStringLiteral("file://") + FTemp.Child(QStringLiteral("gone")),
            QStringLiteral("/no/such/folder/at/all")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("null://x"), QStringLiteral("ram://Local/x"), QStringLiteral("ftp://host/x"),
            QStringLiteral("FILE:///tmp"), QStringLiteral("relative/name")};
  }
  QStringList HardNames() override {
    return {
        QStringLiteral("back\\slash"),
        QStringLiteral("new\nline"),
        // The bytes 0xFF and 0xC3 0x28 are no UTF-8: each stands as U+DC00 + byte.
        QString(QChar(0xDCFF)) + QStringLiteral("bad") + QChar(0xDCC3) + QStringLiteral("("),
        QString(250, u'n'),  // 250 bytes, and 252 after the rename suffix
        QStringLiteral("-dash"),
        QStringLiteral(" spaced "),
    };
  }
  QString TooLongName() override { return QString(256, u'n'); }
  quint32 FolderFlags() override { return 0x10; }

 private:
  TTempFolder FTemp;
};

class TNullTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("null://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override { return nullptr; }
  QStringList MissingClaimedNames() override {
    return {QStringLiteral("null://a/b"), QStringLiteral("NULL://x"), QStringLiteral("null://")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("/tmp"), QStringLiteral("file:///tmp"), QStringLiteral("nul://x"), QString()};
  }
};

const int kLocal = RegisterConformanceTarget({"Local", [] { return std::make_unique<TLocalTarget>(); }});
const int kNull = RegisterConformanceTarget({"Null", [] { return std::make_unique<TNullTarget>(); }, false});

}  // namespace
