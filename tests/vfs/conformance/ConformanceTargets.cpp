// The file systems of this library that run the conformance suite.
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/core/FSPaths.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/null/NullFileSystem.h"
#include "vfs/ram/RAMFileSystem.h"

namespace {

// Runs the suite on a real directory. The scratch folder, the missing names and the local path all
// derive from the one FTemp member, so they agree and last as long as the target.
class TLocalTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override {
    return Supports<ICommonFolderFSItem>(TestFileSystemManager()->GetItemByFullName(FTemp.Path()));
  }
  QStringList MissingClaimedNames() override {
    // Claiming goes by a name's form, not by whether it exists: a bare path, the same form behind
    // the prefix, and a path whose parents are missing too.
    return {FTemp.Child(QStringLiteral("missing")), QStringLiteral("file://") + FTemp.Child(QStringLiteral("gone")),
            QStringLiteral("/no/such/folder/at/all")};
  }
  QStringList ForeignNames() override {
    // "FILE://" in capitals belongs to the shell namespace, which answers "file://" in any case.
    return {QStringLiteral("null://x"), QStringLiteral("ram://Local/x"), QStringLiteral("ftp://host/x"),
            QStringLiteral("relative/name")};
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
  // Each n is one byte in UTF-8, so this is one byte over the 255 that common Linux file systems
  // allow for a name.
  QString TooLongName() override { return QString(256, u'n'); }
  quint32 FolderFlags() override { return 0x10; }
  // A path here also switches on the link cases, because the defaults of LinkFolder and
  // CreateRefusesLinks derive from it.
  QString LocalPath() override { return FTemp.Path(); }
  ICommonFolderFSItemPtr LocalFolder(const QString& path) override {
    return Supports<ICommonFolderFSItem>(TestFileSystemManager()->GetItemByFullName(path));
  }

 private:
  TTempFolder FTemp;
};

// Stores nothing, so it has no scratch folder and must be registered with StoresData false.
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

class TRAMTarget : public TConformanceTarget {
 public:
  TRAMTarget() {
    // Counts across all targets of the process, so successive ones get scratch-1, scratch-2 and so
    // on and never meet each other's leftovers.
    static int serial = 0;
    FName = QStringLiteral("scratch-%1").arg(++serial);
    const auto local = Supports<ICommonFolderFSItem>(TestFileSystemManager()->GetItemByFullName("ram://Local"));
    if (local) local->CreateFolderByShortName(FName);
  }
  ~TRAMTarget() override {
    // One call removes the folder with its contents, which relies on what DeletesFullFolders
    // states below.
    if (const auto folder = Supports<ICommonFSElement>(ScratchFolder())) folder->Delete();
  }
  ICommonFileSystemPtr FileSystem() override {
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("ram://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override {
    return Supports<ICommonFolderFSItem>(TestFileSystemManager()->GetItemByFullName("ram://Local/" + FName));
  }
  QStringList MissingClaimedNames() override {
    return {QStringLiteral("ram://Local/") + FName + QStringLiteral("/missing"), QStringLiteral("RAM://nothing"),
            QStringLiteral("ram://"), QStringLiteral("ram://local")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("/tmp"), QStringLiteral("file:///tmp"), QStringLiteral("null://x"),
            QStringLiteral("ra://x"), QString()};
  }
  QStringList HardNames() override {
    // No TooLongName is given for this storage, so a name of 4000 characters must work like any
    // other.
    return {QStringLiteral("back\\slash"), QStringLiteral("new\nline"), QStringLiteral(" spaced "),
            QStringLiteral("-dash"), QString(4000, u'n')};
  }
  bool CreateKeepsBytes() override { return true; }
  bool MasksContainersAlways() override { return true; }
  // Also turns on SeparatorNamesRaise, whose default follows this answer.
  bool CreateFolderTakesExisting() override { return true; }
  bool DeletesFullFolders() override { return true; }
  bool MinimalStreams() override { return true; }

 private:
  QString FName;
};

// The constant is there so that its initialiser runs the registration before main. The lambda is
// called later, once for each test, so no target exists yet at this point.
const int kLocal = RegisterConformanceTarget({"Local", [] { return std::make_unique<TLocalTarget>(); }});
const int kRAM = RegisterConformanceTarget({"RAM", [] { return std::make_unique<TRAMTarget>(); }});
// The trailing false is StoresData, which keeps this target out of the storage cases.
const int kNull = RegisterConformanceTarget({"Null", [] { return std::make_unique<TNullTarget>(); }, false});

}  // namespace
