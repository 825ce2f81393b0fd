// The list model over a real folder: filling, refusing items, orders, search, columns.
#include "ShellTestSupport.h"

#include "app/shell/folders/ShellFolderRoutines.h"
#include "app/shell/listview/ShellListModel.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/system/WinTools.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

QStringList Captions(const TShellListModel& model) {
  QStringList result;
  for (int i = 0; i < model.Count(); ++i) result.append(model.Caption(i));
  return result;
}

// Sets the access and the modification time to the same whole second, giving the date order known
// values.
void SetModified(const QString& path, qint64 unixTime) {
  struct utimbuf times{unixTime, unixTime};
  ::utime(PathCodec::Encode(path).constData(), &times);
}

class ShellListModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = FHome.Home() + QStringLiteral("/list");
    TShellTestHome::MakeFolder(FFolder + QStringLiteral("/Zeta"));
    TShellTestHome::MakeFolder(FFolder + QStringLiteral("/alpha"));
    // The sizes are chosen around the step from three to four digits: 999 KB here and 1 024 KB
    // below. Ordered as plain text, "1 024 KB" would come before "999 KB".
    TShellTestHome::WriteFile(FFolder + QStringLiteral("/Documents.txt"), QByteArray(999 * 1024, 'x'));
    TShellTestHome::WriteFile(FFolder + QStringLiteral("/Old docs"), QByteArray(1024 * 1024, 'x'));
    TShellTestHome::WriteFile(FFolder + QStringLiteral("/b.log"), QByteArray(10, 'x'));
    // The times run against the names: "Old docs" is the oldest and b.log the newest, so an order
    // by date cannot be mistaken for one by name or size.
    SetModified(FFolder + QStringLiteral("/Documents.txt"), 1700000000);
    SetModified(FFolder + QStringLiteral("/Old docs"), 1600000000);
    SetModified(FFolder + QStringLiteral("/b.log"), 1800000000);
    FModel.SetRootFolder(CreateFolderFromPath(FFolder));
  }
  // Declared before the model and so destroyed after it: the folder on disk outlives the model
  // that lists it.
  TShellTestHome FHome;
  QString FFolder;
  TShellListModel FModel;
};

TEST_F(ShellListModelTest, ContainersComeFirstAndRefusedItemsAreNotCounted) {
  // The callback refuses an item by setting canAdd to false. It has to be in place before the
  // fill, which asks it about the items found.
  FModel.SetOnAddFolder([](const TShellFolderPtr& f, bool& canAdd) { canAdd = f->DisplayName() != "b.log"; });
  FModel.FillFolderList();
  EXPECT_EQ(Captions(FModel), (QStringList{"alpha", "Zeta", "Documents.txt", "Old docs"}));
  EXPECT_EQ(FModel.rowCount(), 4);
}

// The user's locale writes the dates shown; the order keeps reading the fixed form.
TEST_F(ShellListModelTest, DatesAreShownAsTheLocaleWritesThem) {
  // Starts from the invariant settings and changes only the date, so the rest of the format does
  // not depend on the machine. The "/" in the pattern stands for the date separator, so 15 January
  // comes out as 15.01.2027.
  auto settings = std::make_shared<TFormatSettings>(InvariantFormatSettings());
  settings->DateSeparator = u'.';
  settings->ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  SetLocaleFormatSettings(settings);
  FModel.BuildColumns();
  FModel.FillFolderList();
  const int row = FModel.IndexOfCaption(QStringLiteral("b.log"));
  ASSERT_GE(row, 0);
  // The same cell is read in two ways: SubItem gives the fixed text that the order works on, data
  // the text for the user.
  const QString fixed = FModel.SubItem(row, 3);
  const QString shown = FModel.data(FModel.index(row, 3), Qt::DisplayRole).toString();
  // The settings are shared beyond this model, so they are put back before the checks. Both texts
  // have been taken by then.
  SetLocaleFormatSettings(nullptr);
  // 1800000000 is 15 January 2027 (UTC); the local day may differ by one.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.01\\.2027")).match(shown).hasMatch()) << shown.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^01/\\d\\d/2027")).match(fixed).hasMatch()) << fixed.toStdString();
  // Ascending by date puts the newest last, and b.log has the latest of the three times set in
  // SetUp.
  FModel.SetColumnIndexToSortBy(3);
  EXPECT_EQ(FModel.Caption(FModel.Count() - 1), QStringLiteral("b.log"));
}

