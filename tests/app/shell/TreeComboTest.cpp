// The tree view and combo box linked with the list view.
#include "ShellTestSupport.h"

#include "app/shell/listview/ShellListView.h"
#include "app/shell/tree/ShellComboBox.h"
#include "app/shell/tree/ShellTreeView.h"


#include <gtest/gtest.h>

namespace {

// Every test starts with top holding the folders one (with deeper inside) and two, plus a plain
// file that a folder-only view must leave out.
class ShellTreeComboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FTop = FHome.Home() + QStringLiteral("/top");
    TShellTestHome::MakeFolder(FTop + QStringLiteral("/one/deeper"));
    TShellTestHome::MakeFolder(FTop + QStringLiteral("/two"));
    TShellTestHome::WriteFile(FTop + QStringLiteral("/file"));
  }
  // A fixture member outlives the test body, so the widgets created there are gone before the
  // namespace is cleared.
  TShellTestHome FHome;
  QString FTop;
};

TEST_F(ShellTreeComboTest, ChoosingAFolderInAnyOneMovesTheOthers) {
  TOVShellListView list;
  list.SetBackgroundFill(false);
  TOVShellTreeView tree;
  TOVShellComboBox combo;
  // The root is set on the list alone; linking must carry it to the tree and the combo, as the
  // next checks show.
  list.SetRoot(FTop);
  list.SetShellTreeView(&tree);
  list.SetShellComboBox(&combo);
  tree.SetShellComboBox(&combo);
  EXPECT_EQ(tree.Root(), FTop);
  EXPECT_EQ(combo.Root(), FTop);
  EXPECT_EQ(tree.topLevelItemCount(), 1);

  // Connected after SetRoot, so the count starts at the first move. Exactly one more per move
  // shows that the linked controls do not echo a change back to the list.
  TSignalCount listChanged(&list, &TOVCustomShellListView::RootChanged);
  const QString deeper = FTop + QStringLiteral("/one/deeper");
  list.SelectFolder(deeper);
  EXPECT_EQ(tree.Path(), deeper);
  EXPECT_EQ(combo.Path(), deeper);
  EXPECT_EQ(listChanged.count(), 1);

  tree.SetPath(FTop + QStringLiteral("/two"));
  EXPECT_EQ(list.RootFolder()->PathName(), FTop + QStringLiteral("/two"));
  EXPECT_EQ(combo.Path(), FTop + QStringLiteral("/two"));
  EXPECT_EQ(listChanged.count(), 2);

  // Looked up by path, because the position depends on which other folders the combo lists.
  const int oneIndex = [&] {
    for (int i = 0; i < combo.count(); ++i)
      if (combo.GetFolder(i)->PathName() == FTop + QStringLiteral("/one")) return i;
    return -1;
  }();
  ASSERT_GE(oneIndex, 0);
  // Changing the index from code does not emit activated in Qt, so the user's choice is imitated
  // by emitting it.
  emit combo.activated(oneIndex);
  EXPECT_EQ(list.RootFolder()->PathName(), FTop + QStringLiteral("/one"));
  EXPECT_EQ(tree.Path(), FTop + QStringLiteral("/one"));
  EXPECT_EQ(listChanged.count(), 3);

  EXPECT_THROW(tree.SetPath(FTop + QStringLiteral("/none")), EInvalidPath);
  EXPECT_THROW(combo.SetPath(QStringLiteral("not a path")), EInvalidPath);
}

TEST_F(ShellTreeComboTest, TheDesktopComboShowsTheComputersDrivesBelowIt) {
  TOVShellComboBox combo;
  // Going through another root first makes the next call a real change of root.
  combo.SetRoot(QStringLiteral("rfNetwork"));
  combo.SetRoot(QStringLiteral("rfDesktop"));
  int computer = -1;
  for (int i = 0; i < combo.count(); ++i)
    if (combo.GetFolder(i)->PathName() == QLatin1String("shell:computer")) computer = i;
  ASSERT_GE(computer, 0);
  // The drives follow the computer directly, one level deeper, "/" among them.
  QStringList drives;
  // Drives have indent 2 under the computer's 1, so the first entry with another indent ends the
  // group.
  for (int i = computer + 1; i < combo.count(); ++i) {
    if (combo.itemData(i, TOVCustomShellComboBox::kIndentRole).toInt() != 2) break;
    EXPECT_EQ(GetParentPIDL(combo.GetFolder(i)->AbsoluteID()).Bytes(), combo.GetFolder(computer)->AbsoluteID().Bytes());
    drives.append(combo.GetFolder(i)->PathName());
  }
  EXPECT_TRUE(drives.contains(QStringLiteral("/")));
  EXPECT_EQ(combo.itemData(computer, TOVCustomShellComboBox::kIndentRole).toInt(), 1);
  // An index past the end yields the last entry, not null.
  EXPECT_EQ(combo.GetFolder(1000), combo.GetFolder(combo.count() - 1));
}

TEST_F(ShellTreeComboTest, TreeNodesFillOnExpandAndADeletedFolderLosesItsNode) {
  TOVShellTreeView tree;
  tree.SetRoot(FTop);
  QTreeWidgetItem* root = tree.topLevelItem(0);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("one"));
  tree.SetPath(FTop + QStringLiteral("/two"));
  // Taken before the directory is removed, since the command report below needs the folder that
  // was selected.
  const TShellFolderPtr two = tree.SelectedFolder();
  ASSERT_TRUE(two);
  ASSERT_EQ(::rmdir(PathCodec::Encode(FTop + QStringLiteral("/two")).constData()), 0);
  tree.CommandCompleted(two, QStringLiteral("delete"), true);
  EXPECT_EQ(root->childCount(), 1);

  TShellTestHome::MakeFolder(FTop + QStringLiteral("/three"));
  tree.Refresh(root);
  // The top item is fetched again after Refresh instead of trusting the old root pointer. One and
  // three remain, with three second.
  ASSERT_EQ(tree.topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->child(1)->text(0), QStringLiteral("three"));
}

}  // namespace
