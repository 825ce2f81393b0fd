// The list view on the offscreen platform: navigation, history, refresh, rename,
// keys and verbs.
#include "ShellTestSupport.h"

#include "app/shell/folders/ShellVerbs.h"
#include "app/shell/listview/ShellListView.h"
#include "app/shell/notify/ShellChangeNotifier.h"
#include "app/shell/notify/ShellContextMenu.h"

#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

class TRecordingBus : public IShellDesktopBus {
 public:
  bool ShowItems(const QStringList& uris) override {
    Shown += uris;
    return true;
  }
  bool ShowItemProperties(const QStringList& uris) override {
    Properties += uris;
    return true;
  }
  QStringList Shown, Properties;
};

// A timer that ticks only when told to.
class TManualTimer : public IRefreshTimer {
 public:
  void Start(int, std::function<void()> onTick) override {
    FOnTick = std::move(onTick);
    Active = true;
  }
  void Stop() override { Active = false; }
  void TickAll() {
    while (Active) FOnTick();
  }
  bool Active = false;

 private:
  std::function<void()> FOnTick;
};

class ShellListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFolder = FHome.Home() + QStringLiteral("/work");
    for (const char* name : {"a1", "a2", "a3"}) TShellTestHome::MakeFolder(FFolder + "/sub/" + name);
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt"}) TShellTestHome::WriteFile(FFolder + "/" + name);
    FLauncher = std::make_shared<TRecordingLauncher>();
    SetLauncher(FLauncher);
    FBus = std::make_shared<TRecordingBus>();
    SetShellDesktopBus(FBus);
    FView.resize(600, 400);
    FView.show();
    // Most cases read the list right after a step; the background listing has its own.
    FView.SetBackgroundFill(false);
  }
  void TearDown() override { SetShellDesktopBus(nullptr); }

  void Show(const QString& path) { FView.SetPathFromID(ShellNamespace()->Parse(path), true); }
  int Row(const QString& caption) { return FView.Model()->IndexOfCaption(caption); }
  void Select(const QStringList& captions, const QString& focused) {
    auto* selection = FView.selectionModel();
    selection->clear();
    for (const QString& c : captions)
      selection->select(FView.Model()->index(Row(c), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(FView.Model()->index(Row(focused), 0), QItemSelectionModel::NoUpdate);
  }
  QStringList SelectedCaptions() {
    QStringList result;
    for (int i = 0; i < FView.Model()->Count(); ++i)
      if (FView.selectionModel()->isRowSelected(i, QModelIndex())) result.append(FView.Model()->Caption(i));
    return result;
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { SendKey(&FView, key, modifiers); }

  TShellTestHome FHome;
  QString FFolder;
  std::shared_ptr<TRecordingLauncher> FLauncher;
  std::shared_ptr<TRecordingBus> FBus;
  TOVShellListView FView;
};

TEST_F(ShellListViewTest, ANewViewListsNothingAndTheSameFolderIsNotShownAgain) {
  EXPECT_EQ(FView.Model()->Count(), 0);
  EXPECT_EQ(FView.Root(), QStringLiteral("rfDesktop"));
  TSignalCount changed(&FView, &TOVCustomShellListView::RootChanged);
  Show(FFolder);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(FView.Model()->Count(), 4);
  const TShellFolderPtr shown = FView.RootFolder();
  Show(FFolder + QStringLiteral("/."));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(FView.RootFolder(), shown);
  EXPECT_FALSE(FView.History().Contains(FFolder));
}

TEST_F(ShellListViewTest, EnterThenBackspaceBringsBackFocusAndSelectionUpDoesNot) {
  Show(FFolder);
  Select({"sub", "f2.txt"}, "sub");
  Key(Qt::Key_Return);
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder + QStringLiteral("/sub"));
  EXPECT_EQ(FView.History().Value(FFolder), QStringLiteral("\"sub\"/sub/f2.txt"));
  Key(Qt::Key_Backspace);
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("sub"));
  // The focused item is focused only; the others are selected again.
  EXPECT_EQ(SelectedCaptions(), QStringList{"f2.txt"});

  FView.SelectFolder(FFolder + QStringLiteral("/sub"));
  FView.MoveUpOneLevel();
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);
  EXPECT_TRUE(SelectedCaptions().isEmpty());
  EXPECT_FALSE(FView.currentIndex().isValid());
}

