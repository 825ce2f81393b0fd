// The four mask keys filter the walk of a source folder: file masks choose the files
// taken, folder masks the folders entered.
#include "copyengine/job/CopySources.h"
#include "copyengine/walk/WalkMasks.h"

#include "foundation/rtl/InputError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/text/WideTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

IEffectiveSpecialPathInfoPtr NoRules(const QString&, const QString&) {
  return nullptr;
}

class WalkMasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    for (const char* d : {"src", "src/keep", "src/keep/deep", "src/skip", "src/Photos"}) Dir(d);
    for (const char* f : {"src/a.txt", "src/b.jpg", "src/README", "src/C.TXT", "src/keep/c.txt",
                          "src/keep/d.jpg", "src/keep/deep/f.txt", "src/skip/e.txt", "src/Photos/p.jpg"})
      File(f);
  }
  QString P(const QString& ARel) const { return FDir.path() + QLatin1Char('/') + ARel; }
  void Dir(const char* ARel) { ASSERT_EQ(::mkdir(PathCodec::Encode(P(ARel)).constData(), 0755), 0); }
  void File(const char* ARel) {
    const int fd = ::open(PathCodec::Encode(P(ARel)).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  // The walk's entries as paths below the source folder, sorted.
  QStringList Walk(const TSFCopyCommand& ACommand) {
    TSFSourceParser parser(ACommand, &NoRules);
    parser.ParseSource(nullptr);
    QStringList out;
    const QString root = P("src/");
    for (int i = 0; i < parser.Paths().Count(); ++i) {
      const QString source = SFEntrySource(parser.Paths()[i]);
      if (source != root) out.append(source.mid(root.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  TSFCopyCommand Command(const char* AIncludeFiles, const char* AExcludeFiles, const char* AIncludeFolders,
                         const char* AExcludeFolders) {
    TSFCopyCommand c;
    c.Source = {P("src")};
    c.Target = P("dst");
    c.IncludeFilesMask = QString::fromUtf8(AIncludeFiles);
    c.ExcludeFilesMask = QString::fromUtf8(AExcludeFiles);
    c.IncludeFoldersMask = QString::fromUtf8(AIncludeFolders);
    c.ExcludeFoldersMask = QString::fromUtf8(AExcludeFolders);
    return c;
  }

  QTemporaryDir FDir;
};

}  // namespace

TEST_F(WalkMasks, FilterFilesAndFoldersOfTheWalk) {
  const QString all = QStringLiteral(
      "C.TXT Photos/ Photos/p.jpg README a.txt b.jpg keep/ keep/c.txt keep/d.jpg keep/deep/ keep/deep/f.txt "
      "skip/ skip/e.txt");
  struct TCase {
    const char *IncludeFiles, *ExcludeFiles, *IncludeFolders, *ExcludeFolders;
    QString Expected;
  };
  const TCase cases[] = {
      {"", "", "", "", all},
      // The job a user means with these masks: no .jpg anywhere, every folder made.
      {"*.txt", "*.jpg", "", "",
       "C.TXT Photos/ a.txt keep/ keep/c.txt keep/deep/ keep/deep/f.txt skip/ skip/e.txt"},
      // A name without a dot is also tested with one, so "*.*" takes it and "*." picks it out.
      {"*.*", "", "", "", all},
      {"readme", "", "", "", "Photos/ README keep/ keep/deep/ skip/"},
      {"", "*.", "", "",
       "C.TXT Photos/ Photos/p.jpg a.txt b.jpg keep/ keep/c.txt keep/d.jpg keep/deep/ keep/deep/f.txt skip/ "
       "skip/e.txt"},
      // ';'-separated, each mask trimmed; a-z match in either case.
      {" *.jpg ; read*\t", "", "", "", "Photos/ Photos/p.jpg README b.jpg keep/ keep/d.jpg keep/deep/ skip/"},
      // Include and exclude together: must match the first and not the second.
      {"*.txt", "a*;c*", "", "", "Photos/ keep/ keep/deep/ keep/deep/f.txt skip/ skip/e.txt"},
      // An excluded folder is not entered, at any depth.
      {"", "", "", "skip;deep", "C.TXT Photos/ Photos/p.jpg README a.txt b.jpg keep/ keep/c.txt keep/d.jpg"},
      // With an include folder mask only matching folders are entered, at every level.
      {"", "", "keep", "", "C.TXT README a.txt b.jpg keep/ keep/c.txt keep/d.jpg"},
      {"", "", "k*;d*", "",
       "C.TXT README a.txt b.jpg keep/ keep/c.txt keep/d.jpg keep/deep/ keep/deep/f.txt"},
      {"", "", "*", "photos",
       "C.TXT README a.txt b.jpg keep/ keep/c.txt keep/d.jpg keep/deep/ keep/deep/f.txt "
       "skip/ skip/e.txt"},
      // A list of blanks and separators holds no mask and filters nothing.
      {" ; ", "", "", " ", all},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.IncludeFiles) + " | " + c.ExcludeFiles + " | " + c.IncludeFolders + " | " +
                 c.ExcludeFolders);
    EXPECT_EQ(Walk(Command(c.IncludeFiles, c.ExcludeFiles, c.IncludeFolders, c.ExcludeFolders))
                  .join(u' ')
                  .toStdString(),
              c.Expected.toStdString());
  }
}

TEST_F(WalkMasks, SourcesNamedInTheCommandAreTakenWhateverTheMasks) {
  TSFCopyCommand c = Command("*.txt", "*.jpg", "", "skip");
  c.Source = {P("src/b.jpg"), P("src/skip")};
  TSFSourceParser parser(c, &NoRules);
  parser.ParseSource(nullptr);
  QStringList sources;
  for (int i = 0; i < parser.Paths().Count(); ++i) sources.append(SFEntrySource(parser.Paths()[i]));
  EXPECT_EQ(sources, (QStringList{P("src/b.jpg"), P("src/skip/"), P("src/skip/e.txt")}));
}

TEST_F(WalkMasks, WhatTheMasksLeaveOutIsNotReportedAsNotCopied) {
  // A pipe is never copied; without a mask it gets an entry saying so, with a mask that
  // leaves it out it is not mentioned at all.
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P("src/pipe.jpg")).constData(), 0644), 0);
  EXPECT_TRUE(Walk(Command("", "", "", "")).contains(QStringLiteral("pipe.jpg")));
  EXPECT_FALSE(Walk(Command("", "*.jpg", "", "")).contains(QStringLiteral("pipe.jpg")));
}

TEST(WalkMasksOfACommand, AnInvalidMaskStopsTheCommandBeforeAnythingIsCopied) {
  for (const char* key :
       {"IncludeFilesMask", "ExcludeFilesMask", "IncludeFoldersMask", "ExcludeFoldersMask"}) {
    SCOPED_TRACE(key);
    TStringList params;
    params.Add(QStringLiteral("Source=/a"));
    params.Add(QStringLiteral("Target=/t"));
    params.Add(QString::fromLatin1(key) + QStringLiteral("=*.txt;[x"));
    // A mistake of the command's writer: the message names the key.
    try {
      ReadCopyCommand(params);
      ADD_FAILURE() << "no error";
    } catch (const EInputError& e) {
      EXPECT_TRUE(e.Message().contains(QLatin1String(key))) << e.Message().toStdString();
    }
  }
}
