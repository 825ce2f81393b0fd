// The shell namespace runs the conformance suite on a shell folder item of a real
// folder (the shell namespace preferred), so its own items are the ones tested.
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

#include "vfs/shellns/fs/ShellFileSystem.h"

namespace {

class TShellTarget : public TConformanceTarget {
 public:
  ICommonFileSystemPtr FileSystem() override {
    return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
  }
  ICommonFolderFSItemPtr ScratchFolder() override { return LocalFolder(FTemp.Path()); }
  QString LocalPath() override { return FTemp.Path(); }
  ICommonFolderFSItemPtr LocalFolder(const QString& path) override {
    const auto shell = Supports<IPhysicalShellFileSystem>(FileSystem());
    return shell ? Supports<ICommonFolderFSItem>(shell->GetShellItemByFullPath(path, true)) : nullptr;
  }
  // These names are claimed by prefix yet lead to no item: absent files, another host, a broken
  // percent escape, an unknown shell name and trash entries that do not exist.
  QStringList MissingClaimedNames() override {
    return {FTemp.Child(QStringLiteral("missing")), QStringLiteral("file://") + FTemp.Child(QStringLiteral("gone")),
            QStringLiteral("file://otherhost") + FTemp.Path(), QStringLiteral("file://") + FTemp.Path() + "/%ZZ",
            QStringLiteral("shell:nowhere"), QStringLiteral("shell:trash/0:not-in-the-trash"),
            QStringLiteral("SHELL:trash/x")};
  }
  QStringList ForeignNames() override {
    return {QStringLiteral("null://x"), QStringLiteral("ram://Local/x"), QStringLiteral("ftp://host/x"),
            QStringLiteral("relative/name"), QString()};
  }
  QStringList HardNames() override {
    // The lone surrogates are not valid Unicode text, and 250 characters stay just below the usual
    // Linux limit of 255 bytes, which TooLongName passes by one.
    return {QStringLiteral("back\\slash"), QStringLiteral("new\nline"),
            QString(QChar(0xDCFF)) + QStringLiteral("bad") + QChar(0xDCC3) + QStringLiteral("("),
            QString(250, u'n'), QStringLiteral("-dash"), QStringLiteral(" spaced "), QStringLiteral("a::{x}")};
  }
  QString TooLongName() override { return QString(256, u'n'); }
  quint32 FolderFlags() override { return 0x10; }
  bool CreateKeepsBytes() override { return true; }
  bool CreateFolderTakesExisting() override { return true; }
  bool SeparatorNamesRaise() override { return false; }
  bool CreateStreamFailsNil() override { return true; }
  // Shell items read times at whole even seconds.
  bool KeepsTimes() override { return false; }

 private:
  TTempFolder FTemp;
};

// The constant exists so that registration runs during static initialisation; the suite gets a
// factory and not a ready target.
const int kShell = RegisterConformanceTarget({"Shell", [] { return std::make_unique<TShellTarget>(); }});

}  // namespace