TEST_F(ShellListViewTest, UpStopsAtTheDesktopAndBadPathsChangeNothing) {
  FView.SelectFolder(QStringLiteral("shell:desktop"));
  const TShellFolderPtr desktop = FView.RootFolder();
  FView.MoveUpOneLevel();
  EXPECT_EQ(FView.RootFolder(), desktop);
  FView.SelectFolder(FFolder + QStringLiteral("/none"));
  EXPECT_EQ(FView.RootFolder(), desktop);
  EXPECT_THROW(FView.SetRoot(FFolder + QStringLiteral("/none")), EInvalidPath);
  EXPECT_EQ(FView.Root(), QStringLiteral("rfDesktop"));
  FView.SetRoot(FFolder);
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);
  FView.SelectMyComputer();
  EXPECT_EQ(FView.RootFolder()->PathName(), QStringLiteral("shell:computer"));
}

TEST_F(ShellListViewTest, RefreshKeepsTheSelectedRowWhileItExists) {
  Show(FFolder);
  const int last = FView.Model()->Count() - 1;
  FView.selectionModel()->setCurrentIndex(FView.Model()->index(last, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/f4.txt"));
  FView.Refresh();
  EXPECT_EQ(FView.Model()->Count(), 5);
  EXPECT_EQ(SelectedCaptions(), QStringList{"f3.txt"});

  FView.selectionModel()->setCurrentIndex(FView.Model()->index(4, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ::unlink(PathCodec::Encode(FFolder + QStringLiteral("/f4.txt")).constData());
  ::unlink(PathCodec::Encode(FFolder + QStringLiteral("/f3.txt")).constData());
  Key(Qt::Key_F5);
  EXPECT_EQ(FView.Model()->Count(), 3);
  EXPECT_TRUE(SelectedCaptions().isEmpty());
}

TEST_F(ShellListViewTest, RenameInPlaceNeverReplacesAndRefusesSlashes) {
  Show(FFolder);
  struct Case {
    const char* From;
    const char* To;
    bool Renamed;
  } cases[] = {{"f1.txt", "f2.txt", false}, {"f1.txt", "x/y", false}, {"f1.txt", "renamed.txt", true}};
  for (const Case& c : cases) {
    FView.Model()->setData(FView.Model()->index(Row(c.From), 0), QString::fromLatin1(c.To), Qt::EditRole);
    QCoreApplication::processEvents();
    EXPECT_EQ(Row(c.From) >= 0, !c.Renamed) << c.To;
    EXPECT_EQ(FView.Model()->Count(), 4) << c.To;
  }
  EXPECT_GE(Row("renamed.txt"), 0);
  EXPECT_EQ(SelectedCaptions(), QStringList{"renamed.txt"});
  EXPECT_FALSE(TShellTestHome::Exists(FFolder + QStringLiteral("/x")));
}

TEST_F(ShellListViewTest, TheRenameVerbEditsInPlaceInsteadOfTheDesktop) {
  Show(FFolder);
  Select({"f1.txt"}, "f1.txt");
  EXPECT_TRUE(RunContextMenuVerb(&FView, FView.SelectedFolder(), QStringLiteral("Rename")));
  EXPECT_TRUE(FView.IsEditingCaption());
}

TEST_F(ShellListViewTest, OpenHandsTheItemToTheLauncherAndKeepsTheCurrentFolder) {
  char before[4096];
  ASSERT_TRUE(::getcwd(before, sizeof before));
  Show(FFolder);
  Select({"f2.txt"}, "f2.txt");
  const QRect rect = FView.visualRect(FView.Model()->index(Row("f2.txt"), 0));
  SendDoubleClick(FView.viewport(), rect.center());
  ASSERT_EQ(FLauncher->Opened.size(), 1);
  EXPECT_EQ(FLauncher->Opened[0].first, FFolder + QStringLiteral("/f2.txt"));
  EXPECT_EQ(FLauncher->Opened[0].second, FFolder);
  char after[4096];
  ASSERT_TRUE(::getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
}

TEST_F(ShellListViewTest, AltEnterShowsPropertiesOnlyWithASelectedItem) {
  Show(FFolder);
  FView.selectionModel()->clear();
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_TRUE(FBus->Properties.isEmpty());
  Select({"f1.txt"}, "f1.txt");
  Key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(FBus->Properties, QStringList{"file://" + FFolder + "/f1.txt"});
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);
}

TEST_F(ShellListViewTest, ChangeNoticesRefreshOnceThroughTheDeferredTimer) {
  auto timer = std::make_unique<TManualTimer>();
  TManualTimer* manual = timer.get();
  FView.SetRefreshTimer(std::move(timer));
  Show(FFolder);
  FView.SetAutoRefresh(true);
  ASSERT_TRUE(FView.Notifier() && FView.Notifier()->Watching());
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/new.txt"));
  ASSERT_TRUE(WaitFor([&] { return manual->Active; }));
  EXPECT_EQ(FView.Model()->Count(), 4);
  TSignalCount changed(&FView, &TOVCustomShellListView::RootChanged);
  manual->TickAll();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(FView.Model()->Count(), 5);
  EXPECT_TRUE(FView.AutoRefresh());
}

// An outside change relists the folder: the same names stay selected and focused
// (not the same row numbers), and the old rows stay until the new list is in.
TEST_F(ShellListViewTest, ARefreshKeepsTheSelectionByName) {
  FView.SetBackgroundFill(true);
  Show(FFolder);
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling() && FView.Model()->Count() == 4; }));
  Select({"f2.txt", "f3.txt"}, "f3.txt");
  // New names before and between the selected ones move them to other rows.
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/Aardvark.txt"));
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/f2b.txt"));
  FView.Refresh();
  EXPECT_TRUE(FView.Model()->Filling());
  EXPECT_EQ(FView.Model()->Count(), 4);
  EXPECT_EQ(SelectedCaptions(), (QStringList{"f2.txt", "f3.txt"}));
  // A change of selection while the listing runs is what counts.
  Select({"f1.txt", "f3.txt"}, "f1.txt");
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(FView.Model()->Count(), 6);
  EXPECT_EQ(SelectedCaptions(), (QStringList{"f1.txt", "f3.txt"}));
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("f1.txt"));
  // A selected name that is gone selects nothing in its place.
  TShellTestHome::Remove(FFolder + QStringLiteral("/f1.txt"));
  FView.Refresh();
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(SelectedCaptions(), QStringList{"f3.txt"});
  EXPECT_FALSE(FView.currentIndex().isValid());
  // Renamed on disk while selected and focused: the old name is gone, the new one was
  // never selected.
  Select({"f2.txt", "f3.txt"}, "f2.txt");
  QFile::rename(FFolder + QStringLiteral("/f2.txt"), FFolder + QStringLiteral("/g2.txt"));
  FView.Refresh();
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(SelectedCaptions(), QStringList{"f3.txt"});
  EXPECT_FALSE(FView.currentIndex().isValid());
}

