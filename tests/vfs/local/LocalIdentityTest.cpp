// The chain of a local folder, folder first and then each folder above it as the disk
// sees them: a walk that ends early at a folder above known from a moment ago gives the
// chain a whole walk would, also for a folder above made anew or reached through
// another mount.
#include "foundation/rtl/PathCodec.h"
#include "vfs/local/LocalIdentity.h"
#include "vfs/support/VfsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The same objects, and each reached through the same mount.
void ExpectSameChain(const std::vector<TLocalFolderId>& AActual,
                     const std::vector<TLocalFolderId>& AExpected) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (std::size_t i = 0; i < AActual.size(); ++i) {
    EXPECT_TRUE(AActual[i] == AExpected[i]) << "level " << i;
    EXPECT_EQ(AActual[i].MountId, AExpected[i].MountId) << "level " << i;
  }
}

TEST(LocalIdentity, SiblingFoldersGetTheChainOfAWholeWalk) {
  TTempFolder temp;
  // More siblings than a thread keeps, asked in turn with folders elsewhere.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const QString sibling = temp.Child(QStringLiteral("a/b/c%1").arg(i));
    const QString elsewhere = temp.Child(QStringLiteral("x/y%1").arg(i));
    ASSERT_TRUE(QDir().mkpath(sibling));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ExpectSameChain(LocalIdentity::NearestFolderChain(sibling, true), LocalIdentity::FolderChain(sibling));
    ExpectSameChain(LocalIdentity::FolderChain(elsewhere, true), LocalIdentity::FolderChain(elsewhere));
  }
}

TEST(LocalIdentity, AFolderAboveMadeAnewIsNotTakenForTheOldOne) {
  TTempFolder temp;
  ASSERT_TRUE(QDir().mkpath(temp.Child("a/b/c1")));
  const std::vector<TLocalFolderId> before = LocalIdentity::FolderChain(temp.Child("a/b/c1"), true);
  ASSERT_GE(before.size(), 3u);
  ASSERT_TRUE(QDir(temp.Child("a/b")).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(temp.Child("a/b/c2")));
  const std::vector<TLocalFolderId> after = LocalIdentity::FolderChain(temp.Child("a/b/c2"), true);
  ExpectSameChain(after, LocalIdentity::FolderChain(temp.Child("a/b/c2")));
  ASSERT_GE(after.size(), 3u);
  if (before[1].HasBirth) EXPECT_FALSE(after[1] == before[1]);
}

TEST(LocalIdentity, AFolderReachedThroughABindMountHasTheFoldersAboveTheMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  TTempFolder temp;
  ASSERT_TRUE(QDir().mkpath(temp.Child("a/b/c1")));
  ASSERT_TRUE(QDir().mkpath(temp.Child("a/b/c2")));
  ASSERT_TRUE(QDir().mkpath(temp.Child("m/bound")));
  if (::mount(PathCodec::Encode(temp.Child("a/b")).constData(),
              PathCodec::Encode(temp.Child("m/bound")).constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{PathCodec::Encode(temp.Child("m/bound"))};
  // The folder above, "b", is the same object on both mounts; above it they part.
  LocalIdentity::FolderChain(temp.Child("a/b/c1"), true);
  const std::vector<TLocalFolderId> bound = LocalIdentity::FolderChain(temp.Child("m/bound/c2"), true);
  ExpectSameChain(bound, LocalIdentity::FolderChain(temp.Child("m/bound/c2")));
  ExpectSameChain(LocalIdentity::FolderChain(temp.Child("a/b/c2"), true),
                  LocalIdentity::FolderChain(temp.Child("a/b/c2")));
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder)) ++count;
    ::closedir(folder);
  }
  return count;
}

TEST(LocalIdentity, AWalkFromAnOpenFolderLeavesItOpenAndKeepsNoneOfItsOwn) {
  TTempFolder temp;
  ASSERT_TRUE(QDir().mkpath(temp.Child("a/b/c")));
  ASSERT_EQ(::symlink(PathCodec::Encode(temp.Child("a/b")).constData(),
                      PathCodec::Encode(temp.Child("link")).constData()),
            0);
  // The root, a folder right under it, a nested one, one reached through a link.
  for (const QString& folder :
       {QStringLiteral("/"), QStringLiteral("/tmp"), temp.Child("a/b/c"), temp.Child("link/c")}) {
    SCOPED_TRACE(folder.toStdString());
    const int fd = ::open(PathCodec::Encode(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i)
      ExpectSameChain(LocalIdentity::FolderChainOfFd(fd), LocalIdentity::FolderChain(folder));
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor was closed";
    EXPECT_EQ(::close(fd), 0);
  }
  // A folder deleted while open still has the folders it was in.
  const int fd =
      ::open(PathCodec::Encode(temp.Child("a/b/c")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<TLocalFolderId> live = LocalIdentity::FolderChainOfFd(fd);
  ASSERT_EQ(::rmdir(PathCodec::Encode(temp.Child("a/b/c")).constData()), 0);
  const int before = OpenDescriptors();
  ExpectSameChain(LocalIdentity::FolderChainOfFd(fd), live);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(::close(fd), 0);
  // Not a folder: no chain, and the descriptor stays the caller's.
  WriteLocalFile(temp.Child("file"), "x");
  const int file = ::open(PathCodec::Encode(temp.Child("file")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(LocalIdentity::FolderChainOfFd(file).empty());
  EXPECT_EQ(::close(file), 0);
}

}  // namespace