// Names sort without case first, then by case; signs between the two alphabets and
// letters beyond ASCII keep their places.
TEST(ShellListModelOrder, NamesSortWithoutCaseThenByCase) {
  TShellTestHome home;
  const QString folder = home.Home() + QStringLiteral("/names");
  for (const char* name : {"Zfolder", "afolder"}) TShellTestHome::MakeFolder(folder + u'/' + QString::fromUtf8(name));
  // "[" and "_" lie between "Z" and "a" in the character table. Compared in lower case they come
  // before "a", as expected below; compared in upper case they would follow "Z". "B" and "b"
  // differ only in case, so the second comparison decides and puts the capital first.
  for (const char* name : {"z", "\u00e9", "b", "E.txt", "_under", "Z", "a", "\u00c4", "[x", "e", "B"})
    TShellTestHome::WriteFile(folder + u'/' + QString::fromUtf8(name), QByteArray());
  TShellListModel model;
  model.SetRootFolder(CreateFolderFromPath(folder));
  model.FillFolderList();
  EXPECT_EQ(Captions(model), (QStringList{"afolder", "Zfolder", "[x", "_under", "a", "B", "b", "e", "E.txt", "Z", "z",
                                          QString::fromUtf8("\u00c4"), QString::fromUtf8("\u00e9")}));
}

TEST_F(ShellListModelTest, UnsortedKeepsTheListingOrder) {
  // The folder is asked directly, which gives the listing order without the model's sorting. The
  // model must show the same sequence once sorting is off.
  const std::vector<TShellFolderPtr> listed = FModel.RootFolder()->FindItems(FModel.ObjectTypes());
  QStringList expected;
  for (const TShellFolderPtr& f : listed) expected.append(f->DisplayName());
  FModel.SetSorted(false);
  EXPECT_EQ(Captions(FModel), expected);
}

TEST_F(ShellListModelTest, ColumnOrdersBySizeDateAndBackwards) {
  FModel.BuildColumns();
  FModel.FillFolderList();
  struct Case {
    int Column;
    bool Back;
    QStringList Order;
  } cases[] = {
      {0, false, {"alpha", "Zeta", "b.log", "Documents.txt", "Old docs"}},
      {1, false, {"alpha", "Zeta", "b.log", "Documents.txt", "Old docs"}},
      {3, false, {"alpha", "Zeta", "Old docs", "Documents.txt", "b.log"}},
      // Backwards the other items come first, descending, then the folders descending.
      {1, true, {"Old docs", "Documents.txt", "b.log", "Zeta", "alpha"}},
  };
  for (const Case& c : cases) {
    // The direction stays in the model from one case to the next, so every case sets it before
    // choosing its column.
    FModel.SetSortBackOrder(c.Back);
    FModel.SetColumnIndexToSortBy(c.Column);
    EXPECT_EQ(Captions(FModel), c.Order) << c.Column << c.Back;
  }
  EXPECT_EQ(FModel.SubItem(FModel.IndexOfCaption("Documents.txt"), 1), QStringLiteral("999 KB"));
  // The thousands are parted by a space, so the order has to read past it to place this size after
  // 999 KB.
  EXPECT_EQ(FModel.SubItem(FModel.IndexOfCaption("Old docs"), 1), QStringLiteral("1 024 KB"));
  // A folder shows no size at all, not "0 KB".
  EXPECT_EQ(FModel.SubItem(FModel.IndexOfCaption("alpha"), 1), QString());
}

TEST_F(ShellListModelTest, SearchMatchesTheBeginningOfNamesAndWraps) {
  FModel.FillFolderList();
  const int documents = FModel.IndexOfCaption("Documents.txt");
  const int old = FModel.IndexOfCaption("Old docs");
  // "Old docs" also contains "doc", but not at its beginning, so it is no match.
  EXPECT_EQ(FModel.FindItem(QStringLiteral("doc"), 0, true), documents);
  EXPECT_EQ(FModel.FindItem(QStringLiteral("old"), 0, false), old);
  // Old docs is the last row and alpha the first, so the match is found only by going round. The
  // same search without wrapping, on the next line, gives -1.
  EXPECT_EQ(FModel.FindItem(QStringLiteral("al"), old, true), FModel.IndexOfCaption("alpha"));
  EXPECT_EQ(FModel.FindItem(QStringLiteral("al"), old, false), -1);
  // The search starts on the very row that matches, so the starting row itself is included.
  EXPECT_EQ(FModel.FindItem(QStringLiteral("OLD D"), FModel.Count() - 1, false), old);
  EXPECT_EQ(FModel.FindItem(QStringLiteral("nothing"), 0, true), -1);
  TShellListModel empty;
  // With no rows there is nothing to wrap round to, and the search still has to end with -1.
  EXPECT_EQ(empty.FindItem(QStringLiteral("a"), 0, true), -1);
}

TEST_F(ShellListModelTest, FileSystemFoldersGetFourColumnsOthersOnlyTheName) {
  FModel.BuildColumns();
  QStringList captions;
  for (const TTempDetailsColumn& c : FModel.Columns()) captions.append(c.Caption);
  EXPECT_EQ(captions, (QStringList{"Name", "Size", "Type", "Modified"}));
  // Columns()[1] is Size, set to the right so that the digits of the numbers line up.
  EXPECT_EQ(FModel.Columns()[1].Alignment, Qt::AlignRight);

  TShellListModel computer;
  computer.SetRootFolder(CreateRootFromPIDL(ShellNamespace()->SpecialFolder(0x11), true));
  computer.BuildColumns();
  ASSERT_EQ(computer.Columns().size(), 1);
  EXPECT_EQ(computer.Columns()[0].Caption, QStringLiteral("Name"));
}