// A selection put back by name (after a refresh, or going back to a folder) holds
// neighbouring rows in one range: a range per row makes every paint of a large
// selection cost the square of its size.
TEST_F(ShellListViewTest, SelectionsPutBackHoldNeighbouringRowsInOneRange) {
  Show(FFolder);
  FView.selectAll();
  FView.Refresh();
  EXPECT_EQ(SelectedCaptions(), (QStringList{"sub", "f1.txt", "f2.txt", "f3.txt"}));
  EXPECT_EQ(FView.selectionModel()->selection().size(), 1);

  // A row taken out of a whole selection splits it; the rows are read in list order.
  FView.selectionModel()->select(FView.Model()->index(Row("f1.txt"), 0),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  QStringList names;
  for (const TShellFolderPtr& folder : FView.SelectedFolders()) names.append(folder->DisplayName());
  EXPECT_EQ(names, (QStringList{"sub", "f2.txt", "f3.txt"}));
  FView.Refresh();
  EXPECT_EQ(SelectedCaptions(), (QStringList{"sub", "f2.txt", "f3.txt"}));

  Select({"sub", "f1.txt", "f2.txt", "f3.txt"}, "sub");
  FView.SelectFolder(FFolder + QStringLiteral("/sub"));
  FView.Back();
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("sub"));
  EXPECT_EQ(SelectedCaptions(), (QStringList{"f1.txt", "f2.txt", "f3.txt"}));
  EXPECT_EQ(FView.selectionModel()->selection().size(), 1);
}

