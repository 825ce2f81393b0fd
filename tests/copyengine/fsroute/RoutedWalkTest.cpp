// The walk of a routed folder over trees a server makes up as it is asked: an endless
// tree ends at the depth bound without exhausting the stack, also one whose every
// level lists alike (no folder is refused for looking like another), a link that leads
// back into the walk is told and not entered, a walk stops at its bound of entries and
// names, and names the file system refuses become entries with their reason.
#include "copyengine/fsroute/RoutedWalk.h"
#include "foundation/system/FileTools.h"
#include "vfs/core/FolderIdentity.h"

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

// A server's link to a folder: lists as its fill says, and tells where it leads.
class TMadeUpLink : public TMadeUpFolder, public ICommonFSElement, public ICommonFolderLocation {
 public:
  TMadeUpLink(QString AName, QString ALeadsTo, TFill AFill)
      : TMadeUpFolder(std::move(AName), 1, std::move(AFill)), FLeadsTo(std::move(ALeadsTo)) {}
  QString GetLocation() override { return FLeadsTo; }
  quint32 GetFlags() override { return kFileAttrReparsePoint; }
  quint32 SetFlags(quint32, quint32) override { return 1; }
  ICommonContainerFSItemPtr GetParent() override { return nullptr; }
  ICommonFileSystemPtr GetFileSystem() override { return nullptr; }
  TDateTime GetUpdateDateTimeLocal() override { return 0; }
  TDateTime GetUpdateDateTimeGMT() override { return 0; }
  void GetGMTTimes(TDateTime&, TDateTime&, TDateTime&) override {}
  bool Delete() override { return false; }
  bool Rename(const QString&) override { return false; }
  bool IsSuccessfullyDeleted() override { return false; }

 private:
  QString FLeadsTo;
};

// A plain folder its file system names by an identity (a server's unique fact), the same
// whichever name leads to it: a server may list a link as a plain folder.
class TMadeUpKnownFolder : public TMadeUpFolder, public ICommonFolderIdentity {
 public:
  TMadeUpKnownFolder(QString AName, QString AIdentity, TFill AFill)
      : TMadeUpFolder(std::move(AName), 1, std::move(AFill)), FIdentity(std::move(AIdentity)) {}
  QString GetIdentity() override { return FIdentity; }

 private:
  QString FIdentity;
};

TSFRoutedWalk Walk(const TMadeUpFolder::TFill& AFill, const TSFRoutedWalkBounds& ABounds = {}) {
  TSFRoutedWalk walk;
  SFWalkRoutedFolder(QStringLiteral("x://h/top/"),
                     std::make_shared<TMadeUpFolder>(QStringLiteral("top"), 0, AFill), TSFWalkMasks(), {},
                     walk, nullptr, ABounds);
  return walk;
}

using TFillFn = std::function<void(int, TUTF8NamedInterfaceList&, const ICommonFSEnumerateItemsProgressPtr&)>;

