// The list view drawn over a folder whose names are not all valid UTF-8: shown with
// stand-in characters, and opened again by the exact bytes.
#include "ShellTestSupport.h"

#include "app/ScreenshotSupport.h"
#include "app/shell/listview/ShellListView.h"


#include <gtest/gtest.h>

#include <dirent.h>

namespace {

TEST(ShellListViewScreenshotTest, NamesThatAreNotUtf8AreShownAndOpenedAgain) {
  TShellTestHome home;
  const QString folder = home.Home() + QStringLiteral("/fixture");
  const QByteArray badFolder = "caf\xe9";           // Latin-1 e acute
  const QByteArray badFile = "report\xff\xfe.txt";  // two bytes that are never UTF-8
  TShellTestHome::MakeFolder(folder + u'/' + PathCodec::Decode(badFolder));
  TShellTestHome::WriteFile(folder + u'/' + PathCodec::Decode(badFile), QByteArray(3000, 'x'));
  TShellTestHome::WriteFile(folder + u'/' + PathCodec::Decode(badFolder) + QStringLiteral("/inside.txt"));
  TShellTestHome::WriteFile(folder + QStringLiteral("/ok ünïcode.txt"));
  auto launcher = std::make_shared<TRecordingLauncher>();
  SetLauncher(launcher);

  TOVShellListView view;
  view.resize(640, 240);
  view.show();
  view.SelectFolder(folder);
  ASSERT_TRUE(WaitFor([&] { return !view.Model()->Filling(); }));
  ASSERT_EQ(view.Model()->Count(), 3);
  const int fileRow = view.Model()->IndexOfCaption(PathCodec::Decode(badFile));
  ASSERT_GE(fileRow, 0);
  EXPECT_EQ(view.Model()->SubItem(fileRow, 1), QStringLiteral("3 KB"));
  EXPECT_TRUE(SFSaveScreenshot(&view, QStringLiteral("shell-list-view-undecodable-names")));

  // Opening the file hands over the very bytes of its name.
  view.selectionModel()->setCurrentIndex(view.Model()->index(fileRow, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  SendDoubleClick(view.viewport(), view.visualRect(view.Model()->index(fileRow, 0)).center());
  ASSERT_EQ(launcher->Opened.size(), 1);
  EXPECT_EQ(PathCodec::Encode(launcher->Opened[0].first), PathCodec::Encode(folder) + '/' + badFile);

  // Entering the folder lists what is inside it.
  const int folderRow = view.Model()->IndexOfCaption(PathCodec::Decode(badFolder));
  view.selectionModel()->setCurrentIndex(view.Model()->index(folderRow, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  SendKey(&view, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !view.Model()->Filling(); }));
  EXPECT_EQ(PathCodec::Encode(view.RootFolder()->PathName()), PathCodec::Encode(folder) + '/' + badFolder);
  ASSERT_EQ(view.Model()->Count(), 1);
  EXPECT_EQ(view.Model()->Caption(0), QStringLiteral("inside.txt"));
}

}  // namespace