// A name being edited survives a refresh for others' changes: the refresh waits.
TEST_F(ShellListViewTest, ARenameInProgressSurvivesARefresh) {
  auto timer = std::make_unique<TManualTimer>();
  TManualTimer* manual = timer.get();
  FView.SetRefreshTimer(std::move(timer));
  Show(FFolder);
  Select({"f2.txt"}, "f2.txt");
  FView.setFocus();
  FView.EditSelectedCaption();
  ASSERT_TRUE(FView.IsEditingCaption());
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/other.txt"));
  FView.Refresh();
  EXPECT_TRUE(FView.IsEditingCaption());
  EXPECT_EQ(FView.Model()->Count(), 4);
  // Put off, not lost.
  EXPECT_TRUE(manual->Active);
  EXPECT_EQ(SelectedCaptions(), QStringList{"f2.txt"});
}

// The folder shown is deleted: the view moves to the nearest parent that exists.
TEST_F(ShellListViewTest, AFolderDeletedWhileShownGivesWayToItsParent) {
  Show(FFolder + QStringLiteral("/sub/a1"));
  ASSERT_EQ(FView.RootFolder()->PathName(), FFolder + QStringLiteral("/sub/a1"));
  TShellTestHome::Remove(FFolder + QStringLiteral("/sub"));
  FView.Refresh();
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);
  EXPECT_EQ(FView.Model()->Count(), 3);
}

// Icons is an icon grid and List a flowing list over the same items and selection;
// Details is the table. Double click, keys and rows under a point follow the style.
TEST_F(ShellListViewTest, IconAndListStylesFlowTheItems) {
  Show(FFolder);
  struct TCase {
    TViewStyle Style;
    QListView::ViewMode Mode;
    QListView::Flow Flow;
  };
  for (const TCase& c : {TCase{vsIcon, QListView::IconMode, QListView::LeftToRight},
                         TCase{vsList, QListView::ListMode, QListView::TopToBottom}}) {
    SCOPED_TRACE(c.Style);
    FView.SetViewStyle(c.Style);
    TShellFlowView* flow = FView.FlowView();
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(flow->isVisible());
    EXPECT_EQ(flow->viewMode(), c.Mode);
    EXPECT_EQ(flow->flow(), c.Flow);
    EXPECT_TRUE(flow->isWrapping());
    EXPECT_EQ(flow->model(), FView.model());
    // One selection for both.
    Select({"f2.txt"}, "f2.txt");
    EXPECT_TRUE(flow->selectionModel()->isRowSelected(Row("f2.txt"), QModelIndex()));
    // Keys reach the list's own verbs through it.
    FView.setFocus();
    EXPECT_TRUE(flow->hasFocus() || QApplication::focusWidget() == nullptr);
  }
  // A double click on a folder in the grid opens it.
  FView.SetViewStyle(vsIcon);
  TShellFlowView* flow = FView.FlowView();
  QCoreApplication::processEvents();
  const QRect sub = flow->visualRect(FView.Model()->index(Row("sub"), 0));
  ASSERT_TRUE(sub.isValid());
  SendDoubleClick(flow->viewport(), sub.center());
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder + QStringLiteral("/sub"));
  SendKey(flow, Qt::Key_Backspace);
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder);

  FView.SetViewStyle(vsReport);
  EXPECT_TRUE(flow->isHidden());
}

