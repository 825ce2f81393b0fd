// The walk of a routed folder over trees a server makes up as it is asked: an endless
// tree ends at the depth bound without exhausting the stack, also one whose every
// level lists alike (no folder is refused for looking like another), and names the
// file system refuses become entries with their reason.
#include "copyengine/fsroute/RoutedWalk.h"

#include <gtest/gtest.h>

namespace {

// A folder whose listing is made up from its depth: Fill decides what it holds.
class TMadeUpFolder : public TCountedInterfacedObject, public ICommonContainerFSItem {
 public:
  using TFill = std::function<void(int, TUTF8NamedInterfaceList&, const ICommonFSEnumerateItemsProgressPtr&)>;
  TMadeUpFolder(QString AName, int ADepth, TFill AFill)
      : FName(std::move(AName)), FDepth(ADepth), FFill(std::move(AFill)) {}
  QString GetShortName() override { return FName; }
  QString GetShortCaption() override { return FName; }
  QString GetFullName() override { return FName; }
  ICommonFSItemPtr GetItemByShortName(const QString&) override { return nullptr; }
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList& ATarget,
                       const ICommonFSEnumerateItemsProgressPtr& AProgress, bool) override {
    FFill(FDepth, ATarget, AProgress);
  }

 private:
  QString FName;
  int FDepth;
  TFill FFill;
};

class TMadeUpFile : public TCountedInterfacedObject, public ICommonFileFSItem {
 public:
  TMadeUpFile(QString AName, qint64 ASize) : FName(std::move(AName)), FSize(ASize) {}
  QString GetShortName() override { return FName; }
  QString GetShortCaption() override { return FName; }
  QString GetFullName() override { return FName; }
  qint64 GetSize() override { return FSize; }
  IStreamPtr GetStream(bool) override { return nullptr; }

 private:
  QString FName;
  qint64 FSize;
};

TSFRoutedWalk Walk(const TMadeUpFolder::TFill& AFill) {
  TSFRoutedWalk walk;
  SFWalkRoutedFolder(QStringLiteral("x://h/top/"),
                     std::make_shared<TMadeUpFolder>(QStringLiteral("top"), 0, AFill), TSFWalkMasks(), {},
                     walk, nullptr);
  return walk;
}

}  // namespace

TEST(RoutedWalk, AnEndlessTreeEndsAtTheDepthBound) {
  // Each level sizes its file differently, so no level repeats one above.
  std::function<void(int, TUTF8NamedInterfaceList&, const ICommonFSEnumerateItemsProgressPtr&)> fill;
  fill = [&fill](int ADepth, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr&) {
    ATarget.Add(QStringLiteral("f"), std::make_shared<TMadeUpFile>(QStringLiteral("f"), ADepth));
    ATarget.Add(QStringLiteral("d"), std::make_shared<TMadeUpFolder>(QStringLiteral("d"), ADepth + 1, fill));
  };
  const TSFRoutedWalk deep = Walk(fill);
  EXPECT_EQ(deep.Folders.size(), kSFRoutedWalkMaxDepth);
  EXPECT_EQ(deep.Files.size(), std::size_t(kSFRoutedWalkMaxDepth) + 1);
  ASSERT_EQ(deep.LeftOut.size(), 1u);
  EXPECT_TRUE(deep.LeftOut[0].Reason.contains(QStringLiteral("levels deep")))
      << deep.LeftOut[0].Reason.toStdString();
  EXPECT_EQ(deep.LeftOut[0].Path.count(QStringLiteral("/d")), kSFRoutedWalkMaxDepth + 1);
}

TEST(RoutedWalk, FoldersThatListAlikeAreWalkedUntilTheDepthBound) {
  // Every level lists "a.txt" of 5 bytes and "loop": a server's link to "." looks so,
  // and so does a real tree of repeating names. Only the bound tells them apart.
  std::function<void(int, TUTF8NamedInterfaceList&, const ICommonFSEnumerateItemsProgressPtr&)> fill;
  fill = [&fill](int ADepth, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr&) {
    ATarget.Add(QStringLiteral("a.txt"), std::make_shared<TMadeUpFile>(QStringLiteral("a.txt"), 5));
    ATarget.Add(QStringLiteral("loop"),
                std::make_shared<TMadeUpFolder>(QStringLiteral("loop"), ADepth + 1, fill));
  };
  const TSFRoutedWalk walk = Walk(fill);
  EXPECT_EQ(walk.Folders.size(), kSFRoutedWalkMaxDepth);
  ASSERT_EQ(walk.Files.size(), std::size_t(kSFRoutedWalkMaxDepth) + 1);
  EXPECT_EQ(walk.Files[0].Path, QStringLiteral("x://h/top/a.txt"));
  EXPECT_EQ(walk.Files[1].Path, QStringLiteral("x://h/top/loop/a.txt"));
  ASSERT_EQ(walk.LeftOut.size(), 1u);
  EXPECT_TRUE(walk.LeftOut[0].Reason.contains(QStringLiteral("levels deep"))) << walk.LeftOut[0].Reason.toStdString();
}

TEST(RoutedWalk, LoneFoldersOfOneNameAreARealTreeAndUnknownSizesCountAsNothing) {
  // "x/x/x/data": no level holds a file but the last, so nothing repeats.
  std::function<void(int, TUTF8NamedInterfaceList&, const ICommonFSEnumerateItemsProgressPtr&)> fill;
  fill = [&fill](int ADepth, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr&) {
    if (ADepth < 3)
      ATarget.Add(QStringLiteral("x"),
                  std::make_shared<TMadeUpFolder>(QStringLiteral("x"), ADepth + 1, fill));
    else
      ATarget.Add(QStringLiteral("data"), std::make_shared<TMadeUpFile>(QStringLiteral("data"), -1));
  };
  const TSFRoutedWalk walk = Walk(fill);
  EXPECT_EQ(walk.Folders.size(), 3);
  ASSERT_EQ(walk.Files.size(), 1u);
  EXPECT_EQ(walk.Files[0].Path, QStringLiteral("x://h/top/x/x/x/data"));
  EXPECT_EQ(walk.Files[0].Size, 0);
  EXPECT_TRUE(walk.LeftOut.empty());
}

TEST(RoutedWalk, NamesTheFileSystemRefusesBecomeEntriesThatNameNothingElse) {
  const TSFRoutedWalk walk =
      Walk([](int, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress) {
        ATarget.Add(QStringLiteral("ok.txt"), std::make_shared<TMadeUpFile>(QStringLiteral("ok.txt"), 2));
        for (const QString& name :
             {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("cr\rx"), QString()})
          AProgress->OnItemRefused(name, QStringLiteral("refused"));
      });
  ASSERT_EQ(walk.Files.size(), 1u);
  QStringList paths;
  for (const auto& left : walk.LeftOut) {
    EXPECT_EQ(left.Reason, QStringLiteral("refused"));
    paths << left.Path;
  }
  EXPECT_EQ(paths, (QStringList{QStringLiteral("x://h/top/\"..\""), QStringLiteral("x://h/top/a\\x2fb"),
                                QStringLiteral("x://h/top/cr\\x0dx"), QStringLiteral("x://h/top/\"\"")}));
}
