// The probe answers for every target what a look at that target gives: whether lstat
// finds it and what size its record takes, also through linked folders, for names
// whose folder is missing or no folder, whichever it looks at first, and when the
// targets go back and forth between folders.
#include "copyengine/analysis/TargetProbe.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Streams.h"
#include "foundation/system/FileTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No records and no listing: the probe then leaves the record question open.
class NoRecords : public TSFCopyInfoStorage {
 public:
  QString MakeBadInfoFileNameForBadFile(const QString&, bool) override { return QString(); }
  bool InfoForFileExists(const QString&) override { return false; }
  void DeleteInfoForFile(const QString&) override {}
  void SaveInfoForBadFile(TStream&, const QString&) override {}
  void LoadInfoForBadFile(TStream&, const QString&) override {}
};

class TargetProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    SetSFCopyInfoPersistentStorage(std::make_shared<NoRecords>());
  }
  void TearDown() override { SetSFCopyInfoPersistentStorage(nullptr); }

  QString P(const char* ARel) const { return FDir.path() + QLatin1Char('/') + QLatin1String(ARel); }
  QByteArray N(const char* ARel) const { return PathCodec::Encode(P(ARel)); }
  void File(const char* ARel, const QByteArray& AData) {
    const int fd = ::open(N(ARel).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, AData.constData(), AData.size()), AData.size());
    ::close(fd);
  }

  QTemporaryDir FDir;
};

TEST_F(TargetProbe, AnswersAsALookAtEachTarget) {
  ASSERT_EQ(::mkdir(N("dir").constData(), 0755), 0);
  ASSERT_EQ(::mkdir(N("dir/sub").constData(), 0755), 0);
  File("dir/empty", QByteArray());
  File("dir/data", "12345");
  File("plain", "x");
  ASSERT_EQ(::symlink("/nowhere/at/all", N("dir/dangling").constData()), 0);
  ASSERT_EQ(::symlink("data", N("dir/link-to-data").constData()), 0);
  ASSERT_EQ(::symlink(N("dir").constData(), N("linked-dir").constData()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", N("dangling-dir").constData()), 0);
  ASSERT_EQ(::mkfifo(N("dir/fifo").constData(), 0600), 0);
  // A folder whose name begins with a missing one's, and a file deeper in a folder.
  ASSERT_EQ(::mkdir(N("missing-folderx").constData(), 0755), 0);
  File("missing-folderx/f", "1");
  File("dir/sub/inside", "abc");

  struct Case {
    const char* target;
    bool exists;
    std::int64_t size;
  };
  const Case cases[] = {
      {"missing-folder/f", false, 0},
      {"missing-folder/f2", false, 0},
      {"missing-folder/deeper/f", false, 0},
      {"missing-folder/f3", false, 0},
      {"missing-folderx/f", true, 1},
      {"plain/f", false, 0},  // the folder is a file
      {"dir/missing", false, 0},
      {"dir/empty", true, 0},
      {"dir/data", true, 5},
      {"dir/sub", true, 0},
      {"dir/dangling", true, 0},
      {"dir/link-to-data", true, 5},
      {"dir/fifo", true, 0},
      {"dir/missing-after-existing-ones", false, 0},
      {"linked-dir/data", true, 5},
      {"linked-dir/missing", false, 0},
      {"dangling-dir/f", false, 0},
      // Back to folders asked about before, in turns.
      {"dir/sub/inside", true, 3},
      {"missing-folder/again", false, 0},
      {"dir/data", true, 5},
      {"missing-folderx/f", true, 1},
      {"plain/g", false, 0},
      {"dir/sub/inside", true, 3},
  };
  TSFTargetProbe probe(nullptr);
  for (const Case& c : cases) {
    const QString target = P(c.target);
    const TSFTargetProbe::TFacts facts = probe.Probe(target);
    struct stat st {};
    const bool lstatFinds = ::lstat(N(c.target).constData(), &st) == 0;
    const std::int64_t size = GetFileSizeByPath(target);
    EXPECT_EQ(facts.Exists, c.exists) << c.target;
    EXPECT_EQ(facts.Exists, lstatFinds) << c.target;
    EXPECT_EQ(size, c.size) << c.target;
    EXPECT_EQ(facts.Record.Size.value_or(size), size) << c.target;
    EXPECT_FALSE(facts.Record.InfoExists.has_value()) << c.target;
  }
}

}  // namespace