// Under the flowing styles the table's rows are not laid out; whatever happened to
// the rows and the focus meanwhile, the table shows the focused row when it is back,
// and select all takes every row in any style.
TEST_F(ShellListViewTest, TheTableShowsTheFocusedRowAfterTheFlowingStyles) {
  for (int i = 0; i < 120; ++i) TShellTestHome::WriteFile(FFolder + QStringLiteral("/g%1.txt").arg(i, 3, 10, QChar(u'0')));
  Show(FFolder);
  QCoreApplication::processEvents();
  for (const TViewStyle style : {vsList, vsIcon}) {
    SCOPED_TRACE(style);
    FView.SetViewStyle(style);
    Select({"g100.txt"}, "g100.txt");
    TShellTestHome::WriteFile(FFolder + QStringLiteral("/g000a.txt"));
    FView.Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(SelectedCaptions(), QStringList{"g100.txt"});
    FView.selectAll();
    EXPECT_EQ(SelectedCaptions().size(), FView.Model()->Count());
    Select({"g110.txt"}, "g110.txt");

    FView.SetViewStyle(vsReport);
    QCoreApplication::processEvents();
    ASSERT_EQ(FView.currentIndex().row(), Row("g110.txt"));
    const QRect focused = FView.visualRect(FView.currentIndex());
    EXPECT_TRUE(focused.isValid());
    EXPECT_TRUE(FView.viewport()->rect().contains(focused.center()));
    EXPECT_EQ(FView.indexAt(focused.center()).row(), Row("g110.txt"));
    FView.clearSelection();
    FView.selectAll();
    EXPECT_EQ(SelectedCaptions().size(), FView.Model()->Count());
    ::unlink(PathCodec::Encode(FFolder + QStringLiteral("/g000a.txt")).constData());
    FView.Refresh();
  }
}

// The list style paints each item in its own cell: a name too long for it is cut
// short rather than drawn over its neighbours, and the selection is highlighted.
TEST_F(ShellListViewTest, TheListStylePaintsEachNameWithinItsCell) {
  const QString longName = QStringLiteral("a name far too long for the cell the list gives to each of its items.txt");
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/") + longName);
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/f10.txt"));
  Show(FFolder);
  FView.SetViewStyle(vsList);
  Select({"f2.txt"}, "f2.txt");
  TShellFlowView* flow = FView.FlowView();
  QCoreApplication::processEvents();
  const QImage image = flow->viewport()->grab().toImage();
  const QColor base = flow->palette().color(QPalette::Base);
  const QColor highlight = flow->palette().color(QPalette::Active, QPalette::Highlight);
  const auto count = [&](const QRect& rect, const std::function<bool(QColor)>& test) {
    int found = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x) found += test(image.pixelColor(x, y)) ? 1 : 0;
    return found;
  };
  const auto cell = [&](const QString& name) { return flow->visualRect(FView.Model()->index(Row(name), 0)); };
  const QRect longCell = cell(longName);
  ASSERT_TRUE(longCell.isValid());
  ASSERT_LT(longCell.right(), image.width() - 40);
  EXPECT_GT(count(longCell, [&](QColor c) { return c != base; }), 0);
  // Nothing beside the cell: the items stand in one column here.
  const QRect beside(longCell.right() + 1, longCell.top(), image.width() - longCell.right() - 1, longCell.height());
  EXPECT_EQ(count(beside, [&](QColor c) { return c != base; }), 0);
  EXPECT_GT(count(cell("f2.txt"), [&](QColor c) { return c == highlight; }), 0);
  EXPECT_EQ(count(cell("f1.txt"), [&](QColor c) { return c == highlight; }), 0);
}

TEST_F(ShellListViewTest, SelectInverseTogglesEveryItem) {
  Show(FFolder);
  Select({"sub", "f1.txt"}, "sub");
  FView.SelectInverse();
  EXPECT_EQ(SelectedCaptions(), (QStringList{"f2.txt", "f3.txt"}));
}

TEST_F(ShellListViewTest, TypingFindsTheNextItemByItsBeginning) {
  Show(FFolder);
  FView.setFocus();
  FView.keyboardSearch(QStringLiteral("f"));
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("f1.txt"));
  FView.keyboardSearch(QStringLiteral("2"));
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("f2.txt"));
}

