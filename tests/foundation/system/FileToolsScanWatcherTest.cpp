// What a folder scan tells its watcher: folders it cannot open, entries it does not
// take, and the folders it is about to enter (which the watcher may keep out).
#include "foundation/system/FileTools.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Flattens each call into one line of text, so that a whole scan can be compared with a list of
// strings.
class TRecordingWatcher : public TFTScanWatcher {
 public:
  void FolderUnreadable(const QString& folderPath, int error) override {
    Unreadable.append(folderPath + QStringLiteral(" %1").arg(error));
  }
  void EntryLeftOut(const QString& path, unsigned mode, int error) override {
    // The mode is printed in octal. The pipe is created with 0600 but expected as "10000", so the
    // scan passes the file type without the permission bits.
    LeftOut.append(path + QStringLiteral(" %1 %2").arg(mode, 0, 8).arg(error));
  }
  bool EnterFolder(const QString& folderPath, unsigned long long, unsigned long long) override {
    Entered.append(folderPath);
    // Folder paths arrive with a slash at the end, hence "/skip/". The path is recorded before the
    // answer, so a refused folder still appears in Entered.
    return !folderPath.endsWith(QLatin1String("/skip/"));
  }

  QStringList Unreadable, LeftOut, Entered;
};

TEST(FileToolsScanWatcher, ReportsWhatTheScanLeavesOutAndMayKeepFoldersOut) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path();
  auto native = [&](const char* ARel) { return PathCodec::Encode(root + QLatin1Char('/') + ARel); };
  ASSERT_EQ(::mkdir(native("sub").constData(), 0755), 0);
  ASSERT_EQ(::mkdir(native("skip").constData(), 0755), 0);
  // Checking the result of close also covers a failed creat, since closing -1 fails.
  ASSERT_EQ(::close(::creat(native("skip/hidden.txt").constData(), 0644)), 0);
  ASSERT_EQ(::close(::creat(native("sub/a.txt").constData(), 0644)), 0);
  ASSERT_EQ(::mkfifo(native("sub/pipe").constData(), 0600), 0);
  ASSERT_EQ(::symlink("a.txt", native("sub/link").constData()), 0);

  TFTDirTree tree;
  TRecordingWatcher watcher;
  tree.SetScanWatcher(&watcher);
  tree.ScanDir(root, nullptr, -1, -1, -1, QString(), QString(), nullptr);
  TStringList files;
  tree.SaveFileList(files, true);

  // hidden.txt is absent because its folder was refused, and the link and the pipe are absent
  // because they aren't regular files.
  EXPECT_EQ(files.ToQStringList(), QStringList{root + QStringLiteral("/sub/a.txt")});
  // The order in which a folder returns its entries isn't fixed, so the records are sorted before
  // they are compared.
  watcher.LeftOut.sort();
  EXPECT_EQ(watcher.LeftOut, (QStringList{root + QStringLiteral("/sub/link 120000 0"),
                                          root + QStringLiteral("/sub/pipe 10000 0")}));
  watcher.Entered.sort();
  // The root itself isn't announced; EnterFolder is asked about the sub-folders.
  EXPECT_EQ(watcher.Entered, (QStringList{root + QStringLiteral("/skip/"), root + QStringLiteral("/sub/")}));
  EXPECT_TRUE(watcher.Unreadable.isEmpty());

  // A folder that cannot be opened is reported with the reason, not scanned as empty.
  tree.ScanDir(root + QStringLiteral("/missing"), nullptr, -1, -1, -1, QString(), QString(), nullptr);
  // The watcher stays set for this second scan, and Unreadable was empty until now, so the one
  // line comes from the missing root. It gets a slash at the end too.
  EXPECT_EQ(watcher.Unreadable, QStringList{root + QStringLiteral("/missing/ %1").arg(ENOENT)});
}

}  // namespace
