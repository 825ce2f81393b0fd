/*
 * Exercises WriteFileAtomically and ReadWholeFile on real files, each test in its own
 * QTemporaryDir: replacing content, refusing bad targets and failing to read.
 */
#include "foundation/platform/FileIO.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

TEST(FileIO, AtomicWriteReplacesContentAndKeepsMode) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/settings.ini";
  WriteFileAtomically(path, "first");
  // An explicit mode set between the two writes, so the check for 0640 shows that the replacement
  // carried it over.
  ASSERT_EQ(::chmod(PathCodec::Encode(path).constData(), 0640), 0);
  WriteFileAtomically(path, "second, longer");
  EXPECT_EQ(ReadWholeFile(path), "second, longer");
  struct stat st{};
  ASSERT_EQ(::stat(PathCodec::Encode(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Hidden files are listed too, so a temporary file left beside the target would fail this, even
  // a dot-file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.ini"});
}

TEST(FileIO, FailedWriteLeavesTargetAlone) {
  QTemporaryDir dir;
  EXPECT_THROW(WriteFileAtomically(dir.path() + "/missing/x.ini", "data"), EFCreateError);
  // A folder in the way is refused rather than replaced.
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  EXPECT_THROW(WriteFileAtomically(dir.path() + "/sub", "data"), EFCreateError);
  EXPECT_TRUE(QFileInfo(dir.path() + "/sub").isDir());
}

TEST(FileIO, ReadingAFolderOrMissingFileRaises) {
  QTemporaryDir dir;
  EXPECT_THROW(ReadWholeFile(dir.path()), EFOpenError);
  EXPECT_THROW(ReadWholeFile(dir.path() + "/none"), EFOpenError);
}