TEST_F(ShellListViewTest, BackgroundListingsKeepTheStepsThatNeedTheirItems) {
  FView.SetBackgroundFill(true);
  TSignalCount changed(&FView, &TOVCustomShellListView::RootChanged);
  Show(FFolder);
  EXPECT_EQ(FView.Model()->Count(), 0);
  ASSERT_TRUE(WaitFor([&] { return changed.count() == 1; }));
  EXPECT_EQ(FView.Model()->Count(), 4);
  EXPECT_EQ(FView.Model()->Caption(0), QStringLiteral("sub"));

  Select({"sub", "f3.txt"}, "sub");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return changed.count() == 2; }));
  EXPECT_EQ(FView.Model()->Count(), 3);
  Key(Qt::Key_Backspace);
  ASSERT_TRUE(WaitFor([&] { return changed.count() == 3 && !FView.Model()->Filling(); }));
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), QStringLiteral("sub"));
  EXPECT_EQ(SelectedCaptions(), QStringList{"f3.txt"});

  // A newer listing wins over one still running.
  Show(FFolder + QStringLiteral("/sub"));
  Show(FFolder + QStringLiteral("/sub/a1"));
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(FView.RootFolder()->PathName(), FFolder + QStringLiteral("/sub/a1"));
  EXPECT_EQ(FView.Model()->Count(), 0);

  // The order by a column is made off the GUI thread and keeps the selection.
  Show(FFolder);
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  TShellTestHome::WriteFile(FFolder + QStringLiteral("/f1.txt"), QByteArray(5000, 'x'));
  Select({"f1.txt"}, "f1.txt");
  FView.SetSortBackOrder(true);
  FView.SetColumnIndexToSortBy(1);
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(FView.Model()->Caption(0), QStringLiteral("f1.txt"));
  EXPECT_EQ(SelectedCaptions(), QStringList{"f1.txt"});
}

// A folder of many items fills in parts: what is selected meanwhile stays on its item,
// a move to another folder shows that folder's items only, a refresh ends with the
// whole folder once, and a new order starts the fill again in that order.
TEST_F(ShellListViewTest, AFolderFillingInPartsKeepsSelectionAndNeverMixesFolders) {
  const QString big = FFolder + QStringLiteral("/big");
  TShellTestHome::MakeFolder(big);
  QStringList names;
  for (int i = 0; i < 300; ++i) {
    names.append(QStringLiteral("%1%2").arg(i % 2 ? QStringLiteral("Up") : QStringLiteral("low")).arg(i, 3, 10, QLatin1Char('0')));
    TShellTestHome::WriteFile(big + u'/' + names.last());
  }
  FView.SetBackgroundFill(true);
  FView.Model()->SetFillParts(1, 0);
  const auto captions = [&] {
    QStringList result;
    for (int i = 0; i < FView.Model()->Count(); ++i) result.append(FView.Model()->Caption(i));
    return result;
  };
  const auto sortedNames = [&] {
    QStringList result = names;
    std::sort(result.begin(), result.end(), [](const QString& a, const QString& b) {
      const int byText = a.compare(b, Qt::CaseInsensitive);
      return byText != 0 ? byText < 0 : a < b;
    });
    return result;
  };

  Show(big);
  ASSERT_TRUE(WaitFor([&] { return FView.Model()->Count() > 0; }));
  const QString picked = FView.Model()->Caption(0);
  Select({picked}, picked);
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(captions(), sortedNames());
  EXPECT_EQ(SelectedCaptions(), QStringList{picked});
  EXPECT_EQ(FView.Model()->Caption(FView.currentIndex().row()), picked);

  // Another folder while the big one fills: its items only, at every moment.
  Show(FFolder);
  Show(big);
  ASSERT_TRUE(WaitFor([&] { return FView.Model()->Count() > 0; }));
  Show(FFolder + QStringLiteral("/sub"));
  bool mixed = false;
  ASSERT_TRUE(WaitFor([&] {
    for (const QString& caption : captions()) mixed = mixed || !caption.startsWith(u'a');
    return !FView.Model()->Filling();
  }));
  EXPECT_FALSE(mixed);
  EXPECT_EQ(captions(), (QStringList{"a1", "a2", "a3"}));

  // A refresh while it fills: the whole folder, each item once.
  Show(big);
  ASSERT_TRUE(WaitFor([&] { return FView.Model()->Count() > 0; }));
  FView.Refresh();
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  EXPECT_EQ(captions(), sortedNames());

  // A new order while it fills: the fill starts again in that order.
  Show(FFolder);
  Show(big);
  ASSERT_TRUE(WaitFor([&] { return FView.Model()->Count() > 0; }));
  FView.SetSortBackOrder(true);
  FView.SetColumnIndexToSortBy(0);
  ASSERT_TRUE(WaitFor([&] { return !FView.Model()->Filling(); }));
  QStringList backwards = sortedNames();
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(captions(), backwards);
}

}  // namespace