// A fill of the names given: "name" a file, "name/" a plain folder of the fill below,
// "name=identity/" one its file system names so, "name->place" a link leading there,
// listing the fill below.
TFillFn Lists(const QStringList& ANames, const TFillFn& ABelow = nullptr) {
  return [ANames, ABelow](int, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr&) {
    const TFillFn below = ABelow ? ABelow : Lists({});
    for (const QString& entry : ANames) {
      if (entry.contains(u'=') && entry.endsWith(u'/')) {
        const QString name = entry.section(u'=', 0, 0);
        ATarget.Add(name, std::make_shared<TMadeUpKnownFolder>(name, entry.section(u'=', 1).chopped(1), below));
      } else if (entry.contains(QLatin1String("->"))) {
        const QString name = entry.section(QLatin1String("->"), 0, 0);
        ATarget.Add(name, std::make_shared<TMadeUpLink>(name, entry.section(QLatin1String("->"), 1), below));
      } else if (entry.endsWith(u'/')) {
        ATarget.Add(entry.chopped(1), std::make_shared<TMadeUpFolder>(entry.chopped(1), 1, below));
      } else {
        ATarget.Add(entry, std::make_shared<TMadeUpFile>(entry, 1));
      }
    }
  };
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

TEST(RoutedWalk, AFolderTheWalkIsInsideIsNeverEnteredAgain) {
  struct TCase {
    const char* name;
    TFillFn fill;
    QStringList files, loops;
  };
  const TCase cases[] = {
      {"two links to the folder itself",
       Lists({"f", "a->x://h/top", "b->x://h/top/"}),
       {"x://h/top/f"},
       {"x://h/top/a", "x://h/top/b"}},
      {"a link up from below", Lists({"sub/"}, Lists({"g", "up->x://h/top"})), {"x://h/top/sub/g"},
       {"x://h/top/sub/up"}},
      // Entered: it leads elsewhere. Inside it, a link back to where it leads is a loop.
      {"a link elsewhere, and back there", Lists({"side->x://h/other"}, Lists({"o", "back->x://h/other"})),
       {"x://h/top/side/o"},
       {"x://h/top/side/back"}},
      {"a link whose place is not told", Lists({"f", "odd->"}), {"x://h/top/f"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSFRoutedWalk walk = Walk(c.fill);
    QStringList files, loops;
    for (const auto& file : walk.Files) files << file.Path;
    for (const auto& loop : walk.Loops) {
      loops << loop.Path;
      EXPECT_TRUE(loop.Reason.contains(QLatin1String("not followed"))) << loop.Reason.toStdString();
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(loops, c.loops);
    EXPECT_TRUE(walk.LeftOut.empty());
  }
}

// A server that lists a link as a plain folder (an MLSD "dir") tells only its identity;
// one that does not say where a link leads tells nothing. The first is a loop like any
// other; the second is entered once, and a second such link below it is not.
TEST(RoutedWalk, AFolderOfAnIdentityAboveOrAnUntoldLinkBelowAnotherIsNotEntered) {
  TFillFn selfLike;
  selfLike = [&selfLike](int ADepth, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AP) {
    Lists({"g", "odd->", "odd2->"}, selfLike)(ADepth, ATarget, AP);
  };
  TFillFn sameId;
  sameId = [&sameId](int ADepth, TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AP) {
    Lists({"g", "a=7/", "b=7/"}, sameId)(ADepth, ATarget, AP);
  };
  struct TCase {
    const char* name;
    TFillFn fill;
    QStringList files, loops, left;
  };
  const TCase cases[] = {
      {"plain folders of the identity of one above", Lists({"f", "d=7/"}, sameId),
       {"x://h/top/f", "x://h/top/d/g"},
       {"x://h/top/d/a", "x://h/top/d/b"},
       {}},
      {"plain folders of other identities", Lists({"d=1/"}, Lists({"g", "e=2/"}, Lists({"h"}))),
       {"x://h/top/d/g", "x://h/top/d/e/h"},
       {},
       {}},
      {"untold links below untold links", Lists({"f", "odd->"}, selfLike),
       {"x://h/top/f", "x://h/top/odd/g"},
       {},
       {"x://h/top/odd/odd", "x://h/top/odd/odd2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSFRoutedWalk walk = Walk(c.fill);
    QStringList files, loops, left;
    for (const auto& file : walk.Files) files << file.Path;
    for (const auto& loop : walk.Loops) loops << loop.Path;
    for (const auto& out : walk.LeftOut) {
      left << out.Path;
      EXPECT_TRUE(out.Reason.contains(QLatin1String("does not tell where it leads"))) << out.Reason.toStdString();
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(loops, c.loops);
    EXPECT_EQ(left, c.left);
  }
}

TEST(RoutedWalk, AWalkStopsAtItsBoundOfEntriesOrNamesAndTellsTheFoldersNotWalked) {
  // Three folders of four files each: 15 entries; 72 bytes of folder paths, 120 per folder of files.
  const TFillFn fill = Lists({"d0/", "d1/", "d2/"}, Lists({"f0", "f1", "f2", "f3"}));
  struct TCase {
    const char* name;
    TSFRoutedWalkBounds bounds;
    std::size_t files;
  } cases[] = {{"entries", {kSFRoutedWalkMaxDepth, 8, kSFRoutedWalkMaxPathBytes}, 4},
               {"bytes of names", {kSFRoutedWalkMaxDepth, kSFRoutedWalkMaxEntries, 200}, 4},
               {"within both", {kSFRoutedWalkMaxDepth, 15, 432}, 12}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TSFRoutedWalk walk = Walk(fill, c.bounds);
    EXPECT_EQ(walk.Files.size(), c.files);
    QStringList notWalked;
    for (const auto& left : walk.LeftOut) {
      notWalked << left.Path;
      EXPECT_TRUE(left.Reason.contains(QLatin1String("the folder is not walked"))) << left.Reason.toStdString();
    }
    EXPECT_EQ(notWalked, c.files == 12 ? QStringList()
                                       : QStringList({QStringLiteral("x://h/top/d1"), QStringLiteral("x://h/top/d2")}));
  }
}