TEST_F(ShellListModelTest, AnUnreadableFolderListsNothing) {
  const QString locked = FHome.Home() + QStringLiteral("/locked");
  TShellTestHome::MakeFolder(locked);
  TShellTestHome::WriteFile(locked + QStringLiteral("/inside"));
  ::chmod(PathCodec::Encode(locked).constData(), 0);
  // A process with root's rights reads the folder whatever its mode, so the refusal this test
  // needs would not happen.
  if (::access(PathCodec::Encode(locked).constData(), R_OK) == 0) GTEST_SKIP() << "root reads everything";
  FModel.SetRootFolder(CreateFolderFromPath(locked));
  // A folder that cannot be read gives an empty list, not an error to the caller. The mode is
  // restored after the checks, as the folder could not be emptied without it.
  EXPECT_NO_THROW(FModel.FillFolderList());
  EXPECT_EQ(FModel.Count(), 0);
  ::chmod(PathCodec::Encode(locked).constData(), 0755);
}

// True when the names are the expected ones left out or not, in the expected order.
bool InOrderOf(const QStringList& shown, const QStringList& expected) {
  // The search goes on behind the last match, so order counts and gaps do not. With a, b, c
  // expected, "a, c" passes, while "c, a" fails because the search for "a" starts at position 3.
  // An empty list passes.
  qsizetype at = 0;
  for (const QString& name : shown) {
    at = expected.indexOf(name, at);
    if (at < 0) return false;
    ++at;
  }
  return true;
}

// A background fill comes in parts, each put into its place: every list shown on the
// way is in the final order, and the last is what a fill in one piece gives, in every
// order (equal sizes keep the listing's order).
TEST(ShellListModelParts, PartsGoIntoTheirPlacesAndEndAsAFillInOnePiece) {
  TShellTestHome home;
  const QString folder = home.Home() + QStringLiteral("/parts");
  TShellTestHome::MakeFolder(folder);
  // Upper-case names come first in the listing (byte order), last in the list.
  for (int i = 0; i < 120; ++i) {
    const QString number = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    // The sizes repeat, seven values here and five for the other files, so an order by size meets
    // many ties. Those are where a fill in parts could differ from one in a single piece.
    TShellTestHome::WriteFile(folder + QStringLiteral("/Z") + number + QStringLiteral(".dat"), QByteArray(i % 7 * 1500, 'x'));
    TShellTestHome::WriteFile(folder + QStringLiteral("/a") + number + QStringLiteral(".txt"), QByteArray(i % 5 * 1500, 'x'));
  }
  TShellTestHome::MakeFolder(folder + QStringLiteral("/Mid"));
  TShellTestHome::MakeFolder(folder + QStringLiteral("/b-folder"));
  struct Case {
    int Column;
    bool Sorted;
    bool Back;
  } cases[] = {{-1, true, false}, {-1, false, false}, {0, true, true}, {1, true, false}, {1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Column << c.Sorted << c.Back);
    // Both models get the same order, root and columns through this one function, so the way of
    // filling is all that differs between them.
    const auto prepare = [&](TShellListModel& model) {
      model.SetSorted(c.Sorted);
      model.SetColumnIndexToSortBy(c.Column);
      model.SetSortBackOrder(c.Back);
      model.SetRootFolder(CreateFolderFromPath(folder));
      model.BuildColumns();
    };
    TShellListModel whole;
    prepare(whole);
    whole.FillFolderList();
    const QStringList expected = Captions(whole);
    // 120 files of each kind and two folders make 242. A short listing would weaken the
    // comparison, so the test stops here.
    ASSERT_EQ(expected.size(), 242);

    TShellListModel parts;
    // Chosen before the root folder is set, so that the background mode is already in force when
    // the model first learns what to list.
    parts.SetBackgroundFill(true);
    parts.SetFillParts(1, 0);
    prepare(parts);
    parts.FillFolderList();
    bool inOrder = true;
    ASSERT_TRUE(WaitFor([&] {
      // Each pass checks the list as it stands at that moment, and one wrong order keeps the flag
      // false to the end. A list that is still empty or partly filled counts as right.
      inOrder = inOrder && InOrderOf(Captions(parts), expected);
      return !parts.Filling();
    }));
    EXPECT_TRUE(inOrder);
    // The passes above accept lists with names left out, so completeness is checked here, after
    // the fill has ended.
    EXPECT_EQ(Captions(parts), expected);
  }
}

}  // namespace
